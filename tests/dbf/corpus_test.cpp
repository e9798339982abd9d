// The table and index fuzz targets' seed corpora replayed as a normal test:
// every seed, many of its prefixes and some of its one-byte changes must
// open or fail cleanly, walk or read to an end, and close.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#define DBF_FUZZ_NO_ENTRY
#include "fuzz/dbf_index.cpp"
#include "fuzz/dbf_table.cpp"

namespace
{

int replay(const char *corpus, int (*target)(const uint8_t *, size_t))
{
    std::filesystem::path dir = std::filesystem::path(ORB_SOURCE_DIR) / "fuzz/corpus" / corpus;
    int n = 0;
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
        SCOPED_TRACE(e.path().filename().string());
        std::ifstream f(e.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        const uint8_t *p = reinterpret_cast<const uint8_t *>(bytes.data());
        EXPECT_EQ(target(p, bytes.size()), 0);
        for (size_t len = 0; len < bytes.size(); len += 1 + len / 8)
            target(p, len);
        // Changed bytes in the header and the first key page or records.
        for (size_t at = 0; at < bytes.size() && at < 1100; at += 3) {
            std::string m = bytes;
            m[at] = (char)(m[at] ^ (0x5A + at));
            target(reinterpret_cast<const uint8_t *>(m.data()), m.size());
        }
        n++;
    }
    mem_no_abort = 0;
    return n;
}

TEST(DbfCorpus, TableSeedsRun)
{
    EXPECT_GE(replay("table", table_fuzz_one), 6);
}

TEST(DbfCorpus, IndexSeedsRun)
{
    EXPECT_GE(replay("index", index_fuzz_one), 6);
}

} // namespace
