// The box tree and the outlines of a boundary set decoded into memory, so
// that the spatial search (geo/search.h) answers a point without reading
// the files again.
//
// bnd_decode builds the form only for a set that passes every check the
// search through the files makes on the way, for every point at once: the
// root entry and every node reachable from it through any entry lie whole
// inside the .BDG, no node is reached twice, no path is deeper than the
// .BDG can hold, and every record a leaf names has its header and every
// byte of its outline (each ring's count, and its points, at least one)
// inside the .BDY. A set that fails a check (or is larger than
// BND_DECODE_LIMIT, or finds no memory) keeps no decoded form and is
// searched through the files as before. So for a decoded set every read
// the search would make lies inside the files, whose bytes do not depend
// on the block cache: the answers are the same, and the search through the
// files would never set `damaged`.
//
// The decoded search keeps the candidate order of the search through the
// files (tree order, by name within a leaf, a later equal name first) and
// takes from the allocator one block per candidate as that search does
// (given back at once), so that a shortage cuts the list at the same
// candidate. It never touches the block cache, which is the one departure:
// the reads of a decoded set's search no longer meet the cache's slots.
//
// Ownership: the form hangs on the set (`decoded`); bnd_close releases it.
#pragma once

#include <cstdint>

#include "geo/bnd.h"

// Sets whose .BDG or .BDY is larger are not decoded.
constexpr int32_t BND_DECODE_LIMIT = 32 * 1024 * 1024;

// Non-zero (the default): bnd_decode decodes the sets that pass its
// checks. Zero: it decodes none, so that tests can run the search through
// the files where the decoded form would serve.
extern int bnd_use_decoded;

// Decodes the open set's tree and outlines (replacing an earlier form). 1
// when the set now has its decoded form, 0 when it is searched through the
// files. Reads each file whole past the cache (one seek and one read, or
// from its image); a failed read is a set not decoded.
int bnd_decode(BoundarySet *set);
// The answer of bnd_find_containing for the point, from the decoded form.
int32_t bnd_decoded_find(BndDecoded *decoded, BndPoint point);
// The same search: the record (from 0) whose number bnd_decoded_find
// answers, or -1 when no candidate holds the point (answer 0).
int32_t bnd_decoded_find_record(BndDecoded *decoded, BndPoint point);
// The place of a point in the form, a number below bnd_decoded_places:
// points of one place look at the same few entries and outlines, and
// places of near numbers at neighbouring ones, so that searches made in
// the order of their points' places keep reusing what the host's caches
// hold. The answers do not depend on the order of the searches.
uint32_t bnd_decoded_place(const BndDecoded *decoded, BndPoint point);
uint32_t bnd_decoded_places(const BndDecoded *decoded);
// The records some leaf names, and the number of record i.
int32_t bnd_decoded_records(const BndDecoded *decoded);
int32_t bnd_decoded_number(const BndDecoded *decoded, int32_t record);
// Releases the set's decoded form, if any.
void bnd_decoded_free(BoundarySet *set);
