// Sets and .BIF rows for the export and map tools' tests: a whole set
// (.BDY, .BDG, and a .BDA that names every record) written from
// fix::Boundary records, and .BIF rows written as a table.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "dbf/dbf.h"
#include "dbf/ndx.h"
#include "geo/mapfile.h"
#include "geo/prep.h"
#include "tests/geo/bnd_fixture.h"
#include "tools/bndview/view.h"

inline bool operator==(BndPoint a, BndPoint b)
{
    return a.x == b.x && a.y == b.y;
}

namespace vfix
{

// The key bndbuild gives a boundary: its initial (upper case, or a blank
// when the name does not start with a letter), then the name, 41 bytes.
inline std::string key_for(const std::string &name)
{
    std::string key(1 + BND_NAME_MAX, ' ');
    unsigned char c = name.empty() ? ' ' : (unsigned char)name[0];
    key[0] = isalpha(c) ? (char)toupper(c) : ' ';
    key.replace(1, std::min(name.size(), (size_t)BND_NAME_MAX), name.substr(0, BND_NAME_MAX));
    return key;
}

// Writes root.BDY, .BDG, .BDA (and an empty .BDT); keys[i] replaces the
// key of boundary i where given (a key may be "" for none).
inline void write_set(const std::string &root, const std::vector<fix::Boundary> &bs,
                      const std::vector<std::string> &keys = {})
{
    std::vector<int32_t> offsets;
    fix::write(root + ".BDY", fix::bdy_bytes(bs, &offsets, (int32_t)bs.size()));
    fix::write(root + ".BDG", fix::bdg_bytes(fix::flat_tree(bs.size()), bs, offsets));
    fix::write(root + ".BDT", fix::bdt_bytes());
    std::string bda = root + ".BDA";
    ASSERT_EQ(ndx_create(bda.c_str(), "NAME", 1 + BND_NAME_MAX, 'C'), DBF_OK);
    IndexFile *x;
    ASSERT_EQ(ndx_open(bda.c_str(), &x), DBF_OK);
    for (size_t i = 0; i < bs.size(); i++) {
        std::string key = i < keys.size() ? keys[i] : key_for(bs[i].name);
        if (key.empty())
            continue;
        key.resize(1 + BND_NAME_MAX, ' ');
        ASSERT_EQ(ndx_insert(x, key.data(), offsets[i]), DBF_OK);
    }
    ASSERT_EQ(ndx_close(x), DBF_OK);
}

inline ViewBifRow row(const std::string &name, int32_t number, int32_t count, int32_t recnum)
{
    ViewBifRow r;
    r.name = name;
    r.number = number;
    r.count = count;
    r.recnum = recnum;
    return r;
}

// Writes rows as a .BIF table.
inline void write_bif(const std::string &path, const std::vector<ViewBifRow> &rows)
{
    ASSERT_EQ(dbf_create(path.c_str(), BIF_FIELD_COUNT, bif_fields), DBF_OK);
    TableFile *t;
    ASSERT_EQ(dbf_open(path.c_str(), &t), DBF_OK);
    int32_t n = 0;
    for (const ViewBifRow &r : rows) {
        BifRecord rec;
        bif_record_set(&rec, r.name.c_str(), r.number, r.count, r.recnum);
        ASSERT_EQ(dbf_insert_record(t, ++n, &rec), DBF_OK);
    }
    ASSERT_EQ(dbf_close(t), DBF_OK);
}

// The rows Prepare writes for towns in states (as tests/e2e/prepare.sh
// sees them): Lonely in no state, Ashford, Brook and Dale in North, Cedar
// in South, no town in Empty.
inline std::vector<ViewBifRow> towns_in_states(void)
{
    return {
        row("Cartova Ver 2.00 Boundary Info File", 0, 2, 2),
        row("State", 0, 3, 9),
        row("Town", 0, 5, 4),
        row("Lonely", 5, 0, 0),
        row("Ashford", 1, 0, 0),
        row("Brook", 2, 0, 0),
        row("Dale", 4, 0, 0),
        row("Cedar", 3, 0, 0),
        row("Empty", 30, 0, 5),
        row("North", 10, 3, 5),
        row("South", 20, 1, 8),
    };
}

inline ViewBoundary boundary(const std::string &name, int32_t number,
                             std::vector<ViewRing> rings = {}, BndPoint label = {0, 0})
{
    ViewBoundary b;
    b.name = name;
    b.number = number;
    b.rings = std::move(rings);
    b.label = label;
    b.box = BndBox{label.x, label.y, label.x, label.y};
    for (const ViewRing &r : b.rings)
        for (BndPoint p : r) {
            b.box.x1 = std::min(b.box.x1, p.x);
            b.box.y1 = std::min(b.box.y1, p.y);
            b.box.x2 = std::max(b.box.x2, p.x);
            b.box.y2 = std::max(b.box.y2, p.y);
        }
    return b;
}

// The towns and states of towns_in_states as sets in memory.
inline ViewSet towns(void)
{
    ViewSet s;
    s.root = "TOWN";
    for (auto [name, number] : std::vector<std::pair<const char *, int>>{
             {"Dale", 4}, {"Ashford", 1}, {"Cedar", 3}, {"Brook", 2}, {"Lonely", 5}})
        s.boundaries.push_back(boundary(name, number));
    s.keys = 5;
    return s;
}

inline ViewSet states(void)
{
    ViewSet s;
    s.root = "STATE";
    s.boundaries = {boundary("North", 10, {fix::square(0, 0, 100, 100)}, {50, 50}),
                    boundary("South", 20, {fix::square(100, 0, 100, 100)}, {150, 50}),
                    boundary("Empty", 30, {fix::square(300, 0, 100, 100)}, {350, 50})};
    s.keys = 3;
    return s;
}

} // namespace vfix
