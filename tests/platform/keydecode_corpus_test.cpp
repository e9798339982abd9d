// The key decoder fuzz target's seed corpus replayed as a normal test: each
// seed, and each of its prefixes, must pass the target's checks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz/platform_keydecode.cpp"

TEST(KeyDecodeCorpus, SeedsPassTheFuzzChecks)
{
    std::filesystem::path dir = std::filesystem::path(ORB_SOURCE_DIR) / "fuzz/corpus/keydecode";
    int n = 0;
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
        std::ifstream f(e.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        for (size_t len = 0; len <= bytes.size(); len++)
            LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), len);
        n++;
    }
    EXPECT_GE(n, 5);
}
