// Private parts of the table and index library, shared by its sources and
// its tests only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dbf/dbf.h"
#include "dbf/ndx.h"
#include "platform/dos.h"

// The open-table and open-index slots.
extern TableFile dbf_slots[DBF_MAX_TABLES];
extern IndexFile ndx_slots[NDX_MAX_INDEXES];

// Stores err in dbf_error and returns status.
inline int16_t dbf_fail(int16_t err, int16_t status = DBF_FAIL)
{
    dbf_error = err;
    return status;
}

// A file offset computed in 64 bits: 1 and *off when it is a position the
// DOS layer can reach (0 to 2^31 - 1), else 0.
inline int dbf_offset(int64_t value, int32_t *off)
{
    if (value < 0 || value > INT32_MAX)
        return 0;
    *off = (int32_t)value;
    return 1;
}

constexpr uint16_t DBF_SHIFT_BUFFER = 16384;
constexpr uint16_t DBF_MAX_BLOCK = 16384;

// An open that has its file open. Until done is set, the holder gives the
// open up when it goes out of scope, also when an abort of the allocator
// passes through: the file is closed (nothing was written; the failure
// that ended the open is the one reported) and release frees the slot.
template <typename Slot> struct DbfPendingOpen {
    Slot *slot;
    int fd;
    void (*release)(Slot *slot);
    bool done = false;
    DbfPendingOpen(Slot *s, int handle, void (*free_slot)(Slot *))
        : slot(s), fd(handle), release(free_slot)
    {
    }
    DbfPendingOpen(const DbfPendingOpen &) = delete;
    DbfPendingOpen &operator=(const DbfPendingOpen &) = delete;
    ~DbfPendingOpen()
    {
        if (done)
            return;
        (void)dos_close(fd);
        release(slot);
    }
};

// Creates (or truncates) the file path, writes the n bytes of buf into it
// and closes it. DBF_OK, or the failure with the caller's error number of
// the step that failed: creating, writing (DBF_WRITE_FAILED; the file is
// then closed, its close's result not reported) or closing.
int16_t dbf_write_new_file(const char *path, const void *buf, uint32_t n, int16_t create_err,
                           int16_t write_err, int16_t close_err);

// Key pages (dbf/index.cpp describes their layout): the count field, and
// the entry at position pos (from 1).
inline int32_t ndx_page_count(const uint8_t *page)
{
    return dbf_get_long(page);
}
inline void ndx_set_page_count(uint8_t *page, int32_t n)
{
    dbf_put_long(n, page);
}
inline uint8_t *ndx_entry_at(const IndexFile *x, uint8_t *page, int pos)
{
    return page + 4 + (size_t)(pos - 1) * x->entry_size;
}
inline const uint8_t *ndx_entry_at(const IndexFile *x, const uint8_t *page, int pos)
{
    return page + 4 + (size_t)(pos - 1) * x->entry_size;
}

// Writes a path level's page at its place (an inner page with its count
// lowered for the write); seek_err and write_err are the error numbers of
// the caller.
int16_t ndx_write_level(IndexFile *x, PathLevel *lv, int16_t seek_err, int16_t write_err);

// ndx_compare_keys for a handle the caller has already checked.
int16_t ndx_compare_checked(const IndexFile *x, const uint8_t *page_key, const uint8_t *key);
