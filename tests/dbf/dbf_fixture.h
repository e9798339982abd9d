// Shared fixture and helpers of the table and index tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "dbf/dbf.h"
#include "dbf/dbf_int.h"
#include "dbf/ndx.h"
#include "frame/mem.h"
#include "platform/bytes.h"
#include "platform/dos.h"
#include "tests/support/support.h"

// A temporary directory as the current directory, fresh DOS layer, no
// memory faults; every slot a test left open is closed afterwards.
class DbfTest : public HeadlessTest
{
  protected:
    void SetUp() override
    {
        HeadlessTest::SetUp();
        mem_no_abort = 0;
        mem_fail_next(0);
    }
    void TearDown() override
    {
        dos_fault_clear();
        mem_no_abort = 0;
        mem_fail_next(0);
        for (TableFile &t : dbf_slots)
            if (t.state != TBL_FREE)
                dbf_close(&t);
        for (IndexFile &x : ndx_slots)
            if (x.in_use)
                ndx_close(&x);
        HeadlessTest::TearDown();
    }

    std::string bytes(const std::string &name) { return read_file(name); }
    std::vector<uint8_t> data(const std::string &name)
    {
        std::string s = read_file(name);
        return std::vector<uint8_t>(s.begin(), s.end());
    }
};

inline FieldDef field(const char *name, char type, uint8_t length, uint8_t decimals = 0)
{
    FieldDef f;
    memset(&f, 0, sizeof f);
    strncpy(f.name, name, sizeof f.name);
    f.type = type;
    f.length = length;
    f.decimals = decimals;
    return f;
}

// The boundary information file's fields: records of 53 bytes.
inline std::vector<FieldDef> bif_like()
{
    return {field("NAME", 'C', 40), field("LIST", 'C', 4), field("NUMBER", 'C', 4),
            field("COUNT", 'C', 4)};
}

// A record body of len bytes derived from a number.
inline std::string body_for(int32_t n, size_t len)
{
    std::string s(len, ' ');
    std::string t = "R" + std::to_string(n) + "-";
    for (size_t i = 0; i < len; i++)
        s[i] = t[i % t.size()];
    return s;
}

// A fixed-length character key from text, blank-padded.
inline std::string key_of(const std::string &text, size_t len)
{
    std::string k = text.substr(0, len);
    k.resize(len, ' ');
    return k;
}

inline std::string numeric_key(double v)
{
    uint64_t b;
    memcpy(&b, &v, sizeof b);
    std::string k(8, '\0');
    for (int i = 0; i < 8; i++)
        k[i] = (char)((b >> (8 * i)) & 0xFF);
    return k;
}

struct Pair {
    std::string key;
    int32_t recno;
    bool operator==(const Pair &o) const { return key == o.key && recno == o.recno; }
};

// Walks an open index from the start; stores the status that ended it.
inline std::vector<Pair> walk(IndexFile *x, int16_t *end_status = nullptr)
{
    std::vector<Pair> out;
    EXPECT_EQ(ndx_rewind(x), DBF_OK);
    std::vector<char> key(x->key_length);
    int32_t recno = 0;
    int16_t rc;
    while ((rc = ndx_next(x, key.data(), &recno)) == DBF_OK)
        out.push_back({std::string(key.begin(), key.end()), recno});
    if (end_status)
        *end_status = rc;
    return out;
}

// An index file read straight from its bytes, independent of the library.
struct RawIndex {
    std::string file;
    int32_t root = 0, next_free = 0;
    int key_length = 0, max_keys = 0, key_type = 0, entry_size = 0;

    explicit RawIndex(const std::string &bytes) : file(bytes)
    {
        const uint8_t *h = (const uint8_t *)file.data();
        root = (int32_t)get_u32le(h);
        next_free = (int32_t)get_u32le(h + 4);
        key_length = get_u16le(h + 12);
        max_keys = get_u16le(h + 14);
        key_type = get_u16le(h + 16);
        entry_size = get_u16le(h + 18);
    }
    const uint8_t *page(int32_t p) const { return (const uint8_t *)file.data() + 512 * p; }
    int32_t count(int32_t p) const { return (int32_t)get_u32le(page(p)); }
    const uint8_t *entry(int32_t p, int i) const { return page(p) + 4 + (i - 1) * entry_size; }
    int32_t child(int32_t p, int i) const { return (int32_t)get_u32le(entry(p, i)); }
    int32_t recno(int32_t p, int i) const { return (int32_t)get_u32le(entry(p, i) + 4); }
    std::string key(int32_t p, int i) const
    {
        return std::string((const char *)entry(p, i) + 8, key_length);
    }
    bool inner(int32_t p) const { return child(p, 1) != 0; }
    // Entries the page really holds: one more than its count when inner.
    int entries(int32_t p) const { return count(p) + (inner(p) && count(p) ? 1 : 0); }
};

// Orders pairs as the index does (numeric keys as doubles).
inline bool pair_less(const Pair &a, const Pair &b, bool numeric)
{
    if (numeric) {
        double x, y;
        uint64_t u = 0, v = 0;
        for (int i = 7; i >= 0; i--) {
            u = (u << 8) | (uint8_t)a.key[i];
            v = (v << 8) | (uint8_t)b.key[i];
        }
        memcpy(&x, &u, 8);
        memcpy(&y, &v, 8);
        if (x != y)
            return x < y;
    } else if (a.key != b.key) {
        return a.key < b.key; // std::string compares as unsigned char
    }
    return a.recno < b.recno;
}

// Checks the tree on disk: inner counts one below their entries, every page
// within the file, all leaves at one depth, non-last inner entries equal to
// the highest pair below them, the last one no higher; returns the leaf
// pairs in order and the tree height.
inline std::vector<Pair> check_tree(const RawIndex &ix, int *height = nullptr)
{
    std::vector<Pair> out;
    int leaf_depth = -1;
    bool numeric = ix.key_type == 1;
    // Returns the highest pair below p.
    std::function<Pair(int32_t, int)> visit = [&](int32_t p, int depth) -> Pair {
        EXPECT_GE(p, 1);
        EXPECT_LT(p, ix.next_free);
        EXPECT_LE((size_t)512 * (p + 1), ix.file.size());
        if (p < 1 || p >= ix.next_free || depth > 40)
            return {"", 0};
        int n = ix.entries(p);
        if (n == 0 && p == ix.root && depth == 0)
            return {"", 0}; // the empty root leaf of a new index
        EXPECT_GE(n, 1) << "page " << p;
        if (n < 1)
            return {"", 0};
        EXPECT_LE(n, ix.max_keys) << "page " << p;
        if (!ix.inner(p)) {
            if (leaf_depth < 0)
                leaf_depth = depth;
            EXPECT_EQ(depth, leaf_depth) << "leaf " << p;
            for (int i = 1; i <= n; i++) {
                EXPECT_EQ(ix.child(p, i), 0);
                out.push_back({ix.key(p, i), ix.recno(p, i)});
            }
            return out.back();
        }
        Pair high;
        for (int i = 1; i <= n; i++) {
            Pair below = visit(ix.child(p, i), depth + 1);
            Pair mine = {ix.key(p, i), ix.recno(p, i)};
            if (i < n)
                EXPECT_TRUE(mine == below) << "page " << p << " entry " << i;
            else
                EXPECT_FALSE(pair_less(below, mine, numeric)) << "page " << p;
            high = below;
        }
        return high;
    };
    visit(ix.root, 0);
    for (size_t i = 1; i < out.size(); i++)
        EXPECT_TRUE(pair_less(out[i - 1], out[i], numeric)) << "leaf order at " << i;
    if (height)
        *height = leaf_depth + 1;
    return out;
}
