// The entry field and its line editor (entry.h).
//
// Editor states: one run is a loop over keys with two modes,
//   overwrite --Ins--> insert --Ins--> overwrite
// and two ways out: Enter (result: length) and Esc (result: -1). Every key
// keeps the invariants 0 <= pos <= max_len - 1, pos <= length <= max_len and
// cursor column == origin_col + pos.
#include "ui/entry.h"

#include <cstring>

#include "frame/mem.h"
#include "platform/kbd.h"
#include "ui/menu.h"
#include "ui/screen.h"

namespace
{

struct LineEditor {
    int16_t origin_col;
    int16_t origin_row;
    int16_t last_col;
    int16_t max_len;
    char *work; // max_len + 1 bytes
    int16_t length;
    int16_t pos;
    bool insert_mode;
    bool done;
};

void put_cursor(const LineEditor *ed)
{
    scr_goto(ed->origin_col + ed->pos, ed->origin_row);
}

// Redraws the text from the cursor to its end, the cursor hidden meanwhile.
void redraw_tail(const LineEditor *ed)
{
    scr_hide_cursor();
    scr_put_text(ed->origin_col + ed->pos, ed->origin_row, ed->work + ed->pos, attr_normal);
    put_cursor(ed);
    scr_show_cursor();
}

// Right: over a character one cell on (the long beep on the last cell);
// past the end of the text the short beep.
void move_right(LineEditor *ed)
{
    if (ed->pos >= ed->length) {
        scr_beep_short();
        return;
    }
    if (ed->origin_col + ed->pos >= ed->last_col) {
        scr_beep_long();
        return;
    }
    ed->pos++;
    put_cursor(ed);
}

// Opens a one-character gap at the cursor (a blank), shifting the rest of
// the text right. The caller has checked that length < max_len.
void open_gap(LineEditor *ed)
{
    char *p = ed->work + ed->pos;
    memmove(p + 1, p, (size_t)(ed->length - ed->pos) + 1);
    *p = ' ';
    redraw_tail(ed);
    ed->length++;
}

void delete_char(LineEditor *ed)
{
    if (ed->pos >= ed->length)
        return;
    scr_hide_cursor();
    scr_clear(ed->origin_col + ed->pos, ed->origin_row, ed->length - ed->pos, 1);
    char *p = ed->work + ed->pos;
    memmove(p, p + 1, (size_t)(ed->length - ed->pos)); // with the terminating zero
    scr_put_text(ed->origin_col + ed->pos, ed->origin_row, p, attr_normal);
    put_cursor(ed);
    scr_show_cursor();
    ed->length = (int16_t)strlen(ed->work);
}

void type_char(LineEditor *ed, char c)
{
    if (ed->insert_mode) {
        if (ed->length >= ed->max_len) {
            scr_beep_short();
            return;
        }
        open_gap(ed);
    } else if (ed->pos == ed->length) {
        open_gap(ed);
    }
    ed->work[ed->pos] = c;
    scr_put_char(ed->origin_col + ed->pos, ed->origin_row, (uint8_t)c, attr_normal);
    move_right(ed);
}

void extended_key(LineEditor *ed, int scan)
{
    switch (scan) {
    case KEY_HOME:
    case KEY_ALT_B:
        ed->pos = 0;
        put_cursor(ed);
        break;
    case KEY_END:
    case KEY_ALT_E:
        ed->pos = ed->length < ed->max_len ? ed->length : (int16_t)(ed->max_len - 1);
        put_cursor(ed);
        break;
    case KEY_LEFT:
    case KEY_ALT_J:
        if (ed->pos > 0) {
            ed->pos--;
            put_cursor(ed);
        } else {
            scr_beep_long();
        }
        break;
    case KEY_RIGHT:
    case KEY_ALT_K:
        move_right(ed);
        break;
    case KEY_INS:
        ed->insert_mode = !ed->insert_mode;
        if (ed->insert_mode)
            scr_insert_cursor();
        else
            scr_normal_cursor();
        break;
    case KEY_DEL:
        delete_char(ed);
        break;
    case KEY_ALT_D:
        memset(ed->work, 0, (size_t)ed->max_len);
        scr_clear(ed->origin_col, ed->origin_row, ed->max_len, 1);
        ed->pos = 0;
        ed->length = 0;
        put_cursor(ed);
        break;
    default:
        scr_beep_short();
        break;
    }
}

void plain_key(LineEditor *ed, int key, char *text)
{
    if (key >= 32 && key <= 126) {
        type_char(ed, (char)key);
        return;
    }
    switch (key) {
    case KEY_BACKSPACE:
        if (ed->pos > 0) {
            ed->pos--;
            put_cursor(ed);
        }
        delete_char(ed);
        break;
    case KEY_ENTER:
        if (ed->length != 0) {
            memcpy(text, ed->work, (size_t)ed->length);
            text[ed->length] = 0;
        }
        ed->done = true;
        break;
    case KEY_ESC:
        scr_clear(ed->origin_col, ed->origin_row, ed->max_len, 1);
        ed->length = -1;
        ed->done = true;
        break;
    default:
        scr_beep_short();
        break;
    }
}

// A blank (space, tab, line feed, vertical tab, form feed, carriage return)
// or a character that cannot be printed.
bool is_trimmed(unsigned char c)
{
    return c <= ' ' || c >= 127;
}

} // namespace

int16_t entry_edit_line(int max_len, char *text)
{
    HeldText work(mem_calloc((uint16_t)(max_len + 1), 1));
    LineEditor ed{};
    ed.max_len = (int16_t)max_len;
    ed.work = work.p;
    size_t n = strlen(text);
    if (n > (size_t)max_len)
        n = (size_t)max_len;
    memcpy(ed.work, text, n);
    ed.length = (int16_t)n;
    ed.pos = 0;
    ed.insert_mode = false;
    ed.done = false;

    int col, row;
    scr_where(&col, &row);
    ed.origin_col = (int16_t)col;
    ed.origin_row = (int16_t)row;
    ed.last_col = (int16_t)(col + max_len - 1);
    scr_put_text(col, row, ed.work, attr_normal);
    put_cursor(&ed);

    while (!ed.done) {
        int key = kbd_read();
        if (key == KEY_EXTENDED)
            extended_key(&ed, kbd_read());
        else
            plain_key(&ed, key, text);
    }
    scr_normal_cursor();
    return ed.length;
}

int16_t entry_prompt(int col, int row, const char *label, const char *help, int max_len, char *text)
{
    // The item text: label, "[", max_len blanks, "]". The same buffer then
    // holds the text being edited (at most max_len characters).
    int label_len = label ? (int)strlen(label) : 0;
    int size = label_len + max_len + 3;
    // Out of memory part way: the screen stays as it is, the memory goes
    // back.
    HeldText held(mem_alloc((uint16_t)size));
    char *buf = held.p;
    memset(buf, ' ', (size_t)size);
    if (label_len)
        memcpy(buf, label, (size_t)label_len);
    buf[label_len] = '[';
    buf[label_len + 1 + max_len] = ']';
    buf[label_len + max_len + 2] = 0;

    HeldMenu win(menu_create(col, row, nullptr, 0));
    menu_add_item(win.p, 1, 0, buf, nullptr);
    menu_open(win.p);
    if (help)
        msg_status(help, attr_normal);
    scr_goto(col + label_len + 3, row + 1);
    scr_show_cursor();

    size_t n = strlen(text);
    if (n > (size_t)max_len)
        n = (size_t)max_len;
    memcpy(buf, text, n);
    buf[n] = 0;
    int16_t rc = entry_edit_line(max_len, buf);
    if (rc > 0) {
        strcpy(text, buf);
        entry_trim_leading(text);
        entry_trim_trailing(text);
    } else {
        text[0] = 0;
    }

    scr_hide_cursor();
    menu_close(win.p);
    msg_clear();
    return rc;
}

int entry_trim_leading(char *text)
{
    int n = 0;
    while (text[n] && is_trimmed((unsigned char)text[n]))
        n++;
    if (n)
        memmove(text, text + n, strlen(text + n) + 1);
    return n;
}

int entry_trim_trailing(char *text)
{
    int n = (int)strlen(text);
    while (n > 0 && is_trimmed((unsigned char)text[n - 1]))
        n--;
    text[n] = 0;
    return n;
}
