// Spatial search: which boundary of an open set contains a point.
//
// Two stages. The box tree in .BDG narrows the set down to candidates
// whose leaf boxes touch the point; their record headers are read from
// .BDY into a candidate list. Then each candidate's outline is tested with
// the even-odd crossing rule, and the first candidate that contains the
// point wins. The candidate order is the tree's: subtrees in the order of
// the entries that lead to them, depth first; within the entries of one
// leaf node, by name (case-insensitive, at most 40 characters; a new
// candidate goes before an equal name). A record named by several
// overlapping leaf entries is a candidate once for each.
//
// Coordinates are 32-bit signed integers; boxes are closed (touching along
// an edge or at a corner counts as overlapping). All reads go through the
// block cache (geo/bnd.h).
//
// Edge rules of the crossing test (ray from the point towards +x): a
// horizontal edge never counts; an end point whose y equals the point's
// counts as lying below the ray; a point exactly on an edge makes that edge
// not count. So a point on a bottom or left edge of a square is inside, on
// a top or right edge outside. A ring's edges join consecutive stored
// points only (no closing edge is added), so rings are stored closed.
//
// Damaged files: a box tree that leads back to a node already visited, a
// path deeper than the .BDG can hold, or a node that lies outside the .BDG
// ends the search for that point with no candidates (the answer is 0) and
// sets the set's `damaged` flag. An outline whose rings run past the end of
// the .BDY does not contain the point (and sets `damaged` too). When no
// memory can be had for a candidate, the search stops and keeps the
// candidates collected so far; it never aborts.
//
// A set with a decoded form (geo/decoded.h: made at open for a set that
// passes its checks) answers bnd_find_containing from memory, with the same
// answers and candidate allocations, without reading the files or touching
// the block cache; bnd_search and the rest always read through the cache.
//
// Ownership: a candidate list belongs to the caller of bnd_search or
// bnd_visit_node, who frees its nodes with mem_free (bnd_free_candidates).
// bnd_find_containing frees every candidate before it returns.
#pragma once

#include <cstdint>

#include "geo/bnd.h"

struct BndBox {
    int32_t x1;
    int32_t y1;
    int32_t x2;
    int32_t y2;
};

// One candidate of a search (a list node: next comes first).
struct BoundaryCandidate {
    BoundaryCandidate *next;
    BoundaryHeader header; // copied from .BDY
    int32_t record_offset; // .BDY offset of the record
    int32_t reserved;      // 0, not used
};

constexpr int BND_TREE_ENTRY = 20; // bytes of a tree entry
constexpr int BND_TREE_NODE = 84;  // bytes of a tree node
constexpr int BND_NODE_ENTRIES = 4;
constexpr int BND_RING_HEADER = 32;
constexpr int BND_POINT_SIZE = 8;

// Number of the first candidate that contains the point, or 0 when none
// does (a containing boundary numbered 0 gives the same answer).
int32_t bnd_find_containing(BoundarySet *set, BndPoint point);
// Candidates whose leaf boxes overlap the box (possibly none). The box may
// come with its corners in any order; it is normalised in place.
BoundaryCandidate *bnd_search(BoundarySet *set, BndBox *box);
// Candidates of the subtree whose node lies at a .BDG offset, in candidate
// order (box already normalised).
BoundaryCandidate *bnd_visit_node(BoundarySet *set, const BndBox *box, int32_t node_offset);
// 1 when the entry box and the query box overlap (closed intervals).
int bnd_boxes_overlap(const BndBox *entry, const BndBox *query);
// Reads the header of the record at a .BDY offset into a new candidate and
// inserts it into the list by name. 1 when added, 0 when no memory could be
// had (the list is unchanged).
int bnd_collect(BoundarySet *set, BoundaryCandidate **list, int32_t record_offset);
// 1 when the candidate's outline contains the point (even-odd rule), else 0.
int bnd_contains_point(BoundarySet *set, const BoundaryCandidate *candidate, BndPoint point);
// 1 when the edge from a to b crosses the ray from p towards increasing x.
int bnd_edge_crosses(BndPoint a, BndPoint b, BndPoint p);
// Removes and frees every candidate of a list.
void bnd_free_candidates(BoundaryCandidate **list);
