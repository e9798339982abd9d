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

namespace
{

// The header of the mapfile being created; offsets 126-163 never change.
uint8_t geo_header[GEO_HEADER_SIZE];

void geo_header_constants(void)
{
    memset(geo_header + 126, 0, GEO_HEADER_SIZE - 126);
    geo_header[127] = 0x1A;
    put_u16le(geo_header + 128, 120);
    put_u16le(geo_header + 130, 1);
    put_u16le(geo_header + 150, 4);
    put_u16le(geo_header + 152, 2);
    put_u16le(geo_header + 154, 6);
}

void upper_case(char *s)
{
    for (; *s; s++)
        if (*s >= 'a' && *s <= 'z')
            *s = (char)(*s - 'a' + 'A');
}

// Shows the formatted message, frees the path (may be null) and aborts.
[[noreturn]] __attribute__((format(printf, 2, 3))) void fail_with(char *path, const char *format,
                                                                  ...)
{
    char text[200];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    mem_free(path);
    msg_error(text);
    app_abort(APP_ABORT_ERROR);
}

// Writes a small plain file in one go. 1 when it was created, written in
// full and closed.
int write_plain_file(const char *path, const uint8_t *bytes, uint32_t n)
{
    int fd;
    if (dos_create(path, &fd) != DOS_OK)
        return 0;
    uint32_t put = 0;
    int rc = dos_write(fd, bytes, n, &put);
    int rc_close = dos_close(fd);
    return rc == DOS_OK && put == n && rc_close == DOS_OK;
}

// A list at column 33, row 9 of those files of the set that exist.
PickList *existing_files(const char *root)
{
    PickList *list = pick_create(33, 9, 12, 5, nullptr);
    for (const char *ext : map_extensions)
        dir_add_if_exists(list, app_target_dir, root, ext);
    return list;
}

// Shows the list, asks the question below it and closes the list again.
// An abort passing through gives back the list's memory; the screen stays
// as the abort left it.
int ask_over_list(PickList *list, const char *question)
{
    int answer;
    try {
        pick_show(list);
        answer = menu_ask_yes_no(0, 17, question, nullptr, nullptr);
    } catch (...) {
        pick_free(list);
        throw;
    }
    pick_close(list);
    return answer;
}

} // namespace

void map_write_files(const char *root)
{
    geo_header_constants();

    // The header: 158 bytes, then the six zero bytes.
    char *path = dir_join(app_target_dir, root, ".GEO");
    {
        uint8_t bytes[GEO_HEADER_SIZE];
        memcpy(bytes, geo_header, 158);
        memset(bytes + 158, 0, 6);
        if (!write_plain_file(path, bytes, sizeof bytes))
            fail_with(path, "ERROR creating mapfile %s", path);
    }
    mem_free(path);

    // The street table and its name index, with the one placeholder street.
    path = dir_join(app_target_dir, root, ".STR");
    if (dbf_create(path, STREET_FIELD_COUNT, street_fields) != DBF_OK)
        fail_with(path, "ERROR creating street file %s", path);
    TableFile *streets = nullptr;
    if (dbf_open(path, &streets) != DBF_OK)
        fail_with(path, "ERROR accessing street file %s", path);
    mem_free(path);

    path = dir_join(app_target_dir, root, ".KEY");
    if (ndx_create(path, STREET_KEY_EXPRESSION, STREET_KEY_LENGTH, 'C') != DBF_OK) {
        dbf_close(streets);
        fail_with(path, "ERROR creating street index file %s", path);
    }
    IndexFile *names = nullptr;
    if (ndx_open(path, &names) != DBF_OK) {
        dbf_close(streets);
        fail_with(path, "ERROR opening street index file %s", path);
    }
    mem_free(path);

    StreetRecord street;
    street.spdir = 0;
    street.ssdir = 0;
    street.stype = MAP_TYPE_ST;
    memset(street.sname, ' ', sizeof street.sname);
    memcpy(street.sname, "UNNAMED", 7);
    put_u32le(street.list, 1);
    // A record or key that cannot be written, now or when the files are
    // closed, fails the Create: the mapfile would be incomplete.
    if (dbf_insert_record(streets, 1, &street) != DBF_OK) {
        ndx_close(names);
        dbf_close(streets);
        fail_with(nullptr, "ERROR writing dbf record");
    }
    StreetKey key;
    put_u32le(key.value, 0xFFFFFFFFu);
    key.initial = 'U';
    memcpy(key.sname, street.sname, sizeof key.sname);
    if (ndx_insert(names, &key, 1) != DBF_OK) {
        ndx_close(names);
        dbf_close(streets);
        fail_with(nullptr, "ERROR writing ndx record");
    }
    if (ndx_close(names) != DBF_OK) {
        dbf_close(streets);
        fail_with(nullptr, "ERROR writing ndx record");
    }
    if (dbf_close(streets) != DBF_OK)
        fail_with(nullptr, "ERROR writing dbf record");

    // The link file.
    path = dir_join(app_target_dir, root, ".LNK");
    {
        static const uint8_t link[3] = {0x00, 0xFF, 0xFF};
        if (!write_plain_file(path, link, sizeof link))
            fail_with(path, "ERROR creating link file %s", path);
    }
    mem_free(path);

    // The boundary information file with its version row.
    path = dir_join(app_target_dir, root, ".BIF");
    if (dbf_create(path, BIF_FIELD_COUNT, bif_fields) != DBF_OK)
        fail_with(path, "ERROR creating boundary information file %s", path);
    TableFile *bif = nullptr;
    if (dbf_open(path, &bif) != DBF_OK)
        fail_with(path, "ERROR accessing boundary information file %s", path);
    BifRecord version;
    bif_record_set(&version, BIF_VERSION_TEXT, 0, 0, 2);
    if (dbf_insert_record(bif, 1, &version) != DBF_OK) {
        dbf_close(bif);
        fail_with(path, "ERROR writing to boundary information file %s", path);
    }
    if (dbf_close(bif) != DBF_OK)
        fail_with(path, "ERROR writing to boundary information file %s", path);
    mem_free(path);
}

void map_create(void)
{
    dir_prompt(1, "Directory in which to create mapfile:", "mapfile", app_target_dir);

    char root[MAP_ROOT_MAX + 1] = "";
    if (entry_prompt(0, 17, "Enter root file name:  ", "Enter the root file name for the mapfiles",
                     MAP_ROOT_MAX, root) <= 0)
        return;
    upper_case(root);

    PickList *list = existing_files(root);
    if (list->item_count > 0) {
        int answer =
            ask_over_list(list, "The above files already exist and will be overwritten.  Confirm:");
        pick_free(list);
        if (answer != 1)
            app_abort(APP_ABORT_ESC);
    } else {
        pick_free(list);
    }

    memset(geo_header, 0, 126);
    char *description = reinterpret_cast<char *>(geo_header);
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
    memset(geo_header + n, 0, GEO_NOTICE_OFFSET - n);
    geo_header[n + 1] = '\r';
    geo_header[n + 2] = '\n';

    memcpy(geo_header + GEO_NOTICE_OFFSET, geo_notice, GEO_NOTICE_LENGTH);
    geo_header[GEO_NOTICE_OFFSET + GEO_NOTICE_LENGTH + 1] = '\r';
    geo_header[GEO_NOTICE_OFFSET + GEO_NOTICE_LENGTH + 2] = '\n';

    map_write_files(root);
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

    PickList *list = existing_files(root);
    int answer = ask_over_list(list, "The above files will be deleted.  Confirm:");
    if (answer == 1) {
        for (PickItem *item = list->items; item; item = item->next) {
            if (dos_delete(item->text) != DOS_OK) {
                char text[200];
                snprintf(text, sizeof text, "Unable to delete %s", item->text);
                pick_free(list);
                msg_error(text);
                app_abort(APP_ABORT_ERROR);
            }
        }
        msg_notice("Mapfile deleted");
    }
    pick_free(list);
}
