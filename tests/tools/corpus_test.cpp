// The map tools' fuzz target's seed corpus replayed as a normal test: every
// seed, sound or damaged, must be read, matched and drawn or refused with
// a message, without a crash.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz/bndview_bndmap.cpp"

TEST(BndmapCorpus, EverySeedRuns)
{
    std::filesystem::path dir = std::filesystem::path(ORB_SOURCE_DIR) / "fuzz/corpus/bndmap";
    int n = 0;
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
        SCOPED_TRACE(e.path().filename().string());
        std::ifstream f(e.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        EXPECT_EQ(
            LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()),
            0);
        n++;
    }
    EXPECT_GE(n, 8);
}
