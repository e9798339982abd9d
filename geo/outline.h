// Edge indexes of boundary outlines, and the crossing rule they serve.
//
// When a .BDY is held whole in memory (its image, geo/bnd.h), the outline
// of each record the search has tested once is indexed: each ring's y range
// is cut into bands, and each band lists the edges whose y span meets it,
// so that testing the outline again for another point looks only at the
// edges of that point's band. The index counts the same crossings of the
// same bytes as the edge-by-edge test (geo/search.cpp).
//
// Ownership: the indexes of a file hang on its BndFile (`outlines`), made
// on first use by bnd_outline_add and released by bnd_outlines_release,
// which bnd_file_close calls. A file's indexes are limited in size; past
// the limit, records are tested edge by edge.
#pragma once

#include <cstdint>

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

// The edge index of one record's outline.
struct BndRecordIndex;

// The index of the record at .BDY offset record_offset, or null when it has
// none yet.
const BndRecordIndex *bnd_outline_find(const BndFile *bdy, int32_t record_offset);
// Indexes the outline of the record at record_offset, ring_count rings from
// BND_OUTLINE_OFFSET on, in the file's image. The caller has walked the
// outline already, so every ring lies in the image. Null when the file's
// index budget is spent.
const BndRecordIndex *bnd_outline_add(BndFile *bdy, int32_t record_offset, int16_t ring_count);
// The crossings of the ray from p with the indexed outline.
int bnd_outline_crossings(const BndRecordIndex *ix, const uint8_t *image, BndPoint p);
// Releases every index of the file.
void bnd_outlines_release(BndFile *file);
