// The two options every program and tool of the product answers before it
// does anything else, as Linux users expect of a command:
//   --help      its usage on standard output
//   --version   one line "NAME VERSION" on standard output
// Both end the program with status 0 (1 when standard output cannot be
// written). Only the first argument is looked at, so that words after it
// (the arguments orbswitch passes on to a program, a font description that
// happens to be called --help) reach the program as they are.
//
// Header only: the dump tools use it without linking the frame library.
#pragma once

#include <cstdio>
#include <cstring>

#ifndef ORB_VERSION
#error "ORB_VERSION is set by the top CMakeLists.txt"
#endif

// -1 when argv[1] is neither option (the program goes on); otherwise the
// option has been answered and the result is the exit status.
inline int cli_answer(int argc, char **argv, const char *name, const char *usage)
{
    if (argc < 2 || argv[1] == nullptr)
        return -1;
    if (strcmp(argv[1], "--help") == 0)
        fputs(usage, stdout);
    else if (strcmp(argv[1], "--version") == 0)
        printf("%s %s\n", name, ORB_VERSION);
    else
        return -1;
    return fflush(stdout) == 0 && !ferror(stdout) ? 0 : 1;
}
