// Font descriptions through the whole program: exact console bytes, exit
// status and font file bytes, each case run without and with an earlier
// font file of the same name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "font/font.h"
#include "tests/font/font_support.h"

namespace
{

// Runs the font program on descriptions written to ROMAN.FD and compares its console output, exit
// status and the resulting ROMAN.TXT with expected values. The case table covers accepted and
// refused texts; small helpers put together the expected console output, and model_font supplies
// the expected font bytes. Each case runs twice, once with this text already in ROMAN.TXT, to show
// that a good run replaces the old file and a failed one leaves it alone. The last two tests spell
// out the font layout by hand, so that a mistake in the model cannot hide one in the program.
const std::string EARLIER = "an earlier font file\x1a\xff";
// The output for the two file names, which comes first in every run, even when the description
// turns out to be empty.
const std::string OPENED = opened("ROMAN.FD", "ROMAN.TXT");

// One description with its complete expected outcome. A refused case leaves font empty, and it is
// not looked at then.
struct Case {
    const char *name;
    std::string text;    // the description
    std::string console; // what follows the two file lines
    // Selects the exit status, 0 or -1, and whether ROMAN.TXT must hold the new font or stay as it
    // was.
    bool ok;
    std::string font; // the font file when ok
};

// Console text of a run that succeeds: the heading with descriptor and spacing, one line for each
// definition in the order of the text, then the line about the created file. A key defined twice
// therefore has two lines here but only one entry in the font.
std::string ok_run(const std::string &descriptor, int spacing, const std::string &keys)
{
    return building(descriptor, spacing) + keys + created("ROMAN.TXT");
}

std::string error_at(int line, const std::string &message)
{
    return "\n\aError on line " + std::to_string(line) + ":\n   " + message;
}

// Points are pairs of signed bytes, x then y, and FF FF ends a stroke: 0,0 4,9 8,0 takes eight
// bytes and 2,4 6,4 takes six, 14 together.
const std::string STROKES_A = hex("00 00 04 09 08 00 FF FF 02 04 06 04 FF FF");

// A definition is a key, then strokes that each end in a semicolon, then one more semicolon. A
// number followed by a semicolon sets the width; otherwise the largest x does, and a key with
// neither shows -128. FF FF is the end mark, so the point -1,-1 has to be stored as 0,0, while
// -1,-5 can stay. The width of an undefined space is twice the spacing, held between -128 and 127:
// spacing 64 gives 127, not 128. Blank lines are passed over inside a definition, but between
// definitions the line feed is taken as a key and refused.
const Case cases[] = {
    // Definitions.
    {"two lines only", "Test\n2\n", ok_run("Test", 2, ""), true, model_font("Test", 2, {})},
    {"strokes and largest x", "Test\n2\nA 0,0 4,9 8,0; 2,4 6,4;;\n",
     ok_run("Test", 2, key_line('A', 8)), true, model_font("Test", 2, {{'A', 8, STROKES_A}})},
    {"width before the first stroke", "Test\n2\nB 10; 0,0 0,9;;\n",
     ok_run("Test", 2, key_line('B', 10)), true,
     model_font("Test", 2, {{'B', 10, hex("00 00 00 09 FF FF")}})},
    {"width before a later stroke holds", "Test\n2\nC 0,0 3,9; 12; 6,0 6,9 20,1;;\n",
     ok_run("Test", 2, key_line('C', 12)), true,
     model_font("Test", 2, {{'C', 12, hex("00 00 03 09 FF FF 06 00 06 09 14 01 FF FF")}})},
    {"semicolon alone: no strokes, no width", "Test\n2\nD ;\n",
     ok_run("Test", 2, key_line('D', -128)), true, model_font("Test", 2, {{'D', -128, ""}})},
    {"definition over two lines", "Test\n2\nA 0,0 4,9\n8,0;;\nB 1,1;;\n",
     ok_run("Test", 2, key_line('A', 8) + key_line('B', 1)), true,
     model_font("Test", 2,
                {{'A', 8, hex("00 00 04 09 08 00 FF FF")}, {'B', 1, hex("01 01 FF FF")}})},
    {"-1,-1 is stored as 0,0", "Test\n2\nA -1,-1 -5,-1 -1,-5;;\n",
     ok_run("Test", 2, key_line('A', 0)), true,
     model_font("Test", 2, {{'A', 0, hex("00 00 FB FF FF FB FF FF")}})},
    {"range ends", "Test\n2\nA -128,127 127,-128;;\n", ok_run("Test", 2, key_line('A', 127)), true,
     model_font("Test", 2, {{'A', 127, hex("80 7F 7F 80 FF FF")}})},
    {"text after a definition is ignored", "Test\n2\nA 1,1;; junk 5, x\nB 2,2;;;\n",
     ok_run("Test", 2, key_line('A', 1) + key_line('B', 2)), true,
     model_font("Test", 2, {{'A', 1, hex("01 01 FF FF")}, {'B', 2, hex("02 02 FF FF")}})},
    {"keys that are syntax characters", "Test\n2\n;1,1;;\n,2,2;;\n-3,3;;\n05,5;;\n",
     ok_run("Test", 2, key_line(';', 1) + key_line(',', 2) + key_line('-', 3) + key_line('0', 5)),
     true,
     model_font("Test", 2,
                {{';', 1, hex("01 01 FF FF")},
                 {',', 2, hex("02 02 FF FF")},
                 {'-', 3, hex("03 03 FF FF")},
                 {'0', 5, hex("05 05 FF FF")}})},
    {"a key defined twice keeps its last definition", "Test\n2\nA 1,1;;\nA 2,2 3,3;;\n",
     ok_run("Test", 2, key_line('A', 1) + key_line('A', 3)), true,
     model_font("Test", 2, {{'A', 3, hex("02 02 03 03 FF FF")}})},
    {"defined space is copied into the undefined characters", "Test\n2\n  0,0 1,1;;\nA 2,2;;\n",
     ok_run("Test", 2, key_line(' ', 1) + key_line('A', 2)), true,
     model_font("Test", 2, {{' ', 1, hex("00 00 01 01 FF FF")}, {'A', 2, hex("02 02 FF FF")}})},
    {"no final Ctrl-Z", "Test\n2\nA 1,1;;", ok_run("Test", 2, key_line('A', 1)), true,
     model_font("Test", 2, {{'A', 1, hex("01 01 FF FF")}})},
    {"Ctrl-Z ends the text", "Test\n2\nA 1,1;;\n\x1a\n\nnot read ,,\n",
     ok_run("Test", 2, key_line('A', 1)), true,
     model_font("Test", 2, {{'A', 1, hex("01 01 FF FF")}})},
    {"DOS line ends: the descriptor keeps its carriage return",
     "Test\r\n2\r\nA 0,0\r\n 4,0;;\r\nB 1,1;;\r\n",
     ok_run("Test\r", 2, key_line('A', 4) + key_line('B', 1)), true,
     model_font("Test\r", 2, {{'A', 4, hex("00 00 04 00 FF FF")}, {'B', 1, hex("01 01 FF FF")}})},
    {"blank lines inside a definition", "Test\n2\nA 0,0\n\n\t\n 4,0;;\n",
     ok_run("Test", 2, key_line('A', 4)), true,
     model_font("Test", 2, {{'A', 4, hex("00 00 04 00 FF FF")}})},

    // The descriptor and the spacing.
    {"descriptor of 40 characters is cut to 28", "0123456789012345678901234567890123456789\n2\n",
     "\n\aWarning:  the font descriptor has been truncated to 28 characters.\n"
     "Building font:  0123456789012345678901234567\nSpacing:  2\n\n  Key     Width\n" +
         created("ROMAN.TXT"),
     true, model_font("0123456789012345678901234567", 2, {})},
    {"descriptor of 28 characters is kept", "0123456789012345678901234567\n2\n",
     ok_run("0123456789012345678901234567", 2, ""), true,
     model_font("0123456789012345678901234567", 2, {})},
    {"spacing 63: space width 126", "Test\n63\n", ok_run("Test", 63, ""), true,
     model_font("Test", 63, {})},
    {"spacing 64: space width 127", "Test\n64\n", ok_run("Test", 64, ""), true,
     model_font("Test", 64, {})},
    {"spacing 127", "Test\n127\n", ok_run("Test", 127, ""), true, model_font("Test", 127, {})},
    {"spacing -64: space width -128", "Test\n-64\n", ok_run("Test", -64, ""), true,
     model_font("Test", -64, {})},
    {"spacing -128: space width held at -128", "Test\n-128\n", ok_run("Test", -128, ""), true,
     model_font("Test", -128, {})},
    {"spacing with blanks, a sign and a comment", "Test\n \t+5 spacing\n", ok_run("Test", 5, ""),
     true, model_font("Test", 5, {})},
    {"spacing line without its line feed", "Test\n3", ok_run("Test", 3, ""), true,
     model_font("Test", 3, {})},

    // Errors in the first two lines.
    {"empty file", "", "\n\aError:  input file is empty.\n", false, ""},
    {"one line without line feed", "Test", "\n\aError:  input file is empty.\n", false, ""},
    {"Ctrl-Z in the first line", "Te\x1ast\n2\n", "\n\aError:  input file is empty.\n", false, ""},
    {"no spacing line", "Test\n", "\nBuilding font:  Test\n\aError:  missing spacing value.\n",
     false, ""},
    {"blank spacing line", "Test\n \t\r\n",
     "\nBuilding font:  Test\n\aError:  missing spacing value.\n", false, ""},
    {"spacing not a number", "Test\nx2\n",
     "\nBuilding font:  Test\n\aError:  invalid character spacing.\n", false, ""},
    {"spacing a lone sign", "Test\n- 2\n",
     "\nBuilding font:  Test\n\aError:  invalid character spacing.\n", false, ""},
    {"spacing 128", "Test\n128\n",
     "\nBuilding font:  Test\n\aError:  invalid character spacing 128.\n", false, ""},
    {"spacing -129", "Test\n-129\n",
     "\nBuilding font:  Test\n\aError:  invalid character spacing -129.\n", false, ""},

    // Errors in the definitions: every report of the item table.
    {"width where a point is due", "Test\n2\nE 0,0 5;\n",
     building("Test", 2) + "   E      " + error_at(3, "Expecting a ',' when ';' encountered.\n"),
     false, ""},
    {"letter for a y", "Test\n2\nF 0,0 4,x;;\n",
     building("Test", 2) + "   F      " +
         error_at(3, "Expecting a coordinate when 'x' encountered.\n"),
     false, ""},
    {"y out of range", "Test\n2\nL 0,-129;;\n",
     building("Test", 2) + "   L      " + error_at(3, "'-129' is not a valid coordinate.\n"), false,
     ""},
    {"x out of range", "Test\n2\nG 200,0;;\n",
     building("Test", 2) + "   G      " +
         error_at(3, "'200' is not a valid coordinate or character width.\n"),
     false, ""},
    {"lone minus inside a stroke", "Test\n2\nH 0,0 - 1;;\n",
     building("Test", 2) + "   H      " +
         error_at(3, "Expecting a coordinate or a ';' when '-' encountered.\n"),
     false, ""},
    {"lone minus at a stroke's start", "Test\n2\nH -;;\n",
     building("Test", 2) + "   H      " +
         error_at(3, "Expecting a coordinate, a character width, or a ';' when '-' "
                     "encountered.\n"),
     false, ""},
    {"comma at a stroke's start", "Test\n2\nI ,;;\n",
     building("Test", 2) + "   I      " +
         error_at(3, "Expecting a coordinate, a character width, or a ';' when ',' "
                     "encountered.\n"),
     false, ""},
    {"letter after a point", "Test\n2\nJ 0,0 x;;\n",
     building("Test", 2) + "   J      " +
         error_at(3, "Expecting a coordinate or a ';' when 'x' encountered.\n"),
     false, ""},
    {"number without comma (no full stop in this report)", "Test\n2\nK 5 6,1;;\n",
     building("Test", 2) + "   K      " +
         error_at(3, "Expecting a ',' or a ';' when '6' encountered\n"),
     false, ""},
    {"end of text at a stroke's start", "Test\n2\nM 0,0;",
     building("Test", 2) + "   M      " +
         error_at(3, "Expecting a coordinate, a character width, or a ';' when end-of-file "
                     "encountered.\n"),
     false, ""},
    {"end of text after a key", "Test\n2\nM",
     building("Test", 2) + "   M      " +
         error_at(3, "Expecting a coordinate, a character width, or a ';' when end-of-file "
                     "encountered.\n"),
     false, ""},
    {"end of text after a number", "Test\n2\nM 5\x1a,5;;\n",
     building("Test", 2) + "   M      " +
         error_at(3, "Expecting a ',' or a ';' when end-of-file encountered.\n"),
     false, ""},
    {"end of text after a comma", "Test\n2\nM 5,\n",
     building("Test", 2) + "   M      " +
         error_at(4, "Expecting a coordinate when end-of-file encountered.\n"),
     false, ""},
    {"error on the second line of a definition", "Test\n2\nA 0,0 4,9\n8,x;;\n",
     building("Test", 2) + "   A      " +
         error_at(4, "Expecting a coordinate when 'x' encountered.\n"),
     false, ""},
    {"error after blank lines inside a definition", "Test\n2\nA 1,1;;\nB 0,0\n\n\n4,x;;\n",
     building("Test", 2) + key_line('A', 1) + "   B      " +
         error_at(7, "Expecting a coordinate when 'x' encountered.\n"),
     false, ""},
    {"blank line between definitions", "Test\n2\nA 1,1;;\n\nB 2,2;;\n",
     building("Test", 2) + key_line('A', 1) +
         error_at(4, "Only keyboard characters can be defined.\n"),
     false, ""},
    {"control character as key", "Test\n2\n\tA 1,1;;\n",
     building("Test", 2) + error_at(3, "Only keyboard characters can be defined.\n"), false, ""},
    {"DEL as key", "Test\n2\n\x7f 1,1;;\n",
     building("Test", 2) + error_at(3, "Only keyboard characters can be defined.\n"), false, ""},
    {"byte above 127 as key", "Test\n2\n\xc4 1,1;;\n",
     building("Test", 2) + error_at(3, "Only keyboard characters can be defined.\n"), false, ""},
    {"number of 254 digits", "Test\n2\nN " + std::string(254, '9') + ",0;;\n",
     building("Test", 2) + "   N      " +
         error_at(3, "'" + std::string(254, '9') +
                         "' is not a valid coordinate or character width.\n"),
     false, ""},
    {"token of 255 characters", "Test\n2\nN -" + std::string(300, '1') + ",0;;\n",
     building("Test", 2) + "   N      " +
         error_at(3, "Expecting a coordinate, a character width, or a ';' when '-" +
                         std::string(254, '1') + "' encountered.\n"),
     false, ""},
};

// Adds nothing to FontTest; it only gives these tests a suite name of their own.
class DescriptionTest : public FontTest
{
};

TEST_F(DescriptionTest, ConsoleStatusAndFontFile)
{
    for (const Case &c : cases) {
        // The earlier file must make no difference to the console output or the status, so both
        // rounds share the same expectations.
        for (bool earlier : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (earlier ? " (earlier font file)" : ""));
            // Clears what the round before left behind; otherwise the round without an earlier
            // font file would start with one.
            std::filesystem::remove(tmp / "ROMAN.TXT");
            write_file("ROMAN.FD", c.text);
            if (earlier)
                write_file("ROMAN.TXT", EARLIER);
            int status = run({"ROMAN.FD"});
            // Compared as a whole, so bells, blank lines and the exact order of messages count as
            // well.
            EXPECT_EQ(console, OPENED + c.console);
            // The description is input only and must come through unchanged, Ctrl-Z and carriage
            // returns included.
            EXPECT_EQ(read_file("ROMAN.FD"), c.text);
            if (c.ok) {
                EXPECT_EQ(status, 0);
                EXPECT_EQ(read_file("ROMAN.TXT"), c.font);
            } else {
                EXPECT_EQ(status, -1);
                // Without an earlier file there is nothing to compare here; the list of files
                // below shows that a failed run created none.
                if (earlier) {
                    EXPECT_EQ(read_file("ROMAN.TXT"), EARLIER);
                }
            }
            // Nothing but the description and the font file (earlier or new).
            std::vector<std::string> want = {"ROMAN.FD"};
            if (c.ok || earlier)
                want.push_back("ROMAN.TXT");
            // This also finds temporary files left behind, after a failure as well as after a
            // success. The vectors are compared in order, so ROMAN.FD has to stay first.
            EXPECT_EQ(files(), want);
        }
    }
}

// The two smallest font files, their bytes written out here without the
// model.
TEST_F(DescriptionTest, FontWithoutDefinitionsIs512Bytes)
{
    // A spacing of 70 would make the space 140 wide, beyond a signed byte, so this font also shows
    // the limit of 127.
    write_file("ROMAN.FD", "Plain\n70\n");
    ASSERT_EQ(run({"ROMAN.FD"}), 0);
    std::string f = read_file("ROMAN.TXT");
    // A 32-byte heading and 96 entries of 5 bytes: 32 + 480 = 512, with no stroke data after them.
    ASSERT_EQ(f.size(), 512u);
    // The descriptor is followed by NUL, carriage return, line feed and Ctrl-Z, nine bytes for
    // this name, and zeros fill the heading to 32. The length is given to the constructor because
    // the literal has a NUL inside.
    EXPECT_EQ(f.substr(0, 32), std::string("Plain\0\r\n\x1a", 9) + std::string(23, '\0'));
    // Entry k belongs to character 32 + k, from the space to 127. It holds a four-byte offset, low
    // byte first, and then the width.
    for (int k = 0; k < 96; k++) {
        SCOPED_TRACE(k);
        // 00 02 00 00 is 512, the end of the file: with no strokes stored, no entry moves the
        // offset on.
        EXPECT_EQ(f.substr(32 + 5 * k, 4), hex("00 02 00 00"));
        // The last entry belongs to 127, which cannot be defined as a key, and holds the spacing
        // itself. The cast is needed because widths are signed.
        EXPECT_EQ((int8_t)f[32 + 5 * k + 4], k == 95 ? 70 : 127);
    }
}

TEST_F(DescriptionTest, FontWithOnlyAIs526Bytes)
{
    // The same A as in the case table, so its 14 stroke bytes can be compared with STROKES_A.
    write_file("ROMAN.FD", "Test\n2\nA 0,0 4,9 8,0; 2,4 6,4;;\n\x1a");
    ASSERT_EQ(run({"ROMAN.FD"}), 0);
    std::string f = read_file("ROMAN.TXT");
    // The 512 bytes of a font without strokes and the 14 of A.
    ASSERT_EQ(f.size(), 526u);
    for (int k = 0; k < 96; k++) {
        SCOPED_TRACE(k);
        // A is entry 65 - 32 = 33. Entries up to and including A point to 512, where its strokes
        // begin; later ones point past them, to 526 or 0E 02 00 00.
        EXPECT_EQ(f.substr(32 + 5 * k, 4), k <= 33 ? hex("00 02 00 00") : hex("0E 02 00 00"));
        // A is as wide as its largest x, 8. The last entry holds the spacing of 2, and the
        // undefined characters get the width of the space, 2 * 2 = 4.
        int width = k == 33 ? 8 : k == 95 ? 2 : 4;
        EXPECT_EQ((int8_t)f[32 + 5 * k + 4], width);
    }
    // Stroke data starts right behind the last entry, with no gap and no end mark after it.
    EXPECT_EQ(f.substr(512), STROKES_A);
}

} // namespace
