// Pick lists: a single-framed, scrollable column of text lines in which the
// user moves a highlighted current line and chooses it with Enter or backs
// out with Esc. The prompt line shows "(Item %d of %d)" for the current
// line; slash or backslash asks for a match string and jumps to the first
// line at or after it.
//
// Geometry: the frame's top-left corner is (col, row); the inner area is
// width - 2 columns by height - 2 lines (V visible lines). Display line k
// (1 to V) is screen row row + k; texts start at column col + 1. A text
// longer than the inner width is cut at the right frame.
//
// Ownership: a PickList owns its items, their texts and its help copy from
// pick_create to pick_free; read a chosen item's text before pick_free. On
// screen it lives from pick_show to pick_close (one saved area; close in
// last-shown, first-closed order).
//
// Calling order: pick_create, pick_add for each line, pick_show, optionally
// pick_run, then pick_close and pick_free.
//
// Keys of pick_run (0,n is an extended key):
//   Up Left Shift+Tab Backspace    previous line (scrolls at the top)
//   Down Right Tab Space           next line (scrolls at the bottom)
//   Home End PgUp PgDn             first, last, a page up or down
//   / or \                         match string
//   Enter  choose                  Esc  none
//   anything else, and any move on an empty list, the short beep.
#pragma once

#include <cstdint>

struct PickItem {
    PickItem *next;
    int16_t index; // 1-based position in the list
    char *text;    // own copy, or null
};

struct PickList {
    int16_t col;
    int16_t row;
    int16_t width;  // outer, with the frame
    int16_t height; // outer, with the frame
    int16_t item_count;
    char *help; // own copy, or null
    PickItem *items;
};

// help may be null.
PickList *pick_create(int col, int row, int inner_width, int inner_height, const char *help);
// Appends a line (text may be null) and returns its item.
PickItem *pick_add(PickList *list, const char *text);
// Saves the screen under the frame, draws frame and items, shows the help
// on the status line.
void pick_show(PickList *list);
// The chosen item (left highlighted), or null after Esc or on an empty list.
PickItem *pick_run(PickList *list);
// Clears both message lines and restores the screen under the frame.
void pick_close(PickList *list);
// Frees the items, their texts, the help copy and the list; null is ignored.
void pick_free(PickList *list);

// A pick list freed with pick_free when the holder goes out of scope (also
// when an abort passes through); the screen stays as it is.
struct HeldPick {
    PickList *p = nullptr;
    HeldPick() = default;
    explicit HeldPick(PickList *list) : p(list) {}
    HeldPick(const HeldPick &) = delete;
    HeldPick &operator=(const HeldPick &) = delete;
    ~HeldPick() { pick_free(p); }
};
