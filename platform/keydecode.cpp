// The terminal key decoder: sequence tables and the pure decoding step.
#include "platform/keydecode.h"

#include <cstring>

namespace
{

constexpr uint8_t ESC = 0x1B;

// Sequences the terminal sends for the extended keys, without their
// leading ESC, and the PC scan code each stands for. No entry is a prefix of
// another.
struct SeqKey {
    const char *seq;
    uint8_t scan;
};

const SeqKey seq_keys[] = {
    // Cursor keys, normal and application mode.
    {"[A", 72}, // Up
    {"[B", 80}, // Down
    {"[C", 77}, // Right
    {"[D", 75}, // Left
    {"OA", 72}, // Up
    {"OB", 80}, // Down
    {"OC", 77}, // Right
    {"OD", 75}, // Left
    // Home and End in their xterm, vt220 and rxvt forms.
    {"[H", 71},  // Home
    {"[F", 79},  // End
    {"OH", 71},  // Home
    {"OF", 79},  // End
    {"[1~", 71}, // Home
    {"[4~", 79}, // End
    {"[7~", 71}, // Home
    {"[8~", 79}, // End
    // Ins, Del, PgUp, PgDn.
    {"[2~", 82}, // Ins
    {"[3~", 83}, // Del
    {"[5~", 73}, // PgUp
    {"[6~", 81}, // PgDn
    // Shift+Tab.
    {"[Z", 15}, // Shift+Tab
    // F1-F12: vt100 (SS3), vt220, and the Linux console's F1-F5.
    {"OP", 59},    // F1
    {"OQ", 60},    // F2
    {"OR", 61},    // F3
    {"OS", 62},    // F4
    {"[11~", 59},  // F1
    {"[12~", 60},  // F2
    {"[13~", 61},  // F3
    {"[14~", 62},  // F4
    {"[15~", 63},  // F5
    {"[17~", 64},  // F6
    {"[18~", 65},  // F7
    {"[19~", 66},  // F8
    {"[20~", 67},  // F9
    {"[21~", 68},  // F10
    {"[23~", 133}, // F11
    {"[24~", 134}, // F12
    {"[[A", 59},   // F1
    {"[[B", 60},   // F2
    {"[[C", 61},   // F3
    {"[[D", 62},   // F4
    {"[[E", 63},   // F5
};

// PC scan codes of the letter keys a to z (Alt+letter gives 0 and these).
const uint8_t letter_scan[26] = {
    30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50, // a-m
    49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44, // n-z
};

// A control sequence longer than this is not a key; it is dropped.
constexpr size_t MAX_SEQ = 32;

KeyDecoded complete1(uint8_t b, size_t used)
{
    return {KEYDEC_COMPLETE, used, {b, 0}, 1};
}
KeyDecoded complete2(uint8_t scan, size_t used)
{
    return {KEYDEC_COMPLETE, used, {0, scan}, 2};
}
KeyDecoded partial()
{
    return {KEYDEC_PARTIAL, 0, {0, 0}, 0};
}
KeyDecoded skip(size_t used)
{
    return {KEYDEC_SKIP, used, {0, 0}, 0};
}

// A plain byte: Backspace and Enter in both forms, NUL as the PC gives it.
KeyDecoded plain(uint8_t b)
{
    switch (b) {
    case 0x7F:
    case 0x08:
        return complete1(0x08, 1);
    case 0x0A:
    case 0x0D:
        return complete1(0x0D, 1);
    case 0x00:
        return complete2(3, 1);
    default:
        return complete1(b, 1);
    }
}

// Length of a control sequence starting at p[0] (the byte after ESC, '['
// or 'O'): parameter bytes 30h-3Fh, intermediate bytes 20h-2Fh, one final
// byte 40h-7Eh. 0 while incomplete; -n when byte n-1 cannot be part of
// one (the sequence is broken there).
long sequence_length(const uint8_t *p, size_t len)
{
    size_t i = 1;
    while (i < len && p[i] >= 0x30 && p[i] <= 0x3F)
        i++;
    while (i < len && p[i] >= 0x20 && p[i] <= 0x2F)
        i++;
    if (i >= len)
        return 0;
    if (p[i] >= 0x40 && p[i] <= 0x7E)
        return (long)i + 1;
    return -(long)i;
}

} // namespace

KeyDecoded keydec_next(const uint8_t *buf, size_t len, bool esc_timed_out)
{
    if (len == 0)
        return partial();
    if (buf[0] != ESC)
        return plain(buf[0]);
    if (len == 1)
        return esc_timed_out ? complete1(ESC, 1) : partial();

    // The known sequences first: a full match is the key, a prefix of one
    // waits for more.
    const uint8_t *rest = buf + 1;
    size_t nrest = len - 1;
    bool prefix = false;
    for (const SeqKey &k : seq_keys) {
        size_t n = std::strlen(k.seq);
        size_t m = nrest < n ? nrest : n;
        if (std::memcmp(rest, k.seq, m) != 0)
            continue;
        if (m == n)
            return complete2(k.scan, n + 1);
        prefix = true;
    }
    if (prefix && !esc_timed_out)
        return partial();

    uint8_t b = rest[0];
    if (b == '[' || b == 'O') {
        // Any other control sequence is read to its end and dropped. ESC O
        // that stays alone is Alt+O; an unfinished sequence after the delay
        // is taken as a lone Esc followed by typed characters.
        long n = sequence_length(rest, nrest);
        if (n > 0)
            return skip((size_t)n + 1);
        if (n < 0)
            return skip((size_t)-n + 1);
        if (nrest > MAX_SEQ)
            return skip(len);
        if (!esc_timed_out)
            return partial();
        if (b == 'O' && nrest == 1)
            return complete2(letter_scan['o' - 'a'], 2);
        return complete1(ESC, 1);
    }
    if (b >= 'a' && b <= 'z')
        return complete2(letter_scan[b - 'a'], 2);
    if (b >= 'A' && b <= 'Z')
        return complete2(letter_scan[b - 'A'], 2);
    return complete1(ESC, 1);
}
