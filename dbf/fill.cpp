// Filling an empty index bottom up from pairs in ascending order (ndx.h):
// the leaves fill one after another, and each level above gets, for every
// page below it, the entry that leads there, with the pair of that page's
// last entry (the layout is described in dbf/index.cpp).
//
// Each level keeps its page being filled (cur) and the full page before it
// (pending), which is written, and its entry handed to the level above,
// only when cur is started: so at the end a level knows whether it has
// one page (the root, when nothing went up from it) or more. An inner page
// must hold at least two entries (its count field says one less); when
// the last page of an inner level got a single entry, the pending page
// gives it its last one. Pages are numbered in the order they are written,
// from page 1 (the empty root leaf that ndx_create made) on, so that every
// write follows the one before in the file; they go out in runs of
// FILL_RUN pages.
#include <cstring>

#include "dbf/dbf_int.h"
#include "dbf/ndx.h"
#include "frame/mem.h"
#include "platform/dos.h"

namespace
{

constexpr int FILL_RUN = 32; // pages a write takes

struct Level {
    uint8_t *cur;     // NDX_PAGE_SIZE bytes
    uint8_t *pending; // NDX_PAGE_SIZE bytes
    int cur_n, pending_n;
    bool has_pending;
    bool sent_up; // an entry of this level has gone to the level above
};

} // namespace

struct NdxFill {
    IndexFile *x;
    int levels;
    Level level[NDX_PATH_LEVELS];
    uint8_t *run; // FILL_RUN pages waiting to be written
    int run_pages;
    int32_t run_first; // page number of the run's first page
    int32_t next_page;
    bool have_last;
    int32_t last_recno;
    uint8_t last_key[NDX_MAX_KEY_LENGTH];
};

namespace
{

uint8_t *alloc_page(void)
{
    uint8_t *p = static_cast<uint8_t *>(mem_alloc(NDX_PAGE_SIZE));
    if (p)
        memset(p, 0, NDX_PAGE_SIZE);
    return p;
}

int16_t write_run(NdxFill *f)
{
    if (f->run_pages == 0)
        return DBF_OK;
    int32_t off, pos;
    if (!dbf_offset((int64_t)f->run_first * NDX_PAGE_SIZE, &off) ||
        dos_seek(f->x->fd, off, DOS_SEEK_SET, &pos) != DOS_OK)
        return dbf_fail(1623);
    if (dos_write_all(f->x->fd, f->run, (uint32_t)f->run_pages * NDX_PAGE_SIZE) != DOS_OK)
        return dbf_fail(1624, DBF_WRITE_FAILED);
    f->run_first += f->run_pages;
    f->run_pages = 0;
    return DBF_OK;
}

// Writes a page of n entries (its count field: n, or n - 1 when inner) as
// the next page; its number in *page.
int16_t write_page(NdxFill *f, const uint8_t *buf, int n, bool inner, int32_t *page)
{
    if (f->run_pages == FILL_RUN) {
        int16_t rc = write_run(f);
        if (rc != DBF_OK)
            return rc;
    }
    uint8_t *p = f->run + (size_t)f->run_pages * NDX_PAGE_SIZE;
    memcpy(p, buf, NDX_PAGE_SIZE);
    ndx_set_page_count(p, inner ? n - 1 : n);
    f->run_pages++;
    *page = f->next_page++;
    return DBF_OK;
}

uint8_t *next_slot(NdxFill *f, int l, int16_t *rc);

// Writes a page of level l and hands its entry (the page, and the pair of
// its last entry) to the level above.
int16_t send_up(NdxFill *f, int l, const uint8_t *buf, int n)
{
    int32_t page;
    int16_t rc = write_page(f, buf, n, l > 0, &page);
    if (rc != DBF_OK)
        return rc;
    const IndexFile *x = f->x;
    f->level[l].sent_up = true;
    uint8_t *e = next_slot(f, l + 1, &rc);
    if (!e)
        return rc;
    memcpy(e, ndx_entry_at(x, buf, n), x->entry_size);
    dbf_put_long(page, e);
    return DBF_OK;
}

// The place of the next entry of level l (which the caller fills), after
// the page it fills is started when the one before is full; null, with
// the failure in *rc, when that could not be done.
uint8_t *next_slot(NdxFill *f, int l, int16_t *rc)
{
    const IndexFile *x = f->x;
    if (l >= NDX_PATH_LEVELS) {
        *rc = dbf_fail(1625);
        return nullptr;
    }
    Level &lv = f->level[l];
    if (l == f->levels) {
        // The level counts before its pages are had, so that whatever of
        // them was had is given back with the fill (also when the
        // allocator aborts).
        lv = Level{};
        f->levels++;
        lv.cur = alloc_page();
        if (lv.cur)
            lv.pending = alloc_page();
        if (!lv.pending) {
            *rc = dbf_fail(1621);
            return nullptr;
        }
    }
    if (lv.cur_n == x->max_keys) {
        if (lv.has_pending) {
            *rc = send_up(f, l, lv.pending, lv.pending_n);
            if (*rc != DBF_OK)
                return nullptr;
        }
        uint8_t *t = lv.pending;
        lv.pending = lv.cur;
        lv.cur = t;
        memset(lv.cur, 0, NDX_PAGE_SIZE);
        lv.pending_n = lv.cur_n;
        lv.has_pending = true;
        lv.cur_n = 0;
    }
    return ndx_entry_at(x, lv.cur, ++lv.cur_n);
}

} // namespace

int16_t ndx_fill_start(IndexFile *x, NdxFill **fill)
{
    *fill = nullptr;
    if (ndx_check_index(x))
        return DBF_FAIL;
    uint8_t key[256];
    int32_t recno;
    if (x->root_page != 1 || x->next_free_page != 2 || ndx_rewind(x) != DBF_OK)
        return dbf_fail(1620);
    int16_t rc = ndx_next(x, key, &recno);
    if (rc != NDX_EMPTY_PAGE)
        return rc == DBF_OK ? dbf_fail(1620) : rc;
    NdxFill *f = static_cast<NdxFill *>(mem_alloc(sizeof(NdxFill)));
    if (!f)
        return dbf_fail(1621);
    memset(f, 0, sizeof *f);
    f->x = x;
    f->run_first = f->next_page = 1;
    // The caller holds the fill from here on, also when the allocator
    // aborts.
    *fill = f;
    f->run = static_cast<uint8_t *>(mem_alloc(FILL_RUN * NDX_PAGE_SIZE));
    if (!f->run) {
        ndx_fill_free(f);
        *fill = nullptr;
        return dbf_fail(1621);
    }
    ndx_discard_path(x); // page 1 is written anew
    return DBF_OK;
}

int16_t ndx_fill_add(NdxFill *f, const void *key, int32_t recno)
{
    const IndexFile *x = f->x;
    const uint8_t *k = static_cast<const uint8_t *>(key);
    if (f->have_last) {
        int16_t c = ndx_compare_checked(x, k, f->last_key);
        if (c == NDX_LESS || (c == NDX_EQUAL && recno <= f->last_recno))
            return dbf_fail(1622);
    }
    memcpy(f->last_key, k, x->key_length);
    f->last_recno = recno;
    f->have_last = true;
    int16_t rc;
    uint8_t *e = next_slot(f, 0, &rc);
    if (!e)
        return rc;
    dbf_put_long(0, e); // a leaf entry leads nowhere
    dbf_put_long(recno, e + 4);
    memcpy(e + 8, k, x->key_length);
    return DBF_OK;
}

int16_t ndx_fill_finish(NdxFill *f)
{
    IndexFile *x = f->x;
    int32_t root = x->root_page;
    int16_t rc = DBF_OK;
    for (int l = 0; l < f->levels && rc == DBF_OK; l++) {
        Level &lv = f->level[l];
        if (!lv.has_pending && !lv.sent_up) {
            // One page, and nothing above it: the root.
            rc = write_page(f, lv.cur, lv.cur_n, l > 0, &root);
            break;
        }
        if (l > 0 && lv.cur_n == 1) {
            // The pending page's last entry joins the single one.
            memmove(ndx_entry_at(x, lv.cur, 2), ndx_entry_at(x, lv.cur, 1), x->entry_size);
            memcpy(ndx_entry_at(x, lv.cur, 1), ndx_entry_at(x, lv.pending, lv.pending_n),
                   x->entry_size);
            memset(ndx_entry_at(x, lv.pending, lv.pending_n), 0, x->entry_size);
            lv.pending_n--;
            lv.cur_n++;
        }
        rc = send_up(f, l, lv.pending, lv.pending_n);
        if (rc == DBF_OK)
            rc = send_up(f, l, lv.cur, lv.cur_n);
    }
    if (rc == DBF_OK)
        rc = write_run(f);
    if (rc == DBF_OK && f->levels > 0) {
        x->root_page = root;
        x->next_free_page = f->next_page;
    }
    ndx_fill_free(f);
    return rc;
}

void ndx_fill_free(NdxFill *f)
{
    if (!f)
        return;
    for (int l = 0; l < f->levels; l++) {
        mem_free(f->level[l].cur);
        mem_free(f->level[l].pending);
    }
    mem_free(f->run);
    mem_free(f);
}
