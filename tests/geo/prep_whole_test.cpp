// Pass 1 of a level, taken whole (headers in .BDY order, the searches from
// the decoded form, keys sorted and the index filled bottom up) and taken
// in rounds (the higher set searched through the files), against the rule
// written out directly: walk the .BDA; for each key taken, read the
// header, show the boundary, find its parent through the files, warn when
// there is none, and insert its key. All three must show the same texts in
// the same order, end the same way, and leave an index that walks the same
// keys; on random sets with odd names, numbers and keys, headers outside
// the .BDY, damaged .BDAs, and levels too large to be taken whole.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dbf/dbf.h"
#include "dbf/ndx.h"
#include "frame/app.h"
#include "geo/bnd.h"
#include "geo/decoded.h"
#include "geo/mapfile.h"
#include "geo/prep.h"
#include "geo/prep_int.h"
#include "geo/search.h"
#include "platform/bytes.h"
#include "tests/geo/bnd_fixture.h"
#include "tests/geo/prep_fixture.h"
#include "tests/support/support.h"
#include "ui/screen.h"

namespace
{

std::vector<std::string> *shown;

void observe(int row, const char *text, uint8_t attr)
{
    shown->push_back(std::to_string(row) + "/" + std::to_string(attr) + ": " + text);
}

// What one way of taking the level did.
struct Outcome {
    std::vector<std::string> shown;
    std::vector<std::string> keys; // the walk of cur
    int32_t taken = 0;             // -1: the operation failed
    bool operator==(const Outcome &o) const
    {
        return shown == o.shown && keys == o.keys && taken == o.taken;
    }
};

std::ostream &operator<<(std::ostream &os, const Outcome &o)
{
    os << "taken " << o.taken << ", " << o.keys.size() << " keys, shown:";
    for (size_t i = 0; i < o.shown.size() && i < 12; i++)
        os << "\n  " << o.shown[i];
    return os;
}

using preptest::NameKey;

class PrepWholeTest : public HeadlessTest
{
  protected:
    void SetUp() override
    {
        HeadlessTest::SetUp();
        bnd_cache_reset();
        memset(chain, 0, sizeof chain);
        strcpy(chain[0].label, "Town");
        strcpy(chain[1].label, "Province");
        strcpy(chain[0].temp_index, "CUR");
    }
    void TearDown() override
    {
        prep_whole_max = PREP_WHOLE_MAX;
        prep_names_max = PREP_NAMES_MAX;
        prep_batch_max = PREP_BATCH_MAX;
        bnd_use_image = 1;
        msg_observe(nullptr);
        HeadlessTest::TearDown();
    }

    // A fresh .BIF of three rows and a fresh temporary index, as a build
    // has them when it takes its lowest level.
    void start(PrepBuild *b)
    {
        ASSERT_EQ(dbf_create("MAP.BIF", BIF_FIELD_COUNT, bif_fields), DBF_OK);
        ASSERT_EQ(dbf_open("MAP.BIF", &b->bif), DBF_OK);
        for (int i = 0; i < 3; i++)
            prep_write_row(b, "row", 0, 0, 0);
        ASSERT_EQ(ndx_create("CUR", PREP_KEY_EXPRESSION, PREP_KEY_LENGTH, 'C'), DBF_OK);
        ASSERT_EQ(ndx_open("CUR", &b->cur), DBF_OK);
        b->chain = chain;
        strcpy(b->low.root, "TOWN");
        ASSERT_EQ(bnd_open(&b->low), 1);
        strcpy(b->high.root, "STATE");
        ASSERT_EQ(bnd_open(&b->high), 1);
    }
    void finish(PrepBuild *b, Outcome *o)
    {
        msg_observe(nullptr);
        if (o->taken >= 0) {
            PrepKey k;
            int32_t recno;
            EXPECT_EQ(ndx_rewind(b->cur), DBF_OK);
            while (ndx_next(b->cur, &k, &recno) == DBF_OK) {
                std::string bytes(sizeof k, '\0');
                memcpy(bytes.data(), &k, sizeof k);
                o->keys.push_back(bytes);
                EXPECT_EQ(recno, 1);
            }
        }
        prep_whole_free(&b->whole);
        prep_round_free(&b->round);
        bnd_close(&b->low);
        bnd_close(&b->high);
        ndx_close(b->cur);
        dbf_close(b->bif);
    }

    // The level as Prepare takes it, its higher set decoded or not.
    Outcome by_prepare(bool with_high, bool decode)
    {
        Outcome o;
        PrepBuild b;
        start(&b);
        if (decode) {
            EXPECT_EQ(bnd_decode(&b.high), 1);
        }
        shown = &o.shown;
        msg_observe(observe);
        try {
            o.taken = prep_collect_level(&b, 0, with_high);
        } catch (const AppAbort &) {
            o.taken = -1;
        }
        finish(&b, &o);
        return o;
    }

    // The rule, one boundary after another.
    Outcome by_rule(bool with_high)
    {
        Outcome o;
        PrepBuild b;
        start(&b);
        const int32_t first_row = prep_row_count(&b) + 1;
        shown = &o.shown;
        msg_observe(observe);
        uint8_t key[NDX_MAX_KEY_LENGTH + 2] = {};
        int32_t recno;
        EXPECT_EQ(ndx_rewind(b.low.bda_index), DBF_OK);
        for (;;) {
            int16_t rc = ndx_next(b.low.bda_index, key, &recno);
            if (rc == NDX_END || rc == NDX_EMPTY_PAGE)
                break;
            if (rc != DBF_OK) {
                msg_error("Error reading boundary file TOWN.BDA");
                o.taken = -1;
                break;
            }
            if (!prep_key_taken(key))
                continue;
            o.taken++;
            BoundaryHeader h;
            if (!bnd_read_header(&b.low.bdy_file, recno, &h)) {
                msg_error("Error reading boundary file TOWN.BDY");
                o.taken = -1;
                break;
            }
            msg_prompt(("Processing boundary <" + std::string(h.name) + ">").c_str(), attr_normal);
            int32_t parent = with_high ? bnd_find_containing(&b.high, h.label) : 0;
            if (with_high && parent == 0)
                msg_error(
                    ("** WARNING:  " + std::string(h.name) + " not in any Province boundaries **")
                        .c_str());
            PrepKey k;
            memset(&k, 0, sizeof k);
            put_u32le(k.parent, (uint32_t)parent);
            memcpy(k.name, h.name, strlen(h.name));
            put_u32le(k.number, (uint32_t)h.number);
            put_u32le(k.first_row, (uint32_t)first_row);
            EXPECT_EQ(ndx_insert(b.cur, &k, 1), DBF_OK);
        }
        finish(&b, &o);
        return o;
    }

    // All three ways on the sets written; the rule's outcome.
    Outcome compare(bool with_high)
    {
        Outcome rule = by_rule(with_high);
        EXPECT_EQ(by_prepare(with_high, true), rule) << "taken whole";
        EXPECT_EQ(by_prepare(with_high, false), rule) << "taken in rounds";
        return rule;
    }

    // Writes root's .BDY, .BDG (flat tree) and a .BDA of the given keys;
    // offsets[i] is boundary i's record.
    void write_set(const std::string &root, const std::vector<fix::Boundary> &bs,
                   const std::vector<NameKey> &keys)
    {
        std::vector<int32_t> offsets;
        fix::write(root + ".BDY", fix::bdy_bytes(bs, &offsets, (int32_t)bs.size()));
        fix::write(root + ".BDG", fix::bdg_bytes(fix::flat_tree(bs.size()), bs, offsets));
        preptest::write_name_index(root + ".BDA", keys);
    }

    BoundaryLevel chain[2];
};

// The .BDA key bndbuild makes for a name: its initial, then the name.
std::string key_for(const std::string &name)
{
    unsigned char c = name.empty() ? ' ' : (unsigned char)name[0];
    char initial = (c < 0x80 && isalpha(c)) ? (char)toupper(c) : ' ';
    return initial + name;
}

TEST_F(PrepWholeTest, RandomLevelsShowAndKeepWhatTheRuleDoes)
{
    std::mt19937 rng(20250101);
    static const int32_t numbers[] = {0, 1, 2, 3, 7, 255, 256, 257, 65536, -1, -256, INT32_MAX};
    const std::vector<std::string> names = {"Ash",
                                            "ash",
                                            "ASH",
                                            "Bay",
                                            "",
                                            "7 Oaks",
                                            "Zed",
                                            "Abcdefgh",
                                            "Abcdefghi",
                                            "Abcdefgh ",
                                            "Eastern Shore of the Lake",
                                            std::string(40, 'W')};
    auto pick_number = [&] { return numbers[rng() % (sizeof numbers / sizeof *numbers)]; };
    int rounds_with_rows = 0;
    for (int round = 0; round < 160; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        // States: squares on a 4 x 3 grid, some overlapping their
        // neighbour, some cells empty; towns anywhere, some outside.
        std::vector<fix::Boundary> states;
        for (int c = 0; c < 12; c++)
            if (rng() % 5)
                states.push_back(
                    {"S" + std::to_string(c),
                     pick_number(),
                     {fix::square(c % 4 * 100, c / 4 * 100, 100 + (rng() % 4 == 0 ? 30 : 0), 100)},
                     {0, 0}});
        std::vector<fix::Boundary> towns;
        int count = rng() % 10 == 0 ? 1500 : (int)(rng() % 70);
        for (int t = 0; t < count; t++) {
            std::string name =
                rng() % 3 ? names[rng() % names.size()] : "T" + std::to_string(rng() % 500);
            int32_t x = (int32_t)(rng() % 460) - 20, y = (int32_t)(rng() % 340) - 20;
            towns.push_back({name, pick_number(), {fix::square(x - 1, y - 1, 2, 2)}, {x, y}});
        }
        write_set("STATE", states, {});
        std::vector<NameKey> keys;
        // Keys: one per town mostly; a town taken twice; keys skipped by
        // the filter; now and then a record outside the .BDY.
        std::vector<int32_t> town_at;
        {
            std::vector<int32_t> off;
            fix::bdy_bytes(towns, &off);
            town_at = off;
        }
        for (size_t t = 0; t < towns.size(); t++) {
            keys.push_back({key_for(towns[t].name), town_at[t]});
            if (rng() % 15 == 0)
                keys.push_back({key_for(towns[t].name) + "2", town_at[t]});
            if (rng() % 20 == 0)
                keys.push_back({"t" + towns[t].name, town_at[t]});
        }
        if (rng() % 12 == 0)
            keys.push_back({"QQ" + std::to_string(rng() % 100), 1 << 24});
        write_set("TOWN", towns, keys);
        // Now and then the .BDA is damaged part way: a child past the file.
        if (rng() % 12 == 0) {
            std::string bda = read_file("TOWN.BDA");
            uint32_t root = get_u32le((const uint8_t *)bda.data());
            if (bda.size() >= 4 * 512 && get_u32le((const uint8_t *)bda.data() + root * 512 + 4)) {
                uint8_t child[4];
                put_u32le(child, 9000);
                bda.replace(root * 512 + 4 + 49, 4, (const char *)child, 4);
                write_file("TOWN.BDA", bda);
            }
        }
        bnd_use_image = (int)(rng() % 2);
        prep_whole_max = rng() % 6 == 0 ? (int32_t)(rng() % 20) : PREP_WHOLE_MAX;
        prep_names_max = rng() % 6 == 0 ? (int32_t)(rng() % 200) : PREP_NAMES_MAX;
        // Searches in small batches: each batch in its own order of places.
        prep_batch_max = rng() % 3 == 0 ? 1 + (int32_t)(rng() % 9) : PREP_BATCH_MAX;
        Outcome o = compare(rng() % 5 != 0);
        rounds_with_rows += o.taken > 0 && !o.keys.empty();
        if (HasFailure())
            break;
    }
    EXPECT_GT(rounds_with_rows, 80);
}

} // namespace
