// The build of the boundary information file (see geo/prep.h for its
// rows): the new .BIF and its temporary file, the version and level rows,
// each level's temporary indexes and boundary sets, pass 2, and the
// recovery point that releases it all.
//
// The build, level by level (i = 0 lowest):
//
//   level row i: RECNUM = next row
//   temporary index cur made (exclusive name), opened on the handle that
//   made it; prev = index of i-1, on a second handle of its file taken
//   before level i-1 closed it
//   boundary sets i and i+1 opened
//   pass 1: every taken .BDA key of set i -> header -> parent in set i+1
//           -> PrepKey into cur (prep_collect_level, geo/prep_rounds.cpp)
//   pass 2: one row per key of cur (prep_write_level), from a walk of
//           cur; the same walk gives the runs by parent that level i+1's
//           rows are counted from, so prev is opened but not walked again
//   sets and indexes closed; level row i: COUNT = keys taken
//
// and at the end the .BIF is closed and put in place of the old one, and
// the temporary indexes are deleted. Any abort while the build runs comes
// back to prep_build, which releases everything (release_build). No
// temporary file is opened by its name after it was made: a name that
// another user of the directory has given to something else meanwhile is
// neither written, nor put in place of the .BIF, nor deleted.
#include "geo/prep_int.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <random>

#include "frame/abort.h"
#include "frame/mem.h"
#include "geo/bnd.h"
#include "geo/decoded.h"
#include "geo/mapfile.h"
#include "platform/bytes.h"
#include "platform/dos.h"
#include "ui/screen.h"

PrepBuild prep_current;

namespace
{

constexpr int TEMP_TRIES = 200; // names tried before giving up

uint32_t temp_seed;

uint32_t next_random(void)
{
    if (temp_seed == 0) {
        std::random_device rd;
        temp_seed = rd() | 1u;
    }
    temp_seed = temp_seed * 1664525u + 1013904223u;
    return temp_seed ^ (temp_seed >> 15);
}

// Changes one field of a level row: row n - i + 1 of level i.
void update_level_row(PrepBuild *b, int32_t row, bool recnum, int32_t value)
{
    uint8_t deleted;
    if (dbf_read_record(b->bif, row, &b->row, &deleted) != DBF_OK)
        prep_fail("Error reading boundary information file", APP_ABORT_PREPARE);
    put_u32le(recnum ? b->row.recnum : b->row.count, (uint32_t)value);
    if (dbf_write_record(b->bif, row, &b->row) != DBF_OK)
        prep_fail("Error writing boundary information file", APP_ABORT_PREPARE);
}

// The DOS handle of a new temporary file until the table or index library
// owns it: closed when the holder goes (a failure, memory running out;
// the file is deleted with the build), unless handed on.
struct HeldHandle {
    int fd = -1;
    HeldHandle() = default;
    HeldHandle(const HeldHandle &) = delete;
    HeldHandle &operator=(const HeldHandle &) = delete;
    ~HeldHandle()
    {
        if (fd >= 0)
            (void)dos_close(fd); // the failure that ends the build is what is reported
    }
    int16_t release()
    {
        int h = fd;
        fd = -1;
        return (int16_t)h;
    }
};

// Makes level i's temporary index and opens it as b->cur, all through the
// one handle that created the file.
void new_temp_index(PrepBuild *b, int i)
{
    BoundaryLevel *level = &b->chain[i];
    char path[PREP_NAME_SIZE];
    HeldHandle made;
    if (!prep_make_temp(nullptr, level->temp_index, path, sizeof path, &made.fd, &b->index_ids[i]))
        prep_fail_with(APP_ABORT_PREPARE, "Error creating local index file %s\n", "FNXXXXXX");
    if (ndx_create_on((int16_t)made.fd, PREP_KEY_EXPRESSION, PREP_KEY_LENGTH, 'C') != DBF_OK)
        prep_fail_with(APP_ABORT_PREPARE, "Error creating local index file %s\n",
                       level->temp_index);
    if (ndx_open_on(made.release(), &b->cur) != DBF_OK) {
        b->cur = nullptr;
        prep_fail("Error opening local index file", APP_ABORT_PREPARE);
    }
}

// Opens the index of level i - 1 as b->prev again, on the handle that
// close_level kept for it: its name is not opened again.
void reopen_prev(PrepBuild *b)
{
    int fd = b->prev_handle;
    b->prev_handle = -1;
    if (fd < 0 || ndx_open_on((int16_t)fd, &b->prev) != DBF_OK) {
        b->prev = nullptr;
        prep_fail("Error opening local PREV index file", APP_ABORT_PREPARE);
    }
}

void open_level(PrepBuild *b, int i, int n)
{
    BoundaryLevel *level = &b->chain[i];
    new_temp_index(b, i);
    // A scratch file of many small page writes: they reach the disk in
    // large pieces, and a failure among them fails the close of the level.
    (void)ndx_hold_writes(b->cur); // without it every write goes out at once
    if (i >= 1)
        reopen_prev(b);
    b->low = BoundarySet{};
    memcpy(b->low.root, level->path, sizeof b->low.root);
    // A level taken whole reads its .BDA in file order (geo/prep_bda.cpp);
    // it is read whole only for a walk in name order.
    b->low.bda_later = 1;
    if (!bnd_open(&b->low))
        prep_fail("Unable to access boundary file 1", APP_ABORT_PREPARE);
    b->high = BoundarySet{};
    if (i + 1 < n) {
        memcpy(b->high.root, b->chain[i + 1].path, sizeof b->high.root);
        if (!bnd_open(&b->high))
            prep_fail("Unable to access boundary file n", APP_ABORT_PREPARE);
        // Searched from memory when the set passes the checks of
        // geo/decoded.h, else through the files.
        (void)bnd_decode(&b->high);
    }
}

void close_level(PrepBuild *b, int i, int n)
{
    bnd_close(&b->low);
    bnd_close(&b->high);
    if (b->prev) {
        (void)ndx_close(b->prev); // only walked: nothing to write
        b->prev = nullptr;
    }
    // The next level walks this index again, on a second handle of its
    // file taken before the first is closed.
    if (i + 1 < n && dos_dup(b->cur->fd, &b->prev_handle) != DOS_OK) {
        b->prev_handle = -1;
        prep_fail("Error opening local PREV index file", APP_ABORT_PREPARE);
    }
    IndexFile *cur = b->cur;
    b->cur = nullptr;
    // The next level reads this index: its pages must be on disk.
    if (ndx_close(cur) != DBF_OK)
        prep_fail_with(APP_ABORT_PREPARE, "Error writing local index file %s",
                       b->chain[i].temp_index);
}

void write_rows(PrepBuild *b, int n)
{
    prep_write_row(b, PREP_VERSION_TEXT, 0, n, 2);
    for (int i = n - 1; i >= 0; i--)
        prep_write_row(b, b->chain[i].label, 0, 0, 0);
    for (int i = 0; i < n; i++) {
        const int32_t level_row = n - i + 1;
        update_level_row(b, level_row, true, prep_row_count(b) + 1);
        open_level(b, i, n);
        int32_t taken = prep_collect_level(b, i, i + 1 < n);
        // The next level counts this level's keys by parent: pass 2 of
        // this level gathers them as it writes its rows.
        b->collect_next = i + 1 < n;
        prep_write_level(b, b->cur, b->prev);
        b->collect_next = false;
        close_level(b, i, n);
        update_level_row(b, level_row, false, taken);
    }
    TableFile *bif = b->bif;
    b->bif = nullptr;
    if (dbf_close(bif) != DBF_OK)
        prep_fail("Error writing boundary information file", APP_ABORT_PREPARE);
    // Only the file this build wrote goes in place (its name may have been
    // given to another file or a link meanwhile: then nothing is replaced).
    if (dos_replace(b->bif_temp, &b->bif_id, b->bif_path) != DOS_OK)
        prep_fail("Error creating boundary information file", APP_ABORT_PREPARE);
    b->bif_temp[0] = 0;
}

void delete_temp_indexes(PrepBuild *b)
{
    for (int i = 0; i < PREP_MAX_LEVELS; i++) {
        BoundaryLevel &level = b->chain[i];
        // A file left over is harmless; a name that is no longer the
        // build's own file is left as it is.
        if (level.temp_index[0])
            (void)dos_delete_own(level.temp_index, &b->index_ids[i]);
        level.temp_index[0] = 0;
    }
}

// Deletes the new .BIF's file, when it is still the build's own.
void delete_temp_bif(PrepBuild *b)
{
    if (b->bif_temp[0])
        (void)dos_delete_own(b->bif_temp, &b->bif_id); // as the indexes
    b->bif_temp[0] = 0;
}

// Closes everything the build holds and deletes its temporary files.
void release_build(PrepBuild *b)
{
    prep_runs_free(&b->runs);
    prep_runs_free(&b->runs_spare);
    prep_runs_free(&b->runs_next);
    prep_runs_free(&b->runs_next_spare);
    b->next_total = -1;
    b->collect_next = false;
    prep_round_free(&b->round);
    prep_whole_free(&b->whole);
    if (b->cur)
        (void)ndx_close(b->cur); // the build has failed already
    if (b->prev)
        (void)ndx_close(b->prev);
    b->cur = b->prev = nullptr;
    if (b->prev_handle >= 0)
        (void)dos_close(b->prev_handle); // only a second handle of a file deleted next
    b->prev_handle = -1;
    bnd_close(&b->low);
    bnd_close(&b->high);
    if (b->bif)
        (void)dbf_close(b->bif);
    b->bif = nullptr;
    delete_temp_indexes(b);
    delete_temp_bif(b);
}

// The new .BIF while prep_create_bif makes it: unless done, leaving (a
// failure, or memory running out) closes it and deletes it.
struct NewBif {
    PrepBuild *b;
    bool done = false;
    explicit NewBif(PrepBuild *build) : b(build) {}
    NewBif(const NewBif &) = delete;
    NewBif &operator=(const NewBif &) = delete;
    ~NewBif()
    {
        if (done)
            return;
        if (b->bif)
            (void)dbf_close(b->bif); // the failure that ended the making is what is reported
        b->bif = nullptr;
        delete_temp_bif(b);
    }
};

} // namespace

void prep_fail(const char *text, int16_t code)
{
    msg_error(text);
    app_abort(code);
}

void prep_fail_with(int16_t code, const char *format, ...)
{
    char text[PREP_MESSAGE_SIZE];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    prep_fail(text, code);
}

int32_t prep_row_count(PrepBuild *b)
{
    int32_t n = 0;
    if (dbf_record_count(b->bif, &n) != DBF_OK)
        prep_fail("Error writing boundary information file", APP_ABORT_PREPARE);
    return n;
}

int prep_make_temp(const char *dir, char *name, char *path, int path_size, int *handle,
                   DosFileId *id)
{
    static const char alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    name[0] = 0;
    for (int attempt = 0; attempt < TEMP_TRIES; attempt++) {
        char candidate[PREP_TEMP_LENGTH + 1] = "FN";
        uint32_t v = next_random();
        for (int j = 2; j < PREP_TEMP_LENGTH; j++) {
            candidate[j] = alphabet[v % 36];
            v /= 36;
        }
        candidate[PREP_TEMP_LENGTH] = 0;
        if (!dir)
            dir = "";
        size_t len = strlen(dir);
        bool sep = len == 0 || dir[len - 1] == '\\' || dir[len - 1] == '/' || dir[len - 1] == ':';
        int n = snprintf(path, (size_t)path_size, "%s%s%s", dir, sep ? "" : "\\", candidate);
        if (n < 0 || n >= path_size)
            return 0;
        int rc = dos_create_scratch(path, handle, id);
        if (rc == DOS_EEXIST)
            continue;
        if (rc != DOS_OK)
            return 0;
        memcpy(name, candidate, sizeof candidate);
        return 1;
    }
    return 0;
}

void prep_set_temp_seed(uint32_t seed)
{
    temp_seed = seed;
}

void prep_write_row(PrepBuild *b, const char *name, int32_t number, int32_t count, int32_t recnum)
{
    bif_record_set(&b->row, name, number, count, recnum);
    if (dbf_insert_record(b->bif, prep_row_count(b) + 1, &b->row) != DBF_OK)
        prep_fail("Error writing boundary information file", APP_ABORT_PREPARE);
}

void prep_write_level(PrepBuild *b, IndexFile *cur, IndexFile *prev)
{
    int32_t total = 0;
    if (prev && b->next_total >= 0) {
        // The runs of prev, made while the level below walked it.
        prep_runs_free(&b->runs);
        b->runs = b->runs_next;
        b->runs_next = PrepRunTable{};
        total = b->next_total;
    } else if (prev) {
        total = prep_runs_collect(b, prev);
    }
    b->next_total = -1;
    PrepRunsMaker next;
    if (b->collect_next)
        prep_runs_start(&next, &b->runs_next, &b->runs_next_spare);
    PrepKey ck;
    int32_t recno;
    char name[sizeof ck.name + 1];
    if (ndx_rewind(cur) != DBF_OK)
        prep_fail("Error reading local index file", APP_ABORT_PREPARE);
    int16_t rc;
    while ((rc = ndx_next(cur, &ck, &recno)) == DBF_OK) {
        if (b->collect_next)
            prep_runs_add(&next, ck);
        int32_t number = get_i32le(ck.number);
        int32_t count = 0;
        uint32_t first = 0, skipped = 0;
        if (prev) {
            const PrepRun *r = prep_runs_find(&b->runs, number);
            if (r->count) {
                count = r->count;
                first = (uint32_t)r->first;
                skipped = (uint32_t)r->start;
            } else {
                skipped = (uint32_t)total;
            }
        }
        memcpy(name, ck.name, sizeof ck.name);
        name[sizeof ck.name] = 0;
        prep_write_row(b, name, number, count, (int32_t)(first + skipped));
    }
    if (rc != NDX_END && rc != NDX_EMPTY_PAGE)
        prep_fail("Error reading local index file", APP_ABORT_PREPARE);
    prep_runs_free(&b->runs);
    if (b->collect_next)
        b->next_total = next.total;
}

void prep_create_bif(const char *path)
{
    PrepBuild *b = &prep_current;
    snprintf(b->bif_path, sizeof b->bif_path, "%s", path);
    // The earlier file is replaced only if it could be rewritten in place:
    // a rename would replace a write-protected one too.
    if (dos_exists(b->bif_path)) {
        int fd;
        if (dos_open(b->bif_path, DOS_READ_WRITE, &fd) != DOS_OK)
            prep_fail("Error creating boundary information file", APP_ABORT_ERROR);
        (void)dos_close(fd); // opened only to learn that it could be
    }
    // The new file goes into the directory of the file it replaces (the
    // one a link to it points at), so that putting it in place is a rename.
    char dir[PREP_BIF_PATH_SIZE];
    if (dos_target_dir(b->bif_path, dir, sizeof dir) != DOS_OK)
        prep_fail("Error creating boundary information file", APP_ABORT_ERROR);
    NewBif made(b);
    HeldHandle fd; // closed before made deletes the file
    char name[PREP_NAME_SIZE];
    if (!prep_make_temp(dir, name, b->bif_temp, sizeof b->bif_temp, &fd.fd, &b->bif_id)) {
        b->bif_temp[0] = 0;
        prep_fail("Error creating boundary information file", APP_ABORT_ERROR);
    }
    if (dbf_create_on((int16_t)fd.fd, BIF_FIELD_COUNT, bif_fields) != DBF_OK)
        prep_fail("Error creating boundary information file", APP_ABORT_ERROR);
    // The table owns the handle from here, also when the open fails.
    if (dbf_open_on(fd.release(), &b->bif) != DBF_OK) {
        b->bif = nullptr;
        prep_fail("Error accessing boundary information file", APP_ABORT_ERROR);
    }
    // Nobody reads the new file before it is put in place: its rows reach
    // the disk in large pieces, and a failure among them fails its close.
    (void)dbf_hold_writes(b->bif); // without it every write goes out at once
    made.done = true;
}

int prep_build(int n)
{
    PrepBuild *b = &prep_current;
    b->chain = prep_chain;
    for (int i = 0; i < PREP_MAX_LEVELS; i++)
        b->chain[i].temp_index[0] = 0;
    b->cur = b->prev = nullptr;
    b->prev_handle = -1;
    b->collect_next = false;
    b->next_total = -1;
    b->low = BoundarySet{};
    b->high = BoundarySet{};
    // Prepare keeps large forms of its sets in memory: the DOS layer keeps
    // 2 MB of the files meanwhile, not its 12 MB.
    struct CacheLimit {
        uint32_t was;
        ~CacheLimit() { (void)dos_cache_limit(was); }
    } cache{dos_cache_limit(PREP_CACHE_BYTES)};
    try {
        write_rows(b, n);
    } catch (const AppAbort &) {
        release_build(b);
        return 0;
    }
    delete_temp_indexes(b);
    return 1;
}
