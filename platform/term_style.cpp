// Attribute bytes as terminal colours.
//
// Attribute byte: bits 0-2 foreground colour, bit 3 bright foreground,
// bits 4-6 background colour, bit 7 blink. The eight colours are numbered
// as on the PC (0 black, 1 blue, 2 green, 3 cyan, 4 red, 5 magenta,
// 6 brown, 7 light grey); curses numbers them differently.
#include "platform/term_int.h"

namespace
{

const int pc_to_curses[8] = {0, 4, 2, 6, 1, 5, 3, 7};

} // namespace

TermStyle term_style(uint8_t attr, int ncolors)
{
    int fg = attr & 0x07;
    bool bright = (attr & 0x08) != 0;
    int bg = (attr >> 4) & 0x07;
    TermStyle s = {-1, -1, false, (attr & 0x80) != 0, false};
    if (ncolors <= 0) {
        // Monochrome: a light background shows as reverse video, a bright
        // foreground as bold.
        s.reverse = bg != 0;
        s.bold = bright;
        return s;
    }
    s.fg = pc_to_curses[fg];
    s.bg = pc_to_curses[bg];
    if (bright) {
        if (ncolors >= 16)
            s.fg += 8;
        else
            s.bold = true;
    }
    return s;
}
