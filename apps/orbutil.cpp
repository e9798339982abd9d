// orbutil, the mapfile utilities program: the terminal, the
// out-of-memory notice and the main menu's operations, then the frame.
#include <cstdint>

#include "frame/app.h"
#include "frame/launch.h"
#include "frame/mem.h"
#include "geo/mapfile.h"
#include "geo/prep.h"
#include "platform/term.h"

namespace
{

// The operation of each main menu key.
const struct {
    char key;
    void (*op)(void);
} operations[] = {
    {'C', map_create}, {'I', launch_import},  {'E', launch_export}, {'D', map_delete},
    {'P', prep_run},   {'R', launch_reindex}, {0, nullptr}, // end of the table
};

} // namespace

int main(int argc, char **argv)
{
    // Without an argument the program ends at once and draws nothing, so
    // the terminal is not taken over.
    if (argc < 2)
        return (uint8_t)app_main(argc, argv);
    if (term_init(TERM_SCREEN) != 0)
        return 1; // term_init has said why
    mem_set_failure_notice(app_out_of_memory_notice);
    for (const auto &o : operations)
        if (o.op)
            app_set_operation(o.key, o.op);
    int16_t status;
    try {
        status = app_main(argc, argv);
    } catch (...) {
        term_end();
        throw;
    }
    term_refresh();
    term_end();
    return (uint8_t)status;
}
