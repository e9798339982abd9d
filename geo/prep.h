// Prepare for address matching: the main-menu operation that rewrites a
// mapfile's boundary information file (.BIF) from a chain of boundary
// files, lowest order first (towns, then states ...).
//
// For every boundary of level i the label point is located in the
// boundary file of level i + 1 (bnd_find_containing); the boundary's key
// (PrepKey: parent number, name, number, first row) goes into a temporary
// index of the level, so that walking that index gives the level's
// boundaries grouped by the bytes of their parent's number and within a
// parent by the bytes of their name. The .BIF then holds, with n levels:
//
//   row          NAME                       NUMBER  COUNT        RECNUM
//   1            PREP_VERSION_TEXT          0       n            2
//   2 .. n+1     label of level n-1 .. 0    0       keys taken   first row of the level
//   n+2 ..       one row per boundary,      number  children     first child's row
//                level 0 first
//
// A boundary row without children has RECNUM 0 on level 0 and, higher up,
// the number of boundary rows of the level below. COUNT of a level row
// counts every .BDA key taken, also a boundary taken twice, whose two
// identical keys the index keeps once.
//
// Files: the temporary indexes are made exclusively under names of the
// form "FNXXXXXX" (FN and six letters or digits) in the current directory
// and deleted before Prepare returns. The new .BIF is built in a temporary
// file of the same form in the mapfile's directory (where the .BIF is a
// symbolic link, in the directory of the file it points at) and put in
// place of the old one only when the build completed: the file the .BIF
// leads to is replaced (a link stays a link) and the new one keeps its
// permission bits. A failed Prepare leaves the old .BIF as it was and no
// temporary file behind, and so does one ended by SIGINT, SIGTERM, SIGHUP
// or SIGQUIT. Each temporary file is written only through the handle that
// made it, and replaces the .BIF, or is deleted, only while its name still
// is that file: a name given to another file or a link meanwhile is left
// as it is, and for the new .BIF Prepare stops with "Error creating
// boundary information file", the old .BIF as it was.
//
// Failures: Esc and "No" at the overwrite question end Prepare with
// APP_ABORT_ESC before anything is written; a .BIF that cannot be made
// ends it with APP_ABORT_ERROR. While the build runs every abort comes back
// to its own recovery point, which closes and deletes what the build holds;
// Prepare then ends without its completion message, and the message shown
// before the abort stays.
//
// The parts of the build, for its sources and tests, are in geo/prep_int.h.
#pragma once

#include <cstdint>

constexpr int PREP_MAX_LEVELS = 5;
constexpr int PREP_PATH_SIZE = 80;  // directory and root, at most 79 characters
constexpr int PREP_LABEL_MAX = 12;  // characters of a category label
constexpr int PREP_NAME_SIZE = 14;  // label and temporary name buffers
constexpr int PREP_TEMP_LENGTH = 8; // "FNXXXXXX"

#define PREP_VERSION_TEXT "Cartova Ver 2.00 Boundary Info File"
#define PREP_KEY_EXPRESSION "CARTOVA"

// One level of the boundary chain.
struct BoundaryLevel {
    char path[PREP_PATH_SIZE];       // directory and root, no extension
    char label[PREP_NAME_SIZE];      // category label
    char temp_index[PREP_NAME_SIZE]; // temporary index name; empty until made
};

// The 52-byte key of a temporary per-level index (type C, compared
// bytewise). Numbers are 32-bit signed little-endian.
struct PrepKey {
    uint8_t parent[4];    // number of the containing boundary one level up; 0: none
    char name[40];        // NUL-padded
    uint8_t number[4];    // the boundary's number
    uint8_t first_row[4]; // row of the level's first boundary row (same in every key)
};
static_assert(sizeof(PrepKey) == 52, "a temporary key is 52 bytes");

constexpr int PREP_KEY_LENGTH = 52;

// The Prepare menu operation.
void prep_run(void);

// 1 when a .BDA key is taken: an upper-case letter followed by the same
// letter in either case, or a blank followed by anything but a letter.
int prep_key_taken(const uint8_t *key);
