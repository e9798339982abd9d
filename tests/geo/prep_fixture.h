// The fixture of the Prepare tests: a mapfile MAP with an earlier .BIF,
// boundary sets written byte by byte, the build run directly, and readers
// of the rows, the temporary files and the slots left open.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "dbf/dbf.h"
#include "dbf/ndx.h"
#include "frame/abort.h"
#include "frame/dirs.h"
#include "geo/bnd.h"
#include "geo/decoded.h"
#include "geo/mapfile.h"
#include "geo/prep.h"
#include "geo/prep_int.h"
#include "platform/bytes.h"
#include "platform/dos.h"
#include "tests/geo/bnd_fixture.h"
#include "tests/support/support.h"

namespace preptest
{

namespace fs = std::filesystem;

const std::string OLD_BIF = "an earlier boundary information file";

struct Row {
    std::string name;
    int32_t number, count, recnum;
    bool operator==(const Row &o) const
    {
        return name == o.name && number == o.number && count == o.count && recnum == o.recnum;
    }
};

inline std::ostream &operator<<(std::ostream &os, const Row &r)
{
    return os << "{\"" << r.name << "\", " << r.number << ", " << r.count << ", " << r.recnum
              << "}";
}

// A .BDA key: its raw text (blank-padded to 41 bytes) and the boundary it
// names by index.
struct BdaKey {
    std::string text;
    int boundary;
};

// A .BDA key as stored: its text (blank-padded to 41 bytes) and its record.
struct NameKey {
    std::string text;
    int32_t recno;
};

// Writes a .BDA holding the keys, inserted in the order given.
inline void write_name_index(const std::string &path, const std::vector<NameKey> &keys)
{
    ASSERT_EQ(ndx_create(path.c_str(), "NAME", 41, 'C'), DBF_OK);
    IndexFile *x = nullptr;
    ASSERT_EQ(ndx_open(path.c_str(), &x), DBF_OK);
    for (const NameKey &k : keys) {
        std::string text = k.text;
        text.resize(41, ' ');
        ASSERT_EQ(ndx_insert(x, text.data(), k.recno), DBF_OK);
    }
    ASSERT_EQ(ndx_close(x), DBF_OK);
}

inline fix::Boundary town(const std::string &name, int32_t number, int32_t x, int32_t y)
{
    return fix::Boundary{name, number, {fix::square(x - 1, y - 1, 2, 2)}, {x, y}};
}

inline fix::Boundary state(const std::string &name, int32_t number, int32_t x, int32_t y, int32_t w)
{
    return fix::Boundary{name, number, {fix::square(x, y, w, w)}, {x + w / 2, y + w / 2}};
}

class PrepTest : public HeadlessTest
{
  protected:
    void SetUp() override
    {
        HeadlessTest::SetUp();
        ASSERT_EQ(dos_get_cwd(0, app_source_dir, sizeof app_source_dir), DOS_OK);
        bnd_cache_reset();
        bnd_use_decoded = 1;
        bnd_use_image = 1;
        prep_current = PrepBuild{};
        memset(prep_chain, 0, sizeof prep_chain);
        write_file("MAP.GEO", "geo");
        write_file("MAP.BIF", OLD_BIF);
    }

    // Writes root.BDY, .BDG (flat tree), .BDT and a .BDA with the given keys
    // (default: "initial + name" for every boundary).
    void write_set(const std::string &root, const std::vector<fix::Boundary> &bs,
                   std::vector<BdaKey> keys = {})
    {
        std::vector<int32_t> offsets;
        write_file(root + ".BDY", fix::bdy_bytes(bs, &offsets, (int32_t)bs.size()));
        write_file(root + ".BDG", fix::bdg_bytes(fix::flat_tree(bs.size()), bs, offsets));
        write_file(root + ".BDT", fix::bdt_bytes());
        if (keys.empty())
            for (size_t i = 0; i < bs.size(); i++) {
                char c = bs[i].name[0];
                c = isalpha((unsigned char)c) ? (char)toupper((unsigned char)c) : ' ';
                keys.push_back({c + bs[i].name, (int)i});
            }
        std::vector<NameKey> named;
        for (const BdaKey &k : keys)
            named.push_back({k.text, offsets[k.boundary]});
        write_name_index(root + ".BDA", named);
    }

    // One state and forty towns in it: the towns' index fills several
    // pages.
    void write_forty_towns(void)
    {
        std::vector<fix::Boundary> towns;
        for (int i = 0; i < 40; i++)
            towns.push_back(town("T" + std::to_string(100 + i), 100 + i, 5 + 2 * i, 50));
        write_set("STATE", {state("S1", 11, 0, 0, 100)});
        write_set("TOWN", towns);
    }

    // Two states and four towns: T1-T3 in S1, T4 in S2.
    void write_sample(void)
    {
        write_set("STATE", {state("S1", 11, 0, 0, 100), state("S2", 22, 100, 0, 100)});
        write_set("TOWN", {town("T1", 1, 10, 10), town("T2", 2, 50, 50), town("T3", 3, 90, 20),
                           town("T4", 4, 150, 50)});
    }

    // prep_create_bif (for bif) and prep_build on a chain of roots (label =
    // root name); -code when prep_create_bif aborted, else prep_build's
    // result.
    int build(const std::vector<std::string> &roots, const char *bif = "MAP.BIF")
    {
        memset(prep_chain, 0, sizeof prep_chain);
        for (size_t i = 0; i < roots.size(); i++) {
            snprintf(prep_chain[i].path, sizeof prep_chain[i].path, "%s", roots[i].c_str());
            snprintf(prep_chain[i].label, sizeof prep_chain[i].label, "%s", roots[i].c_str());
        }
        try {
            prep_create_bif(bif);
        } catch (const AppAbort &a) {
            return -a.code;
        }
        return prep_build((int)roots.size());
    }

    std::vector<Row> rows(const std::string &file = "MAP.BIF")
    {
        std::string s = read_file(file);
        std::vector<Row> v;
        if (s.size() < 32)
            return v;
        const uint8_t *b = (const uint8_t *)s.data();
        uint32_t n = get_u32le(b + 4);
        uint16_t header = get_u16le(b + 8), length = get_u16le(b + 10);
        EXPECT_EQ(length, 53);
        EXPECT_EQ(s.size(), header + (size_t)n * length + 1);
        EXPECT_EQ(s.back(), '\x1a');
        for (uint32_t i = 0; i < n && header + (i + 1) * length <= s.size(); i++) {
            const uint8_t *r = b + header + i * length;
            EXPECT_EQ(r[0], ' ');
            std::string name((const char *)r + 1, 40);
            name.resize(strnlen(name.data(), 40));
            v.push_back({name, get_i32le(r + 41), get_i32le(r + 45), get_i32le(r + 49)});
        }
        return v;
    }

    // Files named like temporary files (FN and six characters) in dir
    // (default: the test's directory).
    std::vector<std::string> temp_files(const fs::path &dir = {})
    {
        std::vector<std::string> v;
        for (const auto &e : fs::directory_iterator(dir.empty() ? tmp : dir)) {
            std::string n = e.path().filename().string();
            if (n.size() == 8 && n.compare(0, 2, "FN") == 0)
                v.push_back(n);
        }
        return v;
    }

    // Every table and index slot is free again, and no cache slot is held.
    void expect_all_released(void)
    {
        TableFile *t[DBF_MAX_TABLES];
        IndexFile *x[NDX_MAX_INDEXES];
        ASSERT_EQ(dbf_create("SLOTS.DBF", BIF_FIELD_COUNT, bif_fields), DBF_OK);
        ASSERT_EQ(ndx_create("SLOTS.NDX", "K", 4, 'C'), DBF_OK);
        int tables = 0, indexes = 0;
        for (auto &h : t)
            tables += dbf_open("SLOTS.DBF", &h) == DBF_OK;
        for (auto &h : x)
            indexes += ndx_open("SLOTS.NDX", &h) == DBF_OK;
        EXPECT_EQ(tables, DBF_MAX_TABLES);
        EXPECT_EQ(indexes, NDX_MAX_INDEXES);
        for (int i = 0; i < tables; i++)
            dbf_close(t[i]);
        for (int i = 0; i < indexes; i++)
            ndx_close(x[i]);
        fs::remove(tmp / "SLOTS.DBF");
        fs::remove(tmp / "SLOTS.NDX");
        for (const CacheSlot &s : bnd_cache.slot)
            EXPECT_EQ(s.handle, 0);
    }
};

const std::vector<Row> sample_rows = {
    {PREP_VERSION_TEXT, 0, 2, 2},
    {"STATE", 0, 2, 8},
    {"TOWN", 0, 4, 4},
    {"T1", 1, 0, 0},
    {"T2", 2, 0, 0},
    {"T3", 3, 0, 0},
    {"T4", 4, 0, 0},
    {"S1", 11, 3, 4},
    {"S2", 22, 1, 7},
};

} // namespace preptest
