// Out of memory inside dbf_open and ndx_open when the allocator aborts:
// the abort goes on, and the open leaves no slot taken, no file open and
// no block allocated behind it.
#include "tests/dbf/dbf_fixture.h"

#include "frame/app.h"

namespace
{

class OpenAbortTest : public DbfTest
{
  protected:
    // Runs open with the nth allocation from now failing; true when the
    // allocator aborted.
    bool aborts_at(int nth, const std::function<int16_t()> &open)
    {
        mem_fail_next(nth);
        bool aborted = false;
        try {
            int16_t rc = open();
            EXPECT_EQ(rc, DBF_OK) << "no abort: the open succeeds";
        } catch (const AppAbort &a) {
            EXPECT_EQ(a.code, APP_ABORT_NO_MEMORY);
            aborted = true;
        }
        mem_fail_next(0);
        return aborted;
    }
    // Nothing is held: every slot free, the lowest handle free again.
    void expect_nothing_held(void)
    {
        for (const TableFile &t : dbf_slots)
            EXPECT_EQ(t.state, TBL_FREE);
        for (const IndexFile &x : ndx_slots)
            EXPECT_EQ(x.in_use, 0);
        int h;
        ASSERT_EQ(dos_open("PROBE.DAT", DOS_READ, &h), DOS_OK);
        EXPECT_EQ(h, 5) << "the aborted open closed its file";
        dos_close(h);
    }
};

TEST_F(OpenAbortTest, TableOpenGivesEverythingBack)
{
    write_file("PROBE.DAT", "x");
    FieldDef f[2] = {};
    strcpy(f[0].name, "NAME");
    f[0].type = 'C';
    f[0].length = 20;
    strcpy(f[1].name, "NUMBER");
    f[1].type = 'C';
    f[1].length = 4;
    ASSERT_EQ(dbf_create("T.DBF", 2, f), DBF_OK);
    int aborts = 0;
    for (int nth = 1;; nth++) {
        SCOPED_TRACE(nth);
        long live = mem_live_blocks();
        TableFile *t = nullptr;
        if (!aborts_at(nth, [&] { return dbf_open("T.DBF", &t); })) {
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(dbf_close(t), DBF_OK);
            break;
        }
        aborts++;
        EXPECT_EQ(mem_live_blocks(), live);
        expect_nothing_held();
    }
    EXPECT_EQ(aborts, 3) << "header buffer, field list, block";
}

TEST_F(OpenAbortTest, IndexOpenGivesEverythingBack)
{
    write_file("PROBE.DAT", "x");
    ASSERT_EQ(ndx_create("I.NDX", "NAME", 10, 'C'), DBF_OK);
    long live = mem_live_blocks();
    IndexFile *x = nullptr;
    ASSERT_TRUE(aborts_at(1, [&] { return ndx_open("I.NDX", &x); }));
    EXPECT_EQ(mem_live_blocks(), live);
    expect_nothing_held();
    ASSERT_FALSE(aborts_at(2, [&] { return ndx_open("I.NDX", &x); }));
    EXPECT_EQ(ndx_close(x), DBF_OK);
}

} // namespace
