// The program frame of orbutil: start-up, the main menu loop with its
// recovery point, the banner and the switch letter.
//
// The frame is two libraries. The low one (frame_base: frame/abort.h,
// dirs.h, handover.h, list.h, mem.h) lies below the user interface and is
// shared with orbglyph; the main loop and the launchers (frame: app.h,
// launch.h) lie above it and run the operations. A program's main needs
// only this header: it brings the low half's headers with it.
#pragma once

#include <cstdint>

#include "frame/abort.h"
#include "frame/dirs.h"
#include "frame/handover.h"
#include "frame/mem.h"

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
// Reads and discards keys while one is waiting.
void app_flush_keyboard(void);
