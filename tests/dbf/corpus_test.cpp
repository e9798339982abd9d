// The table and index fuzz targets' seed corpora replayed as a normal test:
// every seed, many of its prefixes and some of its one-byte changes must
// open or fail cleanly, walk or read to an end, and close (the targets
// abort on a broken rule).
#include <gtest/gtest.h>

#include <string>

#define DBF_FUZZ_NO_ENTRY
#include "fuzz/dbf_index.cpp"
#include "fuzz/dbf_table.cpp"
#include "tests/support/support.h"

namespace
{

int replay(const char *corpus, int (*target)(const uint8_t *, size_t))
{
    int n = corpus_for_each(corpus, [&](const std::string &bytes) {
        const uint8_t *p = reinterpret_cast<const uint8_t *>(bytes.data());
        target(p, bytes.size());
        for (size_t len = 0; len < bytes.size(); len += 1 + len / 8)
            target(p, len);
        // Changed bytes in the header and the first key page or records.
        for (size_t at = 0; at < bytes.size() && at < 1100; at += 3) {
            std::string m = bytes;
            m[at] = (char)(m[at] ^ (0x5A + at));
            target(reinterpret_cast<const uint8_t *>(m.data()), m.size());
        }
    });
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
