// Code page 437 characters on terminals whose locale is not UTF-8.
//
// A character the locale's character set holds is drawn as itself (an
// ISO-8859-1 locale shows the accented letters). Otherwise, as curses
// programs do in such locales: boxes, shades and blocks from the
// terminal's line-drawing set (double lines become single ones, which is
// all that set has), everything else as the nearest ASCII character or
// '?'. Curses itself falls back to ASCII ('+', '-', '|', '#') for letters
// of the set that the terminal does not have.
#include "platform/cp437.h"
#include "platform/term_int.h"

namespace
{

// The line-drawing letter (VT100 alternate character set) of each
// character that has one.
const struct {
    uint8_t ch;
    char line;
} line_of[] = {
    // Single and double lines, each as the single-line piece of its shape.
    {0xB3, 'x'}, {0xBA, 'x'},                                        // vertical
    {0xC4, 'q'}, {0xCD, 'q'},                                        // horizontal
    {0xDA, 'l'}, {0xC9, 'l'}, {0xD5, 'l'}, {0xD6, 'l'},              // upper left
    {0xBF, 'k'}, {0xBB, 'k'}, {0xB7, 'k'}, {0xB8, 'k'},              // upper right
    {0xC0, 'm'}, {0xC8, 'm'}, {0xD3, 'm'}, {0xD4, 'm'},              // lower left
    {0xD9, 'j'}, {0xBC, 'j'}, {0xBD, 'j'}, {0xBE, 'j'},              // lower right
    {0xC3, 't'}, {0xCC, 't'}, {0xC6, 't'}, {0xC7, 't'},              // tee to the right
    {0xB4, 'u'}, {0xB9, 'u'}, {0xB5, 'u'}, {0xB6, 'u'},              // tee to the left
    {0xC2, 'w'}, {0xCB, 'w'}, {0xD1, 'w'}, {0xD2, 'w'},              // tee down
    {0xC1, 'v'}, {0xCA, 'v'}, {0xCF, 'v'}, {0xD0, 'v'},              // tee up
    {0xC5, 'n'}, {0xCE, 'n'}, {0xD7, 'n'}, {0xD8, 'n'},              // cross
    {0xB0, 'a'}, {0xB1, 'a'}, {0xB2, 'a'},                           // shades
    {0xDB, '0'}, {0xDC, '0'}, {0xDD, '0'}, {0xDE, '0'}, {0xDF, '0'}, // blocks
    {0x04, '`'}, {0xF8, 'f'}, {0xF1, 'g'}, {0x07, '~'}, {0xF9, '~'}, // diamond, degree,
    {0xFA, '~'}, {0xF3, 'y'}, {0xF2, 'z'}, {0xE3, '{'}, {0x9C, '}'}, // +-, bullets, <= >=,
    {0x1B, ','}, {0x1A, '+'}, {0x18, '-'}, {0x19, '.'},              // pi, pound, arrows
};

// The nearest ASCII character of 00h-1Fh, 7Fh and 80h-FFh: a letter
// without its accent, a symbol by its look, '?' where nothing is near.
// ("\?" is a question mark: two in a row would read as a trigraph.)
// (Box pieces, shades and blocks are drawn from the line-drawing set and
// never taken from here; their entries are the ASCII that curses shows on a
// terminal without that set, so that the table is whole.)
const char ascii_low[33] = " ?\?\?\?\?\?*?o?\?\?\?\?*" // 00h (a blank)
                           "><?!?\?-?^v><?\?^v";       // 10h
const char ascii_high[129] = "CueaaaaceeeiiiAA"        // 80h
                             "EaAooouuyOUcLYPf"        // 90h
                             "aiounNao?--?\?!<>"       // A0h
                             "###|++++++|+++++"        // B0h
                             "++++-++++++++-++"        // C0h
                             "+++++++++++#####"        // D0h
                             "asGpSsutFOOd?fen"        // E0h
                             "=+><?\?/~o..?n2# ";      // F0h

char ascii_of(uint8_t ch)
{
    if (ch < 0x20)
        return ascii_low[ch];
    if (ch == 0x7F)
        return '?';
    if (ch >= 0x80)
        return ascii_high[ch - 0x80];
    return (char)ch;
}

} // namespace

TermGlyph term_glyph(uint8_t ch, bool (*shown)(char32_t))
{
    char32_t u = cp437_to_unicode(ch);
    if (u < 0x80 || shown == nullptr || shown(u))
        return {TERM_GLYPH_UNICODE, u};
    for (const auto &l : line_of)
        if (l.ch == ch)
            return {TERM_GLYPH_LINE, (char32_t)l.line};
    return {TERM_GLYPH_ASCII, (char32_t)ascii_of(ch)};
}
