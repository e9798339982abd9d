// Boundary file sets: opening and its failures, the record header, and the
// block cache (slot use, ages, overlap, bypass, forgetting a closed file).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/geo/bnd_fixture.h"
#include "dbf/dbf.h"
#include "dbf/ndx.h"
#include "geo/bnd.h"
#include "platform/dos.h"
#include "tests/support/support.h"

namespace
{

// One cache slot without its data, so two equal snapshots mean the same ranges, ages and owners
// but say nothing about the bytes. Tests therefore compare the bytes read on their own.
struct SlotState {
    int32_t start, end;
    int16_t age, handle;
    bool operator==(const SlotState &o) const
    {
        return start == o.start && end == o.end && age == o.age && handle == o.handle;
    }
};

// Copies the table in slot order, so a snapshot taken before a read stays unchanged and can be
// compared with a later one.
std::vector<SlotState> slots()
{
    std::vector<SlotState> v;
    for (const CacheSlot &s : bnd_cache.slot)
        v.push_back({s.start, s.end, s.age, s.handle});
    return v;
}

// Ages alone, in slot order. The expected lists in the tests follow from two rules: a miss sets
// the loaded slot to 0 and adds one to every other slot, owned or not, while a hit sets its own
// slot to 0 and leaves the rest alone.
std::vector<int16_t> ages()
{
    std::vector<int16_t> v;
    for (const CacheSlot &s : bnd_cache.slot)
        v.push_back(s.age);
    return v;
}

// Multiples of 7 repeat every 256 bytes, so i / 251 is added to make blocks at round distances
// differ. With seed 1, byte 0 is 1 and byte 1024 is 0 + 4 + 1 = 5, which exposes a read served
// from the wrong block.
std::string pattern(size_t n, int seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = (char)((i * 7 + i / 251 + (size_t)seed) & 0xFF);
    return s;
}

// A handle of 0 marks a slot as free. The other fields can't tell, because closing a file leaves
// start and age as they were.
bool any_slot_owned(void)
{
    for (const CacheSlot &s : bnd_cache.slot)
        if (s.handle != 0)
            return true;
    return false;
}

class BndTest : public fix::BndFileTest
{
};

// The cache table runs twice: misses served from the file image and misses
// that seek and read the file. Slots, ages and bytes must be the same.
class CacheTest : public BndTest, public ::testing::WithParamInterface<int>
{
  protected:
    void SetUp() override
    {
        // The mode is set after the base SetUp, so the parameter has the last word, and before any
        // open, since opening decides whether the file gets an image.
        BndTest::SetUp();
        bnd_use_image = GetParam();
    }
    // Returns an open file that the caller must close. The checks are EXPECT because ASSERT can't
    // be used in a function that returns a value. An empty file has no image in either mode.
    BndFile open_file(const std::string &name, const std::string &bytes)
    {
        fix::write(name, bytes);
        BndFile f;
        EXPECT_EQ(bnd_file_open(name.c_str(), &f), 1);
        EXPECT_EQ(f.image != nullptr, GetParam() != 0 && !bytes.empty());
        return f;
    }
};

TEST_P(CacheTest, ReadStraddlingTwoSlotsLoadsTheSecondAtTheMiss)
{
    std::string bytes = pattern(4096, 1);
    BndFile f = open_file("A.BDY", bytes);
    std::vector<uint8_t> buf(1024);
    bnd_read(&f, buf.data(), 1024, 0);
    EXPECT_EQ(0, memcmp(buf.data(), bytes.data(), 1024));
    EXPECT_EQ(slots()[0], (SlotState{0, 1023, 0, f.handle}));

    uint8_t eight[8];
    // Bytes 1020 to 1023 are a hit in slot 0. Byte 1024 misses, and the new block starts exactly
    // there.
    bnd_read(&f, eight, 8, 1020);
    EXPECT_EQ(0, memcmp(eight, bytes.data() + 1020, 8));
    EXPECT_EQ(slots()[0], (SlotState{0, 1023, 1, f.handle}));
    EXPECT_EQ(slots()[1], (SlotState{1024, 2047, 0, f.handle}));
    // The first miss left slot 0 at 0 and the others at 1. The second loaded slot 1, the first of
    // the equally old ones, and aged the rest: slot 0 to 1, slots 2 to 9 to 2.
    EXPECT_EQ(ages(), (std::vector<int16_t>{1, 0, 2, 2, 2, 2, 2, 2, 2, 2}));
    bnd_file_close(&f);
}

TEST_P(CacheTest, MissesFillSlotsInOrderAndTheEleventhReloadsSlotZero)
{
    std::string bytes = pattern(20000, 2);
    BndFile f = open_file("A.BDY", bytes);
    uint8_t b;
    // Steps of 1500 exceed the 1024 bytes of a block, so no read hits an earlier block and each
    // one takes a fresh slot.
    for (int i = 0; i < 10; i++) {
        bnd_read(&f, &b, 1, i * 1500);
        EXPECT_EQ(bnd_cache.slot[i].start, i * 1500) << "miss " << i;
        EXPECT_EQ(bnd_cache.slot[i].end, i * 1500 + 1023);
    }
    EXPECT_EQ(ages(), (std::vector<int16_t>{9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
    // Slot 0 has the highest age, 9, so it is reloaded. The others each grow by one, which makes
    // slot 1 the oldest.
    bnd_read(&f, &b, 1, 19000);
    EXPECT_EQ(bnd_cache.slot[0].start, 19000);
    EXPECT_EQ((uint8_t)b, (uint8_t)bytes[19000]);
    EXPECT_EQ(ages(), (std::vector<int16_t>{0, 9, 8, 7, 6, 5, 4, 3, 2, 1}));

    // A hit resets only its own slot; the next miss takes the oldest.
    bnd_read(&f, &b, 1, 1500 + 10);
    EXPECT_EQ(ages(), (std::vector<int16_t>{0, 0, 8, 7, 6, 5, 4, 3, 2, 1}));
    // Slot 1 was the next to go until the hit at 1510 reset it, so the oldest is now slot 2 with
    // age 8.
    bnd_read(&f, &b, 1, 18000);
    EXPECT_EQ(bnd_cache.slot[2].start, 18000);
    bnd_file_close(&f);
}

TEST_P(CacheTest, OverlappingSlotsServeFromTheFirstInSlotOrder)
{
    std::string bytes = pattern(8192, 3);
    BndFile f = open_file("A.BDY", bytes);
    uint8_t b;
    bnd_read(&f, &b, 1, 0);    // slot 0: 0..1023
    bnd_read(&f, &b, 1, 2000); // slot 1: 2000..3023
    bnd_read(&f, &b, 1, 1500); // slot 2: 1500..2523, overlaps slot 1
    EXPECT_EQ(bnd_cache.slot[2].start, 1500);
    EXPECT_EQ(ages(), (std::vector<int16_t>{2, 1, 0, 3, 3, 3, 3, 3, 3, 3}));
    bnd_read(&f, &b, 1, 2100); // in both: slot 1 serves
    EXPECT_EQ(ages(), (std::vector<int16_t>{2, 0, 0, 3, 3, 3, 3, 3, 3, 3}));
    EXPECT_EQ((uint8_t)b, (uint8_t)bytes[2100]);

    // A read from 1990 to 2009 starts in slot 2, which serves to its end.
    bnd_cache.slot[2].age = 5;
    bnd_cache.slot[1].age = 4;
    uint8_t twenty[20];
    bnd_read(&f, twenty, 20, 1990);
    EXPECT_EQ(0, memcmp(twenty, bytes.data() + 1990, 20));
    EXPECT_EQ(bnd_cache.slot[2].age, 0);
    EXPECT_EQ(bnd_cache.slot[1].age, 4);
    bnd_file_close(&f);
}

TEST_P(CacheTest, ReadsAbove10240BytesBypassTheCache)
{
    std::string bytes = pattern(12000, 4);
    BndFile f = open_file("A.BDY", bytes);
    uint8_t b;
    // Loads 5000 to 6023, a block inside the range of the long read below, so the test also shows
    // that a bypassing read leaves a cached block it overlaps untouched.
    bnd_read(&f, &b, 1, 5000);
    std::vector<SlotState> before = slots();
    std::vector<uint8_t> buf(10241);
    EXPECT_EQ(bnd_read(&f, buf.data(), 10241, 0), 10241);
    EXPECT_EQ(0, memcmp(buf.data(), bytes.data(), 10241));
    EXPECT_EQ(slots(), before);
    // The file ends at 12000, so 12000 - 11000 = 1000 bytes are returned, not the count asked for.
    EXPECT_EQ(bnd_read(&f, buf.data(), 10241, 11000), 1000);
    EXPECT_EQ(0, memcmp(buf.data(), bytes.data() + 11000, 1000));
    EXPECT_EQ(slots(), before);

    // 10240 bytes go through the cache: one hit, then misses.
    bnd_read(&f, buf.data(), 10240, 1000);
    EXPECT_EQ(0, memcmp(buf.data(), bytes.data() + 1000, 10240));
    EXPECT_NE(slots(), before);
    bnd_file_close(&f);
}

// Slots are matched by handle and offset, and handles are reused. If closing A left slot 0 owned
// with its range 0 to 1023, the read of B at 296 would count as a hit and return A's bytes.
TEST_P(CacheTest, ClosedFileReleasesItsSlotsAndANewFileWithItsHandleSeesOwnBytes)
{
    std::string a(12000, '\xAA');
    BndFile f = open_file("A.BDY", a);
    int16_t h = f.handle;
    uint8_t b;
    // The last block runs from 9900 to 10923, still inside the 12000 bytes, so every slot is
    // filled completely with 0xAA. Slot 0 ends at age 9 after the nine later misses.
    for (int i = 0; i < 10; i++)
        bnd_read(&f, &b, 1, i * 1100); // ten slots of A
    bnd_file_close(&f);
    EXPECT_FALSE(any_slot_owned());
    EXPECT_EQ(bnd_cache.slot[0].start, 0); // start, age, data stay
    EXPECT_EQ(bnd_cache.slot[0].age, 9);

    std::string bb(300, '\xBB');
    BndFile g = open_file("B.BDY", bb);
    ASSERT_EQ(g.handle, h); // the layer hands out the freed number again
    uint8_t eight[8];
    bnd_read(&g, eight, 8, 296);
    // Loaded into slot 0 (the oldest); past the end of B the slot still
    // holds A's bytes.
    EXPECT_EQ(bnd_cache.slot[0].handle, h);
    EXPECT_EQ(bnd_cache.slot[0].start, 296);
    EXPECT_EQ(std::string((char *)eight, 8), std::string("\xBB\xBB\xBB\xBB\xAA\xAA\xAA\xAA", 8));
    bnd_file_close(&g);
}

// Runs each CacheTest case once per mode; the lambda puts the mode's name in the test name instead
// of an index.
INSTANTIATE_TEST_SUITE_P(Modes, CacheTest, ::testing::Values(1, 0),
                         [](const ::testing::TestParamInfo<int> &i) {
                             return i.param ? std::string("Image") : std::string("FileReads");
                         });

TEST_F(BndTest, ReadsNearTheTopOfTheOffsetRangeComeBackZero)
{
    fix::write("A.BDY", pattern(100, 5));
    BndFile f;
    ASSERT_EQ(bnd_file_open("A.BDY", &f), 1);
    std::vector<SlotState> before = slots();
    uint8_t buf[16];
    memset(buf, 0x77, sizeof buf);
    // The 16 bytes themselves end below INT32_MAX, but a block's end, start + 1023, would not fit
    // in an int32_t. The buffer was filled with 0x77, so the zeros must have been written by the
    // read, and no slot is used for it.
    bnd_read(&f, buf, 16, INT32_MAX - 20);
    EXPECT_EQ(std::string((char *)buf, 16), std::string(16, '\0'));
    EXPECT_EQ(slots(), before);
    bnd_file_close(&f);
}

TEST_F(BndTest, OpenFillsTheSetAndCloseEmptiesIt)
{
    fix::write_set("TOWNS", {{"Alpha", 7, {fix::square(0, 0, 10, 10)}, {5, 5}}});
    BoundarySet set;
    strcpy(set.root, "TOWNS");
    ASSERT_EQ(bnd_open(&set), 1);
    EXPECT_NE(set.bdy_file.handle, 0);
    EXPECT_NE(set.bdg_file.handle, 0);
    EXPECT_EQ(set.bdy_value, 1);
    // The tree's root entry directly follows the file header.
    EXPECT_EQ(set.bdg_root, BND_FILE_HEADER);
    EXPECT_NE(set.bda_index, nullptr);
    EXPECT_NE(set.bdt_table, nullptr);
    EXPECT_EQ(set.no_bdt, 0);
    EXPECT_EQ(bnd_cache.slot[0].handle, set.bdy_file.handle); // headers came through the cache
    EXPECT_EQ(bnd_cache.slot[1].handle, set.bdg_file.handle);

    BoundaryHeader h;
    EXPECT_EQ(bnd_read_header(&set.bdy_file, BND_FILE_HEADER, &h), 1);
    EXPECT_STREQ(h.name, "Alpha");
    EXPECT_EQ(h.number, 7);
    EXPECT_EQ(h.label.x, 5);
    EXPECT_EQ(h.ring_count, 1);

    bnd_close(&set);
    EXPECT_EQ(set.bdy_file.handle, 0);
    EXPECT_EQ(set.bdg_file.handle, 0);
    EXPECT_EQ(set.bda_index, nullptr);
    EXPECT_EQ(set.bdt_table, nullptr);
    EXPECT_FALSE(any_slot_owned());
    bnd_close(&set); // closing again is harmless
}

// Only the .BDT is optional: its absence sets no_bdt and leaves bdt_table null, while the index is
// still opened. The failure table in the next test shows that a .BDT which exists but is no table
// does fail the open.
TEST_F(BndTest, MissingTableIsNoFailure)
{
    fix::write_set("STATES", {{"S", 1, {fix::square(0, 0, 10, 10)}, {5, 5}}}, {}, false);
    BoundarySet set;
    strcpy(set.root, "STATES");
    ASSERT_EQ(bnd_open(&set), 1);
    EXPECT_EQ(set.no_bdt, 1);
    EXPECT_EQ(set.bdt_table, nullptr);
    EXPECT_NE(set.bda_index, nullptr);
    bnd_close(&set);
    EXPECT_FALSE(any_slot_owned());
}

TEST_F(BndTest, EachOpenFailureLeavesNothingOpen)
{
    struct Case {
        const char *what;
        const char *file; // file to replace (extension), or null
        std::string bytes;
        bool remove;
    };
    std::string bdy_199 = fix::file_header(1, 199) + fix::record_header("A", 1, {0, 0}, 0);
    std::string bdg_199 = fix::file_header(0, 199);
    std::string short_bdy = fix::file_header(1).substr(0, 200);
    std::string bad_table = fix::bdt_bytes();
    bad_table[0] = 0x05;
    std::string bad_index = fix::bda_bytes();
    bad_index[16] = 2; // key type 2
    const Case cases[] = {
        {"missing .BDY", ".BDY", "", true},
        {"missing .BDG", ".BDG", "", true},
        {"missing .BDA", ".BDA", "", true},
        {".BDY word 199", ".BDY", bdy_199, false},
        {".BDG word 199", ".BDG", bdg_199, false},
        {".BDY shorter than its header", ".BDY", short_bdy, false},
        {"empty .BDG", ".BDG", "", false},
        {".BDA not an index", ".BDA", bad_index, false},
        {".BDT not a table", ".BDT", bad_table, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        bnd_cache_reset();
        // The whole set is written anew for each case, so the file replaced or removed below is
        // the only bad one and no damage carries over from the case before.
        fix::write_set("SET", {{"A", 1, {fix::square(0, 0, 10, 10)}, {5, 5}}});
        std::string path = std::string("SET") + c.file;
        if (c.remove)
            std::remove(path.c_str());
        else
            fix::write(path, c.bytes);
        BoundarySet set;
        strcpy(set.root, "SET");
        EXPECT_EQ(bnd_open(&set), 0);
        EXPECT_EQ(set.bdy_file.handle, 0);
        EXPECT_EQ(set.bdg_file.handle, 0);
        EXPECT_EQ(set.bda_index, nullptr);
        EXPECT_EQ(set.bdt_table, nullptr);
        EXPECT_FALSE(any_slot_owned()); // every opened stream released its slots
    }

    // A root without its NUL is refused.
    BoundarySet set;
    memset(set.root, 'A', sizeof set.root);
    EXPECT_EQ(bnd_open(&set), 0);

    // Nothing leaked: ten sets open at once (ten tables, ten indexes).
    fix::write_set("SET", {{"A", 1, {fix::square(0, 0, 10, 10)}, {5, 5}}});
    // Ten is the full number of sets that fit, so a single table or index left open by a failed
    // case above would make one of these opens fail.
    std::vector<BoundarySet> sets(10);
    for (BoundarySet &s : sets) {
        strcpy(s.root, "SET");
        EXPECT_EQ(bnd_open(&s), 1);
    }
    BoundarySet eleventh;
    strcpy(eleventh.root, "SET");
    EXPECT_EQ(bnd_open(&eleventh), 0); // the index slots are all taken
    for (BoundarySet &s : sets)
        bnd_close(&s);
    // Covers the refused eleventh set too, which is never closed here: a failed bnd_open has to
    // release its own slots.
    EXPECT_FALSE(any_slot_owned());
}

TEST_F(BndTest, OpenFailsWhenTheFileCannotBeOpened)
{
    fix::write_set("SET", {{"A", 1, {fix::square(0, 0, 10, 10)}, {5, 5}}});
    // A set has four files, and a failure at each of the first four opens must fail the whole
    // call. The fault is armed right before bnd_open and cleared right after, so it can't reach
    // the next round.
    for (int nth = 1; nth <= 4; nth++) {
        SCOPED_TRACE(nth);
        dos_fault_set(DOS_OP_OPEN, nth);
        BoundarySet set;
        strcpy(set.root, "SET");
        EXPECT_EQ(bnd_open(&set), 0);
        dos_fault_clear();
        EXPECT_FALSE(any_slot_owned());
        EXPECT_EQ(set.bda_index, nullptr);
    }
}

TEST_F(BndTest, HeaderTakesAtMostFortyCharactersOfTheName)
{
    std::string raw = fix::record_header(std::string(44, 'N'), -3, {-1, 2}, -1);
    BoundaryHeader h;
    // The parser is given no length, so the caller must pass a complete record header.
    // bnd_read_header is the one that checks the range against the file.
    bnd_parse_header((const uint8_t *)raw.data(), &h);
    EXPECT_EQ(std::string(h.name), std::string(40, 'N'));
    EXPECT_EQ(h.number, -3);
    EXPECT_EQ(h.label.x, -1);
    EXPECT_EQ(h.label.y, 2);
    EXPECT_EQ(h.ring_count, -1);

    fix::write("A.BDY", fix::file_header(0) + raw);
    BndFile f;
    ASSERT_EQ(bnd_file_open("A.BDY", &f), 1);
    // Succeeds although the ring count is -1: a return of 1 means only that the header lay inside
    // the file, so code that loops over rings can't rely on the count being sensible.
    EXPECT_EQ(bnd_read_header(&f, BND_FILE_HEADER, &h), 1);
    EXPECT_EQ(bnd_read_header(&f, BND_FILE_HEADER + 50, &h), 0); // runs past the end
    EXPECT_EQ(bnd_read_header(&f, -10, &h), 0);
    bnd_file_close(&f);
}

} // namespace
