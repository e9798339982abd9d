// Spatial search over a boundary set: the box tree, the candidate list and
// the even-odd point-in-polygon test.
//
// Box tree in .BDG (little-endian, all numbers signed 32-bit unless noted):
//
//   Box (16 bytes):   0 x1, 4 y1, 8 x2, 12 y2; stored with x1 <= x2, y1 <= y2
//
//   Entry (20 bytes):
//     offset  size  content
//     0       4     pointer: internal node: .BDG offset of a child node;
//                   leaf node: .BDY offset of a boundary record
//     4       16    the entry's box
//
//   Node (84 bytes):
//     offset  size  content
//     0       2     leaf flag, 16-bit: 0 internal, any other value leaf
//     2       2     entry count, 16-bit signed, at most 4
//     4       80    four entry slots; the first entry-count ones are used
//
//   The root is one entry at the .BDG offset given in the file header
//   (geo/bnd.cpp): its box covers the whole set, its pointer names the root
//   node. A root offset of 0 means there is no tree.
//
// Outline of a boundary in .BDY, from 128 bytes after the record start:
// ring-count rings one after another, each
//
//   offset  size  content
//   0       4     point count n (only the low 16 bits, as a signed count)
//   4       28    not read
//   32      8*n   points: x then y, 32-bit signed each
//
// The next ring starts right after the last point. Even a ring with n <= 0
// is taken as holding one point (its header and 8 bytes are stepped over).
// The edges of a ring join consecutive stored points; none joins the last
// point back to the first.
//
// Reading: every byte comes through the block cache (bnd_read, or
// bnd_cache_view for runs of points, which has the very same effect on the
// cache as the point-by-point reads it replaces). When the .BDY has an
// image, the crossings of an outline tested before are counted from an
// edge index of that outline (geo/outline.h), while the reads still go
// through the cache as before; the answer and the cache end up the same
// either way.
#include "geo/search.h"

#include <cstddef>
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "frame/list.h"
#include "frame/mem.h"
#include "geo/bnd_int.h"
#include "geo/decoded.h"
#include "geo/outline.h"
#include "platform/bytes.h"

namespace
{

// The nodes visited by the current walk: an open-addressing set of .BDG
// offsets stamped with the walk's generation, so that starting a walk costs
// nothing.
struct VisitMark {
    int32_t offset;
    uint32_t gen;
};

struct Walk {
    std::vector<VisitMark> marks;
    size_t used = 0;
    uint32_t gen = 0;
    std::vector<std::pair<int32_t, int32_t>> stack; // (node offset, depth)
};

Walk walk;

void walk_start(void)
{
    if (walk.marks.empty())
        walk.marks.assign(64, VisitMark{0, 0});
    walk.gen++;
    if (walk.gen == 0) {
        for (VisitMark &m : walk.marks)
            m.gen = 0;
        walk.gen = 1;
    }
    walk.used = 0;
    walk.stack.clear();
}

size_t mark_home(int32_t offset, size_t size)
{
    return ((uint32_t)offset * 2654435761u) & (size - 1);
}

void marks_grow(void)
{
    std::vector<VisitMark> old;
    old.swap(walk.marks);
    walk.marks.assign(old.size() * 2, VisitMark{0, 0});
    for (const VisitMark &m : old) {
        if (m.gen != walk.gen)
            continue;
        size_t i = mark_home(m.offset, walk.marks.size());
        while (walk.marks[i].gen == walk.gen)
            i = (i + 1) & (walk.marks.size() - 1);
        walk.marks[i] = m;
    }
}

// 1 when the offset had not been visited in this walk (it is now), else 0.
int mark_visit(int32_t offset)
{
    if ((walk.used + 1) * 2 > walk.marks.size())
        marks_grow();
    size_t mask = walk.marks.size() - 1;
    size_t i = mark_home(offset, walk.marks.size());
    while (walk.marks[i].gen == walk.gen) {
        if (walk.marks[i].offset == offset)
            return 0;
        i = (i + 1) & mask;
    }
    walk.marks[i] = VisitMark{offset, walk.gen};
    walk.used++;
    return 1;
}

void read_box(const uint8_t *p, BndBox *b)
{
    b->x1 = get_i32le(p);
    b->y1 = get_i32le(p + 4);
    b->x2 = get_i32le(p + 8);
    b->y2 = get_i32le(p + 12);
}

// Appends the whole list add at *tail and moves tail to its last link.
void chain(BoundaryCandidate ***tail, BoundaryCandidate *add)
{
    **tail = add;
    while (**tail)
        *tail = &(**tail)->next;
}

// Reads outline bytes for the crossing test: a window of cache bytes
// (bnd_cache_view) serves every read that lies wholly inside it; any other
// read takes a fresh window, or falls back to bnd_read.
struct Cursor {
    BndFile *file;
    int64_t base;
    int32_t len;
    const uint8_t *data;
};

const uint8_t *cursor_get(Cursor *c, int32_t pos, uint16_t size, uint8_t *tmp)
{
    int64_t rel = pos - c->base;
    if (rel >= 0 && rel + size <= c->len)
        return c->data + rel;
    c->data = bnd_cache_view(c->file, pos, &c->len);
    c->base = pos;
    if (c->data && size <= c->len)
        return c->data;
    bnd_read(c->file, tmp, size, pos);
    c->len = 0;
    return tmp;
}

} // namespace

int bnd_edge_crosses(BndPoint a, BndPoint b, BndPoint p)
{
    return bnd_crosses(a.x, a.y, b.x, b.y, p.x, p.y);
}

int bnd_boxes_overlap(const BndBox *a, const BndBox *q)
{
    return a->x2 >= q->x1 && q->x2 >= a->x1 && a->y2 >= q->y1 && a->y1 <= q->y2;
}

int bnd_collect(BoundarySet *set, BoundaryCandidate **list, int32_t record_offset)
{
    // The search never aborts: a failed allocation is a null result here.
    const int16_t no_abort = mem_no_abort;
    mem_no_abort = 1;
    BoundaryCandidate *c = static_cast<BoundaryCandidate *>(mem_alloc(sizeof(BoundaryCandidate)));
    mem_no_abort = no_abort;
    if (!c)
        return 0;
    c->next = nullptr;
    c->record_offset = record_offset;
    c->reserved = 0;
    bnd_read_header(&set->bdy_file, record_offset, &c->header);
    list_insert_sorted(list, c,
                       offsetof(BoundaryCandidate, header) + offsetof(BoundaryHeader, name),
                       BND_NAME_MAX);
    return 1;
}

void bnd_free_candidates(BoundaryCandidate **list)
{
    while (*list)
        mem_free(list_remove(list, reinterpret_cast<const void *>((intptr_t)LIST_FIRST)));
}

// The walk is depth first with an explicit stack: a node's overlapping
// children are pushed in reverse, so they are read in entry order, exactly
// when a recursive walk would read them.
BoundaryCandidate *bnd_visit_node(BoundarySet *set, const BndBox *box, int32_t node_offset)
{
    BndFile *bdg = &set->bdg_file;
    int32_t max_depth = (bdg->size - BND_FILE_HEADER) / BND_TREE_NODE;
    if (max_depth < 1)
        max_depth = 1;
    BoundaryCandidate *result = nullptr;
    BoundaryCandidate **tail = &result;
    bool damaged = false;

    walk_start();
    walk.stack.emplace_back(node_offset, 1);
    while (!walk.stack.empty()) {
        auto [off, depth] = walk.stack.back();
        walk.stack.pop_back();
        if (depth > max_depth || off < 0 || off >= bdg->size || !mark_visit(off)) {
            damaged = true;
            break;
        }
        uint8_t node[BND_TREE_NODE];
        bnd_read(bdg, node, BND_TREE_NODE, off);
        int n = get_i16le(node + 2);
        if (n < 0)
            n = 0;
        if (n > BND_NODE_ENTRIES)
            n = BND_NODE_ENTRIES;
        if ((int64_t)off + 4 + n * BND_TREE_ENTRY > bdg->size) {
            damaged = true;
            break;
        }
        bool leaf = get_u16le(node) != 0;
        if (leaf) {
            BoundaryCandidate *local = nullptr;
            bool no_memory = false;
            for (int i = 0; i < n; i++) {
                const uint8_t *e = node + 4 + i * BND_TREE_ENTRY;
                BndBox b;
                read_box(e + 4, &b);
                if (bnd_boxes_overlap(&b, box) && !bnd_collect(set, &local, get_i32le(e))) {
                    no_memory = true;
                    break;
                }
            }
            chain(&tail, local);
            if (no_memory)
                break;
        } else {
            for (int i = n - 1; i >= 0; i--) {
                const uint8_t *e = node + 4 + i * BND_TREE_ENTRY;
                BndBox b;
                read_box(e + 4, &b);
                if (bnd_boxes_overlap(&b, box))
                    walk.stack.emplace_back(get_i32le(e), depth + 1);
            }
        }
    }
    if (damaged) {
        set->damaged = 1;
        bnd_free_candidates(&result);
    }
    walk.stack.clear();
    return result;
}

BoundaryCandidate *bnd_search(BoundarySet *set, BndBox *box)
{
    if (set->bdg_root == 0)
        return nullptr;
    if (box->x2 < box->x1)
        std::swap(box->x1, box->x2);
    if (box->y1 > box->y2)
        std::swap(box->y1, box->y2);
    int32_t at = set->bdg_root;
    if (at < 0 || (int64_t)at + BND_TREE_ENTRY > set->bdg_file.size) {
        set->damaged = 1;
        return nullptr;
    }
    uint8_t entry[BND_TREE_ENTRY];
    bnd_read(&set->bdg_file, entry, BND_TREE_ENTRY, at);
    BndBox b;
    read_box(entry + 4, &b);
    if (!bnd_boxes_overlap(&b, box))
        return nullptr;
    return bnd_visit_node(set, box, get_i32le(entry));
}

namespace
{

// Walks the reads of the crossing test over the candidate's outline: the
// ring headers' counts, each ring's first point, then its further points,
// all through the cache. With count set it also counts the crossings. 0
// when the outline runs past the end of the file (the set is then marked
// damaged).
template <bool count>
int walk_outline(BoundarySet *set, const BoundaryCandidate *candidate, BndPoint p, int *crossings)
{
    BndFile *bdy = &set->bdy_file;
    const int64_t size = bdy->size;
    Cursor c{bdy, 0, 0, nullptr};
    uint8_t tmp[BND_POINT_SIZE];
    int64_t pos = (int64_t)candidate->record_offset + BND_OUTLINE_OFFSET;
    int sum = 0;

    for (int r = 0; r < candidate->header.ring_count; r++) {
        if (pos < 0 || pos + BND_RING_HEADER > size) {
            set->damaged = 1;
            return 0;
        }
        int16_t n = get_i16le(cursor_get(&c, (int32_t)pos, 4, tmp));
        pos += BND_RING_HEADER;
        if (n > 0 && pos + (int64_t)n * BND_POINT_SIZE > size) {
            set->damaged = 1;
            return 0;
        }
        const uint8_t *q = cursor_get(&c, (int32_t)pos, BND_POINT_SIZE, tmp);
        int32_t ax = get_i32le(q), ay = get_i32le(q + 4);
        pos += BND_POINT_SIZE;
        int j = 1;
        while (j < n) {
            int64_t rel = pos - c.base;
            int k = 0;
            if (rel >= 0 && rel < c.len)
                k = (int)((c.len - rel) / BND_POINT_SIZE);
            if (k == 0) {
                q = cursor_get(&c, (int32_t)pos, BND_POINT_SIZE, tmp);
                if (count) {
                    int32_t bx = get_i32le(q), by = get_i32le(q + 4);
                    sum += bnd_crosses(ax, ay, bx, by, p.x, p.y);
                    ax = bx;
                    ay = by;
                }
                pos += BND_POINT_SIZE;
                j++;
                continue;
            }
            if (k > n - j)
                k = n - j;
            if (count) {
                q = c.data + rel;
                for (int t = 0; t < k; t++, q += BND_POINT_SIZE) {
                    int32_t bx = get_i32le(q), by = get_i32le(q + 4);
                    sum += bnd_crosses(ax, ay, bx, by, p.x, p.y);
                    ax = bx;
                    ay = by;
                }
            }
            pos += (int64_t)k * BND_POINT_SIZE;
            j += k;
        }
    }
    *crossings = sum;
    return 1;
}

} // namespace

// The reads of the test always go through the cache, point by point in
// effect; the counting is done on those reads the first time a record is
// tested, and from the record's edge index after that (when the file has an
// image). Both count the same crossings of the same bytes.
int bnd_contains_point(BoundarySet *set, const BoundaryCandidate *candidate, BndPoint p)
{
    BndFile *bdy = &set->bdy_file;
    int32_t rec = candidate->record_offset;
    bool indexable = bdy->image && rec >= 0 && (int64_t)rec + BND_RECORD_HEADER <= bdy->size;
    const uint32_t *ix = indexable ? bnd_outline_find(bdy, rec) : nullptr;
    int crossings = 0;
    if (ix) {
        if (!walk_outline<false>(set, candidate, p, &crossings))
            return 0;
        return bnd_outline_count(ix, p) & 1;
    }
    if (!walk_outline<true>(set, candidate, p, &crossings))
        return 0;
    if (indexable) // the walk has succeeded: every ring lies in the image
        (void)bnd_outline_add(bdy, rec, candidate->header.ring_count);
    return crossings & 1;
}

int32_t bnd_find_containing(BoundarySet *set, BndPoint point)
{
    if (set->decoded)
        return bnd_decoded_find(set->decoded, point);
    BndBox q{point.x, point.y, point.x, point.y};
    BoundaryCandidate *list = bnd_search(set, &q);
    while (list && !bnd_contains_point(set, list, point))
        mem_free(list_remove(&list, reinterpret_cast<const void *>((intptr_t)LIST_FIRST)));
    int32_t number = list ? list->header.number : 0;
    bnd_free_candidates(&list);
    return number;
}
