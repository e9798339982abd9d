// The host hints of the table and index library (dbf_hold_writes,
// ndx_hold_writes, ndx_read_whole): the same file bytes and the same keys
// with them as without, the same DOS calls, bad handles refused, and an
// index larger than asked left on disk.
#include "tests/dbf/dbf_fixture.h"

namespace
{

constexpr int KEYS = 600; // enough for splits up to a three-level tree

std::string key_of(int i)
{
    char k[9];
    snprintf(k, sizeof k, "%08d", (i * 7919) % 100003);
    return std::string(k, 8);
}

// The DOS calls of one run of fn, by operation.
std::vector<int> calls_of(const std::function<void()> &fn)
{
    std::vector<int> before, after;
    for (int op = 0; op < DOS_OP_COUNT; op++)
        before.push_back(dos_op_count((DosOp)op));
    fn();
    for (int op = 0; op < DOS_OP_COUNT; op++)
        after.push_back(dos_op_count((DosOp)op) - before[(size_t)op]);
    return after;
}

class HintTest : public DbfTest
{
};

TEST_F(HintTest, HeldIndexWritesTheSameFileWithTheSameCalls)
{
    std::vector<int> calls[2];
    for (int held : {0, 1}) {
        const char *name = held ? "HELD.NDX" : "PLAIN.NDX";
        calls[held] = calls_of([&] {
            ASSERT_EQ(ndx_create(name, "K", 8, 'C'), DBF_OK);
            IndexFile *x = nullptr;
            ASSERT_EQ(ndx_open(name, &x), DBF_OK);
            if (held) {
                EXPECT_EQ(ndx_hold_writes(x), DBF_OK);
            }
            for (int i = 0; i < KEYS; i++)
                ASSERT_EQ(ndx_insert(x, key_of(i).data(), i + 1), DBF_OK);
            EXPECT_EQ(ndx_close(x), DBF_OK);
        });
    }
    EXPECT_EQ(bytes("HELD.NDX"), bytes("PLAIN.NDX"));
    EXPECT_GT(bytes("PLAIN.NDX").size(), 3u * 512);
    EXPECT_EQ(calls[1], calls[0]);
}

TEST_F(HintTest, HeldTableWritesTheSameFileWithTheSameCalls)
{
    const std::vector<FieldDef> fields = bif_like();
    std::vector<int> calls[2];
    for (int held : {0, 1}) {
        const char *name = held ? "HELD.DBF" : "PLAIN.DBF";
        calls[held] = calls_of([&] {
            ASSERT_EQ(dbf_create(name, (uint8_t)fields.size(), fields.data()), DBF_OK);
            TableFile *t = nullptr;
            ASSERT_EQ(dbf_open(name, &t), DBF_OK);
            if (held) {
                EXPECT_EQ(dbf_hold_writes(t), DBF_OK);
            }
            for (int32_t n = 1; n <= 300; n++)
                ASSERT_EQ(dbf_insert_record(t, n, body_for(n, 52).data()), DBF_OK);
            for (int32_t n = 2; n <= 300; n += 37) {
                ASSERT_EQ(dbf_write_record(t, n, body_for(-n, 52).data()), DBF_OK);
                std::string back(52, '\0');
                uint8_t deleted;
                ASSERT_EQ(dbf_read_record(t, n, back.data(), &deleted), DBF_OK);
                EXPECT_EQ(back, body_for(-n, 52));
            }
            EXPECT_EQ(dbf_close(t), DBF_OK);
        });
    }
    EXPECT_EQ(bytes("HELD.DBF"), bytes("PLAIN.DBF"));
    EXPECT_EQ(calls[1], calls[0]);
}

TEST_F(HintTest, IndexReadWholeGivesTheSameKeysAndTooLargeStaysOnDisk)
{
    ASSERT_EQ(ndx_create("K.NDX", "K", 8, 'C'), DBF_OK);
    IndexFile *x = nullptr;
    ASSERT_EQ(ndx_open("K.NDX", &x), DBF_OK);
    for (int i = 0; i < KEYS; i++)
        ASSERT_EQ(ndx_insert(x, key_of(i).data(), i + 1), DBF_OK);
    ASSERT_EQ(ndx_close(x), DBF_OK);
    const uint32_t size = (uint32_t)bytes("K.NDX").size();

    // The walk as it reads with no hint, with an image, and with a limit
    // below the file's size (refused: the pages are read from the file).
    const struct {
        const char *name;
        uint32_t max; // 0: no hint
        int16_t status;
        int16_t error;
    } cases[] = {
        {"no hint", 0, DBF_OK, 0},
        {"whole", size, DBF_OK, 0},
        {"too large", size - 1, DBF_FAIL, 1702},
    };
    std::vector<std::string> walks;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(ndx_open("K.NDX", &x), DBF_OK);
        if (c.max) {
            dbf_error = 0;
            std::vector<int> calls =
                calls_of([&] { EXPECT_EQ(ndx_read_whole(x, c.max), c.status); });
            EXPECT_EQ(calls, std::vector<int>(DOS_OP_COUNT, 0)); // no DOS call of its own
            EXPECT_EQ(dbf_error, c.error);
        }
        std::string walk;
        uint8_t key[8];
        int32_t recno;
        while (ndx_next(x, key, &recno) == DBF_OK)
            walk += std::string((const char *)key, 8) + std::to_string(recno) + ";";
        EXPECT_EQ(dbf_error, 2010); // the walk ended at the last key
        EXPECT_EQ(ndx_close(x), DBF_OK);
        walks.push_back(walk);
    }
    EXPECT_EQ(walks[1], walks[0]);
    EXPECT_EQ(walks[2], walks[0]);
    EXPECT_EQ(bytes("K.NDX").size(), size); // walking wrote nothing
}

TEST_F(HintTest, BadHandlesAreRefused)
{
    const struct {
        const char *name;
        std::function<int16_t()> call;
        int16_t error;
    } cases[] = {
        {"table, null", [] { return dbf_hold_writes(nullptr); }, 390},
        {"table, free slot", [] { return dbf_hold_writes(&dbf_slots[0]); }, 390},
        {"index hold, null", [] { return ndx_hold_writes(nullptr); }, 1590},
        {"index hold, free slot", [] { return ndx_hold_writes(&ndx_slots[0]); }, 1590},
        {"index image, free slot", [] { return ndx_read_whole(&ndx_slots[0], 1 << 20); }, 1590},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        dbf_error = 0;
        EXPECT_EQ(c.call(), DBF_FAIL);
        EXPECT_EQ(dbf_error, c.error);
    }
}

} // namespace
