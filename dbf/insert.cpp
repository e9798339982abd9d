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
// Pages written here: the new right page (with the new root behind it) and,
// when the new entry went right, the old page. Everything else waits in the
// path. root_page and next_free_page change in memory; ndx_close writes
// them.
#include <cstring>

#include "dbf/dbf_int.h"
#include "dbf/ndx.h"
#include "frame/mem.h"
#include "platform/dos.h"

namespace
{

int32_t page_count(const uint8_t *page)
{
    return dbf_get_long(page);
}

void set_page_count(uint8_t *page, int32_t n)
{
    dbf_put_long(n, page);
}

uint8_t *entry_at(const IndexFile *x, uint8_t *page, int pos)
{
    return page + 4 + (size_t)(pos - 1) * x->entry_size;
}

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
    int n = page_count(buf);
    int16_t where;
    int pos = ndx_find_slot(x, buf + 4, (int16_t)n, recno, key, &where);
    lv->key_index = (uint8_t)(where == NDX_SLOT_AFTER ? pos - 1 : pos);
    int32_t child = n == 0 ? 0 : dbf_get_long(entry_at(x, buf, where == NDX_SLOT_AFTER ? n : pos));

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
        memcpy(entry_at(x, buf, pos), rep, x->entry_size);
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

    uint8_t *e = entry_at(x, buf, pos);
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
    set_page_count(buf, n + 1);
    lv->key_index = (uint8_t)pos;
    lv->flags |= LVL_DIRTY;
    return DBF_OK;
}

namespace
{

// Splits page p at level cur (n entries) while adding the entry add at pos;
// see the diagram at the top. below_right (if any) is released.
int16_t split(IndexFile *x, int32_t p, int n, int pos, const uint8_t *add, uint8_t *below_right,
              int inner, uint8_t **replacement, uint8_t **new_right)
{
    PathLevel *lv = &x->path[x->cur];
    uint8_t *left = lv->buffer;
    const int es = x->entry_size;
    const int root = p == x->root_page;
    const int32_t right_page = x->next_free_page;
    if (root && x->top + 1 >= NDX_PATH_LEVELS) {
        mem_free(below_right);
        return dbf_fail(1610);
    }
    const uint16_t span = root ? 2 * NDX_PAGE_SIZE : NDX_PAGE_SIZE;
    uint8_t *sb = static_cast<uint8_t *>(mem_alloc(span));
    if (!sb) {
        mem_free(below_right);
        return dbf_fail(1602);
    }
    // The new root's level buffer is obtained before anything changes, so
    // that running out of memory leaves the index as it was.
    uint8_t *root_buffer = nullptr;
    if (root) {
        root_buffer = static_cast<uint8_t *>(mem_alloc(NDX_PAGE_SIZE));
        if (!root_buffer) {
            mem_free(sb);
            mem_free(below_right);
            return dbf_fail(1609);
        }
    }
    memset(sb, 0, span);

    const int h = x->max_keys / 2;
    uint8_t *right = sb;
    memcpy(right + 4, left + 4 + (size_t)h * es, (size_t)(n - h) * es + 4);
    set_page_count(left, h);
    set_page_count(right, n - h);

    const int to_right = pos > h;
    uint8_t *target = to_right ? right : left;
    const int tpos = to_right ? pos - h : pos;
    const int tn = to_right ? n - h : h;
    uint8_t *e = entry_at(x, target, tpos);
    memmove(e + es, e, (size_t)(tn - tpos + 1) * es + 4);
    memcpy(e, add, es);
    set_page_count(target, tn + 1);
    mem_free(below_right);

    const uint8_t *last_left = entry_at(x, left, page_count(left));
    const uint8_t *last_right = entry_at(x, right, page_count(right));
    int16_t err = 0, status = DBF_FAIL;
    if (root) {
        uint8_t *nr = sb + NDX_PAGE_SIZE;
        set_page_count(nr, 1);
        memcpy(nr + 4, last_left, es);
        dbf_put_long(p, nr + 4);
        memcpy(nr + 4 + es, last_right, es);
        dbf_put_long(right_page, nr + 4 + es);
    } else {
        *replacement = separator(x, last_left, p);
        if (!*replacement) {
            err = 1603;
            goto fail;
        }
        *new_right = separator(x, last_right, right_page);
        if (!*new_right) {
            err = 1604;
            goto fail;
        }
    }

    {
        int32_t right_count = page_count(right);
        if (inner)
            set_page_count(right, right_count - 1);
        int32_t off, at;
        uint32_t put = 0;
        if (!dbf_offset((int64_t)right_page * NDX_PAGE_SIZE, &off) ||
            dos_seek(x->fd, off, DOS_SEEK_SET, &at) != DOS_OK) {
            err = 1605;
            goto fail;
        }
        if (dos_write(x->fd, sb, span, &put) != DOS_OK || put != span) {
            err = 1606;
            status = DBF_WRITE_FAILED;
            goto fail;
        }
        set_page_count(right, right_count);
    }

    if (to_right) {
        int16_t rc = ndx_write_level(x, lv, 1607, 1608);
        if (rc != DBF_OK) {
            err = dbf_error;
            status = rc;
            goto fail;
        }
        memcpy(lv->buffer, right, NDX_PAGE_SIZE);
        lv->page = right_page;
        lv->flags = (uint8_t)(LVL_LOADED | (lv->flags & (LVL_AT_START | LVL_AT_END)));
    } else {
        lv->flags |= LVL_DIRTY;
    }
    lv->key_index = (uint8_t)tpos;

    if (root) {
        for (int i = x->top; i >= 0; i--)
            x->path[i + 1] = x->path[i];
        x->top++;
        x->path[1].flags &= (uint8_t) ~(LVL_AT_START | LVL_AT_END);
        x->next_free_page++;
        x->root_page = x->next_free_page;
        PathLevel *r = &x->path[0];
        memcpy(root_buffer, sb + NDX_PAGE_SIZE, NDX_PAGE_SIZE);
        set_page_count(root_buffer, 2);
        r->page = x->root_page;
        r->key_index = to_right ? 2 : 1;
        r->buffer = root_buffer;
        r->flags = LVL_LOADED;
    }
    mem_free(sb);
    x->next_free_page++;
    return DBF_OK;

fail:
    mem_free(sb);
    mem_free(root_buffer);
    return dbf_fail(err, status);
}

} // namespace
