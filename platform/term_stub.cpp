// Placeholder terminal: headless only, until the presenter lands.
#include "platform/term.h"

static TermMode mode = TERM_HEADLESS;

int term_init(TermMode m)
{
    mode = m;
    return 0;
}
void term_end(void) {}
TermMode term_mode(void) { return mode; }
void term_refresh(void) {}
void term_wait_keys(int) {}
void term_bell(void) {}
