// The font file builder (orbglyph): reads a font description, a plain text
// that defines the strokes of each keyboard character, into a FontTable and
// writes it as a binary stroke-font file.
//
// Font description (read byte by byte as binary data; the text ends at
// Ctrl-Z (26) or at the physical end of the file, whichever comes first):
//
//   line 1   the font descriptor (its first 28 characters are kept)
//   line 2   the character spacing, one decimal number in -128..127
//   line 3+  one definition per character: the key as the first character
//            of a line, then strokes; a stroke is a list of points "x,y"
//            closed by ";"; an empty stroke (normally a second ";") ends the
//            definition, and the rest of that line is ignored. A width
//            "n;" may open any stroke. Numbers are -128..127; a definition
//            may run over several lines.
//
// Font file layout (all numbers little-endian):
//
//   offset  size  content
//   0       32    header: the descriptor's n characters, then the bytes
//                 0, 13, 10, 26, then zeros up to offset 31
//   32      480   directory: 96 entries of 5 bytes; entry k (0..94) is the
//                 character 32 + k, entry 95 carries the spacing
//   512     rest  stroke data of entries 0..95 in entry order
//
//   Directory entry: offset 0, 4 bytes, absolute file offset of the entry's
//   stroke data (unsigned); offset 4, 1 byte, signed width.
//   Stroke data: pairs x, y of signed bytes; each stroke is its points in
//   drawing order followed by the pair FFh, FFh. An entry's data runs to the
//   next entry's offset; entry 95 has none, so its offset is the file
//   length. The point -1,-1 is stored as 0,0, so FFh, FFh is never a point.
//
// Console: every message goes through the console writer (stdout unless a
// test installs its own); error and warning texts begin with the bell
// character. The reader state fnt_error and fnt_line_no lives for the whole
// run; fnt_reset_reader starts it again (tests, fuzzing).
//
// Ownership: the FontTable's point lists are allocated with mem_alloc and
// released by fnt_free_table; paths returned by fnt_open_files are the
// caller's to mem_free.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/dos.h"

constexpr int FNT_ENTRIES = 96;
constexpr int FNT_SPACING_ENTRY = 95;
constexpr int FNT_FIRST_KEY = 32; // space
constexpr int FNT_LAST_KEY = 126; // tilde
constexpr int FNT_HEADER_SIZE = 32;
constexpr int FNT_DIR_ENTRY_SIZE = 5;
constexpr int FNT_DATA_START = FNT_HEADER_SIZE + FNT_ENTRIES * FNT_DIR_ENTRY_SIZE; // 512
constexpr int FNT_DESCRIPTOR_MAX = 28;
constexpr int FNT_LINE_MAX = 255;
constexpr int FNT_TOKEN_MAX = 254;
constexpr int FNT_NO_WIDTH = -128;
constexpr int FNT_NO_FILE = -1;
constexpr int FNT_EOT = -1; // end of text, from fnt_getc

// One point of a stroke, or the pair -1,-1 (bytes FFh, FFh) ending one.
struct StrokePoint {
    StrokePoint *next;
    int8_t x;
    int8_t y;
};

struct FontEntry {
    uint8_t defined;
    uint32_t file_offset; // filled in by fnt_write_font
    int8_t width;         // FNT_NO_WIDTH while reading: no width yet
    StrokePoint *strokes; // in the order read
};

struct FontTable {
    FontEntry entry[FNT_ENTRIES];
};

// The description being read: a DOS file, or a text in memory (fuzzing and
// tests). Reading past the end, and a failed host read, both give end of
// text; a failed read also sets failed.
struct FontInput {
    int handle;          // DOS handle, or FNT_NO_FILE
    const uint8_t *data; // the text in memory, or buf
    uint32_t len;
    uint32_t pos;
    int back;       // a character put back, or FNT_EOT for none
    uint8_t ended;  // end of text reached (Ctrl-Z or end of file)
    uint8_t failed; // the host could not read the file
    uint8_t buf[512];
};

// The font file being written. Writes after a failure are skipped.
struct FontOutput {
    int handle;        // DOS handle, or FNT_NO_FILE (then nothing is written)
    char *temp_path;   // the new file in the font file's directory (mem_alloc)
    uint8_t failed;    // a write or seek failed
    DosFileId id = {}; // the new file's identity (a scratch file, platform/dos.h)
};

enum { TOK_NUMBER = 1, TOK_COMMA, TOK_SEMICOLON, TOK_BAD, TOK_EOF };
enum { ITEM_END_STROKE = 1, ITEM_POINT, ITEM_WIDTH, ITEM_ERROR, ITEM_EOF };

extern uint8_t fnt_error;   // set by any reading error; reading stops
extern int32_t fnt_line_no; // the line being read, from 1

// Console.
typedef void (*FontConsole)(const char *text, size_t n);
// Installs the console writer; null restores standard output.
void fnt_set_console(FontConsole write);
void fnt_print(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Input.
void fnt_input_file(FontInput *in, int handle);
void fnt_input_memory(FontInput *in, const void *data, size_t n);
int fnt_getc(FontInput *in); // 0..255, or FNT_EOT
void fnt_ungetc(FontInput *in, int c);

// Output: bytes at the current position, and a seek; both mark failed.
void fnt_put(FontOutput *out, const void *bytes, uint32_t n);
void fnt_seek(FontOutput *out, int32_t off, int from);

// The reader.
void fnt_reset_reader(void);
int fnt_read_header(FontInput *in, FontOutput *out, int8_t *spacing_out);
void fnt_read_characters(FontInput *in, FontTable *table);
int fnt_read_strokes(FontInput *in, FontEntry *entry);
int fnt_read_item(FontInput *in, int8_t *x_out, int8_t *y_out, int16_t points_in_stroke);
// text_out holds at least FNT_TOKEN_MAX + 2 bytes.
int fnt_next_token(FontInput *in, char *text_out);
int fnt_parse_byte(const char *text, int8_t *value_out);
int fnt_read_line(char *buffer, int max, FontInput *in);
void fnt_report_line(void);
// Releases every point list and zero-fills the table.
void fnt_free_table(FontTable *table);

// The writer: stroke data and directory; the header is already written.
void fnt_write_font(FontOutput *out, FontTable *table, int8_t spacing);
// The width entry 0 gets when the description leaves the space undefined.
int8_t fnt_default_space_width(int8_t spacing);

// The program.
int fnt_main(int argc, char **argv);
// Opens the description and a new temporary file for the font; returns the
// font file's path (mem_alloc, upper case). in->handle and out->handle are
// FNT_NO_FILE unless both files are open.
char *fnt_open_files(FontInput *in, const char *input_name, FontOutput *out, const char *root);
int fnt_started_from_menu(int argc, char **argv);
