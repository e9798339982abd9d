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
// file of the same form in the mapfile's directory and put in place of the
// old one only when the build completed; a failed Prepare leaves the old
// .BIF as it was and no temporary file behind.
//
// Failures: Esc and "No" at the overwrite question end Prepare with
// APP_ABORT_ESC before anything is written; a .BIF that cannot be made
// ends it with APP_ABORT_ERROR. Inside prep_build every abort comes back to
// prep_build's own recovery point, which closes and deletes what the build
// holds and returns 0; the message shown before the abort stays.
#pragma once

#include <cstdint>

#include "dbf/dbf.h"
#include "dbf/ndx.h"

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

// The chain, filled from entry 0 (lowest order) upwards by each Prepare.
extern BoundaryLevel prep_chain[PREP_MAX_LEVELS];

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

// The .BIF being built (open from prep_create_bif to the end of prep_build).
extern TableFile *prep_bif;

// The Prepare menu operation.
void prep_run(void);
// Asks for the mapfile; a new text (mem_alloc) with its .BIF path.
char *prep_pick_mapfile(void);
// Asks for boundary file i: 1 with path (PREP_PATH_SIZE bytes) and label
// (PREP_NAME_SIZE bytes) filled, 0 when the chain is complete.
int prep_ask_level(int i, char *path, char *label);
// Makes the new .BIF for path (in a temporary file next to it) and opens
// it as prep_bif; on failure shows the message and aborts (APP_ABORT_ERROR).
void prep_create_bif(const char *path);
// Writes every row for the first n chain entries, closes prep_bif and puts
// the new file in place. 1 when it completed, 0 after a failure (all its
// files closed, its temporary files deleted).
int prep_build(int n);
// Appends one row to prep_bif; aborts (APP_ABORT_PREPARE) when it fails.
void prep_write_row(const char *name, int32_t number, int32_t count, int32_t recnum);

// 1 when a .BDA key is taken: an upper-case letter followed by the same
// letter in either case, or a blank followed by anything but a letter.
int prep_key_taken(const uint8_t *key);

// Pass 2 of a level: appends one row per key of cur, in index order. prev
// is the index of the level below (null for level 0); each row's COUNT and
// RECNUM name the run of prev keys whose parent is the row's number, as
// the rule "skip prev keys up to the first whose parent matches, count the
// matching run" gives them, with one walk of each index. A failed walk of
// either index shows an error and aborts (APP_ABORT_PREPARE).
void prep_write_level(IndexFile *cur, IndexFile *prev);

// Makes a new, empty file under a free name "FNXXXXXX" in dir (null: the
// current directory), created exclusively; name receives the 8 characters
// and path (at least dir length + 10 bytes) the full path. 1 on success; 0
// when no name could be had (an existing file is never touched).
int prep_make_temp(const char *dir, char *name, char *path, int path_size);
// Tests: the sequence of temporary names starts anew from this seed.
void prep_set_temp_seed(uint32_t seed);
