// The rows of one level (prep_write_level, one walk of each index) against
// the rescanning rule written out directly: for every key of the level,
// walk the index of the level below from its first key, count the keys
// before the first whose parent is the key's number, then the run of
// matching keys. Both write through prep_write_row; the tables must be
// byte for byte the same, on hand-made odd inputs and random ones. A third
// way chains two levels as a build does: the rows of the level above come
// from the runs that the walk of the level below gathered for its own rows.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dbf/dbf.h"
#include "dbf/ndx.h"
#include "frame/app.h"
#include "geo/mapfile.h"
#include "geo/prep.h"
#include "geo/prep_int.h"
#include "platform/bytes.h"
#include "tests/support/support.h"

namespace
{

struct Key {
    int32_t parent;
    std::string name;
    int32_t number;
    int32_t first_row;
    int32_t recno = 1;
};

PrepKey pack(const Key &k)
{
    PrepKey p;
    memset(&p, 0, sizeof p);
    put_u32le(p.parent, (uint32_t)k.parent);
    memcpy(p.name, k.name.data(), k.name.size() < 40 ? k.name.size() : 40);
    put_u32le(p.number, (uint32_t)k.number);
    put_u32le(p.first_row, (uint32_t)k.first_row);
    return p;
}

// The rule written out as it reads, one rescan of prev per key.
void write_level_directly(PrepBuild *b, IndexFile *cur, IndexFile *prev)
{
    PrepKey ck, pk;
    int32_t recno;
    ASSERT_EQ(ndx_rewind(cur), DBF_OK);
    while (ndx_next(cur, &ck, &recno) == DBF_OK) {
        int32_t number = get_i32le(ck.number);
        int32_t count = 0;
        uint32_t skipped = 0, first = 0;
        if (prev) {
            bool matched = false;
            ASSERT_EQ(ndx_rewind(prev), DBF_OK);
            while (ndx_next(prev, &pk, &recno) == DBF_OK) {
                if (get_i32le(pk.parent) == number) {
                    first = get_u32le(pk.first_row);
                    count++;
                    matched = true;
                } else if (!matched) {
                    skipped++;
                } else {
                    break;
                }
            }
        }
        char name[41];
        memcpy(name, ck.name, 40);
        name[40] = 0;
        prep_write_row(b, name, number, count, (int32_t)(first + skipped));
    }
}

class PrepRowsTest : public HeadlessTest
{
  protected:
    IndexFile *make_index(const char *path, const std::vector<Key> &keys)
    {
        EXPECT_EQ(ndx_create(path, PREP_KEY_EXPRESSION, PREP_KEY_LENGTH, 'C'), DBF_OK);
        IndexFile *x = nullptr;
        EXPECT_EQ(ndx_open(path, &x), DBF_OK);
        for (const Key &k : keys) {
            PrepKey p = pack(k);
            EXPECT_EQ(ndx_insert(x, &p, k.recno), DBF_OK) << "error " << dbf_error;
        }
        return x;
    }

    // The records of a table written by one of the two ways.
    std::string rows_by(bool linear, IndexFile *cur, IndexFile *prev, const char *path)
    {
        EXPECT_EQ(dbf_create(path, BIF_FIELD_COUNT, bif_fields), DBF_OK);
        PrepBuild b;
        EXPECT_EQ(dbf_open(path, &b.bif), DBF_OK);
        try {
            if (linear)
                prep_write_level(&b, cur, prev);
            else
                write_level_directly(&b, cur, prev);
        } catch (const AppAbort &a) {
            ADD_FAILURE() << "abort " << a.code;
        }
        EXPECT_EQ(dbf_close(b.bif), DBF_OK);
        std::string s = read_file(path);
        // The records, without the end-of-file byte.
        return s.size() > 163 ? s.substr(162, s.size() - 163) : std::string();
    }

    // The rows of the level above, from the runs the walk of the level
    // below gathered for its own rows (as a build chains its levels).
    std::string rows_chained(IndexFile *cur, IndexFile *prev, const char *path)
    {
        EXPECT_EQ(dbf_create(path, BIF_FIELD_COUNT, bif_fields), DBF_OK);
        PrepBuild b;
        EXPECT_EQ(dbf_open(path, &b.bif), DBF_OK);
        int32_t below_rows = 0;
        try {
            b.collect_next = true;
            prep_write_level(&b, prev, nullptr);
            b.collect_next = false;
            below_rows = prep_row_count(&b);
            prep_write_level(&b, cur, prev);
        } catch (const AppAbort &a) {
            ADD_FAILURE() << "abort " << a.code;
        }
        EXPECT_EQ(b.next_total, -1);
        EXPECT_EQ(b.runs_next.chunks, nullptr); // handed over, nothing left
        EXPECT_EQ(dbf_close(b.bif), DBF_OK);
        std::string s = read_file(path);
        // The level above's records, without the end-of-file byte.
        size_t at = 162 + 53 * (size_t)below_rows;
        return s.size() > at + 1 ? s.substr(at, s.size() - at - 1) : std::string();
    }

    // Both ways on the same indexes; returns the linear rows.
    std::string compare(const std::vector<Key> &cur_keys, const std::vector<Key> *prev_keys)
    {
        IndexFile *cur = make_index("CUR", cur_keys);
        IndexFile *prev = prev_keys ? make_index("PREV", *prev_keys) : nullptr;
        std::string direct = rows_by(false, cur, prev, "DIRECT.BIF");
        std::string linear = rows_by(true, cur, prev, "LINEAR.BIF");
        EXPECT_EQ(linear, direct);
        if (prev) {
            EXPECT_EQ(rows_chained(cur, prev, "CHAINED.BIF"), direct);
        }
        ndx_close(cur);
        if (prev)
            ndx_close(prev);
        return linear;
    }

    struct Row {
        std::string name;
        int32_t number, count, recnum;
        bool operator==(const Row &o) const
        {
            return name == o.name && number == o.number && count == o.count && recnum == o.recnum;
        }
    };
    static std::vector<Row> decode(const std::string &s)
    {
        std::vector<Row> v;
        for (size_t at = 0; at + 53 <= s.size(); at += 53) {
            const uint8_t *r = (const uint8_t *)s.data() + at;
            std::string name((const char *)r + 1, 40);
            name.resize(strnlen(name.data(), 40));
            v.push_back({name, get_i32le(r + 41), get_i32le(r + 45), get_i32le(r + 49)});
        }
        return v;
    }
};

TEST_F(PrepRowsTest, OddCasesGiveTheRowsOfTheRule)
{
    const std::vector<Key> towns = {
        {0, "LOST", 9, 4}, {256, "A", 1, 4},  {256, "B", 2, 4},      {1, "C", 3, 4},
        {1, "C", 3, 4},    {-1, "NEG", 4, 4}, {65536, "WIDE", 5, 4},
    };
    // Walk order of towns by bytes: 0 | 256 (00 01) A B | 65536 (00 00 01) ...
    const std::vector<Key> states = {
        {0, "ONE", 1, 0},  {0, "ZERO", 0, 0},   {0, "BIG", 256, 0},    {0, "NONE", 77, 0},
        {0, "NEG", -1, 0}, {0, "BIG2", 256, 0}, {0, "WIDE", 65536, 0},
    };
    std::string linear = compare(states, &towns);
    // Town walk: LOST(0) #0, A(256)... by bytes: 00000000, 00010000,
    // 00010000, 00000100? The rule decides; spot-check a few rows.
    std::vector<Row> r = decode(linear);
    ASSERT_EQ(r.size(), 7u);
    for (const Row &row : r) {
        if (row.name == "NONE") {
            EXPECT_EQ(row, (Row{"NONE", 77, 0, 6})); // no children: the level's key count
        } else if (row.name == "ZERO") {
            EXPECT_EQ(row, (Row{"ZERO", 0, 1, 4})); // parent 0: LOST, first in the walk
        } else if (row.name == "BIG" || row.name == "BIG2") {
            EXPECT_EQ(row.count, 2); // two numbers 256: the same children
        }
    }
}

TEST_F(PrepRowsTest, EmptyLevelsAndTheLowestLevel)
{
    // No keys at all, with and without a level below.
    EXPECT_EQ(compare({}, nullptr), "");
    std::vector<Key> none;
    EXPECT_EQ(compare({}, &none), "");
    // Keys above an empty level: no children, RECNUM 0 + 0.
    std::vector<Row> r = decode(compare({{0, "S", 5, 0}}, &none));
    EXPECT_EQ(r, (std::vector<Row>{{"S", 5, 0, 0}}));
    // The lowest level: COUNT 0 and RECNUM 0 whatever the keys say.
    r = decode(compare({{7, "T", 5, 3}, {0, "U", 0, 3}}, nullptr));
    EXPECT_EQ(r, (std::vector<Row>{{"U", 0, 0, 0}, {"T", 5, 0, 0}}));
}

TEST_F(PrepRowsTest, NamesOfFortyBytesAndRecordNumbers)
{
    std::string forty(40, 'N');
    std::vector<Key> below = {{3, forty, 1, 10, 1}, {3, forty, 1, 10, 2}, {3, "X", 2, 11, 1}};
    std::vector<Row> r = decode(compare({{0, forty, 3, 0, 5}, {0, forty, 3, 0, 6}}, &below));
    ASSERT_EQ(r.size(), 2u);
    // Same key with two record numbers: two rows, three children; the
    // first-row field of the last child counts.
    EXPECT_EQ(r[0], (Row{forty, 3, 3, 11}));
}

TEST_F(PrepRowsTest, RandomSmallLevels)
{
    std::mt19937 rng(20240611);
    const int32_t numbers[] = {0, 1, 2, 3, 255, 256, 257, 65536, -1, -256, INT32_MAX, INT32_MIN};
    const char *names[] = {"", "A", "B", "a", "AB", "ZZ", "\x01", "\xff", "M M"};
    auto pick_number = [&]() { return numbers[rng() % (sizeof numbers / sizeof *numbers)]; };
    auto pick_name = [&]() { return std::string(names[rng() % (sizeof names / sizeof *names)]); };
    for (int round = 0; round < 300; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<Key> below, level;
        int nb = (int)(rng() % 30), nl = (int)(rng() % 12);
        bool fixed_first = rng() % 2;
        int32_t first = (int32_t)(rng() % 100);
        for (int i = 0; i < nb; i++)
            below.push_back({pick_number(), pick_name(), pick_number(),
                             fixed_first ? first : (int32_t)rng(), 1 + (int32_t)(rng() % 2)});
        for (int i = 0; i < nl; i++)
            level.push_back({pick_number(), pick_name(), pick_number(), 0, 1});
        compare(level, rng() % 8 ? &below : nullptr);
        if (HasFailure())
            break;
    }
}

TEST_F(PrepRowsTest, ManyParentsGrowTheRunTable)
{
    // More parents than one chunk of the run table holds.
    std::vector<Key> below, level;
    for (int i = 0; i < 5000; i++)
        below.push_back({i * 7919, "C" + std::to_string(i % 13), i, 2, 1});
    for (int i = 0; i < 300; i++)
        level.push_back({0, "P", (i * 131) * 7919, 0, 1});
    IndexFile *cur = make_index("CUR", level);
    IndexFile *prev = make_index("PREV", below);
    std::string direct = rows_by(false, cur, prev, "DIRECT.BIF");
    std::string linear = rows_by(true, cur, prev, "LINEAR.BIF");
    EXPECT_EQ(linear, direct);
    EXPECT_EQ(rows_chained(cur, prev, "CHAINED.BIF"), direct);
    ndx_close(cur);
    ndx_close(prev);
}

} // namespace
