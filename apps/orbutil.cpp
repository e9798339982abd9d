// orbutil, the mapfile utilities program: --help and --version, the
// terminal, the out-of-memory notice and the main menu's operations, then
// the frame.
#include <cstdint>
#include <cstdio>

#include "frame/app.h"
#include "frame/cli.h"
#include "frame/launch.h"
#include "frame/mem.h"
#include "geo/mapfile.h"
#include "geo/prep.h"
#include "platform/term.h"

namespace
{

const char USAGE[] = "Usage: orbutil /M:x [ARGUMENT...]\n"
                     "       orbutil --help | --version\n"
                     "The Cartova mapfile utilities: a full-screen program (80x25) that creates,\n"
                     "deletes and prepares mapfiles, and asks the questions of Import, Export and\n"
                     "Re-index for ORBLOAD.EXE, ORBDUMP.EXE and ORBSORT.EXE.\n"
                     "\n"
                     "  /M:x       draw the program's own screen and start on the menu item\n"
                     "             whose key is x (C, I, E, D, P or R; any other letter: the\n"
                     "             first item). Without an /M: switch any argument starts the\n"
                     "             menu over the screen as it is.\n"
                     "  --help     show this help\n"
                     "  --version  show the version\n"
                     "\n"
                     "The product's main menu program starts it through the program-switch\n"
                     "service, in the directory that holds ORBHUB.EXE and the sibling programs:\n"
                     "  orbswitch orbutil /M:C\n"
                     "On leaving it hands over to ORBHUB.EXE, for Import, Export and Re-index to\n"
                     "the sibling program; without orbswitch a hand-over goes nowhere.\n"
                     "\n"
                     "Drive C: is the host's root directory; ORB_DRIVE_A=DIR (any letter) makes\n"
                     "DIR another drive. The terminal: at least 80x25, TERM set to its type, a\n"
                     "UTF-8 locale or a terminal with a line-drawing set.\n"
                     "Exit status: 0; 255 when started without an argument.\n";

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
    int answered = cli_answer(argc, argv, "orbutil", USAGE);
    if (answered >= 0)
        return answered;
    // Without an argument the program ends at once and draws nothing, so
    // the terminal is not taken over; one line says how it is started.
    if (argc < 2) {
        fputs("orbutil: started with a menu switch, as in \"orbswitch orbutil /M:C\" "
              "(orbutil --help tells more)\n",
              stderr);
        return (uint8_t)app_main(argc, argv);
    }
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
