// Fuzz target: the readers of the export and map tools. Whatever a
// boundary set and a .BIF hold, they are read, matched level by level and
// drawn, or refused with a message: no crash, no hang, no read outside a
// file, never a refusal without a message. The tools tests replay
// fuzz/corpus/bndmap/ through this entry.
//
// Input layout (little-endian):
//
//   offset  size  content
//   0       2     length of the .BDY bytes
//   2       2     length of the .BDG bytes
//   4       2     length of the .BDA bytes
//   6       2     length of the .BIF bytes
//   8       ...   the four files' bytes in that order (cut short where the
//                 input ends)
//
// The one set stands for every level of the .BIF, as bndmap is given a set
// per level; each level is matched, and each is drawn by its parents.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "frame/app.h"
#include "fuzz/scratch.h"
#include "platform/bytes.h"
#include "tools/bndview/svgmap.h"
#include "tools/bndview/view.h"

namespace
{

constexpr size_t FUZZ_MAX_INPUT = 1 << 17;

void write_part(const std::string &path, const uint8_t *p, size_t n)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(p), (std::streamsize)n);
}

void refused_if(bool failed, const std::string &error)
{
    if (failed && error.empty())
        abort(); // a refusal must say why
}

void run(const std::string &root)
{
    std::string error;
    ViewSet all;
    bool ok = view_read_set(root, VIEW_ALL_KEYS, &all, &error);
    refused_if(!ok, error);
    if (ok)
        for (const ViewBoundary &b : all.boundaries) {
            int closed = 0, dropped = 0;
            (void)view_geojson_feature(b, view_output_rings(b, &closed, &dropped), 10);
        }
    ViewSet set;
    ViewBif bif;
    ok = view_read_set(root, VIEW_PREPARE_KEYS, &set, &error);
    refused_if(!ok, error);
    if (!ok)
        return;
    ok = view_read_bif(root + ".BIF", &bif, &error);
    refused_if(!ok, error);
    if (!ok)
        return;
    const int n = (int)bif.levels.size();
    for (int i = 0; i < n; i++) {
        std::vector<std::vector<int32_t>> rows_of;
        ok = view_match_level(bif, i, set, &rows_of, &error);
        refused_if(!ok, error);
        if (!ok)
            return;
    }
    for (int i = 0; i < n; i++) {
        SvgMap m;
        m.coloured = &set;
        m.level_label = "Level";
        m.width = 300;
        m.height = 200;
        if (i + 1 < n) {
            std::vector<int32_t> parent_of;
            ok = view_boundary_parents(bif, i, set, set, &parent_of, &error);
            refused_if(!ok, error);
            if (!ok)
                return;
            const ViewLevel &up = bif.levels[i + 1];
            for (int32_t r = up.first; r < up.first + up.rows; r++)
                m.parents.push_back(SvgParent{bif.rows[r - 1].name, bif.rows[r - 1].number,
                                              bif.rows[r - 1].count, r});
            for (int32_t p : parent_of) {
                int32_t g = p < 0 ? SVG_LOST : p + 1 - up.first;
                if (p >= 0 && (g < 0 || g >= (int32_t)m.parents.size()))
                    abort(); // a parent outside the level above
                m.group.push_back(g);
            }
            m.upper = &set;
            m.parent_label = "Upper";
        } else {
            m.group.assign(set.boundaries.size(), SVG_PLAIN);
        }
        std::string svg;
        svg_write(m, &svg);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 8 || size > FUZZ_MAX_INPUT)
        return 0;
    static const std::string root = fuzz_scratch_file("orbmp", "F");
    static const char *const exts[4] = {".BDY", ".BDG", ".BDA", ".BIF"};
    size_t at = 8;
    for (int i = 0; i < 4; i++) {
        size_t n = get_u16le(data + 2 * i);
        if (n > size - at)
            n = size - at;
        write_part(root + exts[i], data + at, n);
        at += n;
    }
    try {
        run(root);
    } catch (const AppAbort &) {
        // Out of memory in the table library: the abort protocol ran.
    }
    return 0;
}
