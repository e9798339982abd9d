// The launch marker: the argument by which a program of the product knows
// that another of them started it. Three control characters that no user
// types into an argument, that a DOS tail splitter keeps as one argument
// (no blank, tab, carriage return or quote) and that a terminal shows as
// nothing if they are ever printed (no NUL, tab, line feed, carriage
// return, Ctrl-Z, Esc or bell).
#include "frame/handover.h"

const char launch_marker[4] = "\x01\x02\x03";
