// Boundary file sets: opening and closing the four files of a set, the
// record header of a boundary, and the block cache through which every
// read of a .BDY or .BDG offset goes.
//
// A boundary file is one set of named areas of one kind (towns, states ...)
// in four files that share a root name: .BDY (boundary records and their
// outlines), .BDG (a tree of bounding boxes over the records), .BDA (an
// index whose record numbers are .BDY offsets) and .BDT (a table, which may
// be missing). The byte layouts of .BDY and .BDG are described at the top
// of geo/bnd.cpp (file headers, record header) and geo/search.cpp (box tree,
// outlines); .BDA and .BDT are an index and a table of the dbf library.
//
// Ownership: the caller owns the BoundarySet (usually a local record),
// starts it empty (`BoundarySet set{}` or `BoundarySet set;`), fills `root`
// and calls bnd_open; after a successful open it must call bnd_close, which
// also releases the set's cache slots. bnd_close is safe on a partly opened
// or never opened set. bnd_open itself never aborts, but the index and table
// library may (out of memory, frame/mem.h): the set is then left partly
// open, every open file recorded in it, for the caller's recovery to close
// with bnd_close.
//
// The block cache: one table of CACHE_SLOTS slots of CACHE_BLOCK bytes,
// shared by every open boundary file and keyed by the DOS handle alone.
// A cached read (at most CACHE_BYPASS bytes) takes its bytes from the first
// slot, in slot order, whose range holds the position; a miss loads the
// victim (the lowest-numbered slot among those of greatest age) with the
// 1024 bytes that start at the position and ages every slot by one; a hit
// resets its slot's age to 0. Slots are not aligned and may overlap.
// Closing a boundary file releases its slots (handle 0); a released slot
// keeps its age and bytes. Bytes a slot holds beyond the end of its file
// are whatever it held before.
//
// The cache's slots, ages and results are exactly those of reads from the
// file; the bytes themselves may come from an image of the whole file read
// at open (bnd_use_image), which saves a seek and a read per miss. With an
// image, the search also keeps an encoded outline with an edge index of
// each outline it has tested (geo/outline.h), built from the same bytes the
// cache delivers. A set may also hold its box tree and outlines decoded
// into memory (geo/decoded.h), which its point search then uses instead of
// the files and the cache.
#pragma once

#include <cstdint>

#include "dbf/dbf.h"
#include "dbf/ndx.h"

constexpr int BND_ROOT_SIZE = 80;       // root text: at most 79 characters and a NUL
constexpr int BND_FILE_HEADER = 256;    // header of .BDY and .BDG
constexpr int BND_FORMAT_WORD = 200;    // 16-bit word at offset 128 of both headers
constexpr int BND_RECORD_HEADER = 80;   // the BoundaryHeader at a record's start
constexpr int BND_OUTLINE_OFFSET = 128; // the outline starts this far into a record
constexpr int BND_NAME_FIELD = 44;      // stored name field
constexpr int BND_NAME_MAX = 40;        // characters of the name that are used

constexpr int CACHE_SLOTS = 10;
constexpr int CACHE_BLOCK = 1024;
constexpr int CACHE_BYPASS = 10240; // longer reads go straight to the file

// Files of up to this many bytes are read whole at open (see bnd_use_image);
// larger ones are only read where the cache misses, so that a set of large
// files costs no more memory than a small one (a level walked for its
// record headers reads each of them once).
constexpr int32_t BND_IMAGE_LIMIT = 1024 * 1024;
// A .BDA of up to this many bytes is read whole at open (bnd_use_image): a
// level's walk in name order then reads no page from the disk.
constexpr uint32_t BND_INDEX_IMAGE_LIMIT = 16 * 1024 * 1024;

struct BndPoint {
    int32_t x;
    int32_t y;
};

struct BndOutlines; // geo/outline.h: encoded outlines already tested
struct BndDecoded;  // geo/decoded.h: the box tree and outlines held in memory

// One open boundary stream (.BDY or .BDG). handle 0: not open.
struct BndFile {
    int16_t handle = 0;              // DOS handle (never 0 for an open file)
    int32_t size = 0;                // length of the file at open
    uint8_t *image = nullptr;        // the whole file, or null: misses then read the file
    BndOutlines *outlines = nullptr; // owned; released by bnd_file_close
};

// One open boundary file set.
struct BoundarySet {
    char root[BND_ROOT_SIZE] = {}; // directory and root name, no extension
    BndFile bdy_file;              // .BDY
    int32_t bdy_value = 0;         // 32-bit value at offset 130 of the .BDY header (not used)
    TableFile *bdt_table = nullptr;
    IndexFile *bda_index = nullptr;
    BndFile bdg_file;     // .BDG
    int32_t bdg_root = 0; // .BDG offset of the root entry of the box tree; 0: no tree
    int16_t no_bdt = 0;   // set when the .BDT does not exist
    // Set by the search (geo/search.h) when it met a damaged box tree or
    // outline; the search answered 0 for that point (tree) or skipped that
    // boundary (outline). Never cleared by the search itself.
    int16_t damaged = 0;
    // The set's box tree and outlines decoded into memory (bnd_decode), or
    // null; owned, released by bnd_close.
    BndDecoded *decoded = nullptr;
    // Set by the opener before bnd_open: the .BDA is not read whole at open;
    // the opener calls bnd_read_bda_whole before a walk in name order that
    // should read no page from the disk.
    int16_t bda_later = 0;
};

// The header of a boundary record (the first 80 bytes of the record).
struct BoundaryHeader {
    char name[BND_NAME_MAX + 1]; // the stored name cut to 40 characters, NUL-terminated
    int32_t number;              // the boundary's number
    BndPoint label;              // label point
    int16_t ring_count;          // rings of the outline
};

// One slot of the cache. Its CACHE_BLOCK bytes are kept apart from it, in
// the cache's data table, so that a lookup walks the ten slots in a few
// cache lines of the host.
struct CacheSlot {
    int32_t start;  // file offset of the first byte held
    int32_t end;    // start + CACHE_BLOCK - 1, even after a short read
    int16_t age;    // misses since the slot was last loaded or hit
    int16_t handle; // DOS handle of the file; 0: no file
    // Null: the slot's bytes are its row of data. Else they are the
    // CACHE_BLOCK bytes here, inside the image of the slot's file (a block
    // that lies wholly inside an image is not copied); before that image
    // goes away the bytes are copied into the row.
    const uint8_t *mapped;
};

struct BlockCache {
    CacheSlot slot[CACHE_SLOTS];
    uint8_t data[CACHE_SLOTS][CACHE_BLOCK];
};

// The one cache of the program; all zero at start.
extern BlockCache bnd_cache;

// The bytes slot i holds.
inline const uint8_t *bnd_slot_bytes(int i)
{
    return bnd_cache.slot[i].mapped ? bnd_cache.slot[i].mapped : bnd_cache.data[i];
}

// Non-zero (the default): files of at most BND_IMAGE_LIMIT bytes are read
// whole at open and misses are served from that image. Zero: every miss
// seeks and reads the file. Results are the same either way; it is read at
// each open, so tests can run the cache both ways.
extern int bnd_use_image;

// 1 when every file of the set is open and both headers are valid, else 0
// with every file of the set closed again. Reads set->root, fills the rest.
int bnd_open(BoundarySet *set);
// Reads the open set's .BDA whole when it is at most BND_INDEX_IMAGE_LIMIT
// bytes and bnd_use_image is set (bnd_open does, unless bda_later is set);
// else, or when that fails, its pages are read one by one as before.
void bnd_read_bda_whole(BoundarySet *set);
// Closes every open file of the set (table, index, .BDG, .BDY) and marks it
// closed, and releases its decoded form. Close results are ignored.
void bnd_close(BoundarySet *set);

// Opens a boundary stream for reading and writing (the file must exist and
// be writable). 1 on success, else 0 with *file closed.
int bnd_file_open(const char *path, BndFile *file);
// Releases the file's cache slots, then closes it. Safe on a closed file.
void bnd_file_close(BndFile *file);
// Releases every slot that belongs to the file's handle (handle 0); start,
// end, age and data stay.
void bnd_cache_forget(const BndFile *file);

// Reads size bytes at offset into buffer: through the cache when size is at
// most CACHE_BYPASS, else straight from the file with the cache untouched.
// Returns the count read for a direct read; the result of a cached read has
// no meaning (a cached read never reports short reads).
// A cached read whose slots would reach past offset 2^31 - 1 fills the
// buffer with zero bytes and leaves the cache untouched.
int32_t bnd_read(BndFile *file, void *buffer, uint16_t size, int32_t offset);

// Decodes the 80 stored header bytes.
void bnd_parse_header(const uint8_t *raw, BoundaryHeader *header);
// Reads the header of the record at a .BDY offset through the cache. 1 when
// the 80 bytes lie inside the file, 0 when they do not (the header then
// holds whatever the cache delivered).
int bnd_read_header(BndFile *bdy, int32_t offset, BoundaryHeader *header);

// Tests: empties every slot, as at program start.
void bnd_cache_reset(void);
