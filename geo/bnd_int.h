// Private helpers of the boundary reader, for geo/*.cpp and their tests.
#pragma once

#include <cstdint>

#include "geo/bnd.h"

// Serves the position pos of file through the cache as the lookup of a
// cached read that starts at pos does (a hit resets the slot's age, a miss
// loads a victim), and returns the slot's bytes from pos on. *avail is the
// number of those bytes, from pos, for which that same slot stays the first
// match in slot order: every read that lies wholly inside them is a hit on
// that slot, so its only effect is that slot's age of 0, which the lookup
// already set. Callers may therefore take any number of such reads from the
// returned bytes, as long as no other cache operation comes in between.
// Returns null (and *avail = 0) for a position whose slot would reach past
// 2^31 - 1; callers then use bnd_read.
const uint8_t *bnd_cache_view(BndFile *file, int32_t pos, int32_t *avail);

// The n bytes at offset off of an open boundary stream, which the caller
// has checked lie inside the file, read past the cache (which stays as it
// was): from the file's image when it has one, else into buf (n bytes)
// with one seek and one read of the file. Null when they could not be
// read.
const uint8_t *bnd_file_span(BndFile *file, int32_t off, uint32_t n, uint8_t *buf);
