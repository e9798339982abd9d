// Shared helpers of the unit tests that drive the user interface headless:
// a fixture that keeps the saved-area stack empty between tests, the text
// of the message lines, and an operation run to its end or its abort.
#pragma once

#include <string>

#include "frame/abort.h"
#include "platform/video.h"
#include "tests/support/support.h"
#include "ui/screen.h"

// Restores, newest first, every saved area still on the program-wide stack
// (windows a test left open, or an abort passed by).
inline void drain_saved_areas(void)
{
    while (scr_saved_depth() > 0)
        scr_restore_area(0, 0, 1, 1);
}

// HeadlessTest that starts with an empty saved-area stack and a blank grid
// and ends with the stack emptied again.
class ScreenTest : public HeadlessTest
{
  protected:
    void SetUp() override
    {
        HeadlessTest::SetUp();
        drain_saved_areas();
        vid_reset();
    }
    void TearDown() override
    {
        drain_saved_areas();
        HeadlessTest::TearDown();
    }
};

// The text on the prompt line, the blanks around it trimmed.
inline std::string prompt_text(void)
{
    std::string s = row_text(SCR_PROMPT_ROW);
    size_t a = s.find_first_not_of(' ');
    size_t b = s.find_last_not_of(' ');
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// The 78 cells of a message line (SCR_PROMPT_ROW, SCR_STATUS_ROW) between
// the frame columns, blanks included.
inline std::string message_cells(int row)
{
    return row_text(row).substr(1, 78);
}

// Runs an operation; the abort code, or 0 when it returned normally.
inline int run_operation(void (*op)(void))
{
    try {
        op();
    } catch (const AppAbort &a) {
        return a.code;
    }
    return 0;
}
