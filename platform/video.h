// The video BIOS: an in-memory 80x25 grid of cells (code page 437
// character, attribute byte), a cursor position and a cursor shape.
// Coordinates are column first, then row, both from 0.
//
// The operations behave as the BIOS functions they stand for: writing a
// character at the cursor (09h) does not move the cursor; scrolling a window
// blanks the lines it uncovers with the given attribute; a cursor shape whose
// start line has bit 5 set is hidden. The terminal presenter only reads this
// grid.
#pragma once

#include <cstdint>
#include <string>

constexpr int VID_COLS = 80;
constexpr int VID_ROWS = 25;

void vid_set_cursor(int col, int row);                    // 02h
void vid_get_cursor(int *col, int *row);                  // 03h
void vid_set_cursor_shape(uint8_t start, uint8_t end);    // 01h
void vid_get_cursor_shape(uint8_t *start, uint8_t *end);  // 03h
void vid_write_char(uint8_t ch, uint8_t attr, int count); // 09h at the cursor
void vid_read_char(uint8_t *ch, uint8_t *attr);           // 08h at the cursor
// n cells of text in one attribute along row from col on (cells outside the
// grid are left out); the cursor does not move.
void vid_write_string(int col, int row, const char *text, int n, uint8_t attr);
// 06h / 07h: lines 0 blanks the whole window.
void vid_scroll_up(int lines, uint8_t attr, int top, int left, int bottom, int right);
void vid_scroll_down(int lines, uint8_t attr, int top, int left, int bottom, int right);

// Reading the grid (presenter and tests).
uint8_t vid_char_at(int col, int row);
uint8_t vid_attr_at(int col, int row);
// The characters of one row as bytes, trailing blanks kept (80 bytes).
std::string vid_row_text(int row);
// Blank grid in attribute 07h, cursor at (0, 0), shape 6..7.
void vid_reset(void);
