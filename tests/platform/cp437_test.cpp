// The code page 437 table.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/cp437.h"

namespace
{

// Keeps just the bytes that cp437_to_utf8 reports as written, so the result doesn't depend on a
// terminating zero in the buffer.
std::string utf8(uint8_t ch)
{
    char buf[4];
    int n = cp437_to_utf8(ch, buf);
    return std::string(buf, (size_t)n);
}

TEST(Cp437, BoxShadeAndControlGlyphs)
{
    // Each row gives the glyph twice, as a code point and as UTF-8 text, so the two conversion
    // functions are checked independently.
    struct {
        uint8_t ch;
        char32_t u;
        const char *text;
    } cases[] = {
        {0xC9, 0x2554, "╔"}, {0xBA, 0x2551, "║"}, {0xCD, 0x2550, "═"}, {0xBB, 0x2557, "╗"},
        {0xC8, 0x255A, "╚"}, {0xBC, 0x255D, "╝"}, {0xDA, 0x250C, "┌"}, {0xC4, 0x2500, "─"},
        {0xB3, 0x2502, "│"}, {0xBF, 0x2510, "┐"}, {0xC0, 0x2514, "└"}, {0xD9, 0x2518, "┘"},
        {0xDB, 0x2588, "█"}, {0xB0, 0x2591, "░"}, {0x01, 0x263A, "☺"}, {0x02, 0x263B, "☻"},
        {0x03, 0x2665, "♥"}, {0x10, 0x25BA, "►"}, {0x1B, 0x2190, "←"}, {0x1F, 0x25BC, "▼"},
        {0x7F, 0x2302, "⌂"}, {0x80, 0x00C7, "Ç"}, {0x81, 0x00FC, "ü"}, {0xE1, 0x00DF, "ß"},
        {0xE3, 0x03C0, "π"}, {0xF8, 0x00B0, "°"}, {0xFE, 0x25A0, "■"}, {0xFF, 0x00A0, "\u00a0"},
        {0x00, 0x0020, " "}, {0x20, 0x0020, " "}, {'A', 'A', "A"},     {'~', '~', "~"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ((uint32_t)cp437_to_unicode(c.ch), (uint32_t)c.u) << (int)c.ch;
        EXPECT_EQ(utf8(c.ch), c.text) << (int)c.ch;
    }
}

TEST(Cp437, EveryCodeIsPrintableAndDistinct)
{
    std::set<char32_t> seen;
    for (int ch = 0; ch < 256; ch++) {
        char32_t u = cp437_to_unicode((uint8_t)ch);
        EXPECT_GE((uint32_t)u, 0x20u) << ch;
        // Rules out DEL and the control range up to 0x9F; 0xA0 must pass, since code 0xFF maps to
        // it.
        EXPECT_FALSE(u >= 0x7F && u < 0xA0) << ch;
        if (ch >= 0x20 && ch < 0x7F) {
            EXPECT_EQ(u, (char32_t)ch);
        }
        // Code 0x00 shows as a space, as 0x20 does, so counting it would make 0x20 fail as a
        // repeat.
        if (ch != 0x00) {
            EXPECT_TRUE(seen.insert(u).second)
                << "code " << ch << " repeats U+" << std::hex << (uint32_t)u;
        }
        // The UTF-8 form decodes back to the code point.
        std::string s = utf8((uint8_t)ch);
        // Stays 0 for a length other than 1 to 3, which then fails the comparison below.
        // Three-byte example: 0xC9 gives E2 95 94, and 0x2000 | 0x540 | 0x14 is 0x2554.
        char32_t back = 0;
        if (s.size() == 1)
            back = (unsigned char)s[0];
        else if (s.size() == 2)
            back = ((char32_t)(s[0] & 0x1F) << 6) | (s[1] & 0x3F);
        else if (s.size() == 3)
            back = ((char32_t)(s[0] & 0x0F) << 12) | ((char32_t)(s[1] & 0x3F) << 6) | (s[2] & 0x3F);
        EXPECT_EQ((uint32_t)back, (uint32_t)u) << ch;
    }
}

} // namespace
