// Index insertion: a key goes into the leaf where it belongs in (key,
// record number) order; a full page splits in two, and the split can climb
// to the root, which then gets a new root page above it.
//
// A call on a page hands separator entries back to the call on its parent:
//
//   replacement  the parent's entry for this page, to be overwritten: child =
//                this page, key and record number = this page's last entry
//                (handed back when the page got a new last entry or split)
//   new right    after a split, the entry for the new right page, to go
//                right after the replacement
//
// Splitting page p with n entries and one more to add at pos (h = max/2):
//
//   entries h+1..n ------------------> new right page (number next_free)
//   new entry at pos <= h -----------> left page (p), which stays in the
//                                      path, changed; right page written
//   new entry at pos > h ------------> right page; left page written, the
//                                      right page takes the level
//   p is the root -------------------> right page and, right behind it, a
//                                      new root over both; every level moves
//                                      one deeper and level 0 holds the root
//
// A split first builds everything in memory: both halves, and either the
// new root or the two separator entries for the parent. Only then does it
// write: the new right page (with the new root right behind it, in one
// write) and, when the new entry went right, the old page. Everything else
// waits in the path. root_page and next_free_page change in memory;
// ndx_close writes them. A failure part way leaves the left half changed in
// the path and nothing of the split installed; ndx_insert then discards the
// path, so no half-made page is written later.
#include <cstring>

#include "dbf/dbf_int.h"
#include "dbf/ndx.h"
#include "frame/mem.h"
#include "platform/dos.h"

namespace
{

// A copy of entry e with child page number child; null without memory.
uint8_t *separator(const IndexFile *x, const uint8_t *e, int32_t child)
{
    uint8_t *s = static_cast<uint8_t *>(mem_alloc(x->entry_size));
    if (s) {
        memcpy(s, e, x->entry_size);
        dbf_put_long(child, s);
    }
    return s;
}

int16_t split(IndexFile *x, int32_t p, int n, int pos, const uint8_t *add, uint8_t *below_right,
              int inner, uint8_t **replacement, uint8_t **new_right);

} // namespace

int16_t ndx_find_slot(const IndexFile *x, const uint8_t *first, int16_t n, int32_t recno,
                      const uint8_t *key, int16_t *finding)
{
    if (ndx_check_index(x))
        return 0;
    for (int i = 0; i < n; i++) {
        const uint8_t *e = first + (size_t)i * x->entry_size;
        int16_t c = ndx_compare_checked(x, e + 8, key);
        if (c == NDX_LESS)
            continue;
        if (c == NDX_EQUAL) {
            int32_t r = dbf_get_long(e + 4);
            if (r < recno)
                continue;
            *finding = r == recno ? NDX_SLOT_SAME : NDX_SLOT_GREATER;
            return (int16_t)(i + 1);
        }
        *finding = NDX_SLOT_GREATER;
        return (int16_t)(i + 1);
    }
    *finding = NDX_SLOT_AFTER;
    return (int16_t)(n + 1);
}

int16_t ndx_insert(IndexFile *x, const void *key, int32_t recno)
{
    if (ndx_check_index(x))
        return DBF_FAIL;
    x->cur = 0;
    x->path[0].flags &= (uint8_t) ~(LVL_AT_START | LVL_AT_END);
    x->have_last = 0;
    uint8_t *replacement = nullptr, *new_right = nullptr;
    int16_t rc = ndx_insert_into(x, x->root_page, recno, static_cast<const uint8_t *>(key),
                                 &replacement, &new_right);
    // The root has no parent to take them.
    mem_free(replacement);
    mem_free(new_right);
    if (rc != DBF_OK)
        ndx_discard_path(x);
    return rc;
}

int16_t ndx_insert_into(IndexFile *x, int32_t page, int32_t recno, const uint8_t *key,
                        uint8_t **replacement, uint8_t **new_right)
{
    if (ndx_check_index(x))
        return DBF_FAIL;
    int16_t rc = ndx_load_page(x, page);
    if (rc != DBF_OK)
        return rc;
    PathLevel *lv = &x->path[x->cur];
    uint8_t *buf = lv->buffer;
    int n = ndx_page_count(buf);
    int16_t where;
    int pos = ndx_find_slot(x, buf + 4, (int16_t)n, recno, key, &where);
    lv->key_index = (uint8_t)(where == NDX_SLOT_AFTER ? pos - 1 : pos);
    int32_t child =
        n == 0 ? 0 : dbf_get_long(ndx_entry_at(x, buf, where == NDX_SLOT_AFTER ? n : pos));

    uint8_t leaf_entry[8 + 256];
    const uint8_t *add;
    uint8_t *below_right = nullptr;
    if (child == 0) {
        if (where == NDX_SLOT_SAME)
            return DBF_OK;
        memset(leaf_entry, 0, x->entry_size);
        dbf_put_long(recno, leaf_entry + 4);
        memcpy(leaf_entry + 8, key, x->key_length);
        add = leaf_entry;
    } else {
        if (x->cur + 1 >= NDX_PATH_LEVELS)
            return dbf_fail(2708);
        uint8_t *rep = nullptr, *right = nullptr;
        x->cur++;
        rc = ndx_insert_into(x, child, recno, key, &rep, &right);
        x->cur--;
        if (rc != DBF_OK) {
            mem_free(rep);
            mem_free(right);
            return rc;
        }
        if (!rep) {
            mem_free(right);
            return DBF_OK;
        }
        if (where == NDX_SLOT_AFTER) {
            pos = n;
            where = NDX_SLOT_GREATER;
        }
        memcpy(ndx_entry_at(x, buf, pos), rep, x->entry_size);
        mem_free(rep);
        if (!right) {
            lv->flags |= LVL_DIRTY;
            return DBF_OK;
        }
        add = below_right = right;
        pos++;
        where = pos > n ? NDX_SLOT_AFTER : NDX_SLOT_GREATER;
    }

    if (n >= x->max_keys)
        return split(x, page, n, pos, add, below_right, child != 0, replacement, new_right);

    uint8_t *e = ndx_entry_at(x, buf, pos);
    if (where != NDX_SLOT_AFTER)
        memmove(e + x->entry_size, e, (size_t)(n - pos + 1) * x->entry_size + 4);
    memcpy(e, add, x->entry_size);
    if (where == NDX_SLOT_AFTER) {
        *replacement = separator(x, e, page);
        if (!*replacement) {
            mem_free(below_right);
            return dbf_fail(1601);
        }
        memset(e + x->entry_size, 0, 4);
    }
    mem_free(below_right);
    ndx_set_page_count(buf, n + 1);
    lv->key_index = (uint8_t)pos;
    lv->flags |= LVL_DIRTY;
    return DBF_OK;
}

namespace
{

// The pages of one split of page p, built in memory before anything is
// written. pages holds the new right page and, for a root split, the new
// root right behind it (span bytes in all).
struct SplitPages {
    HeldBlock<uint8_t> pages;
    HeldBlock<uint8_t> root_buffer; // the new root's level buffer (root split)
    uint16_t span;
    int32_t right_page; // the new right page's number
    int to_right;       // the new entry went into the right page
    int tpos;           // its position there
};

// Moves the upper half of the left page (n entries) into the right page
// and adds the entry add at pos to the half where it belongs.
void build_halves(IndexFile *x, uint8_t *left, SplitPages *s, int n, int pos, const uint8_t *add)
{
    const int es = x->entry_size;
    const int h = x->max_keys / 2;
    uint8_t *right = s->pages.p;
    memcpy(right + 4, left + 4 + (size_t)h * es, (size_t)(n - h) * es + 4);
    ndx_set_page_count(left, h);
    ndx_set_page_count(right, n - h);

    s->to_right = pos > h;
    uint8_t *target = s->to_right ? right : left;
    s->tpos = s->to_right ? pos - h : pos;
    const int tn = s->to_right ? n - h : h;
    uint8_t *e = ndx_entry_at(x, target, s->tpos);
    memmove(e + es, e, (size_t)(tn - s->tpos + 1) * es + 4);
    memcpy(e, add, es);
    ndx_set_page_count(target, tn + 1);
}

// The new root over the left page p and the right page: one entry for
// each, carrying its last pair.
void build_root(IndexFile *x, const uint8_t *left, SplitPages *s, int32_t p)
{
    const int es = x->entry_size;
    const uint8_t *right = s->pages.p;
    uint8_t *root = s->pages.p + NDX_PAGE_SIZE;
    ndx_set_page_count(root, 1);
    memcpy(root + 4, ndx_entry_at(x, left, ndx_page_count(left)), es);
    dbf_put_long(p, root + 4);
    memcpy(root + 4 + es, ndx_entry_at(x, right, ndx_page_count(right)), es);
    dbf_put_long(s->right_page, root + 4 + es);
}

// Writes the new right page (and the root behind it) and, when the new
// entry went right, the left page in its place.
int16_t write_split(IndexFile *x, PathLevel *lv, SplitPages *s, int inner)
{
    uint8_t *right = s->pages.p;
    int32_t right_count = ndx_page_count(right);
    if (inner)
        ndx_set_page_count(right, right_count - 1);
    int32_t off, at;
    if (!dbf_offset((int64_t)s->right_page * NDX_PAGE_SIZE, &off) ||
        dos_seek(x->fd, off, DOS_SEEK_SET, &at) != DOS_OK)
        return dbf_fail(1605);
    if (dos_write_all(x->fd, s->pages.p, s->span) != DOS_OK)
        return dbf_fail(1606, DBF_WRITE_FAILED);
    ndx_set_page_count(right, right_count);
    if (s->to_right)
        return ndx_write_level(x, lv, 1607, 1608);
    return DBF_OK;
}

// Puts the written split into the path: the level holds the half with the
// new entry, and a new root goes on top of every level.
void install_split(IndexFile *x, PathLevel *lv, SplitPages *s, int root)
{
    if (s->to_right) {
        memcpy(lv->buffer, s->pages.p, NDX_PAGE_SIZE);
        lv->page = s->right_page;
        lv->flags = (uint8_t)(LVL_LOADED | (lv->flags & (LVL_AT_START | LVL_AT_END)));
    } else {
        lv->flags |= LVL_DIRTY;
    }
    lv->key_index = (uint8_t)s->tpos;

    if (root) {
        for (int i = x->top; i >= 0; i--)
            x->path[i + 1] = x->path[i];
        x->top++;
        x->path[1].flags &= (uint8_t) ~(LVL_AT_START | LVL_AT_END);
        x->next_free_page++;
        x->root_page = x->next_free_page;
        PathLevel *r = &x->path[0];
        memcpy(s->root_buffer.p, s->pages.p + NDX_PAGE_SIZE, NDX_PAGE_SIZE);
        ndx_set_page_count(s->root_buffer.p, 2);
        r->page = x->root_page;
        r->key_index = s->to_right ? 2 : 1;
        r->buffer = s->root_buffer.release();
        r->flags = LVL_LOADED;
    }
    x->next_free_page++;
}

// Splits page p at level cur (n entries) while adding the entry add at pos;
// see the diagram at the top. below_right (if any) is released.
int16_t split(IndexFile *x, int32_t p, int n, int pos, const uint8_t *add, uint8_t *below_right,
              int inner, uint8_t **replacement, uint8_t **new_right)
{
    HeldBlock<uint8_t> below(below_right);
    PathLevel *lv = &x->path[x->cur];
    uint8_t *left = lv->buffer;
    const int root = p == x->root_page;
    if (root && x->top + 1 >= NDX_PATH_LEVELS)
        return dbf_fail(1610);

    SplitPages s;
    s.span = root ? 2 * NDX_PAGE_SIZE : NDX_PAGE_SIZE;
    s.right_page = x->next_free_page;
    s.pages.p = static_cast<uint8_t *>(mem_alloc(s.span));
    if (!s.pages.p)
        return dbf_fail(1602);
    // The new root's level buffer is obtained before anything changes, so
    // that running out of memory leaves the index as it was.
    if (root) {
        s.root_buffer.p = static_cast<uint8_t *>(mem_alloc(NDX_PAGE_SIZE));
        if (!s.root_buffer.p)
            return dbf_fail(1609);
    }
    memset(s.pages.p, 0, s.span);

    build_halves(x, left, &s, n, pos, add);
    mem_free(below.release());
    if (root) {
        build_root(x, left, &s, p);
    } else {
        const uint8_t *right = s.pages.p;
        *replacement = separator(x, ndx_entry_at(x, left, ndx_page_count(left)), p);
        if (!*replacement)
            return dbf_fail(1603);
        *new_right = separator(x, ndx_entry_at(x, right, ndx_page_count(right)), s.right_page);
        if (!*new_right)
            return dbf_fail(1604);
    }

    int16_t rc = write_split(x, lv, &s, inner);
    if (rc != DBF_OK)
        return rc;
    install_split(x, lv, &s, root);
    return DBF_OK;
}

} // namespace
