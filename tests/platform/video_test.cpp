// The video grid's string write against the rule written out directly:
// each cell of the text that lies on the grid is written, one by one at
// the cursor, and nothing else changes (the cursor neither).
#include <gtest/gtest.h>

#include <string>

#include "platform/video.h"

namespace
{

// The whole grid, characters and attributes.
std::string grid_bytes(void)
{
    std::string s;
    for (int r = 0; r < VID_ROWS; r++)
        for (int c = 0; c < VID_COLS; c++) {
            s += (char)vid_char_at(c, r);
            s += (char)vid_attr_at(c, r);
        }
    return s;
}

void fill_grid(void)
{
    vid_reset();
    for (int r = 0; r < VID_ROWS; r++)
        for (int c = 0; c < VID_COLS; c++) {
            vid_set_cursor(c, r);
            vid_write_char((uint8_t)('a' + (r + c) % 26), (uint8_t)(r * 3 + c), 1);
        }
    vid_set_cursor(7, 9);
}

void write_directly(int col, int row, const char *text, int n, uint8_t attr)
{
    int was_col, was_row;
    vid_get_cursor(&was_col, &was_row);
    for (int i = 0; i < n; i++)
        if (row >= 0 && row < VID_ROWS && col + i >= 0 && col + i < VID_COLS) {
            vid_set_cursor(col + i, row);
            vid_write_char((uint8_t)text[i], attr, 1);
        }
    vid_set_cursor(was_col, was_row);
}

TEST(VideoGrid, StringWritesTheCellsTheRuleWrites)
{
    const struct {
        int col, row, n;
    } cases[] = {
        {0, 0, 0},   {0, 0, 1},   {1, 23, 78},   {0, 24, VID_COLS}, {70, 3, 20},
        {-5, 4, 10}, {-5, 4, 3},  {-90, 5, 200}, {79, 6, 1},        {80, 7, 5},
        {3, -1, 10}, {3, 25, 10}, {-1, 0, 82},   {10, 12, -4},      {0, 2, 2 * VID_COLS},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.col) + "," + std::to_string(c.row) + " n " +
                     std::to_string(c.n));
        std::string varied(256, ' ');
        for (size_t i = 0; i < varied.size(); i++)
            varied[i] = (char)('A' + i % 26);
        fill_grid();
        write_directly(c.col, c.row, varied.data(), c.n, 0x4E);
        std::string expected = grid_bytes();
        fill_grid();
        vid_write_string(c.col, c.row, varied.data(), c.n, 0x4E);
        EXPECT_EQ(grid_bytes(), expected);
        int col, row;
        vid_get_cursor(&col, &row);
        EXPECT_EQ(col, 7);
        EXPECT_EQ(row, 9);
    }
}

} // namespace
