// One-line text entry. entry_prompt shows a small double-framed window with
// an optional label and a bracketed field as wide as the longest text
// allowed, the help text on the status line, and runs the line editor in
// the field; the text never scrolls sideways.
//
// Results (16-bit signed): the number of characters in the field when Enter
// was pressed, counted before trimming (so an all-blank field gives a
// positive result and an empty text); 0 for Enter on an empty field; -1 for
// Esc. For 0 and -1 the caller's text becomes empty.
//
// The caller's text buffer holds at least max_len + 1 bytes; its initial
// text is edited (an initial text longer than max_len is cut to max_len).
// max_len is at least 1.
//
// Keys of the editor (overwrite mode at start; 0,n is an extended key):
//   32-126        typed: overwrite, or insert when insert mode is on
//   8 Backspace   one cell left (not on the first cell), then as Del
//   13 Enter      accept            27 Esc     blank the field, cancel
//   0,71 0,48     Home / Alt+B      0,79 0,18  End / Alt+E
//   0,75 0,36     Left / Alt+J      0,77 0,37  Right / Alt+K
//   0,82 Ins      toggle insert     0,83 Del   delete under the cursor
//   0,32 Alt+D    empty the field
//   anything else the short beep; moving off an edge the long beep.
#pragma once

#include <cstdint>

// The framed field with its window at (col, row); label and help may be
// null. On return the screen beneath the window is restored, the cursor is
// hidden and both message lines are clear.
int16_t entry_prompt(int col, int row, const char *label, const char *help, int max_len,
                     char *text);

// The editor alone, at the current cursor position. On Enter with a
// non-empty field the typed characters are copied into text; otherwise
// text is left as it was. Leaves the normal cursor shape set.
int16_t entry_edit_line(int max_len, char *text);

// Removes leading blanks and unprintable characters in place; returns how
// many were removed.
int entry_trim_leading(char *text);
// Removes trailing blanks and unprintable characters in place; returns the
// new length.
int entry_trim_trailing(char *text);
