// The decoded form of a set against the search through the files: every
// answer the same, on random sets with odd trees and outlines, under
// memory shortages, and on damaged sets (which must not be decoded: their
// search goes through the files as before).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "frame/mem.h"
#include "geo/bnd.h"
#include "geo/decoded.h"
#include "geo/search.h"
#include "platform/dos.h"
#include "tests/geo/bnd_fixture.h"
#include "tests/support/support.h"

namespace
{

using fix::Boundary;
using fix::Entry;
using fix::Node;
using fix::Ring;

class DecodedTest : public fix::SetTest
{
  protected:
    // Opens SET; 1 when it could be decoded.
    int open_set()
    {
        if (open)
            bnd_close(&set);
        set = BoundarySet{};
        strcpy(set.root, "SET");
        EXPECT_EQ(bnd_open(&set), 1);
        open = true;
        return bnd_decode(&set);
    }
    // The search through the files, the decoded form set aside meanwhile.
    int32_t plain(BndPoint p)
    {
        BndDecoded *d = set.decoded;
        set.decoded = nullptr;
        int32_t n = bnd_find_containing(&set, p);
        set.decoded = d;
        return n;
    }
    // Both searches on every point; the number of points inside some
    // boundary. The search through the files must never find damage here.
    int compare(const std::vector<BndPoint> &points)
    {
        int inside = 0;
        for (const BndPoint &p : points) {
            int32_t want = plain(p);
            EXPECT_EQ(bnd_decoded_find(set.decoded, p), want) << p.x << "," << p.y;
            // Prepare orders its searches by place, counting them by place.
            EXPECT_LT(bnd_decoded_place(set.decoded, p), bnd_decoded_places(set.decoded));
            inside += want != 0;
        }
        EXPECT_EQ(set.damaged, 0);
        return inside;
    }
};

// Points on, around and between every vertex and box corner of a set.
std::vector<BndPoint> probe_points(const std::vector<Boundary> &bs, std::mt19937 &rng, int32_t lo,
                                   int32_t hi)
{
    std::vector<BndPoint> v;
    for (const Boundary &b : bs)
        for (const Ring &r : b.rings)
            for (size_t i = 0; i < r.size(); i++) {
                const BndPoint &p = r[i];
                for (int dx = -1; dx <= 1; dx++)
                    for (int dy = -1; dy <= 1; dy++)
                        v.push_back({p.x + dx, p.y + dy});
                if (i + 1 < r.size())
                    v.push_back({(p.x + r[i + 1].x) / 2, (p.y + r[i + 1].y) / 2});
            }
    for (int i = 0; i < 400; i++)
        v.push_back({lo + (int32_t)(rng() % (uint32_t)(hi - lo)),
                     lo + (int32_t)(rng() % (uint32_t)(hi - lo))});
    for (int32_t x : {INT32_MIN, INT32_MAX})
        for (int32_t y : {INT32_MIN, 0, INT32_MAX})
            v.push_back({x, y});
    return v;
}

Ring random_ring(std::mt19937 &rng, int32_t cx, int32_t cy)
{
    Ring r;
    int kind = (int)(rng() % 6);
    int32_t rad = 3 + (int32_t)(rng() % 40);
    if (kind == 0)
        return fix::square(cx, cy, rad, 1 + (int32_t)(rng() % 30));
    if (kind == 1)
        return Ring{{cx, cy}}; // one point: no edge
    if (kind == 2) {
        // Long ring with jagged, repeated and horizontal stretches, so that
        // the edge index has bands.
        int n = 32 + (int)(rng() % 120);
        for (int k = 0; k < n; k++) {
            double a = 6.283185307 * k / n;
            int32_t rr = rad + (int32_t)(rng() % 9) - 4;
            BndPoint p{cx + (int32_t)std::lround(rr * cos(a)),
                       cy + (int32_t)std::lround(rr * sin(a))};
            r.push_back(p);
            if (rng() % 5 == 0)
                r.push_back({p.x + 3, p.y}); // horizontal edge
            if (rng() % 9 == 0)
                r.push_back(p); // repeated point
        }
        if (rng() % 4)
            r.push_back(r.front()); // else left without its closing edge
        return r;
    }
    // A small random polygon, closed or not.
    int n = 3 + (int)(rng() % 8);
    for (int k = 0; k < n; k++)
        r.push_back(
            {cx + (int32_t)(rng() % (2 * rad)) - rad, cy + (int32_t)(rng() % (2 * rad)) - rad});
    if (kind != 5)
        r.push_back(r.front());
    return r;
}

// A random tree over the boundaries: leaves of one to four entries (a
// boundary may be named twice), internal nodes over up to four nodes, and
// now and then an explicit box that is larger, smaller or turned inside
// out, so that a child's box can stick out of its parent's.
std::vector<Node> random_tree(std::mt19937 &rng, size_t count)
{
    auto odd_box = [&](std::optional<BndBox> *box) {
        int k = (int)(rng() % 10);
        if (k == 0)
            *box = BndBox{-200, -200, 400, 400};
        else if (k == 1)
            *box = BndBox{(int32_t)(rng() % 200), (int32_t)(rng() % 200), (int32_t)(rng() % 200),
                          (int32_t)(rng() % 200)};
    };
    std::vector<Node> leaves;
    for (size_t i = 0; i < count;) {
        Node leaf{true, {}};
        int n = 1 + (int)(rng() % 4);
        for (int k = 0; k < n && i < count; k++, i++) {
            Entry e{(int)(rng() % 7 == 0 ? rng() % count : i), {}};
            odd_box(&e.box);
            leaf.entries.push_back(e);
        }
        leaves.push_back(leaf);
    }
    // Levels above, built bottom up; nodes are numbered root first.
    std::vector<std::vector<Node>> levels{leaves};
    // (A single leaf is the root itself now and then.)
    while (levels.back().size() > 1 || (levels.size() == 1 && rng() % 2)) {
        const std::vector<Node> &below = levels.back();
        std::vector<Node> up;
        for (size_t i = 0; i < below.size();) {
            Node n{false, {}};
            int k = 1 + (int)(rng() % 4);
            for (int j = 0; j < k && i < below.size(); j++, i++)
                n.entries.push_back({(int)i, {}});
            up.push_back(n);
        }
        levels.push_back(up);
    }
    // Number them: root level first.
    std::vector<Node> nodes;
    std::vector<size_t> first(levels.size());
    size_t at = 0;
    for (size_t l = levels.size(); l-- > 0;) {
        first[l] = at;
        at += levels[l].size();
    }
    nodes.resize(at);
    for (size_t l = 0; l < levels.size(); l++)
        for (size_t i = 0; i < levels[l].size(); i++) {
            Node n = levels[l][i];
            if (!n.leaf)
                for (Entry &e : n.entries) {
                    e.target = (int)(first[l - 1] + (size_t)e.target);
                    odd_box(&e.box);
                }
            nodes[first[l] + i] = n;
        }
    return nodes;
}

TEST_F(DecodedTest, RandomSetsGiveTheAnswersOfTheSearchThroughTheFiles)
{
    std::mt19937 rng(7011);
    static const char *const names[] = {"A", "a", "B", "b", "Same", "SAME", "", "zed", "M M"};
    int inside = 0;
    for (int round = 0; round < 120; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<Boundary> bs;
        int count = 1 + (int)(rng() % 30);
        for (int i = 0; i < count; i++) {
            Boundary b;
            b.name = names[rng() % (sizeof names / sizeof *names)];
            b.number = rng() % 6 == 0 ? 0 : (int32_t)(rng() % 50) + 1;
            int32_t cx = (int32_t)(rng() % 160), cy = (int32_t)(rng() % 160);
            int rings = (int)(rng() % 4); // no ring at all now and then
            for (int k = 0; k < rings; k++)
                b.rings.push_back(random_ring(rng, cx + (int32_t)(rng() % 20), cy));
            bs.push_back(b);
        }
        bnd_use_image = (int)(rng() % 2);
        fix::write_set("SET", bs, random_tree(rng, bs.size()));
        ASSERT_EQ(open_set(), 1);
        inside += compare(probe_points(bs, rng, -60, 260));
        if (HasFailure())
            break;
    }
    EXPECT_GT(inside, 2000);
}

// A shortage of memory cuts the candidate list of both searches at the same
// candidate: the nth allocation from a point on fails in both, over a run
// of points where most have several candidates.
TEST_F(DecodedTest, ShortagesCutBothSearchesAtTheSameCandidate)
{
    std::vector<Boundary> bs;
    for (int i = 0; i < 12; i++)
        bs.push_back({"B" + std::to_string(i % 5), i + 1, {fix::square(i * 3, 0, 20, 20)}, {}});
    fix::write_set("SET", bs); // four leaves of up to four overlapping squares
    ASSERT_EQ(open_set(), 1);
    std::vector<BndPoint> points;
    for (int32_t x = -2; x < 60; x += 3)
        points.push_back({x, 10});
    const long blocks = mem_live_blocks();
    for (int nth = 1; nth < 80; nth++) {
        SCOPED_TRACE(nth);
        std::vector<int32_t> a, b;
        mem_fail_next(nth);
        for (const BndPoint &p : points)
            a.push_back(plain(p));
        mem_fail_next(nth);
        for (const BndPoint &p : points)
            b.push_back(bnd_decoded_find(set.decoded, p));
        mem_fail_next(0);
        EXPECT_EQ(a, b);
    }
    EXPECT_EQ(mem_live_blocks(), blocks);
}

std::string entry_bytes(int32_t ptr, BndBox b)
{
    std::string s;
    for (int32_t v : {ptr, b.x1, b.y1, b.x2, b.y2})
        fix::add32(s, v);
    return s;
}

std::string node_bytes(bool leaf, const std::vector<std::string> &entries, int16_t count = -1)
{
    std::string s(4, '\0');
    fix::put16(s, 0, leaf ? 1 : 0);
    fix::put16(s, 2, count >= 0 ? count : (int16_t)entries.size());
    for (const std::string &e : entries)
        s += e;
    s.resize(BND_TREE_NODE, '\0');
    return s;
}

// Sets that fail a check are not decoded, and the search through the files
// answers for them; a sound set next to each is decoded.
TEST_F(DecodedTest, DamagedSetsAreSearchedThroughTheFiles)
{
    const BndBox all{-100, -100, 100, 100};
    const int32_t rec = BND_FILE_HEADER;
    const int32_t n0 = BND_FILE_HEADER + BND_TREE_ENTRY;
    auto bdg = [](const std::string &body, int32_t root = BND_FILE_HEADER) {
        return fix::file_header(root) + body;
    };
    std::string leaf = node_bytes(true, {entry_bytes(rec, all)});
    std::vector<int32_t> offsets;
    const std::string good_bdy =
        fix::bdy_bytes({{"A", 7, {fix::square(0, 0, 10, 10)}, {}}}, &offsets);
    // A record whose ring count runs past the file, and one whose one-point
    // ring (count 0) ends the file with its point missing.
    std::string long_count = fix::file_header(1) + fix::record_header("A", 7, {0, 0}, 2);
    fix::add_ring(long_count, fix::square(0, 0, 10, 10));
    std::string short_point = fix::file_header(1) + fix::record_header("A", 7, {0, 0}, 2);
    fix::add_ring(short_point, fix::square(0, 0, 10, 10));
    short_point += std::string(BND_RING_HEADER, '\0') + std::string(4, '\0');

    struct Case {
        const char *what;
        std::string bdy, bdg;
        bool decoded;
    };
    const Case cases[] = {
        {"sound", good_bdy, bdg(entry_bytes(n0, all) + leaf), true},
        {"root entry past the end", good_bdy, bdg(entry_bytes(n0, all), 5000), false},
        {"node past the end", good_bdy, bdg(entry_bytes(90000, all)), false},
        {"node that leads to itself", good_bdy,
         bdg(entry_bytes(n0, all) + node_bytes(false, {entry_bytes(n0, all)})), false},
        {"node reached twice", good_bdy,
         bdg(entry_bytes(n0, all) +
             node_bytes(false, {entry_bytes(n0 + 84, all), entry_bytes(n0 + 84, all)}) + leaf),
         false},
        {"node reached twice outside the point's boxes", good_bdy,
         bdg(entry_bytes(n0, all) +
             node_bytes(false,
                        {entry_bytes(n0 + 84, all), entry_bytes(n0 + 84, {500, 500, 600, 600})}) +
             leaf),
         false},
        {"node cut short", good_bdy, bdg(entry_bytes(n0, all) + leaf.substr(0, 20)), false},
        {"leaf record past the .BDY", good_bdy,
         bdg(entry_bytes(n0, all) + node_bytes(true, {entry_bytes(1 << 20, all)})), false},
        {"leaf record cut short", good_bdy.substr(0, rec + 60), bdg(entry_bytes(n0, all) + leaf),
         false},
        {"ring count past the .BDY", long_count, bdg(entry_bytes(n0, all) + leaf), false},
        {"one-point ring's point past the .BDY", short_point, bdg(entry_bytes(n0, all) + leaf),
         false},
        // Four entries are read; the three unused slots name offset 0,
        // whose header lies in the file.
        {"entry count above four", good_bdy,
         bdg(entry_bytes(n0, all) + node_bytes(true, {entry_bytes(rec, all)}, 30000)), true},
        {"negative entry count", good_bdy,
         bdg(entry_bytes(n0, all) + node_bytes(true, {entry_bytes(rec, all)}, -2)), true},
        {"no tree", good_bdy, fix::file_header(0), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fix::write("SET.BDY", c.bdy);
        fix::write("SET.BDG", c.bdg);
        fix::write("SET.BDA", fix::bda_bytes());
        EXPECT_EQ(open_set(), c.decoded ? 1 : 0);
        EXPECT_EQ(set.decoded != nullptr, c.decoded);
        if (c.decoded)
            compare({{5, 5}, {0, 0}, {10, 10}, {-5, 5}, {150, 150}});
    }
}

// The decoded form reads each file once, past the cache: the slots stay as
// they were, and a read that fails leaves the set to the search through
// the files.
TEST_F(DecodedTest, DecodingLeavesTheCacheAndFallsBackWhenAReadFails)
{
    std::vector<Boundary> bs = {{"A", 1, {fix::square(0, 0, 10, 10)}, {}}};
    fix::write_set("SET", bs);
    bnd_use_image = 0;
    set = BoundarySet{};
    strcpy(set.root, "SET");
    ASSERT_EQ(bnd_open(&set), 1);
    open = true;
    BlockCache before = bnd_cache;
    ASSERT_EQ(bnd_decode(&set), 1);
    EXPECT_EQ(0, memcmp(&before, &bnd_cache, sizeof before));
    EXPECT_EQ(bnd_find_containing(&set, {5, 5}), 1);
    EXPECT_EQ(0, memcmp(&before, &bnd_cache, sizeof before)) << "the decoded search";
    for (int nth = 1; nth <= 2; nth++) {
        dos_fault_set(DOS_OP_READ, nth);
        EXPECT_EQ(bnd_decode(&set), 0);
        dos_fault_clear();
        EXPECT_EQ(set.decoded, nullptr);
        EXPECT_EQ(bnd_find_containing(&set, {5, 5}), 1);
    }
}

} // namespace
