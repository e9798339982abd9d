// Edge indexes of outlines (outline.h).
//
// Outline bytes are read from the file image, whose bytes are the ones the
// block cache delivers for offsets inside the file (geo/bnd.h), so an index
// counts the crossings of the very bytes the edge-by-edge test reads. The
// outline layout is described in geo/search.cpp, its sizes in search.h.
#include "geo/outline.h"

#include <algorithm>
#include <cstddef>
#include <unordered_map>
#include <utility>
#include <vector>

#include "geo/search.h"
#include "platform/bytes.h"

namespace
{

// Edge index of one ring: its y range cut into bands, and for each band
// the edges whose y span meets it. Only edges that can cross a ray at some
// y of a band are listed there: an edge from A to B counts for the ray at
// y only when min(A.y, B.y) <= y < max(A.y, B.y). Points are read from the
// file image (the same bytes the cache delivers for offsets in the file).
struct RingIndex {
    int32_t first;  // image offset of the ring's first point
    int32_t points; // stored points
    int32_t ymin, ymax;
    int32_t bands;               // 0: every edge is tested
    std::vector<uint32_t> start; // bands + 1 positions in edges
    std::vector<uint32_t> edges; // edge j joins points j - 1 and j
};

constexpr int32_t INDEX_MIN_POINTS = 32;       // smaller rings are tested edge by edge
constexpr size_t INDEX_MAX_ENTRIES = 32 << 20; // per file

} // namespace

struct BndRecordIndex {
    std::vector<RingIndex> rings;
};

struct BndOutlines {
    std::unordered_map<int32_t, BndRecordIndex> records;
    size_t entries = 0;
};

namespace
{

BndPoint image_point(const uint8_t *image, int64_t off)
{
    return BndPoint{get_i32le(image + off), get_i32le(image + off + 4)};
}

int32_t band_of(const RingIndex &r, int32_t y)
{
    int64_t span = (int64_t)r.ymax - r.ymin + 1;
    return (int32_t)(((int64_t)y - r.ymin) * r.bands / span);
}

// Entries that bands would take; stops counting above limit.
size_t count_entries(const RingIndex &r, const uint8_t *image, size_t limit)
{
    size_t n = 0;
    for (int32_t j = 1; j < r.points && n <= limit; j++) {
        int32_t ay = image_point(image, r.first + 8 * (j - 1)).y;
        int32_t by = image_point(image, r.first + 8 * j).y;
        if (ay != by)
            n += (size_t)(band_of(r, std::max(ay, by)) - band_of(r, std::min(ay, by)) + 1);
    }
    return n;
}

// Calls fn(band, j) for each band that edge j (from point j - 1 to point
// j) meets, every edge that is not horizontal in point order.
template <typename Fn> void each_band_edge(const RingIndex &r, const uint8_t *image, Fn fn)
{
    for (int32_t j = 1; j < r.points; j++) {
        int32_t ay = image_point(image, r.first + 8 * (j - 1)).y;
        int32_t by = image_point(image, r.first + 8 * j).y;
        if (ay == by)
            continue;
        for (int32_t b = band_of(r, std::min(ay, by)); b <= band_of(r, std::max(ay, by)); b++)
            fn(b, j);
    }
}

void index_ring(RingIndex *r, const uint8_t *image)
{
    r->bands = 0;
    if (r->points < INDEX_MIN_POINTS)
        return;
    r->ymin = INT32_MAX;
    r->ymax = INT32_MIN;
    for (int32_t j = 0; j < r->points; j++) {
        int32_t y = image_point(image, r->first + 8 * j).y;
        r->ymin = std::min(r->ymin, y);
        r->ymax = std::max(r->ymax, y);
    }
    // Fewer bands where long edges would be listed in too many of them.
    size_t limit = 8 * (size_t)r->points + 64;
    for (r->bands = r->points / 4; r->bands > 1; r->bands /= 2)
        if (count_entries(*r, image, limit) <= limit)
            break;
    if (r->bands <= 1) {
        r->bands = 0;
        return;
    }
    // Two passes over the same (band, edge) pairs: the counts, then the
    // lists.
    r->start.assign((size_t)r->bands + 1, 0);
    each_band_edge(*r, image, [&](int32_t b, int32_t) { r->start[(size_t)b + 1]++; });
    for (int32_t b = 0; b < r->bands; b++)
        r->start[(size_t)b + 1] += r->start[(size_t)b];
    r->edges.resize(r->start[(size_t)r->bands]);
    std::vector<uint32_t> fill(r->start.begin(), r->start.end() - 1);
    each_band_edge(*r, image,
                   [&](int32_t b, int32_t j) { r->edges[fill[(size_t)b]++] = (uint32_t)j; });
}

} // namespace

const BndRecordIndex *bnd_outline_find(const BndFile *bdy, int32_t record_offset)
{
    if (!bdy->outlines)
        return nullptr;
    auto it = bdy->outlines->records.find(record_offset);
    return it == bdy->outlines->records.end() ? nullptr : &it->second;
}

const BndRecordIndex *bnd_outline_add(BndFile *bdy, int32_t record_offset, int16_t ring_count)
{
    if (!bdy->outlines)
        bdy->outlines = new BndOutlines;
    BndOutlines *o = bdy->outlines;
    if (o->entries > INDEX_MAX_ENTRIES)
        return nullptr;
    BndRecordIndex ix;
    int64_t pos = (int64_t)record_offset + BND_OUTLINE_OFFSET;
    for (int r = 0; r < ring_count; r++) {
        RingIndex ring;
        int16_t n = get_i16le(bdy->image + pos);
        pos += BND_RING_HEADER;
        ring.first = (int32_t)pos;
        ring.points = n > 0 ? n : 0;
        pos += (int64_t)BND_POINT_SIZE * (n > 0 ? n : 1);
        index_ring(&ring, bdy->image);
        o->entries += ring.edges.size() + ring.start.size() + 1;
        ix.rings.push_back(std::move(ring));
    }
    return &(o->records[record_offset] = std::move(ix));
}

int bnd_outline_crossings(const BndRecordIndex *ix, const uint8_t *image, BndPoint p)
{
    int sum = 0;
    for (const RingIndex &r : ix->rings) {
        const uint8_t *pts = image + r.first;
        if (r.bands == 0) {
            for (int32_t j = 1; j < r.points; j++)
                sum += bnd_crosses(get_i32le(pts + 8 * (j - 1)), get_i32le(pts + 8 * (j - 1) + 4),
                                   get_i32le(pts + 8 * j), get_i32le(pts + 8 * j + 4), p.x, p.y);
            continue;
        }
        if (p.y < r.ymin || p.y >= r.ymax)
            continue; // no edge spans this y
        int32_t b = band_of(r, p.y);
        for (uint32_t e = r.start[(size_t)b]; e < r.start[(size_t)b + 1]; e++) {
            const uint8_t *a = pts + 8 * (r.edges[e] - 1);
            sum += bnd_crosses(get_i32le(a), get_i32le(a + 4), get_i32le(a + 8), get_i32le(a + 12),
                               p.x, p.y);
        }
    }
    return sum;
}

void bnd_outlines_release(BndFile *file)
{
    delete file->outlines;
    file->outlines = nullptr;
}
