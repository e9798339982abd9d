// Fuzz target: the decoded form of a boundary set (geo/decoded.h) against
// the search through the files. Whatever the four files hold, a set that
// opens and is decoded must give, for every point, the very answer of the
// search through the files, which must never find damage in it; a memory
// shortage at the same allocation must cut both the same way. The geo
// tests replay fuzz/corpus/search/ through this entry.
//
// Input layout: the four files of a set (fuzz/bnd_input.h), then one byte
// n (an allocation that fails when n % 32 > 0: the (n % 32)th of each run
// of searches) and up to 64 points, 8 bytes each (x, y).
//
// Besides the given points, the target searches (0,0), every 8-byte pair
// of the .BDY and the .BDG read as a point (the stored vertices and box
// corners among them) and their four neighbours.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frame/abort.h"
#include "frame/mem.h"
#include "fuzz/bnd_input.h"
#include "fuzz/scratch.h"
#include "geo/bnd.h"
#include "geo/decoded.h"
#include "geo/search.h"
#include "platform/bytes.h"
#include "platform/kbd.h"

namespace search_fuzz
{

constexpr int MAX_POINTS = 64;
constexpr size_t MAX_PAIRS = 400; // pairs taken from each file

const std::string &root(void)
{
    static const std::string r = fuzz_scratch_file("orbsr", "F");
    if (r.size() >= BND_ROOT_SIZE)
        abort(); // the temporary directory's path is too long for a root
    return r;
}

// The 8-byte pairs of file i of the input, as points, with neighbours.
void add_pairs(const uint8_t *data, size_t size, int i, std::vector<BndPoint> *v)
{
    size_t n;
    size_t at = bnd_input::part(data, size, i, &n);
    for (size_t k = 0; k + 8 <= n && k / 8 < MAX_PAIRS; k += 8) {
        BndPoint p{get_i32le(data + at + k), get_i32le(data + at + k + 4)};
        v->push_back(p);
        if (p.x > INT32_MIN)
            v->push_back({p.x - 1, p.y});
        if (p.x < INT32_MAX)
            v->push_back({p.x + 1, p.y});
        if (p.y > INT32_MIN)
            v->push_back({p.x, p.y - 1});
        if (p.y < INT32_MAX)
            v->push_back({p.x, p.y + 1});
    }
}

// The answers for every point; with the decoded form set aside, those of
// the search through the files.
std::vector<int32_t> answers(BoundarySet *set, const std::vector<BndPoint> &points, bool decoded,
                             int fail_at)
{
    BndDecoded *d = set->decoded;
    if (!decoded)
        set->decoded = nullptr;
    mem_fail_next(fail_at);
    std::vector<int32_t> v;
    v.reserve(points.size());
    for (const BndPoint &p : points)
        v.push_back(bnd_find_containing(set, p));
    mem_fail_next(0);
    set->decoded = d;
    return v;
}

int run(const uint8_t *data, size_t size)
{
    if (size < bnd_input::HEAD || size > bnd_input::INPUT_LIMIT)
        return 0;
    size_t at = bnd_input::write_set(data, size, root());
    int fail_at = at < size ? data[at++] % 32 : 0;
    std::vector<BndPoint> points{{0, 0}};
    for (int i = 0; i < MAX_POINTS && size - at >= 8; i++, at += 8)
        points.push_back({get_i32le(data + at), get_i32le(data + at + 4)});
    add_pairs(data, size, 0, &points);
    add_pairs(data, size, 1, &points);

    bnd_cache_reset();
    BoundarySet set;
    memcpy(set.root, root().c_str(), root().size() + 1);
    try {
        if (bnd_open(&set) && bnd_decode(&set)) {
            std::vector<int32_t> want = answers(&set, points, false, 0);
            if (set.damaged)
                abort(); // the checks of a decoded set let no damage through
            if (answers(&set, points, true, 0) != want)
                abort();
            if (fail_at > 0 &&
                answers(&set, points, true, fail_at) != answers(&set, points, false, fail_at))
                abort();
        }
    } catch (const AppAbort &) {
        // Out of memory in the table library: the abort protocol ran.
    } catch (const KbdStarved &) {
        // The out-of-memory notice waited for a key that never comes.
    }
    mem_fail_next(0);
    bnd_close(&set);
    if (set.decoded)
        abort(); // closing releases the decoded form
    return 0;
}

} // namespace search_fuzz

int search_fuzz_one(const uint8_t *data, size_t size)
{
    return search_fuzz::run(data, size);
}

#ifndef GEO_FUZZ_NO_ENTRY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return search_fuzz_one(data, size);
}
#endif
