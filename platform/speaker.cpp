// Tones: recorded for tests; for people, the screen as it stands, the
// terminal bell and the tone's length.
#include "platform/speaker.h"

#include <cerrno>
#include <ctime>

#include "platform/term.h"

namespace
{

std::vector<SpkTone> tones;

// Sleeps ms milliseconds, resuming after a signal that interrupts the wait
// (a terminal resize, say).
void hold(int64_t ms)
{
    timespec left = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

} // namespace

void spk_tone(double freq, int32_t count)
{
    tones.push_back({freq, count});
    if (term_mode() == TERM_HEADLESS)
        return;
    // What the program has put on the screen stands while the tone sounds:
    // an error message is seen before the next message replaces it.
    term_refresh();
    term_bell();
    if (count > 0)
        hold((int64_t)count * SPK_MS_PER_COUNT);
}

const std::vector<SpkTone> &spk_log(void)
{
    return tones;
}

void spk_log_clear(void)
{
    tones.clear();
}
