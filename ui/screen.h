// Screen primitives, the speaker and the two message lines. Every screen
// operation of orbutil goes through these; they work on the video grid of
// platform/video.h exactly as the BIOS functions they are named after.
//
// Coordinates: column 0-79, row 0-24, column first. Rectangles: column,
// row, width, height.
//
// Layout: rows 0-3 top box, 4-20 work area, 21 prompt line, 22-24 bottom box
// with the status line on row 23. Message texts are centred at column
// (80 - length) / 2 between the frame columns 1 and 78.
//
// Saved areas form one program-wide stack: every scr_save_area is matched
// by one scr_restore_area of the same rectangle, newest first.
#pragma once

#include <cstdint>

constexpr uint8_t attr_normal = 0x07;
constexpr uint8_t attr_frame = 0x07;
constexpr uint8_t attr_chosen = 0x0F;
constexpr uint8_t attr_highlight = 0x78;
constexpr uint8_t ATTR_WAIT = 0x87;

constexpr int SCR_PROMPT_ROW = 21;
constexpr int SCR_STATUS_ROW = 23;

// The four tones.
void scr_beep_short(void);  // 200 Hz, 25
void scr_beep_long(void);   // 200 Hz, 50
void scr_beep_error(void);  // 200 Hz, 100
void scr_beep_notice(void); // 500 Hz, 25

struct SavedArea {
    SavedArea *next;
    uint8_t *cells; // width x height cells, column by column, char then attribute
    int count;      // cells held: a restore never reads past them
};

void scr_goto(int col, int row);
void scr_where(int *col, int *row);
void scr_hide_cursor(void);
void scr_show_cursor(void);
void scr_insert_cursor(void);
void scr_normal_cursor(void);

void scr_put_char(int col, int row, uint8_t ch, uint8_t attr);
void scr_get_char(int col, int row, uint8_t *ch, uint8_t *attr);
void scr_put_text(int col, int row, const char *text, uint8_t attr);
void scr_clear(int col, int row, int width, int height);
void scr_clear_screen(void);
enum { SCR_UP = 0, SCR_DOWN = 1 };
void scr_scroll(int direction, int col, int row, int width, int height, uint8_t attr);

int scr_save_area(int col, int row, int width, int height);
int scr_restore_area(int col, int row, int width, int height);
// Entries on the saved-area stack (tests: every window gave its area back).
int scr_saved_depth(void);

void scr_tone(double freq, int32_t count);

void msg_prompt(const char *text, uint8_t attr);
void msg_status(const char *text, uint8_t attr);
void msg_error(const char *text);
void msg_notice(const char *text);
void msg_clear(void);
void msg_wait_then_clear(void);
// Tests: from now on every text shown on a message line (its row, the text
// and its attribute) is passed to observe as well; null: to nobody.
void msg_observe(void (*observe)(int row, const char *text, uint8_t attr));
