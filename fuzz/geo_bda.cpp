// Fuzz target: a level's .BDA read in file order (prep_bda_walk,
// geo/prep_bda.cpp) against the walk of the index in key order. Whatever
// the file holds, where the read in file order takes the index the walk
// must end without a failure, and both must give the same record numbers
// of the same taken keys in the same order, or both find the level too
// large (tried with the usual limit and with a limit of 3 keys, the index
// read once and twice). The geo tests replay fuzz/corpus/bda/ through this
// entry.
//
// Input: the index file's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "dbf/ndx.h"
#include "fuzz/scratch.h"
#include "geo/prep.h"
#include "geo/prep_int.h"

namespace bda_fuzz
{

constexpr size_t INPUT_LIMIT = 1 << 16;

const std::string &file_path(void)
{
    static const std::string path = fuzz_scratch_file("orbbd", "F.BDA");
    return path;
}

void check(bool ok)
{
    if (!ok)
        abort();
}

struct Keys {
    bool ok = true;
    bool large = false;
    std::vector<int32_t> recnos;
};

// The walk, as a level taken whole makes it when the read in file order
// leaves the index to it.
Keys by_walk(IndexFile *x)
{
    Keys k;
    uint8_t key[NDX_MAX_KEY_LENGTH + 2] = {};
    int32_t recno;
    check(ndx_rewind(x) == DBF_OK);
    for (;;) {
        int16_t rc = ndx_next(x, key, &recno);
        if (rc == NDX_END || rc == NDX_EMPTY_PAGE)
            return k;
        if (rc != DBF_OK) {
            k.ok = false;
            return k;
        }
        if (!prep_key_taken(key))
            continue;
        if ((int32_t)k.recnos.size() >= prep_whole_max) {
            k.large = true;
            return k;
        }
        k.recnos.push_back(recno);
    }
}

void compare(const std::string &path)
{
    IndexFile *x = nullptr;
    if (ndx_open(path.c_str(), &x) != DBF_OK)
        return;
    Keys walk = by_walk(x);
    check(ndx_close(x) == DBF_OK);
    static PrepBuild b; // large: kept off the stack
    b.whole = PrepWhole{};
    check(ndx_open(path.c_str(), &b.low.bda_index) == DBF_OK);
    bool large = false;
    bool done = prep_bda_walk(&b, &large);
    if (done) {
        check(walk.ok && large == walk.large);
        if (!large) {
            check(b.whole.entries.size == (int32_t)walk.recnos.size());
            for (int32_t i = 0; i < b.whole.entries.size; i++)
                check((int32_t)b.whole.entries[i].a == walk.recnos[(size_t)i]);
        }
    } else {
        check(b.whole.entries.size == 0);
    }
    prep_whole_free(&b.whole);
    check(ndx_close(b.low.bda_index) == DBF_OK);
    b.low.bda_index = nullptr;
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
    for (int32_t max : {PREP_WHOLE_MAX, 3})
        for (int32_t once : {PREP_BDA_ONE_READ, 0}) {
            prep_whole_max = max;
            prep_bda_one_read = once;
            compare(path);
        }
    prep_whole_max = PREP_WHOLE_MAX;
    prep_bda_one_read = PREP_BDA_ONE_READ;
    return 0;
}

} // namespace bda_fuzz

int bda_fuzz_one(const uint8_t *data, size_t size)
{
    return bda_fuzz::run(data, size);
}

#ifndef GEO_FUZZ_NO_ENTRY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return bda_fuzz_one(data, size);
}
#endif
