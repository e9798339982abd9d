// Table record access through the block buffer.
//
// Each open table has one block of block_size bytes holding block_count
// consecutive records from block_first on, each exactly as in the file. What
// the block stands for is the slot's state:
//
//   TBL_CLEAN      records as read (or nothing)            never written
//   TBL_APPEND     new records after the file's last one   at the end, + 0x1A
//   TBL_INSERT     new records that go before block_first  after moving the
//                                                          rest of the file up
//   TBL_OVERWRITE  records read, some changed               in place
//
// Transitions:
//
//   any --insert--> APPEND when the run starts right after the file's last
//                   record, else INSERT (a different run writes the block
//                   first; a full block is written at once)
//   CLEAN, OVERWRITE --write--> OVERWRITE
//   APPEND, INSERT --write of a record in the block--> unchanged
//   APPEND, INSERT --write of a record outside it--> OVERWRITE (block
//                   written first)
//   any --read of a record outside the block--> CLEAN (block written first)
//   any --read of a record in the block--> unchanged
//
// Every failure of writing the block releases it (the records it held are
// lost) and the next operation obtains a new one. The header is never
// touched here: dbf_close stamps date and count.
//
// Record offsets are computed in 64 bits; an offset the DOS layer cannot
// reach is a failed positioning.
#include <cstring>

#include "dbf/dbf.h"
#include "dbf/dbf_int.h"
#include "frame/mem.h"
#include "platform/dos.h"

namespace
{

constexpr uint8_t END_OF_FILE = 0x1A;
constexpr uint8_t ACTIVE = ' ';

int pending(const TableFile *t)
{
    return t->state == TBL_APPEND || t->state == TBL_INSERT || t->state == TBL_OVERWRITE;
}

void release_block(TableFile *t)
{
    mem_free(t->block);
    t->block = nullptr;
    t->block_first = 0;
    t->block_count = 0;
}

int in_block(const TableFile *t, int32_t n)
{
    return t->block && n >= t->block_first && (int64_t)n < (int64_t)t->block_first + t->block_count;
}

// Offset of record n (from 1) plus extra bytes; 0 when out of reach.
int record_offset(const TableFile *t, int64_t n, int64_t extra, int32_t *off)
{
    return dbf_offset(t->header_length + (n - 1) * t->record_length + extra, off);
}

int seek_to(int fd, int32_t off)
{
    int32_t pos;
    return dos_seek(fd, off, DOS_SEEK_SET, &pos) == DOS_OK;
}

int seek_by(int fd, int32_t delta)
{
    int32_t pos;
    return dos_seek(fd, delta, DOS_SEEK_CUR, &pos) == DOS_OK;
}

// Reads the block at record n: 0 done, 1 positioning failed, 2 read failed.
// Any failure releases the block.
int read_block(TableFile *t, int32_t n)
{
    int32_t off;
    if (!record_offset(t, n, 0, &off) || !seek_to(t->fd, off)) {
        release_block(t);
        return 1;
    }
    uint32_t got = 0;
    if (dos_read(t->fd, t->block, t->block_size, &got) != DOS_OK) {
        release_block(t);
        return 2;
    }
    t->block_first = n;
    t->block_count = (uint16_t)(got / t->record_length);
    return 0;
}

int obtain_block(TableFile *t)
{
    t->block = static_cast<uint8_t *>(mem_alloc(t->block_size));
    t->block_first = 0;
    t->block_count = 0;
    return t->block != nullptr;
}

void put_record(TableFile *t, uint16_t pos, const void *body)
{
    uint8_t *p = t->block + (size_t)pos * t->record_length;
    p[0] = ACTIVE;
    memcpy(p + 1, body, t->record_length - 1u);
}

} // namespace

int16_t dbf_load_block(TableFile *t, int32_t n)
{
    if (dbf_check_table(t))
        return DBF_FAIL;
    if (!t->block)
        return DBF_FAIL;
    return read_block(t, n) == 0 ? DBF_OK : DBF_FAIL;
}

int16_t dbf_insert_record(TableFile *t, int32_t n, const void *body)
{
    if (dbf_check_table(t))
        return DBF_FAIL;
    int32_t count;
    int16_t rc = dbf_record_count(t, &count);
    if (rc != DBF_OK)
        return rc;
    if (n < 1 || (int64_t)n > (int64_t)count + 1)
        return dbf_fail(501, DBF_NO_RECORD);

    int new_run = 1;
    if (!t->block) {
        if (!obtain_block(t))
            return dbf_fail(3301);
    } else if (t->state == TBL_APPEND || t->state == TBL_INSERT) {
        if ((int64_t)n == (int64_t)t->block_first + t->block_count)
            new_run = 0;
        else if (dbf_flush(t) != DBF_OK)
            return DBF_WRITE_FAILED;
    } else if (t->state == TBL_OVERWRITE) {
        if (dbf_flush(t) != DBF_OK)
            return DBF_WRITE_FAILED;
    }
    if (new_run) {
        t->block_first = n;
        t->block_count = 0;
    }

    put_record(t, t->block_count, body);
    t->state = (int64_t)t->record_count + 1 == t->block_first ? TBL_APPEND : TBL_INSERT;
    t->block_count++;
    if (t->block_count >= t->block_capacity && dbf_flush(t) != DBF_OK)
        return DBF_WRITE_FAILED;
    return DBF_OK;
}

int16_t dbf_write_record(TableFile *t, int32_t n, const void *body)
{
    if (dbf_check_table(t))
        return DBF_FAIL;
    int32_t count;
    int16_t rc = dbf_record_count(t, &count);
    if (rc != DBF_OK)
        return rc;
    if (n < 1 || n > count)
        return dbf_fail(701, DBF_NO_RECORD);

    uint16_t pos = 0;
    int in_run = 0;
    if (!t->block) {
        if (!obtain_block(t))
            return dbf_fail(3301);
        if (read_block(t, n) != 0)
            return dbf_fail(702);
    } else if (in_block(t, n)) {
        pos = (uint16_t)(n - t->block_first);
        in_run = t->state == TBL_APPEND || t->state == TBL_INSERT;
    } else {
        if (pending(t) && dbf_flush(t) != DBF_OK)
            return DBF_WRITE_FAILED;
        if (read_block(t, n) != 0)
            return dbf_fail(703);
    }
    // The header promised more records than the file holds.
    if (t->block_count == 0)
        return dbf_fail(704);

    put_record(t, pos, body);
    if (!in_run)
        t->state = TBL_OVERWRITE;
    return DBF_OK;
}

int16_t dbf_read_record(TableFile *t, int32_t n, void *body, uint8_t *deleted)
{
    if (dbf_check_table(t))
        return DBF_FAIL;
    int32_t count;
    int16_t rc = dbf_record_count(t, &count);
    if (rc != DBF_OK)
        return rc;
    if (n < 1 || n > count)
        return dbf_fail(401, DBF_NO_RECORD);

    if (!in_block(t, n)) {
        if (pending(t) && t->block_count > 0 && dbf_flush(t) != DBF_OK)
            return DBF_WRITE_FAILED;
        t->state = TBL_CLEAN;
        if (!t->block && !obtain_block(t))
            return dbf_fail(3301);
        int r = read_block(t, n);
        if (r == 1)
            return dbf_fail(402);
        if (r == 2)
            return dbf_fail(403);
        // The file ends before the record the header counts.
        if (t->block_count == 0)
            return dbf_fail(404);
    }
    const uint8_t *p = t->block + (size_t)(n - t->block_first) * t->record_length;
    memcpy(body, p + 1, t->record_length - 1u);
    *deleted = p[0] != ACTIVE;
    return DBF_OK;
}

int16_t dbf_flush(TableFile *t)
{
    if (dbf_check_table(t))
        return DBF_FAIL;
    if (t->block_count == 0)
        return DBF_OK;
    uint32_t b = (uint32_t)t->block_count * t->record_length;
    int32_t off;
    int16_t rc;
    switch (t->state) {
    case TBL_APPEND:
        if (!record_offset(t, (int64_t)t->record_count + 1, b + 1, &off) ||
            !seek_to(t->fd, off - (int32_t)(b + 1))) {
            release_block(t);
            return dbf_fail(1201);
        }
        break;
    case TBL_INSERT: {
        int64_t d = ((int64_t)t->block_first - 1) * t->record_length;
        int64_t length = ((int64_t)t->record_count - t->block_first + 1) * t->record_length + 1;
        int32_t end;
        if (!record_offset(t, (int64_t)t->record_count + 1, 1 + b, &end) ||
            !seek_to(t->fd, t->header_length)) {
            release_block(t);
            return dbf_fail(1202);
        }
        rc = dbf_shift_tail(t->fd, (int32_t)d, (int32_t)d, (int32_t)length, (uint16_t)b);
        if (rc != DBF_OK) {
            release_block(t);
            return rc;
        }
        break;
    }
    case TBL_OVERWRITE:
        if (!record_offset(t, t->block_first, b, &off) || !seek_to(t->fd, off - (int32_t)b)) {
            release_block(t);
            return dbf_fail(1203);
        }
        break;
    case TBL_CLEAN:
        return DBF_OK;
    default:
        release_block(t);
        return dbf_fail(1205);
    }

    uint32_t n = b;
    if (t->state == TBL_APPEND) {
        t->block[b] = END_OF_FILE;
        n = b + 1;
    }
    if (dos_write_all(t->fd, t->block, n) != DOS_OK) {
        release_block(t);
        return dbf_fail(1206, DBF_WRITE_FAILED);
    }
    if (t->state == TBL_APPEND || t->state == TBL_INSERT)
        t->record_count += t->block_count;
    t->block_first = 0;
    t->block_count = 0;
    t->header_changed = 1;
    return DBF_OK;
}

// Moves a stretch of the file up onto itself, from its end towards its
// start, in chunks of DBF_SHIFT_BUFFER bytes. Offsets are relative to the
// file position at the call; pos tracks where the file stands relative to it.
int16_t dbf_shift_tail(int16_t fd, int32_t start, int32_t end, int32_t length, uint16_t shift)
{
    uint8_t *buf = static_cast<uint8_t *>(mem_alloc(DBF_SHIFT_BUFFER));
    if (!buf)
        return dbf_fail(1210);
    int64_t remaining = length;
    int64_t size = remaining >= DBF_SHIFT_BUFFER ? DBF_SHIFT_BUFFER : remaining;
    int64_t chunk = remaining >= DBF_SHIFT_BUFFER ? start + remaining - DBF_SHIFT_BUFFER : start;
    int64_t pos = 0;
    int16_t err = 0, status = DBF_FAIL;

    if (remaining <= 0)
        goto done;
    if (!seek_by(fd, (int32_t)(chunk - pos))) {
        err = 1211;
        goto out;
    }
    pos = chunk;
    for (;;) {
        uint32_t r = 0;
        // A stretch that reads as nothing is a file shorter than its
        // header says; stopping here keeps the loop finite.
        if (dos_read(fd, buf, (uint32_t)size, &r) != DOS_OK || r == 0) {
            err = 1212;
            goto out;
        }
        if (!seek_by(fd, (int32_t)(shift - (int64_t)r))) {
            err = 1213;
            goto out;
        }
        if (dos_write_all(fd, buf, r) != DOS_OK) {
            err = 1214;
            status = DBF_WRITE_FAILED;
            goto out;
        }
        pos = chunk + shift + r;
        remaining -= r;
        if (remaining <= 0)
            break;
        int64_t next = remaining >= DBF_SHIFT_BUFFER ? DBF_SHIFT_BUFFER : remaining;
        if (!seek_by(fd, (int32_t) - (next + shift + r))) {
            err = 1215;
            goto out;
        }
        chunk -= next;
        size = next;
        pos = chunk;
    }
done:
    if (!seek_by(fd, (int32_t)(end - pos))) {
        err = 1216;
        goto out;
    }
    mem_free(buf);
    return DBF_OK;
out:
    mem_free(buf);
    return dbf_fail(err, status);
}
