// Fuzz target: opening a boundary file set and searching points in it.
// Whatever the four files hold, opening must succeed or fail cleanly, the
// search must end (no crash, no hang), closing must release every cache
// slot, and a run whose misses read the file must see the same answers and
// cache slots as a run served from the file image. The geo tests replay
// fuzz/corpus/boundary/ through this entry.
//
// Input layout: the four files of a set (fuzz/bnd_input.h), then up to 16
// points to search, 8 bytes each (x, y).
//
// Besides the given points, the target searches (0,0) and the label points
// of the first 64 records that the .BDA names, as Prepare does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frame/abort.h"
#include "fuzz/bnd_input.h"
#include "fuzz/scratch.h"
#include "geo/bnd.h"
#include "geo/search.h"
#include "platform/bytes.h"
#include "platform/kbd.h"

namespace
{

constexpr int FUZZ_MAX_POINTS = 16;
constexpr int FUZZ_MAX_KEYS = 64;

// The set's root: F in a directory of its own under the host's temporary
// directory, made once and removed at exit.
const std::string &fuzz_root(void)
{
    static const std::string root = fuzz_scratch_file("orbfz", "F");
    if (root.size() >= BND_ROOT_SIZE)
        abort(); // the temporary directory's path is too long for a root
    return root;
}

// What one run saw: every answer and the cache's slots after each search.
struct Trace {
    std::vector<int64_t> seen;
    void search(BoundarySet *set, BndPoint p)
    {
        seen.push_back(bnd_find_containing(set, p));
        for (const CacheSlot &c : bnd_cache.slot) {
            seen.push_back(c.start);
            seen.push_back(c.age);
            seen.push_back(c.handle != 0);
        }
    }
};

// Opens the set and searches the input's points, the .BDA's label points
// and a box.
void run(const uint8_t *data, size_t size, size_t at, const std::string &root, Trace *t)
{
    bnd_cache_reset();
    BoundarySet set;
    memcpy(set.root, root.c_str(), root.size() + 1);
    try {
        t->seen.push_back(bnd_open(&set));
        if (t->seen.back()) {
            t->search(&set, BndPoint{0, 0});
            for (int i = 0; i < FUZZ_MAX_POINTS && size - at >= 8; i++, at += 8)
                t->search(&set, BndPoint{get_i32le(data + at), get_i32le(data + at + 4)});
            BndBox box{-5, 7, 3, -2};
            BoundaryCandidate *list = bnd_search(&set, &box);
            for (BoundaryCandidate *c = list; c; c = c->next)
                t->seen.push_back(c->record_offset);
            bnd_free_candidates(&list);
            if (ndx_rewind(set.bda_index) == DBF_OK) {
                uint8_t key[256];
                int32_t recno;
                for (int i = 0; i < FUZZ_MAX_KEYS && ndx_next(set.bda_index, key, &recno) == DBF_OK;
                     i++) {
                    BoundaryHeader h;
                    bnd_read_header(&set.bdy_file, recno, &h);
                    if (strlen(h.name) > BND_NAME_MAX)
                        abort();
                    t->search(&set, h.label);
                }
            }
            t->seen.push_back(set.damaged);
        }
    } catch (const AppAbort &) {
        // Out of memory in the table library: the abort protocol ran.
        t->seen.push_back(-1);
    } catch (const KbdStarved &) {
        // The out-of-memory notice waited for a key that never comes.
        t->seen.push_back(-2);
    }
    bnd_close(&set);
    for (const CacheSlot &c : bnd_cache.slot)
        if (c.handle != 0)
            abort(); // a closed set left a slot behind
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < bnd_input::HEAD || size > bnd_input::INPUT_LIMIT)
        return 0;
    const std::string &root = fuzz_root();
    size_t at = bnd_input::write_set(data, size, root);

    // Misses served from the file image (with the outline index) and misses
    // that read the file must give the same answers and the same slots.
    Trace with_image, with_reads;
    bnd_use_image = 1;
    run(data, size, at, root, &with_image);
    bnd_use_image = 0;
    run(data, size, at, root, &with_reads);
    bnd_use_image = 1;
    if (with_image.seen != with_reads.seen)
        abort();
    return 0;
}
