// Tones: recorded for tests, the terminal bell for people.
#include "platform/speaker.h"

#include "platform/term.h"

namespace
{
std::vector<SpkTone> tones;
}

void spk_tone(double freq, int32_t count)
{
    tones.push_back({freq, count});
    term_bell();
}

const std::vector<SpkTone> &spk_log(void)
{
    return tones;
}

void spk_log_clear(void)
{
    tones.clear();
}
