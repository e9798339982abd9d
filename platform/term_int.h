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
