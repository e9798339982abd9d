// DOS layer: files, handles, resolution, aliases, find, drives, faults.
#include "tests/support/support.h"

#include <cstring>
#include <string>

#include "platform/dos.h"

namespace fs = std::filesystem;

namespace
{

class DosTest : public HeadlessTest
{
  protected:
    // The DOS current directory of C: (the test's temporary directory).
    std::string cwd()
    {
        char buf[260];
        EXPECT_EQ(dos_get_cwd(0, buf, sizeof buf), DOS_OK);
        return buf;
    }
};

TEST_F(DosTest, CreateWriteReadBack)
{
    int h = 0;
    ASSERT_EQ(dos_create("CITY.GEO", &h), DOS_OK);
    EXPECT_EQ(h, 5);
    uint32_t n = 0;
    ASSERT_EQ(dos_write(h, "hello", 5, &n), DOS_OK);
    EXPECT_EQ(n, 5u);
    ASSERT_EQ(dos_close(h), DOS_OK);
    EXPECT_EQ(read_file("CITY.GEO"), "hello");

    ASSERT_EQ(dos_open("city.geo", DOS_READ, &h), DOS_OK);
    char buf[16] = {};
    ASSERT_EQ(dos_read(h, buf, sizeof buf, &n), DOS_OK);
    EXPECT_EQ(n, 5u);
    EXPECT_STREQ(buf, "hello");
    int32_t pos = -1;
    ASSERT_EQ(dos_seek(h, 1, DOS_SEEK_SET, &pos), DOS_OK);
    EXPECT_EQ(pos, 1);
    ASSERT_EQ(dos_read(h, buf, 2, &n), DOS_OK);
    EXPECT_EQ(std::string(buf, 2), "el");
    ASSERT_EQ(dos_close(h), DOS_OK);
    EXPECT_EQ(dos_close(h), DOS_EBADF);
}

} // namespace
