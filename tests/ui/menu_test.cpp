// Menus and yes/no prompts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "frame/mem.h"
#include "platform/kbd.h"
#include "platform/video.h"
#include "tests/support/support.h"
#include "tests/support/ui_support.h"
#include "ui/menu.h"
#include "ui/screen.h"

namespace
{

using Tones = std::vector<std::pair<int, int>>;

// Its single element is the building block for expected logs: Tones(n, SHORT_BEEP[0]) is n short
// beeps in a row, and an empty log for n = 0.
const Tones SHORT_BEEP = {{200, 25}};

struct MainItem {
    char key;
    const char *name;
    const char *description;
};
// The order fixes the rows on screen, from Create on row 6 to Re-index on row 11. The first
// letters all differ, as they serve as the choosing keys.
const MainItem main_items[] = {
    {'C', "Create", "Create a new mapfile"},
    {'I', "Import", "Convert a text file to a mapfile"},
    {'E', "Export", "Convert a mapfile to a text file"},
    {'D', "Delete", "Delete an existing mapfile"},
    {'P', "Prepare", "Prepare a mapfile for address matching"},
    {'R', "Re-index", "Re-index a mapfile with a new boundary file"},
};

class MenuTest : public ScreenTest
{
  protected:
    // The fixture owns this menu. A test that destroys it early must set the pointer back to null,
    // or TearDown would destroy it a second time.
    MenuWindow *menu = nullptr;

    void TearDown() override
    {
        // Runs after failed tests too, and also when no menu was created, since destroying null
        // does nothing.
        menu_destroy(menu);
        ScreenTest::TearDown();
    }

    // The main menu of orbutil, open.
    void open_main_menu()
    {
        // The last argument decides whether Esc may leave the menu: with 1 it ends the run with
        // result 0, with 0 it beeps.
        menu = menu_create(53, 5, "Mapfile Utilities", 1);
        int n = 1;
        // Key 0 makes the menu take the first letter of the name in upper case, so Import answers
        // to I.
        for (const auto &it : main_items)
            menu_add_item(menu, n++, 0, it.name, it.description);
        menu_open(menu);
    }

    // The item current on screen: the row (6-11) drawn in attr_highlight.
    int highlighted_row()
    {
        int found = -1;
        for (int r = 6; r <= 11; r++)
            if (attr_at(55, r) == attr_highlight)
                found = found < 0 ? r : -2; // -2: more than one
        return found;
    }
};

TEST_F(MenuTest, MainMenuGeometry)
{
    for (int r = 0; r < VID_ROWS; r++)
        for (int c = 0; c < VID_COLS; c++)
            vid_set_cursor(c, r), vid_write_char('.', 0x1E, 1);
    open_main_menu();
    // The longest name, Re-index, has 8 characters; two borders and two blanks make 12. The height
    // is 6 items plus two border rows.
    EXPECT_EQ(menu->width, 12);
    EXPECT_EQ(menu->height, 8);
    EXPECT_EQ(menu->item_count, 6);

    // Title: right-aligned, ending in column 77; the rest of 41-78 blank.
    EXPECT_EQ(cells_text(41, 1, 38), std::string(20, ' ') + "Mapfile Utilities" + " ");
    EXPECT_EQ(cells_text(40, 1, 1), ".");
    EXPECT_EQ(cells_text(79, 1, 1), ".");

    // The box: columns 53-64, rows 5-12.
    EXPECT_EQ(cells_text(52, 5, 14), ".\xC9" + std::string(10, '\xCD') + "\xBB.");
    EXPECT_EQ(cells_text(52, 12, 14), ".\xC8" + std::string(10, '\xCD') + "\xBC.");
    EXPECT_EQ(cells_text(53, 4, 12), std::string(12, '.'));
    EXPECT_EQ(cells_text(53, 13, 12), std::string(12, '.'));
    int r = 6;
    for (const auto &it : main_items) {
        // The inside of the box is 10 columns wide: one blank, then the name padded with blanks up
        // to the right border.
        std::string line = std::string(" ") + it.name;
        line.resize(10, ' ');
        EXPECT_EQ(cells_text(53, r, 12), "\xBA" + line + "\xBA") << it.name;
        // No item is highlighted yet, because opening draws the menu and only running it selects
        // an item.
        for (int c = 54; c <= 63; c++)
            EXPECT_EQ(attr_at(c, r), attr_normal);
        r++;
    }
    // The title line and the box each save the screen area they cover.
    EXPECT_EQ(scr_saved_depth(), 2);

    menu_close(menu);
    EXPECT_EQ(scr_saved_depth(), 0);
    for (int row = 0; row < VID_ROWS; row++)
        EXPECT_EQ(row_text(row), std::string(80, '.')) << "row " << row;
    // The rows above compare characters, so this checks that the colour came back as well.
    EXPECT_EQ(attr_at(53, 5), 0x1E);
}

TEST_F(MenuTest, HighlightCoversTheLineAndShowsTheDescription)
{
    open_main_menu();
    // Starting on Create, row 6, two steps down reach Export on row 8.
    push_keys("Down Down Enter");
    EXPECT_EQ(menu_run(menu, 0), 'E');
    for (int c = 54; c <= 63; c++)
        EXPECT_EQ(attr_at(c, 8), attr_chosen) << c;
    // The chosen colour stops at the borders, which keep the frame colour.
    EXPECT_EQ(attr_at(53, 8), attr_frame);
    EXPECT_EQ(attr_at(64, 8), attr_frame);
    // The two items passed on the way went back to normal.
    EXPECT_EQ(attr_at(55, 6), attr_normal);
    EXPECT_EQ(attr_at(55, 7), attr_normal);
    // "Convert a mapfile to a text file" (32) is centred on the status line.
    EXPECT_EQ(cells_text(24, SCR_STATUS_ROW, 32), "Convert a mapfile to a text file");
    EXPECT_EQ(attr_at(24, SCR_STATUS_ROW), attr_normal);
    EXPECT_TRUE(take_tones().empty());
}

TEST_F(MenuTest, KeysMoveAndChoose)
{
    static const struct {
        int initial;
        const char *keys;
        int result;
        int tones; // short beeps
    } cases[] = {
        {0, "Enter", 'C', 0},
        {'e', "Enter", 'E', 0},      // initial key in lower case
        {'Q', "Enter", 'C', 0},      // no such item: the first
        {0, "Up Enter", 'R', 0},     // wraps to the last
        {'R', "Down Enter", 'C', 0}, // wraps to the first
        {'R', "Right Tab Space Enter", 'E', 0},
        {0, "Left Bs ShTab Enter", 'D', 0},
        {'E', "Home Enter", 'C', 0},
        {'E', "End Enter", 'R', 0},
        {'C', "Home Home Up Enter", 'R', 0}, // Home does not wrap, Up does
        {'E', "PgUp PgDn Enter", 'R', 0},
        {'E', "End End Enter", 'R', 0},
        {0, "p", 'P', 0}, // a key chooses at once
        {0, "D", 'D', 0},
        {0, "x Ins AltD r", 'R', 3}, // unusable keys beep and change nothing
        {'D', "Esc", 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keys);
        // A chosen item keeps its marking, so each case gets a clean screen and a newly built
        // menu.
        vid_reset();
        open_main_menu();
        push_keys(c.keys);
        EXPECT_EQ(menu_run(menu, c.initial), c.result);
        EXPECT_EQ(kbd_pending(), 0u);
        EXPECT_EQ(take_tones(), Tones(c.tones, SHORT_BEEP[0]));
        menu_close(menu);
        menu_destroy(menu);
        // The next open_main_menu call and TearDown both use this pointer, so it must not keep the
        // address of the destroyed menu.
        menu = nullptr;
    }
}

TEST_F(MenuTest, ChosenItemStaysMarkedAndPromptIsClearedByTheFirstKey)
{
    open_main_menu();
    msg_prompt("Something went wrong", attr_highlight);
    push_keys("p");
    // The letter p both moves to Prepare on row 10 and chooses it; no Enter is needed.
    EXPECT_EQ(menu_run(menu, 'C'), 'P');
    EXPECT_EQ(row_text(SCR_PROMPT_ROW), std::string(80, ' '));
    EXPECT_EQ(attr_at(55, 10), attr_chosen);
    EXPECT_EQ(attr_at(63, 10), attr_chosen);
    EXPECT_EQ(attr_at(55, 6), attr_normal); // Create went back to normal
    EXPECT_EQ(cells_text(21, SCR_STATUS_ROW, 38), "Prepare a mapfile for address matching");

    // Running again starts from the last choice.
    push_keys("Enter");
    // The earlier result is passed in as the initial key, and that is what puts the highlight back
    // on Prepare.
    EXPECT_EQ(menu_run(menu, 'P'), 'P');
}

TEST_F(MenuTest, EscNotAllowedBeepsAndKeepsRunning)
{
    menu = menu_create(10, 10, nullptr, 0);
    menu_add_item(menu, 1, 'a', "alpha", nullptr);
    menu_add_item(menu, 2, 0, "beta", nullptr);
    menu_open(menu);
    EXPECT_EQ(scr_saved_depth(), 1); // no title: only the box
    // Each Esc is refused with one short beep and leaves the highlight on alpha, so the single
    // Down still reaches beta.
    push_keys("Esc Esc Down Enter");
    EXPECT_EQ(menu_run(menu, 0), 'B');
    EXPECT_EQ(take_tones(), Tones(2, SHORT_BEEP[0]));
    menu_close(menu);
    EXPECT_EQ(scr_saved_depth(), 0);
}

TEST_F(MenuTest, ItemsGrowTheBoxAndKeepTheirOwnCopies)
{
    char name[] = "first";
    char desc[] = "the first item";
    menu = menu_create(0, 4, nullptr, 1);
    // An empty box counts two borders and two blanks across, and two border rows.
    EXPECT_EQ(menu->width, 4);
    EXPECT_EQ(menu->height, 2);
    EXPECT_EQ(menu_add_item(menu, 3, 0, name, desc), 1);
    EXPECT_EQ(menu_add_item(menu, 1, '%', "longer name", nullptr), 1);
    EXPECT_EQ(menu_add_item(menu, 2, 'z', nullptr, nullptr), 1);
    // "longer name" has 11 characters, plus 4 makes 15. The nameless item adds a row but no width.
    EXPECT_EQ(menu->width, 15);
    EXPECT_EQ(menu->height, 5);
    // The caller's buffers are overwritten to show that the menu does not point into them. Five
    // letters and the terminator just fill name.
    strcpy(name, "XXXXX");
    strcpy(desc, "XXXXX");
    // The list keeps the order of the calls, not of the numbers: first comes number 3, then 1,
    // then 2.
    MenuItem *it = menu->items;
    EXPECT_STREQ(it->name, "first");
    EXPECT_STREQ(it->description, "the first item");
    EXPECT_EQ(it->key, 'F');
    EXPECT_EQ(it->next->key, '%');
    EXPECT_EQ(it->next->next->key, 'Z');
    EXPECT_EQ(it->next->next->name, nullptr);

    // A nameless item fills its line with blanks between the borders.
    menu_open(menu);
    // The number picks the row: this is the last item in the list, but its number is 2, so it is
    // drawn on row 4 + 2 = 6.
    menu_draw_item(menu, it->next->next, attr_highlight);
    for (int c = 1; c <= 13; c++)
        EXPECT_EQ(attr_at(c, 6), attr_highlight) << c;
    EXPECT_EQ(cells_text(0, 6, 15), "\xBA" + std::string(13, ' ') + "\xBA");
    menu_close(menu);
}

TEST_F(MenuTest, MenuWithoutItemsDrawsOnlyItsTitle)
{
    // Ten dots where the top border would start, so that a box drawn by mistake would be noticed.
    vid_set_cursor(60, 5);
    vid_write_char('.', 0x07, 10);
    menu = menu_create(60, 5, "Empty", 1);
    menu_open(menu);
    EXPECT_EQ(cells_text(73, 1, 5), "Empty");
    EXPECT_EQ(cells_text(60, 5, 10), std::string(10, '.'));
    // Just the title area is saved; without items there is no box to save for.
    EXPECT_EQ(scr_saved_depth(), 1);
    menu_close(menu);
    EXPECT_EQ(scr_saved_depth(), 0);
    EXPECT_EQ(cells_text(73, 1, 5), "     ");
}

TEST_F(MenuTest, AddLinesSkipsEmptyLines)
{
    static const struct {
        const char *text;
        int longest;
        std::vector<std::string> lines;
    } cases[] = {
        {"one\ntwo lines", 9, {"one", "two lines"}},
        {"\n\nlead\n\n\ntrail\n\n", 5, {"lead", "trail"}},
        {"single", 6, {"single"}},
        {"", 0, {}},
        {"\n\n", 0, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // A copy of the text from before the call, to show that splitting it into lines leaves the
        // caller's string unchanged.
        std::string before = c.text;
        MenuWindow *m = menu_create(0, 0, nullptr, 0);
        EXPECT_EQ(menu_add_lines(m, c.text), c.longest);
        EXPECT_EQ(before, c.text);
        // Stops the test on a wrong count, because the loop below indexes the expected lines by
        // item and would run past their end.
        ASSERT_EQ(m->item_count, (int)c.lines.size());
        int n = 1;
        for (MenuItem *it = m->items; it; it = it->next, n++) {
            EXPECT_EQ(it->name, c.lines[n - 1]);
            // Skipped empty lines use up no number, so lead and trail become 1 and 2 despite the
            // line breaks around them.
            EXPECT_EQ(it->number, n);
            EXPECT_EQ(it->description, nullptr);
            EXPECT_EQ(it->key, (uint8_t)toupper(c.lines[n - 1][0]));
        }
        menu_destroy(m);
    }
}

TEST_F(MenuTest, YesNoGivesTheScreenBack)
{
    for (int r = 0; r < VID_ROWS; r++)
        vid_set_cursor(0, r), vid_write_char('.', 0x07, 80);
    // The letter alone answers the prompt, so no Enter is queued.
    push_keys("n");
    EXPECT_EQ(menu_ask_yes_no(0, 17, "Two\nlines", "Overwrite it", "Keep it"), 0);
    EXPECT_EQ(scr_saved_depth(), 0);
    // All but the message lines, which the prompt uses.
    for (int r = 0; r < VID_ROWS; r++)
        if (r != SCR_PROMPT_ROW && r != SCR_STATUS_ROW) {
            EXPECT_EQ(row_text(r), std::string(80, '.')) << r;
        }
}

// Runs a yes/no prompt up to its first key and looks at the screen then:
// the key queue is left empty so that the prompt stops at its wait.
TEST_F(MenuTest, YesNoLayoutWhileWaiting)
{
    char question[200];
    snprintf(question, sizeof question,
             "%s already exists\nand will be overwritten.  Confirm:", "C:\\MAPS\\TOWN.BIF");
    EXPECT_THROW(menu_ask_yes_no(0, 17, question, "Overwrite it", "Keep it"), KbdStarved);
    // Question box: the longer line has 34 characters, so columns 0-37,
    // rows 17-20.
    EXPECT_EQ(cells_text(0, 17, 38), "\xC9" + std::string(36, '\xCD') + "\xBB");
    // This line has 31 characters and is padded to the 34 of the longer one; two borders and two
    // blanks give the width of 38.
    EXPECT_EQ(cells_text(0, 18, 38), "\xBA C:\\MAPS\\TOWN.BIF already exists    \xBA");
    EXPECT_EQ(cells_text(0, 19, 38), "\xBA and will be overwritten.  Confirm: \xBA");
    EXPECT_EQ(cells_text(0, 20, 38), "\xC8" + std::string(36, '\xCD') + "\xBC");
    EXPECT_EQ(attr_at(2, 18), attr_normal); // never run: nothing highlighted
    // Yes/no box right after it: columns 38-44, rows 17-20.
    EXPECT_EQ(cells_text(38, 17, 7), "\xC9\xCD\xCD\xCD\xCD\xCD\xBB");
    EXPECT_EQ(cells_text(38, 18, 7), "\xBA Yes \xBA");
    EXPECT_EQ(cells_text(38, 19, 7), "\xBA No  \xBA");
    EXPECT_EQ(cells_text(38, 20, 7), "\xC8\xCD\xCD\xCD\xCD\xCD\xBC");
    // Yes is the starting item, so its description is the one on the status line, centred from
    // column (80 - 12) / 2 = 34.
    EXPECT_EQ(attr_at(40, 18), attr_highlight);
    EXPECT_EQ(attr_at(40, 19), attr_normal);
    EXPECT_EQ(cells_text(34, SCR_STATUS_ROW, 12), "Overwrite it");
    // The abandoned prompt still holds its two boxes; give them back.
    EXPECT_EQ(scr_saved_depth(), 2);
    // The boxes go back in reverse order, the yes/no box first, with the same position and size
    // they were opened with.
    scr_restore_area(38, 17, 7, 4);
    scr_restore_area(0, 17, 38, 4);
}

TEST_F(MenuTest, YesNoWithoutQuestionStartsAtTheColumn)
{
    // Without a question there is one box, and it takes the given column itself instead of
    // standing to the right of another.
    EXPECT_THROW(menu_ask_yes_no(20, 8, nullptr, nullptr, nullptr), KbdStarved);
    EXPECT_EQ(cells_text(20, 8, 7), "\xC9\xCD\xCD\xCD\xCD\xCD\xBB");
    EXPECT_EQ(cells_text(20, 9, 7), "\xBA Yes \xBA");
    EXPECT_EQ(scr_saved_depth(), 1);
    scr_restore_area(20, 8, 7, 4);
}

TEST_F(MenuTest, YesNoResults)
{
    static const struct {
        const char *keys;
        // Yes is 1 and No is 0. Esc gives 27, its character code, because the 0 that menu_run
        // returns for Esc would be taken for No.
        int result;
        int beeps;
    } cases[] = {
        {"Enter", 1, 0}, {"n", 0, 0},          {"N", 0, 0},          {"y", 1, 0},
        {"Esc", 27, 0},  {"Down Enter", 0, 0}, {"x Up Enter", 0, 1}, {"Tab Tab Enter", 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keys);
        push_keys(c.keys);
        EXPECT_EQ(menu_ask_yes_no(5, 10, "Delete it?", "yes", "no"), c.result);
        EXPECT_EQ(kbd_pending(), 0u);
        EXPECT_EQ(take_tones(), Tones(c.beeps, SHORT_BEEP[0]));
        EXPECT_EQ(scr_saved_depth(), 0);
    }
}

TEST_F(MenuTest, DestroyIgnoresNull)
{
    // The count is compared with this starting value, not with zero, so blocks held elsewhere do
    // not matter.
    long live = mem_live_blocks();
    menu_destroy(nullptr);
    EXPECT_EQ(mem_live_blocks(), live);
    // A menu destroyed for real gives back every block it held.
    MenuWindow *m = menu_create(10, 5, "Title", 1);
    menu_add_item(m, 1, 0, "Create", "Create a new mapfile");
    menu_add_lines(m, "one\ntwo");
    // Makes sure that the menu and its items are counted at all; without it the equality after
    // destroying would prove nothing.
    EXPECT_GT(mem_live_blocks(), live);
    menu_destroy(m);
    EXPECT_EQ(mem_live_blocks(), live);
}

} // namespace
