// Letter case as the programs know it: only A-Z and a-z change.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/ascii.h"

namespace
{

TEST(Ascii, OnlyTheAsciiLettersHaveACase)
{
    std::string all;
    for (int c = 1; c < 256; c++)
        all.push_back((char)c);
    std::string upper = all;
    ascii_upper_text(upper.data());
    for (int c = 1; c < 256; c++) {
        bool lower = c >= 'a' && c <= 'z';
        bool capital = c >= 'A' && c <= 'Z';
        EXPECT_EQ((uint8_t)upper[c - 1], lower ? c - 32 : c) << c;
        EXPECT_EQ(ascii_upper(c), lower ? c - 32 : c) << c;
        EXPECT_EQ(ascii_lower(c), capital ? c + 32 : c) << c;
    }
}

// Letters fold to lower case: "[" sorts before "A" (file lists and pick
// list matches rely on that order).
TEST(Ascii, FoldedOrder)
{
    const struct {
        const char *a, *b;
        size_t n;
        int sign;
    } cases[] = {
        {"TOWN", "town", 12, 0}, {"Town", "TOWNS", 12, -1}, {"TOWNS", "town", 12, 1},
        {"abc", "abd", 2, 0},    {"abc", "abd", 3, -1},     {"", "", 12, 0},
        {"_", "a", 12, -1},      {"[", "A", 12, -1},        {"\x82", "a", 12, 1},
        {"Z", "\x82", 12, -1},   {"same", "SAME", 0, 0},
    };
    for (const auto &c : cases) {
        int got = ascii_compare_folded(c.a, c.b, c.n);
        EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " " << c.b << " " << c.n;
    }
}

} // namespace
