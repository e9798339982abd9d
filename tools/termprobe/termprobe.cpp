// termprobe screen|console LOG: the terminal presenter and the console key
// reader in a real terminal, for tests/e2e/term.sh. Each key the program
// gets is appended to LOG as one line ("0,72", "27", ...).
//
//   screen    prints a few lines ending in "termprobe: screen" on the
//             terminal's own screen, then takes the terminal over and draws
//             a test picture (frame, colours, box characters); row 12 shows
//             the last key and its number ("KEY 3: 27"). 'q' ends; 'h'
//             names ORBNEXT.EXE with a tail to the program switch and ends;
//             'c' hides the cursor, 'i' gives the insert cursor.
//   console   prints "CONSOLE READY", then "key <key>" for each key until 'q'.
//
// Exit status 0, or 1 on a wrong command line or a terminal that cannot be
// set up.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "frame/cli.h"
#include "platform/kbd.h"
#include "platform/progswitch.h"
#include "platform/term.h"
#include "platform/video.h"

namespace
{

void log_key(const char *path, const std::string &line)
{
    if (FILE *f = fopen(path, "a")) {
        fprintf(f, "%s\n", line.c_str());
        fclose(f);
    }
}

std::string next_key(void)
{
    int b = kbd_read();
    if (b == KEY_EXTENDED)
        return "0," + std::to_string(kbd_read());
    return std::to_string(b);
}

void put_text(int col, int row, const std::string &s, uint8_t attr)
{
    for (size_t i = 0; i < s.size(); i++) {
        vid_set_cursor(col + (int)i, row);
        vid_write_char((uint8_t)s[i], attr, 1);
    }
}

void put_char(int col, int row, uint8_t ch, uint8_t attr, int count = 1)
{
    vid_set_cursor(col, row);
    vid_write_char(ch, attr, count);
}

void draw_picture(void)
{
    vid_reset();
    put_char(0, 0, 0xC9, 0x07);
    put_char(1, 0, 0xCD, 0x07, 78);
    put_char(79, 0, 0xBB, 0x07);
    for (int row = 1; row < 24; row++) {
        put_char(0, row, 0xBA, 0x07);
        put_char(79, row, 0xBA, 0x07);
    }
    put_char(0, 24, 0xC8, 0x07);
    put_char(1, 24, 0xCD, 0x07, 78);
    put_char(79, 24, 0xBC, 0x07);
    put_text(2, 1, "PROBE READY", 0x07);
    put_text(2, 2, "BRIGHT", 0x0F);
    put_text(10, 2, "HIGHLIGHT", 0x78);
    put_text(21, 2, "WAIT...", 0x87);
    put_char(2, 4, 0xDA, 0x07);
    put_char(3, 4, 0xC4, 0x07, 3);
    put_char(6, 4, 0xBF, 0x07);
    put_char(2, 5, 0xB3, 0x07);
    put_char(3, 5, 0x01, 0x07);
    put_char(4, 5, 0xDB, 0x07);
    put_char(5, 5, 0xB0, 0x07);
    put_char(6, 5, 0xB3, 0x07);
    put_char(2, 6, 0xC0, 0x07);
    put_char(3, 6, 0xC4, 0x07, 3);
    put_char(6, 6, 0xD9, 0x07);
    vid_set_cursor(5, 10);
    vid_set_cursor_shape(6, 7);
}

int screen(const char *log)
{
    draw_picture();
    // What stands on the terminal's own screen before the picture; the
    // marker comes last, so that it stays in sight when leaving the picture
    // moves the terminal's lines up.
    printf("termprobe screen %s\n", log);
    printf("  keys go to the log; q ends, h hands over, c and i change the cursor\n");
    printf("termprobe: screen\n");
    fflush(stdout);
    if (term_init(TERM_SCREEN) != 0)
        return 1;
    for (int n = 1;; n++) {
        std::string key = next_key();
        log_key(log, key);
        put_text(2, 12, "KEY " + std::to_string(n) + ": " + key + "      ", 0x07);
        vid_set_cursor(5, 10);
        if (key == "113") // q
            break;
        if (key == "99") // c
            vid_set_cursor_shape(0x26, 7);
        if (key == "105") // i
            vid_set_cursor_shape(1, 7);
        if (key == "104") { // h
            const char name[] = "ORBNEXT.EXE";
            const std::string tail = "one \"two three\" \x01\x02\x03\r";
            sw_set_program(name, sizeof name);
            sw_set_tail(tail.data(), (uint16_t)tail.size());
            break;
        }
    }
    term_end();
    return 0;
}

int console(const char *log)
{
    if (term_init(TERM_CONSOLE) != 0)
        return 1;
    printf("CONSOLE READY\n");
    for (;;) {
        std::string key = next_key();
        log_key(log, key);
        printf("key %s\n", key.c_str());
        if (key == "113")
            break;
    }
    term_end();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    int answered =
        cli_answer(argc, argv, "termprobe",
                   "usage: termprobe screen|console LOG\n"
                   "The terminal presenter (screen) or the console key reader (console)\n"
                   "in a real terminal, for the terminal tests; each key is added to LOG.\n");
    if (answered >= 0)
        return answered;
    if (argc == 3 && strcmp(argv[1], "screen") == 0)
        return screen(argv[2]);
    if (argc == 3 && strcmp(argv[1], "console") == 0)
        return console(argv[2]);
    fprintf(stderr, "usage: termprobe screen|console LOG\n");
    return 1;
}
