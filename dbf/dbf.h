// Table files: a small record-file library for dBASE III style tables.
//
// The library knows nothing of what a table means: callers pass field lists
// and raw record bodies (the bytes after the flag byte); no field content is
// ever converted. Records are numbered from 1; record numbers always equal
// positions in the file, because inserting a record moves the rest of the
// file up.
//
// Ownership:
// - The library owns ten open-table slots (TableFile) in static storage and
//   every buffer hung on them (header buffer, field list, block). A handle
//   is a pointer to one slot; it is valid from a successful dbf_open until
//   dbf_close, whatever dbf_close returns.
// - Callers own the path texts, field lists and record bodies they pass; the
//   library keeps no pointer to them after a call returns.
//
// Results: every operation returns a status (DBF_OK ... NDX_END below) and
// on failure leaves an error number in dbf_error; a success does not clear
// it. The library never prints and never aborts, except that an allocation
// made while mem_no_abort is 0 aborts the program the usual way (frame/mem.h).
//
// Invariants of a slot:
// - in use exactly when state != TBL_FREE;
// - block is null or holds block_size bytes; block_count is 0 when block is
//   null;
// - in the states TBL_APPEND, TBL_INSERT and TBL_OVERWRITE the block holds
//   records not yet in the file (see dbf/record.cpp for when they go there);
// - record_count counts the records in the file; the logical count seen by
//   callers (dbf_record_count) adds the records waiting in an append or
//   insert block;
// - the header on disk changes only in dbf_create and, for date and record
//   count, in dbf_close after something was written.
//
// All file access goes through the DOS layer (platform/dos.h); memory
// through mem_alloc / mem_free (frame/mem.h).
//
// Error numbers of the table half (status DBF_FAIL unless given):
//
//   create  101 no fields          102 more than 128 fields
//           103 name over 10 chars 104 type not C, D, L, M, N
//           105 length 0 or > 254  106 lengths add up to more than 4000
//           107 creating failed    108 short write (DBF_WRITE_FAILED)
//           109 closing the new file failed
//   open    201 ten tables open    202 opening failed
//           203 file under 67 bytes    209 positioning to the start failed
//                                          (dbf_open_on)
//           204 version not 0x03 or 0x83 (DBF_NOT_TABLE)
//           205 record length differs from the fields (DBF_NOT_TABLE)
//   close   301 positioning to the header failed
//           302 header write short (DBF_WRITE_FAILED)
//           303 closing failed
//   any     390 not an open table handle
//   read    401 no such record (DBF_NO_RECORD)  402 positioning  403 read
//   insert  501 no such place (DBF_NO_RECORD)
//   write   701 no such record (DBF_NO_RECORD)
//           702 loading the block failed (none was held)
//           703 loading the block failed (after the old one)
//   count   1001 slot in an unknown state
//   hold    1101 the DOS layer cannot hold the writes (dbf_hold_writes)
//   flush   1201 positioning to the end      1202 to the records to move
//           1203 to the changed records      1205 unknown state
//           1206 short write (DBF_WRITE_FAILED)
//   move    1210 no memory for the buffer    1211 positioning to the last chunk
//           1212 read  1213 positioning to the new place
//           1214 short write (DBF_WRITE_FAILED)
//           1215 positioning to the next chunk  1216 to the end offset
//   memory  3301 work buffer or block        3401 field list
//
// Damaged files (the numbers above cover every well-formed file):
//
//   open    206 the descriptors, or the byte that ends them, lie beyond the
//               bytes read; no descriptors; or the fields hold no bytes
//               (DBF_NOT_TABLE)
//           207 record count negative, or records beyond 2 GB
//               (DBF_NOT_TABLE)
//           208 records longer than the largest block, 16383 bytes
//               (DBF_NOT_TABLE)
//   read    404 the file ends before the record its header counts
//   write   704 the same, for the record to overwrite
//   move    1212 also when a chunk of the stretch reads as nothing
#pragma once

#include <cstdint>

// Status codes shared by the table and the index half of the library.
enum {
    DBF_OK = 0,
    DBF_FAIL = 1,          // failure; the reason is in dbf_error
    DBF_NOT_TABLE = 2,     // dbf_open found a file that is not such a table
    DBF_NO_RECORD = 3,     // record number out of range
    DBF_WRITE_FAILED = 4,  // a write wrote fewer bytes than asked
    NDX_BAD_KEY_TYPE = 5,  // index header key type not 0 or 1
    NDX_EXPR_TOO_LONG = 6, // key expression empty or too long
    NDX_EMPTY_PAGE = 7,    // an index page holds no entries
    NDX_END = 9,           // no more keys
};

// Slot states.
enum {
    TBL_FREE = 0,
    TBL_CLEAN = 1,     // block empty or unchanged records read from the file
    TBL_APPEND = 2,    // block holds new records after the file's last one
    TBL_INSERT = 4,    // block holds new records that go before block_first
    TBL_OVERWRITE = 8, // block holds records read from the file, some changed
};

constexpr int DBF_MAX_TABLES = 10;
constexpr int DBF_MAX_FIELDS = 128;
constexpr int DBF_MAX_RECORD_SUM = 4000; // most bytes of fields dbf_create takes
constexpr int DBF_HEADER_BUFFER = 4200;  // one read holds the header of 128 fields

// A field definition: the input of dbf_create and the open table's field list.
struct FieldDef {
    char name[11];    // NUL-terminated, at most 10 characters
    char type;        // C, D, L, M or N
    uint8_t length;   // bytes in the record
    uint8_t decimals; // type N only
};
static_assert(sizeof(FieldDef) == 14, "a field definition is 14 bytes");

// One open-table slot.
struct TableFile {
    int16_t fd;              // DOS file handle
    uint8_t state;           // TBL_...
    int32_t record_count;    // records stored in the file
    int16_t header_changed;  // non-zero once a block was written
    uint16_t record_length;  // including the flag byte
    uint16_t block_size;     // bytes of the block buffer
    uint8_t *block;          // block buffer or null
    uint16_t block_capacity; // (block_size - 1) / record_length
    int32_t block_first;     // record number of the block's first record
    uint16_t block_count;    // records in the block
    uint8_t field_count;
    FieldDef *fields;       // field_count entries
    uint16_t header_length; // from the header
};

// Number of the last failure of any table or index operation; 0 at start.
extern int16_t dbf_error;

// Creates (or truncates) a table with these fields and no records, then
// closes the file again. Does not open the table.
int16_t dbf_create(const char *path, uint8_t field_count, const FieldDef *fields);
// Opens a table for reading and writing and stores its handle.
int16_t dbf_open(const char *path, TableFile **handle);
// The same two on a file already open on the DOS handle fd (read/write),
// so that its name is never opened again (a new file made exclusively):
// dbf_create_on writes the empty table at fd's position (the start of an
// empty file) and leaves fd the caller's, open, also on a failure;
// dbf_open_on opens the table in that file from offset 0, and the table
// owns fd from then on: dbf_close closes it, and so does a failed
// dbf_open_on. Their error numbers are those of dbf_create (not 107, 109)
// and dbf_open (not 202), and 209.
int16_t dbf_create_on(int16_t fd, uint8_t field_count, const FieldDef *fields);
int16_t dbf_open_on(int16_t fd, TableFile **handle);
// Writes what is pending, stamps date and count if anything was written,
// releases the buffers, closes the file and frees the slot.
int16_t dbf_close(TableFile *t);
// Logical record count, including records waiting in the block.
int16_t dbf_record_count(TableFile *t, int32_t *count);
// 0 when t is one of the slots and in use; else 390 in dbf_error and 1.
int16_t dbf_check_table(const TableFile *t);
// A hint for a table that nobody else reads while it is written (a build
// file): from now on its small writes reach the disk in large pieces, at
// the latest at dbf_close (dos_hold_writes). The table reads and writes the
// same bytes as without; a write the disk refuses later fails the table's
// later operations and its close. DBF_OK when taken; else DBF_FAIL (390,
// or 1101) and the table works on as before.
int16_t dbf_hold_writes(TableFile *t);

// Records (n counted from 1; a body is record_length - 1 bytes).
// n = count + 1 appends; 1 <= n <= count inserts before record n.
int16_t dbf_insert_record(TableFile *t, int32_t n, const void *body);
// Replaces the body of record n and marks it active (blank flag byte).
int16_t dbf_write_record(TableFile *t, int32_t n, const void *body);
// Copies the body of record n; *deleted = 1 when its flag byte is not blank.
int16_t dbf_read_record(TableFile *t, int32_t n, void *body, uint8_t *deleted);
// Writes the block according to state.
int16_t dbf_flush(TableFile *t);
// Reads one block of the file starting at record n.
int16_t dbf_load_block(TableFile *t, int32_t n);
// Moves the length bytes at start up by shift bytes and leaves the file at
// end; start and end are relative to the file position at the call.
int16_t dbf_shift_tail(int16_t fd, int32_t start, int32_t end, int32_t length, uint16_t shift);

// Little-endian longs, least significant byte first.
int32_t dbf_get_long(const void *p);
void dbf_put_long(int32_t value, void *p);
// Today's month, day and year - 1900 (modulo 256).
void dbf_today(uint8_t *month, uint8_t *day, uint8_t *year);
