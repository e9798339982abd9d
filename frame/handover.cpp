// Handing over to the program that runs next (handover.h): two requests to
// the program-switch service, the program name and then its command tail.
#include "frame/handover.h"

#include <cstdint>
#include <cstring>

#include "platform/dos.h"
#include "platform/progswitch.h"

int app_hand_over(const char *program, const char *tail)
{
    if (!dos_exists(program))
        return 0;
    if (!tail)
        tail = "\r";
    sw_set_program(program, (uint16_t)(strlen(program) + 1));
    sw_set_tail(tail, (uint16_t)strlen(tail));
    return 1;
}
