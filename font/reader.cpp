// The font description reader: descriptor and spacing lines, then one
// definition per character, into a FontTable. Every syntax error is
// reported with its line number and stops the build.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "font/font.h"
#include "frame/list.h"
#include "frame/mem.h"
#include "platform/dos.h"

uint8_t fnt_error;
int32_t fnt_line_no = 1;

namespace
{

const int CTRL_Z = 26;

// Console ---------------------------------------------------------------

void stdout_console(const char *text, size_t n)
{
    // A failed console write has nowhere to be reported.
    (void)fwrite(text, 1, n, stdout);
    (void)fflush(stdout);
}

FontConsole console = stdout_console;

} // namespace

void fnt_set_console(FontConsole write)
{
    console = write ? write : stdout_console;
}

void fnt_print(const char *format, ...)
{
    char small[512];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(small, sizeof small, format, ap);
    va_end(ap);
    if (n < 0)
        return;
    if ((size_t)n < sizeof small) {
        console(small, (size_t)n);
        return;
    }
    char *big = new char[(size_t)n + 1];
    va_start(ap, format);
    vsnprintf(big, (size_t)n + 1, format, ap);
    va_end(ap);
    console(big, (size_t)n);
    delete[] big;
}

// Input -----------------------------------------------------------------

void fnt_input_file(FontInput *in, int handle)
{
    memset(in, 0, sizeof *in);
    in->handle = handle;
    in->data = in->buf;
    in->back = FNT_EOT;
}

void fnt_input_memory(FontInput *in, const void *data, size_t n)
{
    memset(in, 0, sizeof *in);
    in->handle = FNT_NO_FILE;
    in->data = static_cast<const uint8_t *>(data);
    in->len = n > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)n;
    in->back = FNT_EOT;
}

// The next byte of the text, or FNT_EOT from the first Ctrl-Z on.
int fnt_getc(FontInput *in)
{
    if (in->back != FNT_EOT) {
        int c = in->back;
        in->back = FNT_EOT;
        return c;
    }
    if (in->ended)
        return FNT_EOT;
    if (in->pos == in->len && in->handle != FNT_NO_FILE) {
        uint32_t got = 0;
        if (dos_read(in->handle, in->buf, sizeof in->buf, &got) != DOS_OK) {
            in->failed = 1;
            got = 0;
        }
        in->pos = 0;
        in->len = got;
    }
    if (in->pos == in->len) {
        in->ended = 1;
        return FNT_EOT;
    }
    int c = in->data[in->pos++];
    if (c == CTRL_Z) {
        in->ended = 1;
        return FNT_EOT;
    }
    return c;
}

// Puts c back to be read again; end of text needs no putting back.
void fnt_ungetc(FontInput *in, int c)
{
    if (c != FNT_EOT)
        in->back = c;
}

// Output ----------------------------------------------------------------

void fnt_put(FontOutput *out, const void *bytes, uint32_t n)
{
    if (out->handle == FNT_NO_FILE || out->failed || n == 0)
        return;
    if (dos_write_all(out->handle, bytes, n) != DOS_OK)
        out->failed = 1;
}

void fnt_seek(FontOutput *out, int32_t off, int from)
{
    if (out->handle == FNT_NO_FILE || out->failed)
        return;
    int32_t pos = 0;
    if (dos_seek(out->handle, off, from, &pos) != DOS_OK)
        out->failed = 1;
}

// Lines and tokens ------------------------------------------------------

namespace
{

bool is_blank(int c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool is_digit(int c)
{
    return c >= '0' && c <= '9';
}

} // namespace

void fnt_reset_reader(void)
{
    fnt_error = 0;
    fnt_line_no = 1;
}

// Reads up to a line feed or end of text, storing at most max characters;
// the character after the max-th ends the line and is dropped. The line feed
// is not stored, a carriage return before it is. Returns the character that
// ended the line.
int fnt_read_line(char *buffer, int max, FontInput *in)
{
    int n = 0;
    int c;
    for (;;) {
        c = fnt_getc(in);
        if (c == FNT_EOT || c == '\n' || n >= max)
            break;
        buffer[n++] = (char)c;
    }
    buffer[n] = 0;
    fnt_line_no++;
    return c;
}

void fnt_report_line(void)
{
    fnt_print("\n\aError on line %ld:\n   ", (long)fnt_line_no);
}

// Token grammar: blanks separate (each line feed counts a line); a number
// is digits, optionally after a "-"; "," and ";" stand alone; anything else
// is one bad character, and a "-" not followed by a digit is bad together
// with the character after it, which is consumed. A token that reaches
// FNT_TOKEN_MAX + 1 characters ends there as bad.
int fnt_next_token(FontInput *in, char *text_out)
{
    int c = fnt_getc(in);
    while (is_blank(c)) {
        if (c == '\n')
            fnt_line_no++;
        c = fnt_getc(in);
    }
    text_out[0] = 0;
    if (c == FNT_EOT)
        return TOK_EOF;
    int n = 0;
    if (c == '-') {
        int d = fnt_getc(in);
        text_out[n++] = '-';
        text_out[n] = 0;
        if (!is_digit(d))
            return TOK_BAD;
        c = d;
    }
    if (is_digit(c)) {
        while (is_digit(c)) {
            text_out[n++] = (char)c;
            if (n > FNT_TOKEN_MAX) {
                text_out[n] = 0;
                return TOK_BAD;
            }
            c = fnt_getc(in);
        }
        fnt_ungetc(in, c);
        text_out[n] = 0;
        return TOK_NUMBER;
    }
    text_out[0] = (char)c;
    text_out[1] = 0;
    if (c == ',')
        return TOK_COMMA;
    if (c == ';')
        return TOK_SEMICOLON;
    return TOK_BAD;
}

// The value of an optionally signed decimal text, judged by its full value.
int fnt_parse_byte(const char *text, int8_t *value_out)
{
    const char *p = text;
    bool negative = false;
    if (*p == '-' || *p == '+') {
        negative = *p == '-';
        p++;
    }
    if (!is_digit(*p))
        return 0;
    long value = 0;
    for (; is_digit(*p); p++) {
        value = value * 10 + (*p - '0');
        if (value > 1000) // far outside the range; stop before overflow
            return 0;
    }
    if (*p != 0)
        return 0;
    if (negative)
        value = -value;
    if (value < -128 || value > 127)
        return 0;
    *value_out = (int8_t)value;
    return 1;
}

// Items -----------------------------------------------------------------

// Item grammar (points is the count of points in the current stroke):
//
//   start --";"----------------------------------> END_STROKE
//   start --number n--> after-first --";"--------> WIDTH n (points 0 only)
//                       after-first --","--> after-comma --number m--> POINT n,m
//
// Anything else is reported (with the line) and gives ERROR, or EOF at the
// end of the text.
int fnt_read_item(FontInput *in, int8_t *x_out, int8_t *y_out, int16_t points_in_stroke)
{
    char text[FNT_TOKEN_MAX + 2];
    int tok = fnt_next_token(in, text);
    int8_t x = 0;
    switch (tok) {
    case TOK_EOF:
        fnt_report_line();
        fnt_print("Expecting a coordinate, a character width, or a ';' when end-of-file "
                  "encountered.\n");
        return ITEM_EOF;
    case TOK_SEMICOLON:
        return ITEM_END_STROKE;
    case TOK_NUMBER:
        if (!fnt_parse_byte(text, &x)) {
            fnt_report_line();
            fnt_print("'%s' is not a valid coordinate or character width.\n", text);
            return ITEM_ERROR;
        }
        break;
    default:
        fnt_report_line();
        if (points_in_stroke == 0)
            fnt_print("Expecting a coordinate, a character width, or a ';' when '%s' "
                      "encountered.\n",
                      text);
        else
            fnt_print("Expecting a coordinate or a ';' when '%s' encountered.\n", text);
        return ITEM_ERROR;
    }

    // after-first
    tok = fnt_next_token(in, text);
    if (tok == TOK_EOF) {
        fnt_report_line();
        fnt_print("Expecting a ',' or a ';' when end-of-file encountered.\n");
        return ITEM_EOF;
    }
    if (tok == TOK_SEMICOLON) {
        if (points_in_stroke == 0) {
            *x_out = x;
            return ITEM_WIDTH;
        }
        fnt_report_line();
        fnt_print("Expecting a ',' when ';' encountered.\n");
        return ITEM_ERROR;
    }
    if (tok != TOK_COMMA) {
        fnt_report_line();
        fnt_print("Expecting a ',' or a ';' when '%s' encountered\n", text);
        return ITEM_ERROR;
    }

    // after-comma
    tok = fnt_next_token(in, text);
    if (tok == TOK_EOF) {
        fnt_report_line();
        fnt_print("Expecting a coordinate when end-of-file encountered.\n");
        return ITEM_EOF;
    }
    int8_t y = 0;
    if (tok != TOK_NUMBER) {
        fnt_report_line();
        fnt_print("Expecting a coordinate when '%s' encountered.\n", text);
        return ITEM_ERROR;
    }
    if (!fnt_parse_byte(text, &y)) {
        fnt_report_line();
        fnt_print("'%s' is not a valid coordinate.\n", text);
        return ITEM_ERROR;
    }
    *x_out = x;
    *y_out = y;
    return ITEM_POINT;
}

// Definitions -----------------------------------------------------------

namespace
{

void free_points(StrokePoint *p)
{
    while (p) {
        StrokePoint *next = p->next;
        mem_free(p);
        p = next;
    }
}

} // namespace

void fnt_free_table(FontTable *table)
{
    for (int i = 0; i < FNT_ENTRIES; i++)
        free_points(table->entry[i].strokes);
    memset(table, 0, sizeof *table);
}

namespace
{

// Appends a point at the list's end; tail is the null link that ends it.
void append_point(StrokePoint ***tail, int8_t x, int8_t y)
{
    StrokePoint *p = static_cast<StrokePoint *>(mem_alloc(sizeof(StrokePoint)));
    p->next = nullptr;
    p->x = x;
    p->y = y;
    // The list ends at *tail, so this adds at the back without walking it.
    list_add(*tail, p, LIST_BACK);
    *tail = &p->next;
}

} // namespace

// One character's definition: strokes closed by ";", ended by an empty
// stroke. An explicit width may open any stroke and then holds; otherwise
// the width is the largest x (FNT_NO_WIDTH without points).
int fnt_read_strokes(FontInput *in, FontEntry *entry)
{
    int16_t points_in_stroke = 0;
    bool width_given = false;
    bool done = false;
    StrokePoint **tail = &entry->strokes;
    while (*tail)
        tail = &(*tail)->next;
    while (!done && !fnt_error) {
        int8_t x = 0;
        int8_t y = 0;
        switch (fnt_read_item(in, &x, &y, points_in_stroke)) {
        case ITEM_POINT:
            points_in_stroke++;
            if (x == -1 && y == -1)
                x = y = 0; // FFh, FFh is the stroke end
            if (!width_given && x > entry->width)
                entry->width = x;
            append_point(&tail, x, y);
            break;
        case ITEM_END_STROKE:
            if (points_in_stroke > 0) {
                append_point(&tail, -1, -1);
                points_in_stroke = 0;
            } else {
                done = true;
            }
            break;
        case ITEM_WIDTH:
            entry->width = x;
            width_given = true;
            break;
        default:
            fnt_error = 1;
            break;
        }
    }
    return done ? 1 : 0;
}

void fnt_read_characters(FontInput *in, FontTable *table)
{
    char line[FNT_LINE_MAX + 1];
    fnt_print("\n  Key     Width\n");
    while (!fnt_error) {
        int key = fnt_getc(in);
        if (key == FNT_EOT)
            return;
        if (key < FNT_FIRST_KEY || key > FNT_LAST_KEY) {
            fnt_report_line();
            fnt_print("Only keyboard characters can be defined.\n");
            fnt_error = 1;
            return;
        }
        fnt_print("   %c      ", key);
        FontEntry *entry = &table->entry[key - FNT_FIRST_KEY];
        // A key defined again keeps only its last definition.
        free_points(entry->strokes);
        entry->strokes = nullptr;
        entry->defined = 1;
        entry->width = FNT_NO_WIDTH;
        if (fnt_read_strokes(in, entry)) {
            fnt_read_line(line, FNT_LINE_MAX, in);
            fnt_print(" %3d\n", entry->width);
        }
    }
}

// Header ----------------------------------------------------------------

namespace
{

// Scans one decimal integer as the C library's "%d" does: leading blanks,
// one sign, digits. Returns -1 when the text holds nothing but blanks, 0
// when it does not begin with a number, 1 with the value (held within the
// 32-bit range) in *value.
int scan_integer(const char *p, long *value)
{
    while (is_blank(*p))
        p++;
    if (*p == 0)
        return -1;
    bool negative = false;
    if (*p == '-' || *p == '+') {
        negative = *p == '-';
        p++;
    }
    if (!is_digit(*p))
        return 0;
    long v = 0;
    for (; is_digit(*p); p++) {
        v = v * 10 + (*p - '0');
        if (v > 2147483647L)
            v = 2147483647L;
    }
    *value = negative ? -v : v;
    return 1;
}

} // namespace

int fnt_read_header(FontInput *in, FontOutput *out, int8_t *spacing_out)
{
    char line[FNT_LINE_MAX + 1];
    fnt_print("\n");
    if (fnt_read_line(line, FNT_LINE_MAX, in) == FNT_EOT) {
        fnt_print("\aError:  input file is empty.\n");
        return 0;
    }
    size_t n = strlen(line);
    if (n > (size_t)FNT_DESCRIPTOR_MAX) {
        n = FNT_DESCRIPTOR_MAX;
        line[n] = 0;
        fnt_print("\aWarning:  the font descriptor has been truncated to %d characters.\n",
                  FNT_DESCRIPTOR_MAX);
    }
    uint8_t header[FNT_HEADER_SIZE] = {};
    memcpy(header, line, n);
    static const uint8_t trailer[4] = {0, 13, 10, 26};
    memcpy(header + n, trailer, sizeof trailer);
    fnt_put(out, header, sizeof header);
    fnt_print("Building font:  %s\n", line);

    fnt_read_line(line, FNT_LINE_MAX, in);
    long value = 0;
    int rc = scan_integer(line, &value);
    if (rc < 0) {
        fnt_print("\aError:  missing spacing value.\n");
        return 0;
    }
    if (rc == 0) {
        fnt_print("\aError:  invalid character spacing.\n");
        return 0;
    }
    if (value < -128 || value > 127) {
        fnt_print("\aError:  invalid character spacing %ld.\n", value);
        return 0;
    }
    fnt_print("Spacing:  %ld\n", value);
    *spacing_out = (int8_t)value;
    return 1;
}
