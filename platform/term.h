// The terminal side of the host layer.
//
// TERM_HEADLESS: no terminal at all; keys come from kbd_push (tests).
// TERM_SCREEN:   the full-screen presenter draws the video grid with ncursesw
//                and decodes the terminal's key sequences into the key queue.
// TERM_CONSOLE:  a line-mode console (orbglyph): output goes to stdout, a key
//                wait reads one raw byte from the terminal.
//
// term_init (screen and console mode) installs handlers so the terminal is
// restored on exit and on SIGINT, SIGTERM, SIGHUP and SIGQUIT, which also
// remove the run's scratch files (dos.h) before the program dies of the
// signal; SIGXFSZ is ignored from then on, so a write beyond the file-size
// limit fails as on a full disk. In screen mode a terminal smaller than
// 80x25 gets a message asking for a larger one instead of a broken picture.
#pragma once

enum TermMode { TERM_HEADLESS, TERM_SCREEN, TERM_CONSOLE };

// 0 on success; a message has been printed on failure.
int term_init(TermMode mode);
void term_end(void);
TermMode term_mode(void);
// Draw the grid on the terminal now (screen mode; otherwise nothing).
void term_refresh(void);
// Called by the key queue when it is empty (screen and console mode):
// redraws, waits up to timeout_ms for terminal input (-1: no limit, 0: only
// look) and queues the decoded keys.
void term_wait_keys(int timeout_ms);
// The speaker's bell: the terminal bell in screen mode, nothing otherwise.
void term_bell(void);
