// orbswitch PROGRAM [ARGUMENT...]: the program-switch service. Runs
// PROGRAM, then each program that the one before named on leaving
// (ORB_SWITCH_REQUEST), from the current directory, until one names none.
#include "platform/progswitch_run.h"

int main(int argc, char **argv)
{
    return sw_run_chain(argc, argv);
}
