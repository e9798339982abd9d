// The .BDA read in file order (prep_bda_walk) against the walk of the index
// written out directly: rewind, ndx_next to the end, each taken key's
// record number in turn, the level too large past prep_whole_max keys.
// Where the read in file order takes an index, it must give exactly what
// the walk gives, and the walk must end without a failure; it must take
// every sound index. On random indexes of many key lengths (keys that
// share long beginnings, so that the order of two leaves' keys is decided
// past their first 8 bytes), and on damaged ones: counts, children, keys,
// record numbers, the header and the file's length changed. The index
// read in file order once (its records kept meanwhile) and twice.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "dbf/ndx.h"
#include "geo/prep.h"
#include "geo/prep_int.h"
#include "platform/bytes.h"
#include "tests/support/support.h"

namespace
{

// What one way of reading the index gave.
struct Keys {
    bool ok = true; // the walk ended without a failure (or found the level too large)
    bool large = false;
    std::vector<int32_t> recnos;
};

class PrepBdaTest : public HeadlessTest
{
  protected:
    void TearDown() override
    {
        prep_whole_max = PREP_WHOLE_MAX;
        prep_bda_one_read = PREP_BDA_ONE_READ;
        HeadlessTest::TearDown();
    }

    Keys by_walk()
    {
        Keys k;
        IndexFile *x;
        EXPECT_EQ(ndx_open("T.BDA", &x), DBF_OK);
        uint8_t key[NDX_MAX_KEY_LENGTH + 2] = {};
        int32_t recno;
        EXPECT_EQ(ndx_rewind(x), DBF_OK);
        for (;;) {
            int16_t rc = ndx_next(x, key, &recno);
            if (rc == NDX_END || rc == NDX_EMPTY_PAGE)
                break;
            if (rc != DBF_OK) {
                k.ok = false;
                break;
            }
            if (!prep_key_taken(key))
                continue;
            if ((int32_t)k.recnos.size() >= prep_whole_max) {
                k.large = true;
                break;
            }
            k.recnos.push_back(recno);
        }
        ndx_close(x);
        return k;
    }

    // Keys of the read in file order; false when it left the index to the
    // walk.
    bool by_file_order(Keys *k)
    {
        PrepBuild b;
        EXPECT_EQ(ndx_open("T.BDA", &b.low.bda_index), DBF_OK);
        bool done = prep_bda_walk(&b, &k->large);
        for (int32_t i = 0; done && !k->large && i < b.whole.entries.size; i++)
            k->recnos.push_back((int32_t)b.whole.entries[i].a);
        if (!done) {
            EXPECT_EQ(b.whole.entries.size, 0);
        }
        prep_whole_free(&b.whole);
        ndx_close(b.low.bda_index);
        return done;
    }

    // Both ways; true when the read in file order took the index. It reads
    // the index once, or twice.
    bool compare()
    {
        Keys walk = by_walk(), fast, twice;
        prep_bda_one_read = 0;
        bool done_twice = by_file_order(&twice);
        prep_bda_one_read = PREP_BDA_ONE_READ;
        bool done = by_file_order(&fast);
        EXPECT_EQ(done_twice, done);
        if (done) {
            EXPECT_EQ(twice.large, fast.large);
            EXPECT_EQ(twice.recnos, fast.recnos);
        }
        if (done) {
            EXPECT_TRUE(walk.ok);
            EXPECT_EQ(fast.large, walk.large);
            if (!walk.large) {
                EXPECT_EQ(fast.recnos, walk.recnos);
            }
        }
        return done;
    }
};

// A key of length kl: mostly taken ("Aa..", "BB..", " 7.."), some not;
// long shared beginnings.
std::string random_key(std::mt19937 &rng, int kl)
{
    static const char *const starts[] = {"AA", "Aa", "BB", " 7", "  ", "Ab", "aa", "ZZ"};
    std::string s = starts[rng() % 8];
    static const char *const middles[] = {"", "Springfield", "Springfield ", "Spring", "Sp"};
    s += middles[rng() % 5];
    while ((int)s.size() < kl && rng() % 4)
        s += (char)("abz \xff"[rng() % 5]);
    s.resize((size_t)kl, ' ');
    return s;
}

// Pick one of a list.
int32_t one_of(std::mt19937 &rng, std::initializer_list<int32_t> v)
{
    return v.begin()[rng() % v.size()];
}

void build_index(std::mt19937 &rng, int kl, int count)
{
    ASSERT_EQ(ndx_create("T.BDA", "NAME", (int16_t)kl, 'C'), DBF_OK);
    IndexFile *x;
    ASSERT_EQ(ndx_open("T.BDA", &x), DBF_OK);
    for (int i = 0; i < count; i++) {
        std::string k = random_key(rng, kl);
        int32_t recno = rng() % 8 == 0 ? (int32_t)(rng() % 4) - 1 : (int32_t)(rng() % 100000);
        ASSERT_EQ(ndx_insert(x, k.data(), recno), DBF_OK);
    }
    ASSERT_EQ(ndx_close(x), DBF_OK);
}

TEST_F(PrepBdaTest, RandomIndexesGiveTheKeysOfTheWalk)
{
    std::mt19937 rng(16016);
    static const int lengths[] = {2, 3, 8, 9, 12, 41, 100};
    int taken = 0;
    for (int round = 0; round < 150; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        int kl = lengths[rng() % 7];
        int count = rng() % 8 == 0 ? (int)(rng() % 3) : (int)(rng() % 1200);
        build_index(rng, kl, count);
        prep_whole_max = rng() % 5 == 0 ? (int32_t)(rng() % 300) : PREP_WHOLE_MAX;
        bool done = compare();
        // An empty index (its root has no key) is left to the walk.
        EXPECT_EQ(done, count > 0);
        taken += done;
        if (HasFailure())
            break;
    }
    EXPECT_GT(taken, 120);
}

// Damage of every kind: the read in file order gives what the walk gives,
// or leaves the index to it.
TEST_F(PrepBdaTest, DamagedIndexesGiveTheKeysOfTheWalkOrGoToIt)
{
    std::mt19937 rng(16017);
    static const int lengths[] = {2, 8, 9, 41};
    int taken = 0, failing_walks = 0;
    for (int round = 0; round < 600; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int kl = lengths[rng() % 4];
        const int es = kl + 8;
        build_index(rng, kl, 20 + (int)(rng() % 600));
        std::string f = read_file("T.BDA");
        const int32_t pages = (int32_t)(f.size() / NDX_PAGE_SIZE);
        auto put = [&](size_t at, int32_t v) {
            if (at + 4 <= f.size())
                put_u32le(reinterpret_cast<uint8_t *>(f.data()) + at, (uint32_t)v);
        };
        auto get = [&](size_t at) { return get_i32le(reinterpret_cast<uint8_t *>(f.data()) + at); };
        for (int d = 1 + (int)(rng() % 2); d > 0; d--) {
            size_t page = NDX_PAGE_SIZE * (1 + rng() % (uint32_t)(pages - 1));
            size_t e = page + 4 + (size_t)es * (rng() % 4);
            switch (rng() % 9) {
            case 0: // the count
                put(page, one_of(rng, {0, -1, 1, 2, 60, 200}));
                break;
            case 1: // a child: none, itself, past the end, any page
                put(e, one_of(rng, {0, (int32_t)(page / NDX_PAGE_SIZE), pages, pages + 7,
                                    1 + (int32_t)(rng() % (uint32_t)(pages - 1))}));
                break;
            case 2: // a key byte
                f[e + 8 + rng() % (uint32_t)kl] = (char)("A a\x01\xff"[rng() % 5]);
                break;
            case 3: { // two entries of a page swapped
                size_t e2 = e + (size_t)es;
                if (e2 + es <= page + NDX_PAGE_SIZE) {
                    std::string a = f.substr(e, (size_t)es);
                    f.replace(e, (size_t)es, f.substr(e2, (size_t)es));
                    f.replace(e2, (size_t)es, a);
                }
                break;
            }
            case 4: // a record number, now and then the one of the entry before
                put(e + 4, rng() % 2 ? get(e + 4 - es) : (int32_t)(rng() % 5) - 2);
                break;
            case 5: // the root
                put(0, one_of(rng, {0, 1, pages, 1 + (int32_t)(rng() % (uint32_t)(pages - 1))}));
                break;
            case 6: // the page count of the header
                put(4, one_of(rng, {1, 2, pages - 1, pages + 1, pages * 2}));
                break;
            case 7: // the file cut short
                f.resize(f.size() - 1 - rng() % 700);
                break;
            default: // a leaf's first key made the last key of another page
                f.replace(e + 8, (size_t)kl, f.substr(NDX_PAGE_SIZE + 4 + 8, (size_t)kl));
                break;
            }
        }
        write_file("T.BDA", f);
        prep_whole_max = rng() % 6 == 0 ? (int32_t)(rng() % 300) : PREP_WHOLE_MAX;
        IndexFile *x;
        if (ndx_open("T.BDA", &x) != DBF_OK)
            continue; // a header that the open refuses: no walk at all
        ndx_close(x);
        failing_walks += !by_walk().ok;
        taken += compare();
        if (HasFailure())
            break;
    }
    EXPECT_GT(taken, 60);
    EXPECT_GT(failing_walks, 200);
}

// A tree as deep as the walk's path holds, and one level deeper: a chain
// of inner pages, each leading to a leaf and to the next (the last to two
// leaves), the keys ascending in walk order.
TEST_F(PrepBdaTest, TreesDeeperThanTheWalksPathGoToTheWalk)
{
    const int kl = 8, es = kl + 8;
    auto entry = [&](int32_t child, int32_t recno, int k) {
        std::string e(es, '\0');
        put_u32le(reinterpret_cast<uint8_t *>(e.data()), (uint32_t)child);
        put_u32le(reinterpret_cast<uint8_t *>(e.data()) + 4, (uint32_t)recno);
        char key[16];
        snprintf(key, sizeof key, "AA%06d", k);
        memcpy(e.data() + 8, key, kl);
        return e;
    };
    auto page = [&](int32_t count, const std::string &entries) {
        std::string p(NDX_PAGE_SIZE, '\0');
        put_u32le(reinterpret_cast<uint8_t *>(p.data()), (uint32_t)count);
        p.replace(4, entries.size(), entries);
        return p;
    };
    for (int inner : {30, NDX_PATH_LEVELS - 1, NDX_PATH_LEVELS, NDX_PATH_LEVELS + 1}) {
        SCOPED_TRACE(std::to_string(inner) + " inner levels");
        const int32_t first_leaf = 1 + inner, last_leaf = 1 + 2 * inner;
        std::string f(NDX_PAGE_SIZE, '\0');
        uint8_t *h = reinterpret_cast<uint8_t *>(f.data());
        put_u32le(h, 1);
        put_u32le(h + 4, (uint32_t)(last_leaf + 1));
        h[12] = kl;
        h[14] = (uint8_t)(504 / es);
        h[18] = es;
        memcpy(h + 24, "NAME", 4);
        for (int i = 0; i < inner; i++) {
            int32_t next = i + 1 < inner ? 2 + i : last_leaf;
            f += page(1, entry(first_leaf + i, 0, i) + entry(next, 0, i));
        }
        for (int i = 0; i < inner; i++)
            f += page(1, entry(0, 100 + i, i));
        f += page(1, entry(0, 999, 999999));
        write_file("T.BDA", f);
        Keys walk = by_walk();
        EXPECT_EQ(walk.ok, inner < NDX_PATH_LEVELS);
        EXPECT_EQ(compare(), inner < NDX_PATH_LEVELS);
        if (walk.ok) {
            EXPECT_EQ(walk.recnos.size(), (size_t)inner + 1);
        }
    }
}

} // namespace
