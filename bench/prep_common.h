// What the Prepare benchmark and its peak-memory run share: the names of
// the boundary sets and of the .BIF, and the whole Prepare on them.
#pragma once

#include <cstdint>

// In the data directory (the current directory while Prepare runs): the
// lower level TOWN (every town), the higher level STATE, the new .BIF.
#define BENCH_LOW "TOWN"
#define BENCH_HIGH "STATE"
#define BENCH_BIF "BENCH.BIF"

// Resets the DOS layer and the screen grid as at program start, for
// Prepare to run headless in the current directory.
void bench_prepare_setup(void);
// The whole Prepare of BENCH_BIF from BENCH_LOW inside BENCH_HIGH, as the
// menu operation runs it after its questions (prep_create_bif,
// prep_build). 1 when it completed.
int bench_prepare(void);
