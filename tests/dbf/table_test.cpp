// Table files: new-table bytes, field rules, open checks, slots, closing
// and the header stamp, and every error number of create, open and close.
#include "tests/dbf/dbf_fixture.h"

namespace
{

// Drives the table layer through its public calls and checks both sides of each: the returned
// status and dbf_error, and the bytes left in the file. Tables come either from create, which goes
// through dbf_create, or from raw_table, which builds headers that dbf_create would refuse or
// never write. Failures are provoked by arming one DOS operation or allocation by its ordinal
// number just before the call under test. A successful call leaves dbf_error as it was, so loops
// over cases set it to 0 first. Handles point into the shared dbf_slots array, so a test must
// close what it opens.
class TableTest : public DbfTest
{
  protected:
    int16_t create(const std::string &name, const std::vector<FieldDef> &f)
    {
        // The count travels as one byte, so a list must stay below 256 fields to arrive with its
        // true length.
        return dbf_create(name.c_str(), (uint8_t)f.size(), f.data());
    }
    // A table file made by hand: header, descriptors, records.
    std::string raw_table(const std::vector<FieldDef> &f, int32_t count, int hl_extra = 2,
                          bool terminator = true)
    {
        // The sum leaves out the delete flag; the record length stored at offset 10 adds that one
        // byte, so a single field of 10 gives 11.
        int sum = 0;
        for (const FieldDef &d : f)
            sum += d.length;
        std::string s(32, '\0');
        s[0] = 0x03;
        // Bytes 1 to 3 are year less 1900, month and day, so these tables are dated 2 January
        // 1980.
        s[1] = 80;
        s[2] = 1;
        s[3] = 2;
        put_u32le((uint8_t *)&s[4], (uint32_t)count);
        // hl_extra counts the bytes between the last descriptor and the first record. One field
        // with the default 2 gives 32 + 32 + 2 = 66.
        put_u16le((uint8_t *)&s[8], (uint16_t)(32 + 32 * f.size() + hl_extra));
        put_u16le((uint8_t *)&s[10], (uint16_t)(sum + 1));
        for (const FieldDef &d : f) {
            std::string e(32, '\0');
            // The length is bounded at 11 because a name may fill its array without a NUL; shorter
            // names keep the zeros already in e.
            memcpy(&e[0], d.name, strnlen(d.name, 11));
            e[11] = d.type;
            e[16] = (char)d.length;
            e[17] = (char)d.decimals;
            s += e;
        }
        if (terminator)
            s += '\r';
        // The 0x0D is the first of the extra bytes, so only hl_extra - 1 zeros follow. Without the
        // terminator the text ends one byte short of the header length it declares.
        if (hl_extra >= 2)
            s += std::string((size_t)hl_extra - 1, '\0');
        return s;
    }
};

TEST_F(TableTest, NewTableBytes)
{
    // The lengths add up to 27, which makes records of 28 bytes with the delete flag. Five
    // descriptors give a header of 32 + 160 + 2 = 194 bytes, and the closing 0x1A makes the file
    // 195.
    std::vector<FieldDef> f = {field("SPDIR", 'C', 1), field("SSDIR", 'C', 1),
                               field("STYPE", 'C', 1), field("NAME", 'C', 20),
                               field("LIST", 'C', 4)};
    ASSERT_EQ(create("STREETS.STR", f), DBF_OK);
    std::vector<uint8_t> b = data("STREETS.STR");
    ASSERT_EQ(b.size(), 195u);
    uint8_t month, day, year;
    dbf_today(&month, &day, &year);
    EXPECT_EQ(b[0], 0x03);
    EXPECT_EQ(b[1], year);
    EXPECT_EQ(b[2], month);
    EXPECT_EQ(b[3], day);
    EXPECT_EQ(get_u32le(&b[4]), 0u);
    EXPECT_EQ(get_u16le(&b[8]), 194);
    EXPECT_EQ(get_u16le(&b[10]), 28);
    for (int i = 12; i < 32; i++)
        EXPECT_EQ(b[i], 0) << i;
    // Descriptors are 32 bytes each after the 32-byte header, so the fourth one, NAME, starts at
    // 128.
    EXPECT_EQ(std::string((char *)&b[32 + 3 * 32], 5), std::string("NAME\0", 5));
    // 192 is the first byte after the fifth descriptor: terminator, one zero, then the end mark
    // where the first record would go.
    EXPECT_EQ(b[192], 0x0D);
    EXPECT_EQ(b[193], 0x00);
    EXPECT_EQ(b[194], 0x1A);
    // Descriptor of NAME: name NUL-padded, type, zeros, length, decimals, zeros.
    const uint8_t *d = &b[32 + 3 * 32];
    for (int i = 4; i < 11; i++)
        EXPECT_EQ(d[i], 0);
    EXPECT_EQ(d[11], 'C');
    EXPECT_EQ(get_u32le(d + 12), 0u);
    EXPECT_EQ(d[16], 20);
    EXPECT_EQ(d[17], 0);
    for (int i = 18; i < 32; i++)
        EXPECT_EQ(d[i], 0);

    TableFile *t;
    ASSERT_EQ(dbf_open("STREETS.STR", &t), DBF_OK);
    EXPECT_EQ(t->record_length, 28);
    EXPECT_EQ(t->block_size, 512);
    // One byte of the block is not available to records: (512 - 1) / 28 gives 18 whole records.
    EXPECT_EQ(t->block_capacity, 18);
    EXPECT_EQ(t->header_length, 194);
    EXPECT_EQ(t->field_count, 5);
    EXPECT_STREQ(t->fields[3].name, "NAME");
    // Starts at a value no table can report, so a count that was never stored would show.
    int32_t n = -1;
    EXPECT_EQ(dbf_record_count(t, &n), DBF_OK);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(dbf_close(t), DBF_OK);
    // Only opened: the file is unchanged.
    EXPECT_EQ(data("STREETS.STR"), b);
}

// Type letters, lengths and decimals as stored.
TEST_F(TableTest, FieldRules)
{
    // The first three columns are what the caller asks for, the rest what must reach the file. C
    // loses its decimals, L, D and M get fixed lengths of 1, 8 and 10 whatever was asked, and N
    // keeps both numbers. Small letters are stored as capitals, and a memo field changes the
    // version byte to 0x83.
    static const struct {
        char type;
        uint8_t length, decimals;
        char stored_type;
        uint8_t stored_length, stored_decimals;
        uint8_t version;
    } cases[] = {
        {'C', 20, 3, 'C', 20, 0, 0x03}, {'c', 7, 0, 'C', 7, 0, 0x03},
        {'L', 5, 2, 'L', 1, 0, 0x03},   {'l', 0, 0, 'L', 1, 0, 0x03},
        {'D', 3, 0, 'D', 8, 0, 0x03},   {'d', 200, 0, 'D', 8, 0, 0x03},
        {'M', 0, 0, 'M', 10, 0, 0x83},  {'m', 99, 1, 'M', 10, 0, 0x83},
        {'N', 10, 2, 'N', 10, 2, 0x03}, {'n', 254, 4, 'N', 254, 4, 0x03},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(1, c.type) + " " + std::to_string(c.length));
        // A leading field of 2 bytes puts the field under test in the second descriptor, at offset
        // 64, and gives the record length a second part to add.
        std::vector<FieldDef> f = {field("A", 'C', 2), field("B", c.type, c.length, c.decimals)};
        ASSERT_EQ(create("T.DBF", f), DBF_OK);
        std::vector<uint8_t> b = data("T.DBF");
        EXPECT_EQ(b[0], c.version);
        EXPECT_EQ(b[64 + 11], (uint8_t)c.stored_type);
        EXPECT_EQ(b[64 + 16], c.stored_length);
        EXPECT_EQ(b[64 + 17], c.stored_decimals);
        // Delete flag, field A and the stored length, not the requested one: a D asked for with
        // 200 still gives 1 + 2 + 8 = 11.
        EXPECT_EQ(get_u16le(&b[10]), 1 + 2 + c.stored_length);
        TableFile *t;
        ASSERT_EQ(dbf_open("T.DBF", &t), DBF_OK);
        EXPECT_EQ(t->fields[1].type, c.stored_type);
        EXPECT_EQ(t->fields[1].length, c.stored_length);
        EXPECT_EQ(dbf_close(t), DBF_OK);
    }
}

TEST_F(TableTest, CreateRejectsBadFieldListsWithoutFile)
{
    std::vector<FieldDef> many(129, field("F", 'C', 1));
    // Sixteen fields of 250 reach exactly 4000, the largest sum accepted; the one-byte field added
    // next takes it to 4001.
    std::vector<FieldDef> sum4001(16, field("F", 'C', 250));
    sum4001.push_back(field("G", 'C', 1));
    FieldDef long_name = field("", 'C', 5);
    memcpy(long_name.name, "ELEVENCHARS", 11); // no NUL in the 11 bytes
    static const struct {
        const char *what;
        int count;
        int16_t error;
    } counts[] = {{"no fields", 0, 101}, {"129 fields", 129, 102}};
    for (const auto &c : counts) {
        SCOPED_TRACE(c.what);
        dbf_error = 0;
        // Called directly because the count must differ from the size of the list: the same 129
        // fields serve for the count of 0 as well.
        EXPECT_EQ(dbf_create("X.DBF", (uint8_t)c.count, many.data()), DBF_FAIL);
        EXPECT_EQ(dbf_error, c.error);
        // The list is checked before the file is created, so a refusal leaves nothing on disk.
        EXPECT_FALSE(dos_exists("X.DBF"));
    }
    // Not static, unlike the other case tables, because its rows copy the local lists built above.
    const struct {
        const char *what;
        std::vector<FieldDef> fields;
        int16_t error;
    } lists[] = {
        {"name of 11 characters", {field("A", 'C', 1), long_name}, 103},
        {"type X", {field("A", 'X', 1)}, 104},
        {"type #", {field("A", '#', 1)}, 104},
        {"type blank", {field("A", ' ', 1)}, 104},
        {"C of length 0", {field("A", 'C', 0)}, 105},
        {"N of length 0", {field("A", 'N', 0)}, 105},
        {"C of length 255", {field("A", 'C', 255)}, 105},
        {"lengths adding up to 4001", sum4001, 106},
    };
    for (const auto &c : lists) {
        SCOPED_TRACE(c.what);
        dbf_error = 0;
        EXPECT_EQ(create("X.DBF", c.fields), DBF_FAIL);
        EXPECT_EQ(dbf_error, c.error);
        EXPECT_FALSE(dos_exists("X.DBF"));
    }
    // The limits themselves are accepted.
    std::vector<FieldDef> sum4000(16, field("F", 'C', 250));
    EXPECT_EQ(create("OK1.DBF", sum4000), DBF_OK);
    std::vector<FieldDef> f128(128, field("F", 'C', 1));
    EXPECT_EQ(create("OK2.DBF", f128), DBF_OK);
    // Header, 128 descriptors, 0x0D, a zero and 0x1A: 4131 bytes.
    EXPECT_EQ(data("OK2.DBF").size(), 32u + 32 * 128 + 3);
    // Ten characters are the most that leave room for the NUL in the 11 name bytes, and 254 is the
    // longest C field.
    EXPECT_EQ(create("OK3.DBF", {field("TENCHARSXX", 'C', 254)}), DBF_OK);
    TableFile *t;
    ASSERT_EQ(dbf_open("OK1.DBF", &t), DBF_OK);
    EXPECT_EQ(t->block_size, 16384);
    // Records are 4001 bytes with the flag, and 16383 / 4001 gives 4.
    EXPECT_EQ(t->block_capacity, 4);
    EXPECT_EQ(dbf_close(t), DBF_OK);
    ASSERT_EQ(dbf_open("OK2.DBF", &t), DBF_OK);
    EXPECT_EQ(t->field_count, 128);
    EXPECT_EQ(dbf_close(t), DBF_OK);
}

TEST_F(TableTest, CreateFileFailures)
{
    std::vector<FieldDef> f = bif_like();
    dos_fault_set(DOS_OP_CREATE, 1);
    EXPECT_EQ(create("A.DBF", f), DBF_FAIL);
    EXPECT_EQ(dbf_error, 107);
    // A missing directory is reported with the same number as the injected create failure.
    EXPECT_EQ(create("NODIR\\A.DBF", f), DBF_FAIL);
    EXPECT_EQ(dbf_error, 107);

    dos_fault_set(DOS_OP_WRITE, 1, DOS_FAULT_SHORT);
    EXPECT_EQ(create("B.DBF", f), DBF_WRITE_FAILED);
    EXPECT_EQ(dbf_error, 108);
    EXPECT_TRUE(dos_exists("B.DBF")); // the incomplete file stays
    // The whole table would be 32 + 4 * 32 + 3 = 163 bytes.
    EXPECT_LT(data("B.DBF").size(), 32u + 4 * 32 + 3);

    dos_fault_set(DOS_OP_WRITE, 1);
    EXPECT_EQ(create("C.DBF", f), DBF_WRITE_FAILED);
    EXPECT_EQ(dbf_error, 108);

    dos_fault_set(DOS_OP_CLOSE, 1);
    // A failed close gives the general status DBF_FAIL, while the write failures above have a
    // status of their own.
    EXPECT_EQ(create("D.DBF", f), DBF_FAIL);
    EXPECT_EQ(dbf_error, 109);

    mem_no_abort = 1;
    // The first allocation comes before the file is created, so its failure must leave no E.DBF
    // behind.
    mem_fail_next(1);
    EXPECT_EQ(create("E.DBF", f), DBF_FAIL);
    EXPECT_EQ(dbf_error, 3301);
    EXPECT_FALSE(dos_exists("E.DBF"));
}

TEST_F(TableTest, OpenChecks)
{
    std::vector<FieldDef> f = {field("NAME", 'C', 10)};
    std::string good = raw_table(f, 0) + "\x1a";
    // One descriptor is the least a table can have: 32 + 32 + 2 header bytes and the end mark make
    // 67, the smallest size that opens.
    ASSERT_EQ(good.size(), 67u);
    std::string mismatch = good;
    // Offset 10 is the low byte of the record length; the one field of 10 bytes calls for 11.
    mismatch[10] = 12;
    std::string version30 = good;
    version30[0] = 0x30;
    std::string no_end = raw_table(f, 0, 2, false); // descriptors never end
    // Brings the text from 65 to the 67 bytes needed to pass the size check, with no 0x0D where a
    // descriptor could start.
    no_end.resize(67, 'x');
    // The terminator comes straight after the header. The 40 zeros keep the file above 67 bytes,
    // and the expected 206 shows that missing descriptors are reported before the stale record
    // length of 11 is compared.
    std::string no_fields = std::string(good, 0, 32) + "\r" + std::string(40, '\0');
    std::string negative = raw_table(f, -1) + "\x1a";
    // The record length of 1 agrees with these fields, so the refusal comes from their having no
    // bytes at all.
    std::string empty_fields = raw_table({field("A", 'C', 0), field("B", 'C', 0)}, 0) + "\x1a";
    // The largest positive count, times 11 bytes a record, goes far beyond what a signed 32-bit
    // file offset can reach.
    std::string huge = raw_table(f, 0x7FFFFFFF) + "\x1a";
    // Opening accepts lengths of 255, though creating a C field stops at 254.
    std::string wide = raw_table({field("A", 'C', 255), field("B", 'C', 255)}, 0) + "\x1a";
    // 65 fields of 255 bytes: records longer than the largest block.
    std::vector<FieldDef> big(65, field("F", 'C', 255));
    std::string too_wide = raw_table(big, 0) + "\x1a";
    static const struct {
        const char *what;
        std::string file;
        int16_t status, error;
    } cases[] = {
        {"66 bytes", std::string(good, 0, 66), DBF_FAIL, 203},
        {"empty file", "", DBF_FAIL, 203},
        {"version 0x30", version30, DBF_NOT_TABLE, 204},
        {"record length differs", mismatch, DBF_NOT_TABLE, 205},
        {"descriptors past the bytes read", no_end, DBF_NOT_TABLE, 206},
        {"no descriptors", no_fields, DBF_NOT_TABLE, 206},
        {"fields of no bytes", empty_fields, DBF_NOT_TABLE, 206},
        {"negative record count", negative, DBF_NOT_TABLE, 207},
        {"records beyond 2 GB", huge, DBF_NOT_TABLE, 207},
        {"records longer than a block", too_wide, DBF_NOT_TABLE, 208},
        {"the smallest table", good, DBF_OK, 0},
        {"two wide fields", wide, DBF_OK, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        write_file("T.DBF", c.file);
        dbf_error = 0;
        // Taken before the open, so that a refused file can be shown to have been closed exactly
        // once.
        int closes = dos_op_count(DOS_OP_CLOSE);
        TableFile *t = nullptr;
        EXPECT_EQ(dbf_open("T.DBF", &t), c.status);
        EXPECT_EQ(dbf_error, c.error);
        if (c.status == DBF_OK) {
            EXPECT_EQ(dbf_close(t), DBF_OK);
            EXPECT_EQ(bytes("T.DBF"), c.file);
        } else {
            EXPECT_EQ(dos_op_count(DOS_OP_CLOSE), closes + 1); // the file was closed
        }
        // Holds for both outcomes: a refused open gives its slot back, and so does the close after
        // a good one.
        for (const TableFile &s : dbf_slots)
            EXPECT_EQ(s.state, TBL_FREE);
    }
    dbf_error = 0;
    TableFile *t;
    EXPECT_EQ(dbf_open("MISSING.DBF", &t), DBF_FAIL);
    EXPECT_EQ(dbf_error, 202);
}

TEST_F(TableTest, OpenMemoryFailures)
{
    ASSERT_EQ(create("T.DBF", bif_like()), DBF_OK);
    mem_no_abort = 1;
    // dbf_open makes three allocations, and each is failed in turn. The second reports a number of
    // its own; the first and third share theirs.
    static const struct {
        int nth;
        int16_t error;
    } cases[] = {{1, 3301}, {2, 3401}, {3, 3301}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.nth);
        mem_fail_next(c.nth);
        TableFile *t;
        EXPECT_EQ(dbf_open("T.DBF", &t), DBF_FAIL);
        EXPECT_EQ(dbf_error, c.error);
        for (const TableFile &s : dbf_slots)
            EXPECT_EQ(s.state, TBL_FREE);
    }
    mem_fail_next(0);
    TableFile *t;
    EXPECT_EQ(dbf_open("T.DBF", &t), DBF_OK);
    EXPECT_EQ(dbf_close(t), DBF_OK);
    // A read that fails is reported with the same number as a file that is too short.
    dos_fault_set(DOS_OP_READ, 1);
    EXPECT_EQ(dbf_open("T.DBF", &t), DBF_FAIL);
    EXPECT_EQ(dbf_error, 203);
}

// A header that says it is longer than the descriptors (as other writers
// make them) and one that ends the descriptors with 0x0D alone.
TEST_F(TableTest, OpensOtherHeaderShapes)
{
    std::vector<FieldDef> f = {field("ID", 'N', 4), field("NAME", 'C', 6)};
    static const int extras[] = {1, 2, 40};
    // The first record must be found from the header length, not from the end of the descriptors;
    // with 40 extra bytes the two lie 40 bytes apart.
    for (int extra : extras) {
        SCOPED_TRACE(extra);
        std::string s = raw_table(f, 2, extra);
        ASSERT_EQ(s.size(), 32u + 64 + extra);
        // Each record is 11 bytes: a flag, four for ID and six for NAME. The blank flag marks a
        // live record, the asterisk a deleted one.
        s += "    1ALPHA *   2BETA  \x1a";
        write_file("O.DBF", s);
        TableFile *t;
        ASSERT_EQ(dbf_open("O.DBF", &t), DBF_OK);
        char body[11] = {};
        // Neither 0 nor 1, so the first read has to store the flag itself.
        uint8_t del = 9;
        ASSERT_EQ(dbf_read_record(t, 1, body, &del), DBF_OK);
        // The body comes back without its flag byte, 10 of the 11 bytes.
        EXPECT_EQ(std::string(body, 10), "   1ALPHA ");
        EXPECT_EQ(del, 0);
        ASSERT_EQ(dbf_read_record(t, 2, body, &del), DBF_OK);
        EXPECT_EQ(std::string(body, 10), "   2BETA  ");
        EXPECT_EQ(del, 1);
        EXPECT_EQ(dbf_close(t), DBF_OK);
    }
}

TEST_F(TableTest, BlockSizeFollowsRecordLength)
{
    // The sums are field lengths without the delete flag, taken on both sides of each step. The
    // block doubles just above 64, 128, 256, 512 and 1024, so a sum of 64 still gets 512 bytes
    // although its record is 65 long.
    static const struct {
        int sum;
        uint16_t block;
    } cases[] = {{1, 512},     {27, 512},     {64, 512},    {65, 1024},  {128, 1024},
                 {129, 2048},  {256, 2048},   {257, 4096},  {512, 4096}, {513, 8192},
                 {1024, 8192}, {1025, 16384}, {4000, 16384}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sum);
        std::vector<FieldDef> f;
        // One field cannot hold the larger sums, so they are split: 513 becomes 250, 250 and 13.
        for (int left = c.sum; left > 0; left -= 250)
            f.push_back(field("F", 'C', (uint8_t)(left > 250 ? 250 : left)));
        ASSERT_EQ(create("B.DBF", f), DBF_OK);
        TableFile *t;
        ASSERT_EQ(dbf_open("B.DBF", &t), DBF_OK);
        EXPECT_EQ(t->block_size, c.block);
        // For a sum of 64 this is 511 / 65 = 7 records.
        EXPECT_EQ(t->block_capacity, (c.block - 1) / (c.sum + 1));
        EXPECT_EQ(dbf_close(t), DBF_OK);
    }
}

TEST_F(TableTest, SlotsRunOutAtTen)
{
    ASSERT_EQ(create("T.DBF", bif_like()), DBF_OK);
    TableFile *t[10];
    // Slots are used per open, not per file: the same table takes all ten.
    for (int i = 0; i < 10; i++)
        ASSERT_EQ(dbf_open("T.DBF", &t[i]), DBF_OK) << i;
    TableFile *extra = nullptr;
    EXPECT_EQ(dbf_open("T.DBF", &extra), DBF_FAIL);
    EXPECT_EQ(dbf_error, 201);
    EXPECT_EQ(dbf_close(t[4]), DBF_OK);
    EXPECT_EQ(dbf_open("T.DBF", &extra), DBF_OK);
    EXPECT_EQ(extra, t[4]); // the freed slot
    // extra is the same handle as t[4], so this loop closes it too and no slot stays in use.
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(dbf_close(t[i]), DBF_OK);
}

TEST_F(TableTest, BadHandles)
{
    ASSERT_EQ(create("T.DBF", bif_like()), DBF_OK);
    TableFile *t;
    ASSERT_EQ(dbf_open("T.DBF", &t), DBF_OK);
    ASSERT_EQ(dbf_close(t), DBF_OK);
    // Has a state that looks open but lies outside dbf_slots, so a check of the state alone would
    // let it through. The other two handles are a slot already closed and a null pointer.
    TableFile local = {};
    local.state = TBL_CLEAN;
    TableFile *handles[] = {t, &local, nullptr};
    char body[64];
    uint8_t del;
    int32_t n;
    for (TableFile *h : handles) {
        static const char *ops[] = {"close", "count", "read", "write", "insert", "flush"};
        for (const char *op : ops) {
            SCOPED_TRACE(op);
            dbf_error = 0;
            int16_t rc = 0;
            if (!strcmp(op, "close"))
                rc = dbf_close(h);
            else if (!strcmp(op, "count"))
                rc = dbf_record_count(h, &n);
            else if (!strcmp(op, "read"))
                rc = dbf_read_record(h, 1, body, &del);
            else if (!strcmp(op, "write"))
                rc = dbf_write_record(h, 1, body);
            else if (!strcmp(op, "insert"))
                rc = dbf_insert_record(h, 1, body);
            else
                rc = dbf_flush(h);
            EXPECT_EQ(rc, DBF_FAIL);
            EXPECT_EQ(dbf_error, 390);
        }
        // dbf_check_table answers 1 for a handle that must not be used.
        EXPECT_EQ(dbf_check_table(h), 1);
    }
}

TEST_F(TableTest, CountInUnknownState)
{
    ASSERT_EQ(create("T.DBF", bif_like()), DBF_OK);
    TableFile *t;
    ASSERT_EQ(dbf_open("T.DBF", &t), DBF_OK);
    // The slot still passes the handle check, which would report 390; it is the count itself that
    // finds no meaning for this state.
    t->state = 3;
    int32_t n;
    EXPECT_EQ(dbf_record_count(t, &n), DBF_FAIL);
    EXPECT_EQ(dbf_error, 1001);
    // Put back so that the close finds a usable table and frees the slot.
    t->state = TBL_CLEAN;
    EXPECT_EQ(dbf_close(t), DBF_OK);
}

// Callers have to look at the returned status first, since dbf_error may still hold the number of
// an older failure.
TEST_F(TableTest, ErrorNumberStaysAfterSuccess)
{
    TableFile *t;
    EXPECT_EQ(dbf_open("NONE.DBF", &t), DBF_FAIL);
    EXPECT_EQ(dbf_error, 202);
    ASSERT_EQ(create("T.DBF", bif_like()), DBF_OK);
    ASSERT_EQ(dbf_open("T.DBF", &t), DBF_OK);
    ASSERT_EQ(dbf_close(t), DBF_OK);
    EXPECT_EQ(dbf_error, 202);
}

// Header date and count are written only when something was written.
TEST_F(TableTest, CloseStampsOnlyAfterWrites)
{
    ASSERT_EQ(create("T.DBF", bif_like()), DBF_OK);
    std::string s = bytes("T.DBF");
    s[1] = 80; // an old date
    s[2] = 12;
    s[3] = 31;
    write_file("T.DBF", s);
    TableFile *t;
    ASSERT_EQ(dbf_open("T.DBF", &t), DBF_OK);
    std::string body = body_for(1, 52);
    ASSERT_EQ(dbf_insert_record(t, 1, body.data()), DBF_OK);
    ASSERT_EQ(dbf_close(t), DBF_OK); // the record was written at close
    std::string after = bytes("T.DBF");
    uint8_t month, day, year;
    dbf_today(&month, &day, &year);
    EXPECT_EQ((uint8_t)after[1], year);
    EXPECT_EQ((uint8_t)after[2], month);
    EXPECT_EQ((uint8_t)after[3], day);
    EXPECT_EQ(get_u32le((const uint8_t *)&after[4]), 1u);

    // Reading and closing again changes nothing, old date included.
    after[1] = 81;
    write_file("T.DBF", after);
    ASSERT_EQ(dbf_open("T.DBF", &t), DBF_OK);
    char out[52];
    uint8_t del;
    ASSERT_EQ(dbf_read_record(t, 1, out, &del), DBF_OK);
    // Counted after the read, so that only writes made by the close could change it.
    int writes = dos_op_count(DOS_OP_WRITE);
    ASSERT_EQ(dbf_close(t), DBF_OK);
    EXPECT_EQ(dos_op_count(DOS_OP_WRITE), writes);
    EXPECT_EQ(bytes("T.DBF"), after);

    // An overwrite of the same bytes still counts as a write.
    ASSERT_EQ(dbf_open("T.DBF", &t), DBF_OK);
    ASSERT_EQ(dbf_write_record(t, 1, body.data()), DBF_OK);
    ASSERT_EQ(dbf_close(t), DBF_OK);
    // The year was 81 before this open, so the current year shows that the header was stamped
    // again.
    EXPECT_EQ((uint8_t)bytes("T.DBF")[1], year);
}

TEST_F(TableTest, CloseFailures)
{
    ASSERT_EQ(create("T.DBF", bif_like()), DBF_OK);
    std::string body = body_for(1, 52);
    // nth counts operations from the moment the fault is armed. The close seeks and writes the
    // block first, then seeks and writes the header, then closes the file, so number 1 is the
    // block and number 2 the header.
    static const struct {
        const char *what;
        DosOp op;
        int nth;
        DosFault kind;
        int16_t status, error;
    } cases[] = {
        {"block write short", DOS_OP_WRITE, 1, DOS_FAULT_SHORT, DBF_WRITE_FAILED, 1206},
        {"block seek", DOS_OP_SEEK, 1, DOS_FAULT_FAIL, DBF_WRITE_FAILED, 1201},
        {"header seek", DOS_OP_SEEK, 2, DOS_FAULT_FAIL, DBF_FAIL, 301},
        {"header write short", DOS_OP_WRITE, 2, DOS_FAULT_SHORT, DBF_WRITE_FAILED, 302},
        {"header write fails", DOS_OP_WRITE, 2, DOS_FAULT_FAIL, DBF_WRITE_FAILED, 302},
        {"close", DOS_OP_CLOSE, 1, DOS_FAULT_FAIL, DBF_FAIL, 303},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TableFile *t;
        ASSERT_EQ(dbf_open("T.DBF", &t), DBF_OK);
        // The record stays in memory until the close, which is why the block write can be made to
        // fail there.
        ASSERT_EQ(dbf_insert_record(t, 1, body.data()), DBF_OK);
        dos_fault_set(c.op, c.nth, c.kind);
        dbf_error = 0;
        EXPECT_EQ(dbf_close(t), c.status);
        EXPECT_EQ(dbf_error, c.error);
        EXPECT_EQ(t->state, TBL_FREE); // the slot is free whatever happened
        dos_fault_clear();
        EXPECT_EQ(dbf_check_table(t), 1);
        // The failed close may have left part of a block or an old header, so the next case starts
        // from a new table.
        ASSERT_EQ(create("T.DBF", bif_like()), DBF_OK);
    }
}

TEST_F(TableTest, LongsAndDate)
{
    uint8_t b[4];
    // Longs are stored low byte first, whatever the byte order of the machine.
    dbf_put_long(0x12345678, b);
    EXPECT_EQ(b[0], 0x78);
    EXPECT_EQ(b[3], 0x12);
    EXPECT_EQ(dbf_get_long(b), 0x12345678);
    // -2 is FFFFFFFE in two's complement, so the sign has to survive the trip through four bytes.
    dbf_put_long(-2, b);
    EXPECT_EQ(b[0], 0xFE);
    EXPECT_EQ(b[3], 0xFF);
    EXPECT_EQ(dbf_get_long(b), -2);
    int y, m, d, wd;
    dos_get_date(&y, &m, &d, &wd);
    uint8_t month, day, year;
    dbf_today(&month, &day, &year);
    EXPECT_EQ(month, m);
    EXPECT_EQ(day, d);
    // The year is kept in one byte as years since 1900, so 2000 is stored as 100.
    EXPECT_EQ(year, (uint8_t)(y - 1900));
}

} // namespace
