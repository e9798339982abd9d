// Pass 1 of a level taken whole (geo/prep_int.h), for a level whose higher
// set has its decoded form (geo/decoded.h) or that has no higher set:
//
//   1. walk the whole .BDA, noting each taken boundary's .BDY offset (in
//      .BDA order: its place there is its seq), from reads of the file in
//      order where the walk could not fail (geo/prep_bda.cpp);
//   2. read every header in ascending offset order, the .BDY window by
//      window (WINDOW bytes in one read past the block cache where a
//      window holds DENSE headers or more, else each header through the
//      cache), keeping the number and the name; find the label points'
//      parents in the decoded form, in batches, each batch in the order
//      of its points' places there (see bnd_decoded_place), and keep the
//      parents' ranks;
//   3. in .BDA order: show each boundary (and the warning for one in no
//      parent); a header outside the .BDY fails the operation in its turn,
//      a damaged .BDA after the last boundary walked;
//   4. sort the keys: by parent (in the order of the parents' numbers as
//      key bytes), then within each parent by name and number, and fill
//      cur bottom up (ndx_fill_*), each key once.
//
// What the operation shows, the keys cur holds and the rows written are
// those of taking the boundaries one by one: the order of the header reads
// differs, and so does the order of the searches, which for a decoded set
// read nothing and answer each point alike in any order. A level of more
// than prep_whole_max boundaries or prep_names_max bytes of long names is
// given back to the rounds of geo/prep_rounds.cpp before anything is shown.
//
// Memory: 16 bytes per boundary (PrepEntry), 4 for its place in `order`,
// the names longer than 8 characters, and 14 per search of a batch; all
// from mem_alloc in chunks.
#include "geo/prep_int.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

#include "frame/abort.h"
#include "frame/mem.h"
#include "geo/bnd.h"
#include "geo/bnd_int.h"
#include "geo/decoded.h"
#include "platform/bytes.h"

int32_t prep_whole_max = PREP_WHOLE_MAX;
int32_t prep_names_max = PREP_NAMES_MAX;
int32_t prep_batch_max = PREP_BATCH_MAX;

namespace
{

constexpr int32_t WINDOW = PREP_WINDOW;
constexpr int32_t DENSE = 16;
// Entries are met out of order: each is asked for this many turns ahead.
constexpr int32_t AHEAD = 16;
// Searches are put in the order of their places in groups of near places,
// at most this many groups.
constexpr uint64_t GROUPS = 1 << 14;

// A random-access iterator over an array of chunks, for std::sort.
struct OrderIt {
    using iterator_category = std::random_access_iterator_tag;
    using value_type = uint32_t;
    using difference_type = int32_t;
    using pointer = uint32_t *;
    using reference = uint32_t &;
    PrepChunks<uint32_t> *c;
    int32_t i;
    reference operator*() const { return (*c)[i]; }
    reference operator[](difference_type k) const { return (*c)[i + k]; }
    OrderIt &operator++() { return ++i, *this; }
    OrderIt &operator--() { return --i, *this; }
    OrderIt operator++(int) { return {c, i++}; }
    OrderIt operator--(int) { return {c, i--}; }
    OrderIt &operator+=(difference_type k) { return i += k, *this; }
    OrderIt &operator-=(difference_type k) { return i -= k, *this; }
    OrderIt operator+(difference_type k) const { return {c, i + k}; }
    OrderIt operator-(difference_type k) const { return {c, i - k}; }
    difference_type operator-(const OrderIt &o) const { return i - o.i; }
    bool operator==(const OrderIt &o) const { return i == o.i; }
    bool operator!=(const OrderIt &o) const { return i != o.i; }
    bool operator<(const OrderIt &o) const { return i < o.i; }
    bool operator>(const OrderIt &o) const { return i > o.i; }
    bool operator<=(const OrderIt &o) const { return i <= o.i; }
    bool operator>=(const OrderIt &o) const { return i >= o.i; }
};

// ---- Names ------------------------------------------------------------------------

struct Name {
    const char *p;
    size_t n;
};

size_t length_of(const PrepEntry &e)
{
    return e.a >> PREP_RANK_BITS;
}

uint32_t rank_of(const PrepEntry &e)
{
    return e.a & PREP_RANK_MASK;
}

Name name_of(const PrepWhole *w, const PrepEntry &e)
{
    size_t n = length_of(e);
    if (n <= sizeof e.name)
        return {reinterpret_cast<const char *>(e.name), n};
    return {reinterpret_cast<const char *>(&w->names[(int32_t)get_u32le(e.name)]), n};
}

// Keeps the header's parent rank and name in the entry (a longer name in
// the store); false when the store is full.
bool keep(PrepWhole *w, PrepEntry *e, int32_t rank, const BoundaryHeader &h)
{
    size_t n = strnlen(h.name, BND_NAME_MAX);
    e->a = (uint32_t)rank | (uint32_t)n << PREP_RANK_BITS;
    e->number = h.number;
    memset(e->name, 0, sizeof e->name);
    if (n <= sizeof e->name) {
        memcpy(e->name, h.name, n);
        return true;
    }
    PrepChunks<uint8_t> *s = &w->names;
    int32_t at = s->size;
    if ((at & (PrepChunks<uint8_t>::PER - 1)) + (int32_t)n > PrepChunks<uint8_t>::PER)
        at = (at | (PrepChunks<uint8_t>::PER - 1)) + 1; // a name never spans two chunks
    if (at + (int32_t)n > prep_names_max)
        return false;
    prep_chunks_resize(s, at + (int32_t)n);
    memcpy(&(*s)[at], h.name, n);
    put_u32le(e->name, (uint32_t)at);
    return true;
}

// The order of two entries' keys within one parent: name bytes (NUL-padded
// to 40), then number bytes.
int compare_keys(const PrepWhole *w, const PrepEntry &x, const PrepEntry &y)
{
    if (length_of(x) <= sizeof x.name && length_of(y) <= sizeof y.name) {
        // Both names whole in the entries: eight bytes, NUL-padded, as one
        // number in byte order.
        uint64_t a, b;
        memcpy(&a, x.name, sizeof a);
        memcpy(&b, y.name, sizeof b);
        if (a != b)
            return __builtin_bswap64(a) < __builtin_bswap64(b) ? -1 : 1;
    } else {
        Name a = name_of(w, x), b = name_of(w, y);
        int c = memcmp(a.p, b.p, std::min(a.n, b.n));
        if (c != 0)
            return c;
        if (a.n != b.n)
            return a.n < b.n ? -1 : 1;
    }
    uint32_t m = __builtin_bswap32((uint32_t)x.number), n = __builtin_bswap32((uint32_t)y.number);
    return m < n ? -1 : (m > n ? 1 : 0);
}

// ---- Parents ----------------------------------------------------------------------

// The ranks of the higher set's records: their numbers (and 0, for a point
// in none) in the order their key bytes sort, one rank per number.
void rank_parents(PrepWhole *w, BndDecoded *high)
{
    int32_t records = high ? bnd_decoded_records(high) : 0; // below PREP_RANK_MASK
    // order: the records by number bytes; -1 (none) counts as number 0.
    prep_chunks_resize(&w->order, records + 1);
    for (int32_t r = 0; r <= records; r++)
        w->order[r] = (uint32_t)(r - 1);
    auto number = [&](uint32_t r) {
        return (int32_t)r < 0 ? 0 : bnd_decoded_number(high, (int32_t)r);
    };
    auto bytes = [&](uint32_t r) { return __builtin_bswap32((uint32_t)number(r)); };
    std::sort(OrderIt{&w->order, 0}, OrderIt{&w->order, records + 1},
              [&](uint32_t a, uint32_t b) { return bytes(a) < bytes(b); });
    prep_chunks_resize(&w->rank_of, records + 1);
    prep_chunks_resize(&w->parents, 0);
    for (int32_t k = 0; k <= records; k++) {
        uint32_t r = w->order[k];
        if (k == 0 || bytes(r) != bytes(w->order[k - 1])) {
            prep_chunks_resize(&w->parents, w->parents.size + 1);
            w->parents[w->parents.size - 1] = number(r);
        }
        w->rank_of[(int32_t)(r + 1)] = w->parents.size - 1;
    }
}

// ---- Steps --------------------------------------------------------------------------

// Step 1; false when the walk failed (a damaged .BDA) after the boundaries
// noted; *large when the level is too large to be taken whole.
bool walk(PrepBuild *b, bool *large)
{
    PrepWhole *w = &b->whole;
    IndexFile *bda = b->low.bda_index;
    uint8_t key[NDX_MAX_KEY_LENGTH + 2] = {};
    int32_t recno;
    *large = false;
    if (ndx_rewind(bda) != DBF_OK)
        prep_fail_with(APP_ABORT_PREPARE, "Error reading boundary file %s.BDA", b->low.root);
    if (prep_bda_walk(b, large))
        return true;
    bnd_read_bda_whole(&b->low);
    for (;;) {
        int16_t rc = ndx_next(bda, key, &recno);
        if (rc == NDX_END || rc == NDX_EMPTY_PAGE)
            return true;
        // A walk that fails is a damaged index, not the end of the level.
        if (rc != DBF_OK)
            return false;
        if (!prep_key_taken(key))
            continue;
        if (w->entries.size >= prep_whole_max) {
            *large = true;
            return true;
        }
        int32_t seq = w->entries.size;
        prep_chunks_resize(&w->entries, seq + 1);
        w->entries[seq].a = (uint32_t)recno;
    }
}

// The searches of the batch's queries, made in the order of their points'
// places in the decoded form (grouped by a counting sort); each entry
// takes its parent's rank. *batch is 0 after.
void search_batch(PrepWhole *w, BndDecoded *high, int32_t *batch)
{
    const int32_t m = *batch;
    *batch = 0;
    if (m == 0)
        return;
    const uint64_t places = bnd_decoded_places(high);
    const uint32_t groups = (uint32_t)std::min<uint64_t>(places, GROUPS);
    auto group_of = [&](const PrepQuery &q) {
        return (int32_t)(bnd_decoded_place(high, q.label) * groups / places);
    };
    prep_chunks_resize(&w->places, (int32_t)groups + 1);
    prep_chunks_clear(&w->places);
    for (int32_t q = 0; q < m; q++)
        w->places[group_of(w->queries[q]) + 1]++;
    for (int32_t g = 1; g <= (int32_t)groups; g++)
        w->places[g] += w->places[g - 1];
    prep_chunks_resize(&w->by_place, m);
    for (int32_t q = 0; q < m; q++)
        w->by_place[(int32_t)w->places[group_of(w->queries[q])]++] = (uint16_t)q;
    // Queries and entries are met out of order: each query is asked for
    // two turns ahead, its entry one.
    for (int32_t k = 0; k < m; k++) {
        if (k + 2 * AHEAD < m)
            __builtin_prefetch(&w->queries[w->by_place[k + 2 * AHEAD]]);
        if (k + AHEAD < m)
            __builtin_prefetch(&w->entries[w->queries[w->by_place[k + AHEAD]].seq], 1);
        const PrepQuery &q = w->queries[w->by_place[k]];
        int32_t parent = bnd_decoded_find_record(high, q.label);
        w->entries[q.seq].a |= (uint32_t)w->rank_of[parent + 1];
    }
}

// Step 2; false when the name store is full.
bool read_headers(PrepBuild *b, BndDecoded *high)
{
    PrepWhole *w = &b->whole;
    BndFile *bdy = &b->low.bdy_file;
    const int32_t n = w->entries.size;
    const int32_t windows = (int32_t)(((int64_t)bdy->size + WINDOW - 1) / WINDOW);
    // The entries by window: counts, then where each window's run ends.
    prep_chunks_resize(&w->counts, windows + 1);
    prep_chunks_clear(&w->counts);
    int32_t readable = 0;
    for (int32_t s = 0; s < n; s++) {
        PrepEntry &e = w->entries[s];
        int32_t rec = (int32_t)e.a;
        if (rec < 0 || (int64_t)rec + BND_RECORD_HEADER > bdy->size) {
            e.a = PREP_UNREADABLE;
            continue;
        }
        w->counts[rec / WINDOW + 1]++;
        readable++;
    }
    for (int32_t k = 1; k <= windows; k++)
        w->counts[k] += w->counts[k - 1];
    rank_parents(w, high);
    prep_chunks_resize(&w->order, readable);
    for (int32_t s = 0; s < n; s++)
        if (w->entries[s].a != PREP_UNREADABLE)
            w->order[(int32_t)w->counts[(int32_t)w->entries[s].a / WINDOW]++] = (uint32_t)s;
    if (!bdy->image && !w->window)
        w->window = new (std::nothrow) uint8_t[WINDOW + BND_RECORD_HEADER];
    if (high)
        prep_chunks_resize(&w->queries, std::min(readable, prep_batch_max));

    int32_t batch = 0; // queries not yet searched
    for (int32_t k = 0, lo = 0; k < windows; lo = (int32_t)w->counts[k], k++) {
        int32_t hi = (int32_t)w->counts[k];
        if (lo == hi)
            continue;
        int64_t off = (int64_t)k * WINDOW;
        int64_t len = std::min<int64_t>(bdy->size - off, WINDOW + BND_RECORD_HEADER - 1);
        const uint8_t *p = nullptr;
        if (hi - lo >= DENSE && (bdy->image || w->window))
            p = bnd_file_span(bdy, (int32_t)off, (uint32_t)len, w->window);
        for (int32_t j = lo; j < hi; j++) {
            if (j + AHEAD < hi)
                __builtin_prefetch(&w->entries[(int32_t)w->order[j + AHEAD]], 1);
            int32_t seq = (int32_t)w->order[j];
            PrepEntry &e = w->entries[seq];
            int32_t rec = (int32_t)e.a;
            BoundaryHeader h;
            if (p)
                bnd_parse_header(p + (rec - off), &h);
            else
                (void)bnd_read_header(bdy, rec, &h); // it lies in the file
            if (!keep(w, &e, high ? 0 : w->rank_of[0], h))
                return false;
            if (high) {
                w->queries[batch++] = PrepQuery{h.label, seq};
                if (batch == prep_batch_max)
                    search_batch(w, high, &batch);
            }
        }
    }
    search_batch(w, high, &batch);
    return true;
}

// Step 3.
void show(PrepBuild *b, int i, bool with_high, bool walked)
{
    PrepWhole *w = &b->whole;
    for (int32_t s = 0; s < w->entries.size; s++) {
        const PrepEntry &e = w->entries[s];
        if (e.a == PREP_UNREADABLE)
            prep_fail_with(APP_ABORT_PREPARE, "Error reading boundary file %s.BDY", b->low.root);
        Name name = name_of(w, e);
        int32_t parent = w->parents[(int32_t)rank_of(e)];
        prep_show_boundary(b, i, name.p, name.n, with_high && parent == 0);
    }
    if (!walked)
        prep_fail_with(APP_ABORT_PREPARE, "Error reading boundary file %s.BDA", b->low.root);
}

[[noreturn]] void fail_index(PrepBuild *b, int i)
{
    prep_fail_with(APP_ABORT_PREPARE, "Error writing local index file %s", b->chain[i].temp_index);
}

// Step 4.
void fill_index(PrepBuild *b, int i, int32_t first_row)
{
    PrepWhole *w = &b->whole;
    const int32_t n = w->entries.size, ranks = w->parents.size;
    prep_chunks_resize(&w->counts, ranks + 1);
    prep_chunks_clear(&w->counts);
    for (int32_t s = 0; s < n; s++)
        w->counts[(int32_t)rank_of(w->entries[s]) + 1]++;
    for (int32_t r = 1; r <= ranks; r++)
        w->counts[r] += w->counts[r - 1];
    prep_chunks_resize(&w->order, n);
    for (int32_t s = 0; s < n; s++)
        w->order[(int32_t)w->counts[(int32_t)rank_of(w->entries[s])]++] = (uint32_t)s;

    auto less = [&](uint32_t x, uint32_t y) {
        return compare_keys(w, w->entries[(int32_t)x], w->entries[(int32_t)y]) < 0;
    };
    if (ndx_fill_start(b->cur, &w->fill) != DBF_OK)
        fail_index(b, i);
    PrepKey key;
    for (int32_t r = 0, lo = 0; r < ranks; lo = (int32_t)w->counts[r], r++) {
        int32_t hi = (int32_t)w->counts[r];
        // Within a parent the .BDA order is often the key order already.
        // The parent's entries lie anywhere: each is asked for ahead.
        bool sorted = true;
        for (int32_t k = lo; k < hi && sorted; k++) {
            if (k + AHEAD < hi)
                __builtin_prefetch(&w->entries[(int32_t)w->order[k + AHEAD]]);
            sorted = k == lo || !less(w->order[k], w->order[k - 1]);
        }
        if (!sorted)
            std::sort(OrderIt{&w->order, lo}, OrderIt{&w->order, hi}, less);
        for (int32_t k = lo; k < hi; k++) {
            const PrepEntry &e = w->entries[(int32_t)w->order[k]];
            if (k > lo && compare_keys(w, w->entries[(int32_t)w->order[k - 1]], e) == 0)
                continue; // the same key: the index keeps it once
            Name name = name_of(w, e);
            memset(&key, 0, sizeof key);
            put_u32le(key.parent, (uint32_t)w->parents[r]);
            memcpy(key.name, name.p, name.n);
            put_u32le(key.number, (uint32_t)e.number);
            put_u32le(key.first_row, (uint32_t)first_row);
            if (ndx_fill_add(w->fill, &key, 1) != DBF_OK)
                fail_index(b, i);
        }
    }
    // The fill stays held while it finishes (its allocations may abort);
    // finishing releases it either way.
    int16_t rc = ndx_fill_finish(w->fill);
    w->fill = nullptr;
    if (rc != DBF_OK)
        fail_index(b, i);
}

} // namespace

void prep_whole_free(PrepWhole *w)
{
    prep_chunks_free(&w->entries);
    prep_chunks_free(&w->order);
    prep_chunks_free(&w->queries);
    prep_chunks_free(&w->by_place);
    prep_chunks_free(&w->places);
    prep_chunks_free(&w->names);
    prep_chunks_free(&w->counts);
    prep_chunks_free(&w->rank_of);
    prep_chunks_free(&w->parents);
    prep_bda_free(w);
    delete[] w->window;
    w->window = nullptr;
    ndx_fill_free(w->fill);
    w->fill = nullptr;
}

int32_t prep_collect_whole(PrepBuild *b, int i, bool with_high)
{
    PrepWhole *w = &b->whole;
    BndDecoded *high = with_high ? b->high.decoded : nullptr;
    if (high && bnd_decoded_records(high) >= (int32_t)PREP_RANK_MASK)
        return -1; // more parents than an entry can rank
    const int32_t first_row = prep_row_count(b) + 1;
    bool large;
    bool walked = walk(b, &large);
    if (large || !read_headers(b, high)) {
        prep_whole_free(w);
        return -1;
    }
    show(b, i, with_high, walked);
    fill_index(b, i, first_row);
    int32_t taken = w->entries.size;
    prep_whole_free(w);
    return taken;
}
