// Spatial search: the crossing rule and its edge cases, candidate order,
// damaged trees and outlines, running out of memory, and the cache effects
// of the search compared with plain reads one piece at a time.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/geo/bnd_fixture.h"
#include "frame/list.h"
#include "frame/mem.h"
#include "geo/bnd.h"
#include "geo/search.h"
#include "tests/support/support.h"

namespace
{

using fix::Boundary;
using fix::Entry;
using fix::Node;
using fix::Ring;
using fix::square;

// Keeps at most one set open across a test. It works on open and set, inherited from fix::SetTest:
// make writes the three files and opens them, while tests that build the bytes by hand write SET.*
// themselves and call open_set.
class SearchTest : public fix::SetTest
{
  protected:
    // Writes and opens the set SET.
    void make(const std::vector<Boundary> &bs, std::optional<std::vector<Node>> nodes = {})
    {
        // Close first, so that no handle or buffered bytes of the previous set are still in use
        // while its files are rewritten.
        close_set();
        fix::write_set("SET", bs, nodes);
        open_set();
    }
    void close_set()
    {
        if (open)
            bnd_close(&set);
        open = false;
    }
    void open_set()
    {
        // Closing here as well lets a test loop over cases and call open_set again and again
        // without leaking the earlier set.
        close_set();
        // Start from an empty structure, so the damaged mark of the previous case cannot carry
        // over into the next one's check.
        set = BoundarySet{};
        strcpy(set.root, "SET");
        ASSERT_EQ(bnd_open(&set), 1);
        open = true;
    }
    // Gives the number of the first candidate whose outline contains the point, or 0. A boundary
    // numbered 0 therefore looks the same as no boundary.
    int32_t find(int32_t x, int32_t y) { return bnd_find_containing(&set, BndPoint{x, y}); }
    // The box is taken by value because bnd_search may reorder its corners in place. Names are
    // copied into strings before the candidates are freed.
    std::vector<std::string> names(BndBox box)
    {
        BoundaryCandidate *list = bnd_search(&set, &box);
        std::vector<std::string> v;
        for (BoundaryCandidate *c = list; c; c = c->next)
            v.push_back(c->header.name);
        bnd_free_candidates(&list);
        return v;
    }
};

// An edge counts when it crosses the ray running right from the point, with its lower y included
// and its upper y excluded. At y = 10, of the edges (10,0)-(10,10) and (10,10)-(10,20) just the
// second counts, so an outline passing through a vertex on the ray is counted once, not twice. The
// extreme cases have coordinate differences of 2^32 - 1, which do not fit in 32 bits.
TEST(EdgeCrosses, DecidesByTheStatedRules)
{
    struct Case {
        BndPoint a, b, p;
        int want;
        const char *why;
    };
    const Case cases[] = {
        {{10, 0}, {10, 10}, {5, 5}, 1, "edge right of the point"},
        {{0, 0}, {0, 10}, {5, 5}, 0, "edge left of the point"},
        {{0, 0}, {10, 0}, {5, 0}, 0, "horizontal edge"},
        {{10, 0}, {10, 10}, {5, 0}, 1, "end point at the ray's y lies below it"},
        {{10, 10}, {10, 20}, {5, 10}, 1, "edge rising from the ray's y"},
        {{10, 0}, {10, 10}, {5, 10}, 0, "edge rising to the ray's y"},
        {{10, 0}, {10, 10}, {10, 5}, 0, "both ends at the point's x"},
        {{0, 0}, {10, 10}, {5, 5}, 0, "point exactly on a sloped edge"},
        {{0, 0}, {10, 10}, {4, 5}, 1, "sloped edge right of the point"},
        {{0, 0}, {10, 10}, {6, 5}, 0, "sloped edge left of the point"},
        {{10, 10}, {0, 0}, {4, 5}, 1, "same edge stored the other way"},
        {{INT32_MIN, INT32_MIN},
         {INT32_MAX, INT32_MAX},
         {0, 0},
         0,
         "extreme edge through the point"},
        {{INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX}, {-1, 0}, 1, "extreme edge right of it"},
        {{INT32_MAX, INT32_MIN}, {INT32_MIN, INT32_MAX}, {INT32_MIN, 0}, 1, "extreme falling edge"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(bnd_edge_crosses(c.a, c.b, c.p), c.want) << c.why;
}

// Boxes that merely touch do overlap: the corner (10,10) is a hit, and x = 11 is the first miss.
// Both axes must meet, so {3,11,4,12} fails on y although its x range lies within the box.
TEST(BoxesOverlap, ClosedIntervals)
{
    BndBox a{0, 0, 10, 10};
    const struct {
        BndBox q;
        int want;
    } cases[] = {
        {{5, 5, 5, 5}, 1},     {{10, 10, 10, 10}, 1}, {{10, 5, 12, 6}, 1}, {{11, 5, 11, 5}, 0},
        {{-5, -5, -1, 20}, 0}, {{-5, -5, 0, 0}, 1},   {{3, 11, 4, 12}, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(bnd_boxes_overlap(&a, &c.q), c.want)
            << c.q.x1 << "," << c.q.y1 << "," << c.q.x2 << "," << c.q.y2;
}

// The geometry table: one boundary per case, found (its number) or not (0).
TEST_F(SearchTest, GeometryTable)
{
    const Ring sq = square(0, 0, 10, 10);
    // The closing edge from (0,10) to (0,0) is left out, and the test does not supply it. From
    // (-5,5) the ray then meets just the right edge, one crossing, which makes a point outside the
    // square count as inside.
    const Ring open_sq{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    const Ring triangle{{0, 0}, {10, 10}, {20, 0}, {0, 0}};
    struct Case {
        const char *what;
        std::vector<Ring> rings;
        BndPoint p;
        bool inside;
    };
    // Crossings are summed over all rings and an odd total means inside. For the hole, (5,5) meets
    // x = 7 and x = 10, two crossings, so outside; (1,5) meets 3, 7 and 10, so inside. Left and
    // bottom borders belong to the square and right and top ones do not, which follows from the
    // half-open edge rule.
    const Case cases[] = {
        {"square, centre", {sq}, {5, 5}, true},
        {"square, right of it", {sq}, {15, 5}, false},
        {"square, left of it (two crossings)", {sq}, {-5, 5}, false},
        {"square, bottom edge", {sq}, {5, 0}, true},
        {"square, top edge", {sq}, {5, 10}, false},
        {"square, right edge", {sq}, {10, 5}, false},
        {"square, left edge", {sq}, {0, 5}, true},
        {"square, bottom left corner", {sq}, {0, 0}, true},
        {"triangle, on its left edge", {triangle}, {5, 5}, true},
        {"triangle, outside", {triangle}, {1, 5}, false},
        {"unclosed square, left of it", {open_sq}, {-5, 5}, true},
        {"unclosed square, centre", {open_sq}, {5, 5}, true},
        {"one-point ring", {{{5, 5}}}, {5, 5}, false},
        {"one-point ring before a square", {{{50, 50}}, sq}, {5, 5}, true},
        {"hole", {sq, square(3, 3, 4, 4)}, {5, 5}, false},
        {"between ring and hole", {sq, square(3, 3, 4, 4)}, {1, 5}, true},
        {"second part", {sq, square(20, 0, 10, 10)}, {25, 5}, true},
        {"between the parts", {sq, square(20, 0, 10, 10)}, {15, 5}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The leaf box is much larger than any test point needs, so the boundary is a candidate in
        // every case and the outline alone decides the answer.
        make({{"B", 42, c.rings, {0, 0}}},
             std::vector<Node>{{true, {{0, BndBox{-100, -100, 100, 100}}}}});
        EXPECT_EQ(find(c.p.x, c.p.y), c.inside ? 42 : 0);
        EXPECT_EQ(set.damaged, 0);
    }
}

// Guards the step from one ring to the next. Each ring takes 32 header bytes plus at least one
// point of 8 bytes, whatever its count says.
TEST_F(SearchTest, RingWithoutPointsStillStepsOverOnePoint)
{
    // A ring whose count is 0 is followed by the 8 bytes of its one point;
    // the next ring starts after them.
    std::vector<int32_t> offsets;
    std::string bdy = fix::file_header(1);
    offsets.push_back((int32_t)bdy.size());
    // The ring count of 2 covers the empty ring and the square after it.
    bdy += fix::record_header("B", 5, {0, 0}, 2);
    std::string empty_ring(fix::record_header("", 0, {0, 0}, 0).substr(0, 32));
    bdy += empty_ring;
    // The single stored point, (1000,1000). A reader that stepped over the 32 header bytes alone
    // would take this 1000 as the point count of the next ring and miss the square.
    fix::add32(bdy, 1000);
    fix::add32(bdy, 1000);
    fix::add_ring(bdy, square(0, 0, 10, 10));
    Boundary b{"B", 5, {square(0, 0, 10, 10)}, {0, 0}};
    fix::write("SET.BDY", bdy);
    fix::write("SET.BDG", fix::bdg_bytes(fix::flat_tree(1), {b}, offsets));
    fix::write("SET.BDA", fix::bda_bytes());
    open_set();
    EXPECT_EQ(find(5, 5), 5);
    EXPECT_EQ(set.damaged, 0);
}

// Inner entries name a node by its index in the tree, and leaf entries name a boundary by its
// index in bs. Sorting happens within one leaf; the results of separate leaves are joined in tree
// order.
TEST_F(SearchTest, CandidateOrderWithinALeafIsByNameAndAcrossNodesByTree)
{
    const Ring sq = square(0, 0, 10, 10);
    std::vector<Boundary> bs = {
        {"beta", 2, {sq}, {}}, {"Alpha", 1, {sq}, {}}, {"Same", 3, {sq}, {}},
        {"SAME", 4, {sq}, {}}, {"Zulu", 9, {sq}, {}},
    };
    // Root: first a leaf holding Zulu, then a leaf holding the others.
    std::vector<Node> tree = {
        {false, {{1, {}}, {2, {}}}},
        {true, {{4, {}}}},
        {true, {{0, {}}, {1, {}}, {2, {}}, {3, {}}}},
    };
    make(bs, tree);
    // Zulu comes first because its leaf does. In the other leaf beta precedes SAME, which plain
    // byte order would not give, so case is ignored. SAME and Same are then equal, and SAME,
    // entered later, goes in front.
    EXPECT_EQ(names({5, 5, 5, 5}),
              (std::vector<std::string>{"Zulu", "Alpha", "beta", "SAME", "Same"}));
    EXPECT_EQ(find(5, 5), 9);

    // Within one leaf the name that sorts first wins; an equal name that
    // comes later goes first.
    make(bs, std::vector<Node>{{true, {{0, {}}, {1, {}}}}});
    EXPECT_EQ(find(5, 5), 1);
    make(bs, std::vector<Node>{{true, {{2, {}}, {3, {}}}}});
    EXPECT_EQ(find(5, 5), 4);
}

TEST_F(SearchTest, FirstContainingCandidateWinsAndNumberZeroMeansNone)
{
    std::vector<Boundary> bs = {
        {"A", 1, {square(0, 0, 4, 10)}, {}}, // its box is widened to reach the point
        {"B", 2, {square(0, 0, 10, 10)}, {}},
        {"C", 0, {square(20, 0, 10, 10)}, {}},
    };
    // A sorts ahead of B, so its outline is tested first and rejected: at y = 5 both its edges, x
    // = 0 and x = 4, lie left of the point. The search must then go on to B instead of giving up.
    make(bs, std::vector<Node>{{true, {{0, BndBox{0, 0, 10, 10}}, {1, {}}, {2, {}}}}});
    EXPECT_EQ(find(5, 5), 2);  // A is a candidate but does not contain it
    EXPECT_EQ(find(25, 5), 0); // C contains it, but its number is 0
    EXPECT_EQ(find(50, 50), 0);
}

// An entry is dropped on its leaf box before its outline is looked at, so a box smaller than the
// outline hides part of the boundary.
TEST_F(SearchTest, LeafBoxDecidesWhoIsACandidate)
{
    // The outline reaches to x = 20, the leaf box only to x = 10.
    std::vector<Boundary> bs = {{"A", 1, {square(0, 0, 20, 10)}, {}}};
    make(bs, std::vector<Node>{{true, {{0, BndBox{0, 0, 10, 10}}}}});
    EXPECT_EQ(find(10, 5), 1); // on the box's edge: still a candidate
    EXPECT_EQ(find(15, 5), 0); // inside the outline, outside the box
}

// The corners are swapped in the caller's own box, from {25,8,2,3} to {2,3,25,8}. A boundary
// entered twice in a leaf yields two candidates; callers must not expect the list to be free of
// duplicates.
TEST_F(SearchTest, SearchNormalisesTheBoxAndCollectsRepeatedEntries)
{
    std::vector<Boundary> bs = {{"A", 1, {square(0, 0, 10, 10)}, {}},
                                {"B", 2, {square(20, 0, 10, 10)}, {}}};
    make(bs, std::vector<Node>{{true, {{0, {}}, {1, {}}, {0, {}}}}});
    BndBox box{25, 8, 2, 3};
    BoundaryCandidate *list = bnd_search(&set, &box);
    EXPECT_EQ(box.x1, 2);
    EXPECT_EQ(box.y1, 3);
    EXPECT_EQ(box.x2, 25);
    EXPECT_EQ(box.y2, 8);
    std::vector<std::string> got;
    for (BoundaryCandidate *c = list; c; c = c->next) {
        got.push_back(c->header.name);
        EXPECT_EQ(c->reserved, 0);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"A", "A", "B"}));
    bnd_free_candidates(&list);
}

// A root offset of 0 stands for a set with no tree. That is a valid empty result and must not set
// the damaged mark, unlike a root entry past the end of the file.
TEST_F(SearchTest, SetWithoutTreeHasNoCandidates)
{
    make({{"A", 1, {square(0, 0, 10, 10)}, {}}}, std::vector<Node>{});
    EXPECT_EQ(set.bdg_root, 0);
    EXPECT_EQ(find(5, 5), 0);
    EXPECT_EQ(set.damaged, 0);
}

TEST_F(SearchTest, NoMemoryForACandidateKeepsThoseCollectedAndDoesNotAbort)
{
    const Ring sq = square(0, 0, 10, 10);
    std::vector<Boundary> bs = {{"A", 1, {sq}, {}}, {"B", 2, {sq}, {}}, {"C", 3, {sq}, {}}};
    make(bs);
    BndBox box{5, 5, 5, 5};
    // The second allocation fails, which is the one for B. The list must then hold A alone: C is
    // not collected either, although memory would be available again.
    mem_fail_next(2);
    BoundaryCandidate *list = bnd_search(&set, &box);
    EXPECT_EQ(mem_no_abort, 0);
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list->header.name, "A");
    EXPECT_EQ(list->next, nullptr);
    bnd_free_candidates(&list);
    // With the first allocation failing there are no candidates and the answer is 0. The failure
    // happens once, so the same search succeeds right after it.
    mem_fail_next(1);
    EXPECT_EQ(find(5, 5), 0);
    EXPECT_EQ(find(5, 5), 1);
}

// A caller that asked for null results itself keeps that wish: the search
// gives back the flag as it found it.
TEST_F(SearchTest, SearchLeavesTheCallersNoAbortFlagAsItWas)
{
    make({{"A", 1, {square(0, 0, 10, 10)}, {}}});
    // Both values matter: with 0 a search that left the flag set would be caught, with 1 a search
    // that simply cleared it. The check is made after a successful search and after one that ran
    // out of memory.
    for (int16_t flag : {0, 1}) {
        mem_no_abort = flag;
        EXPECT_EQ(find(5, 5), 1);
        EXPECT_EQ(mem_no_abort, flag);
        mem_fail_next(1);
        EXPECT_EQ(find(5, 5), 0);
        EXPECT_EQ(mem_no_abort, flag);
    }
    // The flag is global, and the loop leaves it at 1, so it is put back for the tests that
    // follow.
    mem_no_abort = 0;
}

// .BDG bytes from a raw body that starts at offset 256 (root entry first).
std::string raw_bdg(const std::string &body, int32_t root = BND_FILE_HEADER)
{
    // In a .BDG the number in the file header is the offset of the root entry; the .BDY files
    // built here by hand pass their record count in the same place.
    return fix::file_header(root) + body;
}

// A tree entry is 20 bytes: an offset, then the box. The offset leads to a node of the .BDG in an
// inner node, and to a record of the .BDY in a leaf.
std::string entry(int32_t ptr, BndBox b)
{
    std::string s;
    fix::add32(s, ptr);
    fix::add32(s, b.x1);
    fix::add32(s, b.y1);
    fix::add32(s, b.x2);
    fix::add32(s, b.y2);
    return s;
}

// A node is a leaf flag and an entry count of 16 bits each, then the entries, padded with zeros to
// its fixed size. Passing count stores a false number without changing the entries that are there.
std::string node(bool leaf, const std::vector<std::string> &entries,
                 std::optional<int16_t> count = {})
{
    std::string s(4, '\0');
    fix::put16(s, 0, leaf ? 1 : 0);
    fix::put16(s, 2, count ? *count : (int16_t)entries.size());
    for (const std::string &e : entries)
        s += e;
    s.resize(BND_TREE_NODE, '\0');
    return s;
}

TEST_F(SearchTest, DamagedTreesEndTheSearchWithoutHangOrCrash)
{
    // Covers the searched point (5,5), so no entry is passed over because of its box and the
    // damage itself is reached.
    const BndBox all{-100, -100, 100, 100};
    const int32_t rec = BND_FILE_HEADER;                 // the one record of the .BDY
    const int32_t n0 = BND_FILE_HEADER + BND_TREE_ENTRY; // first node
    const int32_t leaf_at = n0 + BND_TREE_NODE;
    std::string good_leaf = node(true, {entry(rec, all)});

    // A chain of overlapping nodes, 20 bytes apart: each one's box ends
    // with the next one's leaf flag (0) and count (1). It ends at a good
    // leaf, but is deeper than the file can hold.
    std::string chain = entry(n0, all);
    // These links take 120 * 20 = 2400 bytes, too few for 120 nodes that do not overlap. That is
    // how a depth limit taken from the file size can tell the chain from a real tree.
    const int links = 120;
    // The last link starts at n0 + 2380, so the extra 100 bytes keep the good leaf clear of that
    // link's own node.
    const int32_t chain_leaf = n0 + links * 20 + 4 + 100;
    for (int i = 0; i < links; i++) {
        std::string u;
        // The same four bytes are the y2 of the link before, read there as 65536, so that box
        // still contains y = 5 and the walk goes on.
        fix::add32(u, 0x00010000); // flag 0, count 1
        fix::add32(u, i + 1 < links ? n0 + (i + 1) * 20 : chain_leaf);
        fix::add32(u, -100);
        fix::add32(u, -100);
        fix::add32(u, 100);
        chain += u;
    }
    fix::add32(chain, 0x00010000); // y2 of the last link
    chain.resize(chain_leaf - BND_FILE_HEADER, '\0');
    chain += good_leaf;

    // Twenty levels, each node's four entries leading to the next node.
    std::string dag = entry(n0, all);
    // Following each path would mean 4^20 visits to the leaf, about 10^12. The walk has to notice
    // that a node comes up again, and the expected answer is 0 although the leaf is good.
    for (int i = 0; i < 20; i++) {
        int32_t next = n0 + (i + 1) * BND_TREE_NODE;
        dag +=
            node(false, {entry(next, all), entry(next, all), entry(next, all), entry(next, all)});
    }
    dag += good_leaf;

    struct Case {
        const char *what;
        std::string bdg;
        int32_t want;
        bool damaged;
    };
    // A wrong entry count is not damage in itself. With 30000 the one real entry is still found,
    // and the zero padding after it has the box 0,0,0,0, which misses (5,5). With -2 the node
    // counts as empty. Broken offsets, loops and short nodes do set the mark and give 0.
    const Case cases[] = {
        {"good tree", raw_bdg(entry(n0, all) + node(false, {entry(leaf_at, all)}) + good_leaf), 7,
         false},
        {"node that leads to itself", raw_bdg(entry(n0, all) + node(false, {entry(n0, all)})), 0,
         true},
        {"node reached twice", raw_bdg(dag), 0, true},
        {"tree deeper than the file", raw_bdg(chain), 0, true},
        {"child past the end", raw_bdg(entry(n0, all) + node(false, {entry(90000, all)})), 0, true},
        {"child at a negative offset", raw_bdg(entry(n0, all) + node(false, {entry(-84, all)})), 0,
         true},
        {"root entry past the end", raw_bdg(entry(n0, all), 5000), 0, true},
        {"node cut short", raw_bdg(entry(n0, all) + node(true, {entry(rec, all)}).substr(0, 20)), 0,
         true},
        {"entry count above four", raw_bdg(entry(n0, all) + node(true, {entry(rec, all)}, 30000)),
         7, false},
        {"negative entry count", raw_bdg(entry(n0, all) + node(true, {entry(rec, all)}, -2)), 0,
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int32_t> offsets;
        fix::write("SET.BDY", fix::bdy_bytes({{"A", 7, {square(0, 0, 10, 10)}, {}}}, &offsets));
        fix::write("SET.BDG", c.bdg);
        fix::write("SET.BDA", fix::bda_bytes());
        open_set();
        EXPECT_EQ(find(5, 5), c.want);
        EXPECT_EQ(set.damaged, c.damaged ? 1 : 0);
    }
}

// An outline that cannot be read to its end contains nothing, and the set is marked damaged, but
// the remaining candidates are still tested.
TEST_F(SearchTest, OutlineRunningPastTheFileDoesNotContainThePoint)
{
    std::vector<int32_t> offsets;
    std::string bdy = fix::file_header(2);
    offsets.push_back((int32_t)bdy.size());
    bdy += fix::record_header("A", 1, {0, 0}, 1);
    fix::add_ring(bdy, square(0, 0, 10, 10));
    offsets.push_back((int32_t)bdy.size());
    bdy += fix::record_header("B", 2, {0, 0}, 1);
    std::string ring = fix::record_header("", 0, {0, 0}, 0).substr(0, 32);
    fix::put32(ring, 0, 30000); // far more points than the file holds
    bdy += ring;
    fix::add32(bdy, 0);
    fix::add32(bdy, 0);
    std::vector<Boundary> bs = {{"A", 1, {square(0, 0, 10, 10)}, {}},
                                {"B", 2, {square(0, 0, 10, 10)}, {}}};
    // B sorts after A, but A's entry is in a later leaf.
    std::vector<Node> tree = {{false, {{1, {}}, {2, {}}}}, {true, {{1, {}}}}, {true, {{0, {}}}}};
    fix::write("SET.BDY", bdy);
    fix::write("SET.BDG", fix::bdg_bytes(tree, bs, offsets));
    fix::write("SET.BDA", fix::bda_bytes());
    open_set();
    // B comes up first through its earlier leaf and fails on its 30000 points; the search then
    // goes on and finds A.
    EXPECT_EQ(find(5, 5), 1);
    EXPECT_EQ(set.damaged, 1);

    // So does a record whose ring count reaches past the file.
    std::string bdy2 = fix::file_header(1) + fix::record_header("A", 1, {0, 0}, 32767);
    fix::add_ring(bdy2, square(0, 0, 10, 10));
    offsets.clear();
    offsets.push_back(BND_FILE_HEADER);
    fix::write("SET.BDY", bdy2);
    fix::write("SET.BDG", fix::bdg_bytes(fix::flat_tree(1), {bs[0]}, offsets));
    open_set();
    // The first ring alone would put the point inside. The count of 32767 rings leads past the end
    // of the file, so the crossings counted so far must not be used.
    EXPECT_EQ(find(5, 5), 0);
    EXPECT_EQ(set.damaged, 1);
}

// The point-in-polygon test, read one piece at a time through bnd_read
// exactly as the stored layout is walked.
int plain_contains(BoundarySet *s, const BoundaryCandidate *c, BndPoint p)
{
    // One total runs across all rings, which is what lets a hole cancel its outer ring.
    int crossings = 0;
    int32_t pos = c->record_offset + BND_OUTLINE_OFFSET;
    for (int r = 0; r < c->header.ring_count; r++) {
        uint8_t b[8];
        bnd_read(&s->bdy_file, b, 4, pos);
        int16_t n = get_i16le(b);
        pos += 32;
        // The first point is read even when the count is 0 or 1, as the layout stores it. The size
        // and order of these reads matter, because the cache test compares their effect on the
        // slots with that of the real search.
        bnd_read(&s->bdy_file, b, 8, pos);
        pos += 8;
        BndPoint cur{get_i32le(b), get_i32le(b + 4)};
        // n points give n - 1 edges; no edge is added from the last point back to the first.
        for (int j = 1; j < n; j++) {
            BndPoint prev = cur;
            bnd_read(&s->bdy_file, b, 8, pos);
            pos += 8;
            cur = BndPoint{get_i32le(b), get_i32le(b + 4)};
            crossings += bnd_edge_crosses(prev, cur, p);
        }
    }
    return crossings % 2;
}

// The tree walk, recursive, one piece at a time.
BoundaryCandidate *plain_visit(BoundarySet *s, const BndBox *box, int32_t off)
{
    uint8_t nd[BND_TREE_NODE];
    // The node is copied out whole before any child is visited, since the reads further down can
    // replace the cache block it came from.
    bnd_read(&s->bdg_file, nd, BND_TREE_NODE, off);
    BoundaryCandidate *result = nullptr;
    // The count is used as stored, so this walk is meant for well-formed trees with at most four
    // entries in a node.
    int n = get_i16le(nd + 2);
    for (int i = 0; i < n; i++) {
        const uint8_t *e = nd + 4 + i * 20;
        BndBox b{get_i32le(e + 4), get_i32le(e + 8), get_i32le(e + 12), get_i32le(e + 16)};
        if (!bnd_boxes_overlap(&b, box))
            continue;
        if (get_u16le(nd) == 0) {
            // The child's finished list is joined on as it is. Sorting it in here would mix the
            // leaves and lose the tree order.
            BoundaryCandidate *r = plain_visit(s, box, get_i32le(e));
            if (r)
                list_add(&result, r, LIST_CHAIN);
        } else {
            // The list passed in belongs to this leaf alone, so bnd_collect orders names among the
            // entries of one leaf.
            bnd_collect(s, &result, get_i32le(e));
        }
    }
    return result;
}

// Outlines tested again are counted from their edge index: the answers
// must be those of the plain count, for every point of a grid that runs
// over vertices, along horizontal edges and through every band, and
// between both file modes.
TEST_F(SearchTest, RepeatedTestsOfLongOutlinesGiveThePlainAnswer)
{
    std::vector<Ring> shapes;
    Ring comb; // teeth with long vertical edges, so bands must shrink
    for (int t = 0; t < 40; t++) {
        comb.push_back({t * 4, 0});
        comb.push_back({t * 4, 100});
        comb.push_back({t * 4 + 2, 100});
        comb.push_back({t * 4 + 2, 1});
    }
    comb.push_back({160, 1});
    comb.push_back({160, -5});
    comb.push_back({0, -5});
    comb.push_back({0, 0});
    shapes.push_back(comb);
    Ring star;
    // 120 points, 3 degrees apart, alternate between radius 100 and 30, giving many steep edges in
    // both directions around (80,50).
    for (int k = 0; k < 120; k++) {
        int32_t r = k % 2 ? 30 : 100;
        double a = 6.283185307 * k / 120;
        star.push_back(
            {80 + (int32_t)std::lround(r * cos(a)), 50 + (int32_t)std::lround(r * sin(a))});
    }
    star.push_back(star.front());
    shapes.push_back(star);
    Ring stairs; // many horizontal edges, the last point not repeated
    for (int k = 0; k < 60; k++) {
        stairs.push_back({k * 2, k * 2});
        stairs.push_back({k * 2 + 2, k * 2});
    }
    // The missing closing edge would run from (120,0) to (0,0). It is horizontal and would never
    // count as a crossing, so leaving it out does not change the inside of this shape.
    stairs.push_back({120, 0});
    shapes.push_back(stairs);

    for (int mode = 1; mode >= 0; mode--) {
        bnd_use_image = mode;
        std::vector<Boundary> bs;
        for (size_t i = 0; i < shapes.size(); i++)
            bs.push_back(
                {"S" + std::to_string(i), (int32_t)i + 1, {shapes[i], square(10, 10, 5, 5)}, {}});
        make(bs);
        std::vector<int32_t> offsets;
        // Called again just for the record offsets, which make does not hand back; the same
        // boundaries give the same layout as the files on disk.
        fix::bdy_bytes(bs, &offsets);
        // The second pass asks for the same points again, when the outlines have already been
        // tested many times.
        for (int pass = 0; pass < 2; pass++) {
            SCOPED_TRACE(pass);
            int inside = 0;
            for (int32_t y = -8; y <= 152; y++)
                for (int32_t x = -22; x <= 182; x += 3) {
                    // The candidate is filled in by hand, so that outlines are tested at points
                    // the tree would have ruled out by their boxes.
                    BoundaryCandidate c{};
                    for (size_t i = 0; i < bs.size(); i++) {
                        c.record_offset = offsets[i];
                        ASSERT_EQ(bnd_read_header(&set.bdy_file, c.record_offset, &c.header), 1);
                        int got = bnd_contains_point(&set, &c, BndPoint{x, y});
                        ASSERT_EQ(got, plain_contains(&set, &c, BndPoint{x, y}))
                            << "shape " << i << " at " << x << "," << y;
                        inside += got;
                    }
                }
            // Makes sure the comparison is not passing merely because both sides answer 0 nearly
            // everywhere.
            EXPECT_GT(inside, 1000);
        }
        // Shows that the two modes really took different ways: the outline data exists with the
        // file image and is absent without it.
        EXPECT_EQ(set.bdy_file.outlines != nullptr, mode == 1);
    }
    bnd_use_image = 1;
}

// Runs the plain reads and the real search from the same random cache, then compares both the
// answers and the full cache contents. The search may take shortcuts, but slots, ages and bytes
// must end up as if each piece had been read in turn.
TEST_F(SearchTest, SearchHasTheCacheEffectsOfPieceByPieceReads)
{
    // Many boundaries with long, overlapping outlines, a three-level tree.
    std::mt19937 rng(12345);
    std::vector<Boundary> bs;
    for (int i = 0; i < 40; i++) {
        Ring r;
        int32_t cx = (int32_t)(rng() % 200), cy = (int32_t)(rng() % 200);
        int points = 20 + (int)(rng() % 300);
        for (int k = 0; k < points; k++) {
            double a = 6.283185307 * k / points;
            int32_t rad = 40 + (int32_t)(rng() % 30);
            r.push_back({cx + (int32_t)(rad * cos(a)), cy + (int32_t)(rad * sin(a))});
        }
        r.push_back(r.front());
        bs.push_back({"B" + std::to_string(rng() % 1000), i + 1, {r}, {}});
    }
    std::vector<Node> tree = {{false, {}}};
    for (int g = 0; g < 3; g++) {
        // The size before the push is the index the new node is about to get. Nodes are reached by
        // index here, not by reference, because push_back may move the vector.
        tree[0].entries.push_back({(int)tree.size(), {}});
        int mid = (int)tree.size();
        tree.push_back({false, {}});
        for (int l = 0; l < 4; l++) {
            tree[mid].entries.push_back({(int)tree.size(), {}});
            Node leaf{true, {}};
            for (int k = 0; k < 4; k++)
                leaf.entries.push_back({(int)((g * 16 + l * 4 + k) % bs.size()), {}});
            tree.push_back(leaf);
        }
    }
    make(bs, tree);

    std::vector<uint8_t> pre(sizeof(BlockCache)), want(sizeof(BlockCache));
    for (int trial = 0; trial < 300; trial++) {
        SCOPED_TRACE(trial);
        // A random cache: slots of both files at random starts and ages,
        // some released, with the right bytes where the files have them.
        bnd_cache_reset();
        for (int i = 0; i < CACHE_SLOTS; i++) {
            CacheSlot &sl = bnd_cache.slot[i];
            BndFile *f = rng() % 2 ? &set.bdy_file : &set.bdg_file;
            // Starts are not aligned to blocks and may lie up to 199 bytes past the end of the
            // file.
            sl.start = (int32_t)(rng() % (uint32_t)(f->size + 200));
            sl.end = sl.start + CACHE_BLOCK - 1;
            sl.age = (int16_t)(rng() % 12);
            // About one slot in five gets handle 0, which marks it as released.
            sl.handle = rng() % 5 ? f->handle : 0;
            for (int k = 0; k < CACHE_BLOCK; k++)
                bnd_cache.data[i][k] = (uint8_t)rng();
            // Just the part of the block that lies within the file gets real bytes; a slot
            // starting 100 bytes before the end gets at most 100. The rest keeps its random
            // filler, so a difference there shows up in the final comparison.
            int32_t n = std::min<int32_t>(CACHE_BLOCK, std::max<int32_t>(0, f->size - sl.start));
            if (n > 0)
                memcpy(bnd_cache.data[i], f->image + sl.start, (size_t)n);
        }
        memcpy(pre.data(), &bnd_cache, sizeof(BlockCache));
        BndPoint p{(int32_t)(rng() % 260) - 30, (int32_t)(rng() % 260) - 30};
        BndBox q{p.x, p.y, p.x, p.y};

        // Plain reads first.
        uint8_t root[20];
        // The root entry is read too, since that read also touches the cache. Its box is not
        // tested; the walk starts from its offset alone.
        bnd_read(&set.bdg_file, root, 20, set.bdg_root);
        BoundaryCandidate *plain = plain_visit(&set, &q, get_i32le(root));
        std::vector<int> plain_in;
        // Number and answer are packed into one value: boundary 7 gives 15 when it contains the
        // point and 14 when it does not. Comparing the vectors thus checks the order of the
        // candidates as well.
        for (BoundaryCandidate *c = plain; c; c = c->next)
            plain_in.push_back(c->header.number * 2 + plain_contains(&set, c, p));
        bnd_free_candidates(&plain);
        memcpy(want.data(), &bnd_cache, sizeof(BlockCache));

        // Put back the starting state, so that the search does not profit from blocks the plain
        // reads brought in.
        memcpy(&bnd_cache, pre.data(), sizeof(BlockCache));
        BoundaryCandidate *list = bnd_search(&set, &q);
        std::vector<int> got_in;
        for (BoundaryCandidate *c = list; c; c = c->next)
            got_in.push_back(c->header.number * 2 + bnd_contains_point(&set, c, p));
        bnd_free_candidates(&list);
        EXPECT_EQ(got_in, plain_in);
        // Compares the whole structure byte for byte, so a different slot choice or age fails even
        // when the answers agree.
        EXPECT_EQ(0, memcmp(want.data(), &bnd_cache, sizeof(BlockCache)));
    }
    EXPECT_EQ(set.damaged, 0);
}

} // namespace
