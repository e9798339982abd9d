// Running out of memory inside the dialogs' building blocks: the abort
// leaves no half-made record behind.
#include <gtest/gtest.h>

#include "frame/app.h"
#include "frame/mem.h"
#include "platform/kbd.h"
#include "tests/support/support.h"
#include "tests/support/ui_support.h"
#include "ui/entry.h"
#include "ui/menu.h"
#include "ui/screen.h"

namespace
{

class OutOfMemoryTest : public ScreenTest
{
  protected:
    void SetUp() override
    {
        ScreenTest::SetUp();
        mem_no_abort = 0;
        mem_fail_next(0);
    }
    void TearDown() override
    {
        mem_fail_next(0);
        ScreenTest::TearDown();
    }
};

// Runs f with its nth allocation failing; true when it aborted with
// APP_ABORT_NO_MEMORY.
template <typename F> bool aborts_at(int nth, F f)
{
    mem_fail_next(nth);
    bool aborted = false;
    try {
        f();
    } catch (const AppAbort &a) {
        aborted = a.code == APP_ABORT_NO_MEMORY;
    }
    mem_fail_next(0);
    return aborted;
}

TEST_F(OutOfMemoryTest, MenuCreateAndAddItemFreeWhatTheyHadTaken)
{
    // menu_create: the window, the title copy. menu_add_item: the item,
    // the name copy, the description copy.
    for (int nth = 1; nth <= 2; nth++) {
        SCOPED_TRACE(nth);
        long live = mem_live_blocks();
        EXPECT_TRUE(aborts_at(nth, [] { menu_create(53, 5, "Mapfile Utilities", 1); }));
        EXPECT_EQ(mem_live_blocks(), live);
    }
    for (int nth = 1; nth <= 3; nth++) {
        SCOPED_TRACE(nth);
        MenuWindow *menu = menu_create(53, 5, "Mapfile Utilities", 1);
        long live = mem_live_blocks();
        EXPECT_TRUE(aborts_at(
            nth, [menu] { menu_add_item(menu, 1, 0, "Create", "Create a new mapfile"); }));
        EXPECT_EQ(mem_live_blocks(), live);
        EXPECT_EQ(menu->item_count, 0);
        EXPECT_EQ(menu->items, nullptr);
        menu_destroy(menu);
    }
}

TEST_F(OutOfMemoryTest, SaveAreaFreesItsRecordWhenTheCellsCannotBeHad)
{
    long live = mem_live_blocks();
    EXPECT_TRUE(aborts_at(2, [] { scr_save_area(10, 5, 3, 2); }));
    EXPECT_EQ(mem_live_blocks(), live);
    EXPECT_EQ(scr_saved_depth(), 0);
}

// The dialogs, failing at each of their allocations in turn: after the
// abort only the saved areas of the windows already open stay allocated
// (two blocks each; nothing is restored after an abort).
TEST_F(OutOfMemoryTest, DialogsGiveBackTheirMemoryWhenTheyAbort)
{
    static const struct {
        const char *name;
        void (*run)(void);
    } dialogs[] = {
        {"entry_prompt",
         [] {
             char text[9] = "";
             entry_prompt(0, 17, "Enter mapfile root name:  ", "help", 8, text);
         }},
        {"menu_ask_yes_no",
         [] {
             menu_ask_yes_no(0, 17,
                             "C:\\X.ORX already exists\nand will be overwritten.  Confirm:", "yes",
                             "no");
         }},
    };
    for (const auto &d : dialogs) {
        int aborts = 0;
        for (int nth = 1; nth <= 40; nth++) {
            SCOPED_TRACE(std::string(d.name) + " " + std::to_string(nth));
            kbd_clear();
            push_keys("Enter");
            long live = mem_live_blocks();
            if (!aborts_at(nth, d.run))
                break; // every allocation has had its turn
            aborts++;
            EXPECT_EQ(mem_live_blocks(), live + 2 * scr_saved_depth());
            drain_saved_areas();
            EXPECT_EQ(mem_live_blocks(), live);
        }
        EXPECT_GE(aborts, 5) << d.name;
    }
}

} // namespace
