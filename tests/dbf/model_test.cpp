// Randomized tests against simple in-memory models: indexes with many keys
// in several orders and key lengths, and tables under random appends,
// inserts, overwrites and reads.
#include <map>
#include <random>
#include <set>

#include "tests/dbf/dbf_fixture.h"

namespace
{

// Carries the key kind at run time, so a set using it must be constructed with an instance. Two
// pairs that neither sorts before the other count as the same element.
struct PairOrder {
    bool numeric;
    bool operator()(const Pair &a, const Pair &b) const { return pair_less(a, b, numeric); }
};

enum Order { RANDOM, ASCENDING, DESCENDING, DUPLICATES };

class IndexModelTest : public DbfTest
{
};

// Each case inserts the same pairs into an index and a std::set, then closes the index and
// compares the set with a walk through the library and with the tree read from the raw file bytes.
TEST_F(IndexModelTest, WalkMatchesModelAfterReopen)
{
    static const struct {
        int16_t key_length; // 0: numeric
        Order order;
        int n;
    } cases[] = {
        {1, RANDOM, 20000},      {1, DUPLICATES, 10000},  {25, RANDOM, 20000},
        {25, ASCENDING, 10000},  {25, DESCENDING, 10000}, {25, DUPLICATES, 10000},
        {52, RANDOM, 20000},     {52, ASCENDING, 10000},  {52, DESCENDING, 10000},
        {52, DUPLICATES, 10000}, {100, RANDOM, 10000},    {100, DESCENDING, 5000},
        {0, RANDOM, 20000},      {0, ASCENDING, 10000},   {0, DUPLICATES, 10000},
    };
    for (const auto &c : cases) {
        // Order values stay below 1000, so every case has its own seed: key length 25 with
        // DUPLICATES gives 25003.
        uint32_t seed = 1000u * (uint32_t)c.key_length + (uint32_t)c.order;
        SCOPED_TRACE("key length " + std::to_string(c.key_length) + " order " +
                     std::to_string(c.order) + " seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        bool numeric = c.key_length == 0;
        size_t kl = numeric ? 8 : (size_t)c.key_length;
        ASSERT_EQ(ndx_create("MODEL.NDX", "KEY", c.key_length, numeric ? 'N' : 'C'), DBF_OK);
        IndexFile *x;
        ASSERT_EQ(ndx_open("MODEL.NDX", &x), DBF_OK);
        std::set<Pair, PairOrder> model(PairOrder{numeric});

        // Numeric keys spread over both signs: v = 0 gives -2000000.0 and the largest v gives
        // 2294967.295.
        auto make_key = [&](uint32_t v) {
            if (numeric)
                return numeric_key(((double)v - 2e9) / 1000.0);
            // With a key length of 1 only the top byte of v is kept, so 20000 random values share
            // at most 256 keys and differ mainly by record number.
            std::string k(kl, '\0');
            // Big-endian value bytes at the front, so byte order is value order.
            for (size_t i = 0; i < kl; i++)
                k[i] = i < 4 ? (char)(v >> (24 - 8 * i)) : (char)('a' + (v + i) % 26);
            return k;
        };
        for (int i = 0; i < c.n; i++) {
            uint32_t v;
            // Outside DUPLICATES the record number is unique, so no pair repeats even when keys
            // do.
            int32_t recno = i + 1;
            switch (c.order) {
            case RANDOM:
                v = rng();
                break;
            case ASCENDING:
                v = (uint32_t)i * 977u;
                break;
            case DESCENDING:
                // Stays far above zero: the last of 10000 steps gives 3990230977, so the unsigned
                // value never wraps.
                v = 4000000000u - (uint32_t)i * 977u;
                break;
            default:
                // Few distinct keys and record numbers: equal keys and
                // identical pairs come back again and again.
                v = (rng() % 40) * 100000000u;
                // At most 40 * 300 = 12000 distinct pairs are possible. The largest v, 3900000000,
                // still fits in 32 bits.
                recno = (int32_t)(rng() % 300);
                break;
            }
            std::string k = make_key(v);
            ASSERT_EQ(ndx_insert(x, k.data(), recno), DBF_OK) << i;
            // The set ignores a pair it already holds, while the insert above must still return
            // DBF_OK. The size check below therefore demands that a repeated pair is stored once.
            model.insert({k, recno});
        }
        std::vector<Pair> expect(model.begin(), model.end());
        ASSERT_EQ(ndx_close(x), DBF_OK);
        ASSERT_EQ(ndx_open("MODEL.NDX", &x), DBF_OK);
        int16_t end = 0;
        std::vector<Pair> got = walk(x, &end);
        // Tells a walk that ran to the end from one that stopped on an error.
        EXPECT_EQ(end, NDX_END);
        ASSERT_EQ(got.size(), expect.size());
        EXPECT_TRUE(got == expect);
        ASSERT_EQ(ndx_close(x), DBF_OK);
        EXPECT_TRUE(check_tree(RawIndex(bytes("MODEL.NDX"))) == expect);
        ASSERT_EQ(dos_delete("MODEL.NDX"), DOS_OK);
    }
}

class TableModelTest : public DbfTest
{
};

// Applies every change to the file and to a vector of record bodies, in which record n is element
// n - 1. Reads and the record count are checked along the way, the raw bytes after the final
// close.
TEST_F(TableModelTest, RandomOperationsMatchModel)
{
    static const struct {
        std::vector<FieldDef> fields;
        int ops;
    } cases[] = {
        {{field("NAME", 'C', 40), field("A", 'C', 4), field("B", 'C', 4), field("C", 'C', 4)},
         6000},
        {{field("X", 'C', 5)}, 6000},
        {{field("MEMO", 'M', 0), field("L", 'L', 1), field("D", 'D', 8), field("N", 'N', 9, 2)},
         4000},
        {{field("BIG", 'C', 250), field("BIG2", 'C', 250), field("BIG3", 'C', 200)}, 1500},
        {{field("HUGE", 'C', 254), field("H2", 'C', 254), field("H3", 'C', 254),
          field("H4", 'C', 254), field("H5", 'C', 254)},
         800},
    };
    int case_no = 0;
    for (const auto &c : cases) {
        // The seed uses the number before the increment and the trace the one after, so the first
        // case reports "case 1 seed 77".
        uint32_t seed = 77u + (uint32_t)case_no++;
        SCOPED_TRACE("case " + std::to_string(case_no) + " seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        ASSERT_EQ(dbf_create("M.DBF", (uint8_t)c.fields.size(), c.fields.data()), DBF_OK);
        TableFile *t;
        ASSERT_EQ(dbf_open("M.DBF", &t), DBF_OK);
        // The record length includes the leading deleted flag, which the bodies passed to the
        // library leave out: fields of 40 + 4 + 4 + 4 give a body of 52 in a 53-byte record.
        const size_t body = t->record_length - 1u;
        const size_t header = t->header_length;
        std::vector<std::string> model;
        int serial = 0;
        // Runs of consecutive operations of one kind, as callers make them.
        int run_kind = 0, run_left = 0;
        // Next position of an insert or sequential read run; the other kinds ignore it.
        int32_t run_at = 1;
        for (int op = 0; op < c.ops; op++) {
            int32_t n = (int32_t)model.size();
            if (run_left == 0) {
                run_kind = (int)(rng() % 5);
                run_left = 1 + (int)(rng() % 30);
                // Ranges from 1 to n + 1, since an insert may also go just past the last record.
                // Reads clamp it to n.
                run_at = 1 + (int32_t)(rng() % (uint32_t)(n + 1));
            }
            run_left--;
            // An empty table forces an append whatever the run kind, because the overwrite and
            // read branches take a remainder by n.
            if (run_kind == 0 || n == 0) { // append
                std::string b = body_for(++serial, body);
                ASSERT_EQ(dbf_insert_record(t, n + 1, b.data()), DBF_OK);
                model.push_back(b);
            } else if (run_kind == 1) { // insert, continuing a run
                int32_t at = std::min(run_at, n + 1);
                std::string b = body_for(++serial, body);
                ASSERT_EQ(dbf_insert_record(t, at, b.data()), DBF_OK) << at;
                model.insert(model.begin() + (at - 1), b);
                // Moves past the new record, so the run inserts at consecutive positions: 5, 6, 7.
                run_at = at + 1;
            } else if (run_kind == 2) { // overwrite
                int32_t at = 1 + (int32_t)(rng() % (uint32_t)n);
                std::string b = body_for(++serial, body);
                ASSERT_EQ(dbf_write_record(t, at, b.data()), DBF_OK) << at;
                model[(size_t)at - 1] = b;
            } else if (run_kind == 3) { // read in sequence
                int32_t at = std::min(run_at, n);
                std::string b(body, '\0');
                // Starts at a value that fails the check below unless the read sets the flag.
                uint8_t del = 9;
                ASSERT_EQ(dbf_read_record(t, at, b.data(), &del), DBF_OK) << at;
                ASSERT_EQ(b, model[(size_t)at - 1]) << at;
                ASSERT_EQ(del, 0);
                // Wraps after the last record: with n = 10, position 9 leads to 10 and position 10
                // back to 1.
                run_at = at % n + 1;
            } else { // read anywhere
                int32_t at = 1 + (int32_t)(rng() % (uint32_t)n);
                std::string b(body, '\0');
                uint8_t del = 9;
                ASSERT_EQ(dbf_read_record(t, at, b.data(), &del), DBF_OK) << at;
                ASSERT_EQ(b, model[(size_t)at - 1]) << at;
            }
            // Checked after every operation, so records still waiting in the block must be counted
            // too.
            int32_t count = -1;
            ASSERT_EQ(dbf_record_count(t, &count), DBF_OK);
            ASSERT_EQ((size_t)count, model.size());
            // Reopens about once in 500 operations. The run variables are kept, so a run can
            // continue across the reopen.
            if (rng() % 500 == 0) {
                ASSERT_EQ(dbf_close(t), DBF_OK);
                ASSERT_EQ(dbf_open("M.DBF", &t), DBF_OK);
            }
        }
        ASSERT_EQ(dbf_close(t), DBF_OK);
        std::string s = bytes("M.DBF");
        // One flag byte per record plus the single end-of-file byte: 100 records with a body of 52
        // take header + 5300 + 1 bytes.
        ASSERT_EQ(s.size(), header + model.size() * (body + 1) + 1);
        EXPECT_EQ(s.back(), '\x1a');
        // The header's record count is read only after the close, which is when it is brought up
        // to date.
        EXPECT_EQ(get_u32le((const uint8_t *)&s[4]), model.size());
        for (size_t i = 0; i < model.size(); i++)
            ASSERT_EQ(s.substr(header + i * (body + 1), body + 1), " " + model[i]) << i;
        // Reopened, every record reads back.
        ASSERT_EQ(dbf_open("M.DBF", &t), DBF_OK);
        for (size_t i = 0; i < model.size(); i++) {
            std::string b(body, '\0');
            uint8_t del;
            ASSERT_EQ(dbf_read_record(t, (int32_t)i + 1, b.data(), &del), DBF_OK);
            ASSERT_EQ(b, model[i]);
        }
        ASSERT_EQ(dbf_close(t), DBF_OK);
    }
}

} // namespace
