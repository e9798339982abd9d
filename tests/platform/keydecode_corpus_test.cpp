// The key decoder fuzz target's seed corpus replayed as a normal test: each
// seed, and each of its prefixes, must pass the target's checks (the
// target aborts on a broken rule).
#include <gtest/gtest.h>

#include <string>

#include "fuzz/platform_keydecode.cpp"
#include "tests/support/support.h"

TEST(KeyDecodeCorpus, SeedsPassTheFuzzChecks)
{
    int n = corpus_for_each("keydecode", [](const std::string &bytes) {
        for (size_t len = 0; len <= bytes.size(); len++)
            LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), len);
    });
    EXPECT_GE(n, 5);
}
