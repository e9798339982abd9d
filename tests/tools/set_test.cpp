// A whole boundary set read for the export and map tools: every record a
// .BDA key names, once, in .BDY order, outlines as stored; the keys
// Prepare takes; and damaged sets refused with a message, never read
// outside their files.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>

#include "tests/support/support.h"
#include "tests/tools/view_fixture.h"
#include "tools/bndview/svgmap.h"

namespace
{

// These tests write small boundary sets to the test directory, read them back with view_read_set
// and compare the result with the records that went in. three() gives the records that most tests
// start from, and vfix::write_set turns them into files. The tests of damage then change bytes of
// those files before the read. A read reports through its return value and through the set and
// error members of the fixture, so a test looks at the set after a success and at the message
// after a refusal.
std::vector<fix::Boundary> three(void)
{
    // Each record covers a case of its own: Ashby has a second ring inside the first, Birch shares
    // the edge x = 10 with Ashby, and 9th Ward has a negative number and a name that starts with a
    // digit, so key_for gives its key a blank initial.
    return {
        {"Ashby", 101, {fix::square(0, 0, 10, 10), fix::square(2, 2, 3, 3)}, {1, 1}},
        {"Birch", 102, {fix::square(10, 0, 10, 10)}, {15, 5}},
        {"9th Ward", -7, {{{20, 0}, {30, 0}, {30, 10}}}, {25, 2}}, // stored open
    };
}

class SetRead : public HeadlessTest
{
  protected:
    ViewSet set;
    std::string error;
};

TEST_F(SetRead, EveryRecordAsStored)
{
    vfix::write_set("TOWN", three());
    // ASSERT and not EXPECT: the lines below index into set.boundaries, which would be out of
    // range after a failed read.
    ASSERT_TRUE(view_read_set("TOWN", VIEW_ALL_KEYS, &set, &error)) << error;
    ASSERT_EQ(set.boundaries.size(), 3u);
    EXPECT_EQ(set.keys, 3);
    const ViewBoundary &a = set.boundaries[0], &c = set.boundaries[2];
    EXPECT_EQ(a.name, "Ashby");
    EXPECT_EQ(a.number, 101);
    EXPECT_EQ(a.offset, BND_FILE_HEADER);
    ASSERT_EQ(a.rings.size(), 2u);
    // Four corners and the first one again. The third point of square(2, 2, 3, 3) is (5, 5), hence
    // x = 2 + 3 below.
    EXPECT_EQ(a.rings[1].size(), 5u);
    EXPECT_EQ(a.rings[1][2].x, 5);
    EXPECT_EQ(a.box.x2, 10);
    EXPECT_EQ(c.name, "9th Ward");
    EXPECT_EQ(c.number, -7);
    EXPECT_EQ(c.label.y, 2);
    ASSERT_EQ(c.rings.size(), 1u);
    EXPECT_EQ(c.rings[0].size(), 3u); // open, as stored
    // Offsets rise from one boundary to the next, which is what .BDY order means here.
    EXPECT_LT(set.boundaries[0].offset, set.boundaries[1].offset);
}

TEST_F(SetRead, PrepareKeysAndRecordsNamedTwice)
{
    // Birch under a key Prepare skips ("bB..."), Ashby under two keys.
    vfix::write_set("TOWN", three(), {"AAshby", "bBirch", " 9th Ward"});
    ASSERT_TRUE(view_read_set("TOWN", VIEW_PREPARE_KEYS, &set, &error)) << error;
    // The key with the small initial is passed over, so Birch drops out and 9th Ward moves up to
    // index 1. Reading the same files with VIEW_ALL_KEYS brings Birch back.
    ASSERT_EQ(set.boundaries.size(), 2u);
    EXPECT_EQ(set.boundaries[1].name, "9th Ward");
    ASSERT_TRUE(view_read_set("TOWN", VIEW_ALL_KEYS, &set, &error)) << error;
    // Three and not five: a read replaces what the set held from the read before.
    EXPECT_EQ(set.boundaries.size(), 3u);

    std::vector<fix::Boundary> bs = three();
    // The copy is written as a record of its own at its own offset. Two keys with the same text
    // then lead to two records, and both are kept: records are told apart by where they lie, not
    // by name.
    bs.push_back(bs[0]); // a second record, same name
    vfix::write_set("TWICE", bs);
    ASSERT_TRUE(view_read_set("TWICE", VIEW_PREPARE_KEYS, &set, &error)) << error;
    EXPECT_EQ(set.boundaries.size(), 4u);
    EXPECT_EQ(set.keys, 4);
}

TEST_F(SetRead, RingsWithoutPointsAndAnEmptySet)
{
    // A ring whose count is 0 still takes 8 bytes after its header, as
    // the search steps over them.
    std::vector<fix::Boundary> bs = {{"Nil", 1, {{{99, 99}}, fix::square(0, 0, 2, 2)}, {7, 8}},
                                     {"None", 2, {}, {7, 8}}};
    vfix::write_set("ODD", bs);
    std::string bdy = read_file("ODD.BDY");
    // The ring was written with one point, so its count is 1 and clearing the low byte makes it 0.
    // The point's 8 bytes stay in the file, which keeps the later offsets in .BDA and .BDG right.
    bdy[BND_FILE_HEADER + BND_OUTLINE_OFFSET] = 0;
    fix::write("ODD.BDY", bdy);
    ASSERT_TRUE(view_read_set("ODD", VIEW_ALL_KEYS, &set, &error)) << error;
    ASSERT_EQ(set.boundaries.size(), 2u);
    ASSERT_EQ(set.boundaries[0].rings.size(), 2u);
    EXPECT_TRUE(set.boundaries[0].rings[0].empty());
    EXPECT_EQ(set.boundaries[0].rings[1].size(), 5u); // after the 8 bytes of the empty ring
    EXPECT_EQ(set.boundaries[1].box.x1, 7);           // no points: the label point
    // A set with no records and an index without keys is a valid set: the read succeeds and leaves
    // the list empty.
    vfix::write_set("EMPTY", {});
    ASSERT_TRUE(view_read_set("EMPTY", VIEW_ALL_KEYS, &set, &error)) << error;
    EXPECT_TRUE(set.boundaries.empty());
}

TEST_F(SetRead, ALongPathIsReadFromItsDirectory)
{
    // The directory part is 90 + 1 + 40 = 131 characters, while each single name stays short
    // enough for the host's file system.
    std::string dir = std::string(90, 'd') + "/" + std::string(40, 'e');
    std::filesystem::create_directories(tmp / dir);
    vfix::write_set(dir + "/TOWN", three());
    ASSERT_TRUE(view_read_set(dir + "/TOWN", VIEW_ALL_KEYS, &set, &error)) << error;
    EXPECT_EQ(set.boundaries.size(), 3u);
}

TEST_F(SetRead, DamagedSetsAreRefused)
{
    vfix::write_set("TOWN", three());
    // The good bytes are kept, so that each case damages a fresh copy and the two files it leaves
    // alone still match.
    const std::string bdy = read_file("TOWN.BDY");
    const std::string bda = read_file("TOWN.BDA");
    const struct {
        const char *what;
        std::function<void(SetRead *)> damage;
        const char *message;
    } cases[] = {
        {"no .BDG", [](SetRead *) { std::filesystem::remove("TOWN.BDG"); }, "TOWN.BDG is missing"},
        {"no .BDY", [](SetRead *) { std::filesystem::remove("TOWN.BDY"); }, "TOWN.BDY is missing"},
        {"no .BDA", [](SetRead *) { std::filesystem::remove("TOWN.BDA"); }, "TOWN.BDA is missing"},
        {"format word 199",
         [&](SetRead *) {
             std::string b = bdy;
             // The format word is stored low byte first, so changing this one byte turns 200 into
             // 199.
             b[128] = (char)199;
             fix::write("TOWN.BDY", b);
         },
         "TOWN.BDY is not a boundary file (format word 199 at offset 128, not 200)"},
        {"header cut", [&](SetRead *) { fix::write("TOWN.BDY", bdy.substr(0, 100)); },
         "TOWN.BDY is shorter than the 256-byte header"},
        {"outline cut", [&](SetRead *) { fix::write("TOWN.BDY", bdy.substr(0, 700)); },
         "TOWN.BDY is damaged: the outline of \"Birch\" (record at offset 528) runs past the end"},
        {"ring count negative",
         [&](SetRead *) {
             std::string b = bdy;
             // The ring count is a signed 16-bit number at byte 76 of the record; FF FF reads as
             // -1.
             b[BND_FILE_HEADER + 76] = (char)0xFF;
             b[BND_FILE_HEADER + 77] = (char)0xFF;
             fix::write("TOWN.BDY", b);
         },
         "the record of \"Ashby\" at offset 256 counts -1 rings"},
        {"point count too large",
         [&](SetRead *) {
             std::string b = bdy;
             // The high byte of the first ring's point count: with the low byte still 5, the count
             // becomes 7005h = 28677.
             b[BND_FILE_HEADER + BND_OUTLINE_OFFSET + 1] = 0x70; // 28677 points
             fix::write("TOWN.BDY", b);
         },
         "the outline of \"Ashby\" (record at offset 256) runs past the end"},
        {"records cut", [&](SetRead *) { fix::write("TOWN.BDY", bdy.substr(0, 300)); },
         "TOWN.BDA names a record at offset"},
        {"index not an index", [&](SetRead *) { fix::write("TOWN.BDA", std::string(600, 'x')); },
         "TOWN.BDA is not an index the reader can open"},
        {"index cut", [&](SetRead *) { fix::write("TOWN.BDA", bda.substr(0, 700)); },
         "TOWN.BDA is damaged"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Writes the whole set again, since the case before may have removed or cut one of its
        // files.
        vfix::write_set("TOWN", three());
        c.damage(this);
        EXPECT_FALSE(view_read_set("TOWN", VIEW_ALL_KEYS, &set, &error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        // A refusal leaves no part of a set behind, not even in the case where Ashby could still
        // be read whole.
        EXPECT_TRUE(set.boundaries.empty());
    }
}

TEST_F(SetRead, RandomDamageEndsInASetOrAMessage)
{
    // Bytes changed, files cut short or grown: every read ends, either
    // with boundaries that lie inside the file or with a message, and the
    // outputs are made of whatever was read (the sanitizer build checks
    // every access).
    std::vector<fix::Boundary> bs = three();
    for (int i = 0; i < 6; i++)
        bs.push_back(
            {"Ring" + std::to_string(i), i, {fix::square(i * 7, 3, 5, 5)}, {i * 7 + 1, 4}});
    vfix::write_set("TOWN", bs);
    const std::string files[3] = {read_file("TOWN.BDY"), read_file("TOWN.BDG"),
                                  read_file("TOWN.BDA")};
    const char *names[3] = {"TOWN.BDY", "TOWN.BDG", "TOWN.BDA"};
    // A fixed seed, so a round that fails comes again when the same build is run again.
    std::mt19937 rng(1717);
    int refused = 0, read = 0;
    for (int round = 0; round < 400; round++) {
        int f = (int)(rng() % 3);
        std::string b = files[f];
        int changes = 1 + (int)(rng() % 6);
        for (int k = 0; k < changes; k++) {
            // Of ten values, 0 cuts the file, 1 adds up to 63 bytes and the other eight change one
            // byte.
            uint32_t what = rng() % 10;
            if (what == 0)
                b.resize(rng() % (b.size() + 1));
            else if (what == 1)
                b.append(rng() % 64, (char)rng());
            else if (!b.empty())
                b[rng() % b.size()] = (char)rng();
        }
        write_file(names[f], b);
        bool ok = view_read_set("TOWN", VIEW_ALL_KEYS, &set, &error);
        if (!ok) {
            EXPECT_FALSE(error.empty());
            refused++;
        } else {
            read++;
            for (const ViewBoundary &bd : set.boundaries) {
                int closed = 0, dropped = 0;
                std::vector<ViewRing> rings = view_output_rings(bd, &closed, &dropped);
                EXPECT_FALSE(view_geojson_feature(bd, rings, 3).empty());
            }
            SvgMap m;
            m.coloured = &set;
            // The group list runs parallel to the boundaries and needs one entry for each of them,
            // however many this round gave.
            m.group.assign(set.boundaries.size(), SVG_LOST);
            m.parent_label = "State";
            std::string svg;
            svg_write(m, &svg);
            EXPECT_NE(svg.find("</svg>"), std::string::npos);
        }
        // Puts the good bytes back, so that a round has damage in one file only.
        write_file(names[f], files[f]);
    }
    // Keeps the test from passing without testing much: both outcomes must come up more than 20
    // times in the 400 rounds.
    EXPECT_GT(refused, 20);
    EXPECT_GT(read, 20);
}

} // namespace
