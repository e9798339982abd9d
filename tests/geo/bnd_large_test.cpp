// Boundary streams larger than the image limit: read only where the cache
// misses, with the same slots and bytes as a small file.
#include "tests/support/support.h"

#include <cstring>
#include <string>
#include <vector>

#include "geo/bnd.h"

namespace
{

class BndLargeTest : public HeadlessTest
{
  protected:
    void SetUp() override
    {
        HeadlessTest::SetUp();
        bnd_cache_reset();
        bnd_use_image = 1;
    }
};

std::string pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = (char)((i * 7 + i / 251) & 0xFF);
    return s;
}

TEST_F(BndLargeTest, FileAboveTheLimitHasNoImageAndReadsTheSameBytes)
{
    for (int32_t size : {BND_IMAGE_LIMIT, BND_IMAGE_LIMIT + 1}) {
        SCOPED_TRACE(size);
        bnd_cache_reset();
        std::string bytes = pattern((size_t)size);
        write_file("BIG.BDY", bytes);
        BndFile f;
        ASSERT_EQ(bnd_file_open("BIG.BDY", &f), 1);
        EXPECT_EQ(f.image != nullptr, size <= BND_IMAGE_LIMIT);
        EXPECT_EQ(f.size, size);
        // Misses all over the file, one straddling two slots, one running
        // past the end (the slot's bytes there keep what it held).
        const int32_t at[] = {0, size / 2, size / 2 + 1020, 12345, size - 100};
        for (int32_t a : at) {
            uint8_t buf[80];
            bnd_read(&f, buf, sizeof buf, a);
            size_t n = (size_t)std::min<int64_t>(sizeof buf, (int64_t)size - a);
            EXPECT_EQ(0, memcmp(buf, bytes.data() + a, n)) << a;
        }
        EXPECT_EQ(bnd_cache.slot[0].start, 0);
        EXPECT_EQ(bnd_cache.slot[1].start, size / 2);
        EXPECT_EQ(bnd_cache.slot[2].start, size / 2 + 1024) << "the straddling read's miss";
        EXPECT_EQ(bnd_cache.slot[3].start, 12345);
        EXPECT_EQ(bnd_cache.slot[4].start, size - 100);
        EXPECT_EQ(bnd_cache.slot[4].end, size - 100 + 1023);
        std::vector<uint8_t> whole(CACHE_BYPASS + 1);
        EXPECT_EQ(bnd_read(&f, whole.data(), (uint16_t)whole.size(), size - 5000), 5000)
            << "a long read returns what the file holds";
        EXPECT_EQ(0, memcmp(whole.data(), bytes.data() + size - 5000, 5000));
        bnd_file_close(&f);
        for (const CacheSlot &s : bnd_cache.slot)
            EXPECT_EQ(s.handle, 0);
    }
}

} // namespace
