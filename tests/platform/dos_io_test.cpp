// DOS layer: file positions kept per handle, and reads and writes of
// several handles on one file seeing each other's bytes at once.
#include "tests/support/support.h"

#include <cstring>
#include <string>

#include "platform/dos.h"

namespace
{

class DosIoTest : public HeadlessTest
{
};

TEST_F(DosIoTest, EachHandleKeepsItsOwnPosition)
{
    write_file("TWO.DAT", "0123456789");
    int a, b;
    ASSERT_EQ(dos_open("TWO.DAT", DOS_READ_WRITE, &a), DOS_OK);
    ASSERT_EQ(dos_open("TWO.DAT", DOS_READ, &b), DOS_OK);
    char buf[4];
    uint32_t n;
    ASSERT_EQ(dos_read(a, buf, 3, &n), DOS_OK);
    EXPECT_EQ(std::string(buf, n), "012");
    ASSERT_EQ(dos_read(b, buf, 2, &n), DOS_OK);
    EXPECT_EQ(std::string(buf, n), "01") << "b starts at 0 whatever a did";
    // a writes at its position (3); b reads on from 2 and sees the write.
    ASSERT_EQ(dos_write(a, "ab", 2, &n), DOS_OK);
    ASSERT_EQ(dos_read(b, buf, 4, &n), DOS_OK);
    EXPECT_EQ(std::string(buf, n), "2ab5");
    int32_t pos;
    ASSERT_EQ(dos_seek(a, 0, DOS_SEEK_CUR, &pos), DOS_OK);
    EXPECT_EQ(pos, 5);
    ASSERT_EQ(dos_seek(b, 0, DOS_SEEK_CUR, &pos), DOS_OK);
    EXPECT_EQ(pos, 6);
    // A write past the end moves the end seen by every handle.
    ASSERT_EQ(dos_seek(a, 12, DOS_SEEK_SET, &pos), DOS_OK);
    ASSERT_EQ(dos_write(a, "Z", 1, &n), DOS_OK);
    ASSERT_EQ(dos_seek(b, 0, DOS_SEEK_END, &pos), DOS_OK);
    EXPECT_EQ(pos, 13);
    EXPECT_EQ(dos_read_at(b, 9, 8), std::string("9\0\0Z", 4));
    ASSERT_EQ(dos_close(a), DOS_OK);
    ASSERT_EQ(dos_close(b), DOS_OK);
    EXPECT_EQ(read_file("TWO.DAT"), std::string("012ab56789\0\0Z", 13));
}

TEST_F(DosIoTest, SeeksThatCannotBeReportedKeepThePosition)
{
    write_file("POS.DAT", "abcdef");
    int h;
    ASSERT_EQ(dos_open("POS.DAT", DOS_READ, &h), DOS_OK);
    int32_t pos = 0;
    ASSERT_EQ(dos_seek(h, 4, DOS_SEEK_SET, &pos), DOS_OK);
    ASSERT_EQ(dos_seek(h, INT32_MAX - 2, DOS_SEEK_CUR, &pos), DOS_EFAIL) << "past 2^31 - 1";
    ASSERT_EQ(dos_seek(h, -7, DOS_SEEK_END, &pos), DOS_EFAIL) << "before the start";
    ASSERT_EQ(dos_seek(h, 0, DOS_SEEK_CUR, &pos), DOS_OK);
    EXPECT_EQ(pos, 4);
    // The largest position that can be reported is reached; reading there
    // reads nothing.
    ASSERT_EQ(dos_seek(h, INT32_MAX, DOS_SEEK_SET, &pos), DOS_OK);
    EXPECT_EQ(pos, INT32_MAX);
    char buf[4];
    uint32_t n = 9;
    ASSERT_EQ(dos_read(h, buf, 4, &n), DOS_OK);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(dos_read_at(h, 2, 3), "cde");
    // A failed read leaves the position where it was.
    dos_fault_set(DOS_OP_READ, 1);
    EXPECT_EQ(dos_read(h, buf, 2, &n), DOS_EFAIL);
    ASSERT_EQ(dos_read(h, buf, 2, &n), DOS_OK);
    EXPECT_EQ(std::string(buf, n), "f");
    ASSERT_EQ(dos_close(h), DOS_OK);
}

TEST_F(DosIoTest, ShortWriteMovesThePositionByWhatWasWritten)
{
    int h;
    ASSERT_EQ(dos_create("SHORT.DAT", &h), DOS_OK);
    dos_fault_set(DOS_OP_WRITE, 1, DOS_FAULT_SHORT);
    uint32_t n;
    ASSERT_EQ(dos_write(h, "abcd", 4, &n), DOS_OK);
    EXPECT_EQ(n, 2u);
    ASSERT_EQ(dos_write(h, "XY", 2, &n), DOS_OK);
    int32_t pos;
    ASSERT_EQ(dos_seek(h, 0, DOS_SEEK_CUR, &pos), DOS_OK);
    EXPECT_EQ(pos, 4);
    ASSERT_EQ(dos_close(h), DOS_OK);
    EXPECT_EQ(read_file("SHORT.DAT"), "abXY");
}

TEST_F(DosIoTest, ReadsAcrossSectorsAndAGrowingEndSeeEveryWrite)
{
    // 70000 bytes: the end lies inside a sector, in the third 32 KB group.
    std::string bytes(70000, '\0');
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = (char)(i * 13 + i / 256);
    write_file("BIG.DAT", bytes);
    int r, w;
    ASSERT_EQ(dos_open("BIG.DAT", DOS_READ, &r), DOS_OK);
    EXPECT_EQ(dos_read_at(r, 32760, 16), bytes.substr(32760, 16)) << "across a group boundary";
    EXPECT_EQ(dos_read_at(r, 69990, 100), bytes.substr(69990)) << "up to the end";
    EXPECT_EQ(dos_read_at(r, 70000, 10), "");
    ASSERT_EQ(dos_open("BIG.DAT", DOS_WRITE, &w), DOS_OK);
    int32_t pos;
    uint32_t n;
    // Inside the cached sectors, at the end, and far beyond the end (the
    // file reads as zeros in between, also in the sector that held the end).
    ASSERT_EQ(dos_seek(w, 32766, DOS_SEEK_SET, &pos), DOS_OK);
    ASSERT_EQ(dos_write(w, "WXYZ", 4, &n), DOS_OK);
    ASSERT_EQ(dos_seek(w, 70000, DOS_SEEK_SET, &pos), DOS_OK);
    ASSERT_EQ(dos_write(w, "end", 3, &n), DOS_OK);
    ASSERT_EQ(dos_seek(w, 140000, DOS_SEEK_SET, &pos), DOS_OK);
    ASSERT_EQ(dos_write(w, "far", 3, &n), DOS_OK);
    bytes.replace(32766, 4, "WXYZ");
    bytes += "end" + std::string(140000 - 70003, '\0') + "far";
    EXPECT_EQ(dos_read_at(r, 32760, 16), bytes.substr(32760, 16));
    EXPECT_EQ(dos_read_at(r, 69990, 20), bytes.substr(69990, 20));
    EXPECT_EQ(dos_read_at(r, 98300, 10), std::string(10, '\0'));
    EXPECT_EQ(dos_read_at(r, 139990, 20), bytes.substr(139990));
    // A long read goes past the cache and finds the same bytes.
    std::string all(bytes.size() + 10, '?');
    ASSERT_EQ(dos_seek(r, 0, DOS_SEEK_SET, &pos), DOS_OK);
    ASSERT_EQ(dos_read(r, all.data(), (uint32_t)all.size(), &n), DOS_OK);
    all.resize(n);
    EXPECT_TRUE(all == bytes);
    // A write-only handle does not read, whatever the cache holds.
    char c;
    ASSERT_EQ(dos_seek(w, 0, DOS_SEEK_SET, &pos), DOS_OK);
    EXPECT_EQ(dos_read(w, &c, 1, &n), DOS_EACCES);
    ASSERT_EQ(dos_close(w), DOS_OK);
    ASSERT_EQ(dos_close(r), DOS_OK);
    EXPECT_TRUE(read_file("BIG.DAT") == bytes);
}

TEST_F(DosIoTest, OpeningSeesChangesMadeFromOutside)
{
    write_file("OUT.DAT", "first version");
    int h;
    ASSERT_EQ(dos_open("OUT.DAT", DOS_READ, &h), DOS_OK);
    EXPECT_EQ(dos_read_at(h, 0, 20), "first version");
    ASSERT_EQ(dos_close(h), DOS_OK);
    write_file("OUT.DAT", "second");
    ASSERT_EQ(dos_open("OUT.DAT", DOS_READ, &h), DOS_OK);
    EXPECT_EQ(dos_read_at(h, 0, 20), "second");
    // Creating the file again empties it for a handle still open on it.
    int c;
    ASSERT_EQ(dos_create("OUT.DAT", &c), DOS_OK);
    EXPECT_EQ(dos_read_at(h, 0, 20), "");
    uint32_t n;
    ASSERT_EQ(dos_write(c, "3rd", 3, &n), DOS_OK);
    EXPECT_EQ(dos_read_at(h, 0, 20), "3rd");
    ASSERT_EQ(dos_close(c), DOS_OK);
    ASSERT_EQ(dos_close(h), DOS_OK);
}

// dos_write_all is one write call: whole, short (a full disk) or refused.
TEST_F(DosIoTest, WriteAllIsOneWriteThatMustWriteEverything)
{
    const struct {
        const char *name;
        int fault; // -1: none
        int rc;
        const char *file;
    } cases[] = {
        {"whole", -1, DOS_OK, "abcdef"},
        {"short", DOS_FAULT_SHORT, DOS_EFAIL, "abc"},
        {"refused", DOS_FAULT_FAIL, DOS_EFAIL, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int h;
        ASSERT_EQ(dos_create("ALL.DAT", &h), DOS_OK);
        if (c.fault >= 0)
            dos_fault_set(DOS_OP_WRITE, 1, (DosFault)c.fault);
        int writes = dos_op_count(DOS_OP_WRITE);
        EXPECT_EQ(dos_write_all(h, "abcdef", 6), c.rc);
        EXPECT_EQ(dos_op_count(DOS_OP_WRITE), writes + 1);
        ASSERT_EQ(dos_close(h), DOS_OK);
        EXPECT_EQ(read_file("ALL.DAT"), c.file);
    }
    int h;
    ASSERT_EQ(dos_open("ALL.DAT", DOS_READ, &h), DOS_OK);
    EXPECT_EQ(dos_write_all(h, "x", 1), DOS_EACCES) << "the write's own error";
    ASSERT_EQ(dos_close(h), DOS_OK);
}

} // namespace
