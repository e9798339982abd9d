// Encoded outlines with edge indexes, and the crossing rule they serve.
//
// An outline's rings (geo/search.cpp gives the stored layout) are encoded
// into one run of 32-bit words: the points, and for a long ring an edge
// index that cuts its y range into bands and lists for each band the
// edges whose y span meets it, so that testing a point looks only at the
// edges of that point's band. An encoded outline counts the same
// crossings of the same points as the edge-by-edge test of the stored
// bytes, and sits in a few neighbouring cache lines of the host.
//
// Two users: the search through the files, which encodes each outline it
// has tested once when the .BDY is held whole in memory (its image,
// geo/bnd.h), and the decoded form of a set (geo/decoded.h), which encodes
// every outline at once.
//
// Ownership: the encoded outlines of a file hang on its BndFile
// (`outlines`), made on first use by bnd_outline_add and released by
// bnd_outlines_release, which bnd_file_close calls. A file's outlines are
// limited in size; past the limit, records are tested edge by edge.
#pragma once

#include <cstdint>
#include <vector>

#include "geo/bnd.h"

// The crossing rule of geo/search.h: 1 when the edge from (ax, ay) to
// (bx, by) crosses the ray from (px, py) towards increasing x, decided
// exactly. An edge counts when one end lies above py and the other at or
// below it (so horizontal edges never count), and when its crossing lies
// strictly right of px.
inline int bnd_crosses(int32_t ax, int32_t ay, int32_t bx, int32_t by, int32_t px, int32_t py)
{
    __extension__ typedef __int128 wide_t;
    if ((ay > py) == (by > py))
        return 0;
    if (ax > px && bx > px)
        return 1;
    if (ax <= px && bx <= px)
        return 0;
    // X = ax + (py - ay) * (bx - ax) / (by - ay) > px, decided exactly.
    wide_t num = (wide_t)((int64_t)py - ay) * ((int64_t)bx - ax);
    int64_t d = (int64_t)by - ay;
    wide_t rhs = (wide_t)((int64_t)px - ax) * d;
    return d > 0 ? num > rhs : num < rhs;
}

// Rings of fewer points get no edge index, unless a user asks for one from
// a smaller count.
constexpr int32_t BND_INDEX_POINTS = 32;

// Appends to *words the encoding of the outline of ring_count rings whose
// first ring header lies at image + pos (the caller has checked that every
// ring lies inside image), with an edge index for each ring of min_points
// points or more; returns where it starts in *words. Throws std::bad_alloc
// when no memory can be had.
size_t bnd_outline_encode(const uint8_t *image, int64_t pos, int16_t ring_count, int32_t min_points,
                          std::vector<uint32_t> *words);
// The crossings of the ray from p with an encoded outline.
int bnd_outline_count(const uint32_t *outline, BndPoint p);

// The encoded outline of the record at .BDY offset record_offset, or null
// when it has none yet.
const uint32_t *bnd_outline_find(const BndFile *bdy, int32_t record_offset);
// Encodes the outline of the record at record_offset, ring_count rings
// from BND_OUTLINE_OFFSET on, from the file's image. The caller has walked
// the outline already, so every ring lies in the image. Null when the
// file's budget is spent or no memory can be had.
const uint32_t *bnd_outline_add(BndFile *bdy, int32_t record_offset, int16_t ring_count);
// Releases every encoded outline of the file.
void bnd_outlines_release(BndFile *file);
