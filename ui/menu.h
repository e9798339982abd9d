// Menus and yes/no prompts. A menu is a double-framed box of one-line
// items; item number n is drawn on row `row` + n. A menu owns its title
// copy, its items and their copies; menu_destroy frees them all. While open
// it holds up to two saved areas (title, box) that menu_close gives back.
#pragma once

#include <cstdint>

struct MenuItem {
    MenuItem *next;
    uint8_t key;    // upper case
    uint8_t number; // line in the box
    char *name;
    char *description;
};

struct MenuWindow {
    char *title;
    uint8_t esc_allowed;
    int16_t row;
    int16_t col;
    int16_t width;
    int16_t height;
    int16_t item_count;
    MenuItem *items;
};

MenuWindow *menu_create(int col, int row, const char *title, int esc_allowed);
int menu_add_item(MenuWindow *menu, int number, int key, const char *name, const char *description);
void menu_open(MenuWindow *menu);
void menu_draw_item(MenuWindow *menu, MenuItem *item, uint8_t attr);
int menu_run(MenuWindow *menu, int initial_key);
void menu_close(MenuWindow *menu);
void menu_destroy(MenuWindow *menu);
int menu_add_lines(MenuWindow *menu, const char *text);
// A menu destroyed with menu_destroy when the holder goes out of scope
// (also when an abort passes through); the screen stays as it is.
struct HeldMenu {
    MenuWindow *p = nullptr;
    HeldMenu() = default;
    explicit HeldMenu(MenuWindow *menu) : p(menu) {}
    HeldMenu(const HeldMenu &) = delete;
    HeldMenu &operator=(const HeldMenu &) = delete;
    ~HeldMenu() { menu_destroy(p); }
};

// 1 Yes, 0 No, 27 Esc.
int menu_ask_yes_no(int col, int row, const char *question, const char *yes_description,
                    const char *no_description);
