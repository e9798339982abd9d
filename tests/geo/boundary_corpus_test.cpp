// The boundary fuzz target's seed corpus replayed as a normal test: every
// seed, sound or damaged, must open or fail cleanly and be searched without
// a crash or a hang (the target aborts on a broken rule).
#include <gtest/gtest.h>

#include <string>

#include "fuzz/geo_boundary.cpp"
#include "tests/support/support.h"

TEST(BoundaryCorpus, EverySeedRuns)
{
    int n = corpus_for_each("boundary", [](const std::string &bytes) {
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    });
    EXPECT_GE(n, 10);
}
