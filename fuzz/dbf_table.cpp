// Fuzz target: opening and reading a table. Whatever the file holds,
// dbf_open must succeed or fail with a status; on an open table every
// record must read back or fail cleanly, a few writes (an insert at the
// front, an append, an overwrite) must keep the logical count right, and
// closing must free the slot. The dbf tests replay fuzz/corpus/table/
// through table_fuzz_one.
//
// Input: the table file's bytes. The last byte, when the input is longer
// than 64 bytes, also chooses whether the writes are made (bit 0).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "dbf/dbf.h"
#include "dbf/dbf_int.h"
#include "frame/mem.h"
#include "fuzz/scratch.h"

namespace table_fuzz
{

constexpr size_t INPUT_LIMIT = 1 << 16;
constexpr int32_t MAX_READS = 5000;

// The table file the input is written to.
const std::string &file_path(void)
{
    static const std::string path = fuzz_scratch_file("orbtb", "F.DBF");
    return path;
}

void check(bool ok)
{
    if (!ok)
        abort();
}

int run(const uint8_t *data, size_t size)
{
    if (size > INPUT_LIMIT)
        return 0;
    const std::string &path = file_path();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(data), (std::streamsize)size);
    }
    mem_no_abort = 1; // the library reports a failed allocation as a status
    TableFile *t = nullptr;
    int16_t rc = dbf_open(path.c_str(), &t);
    if (rc != DBF_OK) {
        check(rc == DBF_FAIL || rc == DBF_NOT_TABLE);
        for (const TableFile &s : dbf_slots)
            check(s.state == TBL_FREE);
        return 0;
    }
    check(t->record_length >= 2 && t->block_capacity >= 1);
    int32_t count = -1;
    check(dbf_record_count(t, &count) == DBF_OK && count >= 0);
    std::vector<uint8_t> body(t->record_length - 1u);
    for (int32_t n = 1; n <= count && n <= MAX_READS; n++) {
        uint8_t deleted = 7;
        rc = dbf_read_record(t, n, body.data(), &deleted);
        if (rc != DBF_OK)
            break;
        check(deleted <= 1);
    }
    uint8_t deleted;
    check(dbf_read_record(t, count + 1, body.data(), &deleted) == DBF_NO_RECORD);
    if (size > 64 && (data[size - 1] & 1)) {
        std::fill(body.begin(), body.end(), 'x');
        int32_t expect = count;
        if (dbf_insert_record(t, 1, body.data()) == DBF_OK)
            expect++;
        int32_t now = -1;
        if (dbf_record_count(t, &now) == DBF_OK &&
            dbf_insert_record(t, now + 1, body.data()) == DBF_OK)
            expect++;
        if (dbf_record_count(t, &now) == DBF_OK && now >= 1)
            (void)dbf_write_record(t, now, body.data());
        // Failed writes lose the records waiting in the block, never more.
        check(dbf_record_count(t, &now) == DBF_OK && now <= expect && now >= count);
    }
    rc = dbf_close(t);
    check(rc == DBF_OK || rc == DBF_FAIL || rc == DBF_WRITE_FAILED);
    check(dbf_check_table(t) == 1);
    return 0;
}

} // namespace table_fuzz

int table_fuzz_one(const uint8_t *data, size_t size)
{
    return table_fuzz::run(data, size);
}

#ifndef DBF_FUZZ_NO_ENTRY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return table_fuzz_one(data, size);
}
#endif
