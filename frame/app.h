// The program frame of orbutil: start-up, the main menu loop, the abort
// protocol, the remembered directories and the hand-over to the program
// that runs next.
//
// Abort protocol: app_abort throws AppAbort with its code; the recovery
// point is a try/catch around the guarded work (the main loop's cycle, and
// Prepare's main pass). Nothing else catches AppAbort.
#pragma once

#include <cstdint>

enum {
    APP_ABORT_ERROR = 1,
    APP_ABORT_NO_MEMORY = 10,
    APP_ABORT_PREPARE = 12,
    APP_ABORT_ESC = 27,
};

struct AppAbort {
    int16_t code;
};

[[noreturn]] void app_abort(int16_t code);

constexpr int APP_DIR_SIZE = 132;
extern char app_target_dir[APP_DIR_SIZE];
extern char app_source_dir[APP_DIR_SIZE];
extern char app_boundary_dir[APP_DIR_SIZE];

// The fixed argument that marks a start by the product's own programs.
extern const char launch_marker[4];

int16_t app_main(int argc, char **argv);
char app_read_menu_switch(int argc, char **argv);
void app_draw_banner(void);
void app_unscramble_text(char *text);
// 0 when the program file does not exist; else registers program and tail
// (null tail: "\r") with the program-switch service and returns 1.
int app_hand_over(const char *program, const char *tail);
void app_flush_keyboard(void);
