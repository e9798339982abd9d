// The abort protocol of abort.h: app_abort leaves every frame up to the
// innermost try that catches AppAbort (the recovery point); app_end_program
// leaves everything up to app_main.
#include "frame/abort.h"

void app_abort(int16_t code)
{
    throw AppAbort{code};
}

void app_end_program(int16_t status)
{
    throw AppExit{status};
}
