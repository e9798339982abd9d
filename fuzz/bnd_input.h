// The input of the boundary set fuzz targets (geo_boundary, geo_search):
// the four files of one set, then data of the target's own.
//
//   offset  size  content
//   0       2     length of the .BDY bytes
//   2       2     length of the .BDG bytes
//   4       2     length of the .BDA bytes
//   6       2     length of the .BDT bytes; 0xFFFF: no .BDT file
//   8       ...   the four files' bytes in that order (cut short where the
//                 input ends)
//   then          the target's own data
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/bytes.h"

namespace bnd_input
{

constexpr size_t INPUT_LIMIT = 1 << 17;
constexpr size_t HEAD = 8;

// The file i of the input (0 .BDY, 1 .BDG, 2 .BDA, 3 .BDT): where its bytes
// start and how many there are (fewer where the input ends).
inline size_t part(const uint8_t *data, size_t size, int i, size_t *n)
{
    size_t at = HEAD;
    for (int k = 0;; k++) {
        size_t len = get_u16le(data + 2 * k);
        if (k == 3 && len == 0xFFFF)
            len = 0;
        if (len > size - at)
            len = size - at;
        if (k == i) {
            *n = len;
            return at;
        }
        at += len;
    }
}

// Writes the input's files as root + .BDY ... (the .BDT removed when the
// input says there is none); returns where the target's own data starts.
// The input holds at least HEAD bytes.
inline size_t write_set(const uint8_t *data, size_t size, const std::string &root)
{
    static const char *const exts[4] = {".BDY", ".BDG", ".BDA", ".BDT"};
    size_t at = HEAD;
    for (int i = 0; i < 4; i++) {
        std::string path = root + exts[i];
        if (i == 3 && get_u16le(data + 6) == 0xFFFF) {
            std::error_code ec;
            std::filesystem::remove(path, ec);
            continue;
        }
        size_t n;
        at = part(data, size, i, &n);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(data + at), (std::streamsize)n);
        at += n;
    }
    return at;
}

} // namespace bnd_input
