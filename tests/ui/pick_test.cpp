// Pick lists: drawing, the moves on empty, short and long lists, paging,
// scrolling, the counter and the match-string search.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/kbd.h"
#include "platform/video.h"
#include "tests/support/support.h"
#include "tests/support/ui_support.h"
#include "ui/pick.h"
#include "ui/screen.h"

namespace
{

using Tones = std::vector<std::pair<int, int>>;
const std::pair<int, int> SHORT_BEEP = {200, 25};

// The list window used by most tests: frame at column 30, row 5, inner
// area 10 columns by 5 lines (rows 6 to 10, columns 31 to 40).
constexpr int COL = 30, ROW = 5, INNER_W = 10, V = 5;

class PickTest : public ScreenTest
{
  protected:
    PickList *list = nullptr;

    void TearDown() override
    {
        pick_free(list);
        ScreenTest::TearDown();
    }

    void make(const std::vector<std::string> &texts, const char *help = "Select a file")
    {
        pick_free(list);
        list = pick_create(COL, ROW, INNER_W, V, help);
        for (const auto &t : texts)
            pick_add(list, t.c_str());
    }

    // ITEM01 ... ITEMnn
    void make_numbered(int n)
    {
        std::vector<std::string> texts;
        for (int i = 1; i <= n; i++) {
            char buf[16];
            snprintf(buf, sizeof buf, "ITEM%02d", i);
            texts.push_back(buf);
        }
        make(texts);
    }

    // The inner text of display line k, trailing blanks removed.
    static std::string line_text(int k)
    {
        std::string s = cells_text(COL + 1, ROW + k, INNER_W);
        s.erase(s.find_last_not_of(' ') + 1);
        return s;
    }

    // The display line drawn highlighted (whole inner width), 0 for none,
    // -1 for more than one or a partly highlighted line.
    static int highlighted_line()
    {
        int found = 0;
        for (int k = 1; k <= V; k++) {
            int n = 0;
            for (int c = COL + 1; c <= COL + INNER_W; c++)
                n += attr_at(c, ROW + k) == attr_highlight;
            if (n == INNER_W)
                found = found ? -1 : k;
            else if (n)
                return -1;
        }
        return found;
    }

    static std::string prompt_text()
    {
        std::string s = row_text(SCR_PROMPT_ROW).substr(1, 78);
        size_t a = s.find_first_not_of(' ');
        if (a == std::string::npos)
            return "";
        return s.substr(a, s.find_last_not_of(' ') - a + 1);
    }
};

TEST_F(PickTest, ShowDrawsFrameItemsAndHelp)
{
    for (int r = 0; r < VID_ROWS; r++)
        for (int c = 0; c < VID_COLS; c++)
            vid_set_cursor(c, r), vid_write_char('.', 0x1E, 1);
    make({"ALPHA", "BETA", "GAMMA"});
    EXPECT_EQ(list->width, 12);
    EXPECT_EQ(list->height, 7);
    EXPECT_EQ(list->item_count, 3);
    pick_show(list);
    EXPECT_EQ(cells_text(29, 5, 14), ".\xDA" + std::string(10, '\xC4') + "\xBF.");
    EXPECT_EQ(cells_text(29, 6, 14), ".\xB3"
                                     "ALPHA     \xB3.");
    EXPECT_EQ(cells_text(29, 7, 14), ".\xB3"
                                     "BETA      \xB3.");
    EXPECT_EQ(cells_text(29, 8, 14), ".\xB3"
                                     "GAMMA     \xB3.");
    EXPECT_EQ(cells_text(29, 9, 14), ".\xB3"
                                     "          \xB3.");
    EXPECT_EQ(cells_text(29, 10, 14), ".\xB3"
                                      "          \xB3.");
    EXPECT_EQ(cells_text(29, 11, 14), ".\xC0" + std::string(10, '\xC4') + "\xD9.");
    for (int k = 1; k <= V; k++)
        for (int c = 30; c <= 41; c++)
            EXPECT_EQ(attr_at(c, ROW + k), 0x07);
    // "Select a file" (13) centred on the status line, highlighted.
    EXPECT_EQ(cells_text(33, SCR_STATUS_ROW, 13), "Select a file");
    EXPECT_EQ(attr_at(33, SCR_STATUS_ROW), attr_highlight);
    EXPECT_EQ(scr_saved_depth(), 1);

    push_keys("Down Enter");
    PickItem *it = pick_run(list);
    ASSERT_NE(it, nullptr);
    EXPECT_STREQ(it->text, "BETA");
    // Enter leaves the chosen line highlighted.
    EXPECT_EQ(highlighted_line(), 2);
    EXPECT_EQ(prompt_text(), "(Item 2 of 3)");

    pick_close(list);
    EXPECT_EQ(scr_saved_depth(), 0);
    for (int r = 0; r < VID_ROWS; r++) {
        if (r == SCR_PROMPT_ROW || r == SCR_STATUS_ROW)
            EXPECT_EQ(row_text(r), "." + std::string(78, ' ') + ".");
        else
            EXPECT_EQ(row_text(r), std::string(80, '.')) << r;
    }
}

TEST_F(PickTest, ItemsKeepTheirOwnCopiesAndIndexes)
{
    list = pick_create(1, 2, 3, 4, nullptr);
    char text[] = "ONE";
    PickItem *a = pick_add(list, text);
    text[0] = 'X';
    PickItem *b = pick_add(list, nullptr);
    EXPECT_STREQ(a->text, "ONE");
    EXPECT_EQ(b->text, nullptr);
    EXPECT_EQ(a->index, 1);
    EXPECT_EQ(b->index, 2);
    EXPECT_EQ(list->items, a);
    EXPECT_EQ(a->next, b);
    EXPECT_EQ(b->next, nullptr);
    EXPECT_EQ(list->help, nullptr);
    // A none text draws as a blank line.
    pick_show(list);
    push_keys("Down Enter");
    EXPECT_EQ(pick_run(list), b);
    EXPECT_EQ(cells_text(2, 4, 3), "   ");
    EXPECT_EQ(attr_at(2, 4), attr_highlight);
    pick_close(list);
}

TEST_F(PickTest, LongTextIsCutAtTheFrame)
{
    make({"ABCDEFGHIJKLMNOP"});
    pick_show(list);
    EXPECT_EQ(cells_text(30, 6, 12), "\xB3"
                                     "ABCDEFGHIJ\xB3");
    pick_close(list);
}

TEST_F(PickTest, EmptyList)
{
    static const struct {
        const char *keys;
        int beeps;
    } cases[] = {
        {"Enter", 0},
        {"Esc", 0},
        {"Up Down Left Right Home End PgUp PgDn / \\ Enter", 10},
        {"Tab Space Bs ShTab x Esc", 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keys);
        make({});
        pick_show(list);
        push_keys(c.keys);
        EXPECT_EQ(pick_run(list), nullptr);
        EXPECT_EQ(kbd_pending(), 0u);
        EXPECT_EQ(prompt_text(), "(No items)");
        EXPECT_EQ(take_tones(), Tones(c.beeps, SHORT_BEEP));
        EXPECT_EQ(highlighted_line(), 0);
        pick_close(list);
    }
}

// Each case runs the keys and then Enter: the chosen item, its display
// line, the top item and the counter.
struct MoveCase {
    int items;
    const char *keys;
    int cur;
    int line;
    int top;
    int beeps;
};

void PrintTo(const MoveCase &c, std::ostream *os)
{
    *os << c.items << " items: " << c.keys;
}

TEST_F(PickTest, Moves)
{
    static const MoveCase cases[] = {
        // A short list: 3 items in 5 lines.
        {3, "", 1, 1, 1, 0},
        {3, "End", 3, 3, 1, 0},
        {3, "PgDn", 1, 1, 1, 0},
        {3, "End PgUp", 3, 3, 1, 0},
        {3, "Down Down Down Down", 3, 3, 1, 0}, // Down on the last item: nothing
        {3, "Up", 1, 1, 1, 0},                  // Up on the first item: nothing
        {3, "End Home", 1, 1, 1, 0},
        {3, "Right Tab Space", 3, 3, 1, 0},
        {3, "End Left", 2, 2, 1, 0},
        {3, "End Bs ShTab", 1, 1, 1, 0},
        {3, "x #0 #59 Ins", 1, 1, 1, 3},
        // One item.
        {1, "Down Up End Home PgDn PgUp", 1, 1, 1, 0},
        // Exactly one page.
        {5, "End", 5, 5, 1, 0},
        {5, "PgDn PgUp", 1, 1, 1, 0},
        // A long list: 12 items in 5 lines.
        {12, "PgDn", 6, 1, 6, 0},
        {12, "PgDn PgDn", 8, 1, 8, 0},
        {12, "PgDn PgDn End", 12, 5, 8, 0},
        {12, "PgDn PgDn PgDn", 8, 1, 8, 0}, // PgDn on the last page: nothing
        {12, "Down Down PgDn", 8, 3, 6, 0},
        {12, "Down Down Down Down PgDn", 10, 5, 6, 0},
        {12, "PgDn Down Down Down Down PgDn", 10, 3, 8, 0}, // cur stays
        {12, "End", 12, 5, 8, 0},
        {12, "End PgUp", 7, 5, 3, 0},
        {12, "End PgUp PgUp", 5, 5, 1, 0}, // short of a page: line kept
        {12, "PgDn Down PgUp", 2, 2, 1, 0},
        {12, "Down Down Down Down Down Up Up Up Up PgUp", 2, 2, 1, 0}, // cur stays
        {12, "PgUp", 1, 1, 1, 0},
        {12, "Down Down Down Down Down", 6, 5, 2, 0}, // scrolls on Down at line 5
        {12, "End Up Up Up Up Up", 7, 1, 7, 0},       // scrolls on Up at line 1
        {12, "End Home", 1, 1, 1, 0},
        {12, "Down Home", 1, 1, 1, 0},
        {12, "End Down", 12, 5, 8, 0},
        {12, "PgDn Down End", 12, 5, 8, 0},
        {12, "PgDn PgDn Up End", 12, 5, 8, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c));
        make_numbered(c.items);
        pick_show(list);
        push_keys(std::string(c.keys) + " Enter");
        PickItem *it = pick_run(list);
        EXPECT_EQ(kbd_pending(), 0u);
        ASSERT_NE(it, nullptr);
        EXPECT_EQ(it->index, c.cur);
        EXPECT_EQ(highlighted_line(), c.line);
        // The lines show the items from the top one on, then blanks.
        for (int k = 1; k <= V; k++) {
            int index = c.top + k - 1;
            char buf[16] = "";
            if (index <= c.items)
                snprintf(buf, sizeof buf, "ITEM%02d", index);
            EXPECT_EQ(line_text(k), buf) << "line " << k;
        }
        char counter[32];
        snprintf(counter, sizeof counter, "(Item %d of %d)", c.cur, c.items);
        EXPECT_EQ(prompt_text(), counter);
        EXPECT_EQ(take_tones(), Tones(c.beeps, SHORT_BEEP));
        pick_close(list);
    }
}

TEST_F(PickTest, EscReturnsNone)
{
    make_numbered(12);
    pick_show(list);
    push_keys("Down Down Esc");
    EXPECT_EQ(pick_run(list), nullptr);
    EXPECT_EQ(kbd_pending(), 0u);
    pick_close(list);
}

TEST_F(PickTest, ScrollingKeepsTheOtherLines)
{
    // Down on the last visible line moves the inner area up by one line
    // and shows the new item highlighted on line 5; the frame stays.
    make_numbered(12);
    pick_show(list);
    push_keys("Down Down Down Down Down");
    EXPECT_THROW(pick_run(list), KbdStarved);
    EXPECT_EQ(line_text(1), "ITEM02");
    EXPECT_EQ(line_text(4), "ITEM05");
    EXPECT_EQ(line_text(5), "ITEM06");
    EXPECT_EQ(highlighted_line(), 5);
    EXPECT_EQ(cells_text(30, 10, 12), "\xB3"
                                      "ITEM06    \xB3");
    EXPECT_EQ(cells_text(30, 11, 12), "\xC0" + std::string(10, '\xC4') + "\xD9");
    EXPECT_EQ(prompt_text(), "(Item 6 of 12)");
}

TEST_F(PickTest, MatchString)
{
    static const struct {
        std::vector<std::string> items;
        const char *keys; // before the final Enter
        const char *chosen;
    } cases[] = {
        {{"ALPHA", "BETA", "GAMMA"}, "/ BE Enter", "BETA"},
        {{"ALPHA", "BETA", "GAMMA"}, "/ be Enter", "BETA"},
        {{"ALPHA", "BETA", "GAMMA"}, "\\ Z Enter", "GAMMA"},
        {{"ALPHA", "BETA", "GAMMA"}, "/ A Enter", "ALPHA"},
        {{"ALPHA", "BETA", "GAMMA"}, "/ Enter", "ALPHA"},
        {{"ALPHA", "BETA", "GAMMA"}, "/ x Esc", "ALPHA"},
        {{"ALPHA", "BETA", "GAMMA"}, "End / a Enter", "ALPHA"}, // searches from the first
        {{"ALPHA", "BETA", "GAMMA"}, "/ BETA Enter", "BETA"},
        {{"ALPHA", "BETA", "GAMMA"}, "/ BETAX Enter", "GAMMA"},
        {{"ALPHA", "BETA", "GAMMA"}, "/ \"  \" Enter", "ALPHA"}, // blanks are trimmed
        // Only A-Z are folded: '_' (5Fh) is below 'b' (62h) but above 'B'.
        {{"A_X", "AB"}, "/ AB Enter", "AB"},
        {{"AB", "AB1"}, "/ AB1 Enter", "AB1"}, // a prefix compares below
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keys);
        make(c.items);
        pick_show(list);
        push_keys(std::string(c.keys) + " Enter");
        PickItem *it = pick_run(list);
        EXPECT_EQ(kbd_pending(), 0u);
        ASSERT_NE(it, nullptr);
        EXPECT_STREQ(it->text, c.chosen);
        // The item found is drawn at the top.
        EXPECT_EQ(line_text(1), c.chosen);
        EXPECT_EQ(highlighted_line(), 1);
        EXPECT_TRUE(take_tones().empty());
        pick_close(list);
    }
}

TEST_F(PickTest, MatchFieldSitsBelowTheFrame)
{
    make_numbered(12);
    pick_show(list);
    push_keys("/ IT");
    EXPECT_THROW(pick_run(list), KbdStarved);
    // Column 28, row 12; max length 10, so 16 columns wide.
    EXPECT_EQ(cells_text(28, 12, 16), "\xC9" + std::string(14, '\xCD') + "\xBB");
    EXPECT_EQ(cells_text(28, 13, 16), "\xBA [IT        ] \xBA");
    EXPECT_EQ(cells_text(28, 14, 16), "\xC8" + std::string(14, '\xCD') + "\xBC");
    EXPECT_EQ(cells_text(31, SCR_STATUS_ROW, 18), "Enter match string");
}

TEST_F(PickTest, MatchJumpsThenCounterReturns)
{
    make_numbered(12);
    pick_show(list);
    push_keys("/ item07 Enter Down Enter");
    PickItem *it = pick_run(list);
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(it->index, 8);
    EXPECT_EQ(line_text(1), "ITEM07");
    EXPECT_EQ(line_text(5), "ITEM11");
    EXPECT_EQ(highlighted_line(), 2);
    EXPECT_EQ(prompt_text(), "(Item 8 of 12)");
    // The field's closing cleared the status line, help included.
    EXPECT_EQ(row_text(SCR_STATUS_ROW), std::string(80, ' '));
    // The window under the field is restored.
    EXPECT_EQ(row_text(13), std::string(80, ' '));
    EXPECT_EQ(scr_saved_depth(), 1);
    pick_close(list);
}

TEST_F(PickTest, MatchFieldAtTheLeftEdge)
{
    list = pick_create(1, 5, 8, 5, nullptr);
    pick_add(list, "ONE");
    pick_show(list);
    push_keys("/");
    EXPECT_THROW(pick_run(list), KbdStarved);
    EXPECT_EQ(cells_text(0, 12, 1), "\xC9"); // max(1 - 2, 0)
}

} // namespace
