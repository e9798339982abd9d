// The PC speaker. A tone is a frequency in hertz and a duration count; it
// sounds the terminal bell (screen and console mode) and is recorded, so
// tests can read which tones a step sounded. There is no busy wait.
#pragma once

#include <cstdint>
#include <vector>

struct SpkTone {
    double freq;
    int32_t count;
};

void spk_tone(double freq, int32_t count);
const std::vector<SpkTone> &spk_log(void);
void spk_log_clear(void);
