// Running out of memory inside the dialogs' building blocks: the abort
// leaves no half-made record behind.
#include <gtest/gtest.h>

#include "frame/app.h"
#include "frame/mem.h"
#include "tests/support/support.h"
#include "ui/menu.h"
#include "ui/screen.h"

namespace
{

class OutOfMemoryTest : public HeadlessTest
{
  protected:
    void SetUp() override
    {
        HeadlessTest::SetUp();
        while (scr_saved_depth() > 0)
            scr_restore_area(0, 0, 1, 1);
        mem_no_abort = 0;
        mem_fail_next(0);
    }
    void TearDown() override
    {
        mem_fail_next(0);
        HeadlessTest::TearDown();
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

} // namespace
