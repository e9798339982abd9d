// The key decoder: every terminal sequence, unfinished sequences, the Esc
// delay, Alt+letter, plain bytes and unknown sequences.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/keydecode.h"

namespace
{

KeyDecoded decode(const std::string &s, bool timed_out = false)
{
    return keydec_next(reinterpret_cast<const uint8_t *>(s.data()), s.size(), timed_out);
}

std::vector<int> out_of(const KeyDecoded &k)
{
    std::vector<int> v;
    for (size_t i = 0; i < k.n; i++)
        v.push_back(k.out[i]);
    return v;
}

// A whole stream through the decoder as the terminal loop runs it: the
// bytes all arrived long ago, so an unfinished sequence is timed out.
std::vector<int> decode_stream(const std::string &s)
{
    std::vector<int> v;
    size_t off = 0;
    while (off < s.size()) {
        KeyDecoded k =
            keydec_next(reinterpret_cast<const uint8_t *>(s.data()) + off, s.size() - off, true);
        EXPECT_NE(k.kind, KEYDEC_PARTIAL);
        EXPECT_GT(k.used, 0u);
        if (k.kind == KEYDEC_PARTIAL || k.used == 0)
            break;
        if (k.kind == KEYDEC_COMPLETE)
            for (int b : out_of(k))
                v.push_back(b);
        off += k.used;
    }
    return v;
}

struct SeqCase {
    const char *seq;
    int scan;
};

// What terminals send for the extended keys and the PC scan code.
const SeqCase seq_cases[] = {
    {"\x1b[A", 72},   {"\x1b[B", 80},   {"\x1b[C", 77},   {"\x1b[D", 75},   {"\x1bOA", 72},
    {"\x1bOB", 80},   {"\x1bOC", 77},   {"\x1bOD", 75},   {"\x1b[H", 71},   {"\x1b[F", 79},
    {"\x1b[1~", 71},  {"\x1b[4~", 79},  {"\x1b[7~", 71},  {"\x1b[8~", 79},  {"\x1bOH", 71},
    {"\x1bOF", 79},   {"\x1b[5~", 73},  {"\x1b[6~", 81},  {"\x1b[2~", 82},  {"\x1b[3~", 83},
    {"\x1b[Z", 15},   {"\x1bOP", 59},   {"\x1bOQ", 60},   {"\x1bOR", 61},   {"\x1bOS", 62},
    {"\x1b[11~", 59}, {"\x1b[15~", 63}, {"\x1b[17~", 64}, {"\x1b[21~", 68}, {"\x1b[24~", 134},
    {"\x1b[[A", 59},  {"\x1b[[E", 63},
};

TEST(KeyDecode, EverySequenceGivesItsScanCode)
{
    for (const SeqCase &c : seq_cases) {
        std::string s = c.seq;
        for (bool timed_out : {false, true}) {
            KeyDecoded k = decode(s, timed_out);
            EXPECT_EQ(k.kind, KEYDEC_COMPLETE) << s.substr(1);
            EXPECT_EQ(k.used, s.size()) << s.substr(1);
            EXPECT_EQ(out_of(k), (std::vector<int>{0, c.scan})) << s.substr(1);
        }
        // Bytes behind the sequence are left for the next call.
        KeyDecoded k = decode(s + "x\x1b[A");
        EXPECT_EQ(k.used, s.size()) << s.substr(1);
    }
}

TEST(KeyDecode, UnfinishedSequencesWaitUntilTheDelay)
{
    for (const SeqCase &c : seq_cases) {
        std::string s = c.seq;
        for (size_t n = 1; n < s.size(); n++) {
            KeyDecoded k = decode(s.substr(0, n));
            EXPECT_EQ(k.kind, KEYDEC_PARTIAL) << s.substr(1, n - 1);
            EXPECT_EQ(k.used, 0u);
            // Once the delay is over the prefix is decided: never partial,
            // and at least one byte is taken.
            k = decode(s.substr(0, n), true);
            EXPECT_NE(k.kind, KEYDEC_PARTIAL) << s.substr(1, n - 1);
            EXPECT_GE(k.used, 1u);
        }
    }
    EXPECT_EQ(decode("").kind, KEYDEC_PARTIAL);
    EXPECT_EQ(decode("", true).kind, KEYDEC_PARTIAL);
}

TEST(KeyDecode, LoneEscAfterTheDelay)
{
    struct {
        const char *in;
        std::vector<int> keys;
    } cases[] = {
        {"\x1b", {27}},
        {"\x1b\x1b", {27, 27}},     // Esc pressed twice
        {"\x1b[", {27, '['}},       // Esc, then '[' typed
        {"\x1b[1", {27, '[', '1'}}, // an unfinished sequence is typing
        {"\x1b"
         "1",
         {27, '1'}},                 // Esc and a digit
        {"\x1b\x7f", {27, 8}},       // Esc and Backspace
        {"\x1b\r", {27, 13}},        // Esc and Enter
        {"\x1bO", {0, 24}},          // ESC O alone is Alt+O
        {"\x1b\x1b[A", {27, 0, 72}}, // Esc, then Up
    };
    for (const auto &c : cases)
        EXPECT_EQ(decode_stream(c.in), c.keys) << std::string(c.in).substr(1);
    // Before the delay a lone Esc is still waiting.
    EXPECT_EQ(decode("\x1b").kind, KEYDEC_PARTIAL);
    KeyDecoded k = decode("\x1b\x1b");
    EXPECT_EQ(k.kind, KEYDEC_COMPLETE);
    EXPECT_EQ(k.used, 1u);
    EXPECT_EQ(out_of(k), std::vector<int>{27});
}

TEST(KeyDecode, AltLetterGivesTheLetterScanCode)
{
    // The PC keyboard's letter rows.
    const char *rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    const int first[] = {16, 30, 44};
    int seen = 0;
    for (int r = 0; r < 3; r++) {
        for (int i = 0; rows[r][i] != '\0'; i++) {
            char lower = rows[r][i];
            char upper = (char)(lower - 'a' + 'A');
            for (char ch : {lower, upper}) {
                // ESC O begins a sequence too: Alt+Shift+O is known only
                // once nothing followed within the delay.
                bool waits = ch == 'O';
                KeyDecoded k = decode(std::string("\x1b") + ch);
                EXPECT_EQ(k.kind, waits ? KEYDEC_PARTIAL : KEYDEC_COMPLETE) << ch;
                k = decode(std::string("\x1b") + ch, true);
                EXPECT_EQ(k.kind, KEYDEC_COMPLETE) << ch;
                EXPECT_EQ(k.used, 2u) << ch;
                EXPECT_EQ(out_of(k), (std::vector<int>{0, first[r] + i})) << ch;
            }
            seen++;
        }
    }
    EXPECT_EQ(seen, 26);
    // The ones the program uses.
    EXPECT_EQ(decode_stream("\x1b"
                            "d\x1b"
                            "b\x1b"
                            "e\x1bj\x1bk"),
              (std::vector<int>{0, 32, 0, 48, 0, 18, 0, 36, 0, 37}));
}

TEST(KeyDecode, PlainBytes)
{
    struct {
        int in;
        std::vector<int> keys;
    } cases[] = {
        {0x7F, {8}},    {0x08, {8}},    {0x0D, {13}},   {0x0A, {13}},
        {0x09, {9}},    {'a', {'a'}},   {' ', {' '}},   {'~', {'~'}},
        {0x01, {1}},    {0x03, {3}},    {0x80, {0x80}}, {0xC3, {0xC3}},
        {0xFF, {0xFF}}, {0x9B, {0x9B}}, {0x00, {0, 3}}, // as the PC gives Ctrl+@: never a lone 0
                                                        // that would swallow the next key
    };
    for (const auto &c : cases) {
        std::string s(1, (char)c.in);
        for (bool timed_out : {false, true}) {
            KeyDecoded k = decode(s, timed_out);
            EXPECT_EQ(k.kind, KEYDEC_COMPLETE) << c.in;
            EXPECT_EQ(k.used, 1u) << c.in;
            EXPECT_EQ(out_of(k), c.keys) << c.in;
        }
    }
    // UTF-8 input passes byte by byte.
    EXPECT_EQ(decode_stream("\xc3\xa9x"), (std::vector<int>{0xC3, 0xA9, 'x'}));
}

TEST(KeyDecode, UnknownSequencesAreDropped)
{
    struct {
        const char *in;
        size_t used;
    } cases[] = {
        {"\x1b[1;5A", 6},  // Ctrl+Up
        {"\x1b[200~", 6},  // start of a bracketed paste
        {"\x1b[3;2~", 6},  // Shift+Del
        {"\x1b[99~", 5},   // no such key
        {"\x1bOx", 3},     // unknown SS3 key
        {"\x1bO1;2P", 6},  // Shift+F1 in SS3 form
        {"\x1b[?1;2c", 7}, // a terminal's answer
        {"\x1b[1\x03", 3}, // broken off: the control byte is not part of it
    };
    for (const auto &c : cases) {
        KeyDecoded k = decode(c.in);
        EXPECT_EQ(k.kind, KEYDEC_SKIP) << std::string(c.in).substr(1);
        EXPECT_EQ(k.used, c.used) << std::string(c.in).substr(1);
    }
    EXPECT_EQ(decode_stream("\x1b[1;5Aa\x1b[200~b"), (std::vector<int>{'a', 'b'}));
    EXPECT_EQ(decode_stream("\x1b[1\x03"), (std::vector<int>{3}));
    // A sequence that never ends is not buffered without limit.
    std::string endless = "\x1b[" + std::string(40, '1');
    KeyDecoded k = decode(endless);
    EXPECT_EQ(k.kind, KEYDEC_SKIP);
    EXPECT_EQ(k.used, endless.size());
    EXPECT_EQ(decode("\x1b[" + std::string(20, '1')).kind, KEYDEC_PARTIAL);
}

TEST(KeyDecode, MixedStream)
{
    EXPECT_EQ(decode_stream("\x1b[Aab\x7f\x1b[3~\r\t\x1b[Z\x1bOB"),
              (std::vector<int>{0, 72, 'a', 'b', 8, 0, 83, 13, 9, 0, 15, 0, 80}));
}

} // namespace
