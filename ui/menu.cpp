// Menus and yes/no prompts of menu.h.
#include "ui/menu.h"

#include <cstring>

#include "frame/list.h"
#include "frame/mem.h"
#include "platform/ascii.h"
#include "platform/kbd.h"
#include "ui/screen.h"

namespace
{

// Box characters of code page 437 (double line).
constexpr uint8_t BOX_TOP_LEFT = 0xC9, BOX_TOP_RIGHT = 0xBB, BOX_BOTTOM_LEFT = 0xC8,
                  BOX_BOTTOM_RIGHT = 0xBC, BOX_VERTICAL = 0xBA, BOX_HORIZONTAL = 0xCD;

// The title area on row 1: columns 41-78; a title ends in column 77.
constexpr int TITLE_COL = 41, TITLE_ROW = 1, TITLE_WIDTH = 38, TITLE_END = 78;

// The loops fill only the cells strictly between the corners, so no frame cell is written twice.
// With col 10 and width 8, right is 10 + 8 - 1 = 17.
void draw_frame(const MenuWindow *m)
{
    int right = m->col + m->width - 1, bottom = m->row + m->height - 1;
    scr_put_char(m->col, m->row, BOX_TOP_LEFT, attr_frame);
    scr_put_char(right, m->row, BOX_TOP_RIGHT, attr_frame);
    scr_put_char(m->col, bottom, BOX_BOTTOM_LEFT, attr_frame);
    scr_put_char(right, bottom, BOX_BOTTOM_RIGHT, attr_frame);
    for (int r = m->row + 1; r < bottom; r++) {
        scr_put_char(m->col, r, BOX_VERTICAL, attr_frame);
        scr_put_char(right, r, BOX_VERTICAL, attr_frame);
    }
    for (int c = m->col + 1; c < right; c++) {
        scr_put_char(c, m->row, BOX_HORIZONTAL, attr_frame);
        scr_put_char(c, bottom, BOX_HORIZONTAL, attr_frame);
    }
}

MenuItem *last_item(MenuWindow *m)
{
    MenuItem *it = m->items;
    while (it && it->next)
        it = it->next;
    return it;
}

// The list is linked forwards only, so the predecessor is found by walking from the head. The
// first item wraps to the last. cur must belong to this menu, or the walk runs past the end of the
// list.
MenuItem *previous_item(MenuWindow *m, MenuItem *cur)
{
    if (cur == m->items)
        return last_item(m);
    MenuItem *it = m->items;
    while (it->next != cur)
        it = it->next;
    return it;
}

MenuItem *next_item(MenuWindow *m, MenuItem *cur)
{
    return cur->next ? cur->next : m->items;
}

// The match is exact and stored keys are upper case, so callers fold the key first. When two items
// share a key, the one added first is found; the other can be reached only with the movement keys.
MenuItem *item_with_key(MenuWindow *m, int key)
{
    for (MenuItem *it = m->items; it; it = it->next)
        if (it->key == key)
            return it;
    return nullptr;
}

} // namespace

// The new menu has the size of an empty box: width 4 is two frame columns plus a blank on either
// side of the text, and height 2 is the two frame rows. menu_add_item only ever enlarges it.
MenuWindow *menu_create(int col, int row, const char *title, int esc_allowed)
{
    HeldBlock<MenuWindow> held(mem_alloc(sizeof(MenuWindow)));
    MenuWindow *m = held.p;
    m->title = mem_copy_text(title);
    m->esc_allowed = esc_allowed ? 1 : 0;
    m->row = (int16_t)row;
    m->col = (int16_t)col;
    m->width = 4;
    m->height = 2;
    m->item_count = 0;
    m->items = nullptr;
    return held.release();
}

// number picks the row inside the box, while the movement keys follow the order of adding. Add
// items before menu_open: the width and height they enlarge are also used to save and restore the
// screen, and both must see the same rectangle.
int menu_add_item(MenuWindow *menu, int number, int key, const char *name, const char *description)
{
    // Out of memory part way: nothing is left behind.
    HeldBlock<MenuItem> held(mem_alloc(sizeof(MenuItem)));
    HeldText copy_of_name(mem_copy_text(name));
    HeldText copy_of_description(mem_copy_text(description));
    // Ownership passes from the holders to the item only after the block and both copies exist.
    MenuItem *it = held.release();
    it->next = nullptr;
    it->name = copy_of_name.release();
    it->description = copy_of_description.release();
    // Key 0 asks for the first character of the name, so "Quit" gets 'Q'. With no name either, the
    // key stays 0.
    if (key == 0 && name)
        key = (uint8_t)name[0];
    it->key = (uint8_t)ascii_upper((uint8_t)key);
    it->number = (uint8_t)number;
    if (menu->height < number + 2)
        menu->height = (int16_t)(number + 2);
    int len = name ? (int)strlen(name) : 0;
    // A name of 4 characters needs width 8: the name, a blank on each side and the two frame
    // columns.
    if (menu->width < len + 4)
        menu->width = (int16_t)(len + 4);
    list_add(&menu->items, it, LIST_BACK);
    menu->item_count++;
    return 1;
}

// The title area is saved before the box, and menu_close relies on that order. With no items only
// the title is shown, and menu_close tests the same two fields, so neither may change between null
// and set while the menu is open.
void menu_open(MenuWindow *menu)
{
    if (menu->title) {
        scr_save_area(TITLE_COL, TITLE_ROW, TITLE_WIDTH, 1);
        scr_clear(TITLE_COL, TITLE_ROW, TITLE_WIDTH, 1);
        // Right-aligns the title: 4 characters start at column 78 - 4 = 74 and end in column 77.
        scr_put_text(TITLE_END - (int)strlen(menu->title), TITLE_ROW, menu->title, attr_normal);
    }
    if (!menu->items)
        return;
    scr_save_area(menu->col, menu->row, menu->width, menu->height);
    scr_clear(menu->col, menu->row, menu->width, menu->height);
    draw_frame(menu);
    for (MenuItem *it = menu->items; it; it = it->next)
        menu_draw_item(menu, it, attr_normal);
}

void menu_draw_item(MenuWindow *menu, MenuItem *item, uint8_t attr)
{
    int line = menu->row + item->number;
    scr_put_char(menu->col + 1, line, ' ', attr);
    scr_put_text(menu->col + 2, line, item->name, attr);
    int col, row;
    scr_where(&col, &row);
    // Padding continues from the cursor, which scr_put_text leaves on the last character written.
    // With col 10, width 9 and the name "Save", the text fills columns 12-15 and blanks fill
    // 16-17. A null name leaves the cursor on the leading blank, so padding starts right after it.
    for (int c = col + 1; c <= menu->col + menu->width - 2; c++)
        scr_put_char(c, line, ' ', attr);
    if (attr == attr_highlight)
        msg_status(item->description, attr_normal);
}

// Key handling, one key at a time:
//   Enter             -> chosen (current item)
//   Esc               -> left with 0 when allowed, else short beep
//   movement keys     -> current item changes (wrapping for step keys)
//   an item's key     -> that item becomes current and is chosen
//   anything else     -> short beep
int menu_run(MenuWindow *menu, int initial_key)
{
    // Falls back to the first item when no key matches. The menu must have at least one item,
    // because cur is used without a null test from here on.
    MenuItem *cur = item_with_key(menu, ascii_upper(initial_key));
    if (!cur)
        cur = menu->items;
    menu_draw_item(menu, cur, attr_highlight);
    // Keeps a message already on the prompt line readable until kbd_wait returns. Only that row is
    // cleared, so the description just shown on the status line stays.
    msg_wait_then_clear();
    for (;;) {
        MenuItem *next = cur;
        bool chosen = false;
        int ch = kbd_read();
        if (ch == KEY_EXTENDED) {
            switch (kbd_read()) {
            case KEY_UP:
            case KEY_LEFT:
            case KEY_SHIFT_TAB:
                next = previous_item(menu, cur);
                break;
            case KEY_DOWN:
            case KEY_RIGHT:
                next = next_item(menu, cur);
                break;
            case KEY_HOME:
            case KEY_PGUP:
                next = menu->items;
                break;
            case KEY_END:
            case KEY_PGDN:
                next = last_item(menu);
                break;
            default:
                scr_beep_short();
                break;
            }
        } else if (ch == KEY_ENTER) {
            chosen = true;
        } else if (ch == KEY_ESC) {
            // Esc is reported as 0, so an item whose own key is 0 could not be told apart from it.
            if (menu->esc_allowed)
                return 0;
            scr_beep_short();
        } else if (ch == KEY_TAB || ch == KEY_SPACE) {
            // Tab, Space and Backspace are tested before the item keys, so an item that has one of
            // them as its key is not chosen by pressing it.
            next = next_item(menu, cur);
        } else if (ch == KEY_BACKSPACE) {
            next = previous_item(menu, cur);
        } else if (MenuItem *it = item_with_key(menu, ascii_upper(ch))) {
            next = it;
            chosen = true;
        } else {
            scr_beep_short();
        }
        // Runs before the chosen test, so an item picked by its key first becomes current, with
        // its description shown, and is then drawn as chosen.
        if (next != cur) {
            menu_draw_item(menu, cur, attr_normal);
            menu_draw_item(menu, next, attr_highlight);
            cur = next;
        }
        if (chosen) {
            menu_draw_item(menu, cur, attr_chosen);
            return cur->key;
        }
    }
}

// Restores in the reverse order of menu_open, because scr_restore_area takes the newest saved area
// whatever rectangle it is given. For the same reason, nested windows must be closed before this
// one.
void menu_close(MenuWindow *menu)
{
    if (menu->items)
        scr_restore_area(menu->col, menu->row, menu->width, menu->height);
    if (menu->title)
        scr_restore_area(TITLE_COL, TITLE_ROW, TITLE_WIDTH, 1);
}

// Frees memory only. A menu that is still open needs menu_close first, or its saved areas stay on
// the stack. The loop ends when list_remove has no first item left to return.
void menu_destroy(MenuWindow *menu)
{
    if (!menu)
        return;
    while (MenuItem *it = static_cast<MenuItem *>(
               list_remove(&menu->items, reinterpret_cast<const void *>(LIST_FIRST)))) {
        mem_free(it->name);
        mem_free(it->description);
        mem_free(it);
    }
    mem_free(menu->title);
    mem_free(menu);
}

// Turns each non-empty line into an item and returns the length of the longest. Newlines are
// skipped without using a number, so "Save\n\nQuit" gives rows 1 and 2 and returns 4. Numbering
// starts at 1 on each call, so the menu should be empty beforehand.
int menu_add_lines(MenuWindow *menu, const char *text)
{
    int longest = 0, number = 0;
    const char *p = text ? text : "";
    while (*p) {
        if (*p == '\n') {
            p++;
            continue;
        }
        const char *end = strchr(p, '\n');
        size_t n = end ? (size_t)(end - p) : strlen(p);
        HeldText line(mem_copy_text(p, n));
        menu_add_item(menu, ++number, 0, line.p, nullptr);
        if ((int)n > longest)
            longest = (int)n;
        p += n;
    }
    return longest;
}

int menu_ask_yes_no(int col, int row, const char *question, const char *yes_description,
                    const char *no_description)
{
    // Out of memory part way: the screen stays as it is, the memory goes
    // back.
    HeldMenu ask, yn;
    if (question) {
        ask.p = menu_create(col, row, nullptr, 0);
        // Places the answer box directly to the right of the question box, whose width is the
        // longest line plus 4. For "Quit?" at column 10 the question covers columns 10-18 and the
        // answers start at 19.
        col += menu_add_lines(ask.p, question) + 4;
        menu_open(ask.p);
    }
    yn.p = menu_create(col, row, nullptr, 1);
    menu_add_item(yn.p, 1, 'Y', "Yes", yes_description);
    menu_add_item(yn.p, 2, 'N', "No", no_description);
    menu_open(yn.p);
    int result;
    for (;;) {
        int key = menu_run(yn.p, 'Y');
        if (key == 'Y' || key == 'N' || key == 0) {
            // Esc becomes 27 because 0 already means No here, although menu_run reports Esc as 0.
            result = key == 'Y' ? 1 : key == 'N' ? 0 : 27;
            break;
        }
    }
    // The answer box was opened last, so it is closed first. The holders free both menus on
    // return.
    menu_close(yn.p);
    if (ask.p)
        menu_close(ask.p);
    return result;
}
