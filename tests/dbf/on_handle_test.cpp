// Tables and indexes made and opened on a DOS handle the caller has
// already (a file made exclusively): the same bytes as by name, the name
// never opened again, the handle owned by the table or index from the open
// on, and the failures of each step.
#include "tests/dbf/dbf_fixture.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace
{

class OnHandleTest : public DbfTest
{
  protected:
    const FieldDef fields[2] = {{"NAME", 'C', 10, 0}, {"N", 'N', 5, 0}};
    // A new file's handle, made exclusively.
    int fresh(const char *name)
    {
        int h = -1;
        EXPECT_EQ(dos_create_new(name, &h), DOS_OK);
        return h;
    }
};

TEST_F(OnHandleTest, TableOnAHandleIsTheTableMadeByName)
{
    ASSERT_EQ(dbf_create("BYNAME.DBF", 2, fields), DBF_OK);
    int h = fresh("ONFD.DBF");
    ASSERT_EQ(dbf_create_on((int16_t)h, 2, fields), DBF_OK);
    EXPECT_EQ(bytes("ONFD.DBF"), bytes("BYNAME.DBF"));
    // The name goes elsewhere: the table is still the one on the handle.
    fs::rename(tmp / "ONFD.DBF", tmp / "AWAY.DBF");
    write_file("ONFD.DBF", "someone else's");
    TableFile *t = nullptr;
    ASSERT_EQ(dbf_open_on((int16_t)h, &t), DBF_OK);
    ASSERT_EQ(dbf_insert_record(t, 1, "ABCDEFGHIJ   12"), DBF_OK);
    ASSERT_EQ(dbf_close(t), DBF_OK);
    EXPECT_EQ(bytes("ONFD.DBF"), "someone else's");
    ASSERT_EQ(dbf_open("AWAY.DBF", &t), DBF_OK);
    int32_t n = 0;
    EXPECT_EQ(dbf_record_count(t, &n), DBF_OK);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(dbf_close(t), DBF_OK);
    // dbf_close closed the handle.
    EXPECT_EQ(dos_close(h), DOS_EBADF);
}

TEST_F(OnHandleTest, IndexOnAHandleIsTheIndexMadeByName)
{
    ASSERT_EQ(ndx_create("BYNAME.NDX", "KEY", 6, 'C'), DBF_OK);
    int h = fresh("ONFD.NDX");
    ASSERT_EQ(ndx_create_on((int16_t)h, "KEY", 6, 'C'), DBF_OK);
    EXPECT_EQ(bytes("ONFD.NDX"), bytes("BYNAME.NDX"));
    fs::rename(tmp / "ONFD.NDX", tmp / "AWAY.NDX");
    IndexFile *x = nullptr;
    ASSERT_EQ(ndx_open_on((int16_t)h, &x), DBF_OK);
    ASSERT_EQ(ndx_insert(x, "KEY001", 7), DBF_OK);
    ASSERT_EQ(ndx_close(x), DBF_OK);
    EXPECT_FALSE(fs::exists(tmp / "ONFD.NDX"));
    ASSERT_EQ(ndx_open("AWAY.NDX", &x), DBF_OK);
    char key[6];
    int32_t recno = 0;
    ASSERT_EQ(ndx_next(x, key, &recno), DBF_OK);
    EXPECT_EQ(std::string(key, 6), "KEY001");
    EXPECT_EQ(recno, 7);
    EXPECT_EQ(ndx_close(x), DBF_OK);
    EXPECT_EQ(dos_close(h), DOS_EBADF);
}

// Each failure has its number; the create leaves the handle open (the
// caller's), a failed open closes it and frees the slot.
TEST_F(OnHandleTest, FailuresOnAHandle)
{
    const int before = free_dos_handles();
    struct Case {
        const char *what;
        DosOp op; // the fault
        bool index;
        bool create; // the create fails (else the open)
        int16_t status, error;
    };
    static const Case cases[] = {
        {"table write", DOS_OP_WRITE, false, true, DBF_WRITE_FAILED, 108},
        {"table seek", DOS_OP_SEEK, false, false, DBF_FAIL, 209},
        {"table read", DOS_OP_READ, false, false, DBF_FAIL, 203},
        {"index write", DOS_OP_WRITE, true, true, DBF_WRITE_FAILED, 1306},
        {"index seek", DOS_OP_SEEK, true, false, DBF_FAIL, 1408},
        {"index read", DOS_OP_READ, true, false, DBF_FAIL, 1404},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(tmp / "NEW");
        int h = fresh("NEW");
        dos_fault_set(c.op, 1);
        int16_t rc =
            c.index ? ndx_create_on((int16_t)h, "K", 4, 'C') : dbf_create_on((int16_t)h, 2, fields);
        if (!c.create) {
            ASSERT_EQ(rc, DBF_OK);
            TableFile *t = nullptr;
            IndexFile *x = nullptr;
            rc = c.index ? ndx_open_on((int16_t)h, &x) : dbf_open_on((int16_t)h, &t);
        }
        dos_fault_clear();
        EXPECT_EQ(rc, c.status);
        EXPECT_EQ(dbf_error, c.error);
        EXPECT_EQ(dos_close(h), c.create ? DOS_OK : DOS_EBADF);
        EXPECT_EQ(free_dos_handles(), before);
    }

    // No free slot: the open fails with 201 / 1401 and closes the handle.
    TableFile *t[DBF_MAX_TABLES];
    IndexFile *x[NDX_MAX_INDEXES];
    ASSERT_EQ(dbf_create("T.DBF", 2, fields), DBF_OK);
    ASSERT_EQ(ndx_create("X.NDX", "K", 4, 'C'), DBF_OK);
    for (auto &p : t)
        ASSERT_EQ(dbf_open("T.DBF", &p), DBF_OK);
    for (auto &p : x)
        ASSERT_EQ(ndx_open("X.NDX", &p), DBF_OK);
    fs::remove(tmp / "NEW");
    int h = fresh("NEW");
    TableFile *one = nullptr;
    EXPECT_EQ(dbf_open_on((int16_t)h, &one), DBF_FAIL);
    EXPECT_EQ(dbf_error, 201);
    EXPECT_EQ(dos_close(h), DOS_EBADF);
    fs::remove(tmp / "NEW");
    h = fresh("NEW");
    IndexFile *other = nullptr;
    EXPECT_EQ(ndx_open_on((int16_t)h, &other), DBF_FAIL);
    EXPECT_EQ(dbf_error, 1401);
    EXPECT_EQ(dos_close(h), DOS_EBADF);
}

} // namespace
