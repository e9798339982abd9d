// Shared fixture and helpers of the table and index tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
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
