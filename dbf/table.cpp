// Table files: the layout, the open-table slots, creating, opening, closing
// and counting, and the conventions the whole library shares.
//
// Table file layout (all numbers little-endian):
//
//   Header, 32 bytes at offset 0
//   | off | size | content                                                 |
//   |   0 |    1 | version: 0x03, or 0x83 when a field has type M          |
//   |   1 |    3 | date of the last change: year - 1900, month, day        |
//   |   4 |    4 | record count                                            |
//   |   8 |    2 | header length: 32 + 32 x fields + 2                     |
//   |  10 |    2 | record length: 1 + sum of the field lengths             |
//   |  12 |   20 | zero                                                    |
//
//   Field descriptors, 32 bytes each from offset 32, in field order
//   | off | size | content                                                 |
//   |   0 |   11 | name, at most 10 characters, NUL-padded                 |
//   |  11 |    1 | type letter: C, D, L, M or N                            |
//   |  12 |    4 | zero                                                    |
//   |  16 |    1 | field length                                            |
//   |  17 |    1 | decimals (type N; 0 otherwise)                          |
//   |  18 |   14 | zero                                                    |
//
//   0x0D 0x00 after the last descriptor (counted in the header length);
//   records from the header length on, record n at
//   header length + (n - 1) x record length: a flag byte (blank = active,
//   anything else = deleted), then the fields with no separators; one
//   end-of-file byte 0x1A right after the last record.
//
// Other writers end the descriptors with 0x0D alone, or leave space after
// them; the reader therefore takes the header length from offset 8 and finds
// the end of the descriptors by the 0x0D.
#include <cstring>

#include "dbf/dbf.h"
#include "dbf/dbf_int.h"
#include "frame/mem.h"
#include "platform/bytes.h"
#include "platform/dos.h"

int16_t dbf_error = 0;
TableFile dbf_slots[DBF_MAX_TABLES];

namespace
{

constexpr int MIN_TABLE_FILE = 67; // header, one descriptor, 0x0D 0x00 0x1A
constexpr uint8_t VERSION_PLAIN = 0x03;
constexpr uint8_t VERSION_MEMO = 0x83;
constexpr uint8_t END_OF_FIELDS = 0x0D;
constexpr uint8_t END_OF_FILE = 0x1A;

// Fills the header and descriptors of a new table into buf (DBF_HEADER_BUFFER
// bytes); stores the header length.
int16_t build_header(uint8_t *buf, uint8_t field_count, const FieldDef *fields,
                     uint16_t *header_length)
{
    memset(buf, 0, 32);
    uint8_t month, day, year;
    dbf_today(&month, &day, &year);
    buf[1] = year;
    buf[2] = month;
    buf[3] = day;
    dbf_put_long(0, buf + 4);

    if (field_count == 0)
        return dbf_fail(101);
    if (field_count > DBF_MAX_FIELDS)
        return dbf_fail(102);

    int total = 0;
    int memo = 0;
    for (int i = 0; i < field_count; i++) {
        const FieldDef *f = &fields[i];
        uint8_t *d = buf + 32 + 32 * i;
        memset(d, 0, 32);
        size_t len = strnlen(f->name, sizeof f->name);
        if (len > 10)
            return dbf_fail(103);
        memcpy(d, f->name, len + 1);

        char type = (char)(f->type & 0x5F);
        int length;
        switch (type) {
        case 'L':
            length = 1;
            break;
        case 'M':
            length = 10;
            memo = 1;
            break;
        case 'D':
            length = 8;
            break;
        case 'C':
        case 'N':
            length = f->length;
            break;
        default:
            return dbf_fail(104);
        }
        d[11] = (uint8_t)type;
        if (length == 0 || length > 254)
            return dbf_fail(105);
        total += length;
        if (total > DBF_MAX_RECORD_SUM)
            return dbf_fail(106);
        d[16] = (uint8_t)length;
        d[17] = type == 'N' ? f->decimals : 0;
    }

    buf[0] = memo ? VERSION_MEMO : VERSION_PLAIN;
    uint8_t *p = buf + 32 + 32 * field_count;
    p[0] = END_OF_FIELDS;
    p[1] = 0x00;
    p[2] = END_OF_FILE;
    *header_length = (uint16_t)(32 + 32 * field_count + 2);
    put_u16le(buf + 8, *header_length);
    put_u16le(buf + 10, (uint16_t)(total + 1));
    return DBF_OK;
}

// Block size for records whose fields add up to sum bytes.
uint16_t block_size_for(int sum)
{
    static const struct {
        int up_to;
        uint16_t size;
    } sizes[] = {{64, 512}, {128, 1024}, {256, 2048}, {512, 4096}, {1024, 8192}};
    for (const auto &s : sizes)
        if (sum <= s.up_to)
            return s.size;
    return DBF_MAX_BLOCK;
}

void free_slot(TableFile *t)
{
    memset(t, 0, sizeof *t);
}

// Gives up a slot whose open failed: its buffers go, the slot is free.
void abandon_slot(TableFile *t)
{
    mem_free(t->fields);
    mem_free(t->block);
    free_slot(t);
}

} // namespace

int32_t dbf_get_long(const void *p)
{
    return get_i32le(static_cast<const uint8_t *>(p));
}

void dbf_put_long(int32_t value, void *p)
{
    put_u32le(static_cast<uint8_t *>(p), (uint32_t)value);
}

void dbf_today(uint8_t *month, uint8_t *day, uint8_t *year)
{
    int y, m, d, wd;
    dos_get_date(&y, &m, &d, &wd);
    *month = (uint8_t)m;
    *day = (uint8_t)d;
    *year = (uint8_t)((y - 1900) & 0xFF);
}

int16_t dbf_check_table(const TableFile *t)
{
    for (const TableFile &s : dbf_slots)
        if (t == &s && s.state != TBL_FREE)
            return 0;
    dbf_error = 390;
    return 1;
}

int16_t dbf_hold_writes(TableFile *t)
{
    if (dbf_check_table(t))
        return DBF_FAIL;
    if (dos_hold_writes(t->fd) != DOS_OK)
        return dbf_fail(1101);
    return DBF_OK;
}

int16_t dbf_write_new_file(const char *path, const void *buf, uint32_t n, int16_t create_err,
                           int16_t write_err, int16_t close_err)
{
    int fd;
    if (dos_create(path, &fd) != DOS_OK)
        return dbf_fail(create_err);
    if (dos_write_all(fd, buf, n) != DOS_OK) {
        dos_close(fd); // the short write is the failure reported
        return dbf_fail(write_err, DBF_WRITE_FAILED);
    }
    if (dos_close(fd) != DOS_OK)
        return dbf_fail(close_err);
    return DBF_OK;
}

namespace
{

// The bytes of a new, empty table with these fields, in a work buffer that
// buf holds: *n of them (header and end-of-file byte).
int16_t new_table_bytes(uint8_t field_count, const FieldDef *fields, HeldBlock<uint8_t> *buf,
                        uint32_t *n)
{
    buf->reset(mem_alloc(DBF_HEADER_BUFFER));
    if (!buf->p)
        return dbf_fail(3301);
    uint16_t header_length = 0;
    int16_t rc = build_header(buf->p, field_count, fields, &header_length);
    *n = header_length + 1u;
    return rc;
}

} // namespace

int16_t dbf_create(const char *path, uint8_t field_count, const FieldDef *fields)
{
    HeldBlock<uint8_t> buf;
    uint32_t n = 0;
    int16_t rc = new_table_bytes(field_count, fields, &buf, &n);
    if (rc != DBF_OK)
        return rc;
    return dbf_write_new_file(path, buf.p, n, 107, 108, 109);
}

int16_t dbf_create_on(int16_t fd, uint8_t field_count, const FieldDef *fields)
{
    HeldBlock<uint8_t> buf;
    uint32_t n = 0;
    int16_t rc = new_table_bytes(field_count, fields, &buf, &n);
    if (rc != DBF_OK)
        return rc;
    if (dos_write_all(fd, buf.p, n) != DOS_OK)
        return dbf_fail(108, DBF_WRITE_FAILED);
    return DBF_OK;
}

namespace
{

// The first free slot, marked in use, or null.
TableFile *take_slot(void)
{
    for (TableFile &s : dbf_slots)
        if (s.state == TBL_FREE) {
            free_slot(&s);
            s.state = TBL_CLEAN; // taken
            return &s;
        }
    return nullptr;
}

// Opens the table on fd in the taken slot t; from its header at the file
// position (rewind: first to offset 0).
int16_t open_in_slot(TableFile *t, int fd, bool rewind, TableFile **handle);

} // namespace

int16_t dbf_open(const char *path, TableFile **handle)
{
    TableFile *t = take_slot();
    if (!t)
        return dbf_fail(201);
    int fd;
    if (dos_open(path, DOS_READ_WRITE, &fd) != DOS_OK) {
        free_slot(t);
        return dbf_fail(202);
    }
    return open_in_slot(t, fd, false, handle);
}

int16_t dbf_open_on(int16_t fd, TableFile **handle)
{
    TableFile *t = take_slot();
    if (!t) {
        (void)dos_close(fd); // the open fails with 201; the handle goes with it
        return dbf_fail(201);
    }
    return open_in_slot(t, fd, true, handle);
}

namespace
{

int16_t open_in_slot(TableFile *t, int fd, bool rewind, TableFile **handle)
{
    // Until the open is done, leaving it gives it up (the file closed, the
    // buffers, header included, released, the slot free again).
    DbfPendingOpen<TableFile> pending(t, fd, abandon_slot);
    int32_t at;
    if (rewind && dos_seek(fd, 0, DOS_SEEK_SET, &at) != DOS_OK)
        return dbf_fail(209);
    HeldBlock<uint8_t> header(mem_alloc(DBF_HEADER_BUFFER));
    uint8_t *buf = header.p;
    if (!buf)
        return dbf_fail(3301);
    uint32_t got = 0;
    if (dos_read(fd, buf, DBF_HEADER_BUFFER, &got) != DOS_OK)
        got = 0;
    if (got < MIN_TABLE_FILE)
        return dbf_fail(203);
    if (buf[0] != VERSION_PLAIN && buf[0] != VERSION_MEMO)
        return dbf_fail(204, DBF_NOT_TABLE);

    t->fd = (int16_t)fd;
    t->record_count = dbf_get_long(buf + 4);
    t->header_changed = 0;

    // Count the descriptors; each must lie whole within the bytes read, and
    // so must the byte that ends them.
    int n = 0;
    while (n < DBF_MAX_FIELDS) {
        uint32_t off = 32 + 32u * n;
        if (off >= got)
            return dbf_fail(206, DBF_NOT_TABLE);
        if (buf[off] == END_OF_FIELDS)
            break;
        if (off + 32 > got)
            return dbf_fail(206, DBF_NOT_TABLE);
        n++;
    }
    if (n == 0)
        return dbf_fail(206, DBF_NOT_TABLE);
    t->field_count = (uint8_t)n;

    t->fields = static_cast<FieldDef *>(mem_alloc((uint16_t)(sizeof(FieldDef) * n)));
    if (!t->fields)
        return dbf_fail(3401);
    int sum = 0;
    for (int i = 0; i < n; i++) {
        const uint8_t *d = buf + 32 + 32 * i;
        FieldDef *f = &t->fields[i];
        memset(f, 0, sizeof *f);
        size_t len = strnlen(reinterpret_cast<const char *>(d), 10);
        memcpy(f->name, d, len);
        f->type = (char)d[11];
        f->length = d[16];
        f->decimals = d[17];
        sum += f->length;
    }
    if ((int)get_u16le(buf + 10) - 1 != sum)
        return dbf_fail(205, DBF_NOT_TABLE);
    // Records of a flag byte alone hold nothing; they would also let the
    // record count reach the limit of its 32 bits.
    if (sum == 0)
        return dbf_fail(206, DBF_NOT_TABLE);
    if (sum + 1 > DBF_MAX_BLOCK - 1)
        return dbf_fail(208, DBF_NOT_TABLE);
    t->header_length = get_u16le(buf + 8);
    t->record_length = (uint16_t)(sum + 1);
    t->block_size = block_size_for(sum);
    // Every record must lie where the DOS layer can position.
    int64_t end = t->header_length + (int64_t)t->record_count * t->record_length;
    if (t->record_count < 0 || end > INT32_MAX)
        return dbf_fail(207, DBF_NOT_TABLE);

    mem_free(header.release());
    t->block = static_cast<uint8_t *>(mem_alloc(t->block_size));
    if (!t->block)
        return dbf_fail(3301);
    t->block_capacity = (uint16_t)((t->block_size - 1) / t->record_length);
    t->block_first = 0;
    t->block_count = 0;
    pending.done = true;
    *handle = t;
    return DBF_OK;
}

} // namespace

int16_t dbf_close(TableFile *t)
{
    if (dbf_check_table(t))
        return DBF_FAIL;
    int16_t rc = DBF_OK;
    if ((t->state == TBL_APPEND || t->state == TBL_INSERT || t->state == TBL_OVERWRITE) &&
        t->block_count > 0) {
        if (dbf_flush(t) != DBF_OK)
            rc = DBF_WRITE_FAILED;
    }
    if (t->header_changed) {
        uint8_t h[7];
        uint8_t month, day, year;
        dbf_today(&month, &day, &year);
        h[0] = year;
        h[1] = month;
        h[2] = day;
        dbf_put_long(t->record_count, h + 3);
        int32_t pos;
        if (dos_seek(t->fd, 1, DOS_SEEK_SET, &pos) != DOS_OK) {
            if (rc == DBF_OK)
                rc = dbf_fail(301);
        } else if (dos_write_all(t->fd, h, sizeof h) != DOS_OK) {
            if (rc == DBF_OK)
                rc = dbf_fail(302, DBF_WRITE_FAILED);
        }
    }
    mem_free(t->block);
    mem_free(t->fields);
    t->block = nullptr;
    t->fields = nullptr;
    if (dos_close(t->fd) != DOS_OK && rc == DBF_OK)
        rc = dbf_fail(303);
    free_slot(t);
    return rc;
}

int16_t dbf_record_count(TableFile *t, int32_t *count)
{
    if (dbf_check_table(t))
        return DBF_FAIL;
    switch (t->state) {
    case TBL_CLEAN:
    case TBL_OVERWRITE:
        *count = t->record_count;
        return DBF_OK;
    case TBL_APPEND:
    case TBL_INSERT:
        *count = t->record_count + t->block_count;
        return DBF_OK;
    default:
        return dbf_fail(1001);
    }
}
