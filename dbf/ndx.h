// Index files: single-key B-trees of 512-byte pages that keep the keys of a
// table in ascending (key, record number) order.
//
// The index half of the table library: the status codes, dbf_error,
// dbf_get_long and dbf_put_long are those of dbf/dbf.h. There is no search
// for a given key: callers insert keys (ndx_insert) and walk them from the
// first to the last (ndx_rewind, ndx_next). Keys are raw bytes of exactly
// key_length bytes; no terminator is added or expected. Character keys are
// compared bytewise as unsigned bytes; numeric keys are 8-byte little-endian
// doubles compared as numbers.
//
// Ownership: the library owns ten open-index slots (IndexFile) in static
// storage, and every page buffer of their paths. A handle is a pointer to
// one slot, valid from a successful ndx_open until ndx_close. Callers own
// the path texts, key expressions and key buffers they pass.
//
// The page path: path[i] caches one page of tree level i (level 0 holds the
// root); level i + 1 holds a child of the page in level i, entered through
// the entry at level i's key_index. A page stays in its level until another
// page is needed there. A changed page (LVL_DIRTY) is written when it is
// replaced, when ndx_flush runs, when a split writes it, or at ndx_close.
// root_page and next_free_page change in memory only; ndx_close writes them
// to the header when they differ from their values at open.
//
// Writes are held: from ndx_open the index's file holds its writes in the
// DOS layer (dos_hold_writes), so its pages reach the disk in large pieces
// and in another order than written: at the latest at ndx_flush, which
// hands every page written so far to the disk (dos_commit), and at
// ndx_close, which does so for the pages and then for the header. The DOS
// calls are the same either way. A page the disk refuses fails the index's
// later page loads and writes, its ndx_flush (2802) and its close; the
// header is then not written.
//
// In-memory count convention: an inner page (first child page number not 0)
// holds k + 1 entries while its count field on disk says k. In a path
// buffer its count is k + 1, so that it counts every entry; it is lowered
// by 1 for each write and raised again where the page stays in memory.
//
// Levels are addressed by number: cur is the level being worked on, top the
// deepest level that holds a page; top is -1 when no level does, and cur
// becomes -1 when a walk has used up every level.
//
// After ndx_insert the walk position is not defined: call ndx_rewind before
// walking again.
//
// Error numbers of the index half (status DBF_FAIL unless given):
//
//   create  1301 type not C, N, D    1302 key length 0 or above 100
//           1303 no memory           1304 expression empty or 450 chars or
//                                         more (NDX_EXPR_TOO_LONG)
//           1305 creating failed     1306 short write (DBF_WRITE_FAILED)
//           1307 closing the new file failed
//   open    1401 ten indexes open    1402 opening failed
//           1403 no memory           1404 header page under 512 bytes
//           1405 key type not 0 or 1 (NDX_BAD_KEY_TYPE)
//           1408 positioning to the header failed (ndx_open_on)
//   close   1503 header update failed or refused by the disk (DBF_WRITE_FAILED)
//           1504 closing failed
//   any     1590 not an open index handle
//   insert  1601 no memory for the replacement after adding at the end
//           1602 no memory for the split buffer
//           1603 / 1604 no memory for the replacement / new right entry
//           1605 positioning to the new page  1606 its write short
//           1607 positioning to the old page  1608 its write short
//           1609 no memory for the new root's level buffer
//           (1606 and 1608 with DBF_WRITE_FAILED)
//   next    2010 no more keys (NDX_END)
//           2020 empty page (NDX_EMPTY_PAGE at the root, DBF_FAIL below)
//   load    2701 positioning to write back the old page
//           2702 its write short (DBF_WRITE_FAILED)
//           2703 no memory  2704 positioning  2705 read under 512 bytes
//   flush   2801 positioning  2802 short write, or pages the disk refused
//                (DBF_WRITE_FAILED)
//   fill    1620 the index is not empty    1621 no memory
//           1622 a pair not above the one before
//           1623 positioning to write pages  1624 their write short
//                (DBF_WRITE_FAILED)  1625 a tree deeper than 32 levels
//   hints   1701 the DOS layer cannot hold the writes (ndx_hold_writes)
//           1702 the file is not kept in memory: larger than asked, or no
//                memory (ndx_read_whole)
//
// Damaged files (the numbers above cover every well-formed file):
//
//   open    1406 key length 0, entry size below key length + 8, fewer than
//                4 entries a page (a split would leave an inner page of one
//                entry, which the count field cannot express), entries that
//                overrun a page, or a numeric key not 8 bytes long
//           1407 root page below 1 or not below the next free page
//   insert  1610 the root would split with all 32 path levels in use
//   next    2030 the walk met a pair not above the one it returned last
//                (a tree that leads back to keys already walked)
//   load    2706 page number below 1 or not below the next free page
//           2707 count field above what a page holds
//           2708 tree deeper than the 32-level path (also walk, insert)
//           2709 a child leads back to a page on the path above it
#pragma once

#include <cstddef>
#include <cstdint>

#include "dbf/dbf.h"

constexpr int NDX_PAGE_SIZE = 512;
constexpr int NDX_PATH_LEVELS = 32;
constexpr int NDX_MAX_INDEXES = 10;
constexpr int NDX_MAX_KEY_LENGTH = 100;
constexpr int NDX_EXPR_LIMIT = 450; // an expression must be shorter

// Level flags.
enum {
    LVL_LOADED = 0x01,   // page loaded and unchanged
    LVL_DIRTY = 0x1E,    // changed; set as all four bits, tested by any
    LVL_AT_END = 0x40,   // level 0 only: the walk has passed the last key
    LVL_AT_START = 0x80, // level 0 only: the walk is before the first key
};

// Key comparison results.
enum { NDX_LESS = -1, NDX_EQUAL = 0, NDX_GREATER = 1 };

// Findings of ndx_find_slot.
enum { NDX_SLOT_AFTER = 0, NDX_SLOT_SAME = 1, NDX_SLOT_GREATER = 2 };

struct PathLevel {
    int32_t page;      // page held; 0 for none
    uint8_t key_index; // current entry, from 1
    uint8_t *buffer;   // 512 bytes or null
    uint8_t flags;     // LVL_...
};

struct IndexFile {
    int16_t fd; // DOS file handle
    int8_t in_use;
    int32_t root_at_open;
    int32_t next_free_at_open;
    int32_t root_page;
    int32_t next_free_page; // also the number of pages in the file
    uint8_t key_length;
    uint8_t entry_size;
    uint8_t max_keys;
    int8_t numeric; // 1 for numeric keys
    PathLevel path[NDX_PATH_LEVELS];
    int8_t cur; // level being worked on (-1: above level 0)
    int8_t top; // deepest level holding a page (-1: none)
    // The pair the walk returned last, so that a damaged tree that leads
    // back to keys already returned ends the walk instead of repeating it.
    int8_t have_last;
    int32_t last_recno;
    uint8_t last_key[256];
};

// Creates (or truncates) an empty index: header page and an empty root
// leaf. type is C (character), N or D (numeric, key length 8); lower case
// is accepted. Does not open the index.
int16_t ndx_create(const char *path, const char *expression, int16_t key_length, char type);
// Opens an index for reading and writing, positioned before the first key.
int16_t ndx_open(const char *path, IndexFile **handle);
// The same two on a file already open on the DOS handle fd (read/write),
// so that its name is never opened again (a new file made exclusively):
// ndx_create_on writes the empty index at fd's position (the start of an
// empty file) and leaves fd the caller's, open, also on a failure;
// ndx_open_on opens the index in that file from offset 0, and the index
// owns fd from then on: ndx_close closes it, and so does a failed
// ndx_open_on. Their error numbers are those of ndx_create (not 1305,
// 1307) and ndx_open (not 1402), and 1408.
int16_t ndx_create_on(int16_t fd, const char *expression, int16_t key_length, char type);
int16_t ndx_open_on(int16_t fd, IndexFile **handle);
// Writes changed pages and the changed header, releases the path, closes.
int16_t ndx_close(IndexFile *x);
// Positions before the first key; cached pages stay.
int16_t ndx_rewind(IndexFile *x);
// Next key in ascending order: copies key_length bytes to key and the record
// number to *recno. NDX_END after the last key (and again until a rewind);
// NDX_EMPTY_PAGE when the index holds no key.
int16_t ndx_next(IndexFile *x, void *key, int32_t *recno);
// Writes every changed page of the path, and hands every page written so
// far to the disk.
int16_t ndx_flush(IndexFile *x);
// Makes level cur hold page p, writing back the page it displaces.
int16_t ndx_load_page(IndexFile *x, int32_t page);
// Empties every level without writing and positions before the first key
// (nothing for a handle that is not open).
void ndx_discard_path(IndexFile *x);
// 0 when x is one of the slots and in use; else 1590 in dbf_error and 1.
int16_t ndx_check_index(const IndexFile *x);
// Hints on the index's file; either way the index holds and returns the
// same keys as without, and DBF_OK means taken; DBF_FAIL (1590, or the
// number listed above) leaves the index working as before.
//
// ndx_hold_writes: every index holds its writes from ndx_open (see above);
// this asks for it again, which changes nothing.
int16_t ndx_hold_writes(IndexFile *x);
// ndx_read_whole, for an index walked but not changed: when its file has
// at most max bytes, the file is read into memory whole, and its pages are
// read from there until something writes to it (dos_read_whole).
int16_t ndx_read_whole(IndexFile *x, uint32_t max);
// The order of character keys: n bytes compared as unsigned bytes (as
// memcmp orders them), eight at a time. Negative, zero or positive.
int ndx_compare_bytes(const uint8_t *a, const uint8_t *b, size_t n);
// Compares a key in a page with a given key: NDX_LESS, NDX_EQUAL or
// NDX_GREATER (the page key relative to the given one); NDX_EQUAL, with
// 1590 in dbf_error, for a handle that is not open.
int16_t ndx_compare_keys(const IndexFile *x, const uint8_t *page_key, const uint8_t *key);

// Filling an empty index (as ndx_create leaves it, nothing inserted) from
// pairs given in strictly ascending (key, record number) order, bottom up:
// the leaves are filled whole one after another and written as they fill,
// each level above as its pages fill; ndx_fill_finish writes the rest and
// makes the top page the root (ndx_close writes the header). Walking the
// index then returns exactly the pairs given. The pages are not those that
// inserting the pairs would make (leaves full, no split rule): for an
// index of the caller's own. After a failure (any status but DBF_OK) the
// index holds pages of no use: the caller gives it up; ndx_fill_free
// releases an unfinished fill (ndx_fill_finish releases it either way).
// *fill is set as soon as the fill exists, so that a caller whose
// allocator aborts (frame/mem.h) can release it from there.
struct NdxFill;
int16_t ndx_fill_start(IndexFile *x, NdxFill **fill);
int16_t ndx_fill_add(NdxFill *fill, const void *key, int32_t recno);
int16_t ndx_fill_finish(NdxFill *fill);
void ndx_fill_free(NdxFill *fill);

// Adds (key, recno) unless that identical pair is present.
int16_t ndx_insert(IndexFile *x, const void *key, int32_t recno);
// Inserts below page at level cur, handing separator entries (entry_size
// bytes from mem_alloc, released by the receiver) back to the parent:
// *replacement for the parent's entry for this page, *new_right for the
// page a split made. Both places start null.
int16_t ndx_insert_into(IndexFile *x, int32_t page, int32_t recno, const uint8_t *key,
                        uint8_t **replacement, uint8_t **new_right);
// Slot of (key, recno) among the n entries starting at first: returns the
// position from 1 and stores the finding (NDX_SLOT_...); after all entries
// the position is n + 1; 0 (1590 in dbf_error) for a handle that is not open.
int16_t ndx_find_slot(const IndexFile *x, const uint8_t *first, int16_t n, int32_t recno,
                      const uint8_t *key, int16_t *finding);
