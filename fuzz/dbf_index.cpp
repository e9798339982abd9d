// Fuzz target: opening and walking an index, and inserting into it.
// Whatever the file holds, ndx_open must succeed or fail with a status; a
// walk must end (NDX_END or a failure) after handing out strictly
// ascending (key, record) pairs; insertions must return a status; a walk
// after them must end again; closing must free the slot. The dbf tests
// replay fuzz/corpus/index/ through index_fuzz_one.
//
// Input: the index file's bytes. Inputs longer than 512 bytes also supply
// the keys to insert: up to 24 keys taken from the last 24 x key length
// bytes, with record numbers 1, 2, ...
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "dbf/dbf_int.h"
#include "dbf/ndx.h"
#include "frame/mem.h"
#include "fuzz/scratch.h"

namespace index_fuzz
{

constexpr size_t INPUT_LIMIT = 1 << 16;
constexpr int MAX_INSERTS = 24;

// The index file the input is written to.
const std::string &file_path(void)
{
    static const std::string path = fuzz_scratch_file("orbix", "F.NDX");
    return path;
}

void check(bool ok)
{
    if (!ok)
        abort();
}

// Walks from the start; the pairs must rise and the walk must end well
// before it could have visited every entry of the file twice.
void walk(IndexFile *x, size_t file_size)
{
    check(ndx_rewind(x) == DBF_OK);
    std::vector<uint8_t> key(x->key_length), last(x->key_length);
    int32_t recno = 0, last_recno = 0;
    size_t limit = (file_size / 512 + 2) * 64 * 2 + 2 * MAX_INSERTS;
    size_t n = 0;
    int16_t rc;
    while ((rc = ndx_next(x, key.data(), &recno)) == DBF_OK) {
        if (n > 0) {
            int16_t c = ndx_compare_keys(x, key.data(), last.data());
            check(c == NDX_GREATER || (c == NDX_EQUAL && recno > last_recno));
        }
        last = key;
        last_recno = recno;
        check(++n < limit);
    }
    check(rc == NDX_END || rc == NDX_EMPTY_PAGE || rc == DBF_FAIL || rc == DBF_WRITE_FAILED);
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
    mem_no_abort = 1;
    IndexFile *x = nullptr;
    int16_t rc = ndx_open(path.c_str(), &x);
    if (rc != DBF_OK) {
        check(rc == DBF_FAIL || rc == NDX_BAD_KEY_TYPE);
        for (const IndexFile &s : ndx_slots)
            check(!s.in_use);
        return 0;
    }
    walk(x, size);
    if (size > 512) {
        size_t kl = x->key_length;
        int n = (int)((size - 512) / kl);
        if (n > MAX_INSERTS)
            n = MAX_INSERTS;
        const uint8_t *k = data + size - (size_t)n * kl;
        for (int i = 0; i < n; i++, k += kl) {
            rc = ndx_insert(x, k, i + 1);
            check(rc == DBF_OK || rc == DBF_FAIL || rc == DBF_WRITE_FAILED);
        }
        walk(x, size + (size_t)MAX_INSERTS * 3 * 512);
    }
    rc = ndx_close(x);
    check(rc == DBF_OK || rc == DBF_FAIL || rc == DBF_WRITE_FAILED);
    check(ndx_check_index(x) == 1);
    return 0;
}

} // namespace index_fuzz

int index_fuzz_one(const uint8_t *data, size_t size)
{
    return index_fuzz::run(data, size);
}

#ifndef DBF_FUZZ_NO_ENTRY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return index_fuzz_one(data, size);
}
#endif
