// Table record access: block capacity and when blocks are written, inserts
// moving the rest of the file, records waiting in the block, the deleted
// flag, and the error numbers of reading, writing, flushing and moving.
#include "tests/dbf/dbf_fixture.h"

namespace
{

constexpr size_t BODY = 52;    // bif_like records are 53 bytes
constexpr size_t HEADER = 162; // 32 + 4 x 32 + 2

class RecordTest : public DbfTest
{
  protected:
    TableFile *t = nullptr;

    // A table of bif_like records 1..n written through the library, closed.
    void make(int n, const char *name = "T.DBF")
    {
        std::vector<FieldDef> f = bif_like();
        ASSERT_EQ(dbf_create(name, (uint8_t)f.size(), f.data()), DBF_OK);
        ASSERT_EQ(dbf_open(name, &t), DBF_OK);
        for (int i = 1; i <= n; i++)
            ASSERT_EQ(dbf_insert_record(t, i, body_for(i, BODY).data()), DBF_OK);
        ASSERT_EQ(dbf_close(t), DBF_OK);
        t = nullptr;
    }
    void open(const char *name = "T.DBF") { ASSERT_EQ(dbf_open(name, &t), DBF_OK); }
    std::string read(int32_t n, uint8_t *deleted = nullptr)
    {
        char b[BODY];
        uint8_t del = 0;
        EXPECT_EQ(dbf_read_record(t, n, b, &del), DBF_OK) << n;
        if (deleted)
            *deleted = del;
        return std::string(b, BODY);
    }
    // The records of the file, straight from its bytes.
    std::vector<std::string> file_records(const char *name = "T.DBF")
    {
        std::string s = bytes(name);
        std::vector<std::string> out;
        uint32_t count = get_u32le((const uint8_t *)&s[4]);
        for (uint32_t i = 0; i < count; i++)
            out.push_back(s.substr(HEADER + i * (BODY + 1), BODY + 1));
        return out;
    }
    int32_t count()
    {
        int32_t n = -1;
        EXPECT_EQ(dbf_record_count(t, &n), DBF_OK);
        return n;
    }
};

// Twenty appends of 53-byte records: the block (capacity 9) goes to the file
// after records 9 and 18 and at close, each time followed by 0x1A.
TEST_F(RecordTest, AppendsAreWrittenOncePerBlock)
{
    make(0);
    open();
    ASSERT_EQ(t->block_capacity, 9);
    for (int i = 1; i <= 20; i++) {
        int writes = dos_op_count(DOS_OP_WRITE);
        ASSERT_EQ(dbf_insert_record(t, i, body_for(i, BODY).data()), DBF_OK);
        EXPECT_EQ(count(), i);
        bool written = i == 9 || i == 18;
        EXPECT_EQ(dos_op_count(DOS_OP_WRITE) - writes, written ? 1 : 0) << i;
        size_t stored = i >= 18 ? 18 : (i >= 9 ? 9 : 0);
        std::string s = bytes("T.DBF");
        ASSERT_EQ(s.size(), HEADER + stored * 53 + 1) << i;
        EXPECT_EQ(s.back(), '\x1a');
        // The header count waits for the close.
        EXPECT_EQ(get_u32le((const uint8_t *)&s[4]), 0u);
    }
    int writes = dos_op_count(DOS_OP_WRITE);
    ASSERT_EQ(dbf_close(t), DBF_OK);
    EXPECT_EQ(dos_op_count(DOS_OP_WRITE) - writes, 2); // records 19-20, then the header
    std::string s = bytes("T.DBF");
    ASSERT_EQ(s.size(), HEADER + 20 * 53 + 1);
    EXPECT_EQ(s.back(), '\x1a');
    EXPECT_EQ(get_u32le((const uint8_t *)&s[4]), 20u);
    std::vector<std::string> r = file_records();
    for (int i = 1; i <= 20; i++)
        EXPECT_EQ(r[i - 1], " " + body_for(i, BODY)) << i;
}

TEST_F(RecordTest, InsertAtStartMovesRecordsAndEndOfFile)
{
    make(3);
    open();
    ASSERT_EQ(dbf_insert_record(t, 1, body_for(100, BODY).data()), DBF_OK);
    EXPECT_EQ(count(), 4);
    EXPECT_EQ(t->state, TBL_INSERT);
    EXPECT_EQ(read(1), body_for(100, BODY)); // waiting in the block
    EXPECT_EQ(read(2), body_for(1, BODY));   // the block is written first
    EXPECT_EQ(read(4), body_for(3, BODY));
    ASSERT_EQ(dbf_close(t), DBF_OK);
    std::string s = bytes("T.DBF");
    ASSERT_EQ(s.size(), HEADER + 4 * 53 + 1);
    EXPECT_EQ(s.back(), '\x1a');
    std::vector<std::string> r = file_records();
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0], " " + body_for(100, BODY));
    EXPECT_EQ(r[1], " " + body_for(1, BODY));
    EXPECT_EQ(r[3], " " + body_for(3, BODY));
}

// A run of inserts at n, n + 1, ... moves the rest of the file once per
// block; the tail here is longer than one 16384-byte chunk.
TEST_F(RecordTest, RunOfInsertsMovesTheFileOncePerBlock)
{
    make(700); // 37100 bytes of records: three chunks
    open();
    std::vector<std::string> model;
    for (int i = 1; i <= 700; i++)
        model.push_back(body_for(i, BODY));
    int shifts_before = dos_op_count(DOS_OP_WRITE);
    for (int i = 0; i < 12; i++) {
        ASSERT_EQ(dbf_insert_record(t, 5 + i, body_for(1000 + i, BODY).data()), DBF_OK);
        model.insert(model.begin() + 4 + i, body_for(1000 + i, BODY));
    }
    // Nine inserts filled the block: one move of three chunks, one block write.
    EXPECT_EQ(dos_op_count(DOS_OP_WRITE) - shifts_before, 3 + 1);
    EXPECT_EQ(count(), 712);
    for (int i = 1; i <= 712; i += 37)
        EXPECT_EQ(read(i), model[i - 1]) << i;
    ASSERT_EQ(dbf_close(t), DBF_OK);
    std::vector<std::string> r = file_records();
    ASSERT_EQ(r.size(), 712u);
    for (size_t i = 0; i < r.size(); i++)
        ASSERT_EQ(r[i], " " + model[i]) << i;
    EXPECT_EQ(bytes("T.DBF").size(), HEADER + 712 * 53 + 1);
}

TEST_F(RecordTest, WaitingRecordsCanBeReadAndOverwritten)
{
    make(2);
    open();
    ASSERT_EQ(dbf_insert_record(t, 3, body_for(3, BODY).data()), DBF_OK);
    ASSERT_EQ(dbf_insert_record(t, 4, body_for(4, BODY).data()), DBF_OK);
    EXPECT_EQ(read(3), body_for(3, BODY));
    ASSERT_EQ(dbf_write_record(t, 3, body_for(33, BODY).data()), DBF_OK);
    EXPECT_EQ(t->state, TBL_APPEND); // still one run
    EXPECT_EQ(read(3), body_for(33, BODY));
    EXPECT_EQ(bytes("T.DBF").size(), HEADER + 2 * 53 + 1); // nothing written yet
    int writes = dos_op_count(DOS_OP_WRITE);
    ASSERT_EQ(dbf_close(t), DBF_OK);
    EXPECT_EQ(dos_op_count(DOS_OP_WRITE) - writes, 2); // the run with the overwrite, header
    std::vector<std::string> r = file_records();
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[2], " " + body_for(33, BODY));
    EXPECT_EQ(r[3], " " + body_for(4, BODY));
}

TEST_F(RecordTest, OverwritesAreWrittenInPlace)
{
    make(30);
    open();
    ASSERT_EQ(dbf_write_record(t, 12, body_for(120, BODY).data()), DBF_OK);
    EXPECT_EQ(t->state, TBL_OVERWRITE);
    ASSERT_EQ(dbf_write_record(t, 13, body_for(130, BODY).data()), DBF_OK);
    EXPECT_EQ(read(13), body_for(130, BODY));
    // A record outside the block: the block goes to the file first.
    ASSERT_EQ(dbf_write_record(t, 29, body_for(290, BODY).data()), DBF_OK);
    std::vector<std::string> r = file_records();
    EXPECT_EQ(r[11], " " + body_for(120, BODY));
    EXPECT_EQ(r[12], " " + body_for(130, BODY));
    EXPECT_EQ(r[28], " " + body_for(29, BODY));
    // An insert after overwrites writes them first and starts a new run.
    ASSERT_EQ(dbf_insert_record(t, 31, body_for(31, BODY).data()), DBF_OK);
    EXPECT_EQ(file_records()[28], " " + body_for(290, BODY));
    ASSERT_EQ(dbf_close(t), DBF_OK);
    r = file_records();
    ASSERT_EQ(r.size(), 31u);
    EXPECT_EQ(r[30], " " + body_for(31, BODY));
    EXPECT_EQ(bytes("T.DBF").size(), HEADER + 31 * 53 + 1);
}

// Walking a table costs one read per block.
TEST_F(RecordTest, OneReadPerBlockWhenWalking)
{
    make(100);
    open();
    int reads = dos_op_count(DOS_OP_READ);
    for (int i = 1; i <= 100; i++)
        EXPECT_EQ(read(i), body_for(i, BODY));
    // 512-byte blocks hold 9 whole records of 53 bytes.
    EXPECT_EQ(dos_op_count(DOS_OP_READ) - reads, 12);
    EXPECT_EQ(t->state, TBL_CLEAN);
    ASSERT_EQ(dbf_close(t), DBF_OK);
}

TEST_F(RecordTest, DeletedFlag)
{
    make(3);
    std::string s = bytes("T.DBF");
    s[HEADER + 53] = '*';
    s[HEADER + 2 * 53] = 'x';
    write_file("T.DBF", s);
    open();
    uint8_t del = 9;
    EXPECT_EQ(read(1, &del), body_for(1, BODY));
    EXPECT_EQ(del, 0);
    EXPECT_EQ(read(2, &del), body_for(2, BODY));
    EXPECT_EQ(del, 1);
    read(3, &del);
    EXPECT_EQ(del, 1);
    ASSERT_EQ(dbf_write_record(t, 2, body_for(2, BODY).data()), DBF_OK);
    EXPECT_EQ(read(2, &del), body_for(2, BODY));
    EXPECT_EQ(del, 0);
    ASSERT_EQ(dbf_close(t), DBF_OK);
    EXPECT_EQ(bytes("T.DBF")[HEADER + 53], ' ');
    EXPECT_EQ(bytes("T.DBF")[HEADER + 2 * 53], 'x');
}

TEST_F(RecordTest, RecordNumbersOutOfRange)
{
    make(3);
    open();
    char b[BODY] = {};
    uint8_t del;
    static const struct {
        const char *op;
        int32_t n;
        int16_t error;
    } cases[] = {
        {"read", 4, 401},  {"read", 0, 401},   {"read", -1, 401},  {"write", 4, 701},
        {"write", 0, 701}, {"insert", 5, 501}, {"insert", 0, 501}, {"insert", -7, 501},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + std::to_string(c.n));
        dbf_error = 0;
        int16_t rc = !strcmp(c.op, "read")    ? dbf_read_record(t, c.n, b, &del)
                     : !strcmp(c.op, "write") ? dbf_write_record(t, c.n, b)
                                              : dbf_insert_record(t, c.n, b);
        EXPECT_EQ(rc, DBF_NO_RECORD);
        EXPECT_EQ(dbf_error, c.error);
    }
    // Records waiting in the block count.
    ASSERT_EQ(dbf_insert_record(t, 4, b), DBF_OK);
    EXPECT_EQ(dbf_read_record(t, 4, b, &del), DBF_OK);
    EXPECT_EQ(dbf_insert_record(t, 6, b), DBF_NO_RECORD);
    EXPECT_EQ(dbf_insert_record(t, 5, b), DBF_OK);
    ASSERT_EQ(dbf_close(t), DBF_OK);
}

// A header that counts more records than the file holds.
TEST_F(RecordTest, FileShorterThanItsCount)
{
    make(3);
    std::string s = bytes("T.DBF");
    put_u32le((uint8_t *)&s[4], 50);
    write_file("T.DBF", s);
    open();
    char b[BODY];
    uint8_t del;
    EXPECT_EQ(dbf_read_record(t, 3, b, &del), DBF_OK);
    EXPECT_EQ(dbf_read_record(t, 20, b, &del), DBF_FAIL);
    EXPECT_EQ(dbf_error, 404);
    EXPECT_EQ(dbf_write_record(t, 30, b), DBF_FAIL);
    EXPECT_EQ(dbf_error, 704);
    ASSERT_EQ(dbf_close(t), DBF_OK);
    EXPECT_EQ(bytes("T.DBF"), s);
}

TEST_F(RecordTest, ReadAndWriteFailures)
{
    make(20);
    std::string before = bytes("T.DBF");
    char b[BODY];
    uint8_t del;
    static const struct {
        const char *what;
        int prepare; // 0 nothing, 1 read record 1 first (block held), 2 release the block
        const char *op;
        DosOp fault;
        int16_t status, error;
    } cases[] = {
        {"read: positioning", 0, "read", DOS_OP_SEEK, DBF_FAIL, 402},
        {"read: read", 0, "read", DOS_OP_READ, DBF_FAIL, 403},
        {"write without block: load", 2, "write", DOS_OP_READ, DBF_FAIL, 702},
        {"write without block: seek", 2, "write", DOS_OP_SEEK, DBF_FAIL, 702},
        {"write after a block: load", 1, "write", DOS_OP_READ, DBF_FAIL, 703},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        open();
        if (c.prepare == 1)
            read(1);
        if (c.prepare == 2) {
            mem_free(t->block);
            t->block = nullptr;
        }
        dos_fault_set(c.fault, 1);
        dbf_error = 0;
        int16_t rc =
            !strcmp(c.op, "read") ? dbf_read_record(t, 15, b, &del) : dbf_write_record(t, 15, b);
        EXPECT_EQ(rc, c.status);
        EXPECT_EQ(dbf_error, c.error);
        EXPECT_EQ(t->block, nullptr); // released with the failure
        dos_fault_clear();
        // The table stays usable.
        EXPECT_EQ(read(15), body_for(15, BODY));
        ASSERT_EQ(dbf_close(t), DBF_OK);
        EXPECT_EQ(bytes("T.DBF"), before);
    }
}

// Every failure of writing the block: the status the operations return, the
// error number, the block released and the records in it lost.
TEST_F(RecordTest, FlushFailures)
{
    static const struct {
        const char *what;
        int kind; // 0 append run, 1 insert run, 2 overwrite
        const char *trigger;
        DosOp fault;
        int nth;
        DosFault how;
        int16_t error;
    } cases[] = {
        {"append: seek", 0, "read", DOS_OP_SEEK, 1, DOS_FAULT_FAIL, 1201},
        {"append: short write", 0, "read", DOS_OP_WRITE, 1, DOS_FAULT_SHORT, 1206},
        {"append: write fails", 0, "write", DOS_OP_WRITE, 1, DOS_FAULT_FAIL, 1206},
        {"insert: seek to records", 1, "read", DOS_OP_SEEK, 1, DOS_FAULT_FAIL, 1202},
        {"insert: seek to last chunk", 1, "read", DOS_OP_SEEK, 2, DOS_FAULT_FAIL, 1211},
        {"insert: read of a chunk", 1, "read", DOS_OP_READ, 1, DOS_FAULT_FAIL, 1212},
        {"insert: seek to its new place", 1, "read", DOS_OP_SEEK, 3, DOS_FAULT_FAIL, 1213},
        {"insert: chunk write short", 1, "read", DOS_OP_WRITE, 1, DOS_FAULT_SHORT, 1214},
        {"insert: seek to next chunk", 1, "read", DOS_OP_SEEK, 4, DOS_FAULT_FAIL, 1215},
        {"insert: seek to the end offset", 1, "read", DOS_OP_SEEK, 8, DOS_FAULT_FAIL, 1216},
        {"insert: block write short", 1, "insert", DOS_OP_WRITE, 4, DOS_FAULT_SHORT, 1206},
        {"overwrite: seek", 2, "read", DOS_OP_SEEK, 1, DOS_FAULT_FAIL, 1203},
        {"overwrite: short write", 2, "insert", DOS_OP_WRITE, 1, DOS_FAULT_SHORT, 1206},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        make(700);
        open();
        char b[BODY];
        uint8_t del;
        std::string body = body_for(9999, BODY);
        if (c.kind == 0)
            ASSERT_EQ(dbf_insert_record(t, 701, body.data()), DBF_OK);
        else if (c.kind == 1)
            ASSERT_EQ(dbf_insert_record(t, 2, body.data()), DBF_OK);
        else
            ASSERT_EQ(dbf_write_record(t, 650, body.data()), DBF_OK);
        uint8_t state = t->state;
        dos_fault_set(c.fault, c.nth, c.how);
        dbf_error = 0;
        int16_t rc;
        if (!strcmp(c.trigger, "read"))
            rc = dbf_read_record(t, 300, b, &del);
        else if (!strcmp(c.trigger, "write"))
            rc = dbf_write_record(t, 300, b);
        else
            rc = dbf_insert_record(t, 100, b);
        EXPECT_EQ(rc, DBF_WRITE_FAILED);
        EXPECT_EQ(dbf_error, c.error);
        EXPECT_EQ(t->block, nullptr);
        EXPECT_EQ(t->block_count, 0);
        EXPECT_EQ(t->state, state); // the slot keeps its state
        dos_fault_clear();
        EXPECT_EQ(count(), 700); // the waiting record is lost
        ASSERT_EQ(dbf_close(t), DBF_OK);
    }
}

TEST_F(RecordTest, MemoryFailures)
{
    make(5);
    open();
    mem_no_abort = 1;
    char b[BODY] = {};
    uint8_t del;
    // No block held: every operation must obtain one.
    static const char *ops[] = {"read", "write", "insert"};
    for (const char *op : ops) {
        SCOPED_TRACE(op);
        mem_free(t->block);
        t->block = nullptr;
        mem_fail_next(1);
        dbf_error = 0;
        int16_t rc = !strcmp(op, "read")    ? dbf_read_record(t, 2, b, &del)
                     : !strcmp(op, "write") ? dbf_write_record(t, 2, b)
                                            : dbf_insert_record(t, 2, b);
        EXPECT_EQ(rc, DBF_FAIL);
        EXPECT_EQ(dbf_error, 3301);
    }
    // The move buffer of an insert.
    ASSERT_EQ(dbf_insert_record(t, 2, b), DBF_OK);
    mem_fail_next(1);
    EXPECT_EQ(dbf_close(t), DBF_WRITE_FAILED);
    EXPECT_EQ(dbf_error, 1210);
}

TEST_F(RecordTest, FlushInUnknownState)
{
    make(2);
    open();
    ASSERT_EQ(dbf_write_record(t, 1, body_for(5, BODY).data()), DBF_OK);
    t->state = 3;
    EXPECT_EQ(dbf_flush(t), DBF_FAIL);
    EXPECT_EQ(dbf_error, 1205);
    EXPECT_EQ(t->block, nullptr);
    t->state = TBL_CLEAN;
    ASSERT_EQ(dbf_close(t), DBF_OK);
}

TEST_F(RecordTest, ShiftTailMovesAStretchUp)
{
    // A file of 40000 numbered bytes; move 33000 bytes from offset 5000 up
    // by 700, measured from a start position of 100.
    std::string s(40000, '\0');
    for (size_t i = 0; i < s.size(); i++)
        s[i] = (char)(i * 7 + i / 251);
    write_file("S.BIN", s);
    int fd;
    ASSERT_EQ(dos_open("S.BIN", DOS_READ_WRITE, &fd), DOS_OK);
    int32_t pos;
    ASSERT_EQ(dos_seek(fd, 100, DOS_SEEK_SET, &pos), DOS_OK);
    ASSERT_EQ(dbf_shift_tail((int16_t)fd, 4900, 1234, 33000, 700), DBF_OK);
    ASSERT_EQ(dos_seek(fd, 0, DOS_SEEK_CUR, &pos), DOS_OK);
    EXPECT_EQ(pos, 100 + 1234);
    ASSERT_EQ(dos_close(fd), DOS_OK);
    std::string e = s;
    e.replace(5700, 33000, s.substr(5000, 33000));
    EXPECT_EQ(bytes("S.BIN"), e);
}

} // namespace
