// The decoded form of a boundary set (decoded.h): its checks, its build and
// its search. The file layouts are described in geo/bnd.cpp (headers) and
// geo/search.cpp (box tree, outlines).
//
// The search through the files walks the tree depth first and makes a
// candidate of each leaf entry whose box, and the box of every entry on
// the path down to it (the root entry's included), holds the point. So a
// leaf entry is a candidate exactly when the point lies in the
// intersection of those boxes, its reach; and the candidates come in the
// depth-first order of their leaves, each leaf's by name. The form keeps
// every leaf entry with its reach, in that order, and a grid over the
// reaches:
//
//   grid     cols x rows cells over the union of the reaches; each cell
//            lists, in depth-first order of their leaves (a leaf's in entry
//            order), the leaf entries whose reach meets it (the first of
//            each leaf marked): its reach, its record and where the
//            record's encoded outline starts, its place in the leaf's
//            candidate order (cell of a coordinate: see cell_of)
//   records  one per record some leaf names: its number and where its
//            encoded outline (geo/outline.h) starts in `words`
//
// A point then looks at its cell's few entries only, and meets the same
// candidates in the same order as the walk.
#include "geo/decoded.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "frame/mem.h"
#include "geo/bnd_int.h"
#include "geo/outline.h"
#include "geo/search.h"
#include "platform/ascii.h"
#include "platform/bytes.h"

namespace
{

struct Entry {
    BndBox reach;
    int32_t record;
    uint32_t at;  // the record's encoded outline in words
    int32_t leaf; // entries of one leaf share it and follow one another
    int32_t rank; // place in the leaf's candidate order
};

// In a cell's list, the first entry of each leaf is marked.
constexpr uint32_t FIRST_OF_LEAF = 0x80000000u;

struct Record {
    int32_t number;
    uint32_t at; // the encoded outline in words
};

// One axis of the grid: cell = (v - lo) * scale / 2^32, which never
// decreases with v and stays below the cell count for v from lo to hi.
struct Axis {
    int32_t lo = 0, hi = -1; // hi < lo: no entry has a reach
    uint64_t scale = 0;
    uint32_t cells = 0;

    void set(int32_t a, int32_t b, uint32_t n)
    {
        lo = a;
        hi = b;
        cells = n;
        scale = ((uint64_t)n << 32) / (uint64_t)((int64_t)hi - lo + 1);
    }
    uint32_t cell_of(int32_t v) const
    {
        return (uint32_t)(((uint64_t)((int64_t)v - lo) * scale) >> 32);
    }
};

constexpr size_t MAX_CELLS = 1 << 22;
// Sets of at most this many .BDY bytes index rings from BND_INDEX_POINTS
// points, larger ones from twice that.
constexpr int32_t SMALL_SET = 2 << 20;

} // namespace

struct BndDecoded {
    std::vector<Record> records;
    std::vector<uint32_t> words;
    Axis x, y;
    std::vector<Entry> entries;       // every leaf entry, in depth-first order
    std::vector<uint32_t> cell_start; // cols * rows + 1 positions in cell_entries
    std::vector<uint32_t> cell_entries;
    // Scratch of the search: the candidates of the point.
    std::vector<int32_t> found;
};

namespace
{

// One file's bytes: its image, or a copy read past the cache.
struct Bytes {
    std::unique_ptr<uint8_t[]> copy;
    const uint8_t *data = nullptr;
    int32_t size = 0;
};

bool read_whole(BndFile *file, Bytes *b)
{
    b->size = file->size;
    if (!file->image) {
        b->copy.reset(new (std::nothrow) uint8_t[(size_t)file->size + 1]);
        if (!b->copy)
            return false;
    }
    b->data = bnd_file_span(file, 0, (uint32_t)file->size, b->copy.get());
    return b->data != nullptr;
}

BndBox box_at(const uint8_t *p)
{
    return BndBox{get_i32le(p), get_i32le(p + 4), get_i32le(p + 8), get_i32le(p + 12)};
}

BndBox meet(const BndBox &a, const BndBox &b)
{
    return BndBox{std::max(a.x1, b.x1), std::max(a.y1, b.y1), std::min(a.x2, b.x2),
                  std::min(a.y2, b.y2)};
}

bool empty(const BndBox &b)
{
    return b.x1 > b.x2 || b.y1 > b.y2;
}

bool holds(const BndBox &b, BndPoint p)
{
    return b.x2 >= p.x && p.x >= b.x1 && b.y2 >= p.y && b.y1 <= p.y;
}

// Builds the form from the two files' bytes; false when a check fails.
class Builder
{
  public:
    Builder(BndDecoded *d, const Bytes &bdg, const Bytes &bdy) : d_(d), bdg_(bdg), bdy_(bdy)
    {
        // The edge index of a small ring saves less than it costs: it is
        // kept only while the form stays small.
        index_points_ = bdy.size <= SMALL_SET ? BND_INDEX_POINTS : 2 * BND_INDEX_POINTS;
    }

    // Walks every node reachable from the root entry, depth first, with
    // the checks of the search through the files.
    bool walk(int32_t root_at)
    {
        if (root_at < 0 || (int64_t)root_at + BND_TREE_ENTRY > bdg_.size)
            return false;
        int32_t max_depth = (bdg_.size - BND_FILE_HEADER) / BND_TREE_NODE;
        if (max_depth < 1)
            max_depth = 1;
        struct Visit {
            int32_t off, depth;
            BndBox reach;
        };
        std::vector<Visit> stack;
        stack.push_back({get_i32le(bdg_.data + root_at), 1, box_at(bdg_.data + root_at + 4)});
        int32_t leaves = 0;
        while (!stack.empty()) {
            Visit v = stack.back();
            stack.pop_back();
            if (v.depth > max_depth || v.off < 0 || v.off >= bdg_.size ||
                !seen_.insert(v.off).second)
                return false;
            const uint8_t *p = bdg_.data + v.off;
            int n = std::clamp((int)get_i16le(p + 2), 0, BND_NODE_ENTRIES);
            if ((int64_t)v.off + 4 + n * BND_TREE_ENTRY > bdg_.size)
                return false;
            if (get_u16le(p) == 0) {
                for (int i = n - 1; i >= 0; i--) {
                    const uint8_t *e = p + 4 + i * BND_TREE_ENTRY;
                    stack.push_back({get_i32le(e), v.depth + 1, meet(v.reach, box_at(e + 4))});
                }
                continue;
            }
            size_t first = d_->entries.size();
            for (int i = 0; i < n; i++) {
                const uint8_t *e = p + 4 + i * BND_TREE_ENTRY;
                int32_t r = record(get_i32le(e));
                if (r < 0)
                    return false;
                d_->entries.push_back(
                    Entry{meet(v.reach, box_at(e + 4)), r, d_->records[(size_t)r].at, leaves, 0});
            }
            rank_leaf(first);
            leaves++;
        }
        return true;
    }

    // The grid over the reaches: about two cells an entry, fewer where
    // large reaches would be listed in too many cells.
    void grid(void)
    {
        BndBox all{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
        size_t n = 0;
        for (const Entry &e : d_->entries) {
            if (empty(e.reach))
                continue;
            all = BndBox{std::min(all.x1, e.reach.x1), std::min(all.y1, e.reach.y1),
                         std::max(all.x2, e.reach.x2), std::max(all.y2, e.reach.y2)};
            n++;
        }
        if (n == 0)
            return; // no point has a candidate
        double w = (double)all.x2 - all.x1 + 1, h = (double)all.y2 - all.y1 + 1;
        double cells = std::min((double)MAX_CELLS, 2.0 * (double)n);
        double cols = std::clamp(std::round(std::sqrt(cells * w / h)), 1.0, std::min(w, cells));
        double rows = std::clamp(std::round(cells / cols), 1.0, h);
        size_t limit = 16 * n + 4096;
        for (;;) {
            d_->x.set(all.x1, all.x2, (uint32_t)cols);
            d_->y.set(all.y1, all.y2, (uint32_t)rows);
            if (pairs(limit) <= limit || (cols == 1 && rows == 1))
                break;
            cols = std::max(1.0, std::floor(cols / 2));
            rows = std::max(1.0, std::floor(rows / 2));
        }
        fill();
    }

  private:
    // The index of the record at a .BDY offset, decoded on first sight; -1
    // when its header or outline does not lie inside the file.
    int32_t record(int32_t rec)
    {
        auto it = index_.find(rec);
        if (it != index_.end())
            return it->second;
        if (rec < 0 || (int64_t)rec + BND_RECORD_HEADER > bdy_.size)
            return -1;
        BoundaryHeader h;
        bnd_parse_header(bdy_.data + rec, &h);
        int64_t start = (int64_t)rec + BND_OUTLINE_OFFSET, pos = start;
        for (int r = 0; r < h.ring_count; r++) {
            if (pos + BND_RING_HEADER > bdy_.size)
                return -1;
            int16_t n = get_i16le(bdy_.data + pos);
            pos += BND_RING_HEADER + (int64_t)BND_POINT_SIZE * (n > 0 ? n : 1);
            if (pos > bdy_.size)
                return -1;
        }
        size_t at = bnd_outline_encode(bdy_.data, start, h.ring_count, index_points_, &d_->words);
        d_->records.push_back(Record{h.number, (uint32_t)at});
        names_.emplace_back(h.name, h.name + sizeof h.name);
        int32_t index = (int32_t)d_->records.size() - 1;
        index_.emplace(rec, index);
        return index;
    }

    // The candidate order of a leaf's entries (from first on): the search
    // through the files inserts each new candidate before the first whose
    // name is equal or greater (case-insensitive, 40 characters), so its
    // list runs by name, and among equal names the later entry comes
    // first. Any subset of the entries keeps that order.
    void rank_leaf(size_t first)
    {
        Entry *e = d_->entries.data() + first;
        int n = (int)(d_->entries.size() - first);
        // The rank of an entry: the entries that come before it.
        for (int a = 0; a < n; a++) {
            e[a].rank = 0;
            for (int b = 0; b < n; b++) {
                int c = ascii_compare_folded(names_[(size_t)e[b].record].data(),
                                             names_[(size_t)e[a].record].data(), BND_NAME_MAX);
                e[a].rank += c < 0 || (c == 0 && b > a);
            }
        }
    }

    // Calls fn(cell) for each cell a reach meets.
    template <typename Fn> void each_cell(const BndBox &r, Fn fn)
    {
        uint32_t c1 = d_->x.cell_of(r.x1), c2 = d_->x.cell_of(r.x2);
        uint32_t r1 = d_->y.cell_of(r.y1), r2 = d_->y.cell_of(r.y2);
        for (uint32_t row = r1; row <= r2; row++)
            for (uint32_t col = c1; col <= c2; col++)
                fn((size_t)row * d_->x.cells + col);
    }

    // The (entry, cell) pairs of the grid; stops counting above limit.
    size_t pairs(size_t limit)
    {
        size_t total = 0;
        for (const Entry &e : d_->entries) {
            if (empty(e.reach))
                continue;
            total += (size_t)(d_->x.cell_of(e.reach.x2) - d_->x.cell_of(e.reach.x1) + 1) *
                     (d_->y.cell_of(e.reach.y2) - d_->y.cell_of(e.reach.y1) + 1);
            if (total > limit)
                break;
        }
        return total;
    }

    // Two passes over the same pairs: the counts, then the lists.
    void fill(void)
    {
        std::vector<uint32_t> &start = d_->cell_start;
        start.assign((size_t)d_->x.cells * d_->y.cells + 1, 0);
        for (const Entry &e : d_->entries)
            if (!empty(e.reach))
                each_cell(e.reach, [&](size_t c) { start[c + 1]++; });
        for (size_t c = 1; c < start.size(); c++)
            start[c] += start[c - 1];
        d_->cell_entries.resize(start.back());
        std::vector<uint32_t> at(start.begin(), start.end() - 1);
        for (size_t i = 0; i < d_->entries.size(); i++)
            if (!empty(d_->entries[i].reach))
                each_cell(d_->entries[i].reach, [&](size_t c) {
                    bool first = at[c] == start[c] ||
                                 d_->entries[d_->cell_entries[at[c] - 1] & ~FIRST_OF_LEAF].leaf !=
                                     d_->entries[i].leaf;
                    d_->cell_entries[at[c]++] = (uint32_t)i | (first ? FIRST_OF_LEAF : 0);
                });
    }

    BndDecoded *d_;
    const Bytes &bdg_;
    const Bytes &bdy_;
    int32_t index_points_;
    std::unordered_set<int32_t> seen_;
    std::unordered_map<int32_t, int32_t> index_;
    std::vector<std::vector<char>> names_;
};

// The block a candidate of the search through the files takes, asked for
// and given back at once: false when none could be had.
bool take_block(void)
{
    const int16_t no_abort = mem_no_abort;
    mem_no_abort = 1;
    void *p = mem_alloc(sizeof(BoundaryCandidate));
    mem_no_abort = no_abort;
    if (!p)
        return false;
    mem_free(p);
    return true;
}

} // namespace

int bnd_use_decoded = 1;

int bnd_decode(BoundarySet *set)
{
    bnd_decoded_free(set);
    BndFile *bdg = &set->bdg_file, *bdy = &set->bdy_file;
    if (!bnd_use_decoded || bdg->handle == 0 || bdy->handle == 0 || bdg->size > BND_DECODE_LIMIT ||
        bdy->size > BND_DECODE_LIMIT)
        return 0;
    std::unique_ptr<BndDecoded> d(new (std::nothrow) BndDecoded);
    if (!d)
        return 0;
    try {
        if (set->bdg_root != 0) {
            Bytes g, y;
            if (!read_whole(bdg, &g) || !read_whole(bdy, &y))
                return 0;
            // Room for the encoded outlines at once (within twice the
            // .BDY's words), so that growing them leaves no holes behind.
            d->words.reserve((size_t)y.size / 2);
            Builder builder(d.get(), g, y);
            if (!builder.walk(set->bdg_root))
                return 0;
            builder.grid();
            // What the form keeps for the set's life, without the room that
            // growing it left.
            d->words.shrink_to_fit();
            d->records.shrink_to_fit();
        }
        d->found.reserve(16);
    } catch (const std::bad_alloc &) {
        return 0;
    }
    set->decoded = d.release();
    return 1;
}

void bnd_decoded_free(BoundarySet *set)
{
    delete set->decoded;
    set->decoded = nullptr;
}

// The candidates are the entries of the point's cell whose reach holds it.
// Leaf by leaf, as the walk meets them: a block for each candidate in
// entry order (a block that cannot be had ends the search with the
// candidates found so far), then the leaf's candidates in their order.
// Then the first candidate whose outline holds the point.
int32_t bnd_decoded_find(BndDecoded *d, BndPoint p)
{
    int32_t r = bnd_decoded_find_record(d, p);
    return r < 0 ? 0 : d->records[(size_t)r].number;
}

int32_t bnd_decoded_records(const BndDecoded *d)
{
    return (int32_t)d->records.size();
}

int32_t bnd_decoded_number(const BndDecoded *d, int32_t record)
{
    return d->records[(size_t)record].number;
}

// The grid's cells, row by row; a point outside the grid comes last.
uint32_t bnd_decoded_places(const BndDecoded *d)
{
    return d->cell_start.empty() ? 1 : (uint32_t)d->cell_start.size();
}

uint32_t bnd_decoded_place(const BndDecoded *d, BndPoint p)
{
    const uint32_t cells = bnd_decoded_places(d) - 1; // the place after them: outside
    if (cells == 0 || p.x < d->x.lo || p.x > d->x.hi || p.y < d->y.lo || p.y > d->y.hi)
        return cells;
    return d->y.cell_of(p.y) * d->x.cells + d->x.cell_of(p.x);
}

int32_t bnd_decoded_find_record(BndDecoded *d, BndPoint p)
{
    const size_t c = bnd_decoded_place(d, p);
    if (c + 1 == bnd_decoded_places(d))
        return -1; // outside the grid
    const uint32_t *at = d->cell_entries.data() + d->cell_start[c];
    const uint32_t *end = d->cell_entries.data() + d->cell_start[c + 1];
    std::vector<int32_t> &found = d->found; // entries
    found.clear();
    bool short_of_memory = false;
    while (at < end && !short_of_memory) {
        // The candidates of one leaf, by rank.
        int32_t by_rank[BND_NODE_ENTRIES];
        unsigned ranks = 0;
        do {
            uint32_t i = *at & ~FIRST_OF_LEAF;
            const Entry &e = d->entries[i];
            if (holds(e.reach, p)) {
                if (!take_block()) {
                    short_of_memory = true;
                    break;
                }
                by_rank[e.rank] = (int32_t)i;
                ranks |= 1u << e.rank;
            }
        } while (++at < end && !(*at & FIRST_OF_LEAF));
        for (; ranks; ranks &= ranks - 1)
            found.push_back(by_rank[__builtin_ctz(ranks)]);
    }
    for (int32_t i : found) {
        const Entry &e = d->entries[(size_t)i];
        if (bnd_outline_count(d->words.data() + e.at, p) & 1)
            return e.record;
    }
    return -1;
}
