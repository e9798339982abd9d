// The program frame: start-up, the switch letter, the banner, the main
// loop's abort codes, out of memory, the hand-over and leaving.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frame/app.h"
#include "frame/mem.h"
#include "platform/dos.h"
#include "platform/kbd.h"
#include "platform/progswitch.h"
#include "platform/video.h"
#include "tests/support/support.h"
#include "tests/support/ui_support.h"
#include "ui/pick.h"
#include "ui/screen.h"

namespace
{

using Tones = std::vector<std::pair<int, int>>;

const char *const MAIN_PROMPT = "Select a menu option or press ESC to return to the Main menu";
const char *const ALLOC_MESSAGE = " *** Out of memory -- must exit *** (press any key) *** ";
const char *const CALLOC_MESSAGE = " *** Out of memory -- must exit (press any key) *** ";

// What the test operation does when its key is chosen.
enum OpAction {
    OP_RETURN,
    OP_ERROR,
    OP_ESC,
    OP_CODE_12,
    OP_NO_MEMORY,
    OP_ALLOC,
    OP_CALLOC,
    OP_NO_ABORT_ALLOC,
    OP_ALLOC_UNDER_WINDOW,
    OP_END
};
OpAction op_action;
int op_calls;
void *op_result;
PickList *op_list; // the operation's window, freed by the test

void test_operation(void)
{
    op_calls++;
    switch (op_action) {
    case OP_RETURN:
        return;
    case OP_ERROR:
        msg_error("Unable to delete mapfile");
        app_abort(APP_ABORT_ERROR);
    case OP_ESC:
        app_abort(APP_ABORT_ESC);
    case OP_CODE_12:
        app_abort(APP_ABORT_PREPARE);
    case OP_NO_MEMORY:
        app_abort(APP_ABORT_NO_MEMORY);
    case OP_ALLOC:
        mem_fail_next(1);
        op_result = mem_alloc(100);
        return;
    case OP_CALLOC:
        op_result = mem_calloc(300, 300);
        return;
    case OP_NO_ABORT_ALLOC:
        mem_no_abort = 1;
        mem_fail_next(1);
        op_result = mem_alloc(100);
        mem_no_abort = 0;
        return;
    case OP_ALLOC_UNDER_WINDOW: {
        op_list = pick_create(65, 5, 8, 5, "Select a mapfile");
        pick_add(op_list, "TOWN");
        pick_show(op_list);
        mem_fail_next(1);
        op_result = mem_alloc(100);
        return;
    }
    case OP_END:
        app_end_program(0);
    }
}

class AppTest : public ScreenTest
{
  protected:
    void SetUp() override
    {
        ScreenTest::SetUp();
        for (char k : std::string("CIEDPR"))
            app_set_operation(k, nullptr);
        mem_set_failure_notice(app_out_of_memory_notice);
        mem_no_abort = 0;
        mem_fail_next(0);
        op_calls = 0;
        op_result = nullptr;
        write_file("ORBHUB.EXE", "stand-in");
    }
    void TearDown() override
    {
        mem_fail_next(0);
        mem_set_failure_notice(nullptr);
        ScreenTest::TearDown();
    }

    // Runs app_main with the arguments after the program name.
    int run(std::vector<std::string> args)
    {
        args.insert(args.begin(), "ORBUTIL.EXE");
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        return app_main((int)args.size(), argv.data());
    }

    // The tail handed to ORBHUB.EXE, or "none".
    std::string hub_tail()
    {
        std::string program, tail;
        if (!sw_last_request(&program, &tail))
            return "none";
        EXPECT_EQ(program, "ORBHUB.EXE");
        return tail;
    }

    void fill_screen()
    {
        for (int r = 0; r < VID_ROWS; r++) {
            vid_set_cursor(0, r);
            vid_write_char('.', 0x1E, VID_COLS);
        }
    }

    // The main menu item drawn highlighted (rows 6-11), as its name.
    std::string highlighted()
    {
        static const char *const names[] = {"Create", "Import",  "Export",
                                            "Delete", "Prepare", "Re-index"};
        std::string found;
        for (int r = 6; r <= 11; r++)
            if (attr_at(55, r) == attr_highlight)
                found += names[r - 6];
        return found;
    }
};

TEST(AppSwitchTest, FirstMenuSwitchWins)
{
    static const struct {
        std::vector<const char *> args; // argv[0] included
        char letter;
    } cases[] = {
        {{"ORBUTIL.EXE", "/m:e"}, 'E'},
        {{"ORBUTIL.EXE", "/M:E"}, 'E'},
        {{"ORBUTIL.EXE", "/M:Create"}, 'C'},
        {{"ORBUTIL.EXE", "/M:q"}, 'Q'},
        {{"ORBUTIL.EXE", "/M:1"}, '1'},
        {{"ORBUTIL.EXE", "/M:"}, 0},
        {{"ORBUTIL.EXE", "/M:", "/M:C"}, 0},
        {{"ORBUTIL.EXE", "x", "/M:p", "/M:C"}, 'P'},
        {{"ORBUTIL.EXE", "-M:C", "M:C", "/N:C", "/M", "/MC", "/m;c", ""}, 0},
        {{"/M:d", "/M:C"}, 'D'}, // the program name counts too
        {{"ORBUTIL.EXE"}, 0},
    };
    for (const auto &c : cases) {
        std::vector<char *> argv;
        for (const char *a : c.args)
            argv.push_back(const_cast<char *>(a));
        argv.push_back(nullptr);
        EXPECT_EQ(app_read_menu_switch((int)c.args.size(), argv.data()), c.letter) << c.args.back();
    }
}

TEST(AppTextTest, UnscrambleShiftsBackUpToTheTerminator)
{
    const char plain[] = "Licensed to Nobody in particular";
    char text[40] = {};
    for (size_t i = 0; i < strlen(plain); i++)
        text[i] = (char)(uint8_t)((uint8_t)plain[i] + APP_SCRAMBLE_SHIFT);
    text[36] = 'k'; // after the terminator: left alone
    app_unscramble_text(text);
    EXPECT_STREQ(text, plain);
    EXPECT_EQ(text[36], 'k');

    // Bytes wrap around modulo 256.
    char high[] = {(char)(0x05 + APP_SCRAMBLE_SHIFT), (char)(uint8_t)(0xF0 + APP_SCRAMBLE_SHIFT),
                   0};
    app_unscramble_text(high);
    EXPECT_EQ((uint8_t)high[0], 0x05);
    EXPECT_EQ((uint8_t)high[1], 0xF0);

    char empty[4] = {0, 'a', 'b', 0};
    app_unscramble_text(empty);
    EXPECT_EQ(empty[1], 'a');
}

TEST(AppMarkerTest, ThreeHarmlessControlCharacters)
{
    ASSERT_EQ(strlen(launch_marker), 3u);
    for (int i = 0; i < 3; i++) {
        uint8_t c = (uint8_t)launch_marker[i];
        EXPECT_LT(c, 0x20);
        for (uint8_t bad : {0x00, 0x07, 0x08, 0x09, 0x0A, 0x0D, 0x1A, 0x1B})
            EXPECT_NE(c, bad);
    }
    // A DOS tail keeps it as one argument of its own.
    std::string tail = std::string("C:\\MAPS\\TOWN ") + launch_marker + " /B:X\r";
    EXPECT_EQ(sw_split_tail(tail),
              (std::vector<std::string>{"C:\\MAPS\\TOWN", launch_marker, "/B:X"}));
}

TEST_F(AppTest, NoArgumentDrawsNothing)
{
    fill_screen();
    uint8_t start, end;
    vid_get_cursor_shape(&start, &end);
    EXPECT_EQ(run({}), -1);
    for (int r = 0; r < VID_ROWS; r++)
        EXPECT_EQ(row_text(r), std::string(80, '.'));
    uint8_t start2, end2;
    vid_get_cursor_shape(&start2, &end2);
    EXPECT_EQ(start2, start);
    EXPECT_EQ(hub_tail(), "none");
    EXPECT_TRUE(take_tones().empty());
}

TEST_F(AppTest, StartWithoutSwitchKeepsTheHostScreen)
{
    fill_screen();
    EXPECT_THROW(run({"x"}), KbdStarved); // stops at the menu's first key wait
    // Message lines blanked inside the frame columns; the rest untouched
    // apart from the title area and the menu box.
    EXPECT_EQ(row_text(SCR_PROMPT_ROW), "." + std::string(78, ' ') + ".");
    EXPECT_EQ(cells_text(0, 0, 80), std::string(80, '.'));
    EXPECT_EQ(cells_text(0, 1, 41), std::string(41, '.'));
    EXPECT_EQ(cells_text(41, 1, 39), std::string(20, ' ') + "Mapfile Utilities" + " .");
    EXPECT_EQ(cells_text(0, 6, 53), std::string(53, '.'));
    EXPECT_EQ(cells_text(55, 6, 6), "Create");
    EXPECT_EQ(highlighted(), "Create");
    EXPECT_EQ(cells_text(30, SCR_STATUS_ROW, 20), "Create a new mapfile");
    EXPECT_EQ(cells_text(0, SCR_STATUS_ROW, 1), ".");
    uint8_t start, end;
    vid_get_cursor_shape(&start, &end);
    EXPECT_TRUE(start & 0x20); // hidden
}

TEST_F(AppTest, StartWithSwitchDrawsTheBanner)
{
    fill_screen();
    EXPECT_THROW(run({"/m:e"}), KbdStarved);
    std::string top = "\xC9" + std::string(78, '\xCD') + "\xBB";
    std::string bottom = "\xC8" + std::string(78, '\xCD') + "\xBC";
    EXPECT_EQ(row_text(0), top);
    EXPECT_EQ(row_text(22), top);
    EXPECT_EQ(row_text(3), bottom);
    EXPECT_EQ(row_text(24), bottom);
    std::string version = "Cartova Version 3.0";
    // Version from column 2, title in columns 61-77.
    EXPECT_EQ(row_text(1), "\xBA " + version + std::string(40, ' ') + "Mapfile Utilities \xBA");
    EXPECT_EQ(row_text(2), "\xBA" + std::string(78, ' ') + "\xBA");
    for (int c = 0; c < 80; c++) {
        ASSERT_EQ(attr_at(c, 0), attr_frame);
        ASSERT_EQ(attr_at(c, 2), attr_normal);
    }
    // The work area was cleared.
    EXPECT_EQ(row_text(4), std::string(80, ' '));
    EXPECT_EQ(cells_text(0, 8, 53), std::string(53, ' '));
    // The prompt in 0Fh; no key has come yet, so the menu has not cleared it.
    EXPECT_EQ(cells_text(10, SCR_PROMPT_ROW, 60), MAIN_PROMPT);
    EXPECT_EQ(attr_at(10, SCR_PROMPT_ROW), attr_chosen);
    // The menu box at column 53, row 5, with Export current.
    EXPECT_EQ(cells_text(53, 5, 12), "\xC9" + std::string(10, '\xCD') + "\xBB");
    EXPECT_EQ(highlighted(), "Export");
    EXPECT_EQ(row_text(SCR_STATUS_ROW), "\xBA" + std::string(23, ' ') +
                                            "Convert a mapfile to a text file" +
                                            std::string(23, ' ') + "\xBA");
}

TEST_F(AppTest, LeavingHandsOverWithTheTail)
{
    static const struct {
        std::vector<std::string> args;
        const char *keys;
        const char *first; // highlighted at start
        const char *tail;
    } cases[] = {
        {{"x"}, "Esc", "Create", "/M:M\r"},
        {{"/m:e"}, "Esc", "Export", "/M:M X\r"},
        {{"/M:Q"}, "Esc", "Create", "/M:M X\r"},
        {{"/M:", "/M:C"}, "Esc", "Create", "/M:M\r"},
        {{"x", "/M:r"}, "Down Up Esc", "Re-index", "/M:M X\r"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0]);
        sw_reset();
        vid_reset();
        kbd_clear();
        // Look at the start first, then run to the end.
        EXPECT_THROW(run(c.args), KbdStarved);
        EXPECT_EQ(highlighted(), c.first);
        drain_saved_areas();
        sw_reset();

        vid_reset();
        push_keys(c.keys);
        EXPECT_EQ(run(c.args), 0);
        EXPECT_EQ(hub_tail(), c.tail);
        EXPECT_EQ(cells_text(36, SCR_STATUS_ROW, 7), "WAIT...");
        EXPECT_EQ(attr_at(36, SCR_STATUS_ROW), ATTR_WAIT);
        EXPECT_EQ(scr_saved_depth(), 0);
        EXPECT_EQ(kbd_pending(), 0u);
    }
}

TEST_F(AppTest, LeavingRestoresTheScreenUnderTheMenu)
{
    fill_screen();
    push_keys("Esc");
    EXPECT_EQ(run({"x"}), 0);
    for (int r = 0; r < VID_ROWS; r++)
        if (r != SCR_PROMPT_ROW && r != SCR_STATUS_ROW) {
            EXPECT_EQ(row_text(r), std::string(80, '.')) << r;
        }
    EXPECT_EQ(attr_at(53, 5), 0x1E);
}

TEST_F(AppTest, MissingHubStillEndsWithWait)
{
    std::filesystem::remove(tmp / "ORBHUB.EXE");
    push_keys("Esc");
    EXPECT_EQ(run({"/M:C"}), 0);
    EXPECT_EQ(hub_tail(), "none");
    EXPECT_EQ(cells_text(36, SCR_STATUS_ROW, 7), "WAIT...");
}

TEST_F(AppTest, StartRemembersTheCurrentDirectory)
{
    char cwd[APP_DIR_SIZE];
    ASSERT_EQ(dos_get_cwd(0, cwd, sizeof cwd), DOS_OK);
    strcpy(app_boundary_dir, "C:\\OLD");
    push_keys("Esc");
    EXPECT_EQ(run({"x"}), 0);
    EXPECT_STREQ(app_target_dir, cwd);
    EXPECT_STREQ(app_source_dir, cwd);
    EXPECT_STREQ(app_boundary_dir, "");
}

TEST_F(AppTest, OperationsRunByKeyAndTheMenuComesBack)
{
    app_set_operation('D', test_operation);
    op_action = OP_RETURN;
    // An item without an operation (Create) comes back at once too.
    push_keys("Enter d Esc");
    EXPECT_EQ(run({"x"}), 0);
    EXPECT_EQ(op_calls, 1);
    EXPECT_TRUE(take_tones().empty());
}

TEST_F(AppTest, AbortCodes)
{
    static const struct {
        OpAction action;
        bool leaves; // the program ends after the abort
        Tones tones;
        const char *prompt; // on the prompt line after the abort ("" blank)
    } cases[] = {
        {OP_ERROR, false, {{200, 100}, {500, 25}}, "Select another menu option"},
        {OP_ESC, false, {}, ""},
        {OP_CODE_12, false, {}, ""},
        {OP_NO_MEMORY, true, {}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.action);
        vid_reset();
        kbd_clear();
        sw_reset();
        app_set_operation('P', test_operation);
        op_action = c.action;
        push_keys("p");
        if (c.leaves) {
            EXPECT_EQ(run({"x"}), 0);
            EXPECT_EQ(hub_tail(), "/M:M\r");
            EXPECT_EQ(cells_text(36, SCR_STATUS_ROW, 7), "WAIT...");
        } else {
            // The menu is shown again and waits for a key.
            EXPECT_THROW(run({"x"}), KbdStarved);
            EXPECT_EQ(highlighted(), "Prepare");
            EXPECT_EQ(hub_tail(), "none");
            drain_saved_areas();
        }
        EXPECT_EQ(take_tones(), c.tones);
        std::string prompt = row_text(SCR_PROMPT_ROW);
        if (*c.prompt) {
            EXPECT_EQ(prompt.substr(27, 26), c.prompt);
            EXPECT_EQ(attr_at(27, SCR_PROMPT_ROW), attr_highlight);
        } else {
            EXPECT_EQ(prompt, std::string(80, ' '));
        }
        EXPECT_EQ(op_calls, 1);
        op_calls = 0;
    }
}

TEST_F(AppTest, ErrorThenTheSameItemAgain)
{
    app_set_operation('D', test_operation);
    op_action = OP_ERROR;
    push_keys("d Enter Esc");
    EXPECT_EQ(run({"/M:C"}), 0);
    EXPECT_EQ(op_calls, 2); // Enter chose Delete again
    EXPECT_EQ(take_tones(), (Tones{{200, 100}, {500, 25}, {200, 100}, {500, 25}}));
}

TEST_F(AppTest, OutOfMemoryShowsTheMessageWaitsAndLeaves)
{
    static const struct {
        OpAction action;
        const char *message;
    } cases[] = {{OP_ALLOC, ALLOC_MESSAGE}, {OP_CALLOC, CALLOC_MESSAGE}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        vid_reset();
        sw_reset();
        app_set_operation('E', test_operation);
        op_action = c.action;
        op_calls = 0;
        push_keys("e Up"); // Up: an extended key (two bytes) answers the message
        EXPECT_EQ(run({"/M:C"}), 0);
        EXPECT_EQ(op_calls, 1);
        EXPECT_EQ(kbd_pending(), 0u);
        int n = (int)strlen(c.message);
        EXPECT_EQ(cells_text((80 - n) / 2, SCR_PROMPT_ROW, n), c.message);
        EXPECT_EQ(attr_at((80 - n) / 2, SCR_PROMPT_ROW), attr_highlight);
        EXPECT_EQ(take_tones(), (Tones{{200, 100}}));
        EXPECT_EQ(hub_tail(), "/M:M X\r");
        EXPECT_EQ(cells_text(36, SCR_STATUS_ROW, 7), "WAIT...");
    }
}

// Out of memory while an operation's window is open: the window stays on
// the saved-area stack, so leaving restores the menu's rectangles from the
// wrong saved areas; the program must still leave cleanly.
TEST_F(AppTest, OutOfMemoryUnderAWindowStillLeaves)
{
    app_set_operation('E', test_operation);
    op_action = OP_ALLOC_UNDER_WINDOW;
    push_keys("e x");
    EXPECT_EQ(run({"/M:C"}), 0);
    EXPECT_EQ(op_calls, 1);
    EXPECT_EQ(hub_tail(), "/M:M X\r");
    EXPECT_EQ(cells_text(36, SCR_STATUS_ROW, 7), "WAIT...");
    EXPECT_EQ(scr_saved_depth(), 1); // the menu's title area, never restored
    drain_saved_areas();
    pick_free(op_list);
    op_list = nullptr;
}

TEST_F(AppTest, OutOfMemoryWaitsForItsKey)
{
    app_set_operation('E', test_operation);
    op_action = OP_ALLOC;
    push_keys("e");
    EXPECT_THROW(run({"x"}), KbdStarved);
    EXPECT_EQ(cells_text(12, SCR_PROMPT_ROW, 56), ALLOC_MESSAGE);
    EXPECT_EQ(hub_tail(), "none");
}

TEST_F(AppTest, NoAbortAllocationFailsSilently)
{
    app_set_operation('E', test_operation);
    op_action = OP_NO_ABORT_ALLOC;
    op_result = &op_calls;
    push_keys("e Esc");
    EXPECT_EQ(run({"x"}), 0);
    EXPECT_EQ(op_result, nullptr);
    EXPECT_TRUE(take_tones().empty());
    EXPECT_EQ(kbd_pending(), 0u);
}

TEST_F(AppTest, OutOfMemoryAtStartLeavesToo)
{
    long live = mem_live_blocks();
    mem_fail_next(1); // the main menu itself
    push_keys("x");
    EXPECT_EQ(run({"/M:C"}), 0);
    EXPECT_EQ(mem_live_blocks(), live);
    EXPECT_EQ(cells_text(12, SCR_PROMPT_ROW, 56), ALLOC_MESSAGE);
    EXPECT_EQ(hub_tail(), "/M:M X\r");
    EXPECT_EQ(cells_text(36, SCR_STATUS_ROW, 7), "WAIT...");

    // Running out while the menu opens (its saved areas).
    for (int nth = 2; nth <= 12; nth++) {
        SCOPED_TRACE(nth);
        drain_saved_areas();
        sw_reset();
        kbd_clear();
        mem_fail_next(nth);
        push_keys("x Esc");
        EXPECT_EQ(run({"/M:C"}), 0);
        EXPECT_EQ(hub_tail(), "/M:M X\r");
    }
}

// Running out at any allocation while the main menu is built or opened:
// the partly built menu is freed; only the saved areas of a menu that
// opened part-way stay on the stack (nothing is restored after an abort).
TEST_F(AppTest, OutOfMemoryAtStartLeavesNothingAllocated)
{
    for (int nth = 1; nth <= 40; nth++) {
        SCOPED_TRACE(nth);
        drain_saved_areas();
        kbd_clear();
        long live = mem_live_blocks();
        mem_fail_next(nth);
        push_keys("x Esc");
        EXPECT_EQ(run({"/M:C"}), 0);
        mem_fail_next(0);
        EXPECT_EQ(mem_live_blocks(), live + 2 * scr_saved_depth());
    }
}

// A run that stops at a key wait (the test's key queue runs dry) frees its
// menu too, so each test starts from the same heap.
TEST_F(AppTest, MenuIsFreedWhenTheRunIsLeftByAnyWay)
{
    long live = mem_live_blocks();
    EXPECT_THROW(run({"x"}), KbdStarved);
    EXPECT_EQ(scr_saved_depth(), 2);
    drain_saved_areas();
    EXPECT_EQ(mem_live_blocks(), live);
}

TEST_F(AppTest, EndProgramFromAnOperation)
{
    app_set_operation('I', test_operation);
    op_action = OP_END;
    push_keys("i");
    EXPECT_EQ(run({"/M:I"}), 0);
    EXPECT_EQ(hub_tail(), "none"); // no hand-over to ORBHUB.EXE
    EXPECT_EQ(row_text(SCR_STATUS_ROW).find("WAIT..."), std::string::npos);
}

TEST_F(AppTest, HandOver)
{
    EXPECT_EQ(app_hand_over("ORBLOAD.EXE", "a b\r"), 0);
    EXPECT_EQ(hub_tail(), "none");
    write_file("ORBLOAD.EXE", "x");
    EXPECT_EQ(app_hand_over("ORBLOAD.EXE", "a b\r"), 1);
    std::string program, tail;
    ASSERT_EQ(sw_last_request(&program, &tail), 1);
    EXPECT_EQ(program, "ORBLOAD.EXE");
    EXPECT_EQ(tail, "a b\r");
    EXPECT_EQ(app_hand_over("orbload.exe", nullptr), 1);
    ASSERT_EQ(sw_last_request(&program, &tail), 1);
    EXPECT_EQ(program, "orbload.exe");
    EXPECT_EQ(tail, "\r");
}

TEST_F(AppTest, FlushKeyboardDiscardsWaitingKeys)
{
    push_keys("a Up Enter");
    app_flush_keyboard();
    EXPECT_EQ(kbd_pending(), 0u);
    app_flush_keyboard(); // nothing waiting: returns at once
}

} // namespace
