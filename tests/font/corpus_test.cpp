// The fuzz target's seed corpus replayed as a normal test: every seed must
// run through the reader and the layout checks without a crash (the target
// aborts on a broken rule).
#include <gtest/gtest.h>

#include <string>

#include "fuzz/font_reader.cpp"
#include "tests/support/support.h"

TEST(ReaderCorpus, EverySeedRuns)
{
    int n = corpus_for_each("reader", [](const std::string &bytes) {
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    });
    EXPECT_GE(n, 10);
}
