// Screen primitives, the speaker and the message lines.
#include <gtest/gtest.h>

#include <string>

#include "platform/kbd.h"
#include "platform/video.h"
#include "tests/support/support.h"
#include "ui/screen.h"

namespace
{

// The tests put known characters and attributes on the screen, call one group of screen or message
// functions, and read back the cells, attributes, cursor and recorded tones. Where blanking is
// checked, the screen is first filled with characters other than blanks. Tones come out of a
// record that take_tones empties, so each check sees what sounded since the previous one. Saved
// areas form a stack, and a restore uses the newest record, so windows have to be closed in the
// reverse of their opening order.
class ScreenTest : public HeadlessTest
{
};

// Fills the whole screen with a pattern so that blanking shows.
void fill_screen(uint8_t ch, uint8_t attr)
{
    for (int r = 0; r < VID_ROWS; r++)
        for (int c = 0; c < VID_COLS; c++)
            scr_put_char(c, r, ch, attr);
}

TEST_F(ScreenTest, MessageLinesCentreBetweenTheFrameColumns)
{
    // A text of n characters up to 78 starts at column (80 - n) / 2, rounded down: 26 gives 27, 7
    // gives 36, and both 77 and 78 give 1.
    static const struct {
        bool status; // else the prompt line
        std::string text;
        int first_col; // where the text starts
        std::string shown;
    } cases[] = {
        {false, std::string(26, 'a'), 27, std::string(26, 'a')},
        {true, "WAIT...", 36, "WAIT..."},
        {false, "x", 39, "x"},
        {false, std::string(77, 'b'), 1, std::string(77, 'b')},
        {true, std::string(78, 'c'), 1, std::string(78, 'c')},
        // Too long for the line: from column 1, cut after column 78.
        {false, std::string(79, 'd'), 1, std::string(78, 'd')},
        {true, "C:\\" + std::string(120, 'E'), 1, ("C:\\" + std::string(120, 'E')).substr(0, 78)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // Refilled for each case, so no earlier message is left on the row; 0x1E also differs from
        // the 0x07 that the blanked cells must get.
        fill_screen('#', 0x1E);
        int row = c.status ? SCR_STATUS_ROW : SCR_PROMPT_ROW;
        if (c.status)
            msg_status(c.text.c_str(), 0x0F);
        else
            msg_prompt(c.text.c_str(), 0x0F);
        std::string want = "#" + std::string(78, ' ') + "#";
        // Exactly as many blanks are replaced as the text is long, which keeps the expected row at
        // 80 characters with both frame columns in place.
        want.replace(c.first_col, c.shown.size(), c.shown);
        EXPECT_EQ(row_text(row), want);
        for (int col = 1; col <= 78; col++) {
            bool in_text = col >= c.first_col && col < c.first_col + (int)c.shown.size();
            ASSERT_EQ(attr_at(col, row), in_text ? 0x0F : 0x07) << "column " << col;
        }
        EXPECT_EQ(attr_at(0, row), 0x1E);
        EXPECT_EQ(attr_at(79, row), 0x1E);
        // Neither neighbouring row is touched.
        EXPECT_EQ(row_text(row - 1), std::string(80, '#'));
        EXPECT_EQ(row_text(row + 1), std::string(80, '#'));
    }
}

// A message line's cells and the cursor end as clearing the line's columns
// 1-78 and then writing the text (centred, or from column 1 and cut) leave
// them: for every length, over a screen of varied cells.
TEST_F(ScreenTest, MessageLinesEndAsClearingThenWritingLeavesThem)
{
    // Characters, attributes and the cursor position go into one string, so a single comparison
    // also catches a stray write anywhere else on the screen.
    auto snapshot = [] {
        std::string s;
        for (int r = 0; r < VID_ROWS; r++)
            for (int c = 0; c < VID_COLS; c++) {
                s += (char)vid_char_at(c, r);
                s += (char)attr_at(c, r);
            }
        int col, row;
        scr_where(&col, &row);
        return s + "@" + std::to_string(col) + "," + std::to_string(row);
    };
    auto vary = [](int seed) {
        for (int r = 0; r < VID_ROWS; r++)
            for (int c = 0; c < VID_COLS; c++)
                scr_put_char(c, r, (uint8_t)('A' + (r * 7 + c + seed) % 26),
                             (uint8_t)((r + c * 3 + seed) & 0xFF));
        scr_goto(seed % VID_COLS, seed % VID_ROWS);
    };
    // The lengths run from the empty text, through 78, which just fills the line, to four lengths
    // that must be cut.
    for (int n = 0; n <= 82; n++) {
        for (uint8_t attr : {attr_normal, (uint8_t)0x70, (uint8_t)0x0F, attr_highlight}) {
            std::string text;
            for (int i = 0; i < n; i++)
                text += (char)('a' + (i * 5 + n) % 26);
            vary(n + attr);
            scr_clear(1, SCR_PROMPT_ROW, 78, 1);
            // The centring formula holds only up to 78 characters: at 79 it would give column 0,
            // which belongs to the frame, so longer texts are written cell by cell from column 1.
            if (n <= 78)
                scr_put_text((VID_COLS - n) / 2, SCR_PROMPT_ROW, text.c_str(), attr);
            else
                for (int i = 0; i < 78; i++)
                    scr_put_char(1 + i, SCR_PROMPT_ROW, (uint8_t)text[i], attr);
            std::string want = snapshot();
            // The same seed rebuilds the same cells and cursor position as before the reference
            // run, so any difference comes from msg_prompt.
            vary(n + attr);
            msg_prompt(text.c_str(), attr);
            ASSERT_EQ(snapshot(), want) << n << " characters, attribute " << (int)attr;
        }
    }
}

TEST_F(ScreenTest, ErrorAndNoticeBeepAndHighlight)
{
    msg_error("Disk full");
    EXPECT_EQ(take_tones(), (std::vector<std::pair<int, int>>{{200, 100}}));
    EXPECT_EQ(cells_text(35, SCR_PROMPT_ROW, 9), "Disk full");
    EXPECT_EQ(attr_at(35, SCR_PROMPT_ROW), attr_highlight);

    msg_notice("Select another menu option");
    EXPECT_EQ(take_tones(), (std::vector<std::pair<int, int>>{{500, 25}}));
    EXPECT_EQ(cells_text(27, SCR_PROMPT_ROW, 26), "Select another menu option");
    EXPECT_EQ(attr_at(27, SCR_PROMPT_ROW), attr_highlight);
    EXPECT_EQ(row_text(SCR_PROMPT_ROW).find("Disk"), std::string::npos);

    // A null text: msg_error does nothing at all, msg_notice still beeps.
    msg_error(nullptr);
    // The earlier tones have already been taken, so an empty record proves that this call made no
    // sound.
    EXPECT_TRUE(take_tones().empty());
    msg_notice(nullptr);
    EXPECT_EQ(take_tones(), (std::vector<std::pair<int, int>>{{500, 25}}));
    EXPECT_EQ(cells_text(27, SCR_PROMPT_ROW, 26), "Select another menu option");
    // A null text does not blank the line either: the notice shown before must still be there.
    msg_prompt(nullptr, 0x07);
    msg_status(nullptr, 0x07);
    EXPECT_EQ(cells_text(27, SCR_PROMPT_ROW, 26), "Select another menu option");
}

TEST_F(ScreenTest, TonesKeepTheirFrequenciesAndLengths)
{
    scr_beep_short();
    scr_beep_long();
    scr_beep_error();
    scr_beep_notice();
    // The three beeps share 200 and differ only in length; the notice alone uses 500.
    EXPECT_EQ(take_tones(),
              (std::vector<std::pair<int, int>>{{200, 25}, {200, 50}, {200, 100}, {500, 25}}));
}

TEST_F(ScreenTest, ClearBlanksBothMessageLinesInsideTheFrame)
{
    fill_screen('#', 0x1E);
    msg_clear();
    std::string want = "#" + std::string(78, ' ') + "#";
    EXPECT_EQ(row_text(SCR_PROMPT_ROW), want);
    EXPECT_EQ(row_text(SCR_STATUS_ROW), want);
    EXPECT_EQ(row_text(22), std::string(80, '#'));
    EXPECT_EQ(attr_at(1, SCR_STATUS_ROW), 0x07);
}

TEST_F(ScreenTest, WaitThenClearLeavesTheKeyWaiting)
{
    fill_screen('#', 0x1E);
    push_keys("x");
    // The key is queued beforehand because this call waits for one. Unlike msg_clear, it blanks
    // all 80 columns, frame columns included, and only on the prompt line.
    msg_wait_then_clear();
    EXPECT_EQ(row_text(SCR_PROMPT_ROW), std::string(80, ' '));
    EXPECT_EQ(attr_at(0, SCR_PROMPT_ROW), 0x07);
    EXPECT_EQ(row_text(SCR_STATUS_ROW), std::string(80, '#'));
    // The wait only notices the key without taking it, so the next reader still gets it.
    EXPECT_EQ(kbd_read(), 'x');
}

TEST_F(ScreenTest, PutTextLeavesTheCursorOnTheLastCharacter)
{
    scr_put_text(55, 8, "Export", attr_normal);
    int col, row;
    scr_where(&col, &row);
    // Six characters from column 55 end at 55 + 6 - 1 = 60; the cursor stays on the last one and
    // not after it.
    EXPECT_EQ(col, 60);
    EXPECT_EQ(row, 8);
    EXPECT_EQ(cells_text(55, 8, 6), "Export");

    // A null or empty text writes nothing and leaves the cursor alone.
    scr_goto(3, 4);
    scr_put_text(10, 10, nullptr, attr_normal);
    scr_put_text(10, 10, "", attr_normal);
    scr_where(&col, &row);
    EXPECT_EQ(col, 3);
    EXPECT_EQ(row, 4);

    uint8_t ch, attr;
    scr_put_char(7, 9, 0xCD, 0x78);
    scr_get_char(7, 9, &ch, &attr);
    EXPECT_EQ(ch, 0xCD);
    EXPECT_EQ(attr, 0x78);
}

TEST_F(ScreenTest, SavedAreasRestoreNewestFirst)
{
    fill_screen('.', 0x07);
    // The letters run down each column: a and b in column 10, c and d in 11, e and f in 12. Row 5
    // therefore reads "ace" and row 6 "bdf".
    for (int c = 10; c < 13; c++)
        for (int r = 5; r < 7; r++)
            scr_put_char(c, r, (uint8_t)('a' + (c - 10) * 2 + (r - 5)), (uint8_t)(0x10 + c + r));
    EXPECT_EQ(scr_save_area(10, 5, 3, 2), 1);
    for (int c = 9; c < 15; c++)
        scr_put_char(c, 5, 'X', 0x4F);
    // A second window over part of the first.
    EXPECT_EQ(scr_save_area(11, 4, 4, 3), 1);
    scr_clear(11, 4, 4, 3);
    EXPECT_EQ(scr_saved_depth(), 2);

    EXPECT_EQ(scr_restore_area(11, 4, 4, 3), 1);
    // The X cells were already on the screen when the second area was saved, so they come back
    // first; the letters need the older record.
    EXPECT_EQ(cells_text(9, 5, 6), "XXXXXX");
    EXPECT_EQ(cells_text(11, 4, 4), "....");
    EXPECT_EQ(scr_restore_area(10, 5, 3, 2), 1);
    // Only columns 10 to 12 were saved, so the X cells at 9, 13 and 14 stay.
    EXPECT_EQ(cells_text(9, 5, 6), "XaceXX");
    EXPECT_EQ(cells_text(10, 6, 3), "bdf");
    for (int c = 10; c < 13; c++)
        for (int r = 5; r < 7; r++)
            EXPECT_EQ(attr_at(c, r), 0x10 + c + r);
    EXPECT_EQ(attr_at(9, 5), 0x4F);
    EXPECT_EQ(scr_saved_depth(), 0);

    // Empty stack: nothing drawn.
    EXPECT_EQ(scr_restore_area(9, 5, 6, 1), 0);
    EXPECT_EQ(cells_text(9, 5, 6), "XaceXX");
}

// After an abort has left a window open, the next restore takes its saved
// cells for a larger rectangle: it writes the cells it holds, in saving
// order, and reads nothing beyond them.
TEST_F(ScreenTest, RestoringALargerRectangleWritesOnlyTheSavedCells)
{
    fill_screen('.', 0x07);
    scr_put_text(20, 10, "ab", 0x1E);
    scr_put_text(20, 11, "cd", 0x1E);
    EXPECT_EQ(scr_save_area(20, 10, 2, 2), 1); // column by column: a c b d
    fill_screen('#', 0x4F);
    // The target is filled column by column too, and its first column is 8 rows high, so all four
    // cells land in column 20, rows 10 to 13. The restore still returns 1 and uses up the record.
    EXPECT_EQ(scr_restore_area(20, 10, 12, 8), 1);
    EXPECT_EQ(cells_text(20, 10, 2), "a#");
    EXPECT_EQ(cells_text(20, 11, 2), "c#");
    EXPECT_EQ(cells_text(20, 12, 2), "b#");
    EXPECT_EQ(cells_text(20, 13, 2), "d#");
    EXPECT_EQ(cells_text(20, 14, 1), "#");
    EXPECT_EQ(attr_at(20, 13), 0x1E);
    EXPECT_EQ(attr_at(20, 14), 0x4F);
    EXPECT_EQ(scr_saved_depth(), 0);
}

TEST_F(ScreenTest, CursorShapes)
{
    uint8_t start, end;
    vid_set_cursor_shape(6, 7);
    scr_hide_cursor();
    vid_get_cursor_shape(&start, &end);
    // Hiding sets bit 20h in the start line, 6 becoming 26h, and leaves the end line alone.
    EXPECT_EQ(start, 0x26);
    EXPECT_EQ(end, 7);
    scr_hide_cursor(); // twice stays hidden, once shown comes back
    scr_show_cursor();
    vid_get_cursor_shape(&start, &end);
    EXPECT_EQ(start, 6);
    EXPECT_EQ(end, 7);

    scr_insert_cursor();
    vid_get_cursor_shape(&start, &end);
    EXPECT_EQ(start, 1);
    EXPECT_EQ(end, 7);
    scr_hide_cursor();
    scr_normal_cursor(); // keeps the end line, shows the two bottom lines
    vid_get_cursor_shape(&start, &end);
    EXPECT_EQ(start, 6);
    EXPECT_EQ(end, 7);

    // A different shape shows that the start line from before the hiding comes back, not a fixed
    // 6.
    vid_set_cursor_shape(11, 12);
    scr_hide_cursor();
    scr_show_cursor();
    vid_get_cursor_shape(&start, &end);
    EXPECT_EQ(start, 11);
    EXPECT_EQ(end, 12);
}

TEST_F(ScreenTest, ScrollMovesOneLineAndBlanksWithTheAttribute)
{
    fill_screen('.', 0x07);
    for (int r = 4; r < 8; r++)
        scr_put_text(2, r, std::string(3, (char)('0' + r)).c_str(), 0x07);
    // Rows 4 to 7 hold their own digits. Row 4 is lost, rows 5 to 7 move up by one, and row 7
    // becomes blank.
    scr_scroll(SCR_UP, 2, 4, 3, 4, 0x70);
    EXPECT_EQ(cells_text(2, 4, 3), "555");
    EXPECT_EQ(cells_text(2, 6, 3), "777");
    EXPECT_EQ(cells_text(2, 7, 3), "   ");
    EXPECT_EQ(attr_at(2, 7), 0x70);
    EXPECT_EQ(cells_text(1, 4, 5), ".555."); // the sides stay
    EXPECT_EQ(cells_text(2, 8, 3), "...");

    // Scrolling back down returns 555 to row 5, but the 444 pushed out earlier is gone, so row 4
    // is blank.
    scr_scroll(SCR_DOWN, 2, 4, 3, 4, 0x17);
    EXPECT_EQ(cells_text(2, 4, 3), "   ");
    EXPECT_EQ(attr_at(3, 4), 0x17);
    EXPECT_EQ(cells_text(2, 5, 3), "555");
    EXPECT_EQ(cells_text(2, 7, 3), "777");
    EXPECT_EQ(cells_text(2, 3, 3), "...");
}

TEST_F(ScreenTest, ClearAndClearScreen)
{
    fill_screen('#', 0x1E);
    scr_clear(5, 2, 3, 2);
    EXPECT_EQ(cells_text(4, 2, 5), "#   #");
    EXPECT_EQ(cells_text(4, 3, 5), "#   #");
    EXPECT_EQ(cells_text(4, 4, 5), "#####");
    EXPECT_EQ(attr_at(5, 2), 0x07);
    // The cursor is moved away first, so that finding it at 0, 0 shows that clearing the screen
    // homes it.
    scr_goto(40, 12);
    scr_clear_screen();
    for (int r = 0; r < VID_ROWS; r++)
        EXPECT_EQ(row_text(r), std::string(80, ' '));
    EXPECT_EQ(attr_at(79, 24), 0x07);
    int col, row;
    scr_where(&col, &row);
    EXPECT_EQ(col, 0);
    EXPECT_EQ(row, 0);
}

} // namespace
