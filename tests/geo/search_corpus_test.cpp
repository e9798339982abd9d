// The search fuzz target's seed corpus replayed as a normal test: for every
// seed, and for copies with bytes changed in their files, a set that is
// decoded answers every point as the search through the files does (the
// target aborts when it does not).
#include <gtest/gtest.h>

#include <string>

#define GEO_FUZZ_NO_ENTRY
#include "fuzz/geo_search.cpp"
#include "tests/support/support.h"

TEST(SearchCorpus, EverySeedAndChangedCopiesRun)
{
    int n = corpus_for_each("search", [](const std::string &bytes) {
        const uint8_t *p = reinterpret_cast<const uint8_t *>(bytes.data());
        search_fuzz_one(p, bytes.size());
        for (size_t at = 8; at < bytes.size(); at += 7 + at / 16) {
            std::string m = bytes;
            m[at] = (char)(m[at] ^ (0x11 + at));
            search_fuzz_one(reinterpret_cast<const uint8_t *>(m.data()), m.size());
        }
    });
    EXPECT_GE(n, 10);
}
