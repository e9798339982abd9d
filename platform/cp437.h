// Code page 437, the character set of the video grid, as Unicode.
//
// Every one of the 256 codes has a printable equivalent: 01h-1Fh are the
// PC's glyphs for the control range (01h is U+263A, 1Bh U+2190 ...), 7Fh is
// the house U+2302, 80h-FFh the accented letters, box-drawing characters,
// shades, Greek letters and symbols. 00h and 20h are blanks (U+0020); FFh
// is the no-break space U+00A0.
#pragma once

#include <cstdint>

// The Unicode code point shown for a code page 437 character.
char32_t cp437_to_unicode(uint8_t ch);
// The same character as UTF-8 (1 to 3 bytes) in buf; returns the length.
int cp437_to_utf8(uint8_t ch, char buf[4]);
