// Screen primitives, the speaker and the message lines of screen.h, over
// the video grid of platform/video.h. Every cell operation is the BIOS
// call it is named after: writing moves the cursor to the cell first and
// leaves it there.
#include "ui/screen.h"

#include <cstring>

#include "frame/list.h"
#include "frame/mem.h"
#include "platform/kbd.h"
#include "platform/speaker.h"
#include "platform/video.h"

namespace
{

// The saved-area stack, newest first.
SavedArea *saved_areas;

// Columns a message line may use: between the frame columns 0 and 79.
constexpr int MSG_FIRST_COL = 1;
constexpr int MSG_WIDTH = 78;

// Cursor shape: bit 5 of the start line turns the cursor off.
constexpr uint8_t CURSOR_OFF = 0x20;

void (*message_observer)(int row, const char *text, uint8_t attr);

// Shows text on a message line: blanks columns 1-78 and centres the text
// at (80 - length) / 2. A text longer than 78 characters starts at column
// 1 and is cut after column 78, so the frame stays whole.
void show_line(int line, const char *text, uint8_t attr)
{
    if (message_observer)
        message_observer(line, text, attr);
    size_t n = strlen(text);
    if (n <= (size_t)MSG_WIDTH) {
        // The cells as clearing the line and then writing the text leave
        // them, each written once: blanks left and right of the text.
        static const char blanks[MSG_WIDTH + 1] = "                                       "
                                                  "                                       ";
        int col = (VID_COLS - (int)n) / 2, end = col + (int)n;
        if (attr == attr_normal) {
            // Text and blanks alike: the whole line in one write.
            char cells[MSG_WIDTH];
            memcpy(cells, blanks, MSG_WIDTH);
            memcpy(cells + col - MSG_FIRST_COL, text, n);
            vid_write_string(MSG_FIRST_COL, line, cells, MSG_WIDTH, attr);
            if (n > 0)
                scr_goto(end - 1, line);
            return;
        }
        vid_write_string(MSG_FIRST_COL, line, blanks, col - MSG_FIRST_COL, attr_normal);
        vid_write_string(end, line, blanks, MSG_FIRST_COL + MSG_WIDTH - end, attr_normal);
        scr_put_text(col, line, text, attr);
        return;
    }
    scr_clear(MSG_FIRST_COL, line, MSG_WIDTH, 1);
    for (int i = 0; i < MSG_WIDTH; i++)
        scr_put_char(MSG_FIRST_COL + i, line, (uint8_t)text[i], attr);
}

} // namespace

void scr_beep_short(void)
{
    scr_tone(200.0, 25);
}
void scr_beep_long(void)
{
    scr_tone(200.0, 50);
}
void scr_beep_error(void)
{
    scr_tone(200.0, 100);
}
void scr_beep_notice(void)
{
    scr_tone(500.0, 25);
}

void scr_goto(int col, int row)
{
    vid_set_cursor(col, row);
}

void scr_where(int *col, int *row)
{
    vid_get_cursor(col, row);
}

void scr_hide_cursor(void)
{
    uint8_t start, end;
    vid_get_cursor_shape(&start, &end);
    vid_set_cursor_shape((uint8_t)(start | CURSOR_OFF), end);
}

void scr_show_cursor(void)
{
    uint8_t start, end;
    vid_get_cursor_shape(&start, &end);
    vid_set_cursor_shape((uint8_t)(start & ~CURSOR_OFF), end);
}

void scr_insert_cursor(void)
{
    uint8_t start, end;
    vid_get_cursor_shape(&start, &end);
    vid_set_cursor_shape(1, end);
}

void scr_normal_cursor(void)
{
    uint8_t start, end;
    vid_get_cursor_shape(&start, &end);
    vid_set_cursor_shape((uint8_t)(end - 1), end);
}

void scr_put_char(int col, int row, uint8_t ch, uint8_t attr)
{
    scr_goto(col, row);
    vid_write_char(ch, attr, 1);
}

void scr_get_char(int col, int row, uint8_t *ch, uint8_t *attr)
{
    scr_goto(col, row);
    vid_read_char(ch, attr);
}

void scr_put_text(int col, int row, const char *text, uint8_t attr)
{
    if (!text)
        return;
    // As character by character: the cursor ends on the last one.
    int n = (int)strlen(text);
    vid_write_string(col, row, text, n, attr);
    if (n > 0)
        scr_goto(col + n - 1, row);
}

void scr_clear(int col, int row, int width, int height)
{
    vid_scroll_up(0, attr_normal, row, col, row + height - 1, col + width - 1);
}

void scr_clear_screen(void)
{
    scr_clear(0, 0, VID_COLS, VID_ROWS);
    scr_goto(0, 0);
}

void scr_scroll(int direction, int col, int row, int width, int height, uint8_t attr)
{
    int bottom = row + height - 1, right = col + width - 1;
    if (direction == SCR_UP)
        vid_scroll_up(1, attr, row, col, bottom, right);
    else
        vid_scroll_down(1, attr, row, col, bottom, right);
}

int scr_save_area(int col, int row, int width, int height)
{
    // Out of memory part way: nothing is left behind.
    HeldBlock<SavedArea> held(mem_alloc(sizeof(SavedArea)));
    SavedArea *area = held.p;
    area->next = nullptr;
    area->cells = static_cast<uint8_t *>(mem_calloc((uint16_t)(width * height), 2));
    if (!area->cells) // only while mem_no_abort is set
        return 0;
    held.release();
    area->count = width * height;
    uint8_t *p = area->cells;
    for (int c = col; c < col + width; c++)
        for (int r = row; r < row + height; r++) {
            scr_get_char(c, r, &p[0], &p[1]);
            p += 2;
        }
    list_add(&saved_areas, area, LIST_FRONT);
    return 1;
}

int scr_restore_area(int col, int row, int width, int height)
{
    if (!saved_areas)
        return 0;
    // A rectangle larger than the one saved (only after an abort left a
    // window open above it) gets the saved cells and no more.
    const uint8_t *p = saved_areas->cells;
    int left = saved_areas->count;
    for (int c = col; c < col + width; c++)
        for (int r = row; r < row + height && left > 0; r++, left--) {
            scr_put_char(c, r, p[0], p[1]);
            p += 2;
        }
    mem_free(saved_areas->cells);
    mem_free(list_remove(&saved_areas, reinterpret_cast<const void *>(LIST_FIRST)));
    return 1;
}

int scr_saved_depth(void)
{
    int n = 0;
    for (SavedArea *a = saved_areas; a; a = a->next)
        n++;
    return n;
}

// The host speaker brings the screen up to date, sounds the tone and
// returns when it has ended (at once in headless mode).
void scr_tone(double freq, int32_t count)
{
    spk_tone(freq, count);
}

void msg_prompt(const char *text, uint8_t attr)
{
    if (text)
        show_line(SCR_PROMPT_ROW, text, attr);
}

void msg_status(const char *text, uint8_t attr)
{
    if (text)
        show_line(SCR_STATUS_ROW, text, attr);
}

void msg_error(const char *text)
{
    if (!text)
        return;
    scr_beep_error();
    show_line(SCR_PROMPT_ROW, text, attr_highlight);
}

void msg_notice(const char *text)
{
    scr_beep_notice();
    if (text)
        show_line(SCR_PROMPT_ROW, text, attr_highlight);
}

void msg_clear(void)
{
    scr_clear(MSG_FIRST_COL, SCR_PROMPT_ROW, MSG_WIDTH, 1);
    scr_clear(MSG_FIRST_COL, SCR_STATUS_ROW, MSG_WIDTH, 1);
}

void msg_observe(void (*observe)(int row, const char *text, uint8_t attr))
{
    message_observer = observe;
}

void msg_wait_then_clear(void)
{
    kbd_wait();
    scr_clear(0, SCR_PROMPT_ROW, VID_COLS, 1);
}
