// Small helpers shared by the dump tools: whole-file reading and printable
// renderings of raw bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/bytes.h"

inline bool read_whole(const char *path, std::string *out)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return false;
    std::stringstream ss;
    ss << f.rdbuf();
    *out = ss.str();
    return true;
}

// Printable ASCII as is, everything else (and the backslash) as \xNN.
inline std::string printable(const uint8_t *p, size_t n)
{
    std::string s;
    char hex[8];
    for (size_t i = 0; i < n; i++) {
        if (p[i] >= 0x20 && p[i] < 0x7F && p[i] != '\\') {
            s += (char)p[i];
        } else {
            snprintf(hex, sizeof hex, "\\x%02X", p[i]);
            s += hex;
        }
    }
    return s;
}

// Bounds-checked little-endian reads: 0 past the end.
struct Bytes {
    const std::string &s;
    bool has(size_t off, size_t n) const { return off + n <= s.size(); }
    const uint8_t *at(size_t off) const { return (const uint8_t *)s.data() + off; }
    uint8_t u8(size_t off) const { return has(off, 1) ? *at(off) : 0; }
    uint16_t u16(size_t off) const { return has(off, 2) ? get_u16le(at(off)) : 0; }
    uint32_t u32(size_t off) const { return has(off, 4) ? get_u32le(at(off)) : 0; }
};
