// The whole Prepare, run headless (bench/prep_common.h).
#include "bench/prep_common.h"

#include <cstring>

#include "frame/app.h"
#include "geo/prep.h"
#include "geo/prep_int.h"
#include "platform/dos.h"
#include "platform/video.h"

void bench_prepare_setup(void)
{
    dos_reset();
    vid_reset();
}

int bench_prepare(void)
{
    memset(prep_chain, 0, sizeof prep_chain);
    strcpy(prep_chain[0].path, BENCH_LOW);
    strcpy(prep_chain[0].label, "Town");
    strcpy(prep_chain[1].path, BENCH_HIGH);
    strcpy(prep_chain[1].label, "State");
    try {
        prep_create_bif(BENCH_BIF);
    } catch (const AppAbort &) {
        return 0; // the message is on the grid's prompt line
    }
    return prep_build(2);
}
