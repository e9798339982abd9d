// Little-endian byte helpers: every multi-byte number in every file goes
// through these.
#pragma once

#include <cstdint>

// Numbers are built and split by shifts, one byte at a time, so neither host byte order nor
// pointer alignment matters.
inline uint16_t get_u16le(const uint8_t *p)
{
    return (uint16_t)(p[0] | (p[1] << 8));
}
inline int16_t get_i16le(const uint8_t *p)
{
    return (int16_t)get_u16le(p);
}
inline uint32_t get_u32le(const uint8_t *p)
{
    // Widening before the shift matters: a top byte of 80h or more would overflow a signed int.
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
inline int32_t get_i32le(const uint8_t *p)
{
    return (int32_t)get_u32le(p);
}
inline void put_u16le(uint8_t *p, uint16_t v)
{
    p[0] = (uint8_t)(v & 0xFF);
    p[1] = (uint8_t)(v >> 8);
}
inline void put_u32le(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v & 0xFF);
    p[1] = (uint8_t)((v >> 8) & 0xFF);
    p[2] = (uint8_t)((v >> 16) & 0xFF);
    // Needs no mask: only eight bits remain.
    p[3] = (uint8_t)(v >> 24);
}
