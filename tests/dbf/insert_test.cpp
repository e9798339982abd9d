// Index insertion: the first key, duplicates, leaf and root splits with
// their page counts, the header after close, insertion order, the I/O an
// insertion costs, and the error numbers of insertion.
#include "tests/dbf/dbf_fixture.h"

namespace
{

std::string num_key(int i, size_t len)
{
    char t[16];
    snprintf(t, sizeof t, "%05d", i);
    return key_of(t, len);
}

class InsertTest : public DbfTest
{
  protected:
    IndexFile *x = nullptr;

    void open_new(const char *name, int16_t kl, char type = 'C')
    {
        ASSERT_EQ(ndx_create(name, "NAME", kl, type), DBF_OK);
        ASSERT_EQ(ndx_open(name, &x), DBF_OK);
    }
    void insert_range(int from, int to, size_t kl)
    {
        for (int i = from; i <= to; i++)
            ASSERT_EQ(ndx_insert(x, num_key(i, kl).data(), i), DBF_OK) << i;
    }
};

TEST_F(InsertTest, FirstKeyWaitsForTheClose)
{
    open_new("I.NDX", 25);
    std::string before = bytes("I.NDX");
    int writes = dos_op_count(DOS_OP_WRITE);
    ASSERT_EQ(ndx_insert(x, key_of("MAIN", 25).data(), 1), DBF_OK);
    EXPECT_EQ(dos_op_count(DOS_OP_WRITE), writes);
    EXPECT_EQ(bytes("I.NDX"), before);
    ASSERT_EQ(ndx_close(x), DBF_OK);
    EXPECT_EQ(dos_op_count(DOS_OP_WRITE) - writes, 1); // page 1, not the header
    RawIndex ix(bytes("I.NDX"));
    EXPECT_EQ(bytes("I.NDX").substr(0, 512), before.substr(0, 512));
    EXPECT_EQ(ix.count(1), 1);
    EXPECT_EQ(ix.child(1, 1), 0);
    EXPECT_EQ(ix.recno(1, 1), 1);
    EXPECT_EQ(ix.key(1, 1), key_of("MAIN", 25));
    EXPECT_EQ(get_u32le(ix.entry(1, 2)), 0u); // the 4 bytes after the last entry
}

TEST_F(InsertTest, IdenticalPairsAreStoredOnce)
{
    open_new("I.NDX", 3);
    ASSERT_EQ(ndx_insert(x, "ABC", 5), DBF_OK);
    ASSERT_EQ(ndx_insert(x, "ABC", 5), DBF_OK);
    ASSERT_EQ(ndx_insert(x, "ABC", 9), DBF_OK);
    ASSERT_EQ(ndx_insert(x, "ABC", -1), DBF_OK); // record numbers compare signed
    ASSERT_EQ(ndx_insert(x, "ABC", 2), DBF_OK);
    std::vector<Pair> w = walk(x);
    std::vector<Pair> expect = {{"ABC", -1}, {"ABC", 2}, {"ABC", 5}, {"ABC", 9}};
    EXPECT_EQ(w, expect);
    ASSERT_EQ(ndx_close(x), DBF_OK);
}

// Key length 52 holds 8 entries a page: the ninth key splits the root leaf.
TEST_F(InsertTest, NinthKeySplitsTheRoot)
{
    static const struct {
        const char *what;
        int order[9];
        int left, right;
    } cases[] = {
        {"ascending: the ninth goes right", {1, 2, 3, 4, 5, 6, 7, 8, 9}, 4, 5},
        {"descending: the ninth goes left", {9, 8, 7, 6, 5, 4, 3, 2, 1}, 5, 4},
        {"ninth in the middle", {1, 2, 3, 4, 6, 7, 8, 9, 5}, 4, 5},
        {"ninth fourth", {1, 2, 3, 5, 6, 7, 8, 9, 4}, 5, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        open_new("I.NDX", 52);
        for (int i = 0; i < 8; i++)
            ASSERT_EQ(ndx_insert(x, num_key(c.order[i], 52).data(), c.order[i]), DBF_OK);
        EXPECT_EQ(x->root_page, 1);
        ASSERT_EQ(ndx_insert(x, num_key(c.order[8], 52).data(), c.order[8]), DBF_OK);
        EXPECT_EQ(x->root_page, 3);
        EXPECT_EQ(x->next_free_page, 4);
        EXPECT_EQ(x->top, 1);
        std::vector<Pair> w = walk(x);
        ASSERT_EQ(w.size(), 9u);
        for (int i = 0; i < 9; i++)
            EXPECT_EQ(w[i], (Pair{num_key(i + 1, 52), i + 1}));
        ASSERT_EQ(ndx_close(x), DBF_OK);

        RawIndex ix(bytes("I.NDX"));
        EXPECT_EQ(bytes("I.NDX").size(), 4u * 512);
        EXPECT_EQ(ix.root, 3);
        EXPECT_EQ(ix.next_free, 4);
        EXPECT_EQ(ix.count(1), c.left);
        EXPECT_EQ(ix.count(2), c.right);
        EXPECT_EQ(ix.count(3), 1); // the root's count field: two entries
        EXPECT_EQ(ix.child(3, 1), 1);
        EXPECT_EQ(ix.child(3, 2), 2);
        EXPECT_EQ(ix.key(3, 1), num_key(c.left, 52));
        EXPECT_EQ(ix.recno(3, 1), c.left);
        EXPECT_EQ(ix.key(3, 2), num_key(9, 52));
        EXPECT_EQ(check_tree(ix), w);
        // Reopened, the walk is the same.
        ASSERT_EQ(ndx_open("I.NDX", &x), DBF_OK);
        EXPECT_EQ(walk(x), w);
        ASSERT_EQ(ndx_close(x), DBF_OK);
    }
}

// Key length 25 (15 a page, h = 7): leaves split 8 and 8, or 7 and 9.
TEST_F(InsertTest, LeafSplitSizes)
{
    open_new("I.NDX", 25);
    insert_range(1, 15, 25);
    ASSERT_EQ(ndx_insert(x, num_key(16, 25).data(), 16), DBF_OK);
    ASSERT_EQ(ndx_close(x), DBF_OK);
    RawIndex a(bytes("I.NDX"));
    EXPECT_EQ(a.count(1), 7);
    EXPECT_EQ(a.count(2), 9);

    open_new("J.NDX", 25);
    for (int i = 16; i >= 2; i--)
        ASSERT_EQ(ndx_insert(x, num_key(i, 25).data(), i), DBF_OK);
    ASSERT_EQ(ndx_insert(x, num_key(1, 25).data(), 1), DBF_OK);
    ASSERT_EQ(ndx_close(x), DBF_OK);
    RawIndex b(bytes("J.NDX"));
    EXPECT_EQ(b.count(1), 8);
    EXPECT_EQ(b.count(2), 8);
}

// Three levels and more: inner count fields one below their entries, every
// inner entry the highest pair below it (the right edge may lag), all
// leaves at one depth; the same walk in memory, on disk and reopened.
TEST_F(InsertTest, MultiLevelTreeOnDisk)
{
    static const struct {
        const char *what;
        int16_t kl;
        int n;
        int order; // 0 ascending, 1 descending, 2 scattered
        int min_height;
    } cases[] = {
        {"ascending, key 25", 25, 1200, 0, 3},
        {"descending, key 25", 25, 1200, 1, 3},
        {"scattered, key 100", 100, 400, 2, 4},
        {"scattered, key 1 with duplicates", 1, 3000, 2, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        open_new("M.NDX", c.kl);
        std::vector<Pair> model;
        for (int i = 0; i < c.n; i++) {
            int v = c.order == 0 ? i : c.order == 1 ? c.n - i : (i * 7919) % c.n;
            std::string k = c.kl == 1 ? std::string(1, (char)('A' + v % 26)) : num_key(v, c.kl);
            ASSERT_EQ(ndx_insert(x, k.data(), v + 1), DBF_OK);
            model.push_back({k, v + 1});
        }
        std::sort(model.begin(), model.end(),
                  [](const Pair &a, const Pair &b) { return pair_less(a, b, false); });
        EXPECT_EQ(walk(x), model);
        ASSERT_EQ(ndx_close(x), DBF_OK);
        int height = 0;
        RawIndex ix(bytes("M.NDX"));
        EXPECT_EQ(check_tree(ix, &height), model);
        EXPECT_GE(height, c.min_height);
        EXPECT_EQ(bytes("M.NDX").size(), 512u * ix.next_free);
        ASSERT_EQ(ndx_open("M.NDX", &x), DBF_OK);
        EXPECT_EQ(walk(x), model);
        ASSERT_EQ(ndx_close(x), DBF_OK);
    }
}

TEST_F(InsertTest, AscendingAndDescendingWalkAlike)
{
    open_new("A.NDX", 10);
    insert_range(1, 500, 10);
    std::vector<Pair> up = walk(x);
    ASSERT_EQ(ndx_close(x), DBF_OK);
    open_new("D.NDX", 10);
    for (int i = 500; i >= 1; i--)
        ASSERT_EQ(ndx_insert(x, num_key(i, 10).data(), i), DBF_OK);
    std::vector<Pair> down = walk(x);
    ASSERT_EQ(ndx_close(x), DBF_OK);
    EXPECT_EQ(up.size(), 500u);
    EXPECT_EQ(up, down);
}

// An insertion reads at most one page per level and writes only split pages
// and displaced changed pages.
TEST_F(InsertTest, InsertionCostsAtMostOneReadPerLevel)
{
    open_new("P.NDX", 25);
    for (int i = 0; i < 2000; i++)
        ASSERT_EQ(ndx_insert(x, num_key((i * 7919) % 2000, 25).data(), i + 1), DBF_OK);
    ASSERT_EQ(ndx_close(x), DBF_OK);
    int height = 0;
    check_tree(RawIndex(bytes("P.NDX")), &height);
    ASSERT_GE(height, 3);
    ASSERT_EQ(ndx_open("P.NDX", &x), DBF_OK);
    for (int i = 0; i < 200; i++) {
        int reads = dos_op_count(DOS_OP_READ);
        int writes = dos_op_count(DOS_OP_WRITE);
        int32_t pages = x->next_free_page;
        ASSERT_EQ(ndx_insert(x, num_key((i * 104729) % 5000, 25).data(), 3000 + i), DBF_OK);
        EXPECT_LE(dos_op_count(DOS_OP_READ) - reads, height);
        // A displaced page per level, plus the pages of the splits.
        EXPECT_LE(dos_op_count(DOS_OP_WRITE) - writes, height + 2 * (x->next_free_page - pages));
    }
    // Inserting the same key again costs nothing: the path holds its pages.
    int reads = dos_op_count(DOS_OP_READ);
    ASSERT_EQ(ndx_insert(x, num_key(4999, 25).data(), 1), DBF_OK);
    ASSERT_EQ(ndx_insert(x, num_key(4999, 25).data(), 1), DBF_OK);
    EXPECT_LE(dos_op_count(DOS_OP_READ) - reads, height);
    ASSERT_EQ(ndx_close(x), DBF_OK);
}

// Failures of the ninth key's root split (the first eight flushed first):
// the status, the error number, the path discarded, and the index on disk as
// it was before.
TEST_F(InsertTest, RootSplitFailures)
{
    static const struct {
        const char *what;
        int mem_nth; // 0: a DOS fault instead
        DosOp op;
        int nth;
        DosFault kind;
        int16_t status, error;
        bool intact = true; // the old page is whole on disk
    } cases[] = {
        {"split buffer", 1, DOS_OP_SEEK, 0, DOS_FAULT_FAIL, DBF_FAIL, 1602},
        {"new root's level buffer", 2, DOS_OP_SEEK, 0, DOS_FAULT_FAIL, DBF_FAIL, 1609},
        {"seek to the new page", 0, DOS_OP_SEEK, 1, DOS_FAULT_FAIL, DBF_FAIL, 1605},
        {"new page short", 0, DOS_OP_WRITE, 1, DOS_FAULT_SHORT, DBF_WRITE_FAILED, 1606},
        {"seek to the old page", 0, DOS_OP_SEEK, 2, DOS_FAULT_FAIL, DBF_FAIL, 1607},
        {"old page short", 0, DOS_OP_WRITE, 2, DOS_FAULT_SHORT, DBF_WRITE_FAILED, 1608, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        open_new("R.NDX", 52);
        insert_range(1, 8, 52);
        ASSERT_EQ(ndx_flush(x), DBF_OK);
        if (c.mem_nth) {
            mem_no_abort = 1;
            mem_fail_next(c.mem_nth);
        } else {
            dos_fault_set(c.op, c.nth, c.kind);
        }
        dbf_error = 0;
        EXPECT_EQ(ndx_insert(x, num_key(9, 52).data(), 9), c.status);
        EXPECT_EQ(dbf_error, c.error);
        EXPECT_EQ(x->top, -1);
        EXPECT_EQ(x->root_page, 1);
        dos_fault_clear();
        mem_fail_next(0);
        mem_no_abort = 0;
        ASSERT_EQ(ndx_close(x), DBF_OK);
        RawIndex ix(bytes("R.NDX"));
        EXPECT_EQ(ix.root, 1);
        EXPECT_EQ(ix.next_free, 2);
        EXPECT_EQ(check_tree(ix).size(), c.intact ? 8u : 4u);
    }
}

// Failures of a leaf split below the root and of adding at a page's end.
TEST_F(InsertTest, LeafSplitAndReplacementFailures)
{
    static const struct {
        const char *what;
        int keys_before; // then insert the next key
        int mem_nth;
        int16_t error;
    } cases[] = {
        {"replacement after adding at the end", 0, 2, 1601},
        {"split buffer of a leaf", 12, 1, 1602},
        {"replacement after a split", 12, 2, 1603},
        {"new right entry after a split", 12, 3, 1604},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        open_new("L.NDX", 52);
        insert_range(1, c.keys_before, 52);
        mem_no_abort = 1;
        mem_fail_next(c.mem_nth);
        dbf_error = 0;
        EXPECT_EQ(ndx_insert(x, num_key(c.keys_before + 1, 52).data(), 1), DBF_FAIL);
        EXPECT_EQ(dbf_error, c.error);
        EXPECT_EQ(x->top, -1);
        mem_fail_next(0);
        mem_no_abort = 0;
        ASSERT_EQ(ndx_close(x), DBF_OK);
    }
}

// Fault loops: fail the 1st, 2nd, ... call of each operation during a run of
// inserts and walks until the run gets through; every run ends with a
// failure status and a known number, and the file still opens and walks to
// an end.
TEST_F(InsertTest, FaultLoops)
{
    static const struct {
        DosOp op;
        DosFault kind;
    } ops[] = {{DOS_OP_SEEK, DOS_FAULT_FAIL},
               {DOS_OP_READ, DOS_FAULT_FAIL},
               {DOS_OP_WRITE, DOS_FAULT_SHORT},
               {DOS_OP_WRITE, DOS_FAULT_FAIL},
               {DOS_OP_CLOSE, DOS_FAULT_FAIL}};
    static const int16_t known[] = {1503, 1504, 1605, 1606, 1607, 1608, 2701,
                                    2702, 2704, 2705, 2801, 2802, 1402, 1404};
    for (const auto &o : ops) {
        for (int nth = 1;; nth++) {
            SCOPED_TRACE(std::to_string(o.op) + " #" + std::to_string(nth));
            ASSERT_EQ(ndx_create("F.NDX", "K", 20, 'C'), DBF_OK);
            dos_fault_set(o.op, nth, o.kind);
            int16_t rc = ndx_open("F.NDX", &x);
            for (int i = 0; rc == DBF_OK && i < 150; i++) {
                rc = ndx_insert(x, num_key((i * 37) % 150, 20).data(), i);
                if (rc == DBF_OK && i % 50 == 49) {
                    std::vector<char> k(20);
                    int32_t r;
                    ndx_rewind(x);
                    while ((rc = ndx_next(x, k.data(), &r)) == DBF_OK) {
                    }
                    rc = rc == NDX_END ? (int16_t)DBF_OK : rc;
                }
            }
            if (x && x->in_use) {
                int16_t crc = ndx_close(x);
                if (rc == DBF_OK)
                    rc = crc;
            }
            dos_fault_clear();
            if (rc == DBF_OK)
                break;
            EXPECT_TRUE(rc == DBF_FAIL || rc == DBF_WRITE_FAILED) << rc;
            EXPECT_NE(std::find(std::begin(known), std::end(known), dbf_error), std::end(known))
                << dbf_error;
            // A short header write can leave a root number beyond the
            // pages the header counts: the file then fails to open.
            int16_t orc = ndx_open("F.NDX", &x);
            if (orc != DBF_OK) {
                EXPECT_EQ(dbf_error, 1407);
                x = nullptr;
                continue;
            }
            int16_t end;
            walk(x, &end);
            EXPECT_NE(end, DBF_OK);
            ndx_close(x);
            x = nullptr;
            ASSERT_LT(nth, 400);
        }
    }
}

} // namespace
