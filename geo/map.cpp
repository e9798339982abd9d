// Create and Delete: making a new, empty mapfile and removing a whole one.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "dbf/dbf.h"
#include "dbf/ndx.h"
#include "frame/abort.h"
#include "frame/dirs.h"
#include "frame/mem.h"
#include "geo/mapfile.h"
#include "platform/ascii.h"
#include "platform/bytes.h"
#include "platform/dos.h"
#include "ui/dir.h"
#include "ui/entry.h"
#include "ui/menu.h"
#include "ui/pick.h"
#include "ui/screen.h"

const char geo_notice[GEO_NOTICE_LENGTH + 1] = "Cartova street map data - keep with its mapfile.";

const char *const map_extensions[MAP_FILE_COUNT] = {".GEO", ".STR", ".KEY", ".LNK", ".BIF"};

const FieldDef street_fields[STREET_FIELD_COUNT] = {
    {"SPDIR", 'C', 1, 0},  {"SSDIR", 'C', 1, 0}, {"STYPE", 'C', 1, 0},
    {"SNAME", 'C', 20, 0}, {"LIST", 'C', 4, 0},
};

const FieldDef bif_fields[BIF_FIELD_COUNT] = {
    {"NAME", 'C', 40, 0},
    {"NUMBER", 'C', 4, 0},
    {"COUNT", 'C', 4, 0},
    {"RECNUM", 'C', 4, 0},
};

const char *const map_direction_codes[MAP_DIRECTION_CODES] = {
    "", "N ", "S ", "E ", "W ", "NE ", "NW ", "SE ", "SW ", "EXT ",
};

const char *const map_type_codes[MAP_TYPE_CODES] = {
    "",      "AL ",   "ARC ",  "AV ",   "BLVD ", "BR ",   "BRDG ", "BYP ",  "C ",    "CSWY ",
    "CTR ",  "CIR ",  "COM ",  "CT ",   "COVE ", "CRES ", "CRSG ", "DR ",   "EXWY ", "FRWY ",
    "GDNS ", "HWY ",  "LA ",   "LOOP ", "MALL ", "MNR ",  "MEWS ", "MTWY ", "OVAL ", "OVPS ",
    "PARK ", "PKWY ", "PASS ", "PATH ", "PKE ",  "PL ",   "PLZ ",  "PT ",   "RAMP ", "RD ",
    "ROW ",  "RUE ",  "SKWY ", "SQ ",   "ST ",   "TER ",  "THWY ", "TFWY ", "TRL ",  "TUN ",
    "TPKE ", "UNP ",  "WALK ", "WALL ", "WY ",
};

void bif_record_set(BifRecord *row, const char *name, int32_t number, int32_t count, int32_t recnum)
{
    memset(row, 0, sizeof *row);
    size_t n = strlen(name);
    memcpy(row->name, name, n > sizeof row->name ? sizeof row->name : n);
    put_u32le(row->number, (uint32_t)number);
    put_u32le(row->count, (uint32_t)count);
    put_u32le(row->recnum, (uint32_t)recnum);
}

const GeoFixedValue geo_fixed_values[GEO_FIXED_VALUES] = {
    {128, 120}, {130, 1}, {150, 4}, {152, 2}, {154, 6},
};

namespace
{

// Shows the formatted message and aborts.
[[noreturn]] __attribute__((format(printf, 1, 2))) void fail_with(const char *format, ...)
{
    char text[200];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    msg_error(text);
    app_abort(APP_ABORT_ERROR);
}

constexpr int MAP_PATH_SIZE = APP_DIR_SIZE + 1 + MAP_ROOT_MAX + 4 + 1; // directory, root, ext

// The files map_write_files has written in this run, by path and identity,
// and the handle of the one being written. Unless the Create completes,
// leaving (a failure, or memory running out) closes that handle and
// deletes each of those files that still is that file: the directory then
// holds none of the new mapfile, and every file the Create did not write
// (one it could not create, one it did not come to) stays as it was.
struct WrittenFiles {
    char paths[MAP_FILE_COUNT][MAP_PATH_SIZE] = {};
    DosFileId ids[MAP_FILE_COUNT] = {};
    int n = 0;
    int fd = -1; // until closed, or handed to the table library
    bool done = false;
    WrittenFiles() = default;
    WrittenFiles(const WrittenFiles &) = delete;
    WrittenFiles &operator=(const WrittenFiles &) = delete;
    ~WrittenFiles()
    {
        if (fd >= 0)
            (void)dos_close(fd); // the Create has failed already
        if (done)
            return;
        // What cannot be deleted stays; the failure shown is the Create's.
        for (int i = n; i-- > 0;)
            (void)dos_delete_own(paths[i], &ids[i]);
    }
    // Creates (or truncates) path and notes it; its handle goes to fd. 0
    // when it cannot be created.
    int create(const char *path)
    {
        int h;
        if (dos_create(path, &h) != DOS_OK)
            return 0;
        fd = h;
        size_t len = strlen(path);
        // (A file whose identity cannot be had is not noted: nothing could
        // tell it from another file later.)
        if (n < MAP_FILE_COUNT && len < MAP_PATH_SIZE && dos_file_id(h, &ids[n]) == DOS_OK) {
            memcpy(paths[n], path, len + 1);
            n++;
        }
        return 1;
    }
    // The handle of the file being written, which the holder no longer
    // closes.
    int take()
    {
        int h = fd;
        fd = -1;
        return h;
    }
};

// Writes a small plain file in one go. 1 when it was created, written in
// full and closed.
int write_plain_file(WrittenFiles *w, const char *path, const uint8_t *bytes, uint32_t n)
{
    if (!w->create(path))
        return 0;
    int rc = dos_write_all(w->fd, bytes, n);
    int rc_close = dos_close(w->take());
    return rc == DOS_OK && rc_close == DOS_OK;
}

// Creates the table path with its fields and opens it into *t, through the
// handle that created it; on a failure shows "ERROR creating <kind>
// <path>" or "ERROR accessing <kind> <path>" and aborts.
void new_table(WrittenFiles *w, const char *path, uint8_t count, const FieldDef *fields,
               const char *kind, TableFile **t)
{
    if (!w->create(path) || dbf_create_on((int16_t)w->fd, count, fields) != DBF_OK)
        fail_with("ERROR creating %s %s", kind, path);
    if (dbf_open_on((int16_t)w->take(), t) != DBF_OK) {
        *t = nullptr;
        fail_with("ERROR accessing %s %s", kind, path);
    }
}

// The tables and the index map_write_files holds open; whichever is still
// open when it leaves by a failure is closed (the failure is what is
// reported, not the close).
struct OpenFiles {
    TableFile *streets = nullptr;
    IndexFile *names = nullptr;
    TableFile *bif = nullptr;
    OpenFiles() = default;
    OpenFiles(const OpenFiles &) = delete;
    OpenFiles &operator=(const OpenFiles &) = delete;
    ~OpenFiles()
    {
        if (names)
            (void)ndx_close(names);
        if (streets)
            (void)dbf_close(streets);
        if (bif)
            (void)dbf_close(bif);
    }
};

// A list at column 33, row 9 of those files of the set that exist.
PickList *existing_files(const char *root)
{
    HeldPick list(pick_create(33, 9, 12, 5, nullptr));
    for (const char *ext : map_extensions)
        dir_add_if_exists(list.p, app_target_dir, root, ext);
    PickList *filled = list.p;
    list.p = nullptr;
    return filled;
}

// Shows the list, asks the question below it and closes the list again.
int ask_over_list(PickList *list, const char *question)
{
    pick_show(list);
    int answer = menu_ask_yes_no(0, 17, question, nullptr, nullptr);
    pick_close(list);
    return answer;
}

} // namespace

void map_header_init(uint8_t header[GEO_HEADER_SIZE])
{
    memset(header, 0, GEO_HEADER_SIZE);
    header[GEO_END_OF_TEXT_OFFSET] = 0x1A;
    for (const GeoFixedValue &v : geo_fixed_values)
        put_u16le(header + v.offset, v.value);
}

void map_write_files(const char *root, const uint8_t *header)
{
    WrittenFiles written;
    OpenFiles open; // closed before written deletes anything

    HeldText path(dir_join(app_target_dir, root, ".GEO"));
    if (!write_plain_file(&written, path.p, header, GEO_HEADER_SIZE))
        fail_with("ERROR creating mapfile %s", path.p);

    // The street table and its name index, with the one placeholder street.
    path.reset(dir_join(app_target_dir, root, ".STR"));
    new_table(&written, path.p, STREET_FIELD_COUNT, street_fields, "street file", &open.streets);

    path.reset(dir_join(app_target_dir, root, ".KEY"));
    if (!written.create(path.p) ||
        ndx_create_on((int16_t)written.fd, STREET_KEY_EXPRESSION, STREET_KEY_LENGTH, 'C') != DBF_OK)
        fail_with("ERROR creating street index file %s", path.p);
    if (ndx_open_on((int16_t)written.take(), &open.names) != DBF_OK) {
        open.names = nullptr;
        fail_with("ERROR opening street index file %s", path.p);
    }

    StreetRecord street;
    street.spdir = 0;
    street.ssdir = 0;
    street.stype = MAP_TYPE_ST;
    memset(street.sname, ' ', sizeof street.sname);
    memcpy(street.sname, "UNNAMED", 7);
    put_u32le(street.list, 1);
    // A record or key that cannot be written, now or when the files are
    // closed, fails the Create: the mapfile would be incomplete.
    if (dbf_insert_record(open.streets, 1, &street) != DBF_OK)
        fail_with("ERROR writing dbf record");
    StreetKey key;
    put_u32le(key.value, 0xFFFFFFFFu);
    key.initial = 'U';
    memcpy(key.sname, street.sname, sizeof key.sname);
    if (ndx_insert(open.names, &key, 1) != DBF_OK)
        fail_with("ERROR writing ndx record");
    IndexFile *names = open.names;
    open.names = nullptr;
    if (ndx_close(names) != DBF_OK)
        fail_with("ERROR writing ndx record");
    TableFile *streets = open.streets;
    open.streets = nullptr;
    if (dbf_close(streets) != DBF_OK)
        fail_with("ERROR writing dbf record");

    // The link file.
    path.reset(dir_join(app_target_dir, root, ".LNK"));
    static const uint8_t link[3] = {0x00, 0xFF, 0xFF};
    if (!write_plain_file(&written, path.p, link, sizeof link))
        fail_with("ERROR creating link file %s", path.p);

    // The boundary information file with its version row.
    path.reset(dir_join(app_target_dir, root, ".BIF"));
    new_table(&written, path.p, BIF_FIELD_COUNT, bif_fields, "boundary information file",
              &open.bif);
    BifRecord version;
    bif_record_set(&version, BIF_VERSION_TEXT, 0, 0, 2);
    if (dbf_insert_record(open.bif, 1, &version) != DBF_OK)
        fail_with("ERROR writing to boundary information file %s", path.p);
    TableFile *bif = open.bif;
    open.bif = nullptr;
    if (dbf_close(bif) != DBF_OK)
        fail_with("ERROR writing to boundary information file %s", path.p);
    written.done = true;
}

void map_create(void)
{
    dir_prompt(1, "Directory in which to create mapfile:", "mapfile", app_target_dir);

    // A root that DOS cannot hold is asked for again: its files would be
    // ones that Delete and the file lists never see.
    static_assert(MAP_ROOT_MAX + 1 == DIR_ROOT_SIZE, "a mapfile root is a file root");
    char root[DIR_ROOT_SIZE] = "";
    if (dir_enter_root(0, 17, "Enter root file name:  ",
                       "Enter the root file name for the mapfiles", root) <= 0)
        return;

    {
        HeldPick list(existing_files(root));
        if (list.p->item_count > 0 &&
            ask_over_list(list.p, "The above files already exist and will be overwritten.  "
                                  "Confirm:") != 1)
            app_abort(APP_ABORT_ESC);
    }

    // The description is edited in its place in the header.
    uint8_t header[GEO_HEADER_SIZE];
    map_header_init(header);
    char *description = reinterpret_cast<char *>(header + GEO_DESCRIPTION_OFFSET);
    int16_t rc = entry_prompt(
        0, 17, "Enter map description:  ", "Enter an optional description of the map data",
        GEO_DESCRIPTION_MAX, description);
    if (rc < 0)
        app_abort(APP_ABORT_ESC);
    if (rc == 0)
        strcpy(description, root);
    // Trimming in place can leave blanks of the typed text behind the
    // terminator; the field holds NULs there.
    size_t n = strlen(description);
    memset(description + n, 0, GEO_NOTICE_OFFSET - GEO_DESCRIPTION_OFFSET - n);
    description[n + 1] = '\r';
    description[n + 2] = '\n';

    uint8_t *notice = header + GEO_NOTICE_OFFSET;
    memcpy(notice, geo_notice, GEO_NOTICE_LENGTH);
    notice[GEO_NOTICE_LENGTH + 1] = '\r';
    notice[GEO_NOTICE_LENGTH + 2] = '\n';

    map_write_files(root, header);
    msg_notice("Mapfile created");
}

void map_delete(void)
{
    const DirFileQuestion question = {"Directory in which mapfile is located:",
                                      "mapfile",
                                      app_target_dir,
                                      1,
                                      64,
                                      5,
                                      8,
                                      5,
                                      "Select a mapfile to delete",
                                      "*.GEO",
                                      "No mapfiles in "};
    char root[DIR_ROOT_SIZE];
    dir_choose_file(&question, root);

    HeldPick list(existing_files(root));
    int answer = ask_over_list(list.p, "The above files will be deleted.  Confirm:");
    if (answer != 1)
        return;
    for (PickItem *item = list.p->items; item; item = item->next) {
        if (dos_delete(item->text) != DOS_OK) {
            char text[200];
            snprintf(text, sizeof text, "Unable to delete %s", item->text);
            msg_error(text);
            app_abort(APP_ABORT_ERROR);
        }
    }
    msg_notice("Mapfile deleted");
}
