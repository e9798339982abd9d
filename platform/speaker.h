// The PC speaker. A tone is a frequency in hertz and a duration count. It is
// recorded, so tests can read which tones a step sounded; on a terminal
// (screen and console mode) the screen is brought up to date first, the
// terminal bell rings, and the call returns when the tone has ended, as the
// speaker's busy wait did: SPK_MS_PER_COUNT milliseconds per count, so the
// short, long, error and notice beeps (25, 50, 100, 25) last 0.1, 0.2, 0.4
// and 0.1 s. Headless mode records the tone and returns at once.
#pragma once

#include <cstdint>
#include <vector>

struct SpkTone {
    double freq;
    int32_t count;
};

constexpr int32_t SPK_MS_PER_COUNT = 4;

void spk_tone(double freq, int32_t count);
const std::vector<SpkTone> &spk_log(void);
void spk_log_clear(void);
