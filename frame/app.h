// The program frame of orbutil: start-up, the main menu loop, the abort
// protocol, the remembered directories and the hand-over to the program
// that runs next.
//
// Abort protocol: app_abort throws AppAbort with its code; the recovery
// point is a try/catch around the guarded work (the main loop's cycle, and
// Prepare's main pass). Nothing else catches AppAbort.
#pragma once

#include <cstdint>

#include "frame/mem.h"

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

// Ending the program from inside an operation (a launcher after its
// hand-over): app_end_program throws AppExit, which only app_main catches;
// app_main then returns the status at once, without the leaving steps of
// the main menu (no menu restore, no hand-over to ORBHUB.EXE, no "WAIT...").
struct AppExit {
    int16_t status;
};

[[noreturn]] void app_end_program(int16_t status);

constexpr int APP_DIR_SIZE = 132;
extern char app_target_dir[APP_DIR_SIZE];
extern char app_source_dir[APP_DIR_SIZE];
extern char app_boundary_dir[APP_DIR_SIZE];

// The fixed argument that marks a start by the product's own programs:
// three control characters (frame/marker.cpp, shared with orbglyph).
extern const char launch_marker[4];

// The program: returns the exit status (-1 without arguments, drawing
// nothing; else 0). Expects the terminal to be set up already.
int16_t app_main(int argc, char **argv);
// The letter of the first /M:x argument (argv[0] included) upper-cased; 0
// when there is none, or when the first one ends after the colon.
char app_read_menu_switch(int argc, char **argv);
void app_draw_banner(void);
// The banner texts are kept shifted up by this many (modulo 256) per byte.
constexpr uint8_t APP_SCRAMBLE_SHIFT = 0x2B;
// Shifts each byte back, in place, up to the first zero byte.
void app_unscramble_text(char *text);

// The operations of the main menu. Each operation's library stays out of
// the frame: the program's main (apps/orbutil.cpp) registers the operations
// it links, one per menu key, before it calls app_main. A chosen item
// without an operation brings the menu back at once. An operation returns
// normally or leaves with app_abort. A null op removes the key's operation.
// (A table, not weak symbols: a static library member that nothing
// references is never linked, so a strong definition could silently lose
// to a weak one.)
void app_set_operation(char key, void (*op)(void));

// orbutil's out-of-memory notice for mem_set_failure_notice: the message on
// the prompt line (msg_error), then one key is waited for and read.
void app_out_of_memory_notice(MemCaller caller);
// 0 when the program file does not exist (relative to the DOS current
// directory); else registers program and tail (null tail: "\r") with the
// program-switch service and returns 1. The caller then ends the program.
// Lives in frame/handover.cpp, which needs no screen code.
int app_hand_over(const char *program, const char *tail);
// Reads and discards keys while one is waiting.
void app_flush_keyboard(void);
