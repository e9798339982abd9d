// Code page 437 characters as drawn in locales that are not UTF-8.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/cp437.h"
#include "platform/term_int.h"

namespace
{

bool shows_nothing(char32_t) // the C locale: ASCII only
{
    return false;
}

bool shows_latin1(char32_t u) // an ISO-8859-1 locale
{
    return u <= 0xFF;
}

// The letters of the VT100 line-drawing set.
const char LINE_SET[] = "`afgjklmnqtuvwxyz{|}~,+.-0hiopqrs";

TEST(TermGlyph, UTF8ShowsEveryCharacterAsItIs)
{
    for (int ch = 0; ch < 256; ch++) {
        TermGlyph g = term_glyph((uint8_t)ch, nullptr);
        EXPECT_EQ(g.kind, TERM_GLYPH_UNICODE) << ch;
        EXPECT_EQ(g.ch, cp437_to_unicode((uint8_t)ch)) << ch;
    }
}

TEST(TermGlyph, CharactersOfTheProgramInTheCLocale)
{
    struct {
        uint8_t ch;
        TermGlyphKind kind;
        char32_t want;
    } cases[] = {
        {'A', TERM_GLYPH_UNICODE, 'A'},
        {0x00, TERM_GLYPH_UNICODE, ' '},
        // The frames: double lines (menus, banner) and single ones (pick
        // lists), each as the single-line piece of its shape.
        {0xC9, TERM_GLYPH_LINE, 'l'}, // ╔
        {0xBB, TERM_GLYPH_LINE, 'k'}, // ╗
        {0xC8, TERM_GLYPH_LINE, 'm'}, // ╚
        {0xBC, TERM_GLYPH_LINE, 'j'}, // ╝
        {0xCD, TERM_GLYPH_LINE, 'q'}, // ═
        {0xBA, TERM_GLYPH_LINE, 'x'}, // ║
        {0xDA, TERM_GLYPH_LINE, 'l'}, // ┌
        {0xBF, TERM_GLYPH_LINE, 'k'}, // ┐
        {0xC0, TERM_GLYPH_LINE, 'm'}, // └
        {0xD9, TERM_GLYPH_LINE, 'j'}, // ┘
        {0xC4, TERM_GLYPH_LINE, 'q'}, // ─
        {0xB3, TERM_GLYPH_LINE, 'x'}, // │
        {0xCC, TERM_GLYPH_LINE, 't'}, // ╠
        {0xB9, TERM_GLYPH_LINE, 'u'}, // ╣
        {0xCB, TERM_GLYPH_LINE, 'w'}, // ╦
        {0xCA, TERM_GLYPH_LINE, 'v'}, // ╩
        {0xCE, TERM_GLYPH_LINE, 'n'}, // ╬
        {0xB0, TERM_GLYPH_LINE, 'a'}, // ░
        {0xDB, TERM_GLYPH_LINE, '0'}, // █
        {0xF8, TERM_GLYPH_LINE, 'f'}, // °
        // Letters lose their accents; what has no near ASCII is '?'.
        {0x82, TERM_GLYPH_ASCII, 'e'}, // é
        {0x81, TERM_GLYPH_ASCII, 'u'}, // ü
        {0x8E, TERM_GLYPH_ASCII, 'A'}, // Ä
        {0xA5, TERM_GLYPH_ASCII, 'N'}, // Ñ
        {0x80, TERM_GLYPH_ASCII, 'C'}, // Ç
        {0xE1, TERM_GLYPH_ASCII, 's'}, // ß
        {0x01, TERM_GLYPH_ASCII, '?'}, // ☺
        {0xEC, TERM_GLYPH_ASCII, '?'}, // ∞
        {0x7F, TERM_GLYPH_ASCII, '?'}, // ⌂
        {0xFF, TERM_GLYPH_ASCII, ' '}, // no-break space
    };
    for (const auto &c : cases) {
        TermGlyph g = term_glyph(c.ch, shows_nothing);
        EXPECT_EQ(g.kind, c.kind) << std::hex << (int)c.ch;
        EXPECT_EQ(g.ch, c.want) << std::hex << (int)c.ch;
    }
}

// What a locale cannot show never reaches the terminal: every glyph is
// printable ASCII or a letter of the line-drawing set, and every box,
// shade and block piece comes from that set.
TEST(TermGlyph, CLocaleGetsOnlyASCIIAndLinePieces)
{
    for (int ch = 0; ch < 256; ch++) {
        TermGlyph g = term_glyph((uint8_t)ch, shows_nothing);
        char32_t u = cp437_to_unicode((uint8_t)ch);
        SCOPED_TRACE(testing::Message() << "code " << std::hex << ch);
        if (g.kind == TERM_GLYPH_LINE) {
            EXPECT_NE(strchr(LINE_SET, (int)g.ch), nullptr);
        } else {
            EXPECT_TRUE(g.ch >= 0x20 && g.ch < 0x7F);
        }
        if (u >= 0x2500 && u <= 0x259F) {
            EXPECT_EQ(g.kind, TERM_GLYPH_LINE);
        }
    }
}

TEST(TermGlyph, LocaleShowsWhatItsCharacterSetHolds)
{
    EXPECT_EQ(term_glyph(0x82, shows_latin1).kind, TERM_GLYPH_UNICODE); // é
    EXPECT_EQ(term_glyph(0x82, shows_latin1).ch, U'\u00E9');
    EXPECT_EQ(term_glyph(0xE1, shows_latin1).ch, U'\u00DF');          // ß
    EXPECT_EQ(term_glyph(0xC9, shows_latin1).kind, TERM_GLYPH_LINE);  // ╔
    EXPECT_EQ(term_glyph(0xE3, shows_latin1).kind, TERM_GLYPH_LINE);  // π
    EXPECT_EQ(term_glyph(0x01, shows_latin1).kind, TERM_GLYPH_ASCII); // ☺
}

} // namespace
