// The in-memory video grid behind the BIOS-style operations of video.h.
#include "platform/video.h"

#include <bit>
#include <cstring>

namespace
{

// Keeps a text screen in memory as a grid of character and attribute pairs, with a cursor position
// and a cursor shape beside it. Writes and scrolls change the grid, and the getters hand its
// contents to whoever draws or inspects it. Each public operation reaches start_once before it
// touches this shared state, so no call order is required and the first use finds a blank screen.
struct Cell {
    uint8_t ch;
    uint8_t attr;
};
// vid_write_string copies 8 bytes over four cells at once, which needs cells without padding and
// ch ahead of attr.
static_assert(sizeof(Cell) == 2, "a cell is its two bytes");

Cell grid[VID_ROWS][VID_COLS];
int cur_col, cur_row;
uint8_t shape_start = 6, shape_end = 7;
bool started;

void start_once()
{
    if (!started)
        vid_reset();
}

int clamp(int v, int lo, int hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

} // namespace

void vid_reset(void)
{
    started = true;
    for (auto &row : grid)
        for (auto &c : row)
            c = {' ', 0x07};
    cur_col = cur_row = 0;
    shape_start = 6;
    shape_end = 7;
}

void vid_set_cursor(int col, int row)
{
    // Must come before the stores: a reset triggered by a later call would otherwise wipe the new
    // position. The position is kept unclamped, so code that indexes the grid with it checks the
    // range first.
    start_once();
    cur_col = col;
    cur_row = row;
}

void vid_get_cursor(int *col, int *row)
{
    start_once();
    *col = cur_col;
    *row = cur_row;
}

void vid_set_cursor_shape(uint8_t start, uint8_t end)
{
    start_once();
    shape_start = start;
    shape_end = end;
}

void vid_get_cursor_shape(uint8_t *start, uint8_t *end)
{
    start_once();
    *start = shape_start;
    *end = shape_end;
}

// Function 09h: count copies from the cursor onwards, wrapping to the next
// row as the BIOS does; the cursor does not move. Off-screen cells are
// dropped.
void vid_write_char(uint8_t ch, uint8_t attr, int count)
{
    start_once();
    int col = cur_col, row = cur_row;
    for (int i = 0; i < count; i++) {
        if (row < 0 || row >= VID_ROWS)
            break;
        // A negative column writes nothing but still uses up count. From column 79 of row 0, a
        // count of 3 fills that cell and then columns 0 and 1 of row 1.
        if (col >= 0 && col < VID_COLS)
            grid[row][col] = {ch, attr};
        if (++col >= VID_COLS) {
            col = 0;
            row++;
        }
    }
}

void vid_write_string(int col, int row, const char *text, int n, uint8_t attr)
{
    start_once();
    if (row < 0 || row >= VID_ROWS)
        return;
    // The cells that lie on the row; four at a time where the host's byte
    // order lets four characters spread into four cells in one word
    // (prompts are written this way once per boundary).
    int from = col < 0 ? -col : 0;
    // Clips without wrapping: col 78 with n 5 gives to = 2, and col -3 with n 5 leaves text[3] and
    // text[4] for columns 0 and 1.
    int to = n < VID_COLS - col ? n : VID_COLS - col;
    if (from >= to)
        return;
    Cell *cells = &grid[row][col + from];
    const char *t = text + from;
    const int count = to - from;
    int i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        const uint64_t attrs = attr * 0x0100010001000100ull;
        for (; i + 4 <= count; i += 4) {
            uint32_t four;
            memcpy(&four, t + i, sizeof four);
            uint64_t x = four;
            // Spreads the characters to every second byte: "ABCD" loads as 0x44434241, becomes
            // 0x0000444300004241 here and 0x0044004300420041 after the next step, leaving the high
            // bytes free for attrs.
            x = (x | x << 16) & 0x0000FFFF0000FFFFull;
            x = (x | x << 8) & 0x00FF00FF00FF00FFull;
            x |= attrs;
            memcpy(&cells[i], &x, sizeof x);
        }
    }
    for (; i < count; i++)
        cells[i] = {(uint8_t)t[i], attr};
}

void vid_read_char(uint8_t *ch, uint8_t *attr)
{
    start_once();
    if (cur_col < 0 || cur_col >= VID_COLS || cur_row < 0 || cur_row >= VID_ROWS) {
        *ch = ' ';
        *attr = 0x07;
        return;
    }
    *ch = grid[cur_row][cur_col].ch;
    *attr = grid[cur_row][cur_col].attr;
}

namespace
{

void scroll(int lines, uint8_t attr, int top, int left, int bottom, int right, bool up)
{
    start_once();
    top = clamp(top, 0, VID_ROWS - 1);
    bottom = clamp(bottom, 0, VID_ROWS - 1);
    left = clamp(left, 0, VID_COLS - 1);
    right = clamp(right, 0, VID_COLS - 1);
    if (top > bottom || left > right)
        return;
    int height = bottom - top + 1;
    // Zero, negative or oversized line counts blank the whole window.
    if (lines <= 0 || lines >= height)
        lines = height;
    // Runs from the edge the text moves towards, so each source row is read before it is
    // overwritten. Scrolling rows 0 to 4 up by 2 copies rows 2 to 4 into 0 to 2, then blanks 3 and
    // 4.
    for (int k = 0; k < height; k++) {
        int row = up ? top + k : bottom - k;
        int src = up ? row + lines : row - lines;
        bool from = up ? src <= bottom : src >= top;
        for (int col = left; col <= right; col++)
            grid[row][col] = from ? grid[src][col] : Cell{' ', attr};
    }
}

} // namespace

void vid_scroll_up(int lines, uint8_t attr, int top, int left, int bottom, int right)
{
    scroll(lines, attr, top, left, bottom, right, true);
}

void vid_scroll_down(int lines, uint8_t attr, int top, int left, int bottom, int right)
{
    scroll(lines, attr, top, left, bottom, right, false);
}

uint8_t vid_char_at(int col, int row)
{
    start_once();
    if (col < 0 || col >= VID_COLS || row < 0 || row >= VID_ROWS)
        return 0;
    return grid[row][col].ch;
}

uint8_t vid_attr_at(int col, int row)
{
    start_once();
    if (col < 0 || col >= VID_COLS || row < 0 || row >= VID_ROWS)
        return 0;
    return grid[row][col].attr;
}

// A row outside the grid yields VID_COLS NUL characters, not an empty string.
std::string vid_row_text(int row)
{
    std::string s;
    for (int col = 0; col < VID_COLS; col++)
        s.push_back((char)vid_char_at(col, row));
    return s;
}
