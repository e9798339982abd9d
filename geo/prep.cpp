// Prepare for address matching: the dialogs, the build of the boundary
// information file and its temporary files (see geo/prep.h for the rows).
//
// The build, level by level (i = 0 lowest):
//
//   level row i: RECNUM = next row
//   temporary index cur made (exclusive name), opened; prev = index of i-1
//   boundary sets i and i+1 opened
//   pass 1: every taken .BDA key of set i -> header -> parent in set i+1
//           -> PrepKey into cur
//   pass 2: one row per key of cur (prep_write_level)
//   sets and indexes closed; level row i: COUNT = keys taken
//
// and at the end the .BIF is closed and put in place of the old one, and
// the temporary indexes are deleted. Any abort while the build runs comes
// back to prep_build, which releases everything (release_build).
#include "geo/prep.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <random>

#include "frame/app.h"
#include "frame/launch.h"
#include "frame/mem.h"
#include "geo/bnd.h"
#include "geo/mapfile.h"
#include "geo/search.h"
#include "platform/bytes.h"
#include "platform/dos.h"
#include "ui/dir.h"
#include "ui/entry.h"
#include "ui/menu.h"
#include "ui/pick.h"
#include "ui/screen.h"

BoundaryLevel prep_chain[PREP_MAX_LEVELS];
TableFile *prep_bif;

namespace
{

constexpr int TEMP_TRIES = 200;    // names tried before giving up
constexpr int BIF_PATH_SIZE = 160; // a .BIF path: directory (131), root, extension
constexpr int MESSAGE_SIZE = 256;

BifRecord bif_row_buffer;
char bif_path[BIF_PATH_SIZE]; // the .BIF being replaced
char bif_temp[BIF_PATH_SIZE]; // the new .BIF while it is built; empty when none

// What the build holds open, for the recovery point.
struct Build {
    IndexFile *cur;
    IndexFile *prev;
    BoundarySet low;  // level i
    BoundarySet high; // level i + 1
};
Build build;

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

[[noreturn]] void fail(const char *text, int16_t code)
{
    msg_error(text);
    app_abort(code);
}

[[noreturn]] __attribute__((format(printf, 2, 3))) void fail_with(int16_t code, const char *format,
                                                                  ...)
{
    char text[MESSAGE_SIZE];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    fail(text, code);
}

int32_t record_count(void)
{
    int32_t n = 0;
    if (dbf_record_count(prep_bif, &n) != DBF_OK)
        fail("Error writing boundary information file", APP_ABORT_PREPARE);
    return n;
}

// Changes one field of a level row: row n - i + 1 of level i.
void update_level_row(int32_t row, bool recnum, int32_t value)
{
    uint8_t deleted;
    if (dbf_read_record(prep_bif, row, &bif_row_buffer, &deleted) != DBF_OK)
        fail("Error reading boundary information file", APP_ABORT_PREPARE);
    put_u32le(recnum ? bif_row_buffer.recnum : bif_row_buffer.count, (uint32_t)value);
    if (dbf_write_record(prep_bif, row, &bif_row_buffer) != DBF_OK)
        fail("Error writing boundary information file", APP_ABORT_PREPARE);
}

// ---- Runs of the level below ---------------------------------------------

// The run of prev keys that share one parent: where it starts (position
// from 0 in the walk), how many keys it has and the first-row field of its
// last key.
struct Run {
    int32_t parent;
    int32_t start;
    int32_t count; // 0: the slot is free
    int32_t first;
};

// An open-addressing table of runs by parent, in chunks that each fit one
// allocation.
constexpr int RUN_CHUNK_BITS = 11;
constexpr int32_t RUN_CHUNK = 1 << RUN_CHUNK_BITS; // 2048 runs, 32 KB
struct RunTable {
    Run **chunks;
    int32_t capacity; // a power of two, a multiple of RUN_CHUNK
    int32_t used;
};

// Held by prep_write_level (spare while the table grows); release_build
// frees both after an abort.
RunTable runs;
RunTable runs_spare;

Run *run_slot(const RunTable *t, int32_t i)
{
    return &t->chunks[i >> RUN_CHUNK_BITS][i & (RUN_CHUNK - 1)];
}

void runs_free(RunTable *t)
{
    if (t->chunks) {
        for (int32_t c = 0; c < t->capacity / RUN_CHUNK; c++)
            mem_free(t->chunks[c]);
        mem_free(t->chunks);
    }
    *t = RunTable{};
}

// A table of capacity free slots; memory comes from mem_calloc (a failure
// aborts the usual way, after *t holds what was obtained).
void runs_init(RunTable *t, int32_t capacity)
{
    runs_free(t);
    int32_t chunks = capacity / RUN_CHUNK;
    t->chunks = static_cast<Run **>(
        mem_calloc((uint16_t)(chunks > 0xFFFF ? 0xFFFF : chunks), (uint16_t)sizeof(Run *)));
    for (int32_t c = 0; c < chunks; c++) {
        t->chunks[c] = static_cast<Run *>(mem_calloc(RUN_CHUNK, sizeof(Run)));
        t->capacity += RUN_CHUNK;
    }
}

int32_t run_hash(int32_t parent, int32_t capacity)
{
    return (int32_t)(((uint32_t)parent * 2654435761u) & (uint32_t)(capacity - 1));
}

// The slot of parent: its run, or the free slot where it would go.
Run *runs_find(const RunTable *t, int32_t parent)
{
    for (int32_t i = run_hash(parent, t->capacity);; i = (i + 1) & (t->capacity - 1)) {
        Run *r = run_slot(t, i);
        if (r->count == 0 || r->parent == parent)
            return r;
    }
}

void runs_grow(RunTable *t)
{
    RunTable *bigger = &runs_spare;
    runs_init(bigger, t->capacity * 2);
    for (int32_t i = 0; i < t->capacity; i++) {
        Run *r = run_slot(t, i);
        if (r->count)
            *runs_find(bigger, r->parent) = *r;
    }
    bigger->used = t->used;
    runs_free(t);
    *t = *bigger;
    *bigger = RunTable{};
}

// Collects the runs of prev in one walk; returns the number of keys.
int32_t collect_runs(IndexFile *prev, RunTable *t)
{
    PrepKey pk;
    int32_t recno;
    int32_t total = 0;
    int32_t last_parent = 0;
    Run *open_run = nullptr; // the run the last key extended, if it was new
    if (ndx_rewind(prev) != DBF_OK)
        fail("Error reading local index file", APP_ABORT_PREPARE);
    int16_t rc;
    while ((rc = ndx_next(prev, &pk, &recno)) == DBF_OK) {
        int32_t parent = get_i32le(pk.parent);
        int32_t first = get_i32le(pk.first_row);
        if (total > 0 && parent == last_parent) {
            if (open_run) {
                open_run->count++;
                open_run->first = first;
            }
        } else {
            last_parent = parent;
            if ((t->used + 1) * 2 > t->capacity)
                runs_grow(t);
            Run *r = runs_find(t, parent);
            // A parent met again after other parents (an index out of
            // order) keeps its first run: the skipping rule stops there.
            if (r->count == 0) {
                *r = Run{parent, total, 1, first};
                t->used++;
                open_run = r;
            } else {
                open_run = nullptr;
            }
        }
        total++;
    }
    if (rc != NDX_END && rc != NDX_EMPTY_PAGE)
        fail("Error reading local index file", APP_ABORT_PREPARE);
    return total;
}

// ---- Pass 1 ----------------------------------------------------------------

// Pass 1 works in rounds of at most ROUND_MAX taken boundaries:
//
//   1. walk the .BDA on and note each taken boundary's record offset;
//   2. read the round's record headers in ascending offset order, so that
//      neighbouring headers come out of the same cache block instead of one
//      read of the file each (the .BDA is in name order, the records are
//      not);
//   3. in .BDA order: show each boundary, find its parent and make its key;
//   4. insert the round's keys into cur in descending order.
//
// What the operation shows and the rows it writes are those of taking the
// boundaries one by one: only the order of the header reads differs, and a
// header that cannot be read fails the operation when its turn comes in
// step 3, as does a failed walk after the boundaries before it. The index
// holds the same keys whatever the order of insertion; keys in descending
// order go into the first leaf of the index's page path, where keys in
// .BDA order would move to another leaf at almost every insertion, and a
// leaf split that way writes the page it gives up once (in ascending order
// each leaf would be written twice).
struct Taken {
    PrepKey key;
    BndPoint label;
    int32_t recno;
    int32_t readable; // the header lies in the file
};
struct Order {
    int32_t recno;
    int32_t seq; // position in the round
};

constexpr int32_t TAKEN_CHUNK = 0xFFFF / sizeof(Taken); // per allocation
constexpr int32_t ORDER_CHUNK = 0xFFFF / sizeof(Order);
constexpr int ROUND_CHUNKS = 128;
constexpr int32_t ROUND_MAX = TAKEN_CHUNK * ROUND_CHUNKS;
constexpr int ORDER_CHUNKS = (int)((ROUND_MAX + ORDER_CHUNK - 1) / ORDER_CHUNK);

// One round; freed by round_free and release_build.
struct Round {
    Taken *taken[ROUND_CHUNKS];
    Order *order[ORDER_CHUNKS];
    int32_t count;
};
Round round;

Taken &taken_at(int32_t seq)
{
    return round.taken[seq / TAKEN_CHUNK][seq % TAKEN_CHUNK];
}

Order &order_at(int32_t i)
{
    return round.order[i / ORDER_CHUNK][i % ORDER_CHUNK];
}

void round_free(void)
{
    for (Taken *&c : round.taken) {
        mem_free(c);
        c = nullptr;
    }
    for (Order *&c : round.order) {
        mem_free(c);
        c = nullptr;
    }
    round.count = 0;
}

void round_add(int32_t recno)
{
    int32_t seq = round.count;
    if (!round.taken[seq / TAKEN_CHUNK])
        round.taken[seq / TAKEN_CHUNK] =
            static_cast<Taken *>(mem_alloc(TAKEN_CHUNK * sizeof(Taken)));
    if (!round.order[seq / ORDER_CHUNK])
        round.order[seq / ORDER_CHUNK] =
            static_cast<Order *>(mem_alloc(ORDER_CHUNK * sizeof(Order)));
    Taken &t = taken_at(seq);
    memset(&t, 0, sizeof t);
    t.recno = recno;
    order_at(seq) = Order{recno, seq};
    round.count++;
}

// The first eight bytes of a key as one number that orders as they do.
uint64_t key_head(const PrepKey &k)
{
    uint64_t v;
    memcpy(&v, &k, sizeof v);
    return __builtin_bswap64(v);
}

// The index's byte order; the first eight bytes decide most comparisons.
bool key_less(const PrepKey &a, const PrepKey &b)
{
    uint64_t x = key_head(a), y = key_head(b);
    if (x != y)
        return x < y;
    constexpr size_t HEAD = sizeof x;
    return ndx_compare_bytes(reinterpret_cast<const uint8_t *>(&a) + HEAD,
                             reinterpret_cast<const uint8_t *>(&b) + HEAD, sizeof a - HEAD) < 0;
}

bool order_less(const Order &a, const Order &b)
{
    return a.recno != b.recno ? a.recno < b.recno : a.seq < b.seq;
}

int32_t chunk_length(int32_t c, int32_t per_chunk)
{
    return std::min(per_chunk, round.count - c * per_chunk);
}

// Step 2: every header of the round, chunk by chunk sorted by offset and
// the chunks merged (a heap of their heads, smallest offset on top).
void read_headers(BndFile *bdy, int32_t first_row)
{
    int chunks = (int)((round.count + ORDER_CHUNK - 1) / ORDER_CHUNK);
    int32_t at[ORDER_CHUNKS], end[ORDER_CHUNKS];
    int heap[ORDER_CHUNKS];
    int live = 0;
    for (int c = 0; c < chunks; c++) {
        at[c] = 0;
        end[c] = chunk_length(c, ORDER_CHUNK);
        std::sort(round.order[c], round.order[c] + end[c],
                  [](const Order &a, const Order &b) { return order_less(a, b); });
        heap[live++] = c;
    }
    auto later = [&](int a, int b) {
        return order_less(round.order[b][at[b]], round.order[a][at[a]]);
    };
    std::make_heap(heap, heap + live, later);
    while (live > 0) {
        std::pop_heap(heap, heap + live, later);
        int c = heap[live - 1];
        Taken &t = taken_at(round.order[c][at[c]].seq);
        BoundaryHeader header;
        t.readable = bnd_read_header(bdy, t.recno, &header);
        put_u32le(t.key.parent, 0);
        memcpy(t.key.name, header.name, strnlen(header.name, sizeof t.key.name));
        put_u32le(t.key.number, (uint32_t)header.number);
        put_u32le(t.key.first_row, (uint32_t)first_row);
        t.label = header.label;
        if (++at[c] < end[c]) {
            // The chunk's next entry comes up within a few turns; its
            // place in the round is far from this one's.
            __builtin_prefetch(&taken_at(round.order[c][at[c]].seq), 1);
            std::push_heap(heap, heap + live, later);
        } else {
            live--;
        }
    }
}

// Step 3.
void place_round(int i, bool with_high)
{
    char text[MESSAGE_SIZE];
    char name[sizeof(PrepKey::name) + 1];
    // "Processing boundary <name>", put together without a format.
    static const char LEAD[] = "Processing boundary <";
    constexpr size_t LEAD_LENGTH = sizeof LEAD - 1;
    static_assert(LEAD_LENGTH + sizeof name + 1 <= sizeof text, "the prompt fits");
    memcpy(text, LEAD, LEAD_LENGTH);
    for (int32_t seq = 0; seq < round.count; seq++) {
        Taken &t = taken_at(seq);
        if (!t.readable)
            fail_with(APP_ABORT_PREPARE, "Error reading boundary file %s.BDY", build.low.root);
        size_t n = strnlen(t.key.name, sizeof t.key.name);
        memcpy(name, t.key.name, n);
        name[n] = 0;
        memcpy(text + LEAD_LENGTH, name, n);
        memcpy(text + LEAD_LENGTH + n, ">", 2);
        msg_prompt(text, attr_normal);
        if (with_high) {
            int32_t parent = bnd_find_containing(&build.high, t.label);
            if (parent == 0) {
                // A buffer of its own: text keeps the prompt's lead for the
                // boundaries after this one.
                char warning[MESSAGE_SIZE];
                snprintf(warning, sizeof warning, "** WARNING:  %s not in any %s boundaries **",
                         name, prep_chain[i + 1].label);
                msg_error(warning);
            }
            put_u32le(t.key.parent, (uint32_t)parent);
        }
    }
}

// Step 4: the keys, chunk by chunk sorted and the chunks merged greatest
// first.
void insert_round(int i)
{
    int chunks = (int)((round.count + TAKEN_CHUNK - 1) / TAKEN_CHUNK);
    int32_t left[ROUND_CHUNKS];
    // Each chunk's greatest key left, with its first eight bytes at hand.
    struct Head {
        uint64_t head;
        int chunk;
    };
    Head heap[ROUND_CHUNKS];
    int live = 0;
    auto taken_less = [](const Taken &a, const Taken &b) { return key_less(a.key, b.key); };
    auto tail = [&](int c) -> const PrepKey & { return round.taken[c][left[c] - 1].key; };
    for (int c = 0; c < chunks; c++) {
        left[c] = chunk_length(c, TAKEN_CHUNK);
        std::sort(round.taken[c], round.taken[c] + left[c], taken_less);
        heap[live++] = Head{key_head(tail(c)), c};
    }
    auto lower = [&](const Head &a, const Head &b) {
        if (a.head != b.head)
            return a.head < b.head;
        return key_less(tail(a.chunk), tail(b.chunk));
    };
    std::make_heap(heap, heap + live, lower);
    while (live > 0) {
        std::pop_heap(heap, heap + live, lower);
        int c = heap[live - 1].chunk;
        if (ndx_insert(build.cur, &tail(c), 1) != DBF_OK)
            fail_with(APP_ABORT_PREPARE, "Error writing local index file %s",
                      prep_chain[i].temp_index);
        if (--left[c] > 0) {
            heap[live - 1].head = key_head(tail(c));
            std::push_heap(heap, heap + live, lower);
        } else {
            live--;
        }
    }
}

// Walks the .BDA of the low set and puts one key per taken boundary into
// cur; returns the number of keys taken.
int32_t collect_level(int i, bool with_high)
{
    BoundarySet *low = &build.low;
    IndexFile *bda = low->bda_index;
    const int32_t first_row = record_count() + 1;
    uint8_t key[NDX_MAX_KEY_LENGTH + 2] = {};
    int32_t recno;
    int32_t taken = 0;

    if (ndx_rewind(bda) != DBF_OK)
        fail_with(APP_ABORT_PREPARE, "Error reading boundary file %s.BDA", low->root);
    for (bool walked = false; !walked;) {
        bool damaged = false;
        while (round.count < ROUND_MAX) {
            int16_t rc = ndx_next(bda, key, &recno);
            if (rc == NDX_END || rc == NDX_EMPTY_PAGE) {
                walked = true;
                break;
            }
            // A walk that fails is a damaged index, not the end of the level.
            if (rc != DBF_OK) {
                damaged = true;
                break;
            }
            if (!prep_key_taken(key))
                continue;
            taken++;
            round_add(recno);
        }
        read_headers(&low->bdy_file, first_row);
        place_round(i, with_high);
        if (damaged)
            fail_with(APP_ABORT_PREPARE, "Error reading boundary file %s.BDA", low->root);
        insert_round(i);
        round_free();
    }
    return taken;
}

// ---- The build ---------------------------------------------------------------

void open_level(int i, int n)
{
    BoundaryLevel *level = &prep_chain[i];
    char path[PREP_NAME_SIZE];
    if (!prep_make_temp(nullptr, level->temp_index, path, sizeof path))
        fail_with(APP_ABORT_PREPARE, "Error creating local index file %s\n", "FNXXXXXX");
    if (ndx_create(level->temp_index, PREP_KEY_EXPRESSION, PREP_KEY_LENGTH, 'C') != DBF_OK)
        fail_with(APP_ABORT_PREPARE, "Error creating local index file %s\n", level->temp_index);
    if (ndx_open(level->temp_index, &build.cur) != DBF_OK) {
        build.cur = nullptr;
        fail("Error opening local index file", APP_ABORT_PREPARE);
    }
    // A scratch file of many small page writes: they reach the disk in
    // large pieces, and a failure among them fails the close of the level.
    (void)dos_hold_writes(build.cur->fd); // without it every write goes out at once
    if (i >= 1 && ndx_open(prep_chain[i - 1].temp_index, &build.prev) != DBF_OK) {
        build.prev = nullptr;
        fail("Error opening local PREV index file", APP_ABORT_PREPARE);
    }
    build.low = BoundarySet{};
    memcpy(build.low.root, level->path, sizeof build.low.root);
    if (!bnd_open(&build.low))
        fail("Unable to access boundary file 1", APP_ABORT_PREPARE);
    build.high = BoundarySet{};
    if (i + 1 < n) {
        memcpy(build.high.root, prep_chain[i + 1].path, sizeof build.high.root);
        if (!bnd_open(&build.high))
            fail("Unable to access boundary file n", APP_ABORT_PREPARE);
    }
}

void close_level(int i)
{
    bnd_close(&build.low);
    bnd_close(&build.high);
    if (build.prev) {
        (void)ndx_close(build.prev); // only walked: nothing to write
        build.prev = nullptr;
    }
    IndexFile *cur = build.cur;
    build.cur = nullptr;
    // The next level walks this index again: its pages must be on disk.
    if (ndx_close(cur) != DBF_OK)
        fail_with(APP_ABORT_PREPARE, "Error writing local index file %s", prep_chain[i].temp_index);
}

void write_rows(int n)
{
    prep_write_row(PREP_VERSION_TEXT, 0, n, 2);
    for (int i = n - 1; i >= 0; i--)
        prep_write_row(prep_chain[i].label, 0, 0, 0);
    for (int i = 0; i < n; i++) {
        const int32_t level_row = n - i + 1;
        update_level_row(level_row, true, record_count() + 1);
        open_level(i, n);
        int32_t taken = collect_level(i, i + 1 < n);
        prep_write_level(build.cur, build.prev);
        close_level(i);
        update_level_row(level_row, false, taken);
    }
    TableFile *bif = prep_bif;
    prep_bif = nullptr;
    if (dbf_close(bif) != DBF_OK)
        fail("Error writing boundary information file", APP_ABORT_PREPARE);
    if (dos_rename(bif_temp, bif_path) != DOS_OK)
        fail("Error creating boundary information file", APP_ABORT_PREPARE);
    bif_temp[0] = 0;
}

void delete_temp_indexes(void)
{
    for (BoundaryLevel &level : prep_chain) {
        if (level.temp_index[0])
            (void)dos_delete(level.temp_index); // a file left over is harmless
        level.temp_index[0] = 0;
    }
}

// Closes everything the build holds and deletes its temporary files.
void release_build(void)
{
    runs_free(&runs);
    runs_free(&runs_spare);
    round_free();
    if (build.cur)
        (void)ndx_close(build.cur); // the build has failed already
    if (build.prev)
        (void)ndx_close(build.prev);
    build.cur = build.prev = nullptr;
    bnd_close(&build.low);
    bnd_close(&build.high);
    if (prep_bif)
        (void)dbf_close(prep_bif);
    prep_bif = nullptr;
    delete_temp_indexes();
    if (bif_temp[0])
        (void)dos_delete(bif_temp);
    bif_temp[0] = 0;
}

// ---- Dialogs -------------------------------------------------------------------

// The root name part of a path (after the last backslash or colon).
const char *root_of(const char *path)
{
    const char *p = path;
    for (const char *q = path; *q; q++)
        if (*q == '\\' || *q == '/' || *q == ':')
            p = q + 1;
    return p;
}

} // namespace

int prep_key_taken(const uint8_t *key)
{
    uint8_t k0 = key[0], k1 = key[1];
    bool k1_letter = (k1 >= 'A' && k1 <= 'Z') || (k1 >= 'a' && k1 <= 'z');
    if (k0 >= 'A' && k0 <= 'Z')
        return k1 == k0 || k1 == k0 + ('a' - 'A');
    return k0 == ' ' && !k1_letter;
}

int prep_make_temp(const char *dir, char *name, char *path, int path_size)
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
        int n;
        if (!dir)
            n = snprintf(path, (size_t)path_size, "%s", candidate);
        else {
            size_t len = strlen(dir);
            bool sep = len > 0 && (dir[len - 1] == '\\' || dir[len - 1] == ':');
            n = snprintf(path, (size_t)path_size, "%s%s%s", dir, sep ? "" : "\\", candidate);
        }
        if (n < 0 || n >= path_size)
            return 0;
        int h;
        int rc = dos_create_new(path, &h);
        if (rc == DOS_EEXIST)
            continue;
        if (rc != DOS_OK)
            return 0;
        if (dos_close(h) != DOS_OK) {
            (void)dos_delete(path);
            return 0;
        }
        memcpy(name, candidate, sizeof candidate);
        return 1;
    }
    return 0;
}

void prep_set_temp_seed(uint32_t seed)
{
    temp_seed = seed;
}

void prep_write_row(const char *name, int32_t number, int32_t count, int32_t recnum)
{
    bif_record_set(&bif_row_buffer, name, number, count, recnum);
    if (dbf_insert_record(prep_bif, record_count() + 1, &bif_row_buffer) != DBF_OK)
        fail("Error writing boundary information file", APP_ABORT_PREPARE);
}

void prep_write_level(IndexFile *cur, IndexFile *prev)
{
    int32_t total = 0;
    if (prev) {
        runs_init(&runs, RUN_CHUNK);
        total = collect_runs(prev, &runs);
    }
    PrepKey ck;
    int32_t recno;
    char name[sizeof ck.name + 1];
    if (ndx_rewind(cur) != DBF_OK)
        fail("Error reading local index file", APP_ABORT_PREPARE);
    int16_t rc;
    while ((rc = ndx_next(cur, &ck, &recno)) == DBF_OK) {
        int32_t number = get_i32le(ck.number);
        int32_t count = 0;
        uint32_t first = 0, skipped = 0;
        if (prev) {
            const Run *r = runs_find(&runs, number);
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
        prep_write_row(name, number, count, (int32_t)(first + skipped));
    }
    if (rc != NDX_END && rc != NDX_EMPTY_PAGE)
        fail("Error reading local index file", APP_ABORT_PREPARE);
    runs_free(&runs);
}

void prep_create_bif(const char *path)
{
    snprintf(bif_path, sizeof bif_path, "%s", path);
    // The earlier file is replaced only if it could be rewritten in place:
    // a rename would replace a write-protected one too.
    if (dos_exists(bif_path)) {
        int fd;
        if (dos_open(bif_path, DOS_READ_WRITE, &fd) != DOS_OK)
            fail("Error creating boundary information file", APP_ABORT_ERROR);
        (void)dos_close(fd); // opened only to learn that it could be
    }
    // The new file goes into the same directory, so that putting it in
    // place is a rename.
    char dir[BIF_PATH_SIZE];
    size_t dir_len = (size_t)(root_of(bif_path) - bif_path);
    memcpy(dir, bif_path, dir_len);
    dir[dir_len] = 0;
    char name[PREP_NAME_SIZE];
    if (!prep_make_temp(dir_len ? dir : nullptr, name, bif_temp, sizeof bif_temp)) {
        bif_temp[0] = 0;
        fail("Error creating boundary information file", APP_ABORT_ERROR);
    }
    if (dbf_create(bif_temp, BIF_FIELD_COUNT, bif_fields) != DBF_OK) {
        (void)dos_delete(bif_temp);
        bif_temp[0] = 0;
        fail("Error creating boundary information file", APP_ABORT_ERROR);
    }
    if (dbf_open(bif_temp, &prep_bif) != DBF_OK) {
        prep_bif = nullptr;
        (void)dos_delete(bif_temp);
        bif_temp[0] = 0;
        fail("Error accessing boundary information file", APP_ABORT_ERROR);
    }
    // Nobody reads the new file before it is put in place: its rows reach
    // the disk in large pieces, and a failure among them fails its close.
    (void)dos_hold_writes(prep_bif->fd); // without it every write goes out at once
}

int prep_build(int n)
{
    for (BoundaryLevel &level : prep_chain)
        level.temp_index[0] = 0;
    build = Build{};
    try {
        write_rows(n);
    } catch (const AppAbort &) {
        release_build();
        return 0;
    }
    delete_temp_indexes();
    return 1;
}

char *prep_pick_mapfile(void)
{
    const LaunchFileQuestion question = {"Directory in which mapfile is located:",
                                         "mapfile",
                                         app_source_dir,
                                         1,
                                         64,
                                         5,
                                         8,
                                         5,
                                         "Select a mapfile to prepare",
                                         "*.GEO",
                                         "No mapfiles in "};
    char root[LAUNCH_ROOT_SIZE];
    launch_choose_file(&question, root);
    char *path = dir_join(app_source_dir, root, ".BIF");
    if (dos_exists(path)) {
        char text[MESSAGE_SIZE];
        snprintf(text, sizeof text, "%s already exists\nand will be overwritten.  Confirm:", path);
        if (menu_ask_yes_no(0, 17, text, nullptr, nullptr) != 1) {
            mem_free(path);
            app_abort(APP_ABORT_ESC);
        }
    }
    return path;
}

int prep_ask_level(int i, char *path, char *label)
{
    int answer = menu_ask_yes_no(0, 17,
                                 i == 0 ? "Do you wish to specify any boundary files?"
                                        : "Do you wish to specify additional boundary files?",
                                 nullptr, nullptr);
    if (answer == 27)
        app_abort(APP_ABORT_ESC);
    if (answer != 1)
        return 0;

    const LaunchFileQuestion question = {
        i == 0 ? "Directory in which lowest order boundary file is located\n"
                 "(e.g., Town is the lower order boundary between State and Town):"
               : "Directory in which next highest order boundary file is located:",
        "boundary file",
        app_boundary_dir,
        0,
        64,
        5,
        8,
        6,
        "Select a boundary file",
        "*.BDY",
        "No boundary files in "};
    char root[LAUNCH_ROOT_SIZE];
    for (;;) {
        launch_choose_file(&question, root);
        char *joined = dir_join(app_boundary_dir, root, nullptr);
        // The boundary reader takes at most PREP_PATH_SIZE - 1 characters.
        if (strlen(joined) >= PREP_PATH_SIZE) {
            char text[MESSAGE_SIZE];
            snprintf(text, sizeof text, "Path of boundary file too long: %s", joined);
            mem_free(joined);
            msg_error(text);
            continue;
        }
        memcpy(path, joined, strlen(joined) + 1);
        mem_free(joined);
        break;
    }

    char text[PREP_LABEL_MAX + 1] = "";
    int16_t got =
        entry_prompt(0, 17, "Enter boundary category label for address matching:  ", nullptr,
                     PREP_LABEL_MAX, text);
    if (got < 0)
        app_abort(APP_ABORT_ESC);
    if (got == 0)
        snprintf(text, sizeof text, "%s", root);
    memcpy(label, text, strlen(text) + 1);
    return 1;
}

void prep_run(void)
{
    if (dos_get_cwd(0, app_boundary_dir, sizeof app_boundary_dir) != DOS_OK)
        app_boundary_dir[0] = 0;
    char bif[BIF_PATH_SIZE];
    char *picked = prep_pick_mapfile();
    snprintf(bif, sizeof bif, "%s", picked);
    mem_free(picked);
    memset(prep_chain, 0, sizeof prep_chain);
    int n = 0;
    // After the fifth level the chain is full: no further question.
    while (n < PREP_MAX_LEVELS && prep_ask_level(n, prep_chain[n].path, prep_chain[n].label))
        n++;
    prep_create_bif(bif);
    if (prep_build(n))
        msg_notice("Mapfile prepared for address matching");
}
