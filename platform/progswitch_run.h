// The program-switch service on the host, as the orbswitch command runs it:
// a program, then each program that the one before named, until one names
// none.
#pragma once

// argv[0] is the command's own name, argv[1] the first program, the rest
// its arguments. Returns the exit status for the command.
int sw_run_chain(int argc, char **argv);
