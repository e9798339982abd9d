// Pick lists (pick.h).
//
// Running state of pick_run: cur, the current item (null for an empty list
// or after Esc), and line, its display line 1..V (0 for an empty list). The
// top item shown on line 1 has index cur->index - line + 1. Every move takes
// (list, cur, line), redraws what it changes and returns the new cur; the
// loop then draws cur highlighted on line, which also shows the counter.
#include "ui/pick.h"

#include <cstdio>
#include <cstring>

#include "frame/list.h"
#include "frame/mem.h"
#include "platform/ascii.h"
#include "platform/kbd.h"
#include "ui/entry.h"
#include "ui/screen.h"

namespace
{

// Single-line box characters (code page 437).
constexpr uint8_t BOX_TOP_LEFT = 218, BOX_TOP_RIGHT = 191, BOX_BOTTOM_LEFT = 192,
                  BOX_BOTTOM_RIGHT = 217, BOX_SIDE = 179, BOX_FLAT = 196;

int visible_lines(const PickList *list)
{
    return list->height - 2;
}

// Returns null when no item from start onwards has the index. Indexes run from 1 to item_count
// without gaps, because pick_add only appends.
PickItem *find_index(PickItem *start, int index)
{
    PickItem *p = start;
    while (p && p->index != index)
        p = p->next;
    return p;
}

// One display line: the text from col + 1, then blanks up to the last inner
// column, all in attr. The highlighted line shows the counter on the
// prompt line. With no item, an empty list says so.
void draw_item(PickList *list, PickItem *item, int line, uint8_t attr)
{
    if (!item) {
        // The message appears only for an empty list; a null item in a filled list draws nothing.
        if (list->item_count == 0)
            msg_prompt("(No items)", attr_normal);
        return;
    }
    int row = list->row + line;
    int first = list->col + 1;
    int last = list->col + list->width - 2;
    const char *p = item->text ? item->text : "";
    int c = first;
    for (; c <= last && *p; c++, p++)
        scr_put_char(c, row, (uint8_t)*p, attr);
    // Goes on from the column where the text ended, so leftovers of a longer text shown on this
    // line before are overwritten.
    for (; c <= last; c++)
        scr_put_char(c, row, ' ', attr);
    if (attr == attr_highlight) {
        char counter[40];
        snprintf(counter, sizeof counter, "(Item %d of %d)", item->index, list->item_count);
        msg_prompt(counter, attr_normal);
    }
}

// Draws item and its successors from display line `line` on, then blanks
// the lines left below them.
void draw_from(PickList *list, PickItem *item, int line)
{
    int v = visible_lines(list);
    for (; item && line <= v; item = item->next, line++)
        draw_item(list, item, line, attr_normal);
    if (line <= v)
        scr_clear(list->col + 1, list->row + line, list->width - 2, v - line + 1);
}

// Moves only the inner area, so the frame stays in place. The line that becomes free is blank
// until pick_run draws the new current item there.
void scroll_inner(PickList *list, int direction)
{
    scr_scroll(direction, list->col + 1, list->row + 1, list->width - 2, visible_lines(list),
               attr_normal);
}

// On the first item nothing changes and there is no beep. The old line is redrawn in the normal
// attribute before any scrolling; otherwise its highlight would move along with the text.
PickItem *move_up(PickList *list, PickItem *cur, int *line)
{
    if (!cur) {
        scr_beep_short();
        return nullptr;
    }
    if (cur->index == 1)
        return cur;
    draw_item(list, cur, *line, attr_normal);
    PickItem *prev = find_index(list->items, cur->index - 1);
    if (*line > 1)
        (*line)--;
    else
        scroll_inner(list, SCR_DOWN);
    return prev;
}

PickItem *move_down(PickList *list, PickItem *cur, int *line)
{
    if (!cur) {
        scr_beep_short();
        return nullptr;
    }
    if (!cur->next)
        return cur;
    draw_item(list, cur, *line, attr_normal);
    // Mirrors move_up: on the last visible line, line keeps its value and the contents scroll up,
    // so the next item appears at the bottom.
    if (*line < visible_lines(list))
        (*line)++;
    else
        scroll_inner(list, SCR_UP);
    return cur->next;
}

PickItem *move_home(PickList *list, PickItem *cur, int *line)
{
    if (!cur) {
        scr_beep_short();
        return nullptr;
    }
    int top = cur->index - *line + 1;
    if (top != 1)
        draw_from(list, list->items, 1);
    else
        draw_item(list, cur, *line, attr_normal);
    *line = 1;
    return list->items;
}

PickItem *move_end(PickList *list, PickItem *cur, int *line)
{
    if (!cur) {
        scr_beep_short();
        return nullptr;
    }
    int v = visible_lines(list);
    int top = cur->index - *line + 1;
    // The top index that puts the last item on the bottom line: 25 items on 10 lines give 16. A
    // list shorter than the window would give less than 1, hence the limit.
    int last_top = list->item_count - v + 1;
    if (last_top < 1)
        last_top = 1;
    if (top == last_top)
        draw_item(list, cur, *line, attr_normal);
    else
        draw_from(list, find_index(list->items, last_top), 1);
    *line = list->item_count < v ? list->item_count : v;
    return find_index(list->items, list->item_count);
}

PickItem *move_page_down(PickList *list, PickItem *cur, int *line)
{
    if (!cur) {
        scr_beep_short();
        return nullptr;
    }
    int v = visible_lines(list);
    int top = cur->index - *line + 1;
    int last_top = list->item_count - v + 1;
    // Nothing lies below the window. This also covers short lists, where last_top is below 1 and
    // no clamp is needed.
    if (top >= last_top)
        return cur;
    // Moves a full page unless that would leave blank lines at the end. With 25 items and 10
    // lines, the top goes from 1 to 11 and then to 16, not 21.
    int new_top = top + v < last_top ? top + v : last_top;
    draw_from(list, find_index(list->items, new_top), 1);
    if (cur->index >= new_top) {
        *line = cur->index - new_top + 1;
        return cur;
    }
    return find_index(list->items, new_top + *line - 1);
}

PickItem *move_page_up(PickList *list, PickItem *cur, int *line)
{
    if (!cur) {
        scr_beep_short();
        return nullptr;
    }
    int v = visible_lines(list);
    int top = cur->index - *line + 1;
    if (top == 1)
        return cur;
    int new_top = top - v;
    if (new_top >= 1) {
        draw_from(list, find_index(list->items, new_top), 1);
        return find_index(list->items, new_top + *line - 1);
    }
    draw_from(list, list->items, 1);
    if (cur->index <= v) {
        *line = cur->index;
        return cur;
    }
    return find_index(list->items, *line);
}

// Asks for a match string in a field directly below the frame and moves to
// the first item that does not compare below it (the last item when every
// item does); that item is drawn at the top.
PickItem *ask_match(PickList *list, PickItem *cur, int *line)
{
    if (!cur) {
        scr_beep_short();
        return nullptr;
    }
    int max_len = list->width - 2;
    // One byte more than the field width, for the terminator. The zero fill makes the field start
    // empty.
    HeldText match(mem_calloc((uint16_t)(max_len + 1), 1));
    int col = list->col - 2 > 0 ? list->col - 2 : 0;
    // The result is not needed: Esc and an empty field both leave match empty, and since no text
    // sorts below an empty string, the jump goes to the first item. The prompt clears the message
    // lines; the counter returns when pick_run next draws the highlight.
    entry_prompt(col, list->row + list->height, nullptr, "Enter match string", max_len, match.p);
    PickItem *p = list->items;
    // Stops at the first item not below the match, so the jump is useful only if the lines were
    // added in the same case-folded order. Testing p->next keeps p on the last item instead of
    // letting it become null.
    while (p->next && ascii_compare_folded(p->text ? p->text : "", match.p, SIZE_MAX) < 0)
        p = p->next;
    draw_from(list, p, 1);
    *line = 1;
    return p;
}

} // namespace

PickList *pick_create(int col, int row, int inner_width, int inner_height, const char *help)
{
    HeldBlock<PickList> held(mem_alloc(sizeof(PickList)));
    PickList *list = held.p;
    list->col = (int16_t)col;
    list->row = (int16_t)row;
    list->width = (int16_t)(inner_width + 2);
    list->height = (int16_t)(inner_height + 2);
    list->item_count = 0;
    list->items = nullptr;
    list->help = mem_copy_text(help);
    return held.release();
}

// The text is copied before the list is touched, so an abort during the copy leaves count and
// items unchanged. Nothing is drawn here; pick_show draws what was added before it.
PickItem *pick_add(PickList *list, const char *text)
{
    HeldBlock<PickItem> held(mem_alloc(sizeof(PickItem)));
    char *copy = mem_copy_text(text);
    PickItem *item = held.release();
    item->next = nullptr;
    item->text = copy;
    list->item_count++;
    item->index = list->item_count;
    list_add(&list->items, item, LIST_BACK);
    return item;
}

void pick_show(PickList *list)
{
    int c0 = list->col, r0 = list->row;
    int c1 = c0 + list->width - 1, r1 = r0 + list->height - 1;
    // Must come before the clearing and drawing below, since it records the cells that pick_close
    // puts back.
    scr_save_area(c0, r0, list->width, list->height);
    scr_clear(c0, r0, list->width, list->height);
    scr_put_char(c0, r0, BOX_TOP_LEFT, attr_frame);
    scr_put_char(c1, r0, BOX_TOP_RIGHT, attr_frame);
    scr_put_char(c0, r1, BOX_BOTTOM_LEFT, attr_frame);
    scr_put_char(c1, r1, BOX_BOTTOM_RIGHT, attr_frame);
    for (int c = c0 + 1; c < c1; c++) {
        scr_put_char(c, r0, BOX_FLAT, attr_frame);
        scr_put_char(c, r1, BOX_FLAT, attr_frame);
    }
    for (int r = r0 + 1; r < r1; r++) {
        scr_put_char(c0, r, BOX_SIDE, attr_frame);
        scr_put_char(c1, r, BOX_SIDE, attr_frame);
    }
    draw_from(list, list->items, 1);
    if (list->help)
        msg_status(list->help, attr_highlight);
}

PickItem *pick_run(PickList *list)
{
    PickItem *cur = list->items;
    int line = cur ? 1 : 0;
    bool chosen = false;
    for (;;) {
        // Runs on each pass, because the move functions leave the new current line for this call
        // to highlight. With an empty list it shows the "(No items)" message instead.
        draw_item(list, cur, line, attr_highlight);
        // Enter only sets the flag, so the item is drawn highlighted once more before it is
        // returned. For an empty list the result is null.
        if (chosen)
            return cur;
        int key = kbd_read();
        if (key == KEY_EXTENDED) {
            switch (kbd_read()) {
            case KEY_UP:
            case KEY_LEFT:
            case KEY_SHIFT_TAB:
                cur = move_up(list, cur, &line);
                break;
            case KEY_DOWN:
            case KEY_RIGHT:
                cur = move_down(list, cur, &line);
                break;
            case KEY_HOME:
                cur = move_home(list, cur, &line);
                break;
            case KEY_END:
                cur = move_end(list, cur, &line);
                break;
            case KEY_PGUP:
                cur = move_page_up(list, cur, &line);
                break;
            case KEY_PGDN:
                cur = move_page_down(list, cur, &line);
                break;
            default:
                scr_beep_short();
                break;
            }
            // The extended key is finished with. Falling through would hand its prefix to the
            // switch below and sound a second beep.
            continue;
        }
        switch (key) {
        case KEY_BACKSPACE:
            cur = move_up(list, cur, &line);
            break;
        case KEY_TAB:
        case KEY_SPACE:
            cur = move_down(list, cur, &line);
            break;
        case '/':
        case '\\':
            cur = ask_match(list, cur, &line);
            break;
        case KEY_ENTER:
            chosen = true;
            break;
        case KEY_ESC:
            return nullptr;
        default:
            scr_beep_short();
            break;
        }
    }
}

// The restore uses the newest saved area, so windows opened above this list must already be
// closed.
void pick_close(PickList *list)
{
    msg_clear();
    scr_restore_area(list->col, list->row, list->width, list->height);
}

// Invalidates the item pointers that pick_add and pick_run returned. The screen is not touched, so
// a list on display needs pick_close first.
void pick_free(PickList *list)
{
    if (!list)
        return;
    while (list->items) {
        PickItem *item = static_cast<PickItem *>(
            list_remove(&list->items, reinterpret_cast<const void *>(LIST_FIRST)));
        mem_free(item->text);
        mem_free(item);
    }
    mem_free(list->help);
    mem_free(list);
}
