// The key queue behind kbd.h.
#include "platform/kbd.h"

#include <deque>

#include "platform/term.h"

namespace
{
// Holds bytes, not keys: an extended key takes two entries, so it needs two kbd_read calls.
std::deque<uint8_t> queue;
}

void kbd_wait(void)
{
    // Tested again after each terminal wait, so a wait that brings no byte cannot let kbd_read
    // take front() of an empty queue.
    while (queue.empty()) {
        if (term_mode() == TERM_HEADLESS)
            throw KbdStarved();
        term_wait_keys(-1);
    }
}

int kbd_read(void)
{
    kbd_wait();
    uint8_t b = queue.front();
    queue.pop_front();
    return b;
}

int kbd_ready(void)
{
    if (queue.empty() && term_mode() != TERM_HEADLESS)
        term_wait_keys(0);
    return queue.empty() ? 0 : 1;
}

void kbd_push(const void *bytes, size_t n)
{
    const uint8_t *p = static_cast<const uint8_t *>(bytes);
    queue.insert(queue.end(), p, p + n);
}

void kbd_push_text(const std::string &text)
{
    kbd_push(text.data(), text.size());
}

void kbd_push_ext(uint8_t scan)
{
    queue.push_back(0);
    queue.push_back(scan);
}

void kbd_clear(void)
{
    queue.clear();
}

size_t kbd_pending(void)
{
    // Counts bytes: after kbd_push_ext(72) on an empty queue this gives 2.
    return queue.size();
}
