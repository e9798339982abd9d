// The abort protocol: every fatal condition of an operation gives up with
// app_abort and a code, which returns control straight to the innermost
// recovery point; a launcher that has handed over ends the program with
// app_end_program.
//
// app_abort throws AppAbort with its code; a recovery point is a try/catch
// around the guarded work (the main loop's cycle, Prepare's build). Nothing
// else catches AppAbort. app_end_program throws AppExit, which only
// app_main catches (frame/app.h).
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

// Ending the program from inside an operation (a launcher after its
// hand-over): app_main returns the status at once, without the leaving
// steps of the main menu (no menu restore, no hand-over to ORBHUB.EXE, no
// "WAIT...").
struct AppExit {
    int16_t status;
};

[[noreturn]] void app_end_program(int16_t status);
