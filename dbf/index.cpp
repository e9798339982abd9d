// Index files: the layout, the open-index slots with their page path,
// creating, opening, closing, writing changed pages, comparing keys, and
// walking the keys in order.
//
// Index file layout: 512-byte pages, page p at offset 512 x p; page 0 is the
// header, pages 1 and up hold keys. All numbers little-endian.
//
//   Header page
//   | off | size | content                                                 |
//   |   0 |    4 | root page number (1 in a new index)                     |
//   |   4 |    4 | next free page number = pages in the file (2 when new)  |
//   |   8 |    4 | zero                                                    |
//   |  12 |    2 | key length, 1 to 100                                    |
//   |  14 |    2 | most entries per page: 504 / (key length + 8)           |
//   |  16 |    2 | key type: 0 character, 1 numeric (8-byte doubles)       |
//   |  18 |    2 | entry size: key length + 8                              |
//   |  20 |    4 | zero                                                    |
//   |  24 | <450 | key expression, NUL-terminated; the rest zero           |
//   (the 16-bit fields are read by their low byte)
//
//   Key page
//   | off | size            | content                                    |
//   |   0 |               4 | count field                                |
//   |   4 | entry size each | entries, packed                            |
//
//   Entry
//   | off | size       | content                                         |
//   |   0 |          4 | child page number; 0 in a leaf                  |
//   |   4 |          4 | record number                                   |
//   |   8 | key length | key bytes                                       |
//
// A page is a leaf when its first entry's child is 0. A leaf's count field
// counts its entries; an inner page holds one entry more than its count
// field says (the last leads to the keys above all others). Each inner entry
// carries the highest (key, record number) pair below its child when the
// entry was last written.
//
// Damaged files: the header must describe entries that fit a page, every
// page number must lie inside the index, a count must fit its page, the
// path holds at most 32 levels, a child may not lead back to a page on the
// path above it, and a walk must return ever greater pairs. Anything else
// fails with the numbers listed in ndx.h.
#include <bit>
#include <cstring>

#include "dbf/dbf_int.h"
#include "dbf/ndx.h"
#include "frame/mem.h"
#include "platform/ascii.h"
#include "platform/bytes.h"
#include "platform/dos.h"

IndexFile ndx_slots[NDX_MAX_INDEXES];

namespace
{

constexpr int HEADER_SPAN = 1024; // a new index: header page and page 1

int is_inner(const uint8_t *page)
{
    return dbf_get_long(page + 4) != 0;
}

int seek_page(int fd, int32_t page)
{
    int32_t off, pos;
    if (!dbf_offset((int64_t)page * NDX_PAGE_SIZE, &off))
        return 0;
    return dos_seek(fd, off, DOS_SEEK_SET, &pos) == DOS_OK;
}

void clear_levels(IndexFile *x)
{
    for (PathLevel &lv : x->path) {
        mem_free(lv.buffer);
        lv.page = 0;
        lv.key_index = 0;
        lv.buffer = nullptr;
        lv.flags = 0;
    }
}

void free_slot(IndexFile *x)
{
    memset(x, 0, sizeof *x);
}

int16_t descend_first(IndexFile *x, int32_t page, uint8_t *key, int32_t *recno);
int16_t next_key(IndexFile *x, uint8_t *key, int32_t *recno);

} // namespace

// Writes a path level's page in place: an inner page with its in-memory
// count lowered for the write, and restored after it.
int16_t ndx_write_level(IndexFile *x, PathLevel *lv, int16_t seek_err, int16_t write_err)
{
    uint8_t *p = lv->buffer;
    int32_t n = ndx_page_count(p);
    int lowered = is_inner(p) && n > 1;
    if (!seek_page(x->fd, lv->page))
        return dbf_fail(seek_err);
    if (lowered)
        ndx_set_page_count(p, n - 1);
    int ok = dos_write_all(x->fd, p, NDX_PAGE_SIZE) == DOS_OK;
    if (lowered)
        ndx_set_page_count(p, n);
    if (!ok)
        return dbf_fail(write_err, DBF_WRITE_FAILED);
    return DBF_OK;
}

int16_t ndx_check_index(const IndexFile *x)
{
    // Compared as addresses, so that a pointer that is not a slot (even a
    // misaligned one) is never read through.
    uintptr_t off = (uintptr_t)x - (uintptr_t)ndx_slots;
    if (off < sizeof ndx_slots && off % sizeof(IndexFile) == 0 &&
        ndx_slots[off / sizeof(IndexFile)].in_use)
        return 0;
    dbf_error = 1590;
    return 1;
}

int16_t ndx_hold_writes(IndexFile *x)
{
    if (ndx_check_index(x))
        return DBF_FAIL;
    if (dos_hold_writes(x->fd) != DOS_OK)
        return dbf_fail(1701);
    return DBF_OK;
}

int16_t ndx_read_whole(IndexFile *x, uint32_t max)
{
    if (ndx_check_index(x))
        return DBF_FAIL;
    if (dos_read_whole(x->fd, max) != DOS_OK)
        return dbf_fail(1702);
    return DBF_OK;
}

int ndx_compare_bytes(const uint8_t *a, const uint8_t *b, size_t n)
{
    for (; n >= 8; a += 8, b += 8, n -= 8) {
        uint64_t x, y;
        memcpy(&x, a, 8);
        memcpy(&y, b, 8);
        if (x != y) {
            x = __builtin_bswap64(x);
            y = __builtin_bswap64(y);
            return x < y ? -1 : 1;
        }
    }
    for (; n > 0; a++, b++, n--)
        if (*a != *b)
            return *a < *b ? -1 : 1;
    return 0;
}

int16_t ndx_compare_keys(const IndexFile *x, const uint8_t *page_key, const uint8_t *key)
{
    if (ndx_check_index(x))
        return NDX_EQUAL;
    return ndx_compare_checked(x, page_key, key);
}

int16_t ndx_compare_checked(const IndexFile *x, const uint8_t *page_key, const uint8_t *key)
{
    if (x->numeric) {
        double a = std::bit_cast<double>((uint64_t)get_u32le(page_key) |
                                         ((uint64_t)get_u32le(page_key + 4) << 32));
        double b =
            std::bit_cast<double>((uint64_t)get_u32le(key) | ((uint64_t)get_u32le(key + 4) << 32));
        if (a < b)
            return NDX_LESS;
        if (a > b)
            return NDX_GREATER;
        return NDX_EQUAL;
    }
    int c = ndx_compare_bytes(page_key, key, (size_t)x->key_length);
    return c < 0 ? NDX_LESS : (c > 0 ? NDX_GREATER : NDX_EQUAL);
}

namespace
{

// The bytes of a new, empty index (HEADER_SPAN of them) in a buffer that
// held holds.
int16_t new_index_bytes(const char *expression, int16_t key_length, char type,
                        HeldBlock<uint8_t> *held)
{
    char t = (char)ascii_upper((unsigned char)type);
    if (t != 'C' && t != 'N' && t != 'D')
        return dbf_fail(1301);
    int kl = t == 'C' ? key_length : 8;
    if (kl <= 0 || kl > NDX_MAX_KEY_LENGTH)
        return dbf_fail(1302);
    held->reset(mem_alloc(HEADER_SPAN));
    uint8_t *buf = held->p;
    if (!buf)
        return dbf_fail(1303);
    memset(buf, 0, HEADER_SPAN);
    dbf_put_long(1, buf);
    dbf_put_long(2, buf + 4);
    put_u16le(buf + 12, (uint16_t)kl);
    put_u16le(buf + 14, (uint16_t)(504 / (kl + 8)));
    put_u16le(buf + 16, t == 'C' ? 0 : 1);
    put_u16le(buf + 18, (uint16_t)(kl + 8));
    size_t len = expression ? strnlen(expression, NDX_EXPR_LIMIT) : 0;
    if (len == 0 || len >= NDX_EXPR_LIMIT)
        return dbf_fail(1304, NDX_EXPR_TOO_LONG);
    memcpy(buf + 24, expression, len + 1);
    return DBF_OK;
}

// The first free slot, marked in use, or null.
IndexFile *take_slot(void)
{
    for (IndexFile &s : ndx_slots)
        if (!s.in_use) {
            memset(&s, 0, sizeof s);
            s.in_use = 1;
            return &s;
        }
    return nullptr;
}

// Opens the index on fd in the taken slot x, from its header at the file
// position (rewind: first to offset 0).
int16_t open_in_slot(IndexFile *x, int fd, bool rewind, IndexFile **handle);

} // namespace

int16_t ndx_create(const char *path, const char *expression, int16_t key_length, char type)
{
    HeldBlock<uint8_t> buf;
    int16_t rc = new_index_bytes(expression, key_length, type, &buf);
    if (rc != DBF_OK)
        return rc;
    return dbf_write_new_file(path, buf.p, HEADER_SPAN, 1305, 1306, 1307);
}

int16_t ndx_create_on(int16_t fd, const char *expression, int16_t key_length, char type)
{
    HeldBlock<uint8_t> buf;
    int16_t rc = new_index_bytes(expression, key_length, type, &buf);
    if (rc != DBF_OK)
        return rc;
    if (dos_write_all(fd, buf.p, HEADER_SPAN) != DOS_OK)
        return dbf_fail(1306, DBF_WRITE_FAILED);
    return DBF_OK;
}

int16_t ndx_open(const char *path, IndexFile **handle)
{
    IndexFile *x = take_slot();
    if (!x)
        return dbf_fail(1401);
    int fd;
    if (dos_open(path, DOS_READ_WRITE, &fd) != DOS_OK) {
        x->in_use = 0;
        return dbf_fail(1402);
    }
    return open_in_slot(x, fd, false, handle);
}

int16_t ndx_open_on(int16_t fd, IndexFile **handle)
{
    IndexFile *x = take_slot();
    if (!x) {
        (void)dos_close(fd); // the open fails with 1401; the handle goes with it
        return dbf_fail(1401);
    }
    return open_in_slot(x, fd, true, handle);
}

namespace
{

int16_t open_in_slot(IndexFile *x, int fd, bool rewind, IndexFile **handle)
{
    DbfPendingOpen<IndexFile> pending(x, fd, free_slot);
    int32_t at;
    if (rewind && dos_seek(fd, 0, DOS_SEEK_SET, &at) != DOS_OK)
        return dbf_fail(1408);
    int16_t err = 0, status = DBF_FAIL;
    HeldBlock<uint8_t> held(mem_alloc(NDX_PAGE_SIZE));
    uint8_t *buf = held.p;
    uint32_t got = 0;
    if (!buf) {
        err = 1403;
    } else if (dos_read(fd, buf, NDX_PAGE_SIZE, &got) != DOS_OK || got < NDX_PAGE_SIZE) {
        err = 1404;
    } else {
        x->fd = (int16_t)fd;
        x->root_page = x->root_at_open = dbf_get_long(buf);
        x->next_free_page = x->next_free_at_open = dbf_get_long(buf + 4);
        x->max_keys = buf[14];
        uint8_t key_type = buf[16];
        x->key_length = buf[12];
        x->entry_size = buf[18];
        if (key_type != 0 && key_type != 1) {
            err = 1405;
            status = NDX_BAD_KEY_TYPE;
        } else {
            x->numeric = key_type == 1;
            int es = x->entry_size;
            if (x->key_length == 0 || es < x->key_length + 8 || x->max_keys < 4 ||
                8 + x->max_keys * es > NDX_PAGE_SIZE || (x->numeric && x->key_length != 8))
                err = 1406;
            else if (x->root_page < 1 || x->next_free_page <= x->root_page)
                err = 1407;
        }
    }
    mem_free(held.release());
    if (err)
        return dbf_fail(err, status);
    x->top = -1;
    x->cur = 0;
    x->path[0].flags = LVL_AT_START;
    pending.done = true;
    *handle = x;
    return DBF_OK;
}

} // namespace

int16_t ndx_load_page(IndexFile *x, int32_t page)
{
    if (ndx_check_index(x))
        return DBF_FAIL;
    if (x->cur < 0 || x->cur >= NDX_PATH_LEVELS)
        return dbf_fail(2708);
    PathLevel *lv = &x->path[x->cur];
    if (page != 0 && lv->page == page && lv->buffer)
        return DBF_OK;
    if (page < 1 || page >= x->next_free_page)
        return dbf_fail(2706);
    for (int i = 0; i < x->cur; i++)
        if (x->path[i].page == page)
            return dbf_fail(2709);
    if (lv->flags & LVL_DIRTY) {
        int16_t rc = ndx_write_level(x, lv, 2701, 2702);
        if (rc != DBF_OK)
            return rc;
    }
    // Until the new page is in, the level holds none.
    uint8_t position = x->cur == 0 ? (uint8_t)(lv->flags & (LVL_AT_START | LVL_AT_END)) : 0;
    lv->page = 0;
    lv->flags = position;
    if (!lv->buffer) {
        lv->buffer = static_cast<uint8_t *>(mem_alloc(NDX_PAGE_SIZE));
        if (!lv->buffer)
            return dbf_fail(2703);
    }
    if (!seek_page(x->fd, page))
        return dbf_fail(2704);
    uint32_t got = 0;
    if (dos_read(x->fd, lv->buffer, NDX_PAGE_SIZE, &got) != DOS_OK || got != NDX_PAGE_SIZE)
        return dbf_fail(2705);
    uint8_t *p = lv->buffer;
    uint32_t n = (uint32_t)ndx_page_count(p);
    if (is_inner(p) && n != 0)
        n++;
    if (n > x->max_keys)
        return dbf_fail(2707);
    ndx_set_page_count(p, (int32_t)n);
    lv->page = page;
    lv->key_index = 1;
    lv->flags = (uint8_t)(LVL_LOADED | position);
    if (x->cur > x->top)
        x->top = x->cur;
    return DBF_OK;
}

int16_t ndx_flush(IndexFile *x)
{
    if (ndx_check_index(x))
        return DBF_FAIL;
    int16_t rc = DBF_OK;
    for (int i = x->top; i >= 0; i--) {
        PathLevel *lv = &x->path[i];
        if ((lv->flags & LVL_DIRTY) && lv->buffer && rc == DBF_OK)
            rc = ndx_write_level(x, lv, 2801, 2802);
        if (lv->buffer)
            lv->flags = (uint8_t)(LVL_LOADED | (lv->flags & (LVL_AT_START | LVL_AT_END)));
    }
    return rc;
}

int16_t ndx_close(IndexFile *x)
{
    if (ndx_check_index(x))
        return DBF_FAIL;
    int16_t rc = ndx_flush(x);
    if (rc == DBF_OK &&
        (x->root_page != x->root_at_open || x->next_free_page != x->next_free_at_open)) {
        uint8_t h[8];
        dbf_put_long(x->root_page, h);
        dbf_put_long(x->next_free_page, h + 4);
        if (!seek_page(x->fd, 0) || dos_write_all(x->fd, h, sizeof h) != DOS_OK)
            rc = dbf_fail(1503, DBF_WRITE_FAILED);
    }
    clear_levels(x);
    if (dos_close(x->fd) != DOS_OK && rc == DBF_OK)
        rc = dbf_fail(1504);
    memset(x, 0, sizeof *x);
    return rc;
}

void ndx_discard_path(IndexFile *x)
{
    if (ndx_check_index(x))
        return;
    clear_levels(x);
    x->top = -1;
    x->cur = 0;
    x->path[0].flags = LVL_AT_START;
    x->have_last = 0;
}

int16_t ndx_rewind(IndexFile *x)
{
    if (ndx_check_index(x))
        return DBF_FAIL;
    x->cur = 0;
    x->path[0].flags = (uint8_t)((x->path[0].flags & ~LVL_AT_END) | LVL_AT_START);
    x->have_last = 0;
    return DBF_OK;
}

int16_t ndx_next(IndexFile *x, void *key, int32_t *recno)
{
    if (ndx_check_index(x))
        return DBF_FAIL;
    int16_t rc = next_key(x, static_cast<uint8_t *>(key), recno);
    if (rc == DBF_FAIL || rc == DBF_WRITE_FAILED)
        ndx_discard_path(x);
    return rc;
}

namespace
{

// Hands out the leaf entry e, unless it does not follow the pair returned
// before (a damaged tree leading back to keys already walked).
int16_t hand_out(IndexFile *x, const uint8_t *e, uint8_t *key, int32_t *recno)
{
    int32_t r = dbf_get_long(e + 4);
    if (x->have_last) {
        int16_t c = ndx_compare_checked(x, e + 8, x->last_key);
        if (c == NDX_LESS || (c == NDX_EQUAL && r <= x->last_recno))
            return dbf_fail(2030);
    }
    memcpy(x->last_key, e + 8, x->key_length);
    x->last_recno = r;
    x->have_last = 1;
    memcpy(key, e + 8, x->key_length);
    *recno = r;
    return DBF_OK;
}

// Goes down from page at level cur along first entries to the first key.
// An empty root is NDX_EMPTY_PAGE; an empty page below it, and any failure
// below the level the descent started on, is DBF_FAIL.
int16_t descend_first(IndexFile *x, int32_t page, uint8_t *key, int32_t *recno)
{
    int start = x->cur;
    for (;;) {
        int16_t rc = ndx_load_page(x, page);
        if (rc != DBF_OK)
            return x->cur > start ? (int16_t)DBF_FAIL : rc;
        PathLevel *lv = &x->path[x->cur];
        if (ndx_page_count(lv->buffer) == 0) {
            dbf_error = 2020;
            return x->cur == 0 ? NDX_EMPTY_PAGE : DBF_FAIL;
        }
        lv->key_index = 1;
        int32_t child = dbf_get_long(lv->buffer + 4);
        if (child == 0)
            break;
        if (x->cur + 1 >= NDX_PATH_LEVELS)
            return dbf_fail(2708);
        x->cur++;
        page = child;
    }
    PathLevel *lv = &x->path[x->cur];
    x->path[0].flags &= (uint8_t) ~(LVL_AT_START | LVL_AT_END);
    if (x->cur > x->top)
        x->top = x->cur;
    return hand_out(x, lv->buffer + 4, key, recno);
}

int16_t next_key(IndexFile *x, uint8_t *key, int32_t *recno)
{
    x->cur = x->top;
    if (x->path[0].flags & LVL_AT_START) {
        x->cur = 0;
        return descend_first(x, x->root_page, key, recno);
    }
    if (!(x->path[0].flags & LVL_AT_END)) {
        while (x->cur >= 0) {
            PathLevel *lv = &x->path[x->cur];
            if (!lv->buffer) {
                x->cur--;
                continue;
            }
            int32_t n = ndx_page_count(lv->buffer);
            if (lv->key_index <= n)
                lv->key_index++;
            if (lv->key_index > n) {
                x->cur--;
                continue;
            }
            const uint8_t *e = ndx_entry_at(x, lv->buffer, lv->key_index);
            int32_t child = dbf_get_long(e);
            if (child != 0) {
                if (x->cur + 1 >= NDX_PATH_LEVELS)
                    return dbf_fail(2708);
                x->cur++;
                return descend_first(x, child, key, recno);
            }
            return hand_out(x, e, key, recno);
        }
    }
    x->cur = 0;
    x->path[0].flags = (uint8_t)((x->path[0].flags & ~LVL_AT_START) | LVL_AT_END);
    return dbf_fail(2010, NDX_END);
}

} // namespace
