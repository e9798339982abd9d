// The mapfile set: five files sharing a directory and a root name of at
// most 8 characters, always handled in the order .GEO, .STR, .KEY, .LNK,
// .BIF. This header holds the layouts that Create writes and Prepare
// rewrites; geo/map.cpp carries the Create and Delete operations.
//
// .GEO (GEO_HEADER_SIZE = 164 bytes, little-endian numbers):
//   offset                      size  content
//        0 GEO_DESCRIPTION_OFFSET  30  description (at most 27 characters), NUL,
//                                      CR, LF, NULs
//       30 GEO_NOTICE_OFFSET       96  geo_notice (48 characters), NUL, CR, LF, NULs
//      126 GEO_FIXED_OFFSET        38  the values of every new mapfile, never
//                                      read or changed (geo_fixed_values):
//      126                          1  00
//      127                          1  1A (end of text: the file starts as two
//                                      text lines)
//      128                          2  120
//      130                          2  1
//      132                         18  zero
//      150                          2  4
//      152                          2  2
//      154                          2  6
//      156                          8  zero
//
// .STR: a table of street_fields. SPDIR, SSDIR and STYPE hold one-byte
// codes (map_direction_codes, map_type_codes), LIST a 32-bit number.
// .KEY: an index over "NAME", 25 bytes, type C (StreetKey).
// .LNK: the link file; a new one is 00 FF FF.
// .BIF: a table of bif_fields; NUMBER, COUNT and RECNUM hold 32-bit
// little-endian numbers although declared as character fields.
#pragma once

#include <cstdint>

#include "dbf/dbf.h"

constexpr int MAP_ROOT_MAX = 8;
constexpr int GEO_HEADER_SIZE = 164;
constexpr int GEO_DESCRIPTION_OFFSET = 0;
constexpr int GEO_DESCRIPTION_MAX = 27;
constexpr int GEO_NOTICE_OFFSET = 30;
constexpr int GEO_NOTICE_LENGTH = 48;
constexpr int GEO_FIXED_OFFSET = 126;
constexpr int GEO_END_OF_TEXT_OFFSET = 127; // 1A
extern const char geo_notice[GEO_NOTICE_LENGTH + 1];

// The 16-bit values of the fixed part of the .GEO, by offset.
struct GeoFixedValue {
    int offset;
    uint16_t value;
};
constexpr int GEO_FIXED_VALUES = 5;
extern const GeoFixedValue geo_fixed_values[GEO_FIXED_VALUES];

// The extensions of the set, in the order every operation handles them.
constexpr int MAP_FILE_COUNT = 5;
extern const char *const map_extensions[MAP_FILE_COUNT];

constexpr int STREET_FIELD_COUNT = 5;
extern const FieldDef street_fields[STREET_FIELD_COUNT];

// The 27-byte body of a street record.
struct StreetRecord {
    uint8_t spdir;
    uint8_t ssdir;
    uint8_t stype;
    char sname[20];  // blank-padded
    uint8_t list[4]; // 32-bit little-endian
};
static_assert(sizeof(StreetRecord) == 27, "a street record body is 27 bytes");

// The 25-byte key of the street name index.
struct StreetKey {
    uint8_t value[4]; // 32-bit little-endian
    uint8_t initial;
    char sname[20];
};
static_assert(sizeof(StreetKey) == 25, "a street key is 25 bytes");

constexpr int STREET_KEY_LENGTH = 25;
#define STREET_KEY_EXPRESSION "NAME"

// Direction codes 0-9 and street type codes 0-54 (code 44 is ST).
constexpr int MAP_DIRECTION_CODES = 10;
constexpr int MAP_TYPE_CODES = 55;
constexpr uint8_t MAP_TYPE_ST = 44;
extern const char *const map_direction_codes[MAP_DIRECTION_CODES];
extern const char *const map_type_codes[MAP_TYPE_CODES];

constexpr int BIF_FIELD_COUNT = 4;
extern const FieldDef bif_fields[BIF_FIELD_COUNT];

// The 52-byte body of one boundary information row.
struct BifRecord {
    char name[40];     // NUL-padded; a 40-byte text has no terminator
    uint8_t number[4]; // 32-bit signed little-endian
    uint8_t count[4];
    uint8_t recnum[4];
};
static_assert(sizeof(BifRecord) == 52, "a boundary information row is 52 bytes");

// Fills a row: name cut to 40 bytes and NUL-padded, the three numbers.
void bif_record_set(BifRecord *row, const char *name, int32_t number, int32_t count,
                    int32_t recnum);

#define BIF_VERSION_TEXT "Cartova Ver 2.0 Boundary Info File"

// The Create and Delete menu operations.
void map_create(void);
void map_delete(void);

// The .GEO of a new mapfile: description and notice fields cleared, the
// fixed part filled in.
void map_header_init(uint8_t header[GEO_HEADER_SIZE]);
// Writes the five files of a new mapfile named root in app_target_dir; the
// .GEO is header (GEO_HEADER_SIZE bytes). On a failure shows its message
// and aborts (APP_ABORT_ERROR), and so on running out of memory
// (APP_ABORT_NO_MEMORY); either way the files it has written (created or
// truncated) are deleted again, so the directory holds the whole new
// mapfile or none of it, and a file it did not write stays as it was.
void map_write_files(const char *root, const uint8_t *header);
