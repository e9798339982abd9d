// orbutil's frame (app.h): start-up, the main menu loop with its recovery
// point, the banner, the switch letter and the out-of-memory notice.
#include "frame/app.h"

#include <cstdio>
#include <cstring>

#include "platform/ascii.h"
#include "platform/dos.h"
#include "platform/kbd.h"
#include "ui/menu.h"
#include "ui/screen.h"

namespace
{

// The banner texts, kept scrambled (APP_SCRAMBLE_SHIFT); every draw
// unscrambles a copy. Both are empty in this program: the second banner
// line shows only blanks.
const char banner_left[32] = "";
const char banner_right[52] = "";

// Box characters of code page 437 (double line).
constexpr uint8_t BOX_TOP_LEFT = 0xC9, BOX_TOP_RIGHT = 0xBB, BOX_BOTTOM_LEFT = 0xC8,
                  BOX_BOTTOM_RIGHT = 0xBC, BOX_VERTICAL = 0xBA, BOX_HORIZONTAL = 0xCD;

const char *const VERSION = "3.0";
const char *const MAIN_PROMPT = "Select a menu option or press ESC to return to the Main menu";
const char *const ERROR_NOTICE = "Select another menu option";
const char *const HUB_PROGRAM = "ORBHUB.EXE";
const char *const HUB_TAIL_OWN_SCREEN = "/M:M X\r";
const char *const HUB_TAIL = "/M:M\r";

const struct {
    const char *name;
    const char *description;
} main_items[] = {
    {"Create", "Create a new mapfile"},
    {"Import", "Convert a text file to a mapfile"},
    {"Export", "Convert a mapfile to a text file"},
    {"Delete", "Delete an existing mapfile"},
    {"Prepare", "Prepare a mapfile for address matching"},
    {"Re-index", "Re-index a mapfile with a new boundary file"},
};

// The registered operation of each menu key.
void (*operations[256])(void);

void border_row(int row, uint8_t left, uint8_t right)
{
    scr_put_char(0, row, left, attr_frame);
    for (int col = 1; col < 79; col++)
        scr_put_char(col, row, BOX_HORIZONTAL, attr_frame);
    scr_put_char(79, row, right, attr_frame);
}

void side_row(int row)
{
    scr_put_char(0, row, BOX_VERTICAL, attr_frame);
    scr_put_char(79, row, BOX_VERTICAL, attr_frame);
}

// The current directory of the current drive, or empty when it does not
// fit (a cut path would name another directory).
void read_start_dir(char *dir)
{
    if (dos_get_cwd(0, dir, APP_DIR_SIZE) != DOS_OK)
        dir[0] = 0;
}

// Builds the main menu into *menu, which holds the menu as soon as it
// exists: when memory runs out half-way, the caller still frees the items
// added so far.
void build_main_menu(MenuWindow **menu)
{
    *menu = menu_create(53, 5, "Mapfile Utilities", 1);
    int number = 1;
    for (const auto &item : main_items)
        menu_add_item(*menu, number++, 0, item.name, item.description);
}

} // namespace

void app_set_operation(char key, void (*op)(void))
{
    operations[(uint8_t)key] = op;
}

char app_read_menu_switch(int argc, char **argv)
{
    for (int i = 0; i < argc; i++) {
        const char *a = argv[i];
        if (a && a[0] == '/' && (a[1] == 'M' || a[1] == 'm') && a[2] == ':') {
            return (char)ascii_upper((unsigned char)a[3]);
        }
    }
    return 0;
}

void app_unscramble_text(char *text)
{
    for (char *p = text; *p; p++)
        *p = (char)(uint8_t)((uint8_t)*p - APP_SCRAMBLE_SHIFT);
}

void app_draw_banner(void)
{
    border_row(0, BOX_TOP_LEFT, BOX_TOP_RIGHT);
    border_row(22, BOX_TOP_LEFT, BOX_TOP_RIGHT);
    side_row(1);
    side_row(2);
    side_row(23);
    border_row(3, BOX_BOTTOM_LEFT, BOX_BOTTOM_RIGHT);
    border_row(24, BOX_BOTTOM_LEFT, BOX_BOTTOM_RIGHT);

    char line[128];
    snprintf(line, sizeof line, "Cartova Version %s", VERSION);
    scr_put_text(2, 1, line, attr_normal);
    char left[sizeof banner_left], right[sizeof banner_right];
    memcpy(left, banner_left, sizeof left);
    memcpy(right, banner_right, sizeof right);
    app_unscramble_text(left);
    app_unscramble_text(right);
    snprintf(line, sizeof line, "%-30s %45s", left, right);
    scr_put_text(2, 2, line, attr_normal);
}

void app_flush_keyboard(void)
{
    while (kbd_ready())
        kbd_read();
}

void app_out_of_memory_notice(MemCaller caller)
{
    msg_error(caller == MEM_FROM_ALLOC ? " *** Out of memory -- must exit *** (press any key) *** "
                                       : " *** Out of memory -- must exit (press any key) *** ");
    if (kbd_read() == KEY_EXTENDED)
        kbd_read(); // the scan code of an extended key
}

// The main loop, one cycle at a time:
//
//   menu shown --Esc--------------------------------> leaving
//        |
//        +--key--> operation --returns--------------> menu shown
//                      |
//                      +--app_abort(1)--> notice ----> menu shown
//                      +--app_abort(10)-------------> leaving
//                      +--app_abort(other)----------> menu shown
//                      +--app_end_program(status)---> ended (status)
//
// The try around each cycle is the recovery point: every abort of an
// operation lands there, and the next cycle arms it again.
int16_t app_main(int argc, char **argv)
{
    if (argc < 2)
        return -1;
    read_start_dir(app_target_dir);
    read_start_dir(app_source_dir);
    app_boundary_dir[0] = 0;

    char letter = app_read_menu_switch(argc, argv);
    HeldMenu held; // the main menu of this run, destroyed however app_main is left
    bool leave = false, open = false;
    try {
        build_main_menu(&held.p);
        scr_hide_cursor();
        if (letter) {
            scr_clear_screen();
            app_draw_banner();
            msg_prompt(MAIN_PROMPT, attr_chosen);
        } else {
            msg_clear();
        }
        menu_open(held.p);
        open = true;
    } catch (const AppAbort &) {
        leave = true; // out of memory before the menu could open
    }

    int last = letter;
    while (!leave) {
        try {
            int key = menu_run(held.p, last);
            last = key;
            if (key == 0)
                leave = true;
            else if (operations[(uint8_t)key])
                operations[(uint8_t)key]();
        } catch (const AppAbort &abort) {
            if (abort.code == APP_ABORT_ERROR)
                msg_notice(ERROR_NOTICE);
            else if (abort.code == APP_ABORT_NO_MEMORY)
                leave = true;
        } catch (const AppExit &exit) {
            // The operation has handed over and ended the program.
            return exit.status;
        }
    }

    if (open)
        menu_close(held.p);
    app_hand_over(HUB_PROGRAM, letter ? HUB_TAIL_OWN_SCREEN : HUB_TAIL);
    msg_status("WAIT...", ATTR_WAIT);
    return 0;
}
