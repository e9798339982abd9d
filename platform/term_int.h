// Internals of the terminal presenter that its tests look at.
#pragma once

#include <cstdint>

// How one attribute byte is shown. Colours are curses colour numbers
// (0 black, 1 red, 2 green, 3 yellow, 4 blue, 5 magenta, 6 cyan, 7 white,
// 8-15 their bright forms); -1 when the terminal shows no colours.
struct TermStyle {
    int fg;
    int bg;
    bool bold;    // bright foreground on a terminal with only 8 colours
    bool blink;   // attribute bit 7
    bool reverse; // a light background on a terminal without colours
};

// The look of attr on a terminal with ncolors colours (0 when it has none,
// 8, or 16 and more).
TermStyle term_style(uint8_t attr, int ncolors);

// How one code page 437 character is drawn.
//   TERM_GLYPH_UNICODE  the character itself (cp437_to_unicode), in a
//                       locale whose character set holds it
//   TERM_GLYPH_LINE     a character of the terminal's line-drawing set,
//                       named by its letter in that set (VT100: 'q' is the
//                       horizontal line, 'l' the upper left corner; the
//                       presenter looks the letter up in curses' acs_map)
//   TERM_GLYPH_ASCII    the nearest printable ASCII character, or '?'
enum TermGlyphKind { TERM_GLYPH_UNICODE, TERM_GLYPH_LINE, TERM_GLYPH_ASCII };

struct TermGlyph {
    TermGlyphKind kind;
    char32_t ch; // the code point, the line-drawing letter or the ASCII character
};

// The glyph of ch in a locale whose character set can show exactly the
// characters for which shown() is true; shown null stands for a UTF-8
// locale, which shows them all. Characters the locale cannot show fall back
// to the line-drawing set (boxes, shades, blocks and the few symbols it
// has; double lines become single ones), else to ASCII.
TermGlyph term_glyph(uint8_t ch, bool (*shown)(char32_t));
