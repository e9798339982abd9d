// The entry field: the line editor's key table, the framed prompt and the
// trimming operations.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/kbd.h"
#include "platform/speaker.h"
#include "platform/video.h"
#include "tests/support/support.h"
#include "tests/support/ui_support.h"
#include "ui/entry.h"
#include "ui/screen.h"

namespace
{

// Tones as letters: S short beep, L long beep, E error beep, ? anything else.
std::string tone_letters()
{
    std::string s;
    // The three known tones share the first number, 200, and differ in the second, so {200, 50}
    // gives L while {300, 25} gives a question mark. An unexpected tone thus shows up in the
    // string and fails the comparison instead of being dropped.
    for (const auto &t : take_tones()) {
        if (t == std::pair<int, int>{200, 25})
            s += 'S';
        else if (t == std::pair<int, int>{200, 50})
            s += 'L';
        else if (t == std::pair<int, int>{200, 100})
            s += 'E';
        else
            s += '?';
    }
    return s;
}

bool cursor_hidden()
{
    uint8_t start, end;
    vid_get_cursor_shape(&start, &end);
    // Bit 5 of the start line is the cursor-off flag of the PC text mode. The line number in the
    // low bits is masked out, so the result does not depend on the shape.
    return (start & 0x20) != 0;
}

class EntryTest : public ScreenTest
{
  protected:
    // Fills the whole screen with a pattern, so restoring can be checked.
    static void fill_screen()
    {
        // The comma joins both calls into one loop body. The cursor has to be set before each
        // write, because the write takes no position of its own.
        for (int r = 0; r < VID_ROWS; r++)
            for (int c = 0; c < VID_COLS; c++)
                vid_set_cursor(c, r), vid_write_char('.', 0x1E, 1);
    }
};

// The editor at column 10, row 5. Each case ends with Enter or Esc (which
// do not move the cursor), so the screen and cursor show the final state.
TEST_F(EntryTest, EditorKeyTable)
{
    // Each row is one complete editing session: a starting buffer, a key script ending in Enter or
    // Esc, and the state expected afterwards.
    static const struct {
        const char *what;
        int max_len;
        const char *initial;
        const char *keys;
        // The length of the text when Enter is pressed, or -1 for Esc.
        int result;
        // Differs from the field when the session ends empty or with Esc: after "Bs Bs Bs Enter"
        // on "ab" the result is 0 and the cells are blank, yet the buffer still holds "ab". A
        // caller must therefore look at the result before using the text.
        const char *text;  // the caller's buffer afterwards
        const char *field; // the max_len cells of the field
        // Stays within 0 to max_len - 1. With eight letters in eight cells, End puts the cursor on
        // the last letter, offset 7, not behind it.
        int pos;           // cursor column - 10
        // In order of sounding. Nine letters typed into eight cells give LL, as the eighth and the
        // ninth both land on the last cell. In insert mode "abcde" into four cells gives LS: the d
        // fills the last cell, and the e is refused.
        const char *tones;
    } cases[] = {
        {"typing", 8, "", "abc Enter", 3, "abc", "abc     ", 3, ""},
        {"initial text is shown", 8, "maps", "Enter", 4, "maps", "maps    ", 0, ""},
        {"enter on an empty field", 8, "", "Enter", 0, "", "        ", 0, ""},
        // Overwrite mode.
        {"overwrite replaces", 8, "hello", "J Enter", 5, "Jello", "Jello   ", 1, ""},
        {"overwrite appends at the end", 8, "ab", "End c Enter", 3, "abc", "abc     ", 3, ""},
        {"nine into eight: the ninth replaces the eighth", 8, "", "\"abcdefghi\" Enter", 8,
         "abcdefgi", "abcdefgi", 7, "LL"},
        {"full field, End, overwrite", 8, "abcdefgh", "End Z Enter", 8, "abcdefgZ", "abcdefgZ", 7,
         "L"},
        // Insert mode.
        {"insert at the front", 8, "hello", "Ins XY Enter", 7, "XYhello", "XYhello ", 2, ""},
        {"insert in the middle", 8, "abc", "Right Ins X Enter", 4, "aXbc", "aXbc    ", 2, ""},
        {"insert on a full field beeps everywhere", 8, "abcdefgh", "Ins End z Home z Right z Enter",
         8, "abcdefgh", "abcdefgh", 1, "SSS"},
        {"insert fills to the last cell", 4, "ab", "Ins XY Enter", 4, "XYab", "XYab", 2, ""},
        {"insert up to full then refused", 4, "", "Ins abcde Enter", 4, "abcd", "abcd", 3, "LS"},
        {"Ins twice is overwrite again", 8, "abc", "Ins Ins X Enter", 3, "Xbc", "Xbc     ", 1, ""},
        // Home and End.
        {"Home", 8, "abc", "End Home X Enter", 3, "Xbc", "Xbc     ", 1, ""},
        {"End past the text", 8, "abc", "End Enter", 3, "abc", "abc     ", 3, ""},
        {"Alt+B and Alt+E", 8, "abc", "AltE d AltB e Enter", 4, "ebcd", "ebcd    ", 1, ""},
        // Left and Right at the edges.
        {"Left on the first cell", 8, "ab", "Left Enter", 2, "ab", "ab      ", 0, "L"},
        {"Left", 8, "ab", "End Left Left X Enter", 2, "Xb", "Xb      ", 1, ""},
        {"Right past the end", 8, "ab", "Right Right Right Enter", 2, "ab", "ab      ", 2, "S"},
        {"Right on the last cell", 8, "abcdefgh", "End Right Enter", 8, "abcdefgh", "abcdefgh", 7,
         "L"},
        {"Alt+J and Alt+K", 8, "abc", "AltK AltK AltJ X Enter", 3, "aXc", "aXc     ", 2, ""},
        // Backspace and Del.
        {"Backspace on the first cell deletes under the cursor", 8, "abc", "Bs Enter", 2, "bc",
         "bc      ", 0, ""},
        {"Backspace at the end", 8, "abc", "End Bs Enter", 2, "ab", "ab      ", 2, ""},
        {"Backspace in the middle", 8, "abcd", "Right Right Bs Enter", 3, "acd", "acd     ", 1, ""},
        {"Del in the middle", 8, "abcd", "Right Del Enter", 3, "acd", "acd     ", 1, ""},
        {"Del past the end does nothing", 8, "abc", "End Del Del Enter", 3, "abc", "abc     ", 3,
         ""},
        {"Del on the last cell of a full field", 4, "abcd", "End Del Enter", 3, "abc", "abc ", 3,
         ""},
        {"Backspace empties", 8, "ab", "Bs Bs Bs Enter", 0, "ab", "        ", 0, ""},
        // Alt+D.
        {"Alt+D empties the field", 8, "abcd", "End AltD Enter", 0, "abcd", "        ", 0, ""},
        {"Alt+D then typing", 8, "abcd", "End AltD Q Enter", 1, "Q", "Q       ", 1, ""},
        {"Alt+D keeps insert mode", 8, "abcd", "Ins AltD xy Home z Enter", 3, "zxy", "zxy     ", 1,
         ""},
        // Refused keys.
        {"codes 127 to 255 refused", 8, "", "#127 #128 #200 #255 Enter", 0, "", "        ", 0,
         "SSSS"},
        {"control characters refused", 8, "ab", "#1 Tab #10 Enter", 2, "ab", "ab      ", 0, "SSS"},
        {"other extended keys refused", 8, "", "Up Down PgUp PgDn ShTab #0 #59 Enter", 0, "",
         "        ", 0, "SSSSSS"},
        // Esc.
        {"Esc blanks the field", 8, "abc", "Right Esc", -1, "abc", "        ", 1, ""},
        // A one-character field.
        {"one cell", 1, "", "a b Enter", 1, "b", "b", 0, "LL"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one screen, key queue and tone log, so these start afresh each time. A
        // leftover key would otherwise be read by the next case.
        vid_reset();
        kbd_clear();
        spk_log_clear();
        char text[80];
        strcpy(text, c.initial);
        // The editor is given no coordinates; its field begins wherever the cursor stands.
        scr_goto(10, 5);
        // The whole script is queued before the call, since the editor returns only on Enter or
        // Esc. Reading from an empty queue throws KbdStarved, which would end the test.
        push_keys(c.keys);
        EXPECT_EQ(entry_edit_line(c.max_len, text), c.result);
        // An empty queue shows that the editor read the script to its end and did not return at an
        // earlier key.
        EXPECT_EQ(kbd_pending(), 0u);
        EXPECT_STREQ(text, c.text);
        EXPECT_EQ(cells_text(10, 5, c.max_len), c.field);
        EXPECT_EQ(cells_text(10 + c.max_len, 5, 1), " "); // nothing past the field
        for (int i = 0; i < c.max_len; i++)
            EXPECT_EQ(attr_at(10 + i, 5), attr_normal);
        int col, row;
        scr_where(&col, &row);
        EXPECT_EQ(col, 10 + c.pos);
        EXPECT_EQ(row, 5);
        EXPECT_EQ(tone_letters(), c.tones);
    }
}

TEST_F(EntryTest, InsertModeSetsTheTallCursorAndTheEditorLeavesTheNormalOne)
{
    scr_goto(10, 5);
    char text[9] = "";
    push_keys("Ins a");
    // With no Enter in the queue, the editor is interrupted by the exception while insert mode is
    // on, so the cursor shape can be read in mid-edit.
    EXPECT_THROW(entry_edit_line(8, text), KbdStarved);
    uint8_t start, end;
    vid_get_cursor_shape(&start, &end);
    EXPECT_EQ(start, 1);

    // The typed letter moved the cursor, so it has to be put back for the field to start at column
    // 10 again.
    scr_goto(10, 5);
    push_keys("Ins Enter");
    // A result of 0 also shows that the letter typed in the interrupted run did not reach the
    // buffer; otherwise it would be the initial text here and the length would be 1.
    EXPECT_EQ(entry_edit_line(8, text), 0);
    vid_get_cursor_shape(&start, &end);
    // Compared with the end line rather than a fixed number, so the check does not depend on the
    // height of the character cell.
    EXPECT_EQ(start, end - 1); // the normal shape
}

// The window of the prompt while the user types: label, brackets, frame,
// cursor on the field, help on the status line.
TEST_F(EntryTest, PromptWindowWhileEditing)
{
    fill_screen();
    char text[9] = "";
    push_keys("ab");
    // The exception leaves the prompt before it can close its window, which keeps everything on
    // screen for the checks below.
    EXPECT_THROW(entry_prompt(0, 17, "Name:  ", "Enter the root name", 8, text), KbdStarved);
    // 7 + 8 + 6 = 21 columns, 3 rows, double frame.
    EXPECT_EQ(cells_text(0, 17, 22), "\xC9" + std::string(19, '\xCD') + "\xBB.");
    // The 6 extra columns are two borders, two blanks and two brackets. The label fills columns
    // 2-8 and the bracket is column 9, so the field covers 10-17 and two typed letters leave the
    // cursor on 12. The 22nd cell read is a dot just outside the box.
    EXPECT_EQ(cells_text(0, 18, 22), "\xBA Name:  [ab      ] \xBA.");
    EXPECT_EQ(cells_text(0, 19, 22), "\xC8" + std::string(19, '\xCD') + "\xBC.");
    EXPECT_EQ(cells_text(0, 16, 22), std::string(22, '.'));
    EXPECT_EQ(cells_text(0, 20, 22), std::string(22, '.'));
    int col, row;
    scr_where(&col, &row);
    EXPECT_EQ(col, 12); // first blank is column 10
    EXPECT_EQ(row, 18);
    EXPECT_FALSE(cursor_hidden());
    // "Enter the root name" (19) centred on the status line in attr_normal.
    EXPECT_EQ(cells_text(30, SCR_STATUS_ROW, 19), "Enter the root name");
    // The start column is (80 - 19) / 2, rounded down to 30.
    EXPECT_EQ(attr_at(30, SCR_STATUS_ROW), attr_normal);
    // The interrupted prompt still holds the saved screen area under its window.
    EXPECT_EQ(scr_saved_depth(), 1);
}

TEST_F(EntryTest, PromptWithoutLabelOrHelp)
{
    fill_screen();
    char text[5] = "";
    push_keys("x");
    EXPECT_THROW(entry_prompt(20, 10, nullptr, nullptr, 4, text), KbdStarved);
    // Without a label the width is 4 + 6 = 10. The bracket sits on column 22 and the field starts
    // on 23, so one letter puts the cursor on 24.
    EXPECT_EQ(cells_text(20, 11, 10), "\xBA [x   ] \xBA");
    int col, row;
    scr_where(&col, &row);
    EXPECT_EQ(col, 24);
    EXPECT_EQ(row, 11);
    // A null help text leaves the status line as it was, dots included.
    EXPECT_EQ(row_text(SCR_STATUS_ROW), std::string(80, '.'));
}

TEST_F(EntryTest, PromptResultsAndTrimming)
{
    static const struct {
        const char *what;
        // With the 7-character label, 67 is the widest field that fits: 7 + 67 + 6 = 80 columns.
        int max_len;
        const char *initial;
        const char *keys;
        // The length before trimming, so two blanks, AB and two blanks give 6 although the text
        // becomes "AB". A positive result may therefore come with an empty text; the caller has to
        // test the text itself.
        int result;
        // Unlike the bare editor, the prompt empties the buffer on Esc and when the field is
        // accepted empty.
        const char *text;
    } cases[] = {
        {"enter on an empty field", 8, "", "Enter", 0, ""},
        {"esc", 8, "abc", "Esc", -1, ""},
        {"esc after typing", 8, "", "abc Esc", -1, ""},
        {"blanks round the letters", 8, "", "Space Space A B Space Space Enter", 6, "AB"},
        {"all blanks: positive result, empty text", 8, "", "Space Space Space Enter", 3, ""},
        {"full field of blanks", 4, "", "Space Space Space Space Space Enter", 4, ""},
        {"initial text accepted", 67, "C:\\MAPS", "Enter", 7, "C:\\MAPS"},
        {"initial text edited", 67, "C:\\MAPS", "End \"\\CITY\" Enter", 12, "C:\\MAPS\\CITY"},
        {"initial text emptied", 8, "abc", "AltD Enter", 0, ""},
        {"initial text too long is cut", 4, "abcdefgh", "Enter", 4, "abcd"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        vid_reset();
        kbd_clear();
        fill_screen();
        // Both message lines get old text first, so that finding them blank afterwards proves they
        // were cleared.
        msg_status("old status", attr_normal);
        msg_prompt("old prompt", attr_normal);
        std::string before[25];
        for (int r = 0; r < 25; r++)
            before[r] = row_text(r);
        char text[80];
        strcpy(text, c.initial);
        push_keys(c.keys);
        EXPECT_EQ(entry_prompt(0, 17, "Path:  ", "help", c.max_len, text), c.result);
        EXPECT_EQ(kbd_pending(), 0u);
        EXPECT_STREQ(text, c.text);
        // The window is gone, both message lines are clear, the cursor hidden.
        EXPECT_EQ(scr_saved_depth(), 0);
        // Clearing a message line blanks columns 1-78 and leaves the two edge cells, which is why
        // the dots of the fill remain there.
        for (int r = 0; r < 25; r++) {
            if (r == SCR_PROMPT_ROW || r == SCR_STATUS_ROW)
                EXPECT_EQ(row_text(r), "." + std::string(78, ' ') + ".") << r;
            else
                EXPECT_EQ(row_text(r), before[r]) << r;
        }
        EXPECT_TRUE(cursor_hidden());
        // Tones are not compared in this table. Taking them empties the log, so none are carried
        // into the next case.
        take_tones();
    }
}

TEST_F(EntryTest, Trimming)
{
    // Both functions run on the same input. Everything outside codes 33 to 126 counts as blank,
    // including control characters, 127 and the upper half, while blanks between letters stay.
    static const struct {
        const char *in;
        const char *leading_out;
        // The two results differ in kind: the leading trim returns how many characters it removed,
        // the trailing trim the length that is left. For two blanks, abc and two blanks they are 2
        // and 5.
        int removed;
        const char *trailing_out;
        int length;
    } cases[] = {
        {"", "", 0, "", 0},
        {"abc", "abc", 0, "abc", 3},
        {"  abc  ", "abc  ", 2, "  abc", 5},
        {" \t\n\v\f\rx y\r\n\t ", "x y\r\n\t ", 6, " \t\n\v\f\rx y", 9},
        {"\x01\x7F\xC8z\x1B\xFF", "z\x1B\xFF", 3, "\x01\x7F\xC8z", 4},
        {"    ", "", 4, "", 0},
        {"\x7F", "", 1, "", 0},
        {"a b", "a b", 0, "a b", 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        char buf[40];
        strcpy(buf, c.in);
        EXPECT_EQ(entry_trim_leading(buf), c.removed);
        EXPECT_STREQ(buf, c.leading_out);
        // Trimming works in place, so the second function needs a fresh copy of the input.
        strcpy(buf, c.in);
        EXPECT_EQ(entry_trim_trailing(buf), c.length);
        EXPECT_STREQ(buf, c.trailing_out);
    }
}

} // namespace
