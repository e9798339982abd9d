// The abort protocol of app.h: app_abort leaves every frame up to the
// innermost try that catches AppAbort (the recovery point).
#include "frame/app.h"

void app_abort(int16_t code)
{
    throw AppAbort{code};
}
