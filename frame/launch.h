// The Import, Export and Re-index launchers. orbutil does not carry these
// out itself: it asks the questions, builds the DOS command tail of the
// sibling program (ORBLOAD.EXE, ORBDUMP.EXE, ORBSORT.EXE), hands program and
// tail over to the program-switch service and ends.
//
// Outcomes of launch_export, launch_import and launch_reindex:
//   - a successful hand-over: the screen is cleared, the cursor shown and
//     the program ends with status 0 (app_end_program; the main loop is
//     left, nothing else runs);
//   - a normal return to the main loop: the program file is missing, or the
//     tail would be longer than LAUNCH_TAIL_MAX;
//   - app_abort(APP_ABORT_ESC): Esc in a directory question, an entry field
//     or a yes/no prompt, or anything but Yes on the Re-index warning.
// Esc in a file picker only asks the directory question again
// (dir_choose_file, ui/dir.h).
//
// What a launcher changes in the remembered directories (frame/dirs.h) stays
// changed, also after an Esc.
//
// Command tails, in this order, optional parts only when they apply:
//   ORBDUMP.EXE  map exp MARK [" /B:" bnd] "\r"
//   ORBLOAD.EXE  imp map MARK [" /B:" bnd] [" /I"] [" /BI"]
//                [" \"/L:" label "\""] [" \"/D:" description "\""] "\r"
//   ORBSORT.EXE  map [" " bnd " " label] " " MARK "\r"
// where MARK is launch_marker and each file argument is launch_argument's
// (ORBSORT's always carry their directory). Double quotes typed into the
// ORBLOAD label or description are left out of the tail, so the quoted
// option stays one argument.
#pragma once

// A complete tail, its carriage return included, is at most this long.
constexpr int LAUNCH_TAIL_MAX = 128;

void launch_export(void);
void launch_import(void);
void launch_reindex(void);

// The notice shown when ORBLOAD.EXE or ORBDUMP.EXE is missing; waits for a
// key and discards any further waiting keys.
void launch_not_installed(void);

// A file argument of a command tail: root alone when directory equals cwd,
// else directory, a backslash and root. A new text (mem_alloc); the caller
// frees it with mem_free.
char *launch_argument(const char *directory, const char *root, const char *cwd);
