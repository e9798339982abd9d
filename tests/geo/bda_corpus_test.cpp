// The .BDA fuzz target's seed corpus replayed as a normal test: for every
// seed, and for copies with bytes changed, the read in file order gives
// what the walk in key order gives, or leaves the index to it (the target
// aborts when it does not).
#include <gtest/gtest.h>

#include <string>

#define GEO_FUZZ_NO_ENTRY
#include "fuzz/geo_bda.cpp"
#include "tests/support/support.h"

TEST(BdaCorpus, EverySeedAndChangedCopiesRun)
{
    int n = corpus_for_each("bda", [](const std::string &bytes) {
        const uint8_t *p = reinterpret_cast<const uint8_t *>(bytes.data());
        bda_fuzz_one(p, bytes.size());
        for (size_t at = 0; at < bytes.size(); at += 5 + at / 8) {
            std::string m = bytes;
            m[at] = (char)(m[at] ^ (0x21 + at));
            bda_fuzz_one(reinterpret_cast<const uint8_t *>(m.data()), m.size());
        }
    });
    EXPECT_GE(n, 9);
}
