// orbswitch PROGRAM [ARGUMENT...]: the program-switch service. Runs
// PROGRAM, then each program that the one before named on leaving
// (ORB_SWITCH_REQUEST), from the current directory, until one names none.
#include "frame/cli.h"
#include "platform/progswitch_run.h"

namespace
{

// The request layout, lookup rules and exit statuses given here are what users and hand-over
// programs go by, so a change in how sw_run_chain behaves needs a matching change in this text.
const char USAGE[] = "Usage: orbswitch PROGRAM [ARGUMENT...]\n"
                     "       orbswitch --help | --version\n"
                     "The program-switch service of the Cartova programs. Runs PROGRAM (a path,\n"
                     "or a name looked up in PATH) with the ARGUMENTs. When it ends, runs the\n"
                     "program it named to run next, with the command tail it gave, and so on\n"
                     "until a program names none.\n"
                     "\n"
                     "A named program is looked up in the current directory only, without regard\n"
                     "to case (ORBHUB.EXE finds orbhub.exe), and must be an executable file. Its\n"
                     "command tail is split into arguments as a DOS C runtime splits it: blanks\n"
                     "separate, double quotes group and are removed. No shell is involved. A\n"
                     "request that is not a regular file is refused; names in messages show\n"
                     "their control characters escaped.\n"
                     "\n"
                     "Programs find the request file in the environment variable\n"
                     "ORB_SWITCH_REQUEST (the program name, a NUL byte, the tail bytes).\n"
                     "Exit status: that of the last program (128+N when a signal N ended it);\n"
                     "127 when a named program is missing or not executable or the request\n"
                     "cannot be read, 127 or 126 when PROGRAM cannot be found or run; 2\n"
                     "without PROGRAM.\n";

} // namespace

int main(int argc, char **argv)
{
    // A negative result means that neither help nor version was answered and the chain should run;
    // 0 or more is the exit status itself.
    int answered = cli_answer(argc, argv, "orbswitch", USAGE);
    if (answered >= 0)
        return answered;
    // The arguments go on unchanged, with PROGRAM at argv[1]. A missing PROGRAM is not tested
    // here, so the status 2 that USAGE gives for it has to come from sw_run_chain, whose result is
    // returned as it is.
    return sw_run_chain(argc, argv);
}
