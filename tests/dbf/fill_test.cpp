// Filling an empty index bottom up: the walk returns exactly the pairs
// given, for counts around every page and level boundary and for each key
// size; the pages form a sound tree (every leaf as deep, every inner page
// of two entries or more, each inner entry with its child's last pair) that
// takes further inserts; and the refusals with their error numbers.
#include "tests/dbf/dbf_fixture.h"

#include <random>

#include "frame/app.h"

namespace
{

class FillTest : public DbfTest
{
  protected:
    IndexFile *x = nullptr;

    void open_new(int16_t kl, char type = 'C')
    {
        ASSERT_EQ(ndx_create("F.NDX", "KEY", kl, type), DBF_OK);
        ASSERT_EQ(ndx_open("F.NDX", &x), DBF_OK);
    }
    // Fills x with the pairs; a fault armed by arm (if given) after the
    // start.
    int16_t fill(const std::vector<Pair> &pairs, std::function<void()> arm = {})
    {
        NdxFill *f = nullptr;
        int16_t rc = ndx_fill_start(x, &f);
        if (rc != DBF_OK)
            return rc;
        if (arm)
            arm();
        for (const Pair &p : pairs)
            if ((rc = ndx_fill_add(f, p.key.data(), p.recno)) != DBF_OK) {
                ndx_fill_free(f);
                return rc;
            }
        return ndx_fill_finish(f);
    }
};

// Checks the subtree of page p at depth d: every leaf at depth *leaf_depth,
// inner pages of two entries or more whose entries carry their child's
// last pair; returns the subtree's last pair.
Pair check_page(const RawIndex &ix, int32_t p, int d, int *leaf_depth, int *pages)
{
    (*pages)++;
    int n = ix.entries(p);
    EXPECT_GE(n, 1) << "page " << p;
    EXPECT_LE(n, ix.max_keys) << "page " << p;
    if (!ix.inner(p)) {
        if (*leaf_depth < 0)
            *leaf_depth = d;
        EXPECT_EQ(d, *leaf_depth) << "leaf " << p;
        return {ix.key(p, n), ix.recno(p, n)};
    }
    EXPECT_GE(n, 2) << "inner page " << p;
    Pair last;
    for (int i = 1; i <= n; i++) {
        last = check_page(ix, ix.child(p, i), d + 1, leaf_depth, pages);
        EXPECT_EQ(ix.key(p, i), last.key) << "page " << p << " entry " << i;
        EXPECT_EQ(ix.recno(p, i), last.recno) << "page " << p << " entry " << i;
    }
    return last;
}

std::string ordered_key(int i, int kl, bool numeric)
{
    if (numeric)
        return numeric_key(i * 0.5 - 100);
    std::string k(kl, '\0');
    for (int b = kl - 1, v = i; b >= 0; b--, v /= 256)
        k[b] = (char)(v & 0xFF);
    return k;
}

TEST_F(FillTest, TheWalkReturnsThePairsGivenAndThePagesFormASoundTree)
{
    static const struct {
        int16_t kl;
        char type;
    } kinds[] = {{52, 'C'}, {100, 'C'}, {1, 'C'}, {8, 'N'}};
    // Around one page, one level and two levels of 8-entry pages, and the
    // single-entry tails that borrow an entry.
    static const int counts[] = {0, 1, 2, 7, 8, 9, 16, 17, 64, 65, 72, 73, 512, 513, 520, 4097};
    std::mt19937 rng(99);
    for (const auto &k : kinds) {
        for (int n : counts) {
            if (k.kl == 1 && n > 255)
                continue; // one-byte keys: distinct keys only so far, then recnos
            SCOPED_TRACE(std::to_string(k.kl) + k.type + " x " + std::to_string(n));
            open_new(k.kl, k.type);
            std::vector<Pair> pairs;
            for (int i = 0; i < n; i++)
                pairs.push_back({ordered_key(i / 2, k.kl, k.type == 'N'), 10 + i % 2});
            ASSERT_EQ(fill(pairs), DBF_OK);
            EXPECT_EQ(walk(x), pairs);
            ASSERT_EQ(ndx_close(x), DBF_OK);
            RawIndex ix(bytes("F.NDX"));
            EXPECT_EQ(bytes("F.NDX").size(), (size_t)ix.next_free * 512);
            if (n > 0) {
                int depth = -1, pages = 0;
                check_page(ix, ix.root, 0, &depth, &pages);
                EXPECT_EQ(pages, ix.next_free - 1) << "every page is in the tree";
            }
            // The filled tree takes inserts like any other.
            ASSERT_EQ(ndx_open("F.NDX", &x), DBF_OK);
            std::vector<Pair> all = pairs;
            for (int i = 0; i < 40; i++) {
                Pair p{ordered_key((int)(rng() % (uint32_t)(n + 3)), k.kl, k.type == 'N'),
                       (int32_t)(rng() % 20)};
                ASSERT_EQ(ndx_insert(x, p.key.data(), p.recno), DBF_OK);
                if (std::find(all.begin(), all.end(), p) == all.end())
                    all.push_back(p);
            }
            std::vector<Pair> w = walk(x);
            EXPECT_EQ(w.size(), all.size());
            EXPECT_TRUE(std::is_sorted(w.begin(), w.end(), [&](const Pair &a, const Pair &b) {
                int16_t c = ndx_compare_keys(x, (const uint8_t *)a.key.data(),
                                             (const uint8_t *)b.key.data());
                return c == NDX_LESS || (c == NDX_EQUAL && a.recno < b.recno);
            }));
            ASSERT_EQ(ndx_close(x), DBF_OK);
            if (HasFailure())
                return;
        }
    }
}

TEST_F(FillTest, RefusalsAndFailures)
{
    // Not empty.
    open_new(4);
    ASSERT_EQ(ndx_insert(x, "KEY1", 1), DBF_OK);
    NdxFill *f = nullptr;
    EXPECT_EQ(ndx_fill_start(x, &f), DBF_FAIL);
    EXPECT_EQ(dbf_error, 1620);
    EXPECT_EQ(f, nullptr);
    ASSERT_EQ(ndx_close(x), DBF_OK);

    // Pairs out of order, or the same pair twice.
    static const std::vector<Pair> bad[] = {
        {{"BBBB", 1}, {"AAAA", 2}},
        {{"AAAA", 2}, {"AAAA", 1}},
        {{"AAAA", 1}, {"AAAA", 1}},
    };
    for (const auto &pairs : bad) {
        open_new(4);
        EXPECT_EQ(fill(pairs), DBF_FAIL);
        EXPECT_EQ(dbf_error, 1622);
        ASSERT_EQ(ndx_close(x), DBF_OK);
    }

    // The disk refuses the pages: a failed seek or write, a short write.
    std::vector<Pair> many;
    for (int i = 0; i < 300; i++)
        many.push_back({ordered_key(i, 4, false), 1});
    static const struct {
        DosOp op;
        DosFault kind;
        int16_t status, error;
    } faults[] = {
        {DOS_OP_SEEK, DOS_FAULT_FAIL, DBF_FAIL, 1623},
        {DOS_OP_WRITE, DOS_FAULT_FAIL, DBF_WRITE_FAILED, 1624},
        {DOS_OP_WRITE, DOS_FAULT_SHORT, DBF_WRITE_FAILED, 1624},
    };
    for (const auto &c : faults) {
        open_new(4);
        EXPECT_EQ(fill(many, [&] { dos_fault_set(c.op, 1, c.kind); }), c.status);
        EXPECT_EQ(dbf_error, c.error);
        dos_fault_clear();
        (void)ndx_close(x);
    }
}

// Memory runs short at each allocation of a fill in turn: with null
// results the fill fails; with the allocator's abort the fill the caller
// holds is given back whole. Nothing is left allocated.
TEST_F(FillTest, ShortOfMemoryTheFillGivesEverythingBack)
{
    std::vector<Pair> pairs;
    for (int i = 0; i < 600; i++)
        pairs.push_back({ordered_key(i, 30, false), 1});
    for (int no_abort = 1; no_abort >= 0; no_abort--) {
        for (int nth = 1;; nth++) {
            SCOPED_TRACE(std::to_string(no_abort) + " " + std::to_string(nth));
            const long blocks = mem_live_blocks();
            open_new(30);
            NdxFill *f = nullptr;
            int16_t rc = DBF_OK;
            mem_no_abort = (int16_t)no_abort;
            mem_fail_next(nth);
            try {
                rc = ndx_fill_start(x, &f);
                for (size_t i = 0; rc == DBF_OK && i < pairs.size(); i++)
                    rc = ndx_fill_add(f, pairs[i].key.data(), pairs[i].recno);
                if (rc == DBF_OK) {
                    NdxFill *g = f;
                    f = nullptr;
                    rc = ndx_fill_finish(g);
                }
            } catch (const AppAbort &) {
                rc = -1;
            }
            bool failed = rc != DBF_OK;
            mem_fail_next(0);
            mem_no_abort = 0;
            ndx_fill_free(f);
            (void)ndx_close(x);
            EXPECT_EQ(mem_live_blocks(), blocks);
            if (!failed) {
                ASSERT_EQ(ndx_open("F.NDX", &x), DBF_OK);
                EXPECT_EQ(walk(x), pairs);
                ASSERT_EQ(ndx_close(x), DBF_OK);
                break;
            }
            ASSERT_LT(nth, 100);
        }
    }
}

} // namespace
