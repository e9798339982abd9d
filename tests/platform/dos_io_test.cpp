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

std::string read_at(int h, int32_t at, uint32_t n)
{
    int32_t pos;
    EXPECT_EQ(dos_seek(h, at, DOS_SEEK_SET, &pos), DOS_OK);
    std::string s(n, '?');
    uint32_t got = 0;
    EXPECT_EQ(dos_read(h, s.data(), n, &got), DOS_OK);
    s.resize(got);
    return s;
}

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
    EXPECT_EQ(read_at(b, 9, 8), std::string("9\0\0Z", 4));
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
    EXPECT_EQ(read_at(h, 2, 3), "cde");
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

} // namespace
