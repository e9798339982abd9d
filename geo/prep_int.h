// The parts of Prepare (geo/prep.h) shared by its sources, its tests and
// its benchmark:
//
//   geo/prep.cpp         the dialogs and prep_run
//   geo/prep_build.cpp   the build: the new .BIF and its temporary file, the
//                        version and level rows, each level's indexes and
//                        sets, pass 2 (prep_write_level), the recovery point
//   geo/prep_rounds.cpp  pass 1 in rounds, and the table of runs that pass 2
//                        looks its rows up in
//   geo/prep_whole.cpp   pass 1 of a level taken whole: headers read in .BDY
//                        order, keys sorted in memory, the index filled
//                        bottom up
//   geo/prep_bda.cpp     step 1 of a level taken whole: the .BDA read in
//                        file order
//
// Everything one build holds is one record, PrepBuild, passed by pointer;
// the program has one (prep_current), from prep_create_bif to the end of
// prep_build.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "dbf/dbf.h"
#include "dbf/ndx.h"
#include "frame/mem.h"
#include "geo/bnd.h"
#include "geo/mapfile.h"
#include "geo/prep.h"
#include "platform/dos.h"

constexpr int PREP_BIF_PATH_SIZE = 160; // a .BIF path: directory (131), root, extension
constexpr int PREP_MESSAGE_SIZE = 256;
constexpr uint32_t PREP_CACHE_BYTES = 2u << 20; // the DOS layer's sectors during Prepare

// The chain, filled from entry 0 (lowest order) upwards by each Prepare; it
// lives for the run of the program.
extern BoundaryLevel prep_chain[PREP_MAX_LEVELS];

// ---- Runs of the level below (prep_rounds.cpp) -------------------------------

// The run of prev keys that share one parent: where it starts (position
// from 0 in the walk), how many keys it has and the first-row field of its
// last key.
struct PrepRun {
    int32_t parent;
    int32_t start;
    int32_t count; // 0: the slot is free
    int32_t first;
};

// An open-addressing table of runs by parent, in chunks that each fit one
// allocation.
constexpr int PREP_RUN_CHUNK_BITS = 11;
constexpr int32_t PREP_RUN_CHUNK = 1 << PREP_RUN_CHUNK_BITS; // 2048 runs, 32 KB
struct PrepRunTable {
    PrepRun **chunks;
    int32_t capacity; // a power of two, a multiple of PREP_RUN_CHUNK
    int32_t used;
};

// The making of a table of runs from the keys of one walk.
struct PrepRunsMaker {
    PrepRunTable *table;
    PrepRunTable *spare; // the bigger table while it grows
    int32_t total;       // keys so far
    int32_t last_parent; // of the key before
    PrepRun *open_run;   // the run the last key extended, if it was new
};

// ---- Rounds of pass 1 (prep_rounds.cpp) --------------------------------------

// One taken boundary of a round: its key as it is built, its label point,
// its .BDY offset and whether its header lies in the file.
struct PrepTaken {
    PrepKey key;
    BndPoint label;
    int32_t recno;
    int32_t readable;
};
// A boundary's place in the order of header reads.
struct PrepOrder {
    int32_t recno;
    int32_t seq; // position in the round
};

constexpr int32_t PREP_TAKEN_CHUNK = 0xFFFF / sizeof(PrepTaken); // per allocation
constexpr int32_t PREP_ORDER_CHUNK = 0xFFFF / sizeof(PrepOrder);
constexpr int PREP_ROUND_CHUNKS = 128;
constexpr int32_t PREP_ROUND_MAX = PREP_TAKEN_CHUNK * PREP_ROUND_CHUNKS;
constexpr int PREP_ORDER_CHUNKS = (int)((PREP_ROUND_MAX + PREP_ORDER_CHUNK - 1) / PREP_ORDER_CHUNK);

// One round: at most PREP_ROUND_MAX taken boundaries in chunks.
struct PrepRound {
    PrepTaken *taken[PREP_ROUND_CHUNKS];
    PrepOrder *order[PREP_ORDER_CHUNKS];
    int32_t count;
};

// ---- A level taken whole (prep_whole.cpp) ---------------------------------------

// An array of T in chunks of at most 32 KB, each from mem_alloc (so that
// every allocation keeps to the allocator's 64 KB), reached by index.
template <typename T> struct PrepChunks {
    static constexpr int BITS = sizeof(T) <= 1   ? 15
                                : sizeof(T) <= 4 ? 13
                                : sizeof(T) <= 8 ? 12
                                                 : 11;
    static constexpr int32_t PER = (int32_t)1 << BITS;
    static_assert(PER * sizeof(T) <= 32768, "a chunk is one allocation");
    T **chunk = nullptr;    // the chunks' table (mem_alloc)
    int32_t chunks = 0;     // chunks allocated
    int32_t table_size = 0; // places in the table
    int32_t size = 0;       // elements in use

    T &operator[](int32_t i) { return chunk[i >> BITS][i & (PER - 1)]; }
    const T &operator[](int32_t i) const { return chunk[i >> BITS][i & (PER - 1)]; }
};

// One taken boundary of a level taken whole (16 bytes).
struct PrepEntry {
    // While the .BDA is walked: the record's .BDY offset. Then: the rank of
    // its parent among the parents' numbers in key order (bits 0-23) and the
    // length of its name (bits 24-29); or PREP_UNREADABLE when its header
    // does not lie in the .BDY.
    uint32_t a;
    int32_t number;
    // A name of up to 8 characters, NUL-padded; for a longer one, its place
    // in the name store (bytes 0-3).
    uint8_t name[8];
};
constexpr int PREP_RANK_BITS = 24;
constexpr uint32_t PREP_RANK_MASK = (1u << PREP_RANK_BITS) - 1;
constexpr uint32_t PREP_UNREADABLE = 0xFFFFFFFFu;

// Levels with more taken boundaries, or more name store than this, are
// taken in rounds instead (variables for the tests, which lower them).
constexpr int32_t PREP_WHOLE_MAX = 1 << 21;
constexpr int32_t PREP_NAMES_MAX = 16 << 20;
extern int32_t prep_whole_max;
extern int32_t prep_names_max;
// The searches of a level taken whole are made in batches of at most this
// many (a variable for the tests, which lower it; at most 65,536).
constexpr int32_t PREP_BATCH_MAX = 1 << 16;
extern int32_t prep_batch_max;

// Pieces of a file read in one call past every cache: the .BDY's headers,
// the .BDA's pages.
constexpr int32_t PREP_WINDOW = 128 * 1024;

// A page of the .BDA as the read in file order notes it (prep_bda.cpp).
struct PrepPage {
    uint32_t at;   // an inner page: its first child in `children`; a leaf: its leaf number
    uint8_t n;     // its entries
    uint8_t kind;  // what the walk would find there
    uint8_t taken; // a leaf's taken keys
};

// A search still to be made: the label point of entry seq.
struct PrepQuery {
    BndPoint label;
    int32_t seq;
};

struct PrepWhole {
    PrepChunks<PrepEntry> entries; // one per taken boundary, in .BDA order
    PrepChunks<uint32_t> order;    // entries by .BDY offset, then by key
    PrepChunks<PrepQuery> queries; // the searches of a batch, as their headers were read
    PrepChunks<uint16_t> by_place; // the batch's queries in the order of their places
    PrepChunks<uint32_t> places;   // the batch's queries per group of places
    PrepChunks<uint8_t> names;     // the name store
    PrepChunks<uint32_t> counts;   // per .BDY window, then per parent rank
    PrepChunks<int32_t> rank_of;   // parent rank of each record of the higher set, and of none
    PrepChunks<int32_t> parents;   // the parent number of each rank
    // The .BDA read in file order (prep_bda.cpp), while the walk is made.
    PrepChunks<PrepPage> pages;      // one per page
    PrepChunks<int32_t> children;    // the inner pages' entries
    PrepChunks<uint64_t> leaf_keys;  // each leaf's first and last key, first 8 bytes
    PrepChunks<int32_t> leaf_recnos; // each leaf's first and last record number
    PrepChunks<int32_t> leaf_taken;  // each leaf's taken keys, then the place of its first
    PrepChunks<int32_t> ties;        // pairs of pages read again
    uint8_t *window = nullptr;       // a piece of the .BDY or the .BDA (new[]), or null
    NdxFill *fill = nullptr;         // the filling of cur
};

// Makes the array hold n elements; new chunks come zeroed. A failure to
// get memory aborts the usual way, with *c holding what it got.
template <typename T> void prep_chunks_resize(PrepChunks<T> *c, int32_t n)
{
    constexpr int32_t table_max = 0xFFFF / sizeof(T *); // chunks a table holds
    int32_t need = (int32_t)(((int64_t)n + PrepChunks<T>::PER - 1) >> PrepChunks<T>::BITS);
    if (need > c->table_size) {
        int32_t size = std::min<int32_t>(table_max, std::max<int32_t>(need, 2 * c->table_size + 8));
        T **table = static_cast<T **>(mem_calloc((uint16_t)size, (uint16_t)sizeof(T *)));
        if (c->chunks)
            memcpy(table, c->chunk, sizeof(T *) * (size_t)c->chunks);
        mem_free(c->chunk);
        c->chunk = table;
        c->table_size = size;
    }
    while (c->chunks < need) {
        c->chunk[c->chunks] =
            static_cast<T *>(mem_calloc((uint16_t)PrepChunks<T>::PER, (uint16_t)sizeof(T)));
        c->chunks++;
    }
    c->size = n;
}

// Zeroes every chunk of the array.
template <typename T> void prep_chunks_clear(PrepChunks<T> *c)
{
    for (int32_t i = 0; i < c->chunks; i++)
        memset(c->chunk[i], 0, sizeof(T) * PrepChunks<T>::PER);
}

// Gives back every chunk of the array.
template <typename T> void prep_chunks_free(PrepChunks<T> *c)
{
    for (int32_t i = 0; i < c->chunks; i++)
        mem_free(c->chunk[i]);
    mem_free(c->chunk);
    *c = PrepChunks<T>{};
}

// ---- The build ------------------------------------------------------------------

// Everything a build holds. Whatever is open or allocated here when an
// abort reaches prep_build's recovery point is closed, freed or deleted
// there.
//
// The temporary files are scratch files (platform/dos.h): made
// exclusively, written only through the handle that made them, known by
// their identity (bif_id, index_ids), and deleted, or put in place, only
// while their name still is that file.
struct PrepBuild {
    TableFile *bif = nullptr;                  // the new .BIF, open while it is built
    char bif_path[PREP_BIF_PATH_SIZE] = {};    // the .BIF it replaces
    char bif_temp[PREP_BIF_PATH_SIZE] = {};    // the new .BIF's path; empty when none
    DosFileId bif_id = {};                     // the new .BIF's file
    DosFileId index_ids[PREP_MAX_LEVELS] = {}; // each level's temporary index file
    BifRecord row = {};                        // the one buffer of every row written or read
    BoundaryLevel *chain = prep_chain;         // the levels being built
    IndexFile *cur = nullptr;                  // temporary index of level i
    IndexFile *prev = nullptr;                 // temporary index of level i - 1
    int prev_handle = -1;         // between two levels: a DOS handle on the index of the level done
    BoundarySet low;              // boundary set of level i
    BoundarySet high;             // boundary set of level i + 1
    PrepRound round = {};         // pass 1's round
    PrepRunTable runs = {};       // pass 2's runs of prev
    PrepRunTable runs_spare = {}; // the bigger table while runs grows
    // Pass 2 of a level below another: the runs of cur, made while cur is
    // walked for its own rows, for the next level's rows (next_total: its
    // keys; -1 while there are none).
    bool collect_next = false;
    PrepRunTable runs_next = {};
    PrepRunTable runs_next_spare = {};
    int32_t next_total = -1;
    PrepWhole whole = {}; // pass 1 of a level taken whole
};

// The build of this run of the program.
extern PrepBuild prep_current;

// Shows text on the prompt line (msg_error) and aborts with code.
[[noreturn]] void prep_fail(const char *text, int16_t code);
[[noreturn]] __attribute__((format(printf, 2, 3))) void prep_fail_with(int16_t code,
                                                                       const char *format, ...);

// ---- geo/prep.cpp ------------------------------------------------------------------

// Asks for the mapfile; a new text (mem_alloc) with its .BIF path.
char *prep_pick_mapfile(void);
// Asks for boundary file i: 1 with path (PREP_PATH_SIZE bytes) and label
// (PREP_NAME_SIZE bytes) filled, 0 when the chain is complete.
int prep_ask_level(int i, char *path, char *label);

// ---- geo/prep_build.cpp ------------------------------------------------------------

// Makes the new .BIF for path (in a temporary file next to it) and opens it
// in prep_current; on failure shows the message and aborts
// (APP_ABORT_ERROR).
void prep_create_bif(const char *path);
// Writes every row for the first n chain entries into prep_current's .BIF,
// closes it and puts the new file in place. 1 when it completed, 0 after a
// failure (all its files closed, its temporary files deleted).
int prep_build(int n);
// Appends one row to b->bif; aborts (APP_ABORT_PREPARE) when it fails.
void prep_write_row(PrepBuild *b, const char *name, int32_t number, int32_t count, int32_t recnum);
// The rows b->bif holds; aborts (APP_ABORT_PREPARE) when they cannot be
// counted.
int32_t prep_row_count(PrepBuild *b);
// Pass 2 of a level: appends one row per key of cur, in index order. prev
// is the index of the level below (null for level 0); each row's COUNT and
// RECNUM name the run of prev keys whose parent is the row's number, as
// the rule "skip prev keys up to the first whose parent matches, count the
// matching run" gives them, with one walk of each index. A failed walk of
// either index shows an error and aborts (APP_ABORT_PREPARE). With
// b->collect_next set, the walk of cur also makes the runs of cur's keys
// (b->runs_next, b->next_total); the next call with a prev takes those
// instead of walking prev.
void prep_write_level(PrepBuild *b, IndexFile *cur, IndexFile *prev);

// Makes a new, empty scratch file under a free name "FNXXXXXX" in dir
// (null or "": the current directory), created exclusively; name receives
// the 8 characters, path (at least dir length + 10 bytes) the full path,
// *handle the open DOS handle (the only one the file is written through)
// and *id its identity. 1 on success; 0 when no name could be had (an
// existing file is never touched).
int prep_make_temp(const char *dir, char *name, char *path, int path_size, int *handle,
                   DosFileId *id);
// Tests: the sequence of temporary names starts anew from this seed.
void prep_set_temp_seed(uint32_t seed);

// ---- geo/prep_rounds.cpp -----------------------------------------------------------

// Pass 1 of level i: walks the .BDA of b->low and puts one key per taken
// boundary into b->cur, its parent found in b->high when with_high. The
// number of keys taken; aborts (APP_ABORT_PREPARE) on a failure.
int32_t prep_collect_level(PrepBuild *b, int i, bool with_high);
void prep_round_free(PrepRound *round);

// ---- geo/prep_whole.cpp -------------------------------------------------------------

// Pass 1 of level i taken whole, when the higher set (if any) has its
// decoded form: the same keys, messages and failures as in rounds. The
// number of keys taken, or -1 when the level is too large to be taken
// whole (nothing shown, nothing in cur yet: the caller takes it in
// rounds). Aborts (APP_ABORT_PREPARE) on a failure.
int32_t prep_collect_whole(PrepBuild *b, int i, bool with_high);
void prep_whole_free(PrepWhole *w);
// Step 1 of a level taken whole from reads of the .BDA in file order
// (geo/prep_bda.cpp): the record number of each taken key in
// b->whole.entries, in walk order, or *large when there are more than
// prep_whole_max. False when the .BDA is left to the walk (nothing in
// entries): one the walk could fail on, or a read that failed.
bool prep_bda_walk(PrepBuild *b, bool *large);
// Frees the notes of the .BDA's pages that prep_bda_walk keeps while it reads.
void prep_bda_free(PrepWhole *w);
// A .BDA of up to this many bytes is read once, its taken keys' records
// kept in file order meanwhile (in `order`); a larger one twice (a
// variable for the tests).
constexpr int32_t PREP_BDA_ONE_READ = 16 << 20;
extern int32_t prep_bda_one_read;

// Shows boundary `name` (n bytes) of level i on the prompt line, and then,
// when warn is set, the warning that it lies in no boundary of level i + 1.
void prep_show_boundary(PrepBuild *b, int i, const char *name, size_t n, bool warn);

// Collects the runs of prev into b->runs in one walk (b->runs_spare while
// it grows); returns the number of keys. Aborts (APP_ABORT_PREPARE) when
// the walk fails.
int32_t prep_runs_collect(PrepBuild *b, IndexFile *prev);
// The same, key by key, into t (spare while it grows): the keys of one
// walk of an index, in walk order.
void prep_runs_start(PrepRunsMaker *m, PrepRunTable *t, PrepRunTable *spare);
void prep_runs_add(PrepRunsMaker *m, const PrepKey &key);
// The run of parent, or a run of count 0 when parent has none.
const PrepRun *prep_runs_find(const PrepRunTable *t, int32_t parent);
void prep_runs_free(PrepRunTable *t);
