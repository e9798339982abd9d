// Encoded outlines (outline.h).
//
// Outline bytes are read from a byte image of the .BDY (the file's image,
// whose bytes are the ones the block cache delivers for offsets inside the
// file, or the decoded form's copy of the file), so an encoded outline
// holds the very points the edge-by-edge test reads. The stored layout is
// described in geo/search.cpp, its sizes in search.h.
//
// Encoding, in 32-bit words (numbers signed where the file's are):
//
//   outline  1        ring count R (at least 0)
//            ...      R rings, one after another
//   ring     1        point count n (at least 0; a stored count below 0 is
//                     0: such a ring has no edge)
//            1        bands b; 0: every edge is tested
//            2        ymin, ymax of the points (equal when n < 2)
//            2        scale, low and high word (see band_of)
//            b + 1    when b > 0: where each band's edges start in the list
//                     (the last: the list's length E)
//            (E+1)/2  when b > 0: the list, 16-bit edge numbers two a word
//                     (the lower half first); edge j joins points j-1, j
//            2n       the points, x then y
//
// A band lists only the edges that can cross a ray at some y of the band:
// an edge from A to B counts for the ray at y only when min(A.y, B.y) <=
// y < max(A.y, B.y). So no edge of a ring counts for a y outside
// [ymin, ymax).
#include "geo/outline.h"

#include <algorithm>
#include <cstddef>
#include <new>
#include <unordered_map>
#include <vector>

#include "geo/search.h"
#include "platform/bytes.h"

namespace
{

constexpr size_t FILE_MAX_WORDS = 32 << 20; // encoded words per file
constexpr int RING_HEAD = 6;                // words before a ring's lists

// A ring as it is being encoded.
struct Ring {
    const uint8_t *points; // the stored points
    int32_t n;
    int32_t min_points; // smaller rings are tested edge by edge
    int32_t ymin, ymax;
    int32_t bands;
    uint64_t scale;
};

int32_t y_of(const Ring &r, int32_t j)
{
    return get_i32le(r.points + 8 * (size_t)j + 4);
}

// The band of a y from ymin to ymax: (y - ymin) * bands / span in fixed
// point (scale = bands * 2^32 / span, rounded down). Any function of y that
// never decreases and stays below bands serves, as long as the index is
// built and searched with the same one; the product stays below
// bands * 2^32, as y - ymin < span.
int32_t band_of(int32_t ymin, uint64_t scale, int32_t y)
{
    return (int32_t)(((uint64_t)((int64_t)y - ymin) * scale) >> 32);
}

void set_bands(Ring *r, int32_t bands)
{
    r->bands = bands;
    r->scale = ((uint64_t)bands << 32) / (uint64_t)((int64_t)r->ymax - r->ymin + 1);
}

// Calls fn(band, j) for each band that edge j meets, every edge that is
// not horizontal; stops when fn returns false.
template <typename Fn> void each_band_edge(const Ring &r, Fn fn)
{
    for (int32_t j = 1; j < r.n; j++) {
        int32_t ay = y_of(r, j - 1), by = y_of(r, j);
        if (ay == by)
            continue;
        int32_t last = band_of(r.ymin, r.scale, std::max(ay, by));
        for (int32_t b = band_of(r.ymin, r.scale, std::min(ay, by)); b <= last; b++)
            if (!fn(b, j))
                return;
    }
}

// Chooses the bands: fewer where long edges would be listed in too many
// of them.
void choose_bands(Ring *r)
{
    r->bands = 0;
    r->scale = 0;
    if (r->n < r->min_points)
        return;
    size_t limit = 8 * (size_t)r->n + 64;
    for (set_bands(r, r->n / 4); r->bands > 1; set_bands(r, r->bands / 2)) {
        size_t entries = 0;
        each_band_edge(*r, [&](int32_t, int32_t) { return ++entries <= limit; });
        if (entries <= limit)
            return;
    }
    r->bands = 0;
    r->scale = 0;
}

void encode_ring(Ring *r, std::vector<uint32_t> *w)
{
    r->ymin = r->ymax = 0;
    if (r->n >= 2) {
        r->ymin = INT32_MAX;
        r->ymax = INT32_MIN;
        for (int32_t j = 0; j < r->n; j++) {
            r->ymin = std::min(r->ymin, y_of(*r, j));
            r->ymax = std::max(r->ymax, y_of(*r, j));
        }
    }
    choose_bands(r);
    w->push_back((uint32_t)r->n);
    w->push_back((uint32_t)r->bands);
    w->push_back((uint32_t)r->ymin);
    w->push_back((uint32_t)r->ymax);
    w->push_back((uint32_t)r->scale);
    w->push_back((uint32_t)(r->scale >> 32));
    if (r->bands > 0) {
        // Two passes over the same (band, edge) pairs: the counts, then
        // the lists.
        size_t starts = w->size();
        w->resize(starts + (size_t)r->bands + 1, 0);
        each_band_edge(*r, [&](int32_t b, int32_t) {
            (*w)[starts + (size_t)b + 1]++;
            return true;
        });
        for (int32_t b = 0; b < r->bands; b++)
            (*w)[starts + (size_t)b + 1] += (*w)[starts + (size_t)b];
        uint32_t total = (*w)[starts + (size_t)r->bands];
        size_t list = w->size();
        w->resize(list + (total + 1) / 2, 0);
        std::vector<uint32_t> fill(w->begin() + (ptrdiff_t)starts,
                                   w->begin() + (ptrdiff_t)(starts + (size_t)r->bands));
        each_band_edge(*r, [&](int32_t b, int32_t j) {
            uint32_t e = fill[(size_t)b]++;
            (*w)[list + e / 2] |= (uint32_t)j << (16 * (e & 1));
            return true;
        });
    }
    for (int32_t j = 0; j < r->n; j++) {
        w->push_back(get_u32le(r->points + 8 * (size_t)j));
        w->push_back(get_u32le(r->points + 8 * (size_t)j + 4));
    }
}

inline int crosses_at(const uint32_t *pts, uint32_t j, BndPoint p)
{
    const uint32_t *a = pts + 2 * (j - 1);
    return bnd_crosses((int32_t)a[0], (int32_t)a[1], (int32_t)a[2], (int32_t)a[3], p.x, p.y);
}

} // namespace

struct BndOutlines {
    std::unordered_map<int32_t, size_t> at; // record offset -> start in words
    std::vector<uint32_t> words;
};

size_t bnd_outline_encode(const uint8_t *image, int64_t pos, int16_t ring_count, int32_t min_points,
                          std::vector<uint32_t> *words)
{
    size_t start = words->size();
    int16_t rings = ring_count > 0 ? ring_count : 0;
    words->push_back((uint32_t)rings);
    for (int k = 0; k < rings; k++) {
        int16_t n = get_i16le(image + pos);
        pos += BND_RING_HEADER;
        Ring r{image + pos, n > 0 ? n : 0, min_points, 0, 0, 0, 0};
        pos += (int64_t)BND_POINT_SIZE * (n > 0 ? n : 1);
        encode_ring(&r, words);
    }
    return start;
}

int bnd_outline_count(const uint32_t *w, BndPoint p)
{
    uint32_t rings = *w++;
    int sum = 0;
    for (uint32_t k = 0; k < rings; k++) {
        uint32_t n = w[0], bands = w[1];
        int32_t ymin = (int32_t)w[2], ymax = (int32_t)w[3];
        uint64_t scale = (uint64_t)w[5] << 32 | w[4];
        const uint32_t *starts = w + RING_HEAD;
        const uint32_t *list = starts + bands + 1;
        const uint32_t *pts = bands ? list + (starts[bands] + 1) / 2 : starts;
        w = pts + 2 * (size_t)n;
        if (p.y < ymin || p.y >= ymax)
            continue; // no edge spans this y
        if (bands == 0) {
            for (uint32_t j = 1; j < n; j++)
                sum += crosses_at(pts, j, p);
            continue;
        }
        int32_t b = band_of(ymin, scale, p.y);
        for (uint32_t e = starts[b]; e < starts[b + 1]; e++)
            sum += crosses_at(pts, (list[e / 2] >> (16 * (e & 1))) & 0xFFFF, p);
    }
    return sum;
}

const uint32_t *bnd_outline_find(const BndFile *bdy, int32_t record_offset)
{
    if (!bdy->outlines)
        return nullptr;
    auto it = bdy->outlines->at.find(record_offset);
    return it == bdy->outlines->at.end() ? nullptr : bdy->outlines->words.data() + it->second;
}

const uint32_t *bnd_outline_add(BndFile *bdy, int32_t record_offset, int16_t ring_count)
{
    try {
        if (!bdy->outlines)
            bdy->outlines = new BndOutlines;
        BndOutlines *o = bdy->outlines;
        if (o->words.size() > FILE_MAX_WORDS)
            return nullptr;
        size_t at = bnd_outline_encode(bdy->image, (int64_t)record_offset + BND_OUTLINE_OFFSET,
                                       ring_count, BND_INDEX_POINTS, &o->words);
        o->at[record_offset] = at;
        return o->words.data() + at;
    } catch (const std::bad_alloc &) {
        return nullptr; // tested edge by edge
    }
}

void bnd_outlines_release(BndFile *file)
{
    delete file->outlines;
    file->outlines = nullptr;
}
