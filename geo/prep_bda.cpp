// Step 1 of a level taken whole (geo/prep_whole.cpp) from reads of the
// .BDA in file order: the record numbers of its taken keys, in the order
// the walk of the index (ndx_next) hands the keys out, without the walk's
// read of one page at a time in key order, which for a .BDA made by
// inserts meets the pages all over the file (the page layout is described
// in dbf/index.cpp).
//
//   1. read every page, window by window (PREP_WINDOW bytes a read), and
//      note for each what the walk would take from it: an inner page's
//      children, a leaf's count of taken keys and its first and last
//      (key, record number) pair;
//   2. go down the tree from the root in walk order, page numbers only:
//      each leaf's place in the walk (the taken keys of the leaves before
//      it), and the order of the last pair of each leaf and the first of
//      the next (where the first 8 key bytes do not decide it, both pages
//      are read again);
//   3. read every page again and put each leaf's taken record numbers in
//      their places; for an index of up to prep_bda_one_read bytes, step 1
//      keeps them in file order (in `order`) and they are put in their
//      places from there.
//
// Only an index on which the walk could not fail is taken this way: every
// page reached lies in the file, once, no deeper than the walk's path
// holds, with a count that fits the page and is not 0, its entries all
// leading to pages (an inner page) or none (a leaf), and the pairs in
// strictly ascending order throughout. For such an index the walk hands
// out exactly the leaves' pairs in this order, then ends. Anything else,
// a read that fails included, leaves the level to the walk, from its
// start, as before: nothing has been shown yet.
//
// Memory, while it runs: 8 bytes per page, 24 per leaf and 4 per inner
// entry, all given back before the entries (16 bytes per taken key) are
// made; then 4 bytes per leaf until the end; read once, 4 bytes more per
// taken key (in `order`, which step 2 of the level uses next).
#include <algorithm>
#include <cstring>
#include <new>

#include "dbf/ndx.h"
#include "geo/prep_int.h"
#include "platform/bytes.h"
#include "platform/dos.h"

namespace
{

constexpr int32_t PAGES = PREP_WINDOW / NDX_PAGE_SIZE; // pages a window holds
// A .BDA of more pages (256 MB) is walked as before: what step 1 notes
// would take too much memory.
constexpr int32_t PAGES_MAX = 1 << 19;

// The order of the pairs of the entries at a and b: key bytes, then the
// record number (signed).
int compare_pairs(const IndexFile *x, const uint8_t *a, const uint8_t *b)
{
    int c = ndx_compare_bytes(a + 8, b + 8, x->key_length);
    if (c != 0)
        return c;
    int32_t ra = get_i32le(a + 4), rb = get_i32le(b + 4);
    return ra < rb ? -1 : (ra > rb ? 1 : 0);
}

// The first 8 key bytes of an entry (0 past the key) as one number in byte
// order.
uint64_t key_prefix(const IndexFile *x, const uint8_t *e)
{
    uint8_t b[8] = {};
    memcpy(b, e + 8, std::min<size_t>(sizeof b, x->key_length));
    uint64_t v;
    memcpy(&v, b, sizeof v);
    return __builtin_bswap64(v);
}

const uint8_t *entry(const IndexFile *x, const uint8_t *page, int j)
{
    return page + 4 + (size_t)j * x->entry_size;
}

bool read_pages(const IndexFile *x, int32_t first, int32_t count, uint8_t *buf)
{
    int32_t at;
    uint32_t got = 0, n = (uint32_t)count * NDX_PAGE_SIZE;
    return dos_seek(x->fd, first * NDX_PAGE_SIZE, DOS_SEEK_SET, &at) == DOS_OK &&
           dos_read(x->fd, buf, n, &got) == DOS_OK && got == n;
}

class Walk
{
  public:
    Walk(PrepWhole *w, const IndexFile *x) : w_(w), x_(x) {}

    // 1 when the record numbers are in w->entries (or *large), 0 when the
    // index is left to the walk.
    bool run(bool *large)
    {
        *large = false;
        int32_t size;
        const int32_t pages = x_->next_free_page;
        if (x_->numeric || x_->key_length < 2 || pages > PAGES_MAX || x_->root_page < 1 ||
            x_->root_page >= pages || dos_seek(x_->fd, 0, DOS_SEEK_END, &size) != DOS_OK ||
            (int64_t)pages * NDX_PAGE_SIZE > size)
            return false;
        if (!w_->window)
            w_->window = new (std::nothrow) uint8_t[PREP_WINDOW + BND_RECORD_HEADER];
        one_read_ = (int64_t)pages * NDX_PAGE_SIZE <= prep_bda_one_read;
        if (!w_->window || !scan(pages) || !order() || !ties())
            return false;
        prep_chunks_free(&w_->children);
        prep_chunks_free(&w_->leaf_keys);
        prep_chunks_free(&w_->leaf_recnos);
        if (total_ > prep_whole_max) {
            *large = true;
            return true;
        }
        prep_chunks_resize(&w_->entries, total_);
        if (one_read_) {
            place_kept(pages);
            return true;
        }
        return place(pages);
    }

  private:
    enum : uint8_t { BAD = 0, LEAF = 1, INNER = 2, SEEN = 4 };

    // Step 1.
    bool scan(int32_t pages)
    {
        prep_chunks_resize(&w_->pages, pages);
        for (int32_t p0 = 1; p0 < pages; p0 += PAGES) {
            int32_t k = std::min(PAGES, pages - p0);
            if (!read_pages(x_, p0, k, w_->window))
                return false;
            for (int32_t i = 0; i < k; i++)
                note(p0 + i, w_->window + (size_t)i * NDX_PAGE_SIZE, pages);
        }
        return true;
    }

    // What page p holds, as the walk would load it.
    void note(int32_t p, const uint8_t *page, int32_t pages)
    {
        PrepPage &pp = w_->pages[p];
        pp = PrepPage{0, 0, BAD, 0};
        bool inner = get_i32le(page + 4) != 0;
        uint32_t n = (uint32_t)get_i32le(page);
        if (inner && n != 0)
            n++;
        if (n == 0 || n > x_->max_keys)
            return;
        if (inner) {
            int32_t at = w_->children.size;
            prep_chunks_resize(&w_->children, at + (int32_t)n);
            for (uint32_t j = 0; j < n; j++) {
                int32_t child = get_i32le(entry(x_, page, (int)j));
                if (child < 1 || child >= pages) {
                    w_->children.size = at;
                    return;
                }
                w_->children[at + (int32_t)j] = child;
            }
            pp = PrepPage{(uint32_t)at, (uint8_t)n, INNER, 0};
            return;
        }
        int32_t taken = 0;
        for (uint32_t j = 0; j < n; j++) {
            const uint8_t *e = entry(x_, page, (int)j);
            if (get_i32le(e) != 0 ||
                (j > 0 && compare_pairs(x_, entry(x_, page, (int)j - 1), e) >= 0))
                return;
            taken += prep_key_taken(e + 8);
        }
        int32_t leaf = w_->leaf_taken.size;
        prep_chunks_resize(&w_->leaf_taken, leaf + 1);
        prep_chunks_resize(&w_->leaf_keys, 2 * (leaf + 1));
        prep_chunks_resize(&w_->leaf_recnos, 2 * (leaf + 1));
        const uint8_t *last = entry(x_, page, (int)n - 1);
        w_->leaf_taken[leaf] = taken;
        w_->leaf_keys[2 * leaf] = key_prefix(x_, page + 4);
        w_->leaf_keys[2 * leaf + 1] = key_prefix(x_, last);
        w_->leaf_recnos[2 * leaf] = get_i32le(page + 8);
        w_->leaf_recnos[2 * leaf + 1] = get_i32le(last + 4);
        pp = PrepPage{(uint32_t)leaf, (uint8_t)n, LEAF, (uint8_t)taken};
        if (!one_read_)
            return;
        int32_t kept = w_->order.size;
        prep_chunks_resize(&w_->order, kept + taken);
        for (uint32_t j = 0; j < n; j++) {
            const uint8_t *e = entry(x_, page, (int)j);
            if (prep_key_taken(e + 8))
                w_->order[kept++] = (uint32_t)get_i32le(e + 4);
        }
    }

    // Step 2: false when the walk would fail on the way.
    bool order()
    {
        struct Step {
            int32_t page;
            int next;
        } path[NDX_PATH_LEVELS];
        int top = 0;
        path[0] = {x_->root_page, 0};
        if (!enter(x_->root_page, 0))
            return false;
        if (w_->pages[x_->root_page].kind & LEAF)
            return true;
        while (top >= 0) {
            Step &s = path[top];
            const PrepPage &pp = w_->pages[s.page];
            if (s.next == pp.n) {
                top--;
                continue;
            }
            int32_t child = w_->children[(int32_t)pp.at + s.next++];
            if (!enter(child, top + 1))
                return false;
            if (w_->pages[child].kind & INNER)
                path[++top] = {child, 0};
        }
        return true;
    }

    // Page p met at path level `level`.
    bool enter(int32_t p, int level)
    {
        PrepPage &pp = w_->pages[p];
        if (pp.kind == BAD || (pp.kind & SEEN))
            return false;
        pp.kind |= SEEN;
        if (pp.kind & INNER)
            return level + 1 < NDX_PATH_LEVELS; // the walk goes one level further down
        int32_t leaf = (int32_t)pp.at;
        if (last_leaf_ >= 0) {
            uint64_t a = w_->leaf_keys[2 * last_leaf_ + 1], b = w_->leaf_keys[2 * leaf];
            if (a > b)
                return false;
            if (a == b) {
                if (x_->key_length > 8) {
                    // Read again once the walk order is known.
                    int32_t t = w_->ties.size;
                    prep_chunks_resize(&w_->ties, t + 2);
                    w_->ties[t] = last_page_;
                    w_->ties[t + 1] = p;
                } else if (w_->leaf_recnos[2 * last_leaf_ + 1] >= w_->leaf_recnos[2 * leaf]) {
                    return false;
                }
            }
        }
        last_leaf_ = leaf;
        last_page_ = p;
        int32_t taken = w_->leaf_taken[leaf];
        w_->leaf_taken[leaf] = total_;
        if (taken > INT32_MAX - total_)
            return false;
        total_ += taken;
        return true;
    }

    // The pairs where one leaf ends and the next begins, that the first 8
    // key bytes left open.
    bool ties()
    {
        for (int32_t t = 0; t < w_->ties.size; t += 2) {
            uint8_t a[NDX_PAGE_SIZE], b[NDX_PAGE_SIZE];
            int32_t pa = w_->ties[t], pb = w_->ties[t + 1];
            if (!read_pages(x_, pa, 1, a) || !read_pages(x_, pb, 1, b) ||
                compare_pairs(x_, entry(x_, a, w_->pages[pa].n - 1), entry(x_, b, 0)) >= 0)
                return false;
        }
        prep_chunks_free(&w_->ties);
        return true;
    }

    // Step 3.
    bool place(int32_t pages)
    {
        for (int32_t p0 = 1; p0 < pages; p0 += PAGES) {
            int32_t k = std::min(PAGES, pages - p0);
            if (!read_pages(x_, p0, k, w_->window))
                return false;
            for (int32_t i = 0; i < k; i++) {
                const PrepPage &pp = w_->pages[p0 + i];
                if (pp.kind != (LEAF | SEEN))
                    continue;
                const uint8_t *page = w_->window + (size_t)i * NDX_PAGE_SIZE;
                int32_t at = w_->leaf_taken[(int32_t)pp.at];
                for (int j = 0; j < pp.n; j++) {
                    const uint8_t *e = entry(x_, page, j);
                    if (prep_key_taken(e + 8))
                        w_->entries[at++].a = (uint32_t)get_i32le(e + 4);
                }
            }
        }
        return true;
    }

    // Step 3 for an index read once: the records kept in file order put in
    // their places.
    void place_kept(int32_t pages)
    {
        int32_t from = 0;
        for (int32_t p = 1; p < pages; p++) {
            const PrepPage &pp = w_->pages[p];
            if (!(pp.kind & LEAF))
                continue;
            if (pp.kind & SEEN) {
                int32_t at = w_->leaf_taken[(int32_t)pp.at];
                for (int32_t j = 0; j < pp.taken; j++)
                    w_->entries[at + j].a = w_->order[from + j];
            }
            from += pp.taken;
        }
    }

    PrepWhole *w_;
    const IndexFile *x_;
    bool one_read_ = false;
    int32_t total_ = 0;
    int32_t last_leaf_ = -1, last_page_ = 0;
};

} // namespace

int32_t prep_bda_one_read = PREP_BDA_ONE_READ;

void prep_bda_free(PrepWhole *w)
{
    prep_chunks_free(&w->pages);
    prep_chunks_free(&w->children);
    prep_chunks_free(&w->leaf_keys);
    prep_chunks_free(&w->leaf_recnos);
    prep_chunks_free(&w->leaf_taken);
    prep_chunks_free(&w->ties);
}

bool prep_bda_walk(PrepBuild *b, bool *large)
{
    PrepWhole *w = &b->whole;
    bool done = Walk(w, b->low.bda_index).run(large);
    prep_bda_free(w);
    w->order.size = 0;
    if (!done)
        w->entries.size = 0;
    return done;
}
