// Decoding of terminal input into the bytes of the DOS key queue.
//
// keydec_next looks at the front of a buffer of bytes read from the terminal
// and answers one of three things:
//   KEYDEC_COMPLETE  one key: out[0..n) are its DOS bytes (a plain byte, or
//                    0 and a PC scan code), used input bytes are taken;
//   KEYDEC_PARTIAL   the bytes begin a sequence that is not complete yet:
//                    read more, or call again with esc_timed_out set once
//                    no more bytes arrived within KEYDEC_ESC_DELAY_MS;
//   KEYDEC_SKIP      used bytes are no key the program knows (an unknown
//                    control sequence): drop them.
// It keeps no state; the caller owns the buffer.
//
// What the terminal sends and what the program gets:
//   arrows, Home, End, PgUp, PgDn, Ins, Del, F1-F10 (the usual CSI and SS3
//   forms)                              0, scan code (Up 0,72 ...)
//   ESC [ Z (Shift+Tab)                 0, 15
//   ESC letter (Alt+letter, either case) 0, scan code of the letter (Alt+D 0,32)
//   ESC alone, once timed out           27
//   ESC and any other byte              27; the byte is decoded next
//   127 or 8 (Backspace)                8
//   13 or 10 (Enter)                    13
//   0 (Ctrl+Space, Ctrl+@)              0, 3 as on the PC
//   every other byte, 80h-FFh included  itself
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int KEYDEC_ESC_DELAY_MS = 50;

enum KeyDecodeKind { KEYDEC_COMPLETE, KEYDEC_PARTIAL, KEYDEC_SKIP };

struct KeyDecoded {
    KeyDecodeKind kind;
    size_t used;    // input bytes taken (COMPLETE, SKIP); 0 for PARTIAL
    uint8_t out[2]; // the DOS bytes (COMPLETE)
    size_t n;       // 1 or 2 (COMPLETE), else 0
};

// len 0 answers PARTIAL; otherwise, with esc_timed_out set, the answer is
// never PARTIAL.
KeyDecoded keydec_next(const uint8_t *buf, size_t len, bool esc_timed_out);
