// DOS layer fast paths: writes held until close, and whole-file images.
// Whatever a handle reads, and what the file holds in the end, must be what
// plain handles would give.
#include "tests/support/support.h"

#include <cstring>
#include <random>
#include <string>

#include "platform/dos.h"

namespace
{

class DosHoldTest : public HeadlessTest
{
};

int write_at(int h, int32_t at, const std::string &bytes)
{
    dos_seek_to(h, at);
    uint32_t put = 0;
    int rc = dos_write(h, bytes.data(), (uint32_t)bytes.size(), &put);
    if (rc == DOS_OK) {
        EXPECT_EQ(put, bytes.size());
    }
    return rc;
}

int32_t end_of(int h)
{
    int32_t pos = -1;
    EXPECT_EQ(dos_seek(h, 0, DOS_SEEK_END, &pos), DOS_OK);
    return pos;
}

// Random writes and reads through a held handle and a plain one on the same
// file, reads through handles opened meanwhile, reads long enough to bypass
// the sectors, and traffic on another file read in order: every read and
// every end agrees with the model, and so does the file.
TEST_F(DosHoldTest, HeldWritesReadAndLandAsPlainWritesWould)
{
    std::mt19937 rng(7);
    std::string other = random_bytes(rng, 3 * 1024 * 1024);
    write_file("OTHER.DAT", other);
    std::string model = random_bytes(rng, 50000);
    write_file("HELD.DAT", model);
    int held, plain, far;
    ASSERT_EQ(dos_open("HELD.DAT", DOS_READ_WRITE, &held), DOS_OK);
    ASSERT_EQ(dos_open("HELD.DAT", DOS_READ_WRITE, &plain), DOS_OK);
    ASSERT_EQ(dos_open("OTHER.DAT", DOS_READ, &far), DOS_OK);
    ASSERT_EQ(dos_hold_writes(held), DOS_OK);
    for (int step = 0; step < 3000; step++) {
        SCOPED_TRACE("step " + std::to_string(step));
        int kind = (int)(rng() % 100);
        size_t at = rng() % (model.size() + 40000);
        if (kind < 40) { // a small held write, sometimes past the end
            std::string b = random_bytes(rng, 1 + rng() % 3000);
            ASSERT_EQ(write_at(held, (int32_t)at, b), DOS_OK);
            model_write(&model, at, b);
        } else if (kind < 45) { // a long held write goes out at once
            std::string b = random_bytes(rng, 70000 + rng() % 5000);
            ASSERT_EQ(write_at(held, (int32_t)at, b), DOS_OK);
            model_write(&model, at, b);
        } else if (kind < 55) { // a plain write on the same file
            std::string b = random_bytes(rng, 1 + rng() % 2000);
            ASSERT_EQ(write_at(plain, (int32_t)at, b), DOS_OK);
            model_write(&model, at, b);
        } else if (kind < 75) {
            uint32_t n = 1 + rng() % 5000;
            int h = kind < 65 ? held : plain;
            ASSERT_EQ(dos_read_at(h, (int32_t)at, n), model.substr(std::min(at, model.size()), n));
        } else if (kind < 78) { // a read that bypasses the sectors
            ASSERT_TRUE(dos_read_at(plain, 0, (uint32_t)model.size() + 100) == model);
        } else if (kind < 82) {
            ASSERT_EQ(end_of(held), (int32_t)model.size());
            ASSERT_EQ(end_of(plain), (int32_t)model.size());
        } else if (kind < 85) { // opened again meanwhile
            int h;
            ASSERT_EQ(dos_open("HELD.DAT", DOS_READ, &h), DOS_OK);
            uint32_t n = 1 + rng() % 40000;
            ASSERT_EQ(dos_read_at(h, (int32_t)at, n), model.substr(std::min(at, model.size()), n));
            ASSERT_EQ(dos_close(h), DOS_OK);
        } else { // 80 pieces of 32 KB of the other file, read in order
            int32_t from = (int32_t)(rng() % 16) * 32768;
            for (int k = 0; k < 80; k++) {
                int32_t p = from + k * 32768 + 100;
                ASSERT_EQ(dos_read_at(far, p, 16), other.substr((size_t)p, 16));
            }
        }
    }
    ASSERT_EQ(dos_close(far), DOS_OK);
    ASSERT_EQ(dos_close(plain), DOS_OK);
    ASSERT_EQ(dos_close(held), DOS_OK);
    EXPECT_TRUE(read_file("HELD.DAT") == model) << "the file after the close";
}

TEST_F(DosHoldTest, CreatingTheFileAgainDropsHeldBytes)
{
    int held, again;
    ASSERT_EQ(dos_create("NEW.DAT", &held), DOS_OK);
    ASSERT_EQ(dos_hold_writes(held), DOS_OK);
    ASSERT_EQ(write_at(held, 0, "first bytes"), DOS_OK);
    ASSERT_EQ(write_at(held, 100000, "far"), DOS_OK);
    EXPECT_EQ(end_of(held), 100003);
    // An open of the file hands it the held bytes first.
    ASSERT_EQ(dos_open("NEW.DAT", DOS_READ, &again), DOS_OK);
    EXPECT_EQ(dos_read_at(again, 99998, 10), std::string("\0\0far", 5));
    ASSERT_EQ(dos_close(again), DOS_OK);
    ASSERT_EQ(write_at(held, 0, "held again"), DOS_OK);
    // Creating it anew empties it: the held bytes must not come back.
    ASSERT_EQ(dos_create("NEW.DAT", &again), DOS_OK);
    EXPECT_EQ(end_of(held), 0);
    EXPECT_EQ(dos_read_at(held, 0, 20), "");
    ASSERT_EQ(write_at(held, 3, "x"), DOS_OK);
    ASSERT_EQ(dos_close(held), DOS_OK);
    ASSERT_EQ(dos_close(again), DOS_OK);
    EXPECT_EQ(read_file("NEW.DAT"), std::string("\0\0\0x", 4));
}

TEST_F(DosHoldTest, HeldBytesFarOnLengthenTheFileWithZeros)
{
    write_file("GAP.DAT", "0123456789");
    int h;
    ASSERT_EQ(dos_open("GAP.DAT", DOS_READ_WRITE, &h), DOS_OK);
    ASSERT_EQ(dos_hold_writes(h), DOS_OK);
    ASSERT_EQ(write_at(h, 200000, "far"), DOS_OK);
    // The sectors between are read from the host, which has 10 bytes.
    EXPECT_EQ(dos_read_at(h, 0, 12), std::string("0123456789\0\0", 12));
    EXPECT_EQ(dos_read_at(h, 32760, 16), std::string(16, '\0'));
    EXPECT_EQ(dos_read_at(h, 65530, 12), std::string(12, '\0'));
    EXPECT_EQ(dos_read_at(h, 199998, 10), std::string("\0\0far", 5));
    ASSERT_EQ(dos_close(h), DOS_OK);
    std::string want = "0123456789" + std::string(200000 - 10, '\0') + "far";
    EXPECT_TRUE(read_file("GAP.DAT") == want);
}

TEST_F(DosHoldTest, HoldingNeedsAHandleThatReads)
{
    write_file("W.DAT", "abc");
    int w;
    ASSERT_EQ(dos_open("W.DAT", DOS_WRITE, &w), DOS_OK);
    EXPECT_EQ(dos_hold_writes(w), DOS_EACCES);
    EXPECT_EQ(dos_hold_writes(w + 20), DOS_EBADF);
    EXPECT_EQ(write_at(w, 1, "B"), DOS_OK) << "still an ordinary handle";
    ASSERT_EQ(dos_close(w), DOS_OK);
    EXPECT_EQ(read_file("W.DAT"), "aBc");
}

// A held write that cannot land fails the close, and once one has failed on
// the way out, every later read and write of the handle fails too.
TEST_F(DosHoldTest, BytesTheHostRefusesFailTheClose)
{
    std::mt19937 rng(3);
    const std::string block = random_bytes(rng, 1000);
    int h;
    ASSERT_EQ(dos_create("FULL.DAT", &h), DOS_OK);
    {
        FileSizeLimit limit(100000);
        ASSERT_TRUE(limit.ok());
        ASSERT_EQ(dos_hold_writes(h), DOS_OK);
        for (int i = 0; i < 200; i++)
            ASSERT_EQ(write_at(h, i * 1000, block), DOS_OK) << "held: not yet on the host";
        EXPECT_EQ(dos_read_at(h, 150000, 1000), block);
        EXPECT_NE(dos_close(h), DOS_OK);
    }
    EXPECT_LE(read_file("FULL.DAT").size(), 100000u);

    // More than the sectors hold (12 MB): some go out while the handle is in
    // use.
    ASSERT_EQ(dos_create("FULL.DAT", &h), DOS_OK);
    {
        FileSizeLimit limit(100000);
        ASSERT_TRUE(limit.ok());
        ASSERT_EQ(dos_hold_writes(h), DOS_OK);
        int failed_at = -1;
        for (int i = 0; i < 20000 && failed_at < 0; i++)
            if (write_at(h, i * 1000, block) != DOS_OK)
                failed_at = i;
        EXPECT_GT(failed_at, 100);
        char c;
        uint32_t n;
        dos_seek_to(h, 0);
        EXPECT_NE(dos_read(h, &c, 1, &n), DOS_OK);
        EXPECT_NE(write_at(h, 0, "x"), DOS_OK);
        EXPECT_NE(dos_close(h), DOS_OK);
    }
    EXPECT_EQ(dos_close(h), DOS_EBADF) << "the failed close released the handle";
}

TEST_F(DosHoldTest, WholeFileImageServesReadsUntilTheFileChanges)
{
    std::mt19937 rng(5);
    std::string bytes = random_bytes(rng, 200000);
    write_file("IMG.DAT", bytes);
    int r, w;
    ASSERT_EQ(dos_open("IMG.DAT", DOS_READ, &r), DOS_OK);
    ASSERT_EQ(dos_open("IMG.DAT", DOS_READ_WRITE, &w), DOS_OK);
    EXPECT_EQ(dos_read_whole(r, 199999), DOS_ENOMEM) << "larger than allowed";
    ASSERT_EQ(dos_read_whole(r, 200000), DOS_OK);
    EXPECT_EQ(dos_read_at(r, 12345, 100), bytes.substr(12345, 100));
    EXPECT_EQ(dos_read_at(r, 199990, 100), bytes.substr(199990));
    EXPECT_EQ(dos_read_at(r, 300000, 10), "");
    int reads = dos_op_count(DOS_OP_READ);
    dos_read_at(r, 0, 1);
    EXPECT_EQ(dos_op_count(DOS_OP_READ), reads + 1) << "each read still counts";
    dos_fault_set(DOS_OP_READ, 1);
    char c;
    uint32_t n;
    EXPECT_EQ(dos_read(r, &c, 1, &n), DOS_EFAIL) << "and can still be failed";
    // A write through another handle is seen at once.
    ASSERT_EQ(write_at(w, 199998, "XYZW"), DOS_OK);
    bytes.replace(199998, 2, "XY");
    bytes += "ZW";
    EXPECT_EQ(dos_read_at(r, 199990, 100), bytes.substr(199990));
    ASSERT_EQ(dos_close(w), DOS_OK);
    ASSERT_EQ(dos_close(r), DOS_OK);
    // A write-only handle has nothing to read with.
    ASSERT_EQ(dos_open("IMG.DAT", DOS_WRITE, &w), DOS_OK);
    EXPECT_EQ(dos_read_whole(w, 1u << 30), DOS_EACCES);
    ASSERT_EQ(dos_close(w), DOS_OK);
}

} // namespace
