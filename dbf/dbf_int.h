// Private parts of the table and index library, shared by its sources and
// its tests only.
#pragma once

#include <cstdint>

#include "dbf/dbf.h"
#include "dbf/ndx.h"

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

// Writes a path level's page at its place (an inner page with its count
// lowered for the write); seek_err and write_err are the error numbers of
// the caller.
int16_t ndx_write_level(IndexFile *x, PathLevel *lv, int16_t seek_err, int16_t write_err);

// ndx_compare_keys for a handle the caller has already checked.
int16_t ndx_compare_checked(const IndexFile *x, const uint8_t *page_key, const uint8_t *key);
