// Console input without echo (DOS functions 08h and 0Bh) as a byte queue.
// Plain keys give their byte; extended keys give 0 and then the PC scan code
// (Up 0,72; Shift+Tab 0,15; Alt+D 0,32 ...).
//
// In headless mode the queue is filled by the test (kbd_push); reading from
// an empty queue throws KbdStarved, so a test that runs out of keys fails at
// once instead of hanging. In screen and console mode an empty queue is
// refilled from the terminal (see term.h), the screen being redrawn first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

struct KbdStarved : std::runtime_error {
    KbdStarved() : std::runtime_error("program waited for a key but the key queue is empty") {}
};

int kbd_read(void);  // 08h: waits for and takes one byte
int kbd_ready(void); // 0Bh: 1 when a byte is waiting; never waits
void kbd_wait(void); // waits until a byte is waiting, without taking it
void kbd_push(const void *bytes, size_t n);
void kbd_push_text(const std::string &text);
void kbd_push_ext(uint8_t scan); // 0 then the scan code
void kbd_clear(void);
size_t kbd_pending(void);

// Bytes of the plain keys the programs use, and the byte that announces an
// extended key.
enum {
    KEY_EXTENDED = 0, // the scan code follows
    KEY_BACKSPACE = 8,
    KEY_TAB = 9,
    KEY_ENTER = 13,
    KEY_ESC = 27,
    KEY_SPACE = 32,
};

// Scan codes of the extended keys the program uses (after KEY_EXTENDED).
enum {
    KEY_SHIFT_TAB = 15,
    KEY_ALT_E = 18,
    KEY_ALT_D = 32,
    KEY_ALT_J = 36,
    KEY_ALT_K = 37,
    KEY_ALT_B = 48,
    KEY_HOME = 71,
    KEY_UP = 72,
    KEY_PGUP = 73,
    KEY_LEFT = 75,
    KEY_RIGHT = 77,
    KEY_END = 79,
    KEY_DOWN = 80,
    KEY_PGDN = 81,
    KEY_INS = 82,
    KEY_DEL = 83
};
