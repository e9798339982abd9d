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
// Esc in a file picker only asks the directory question again.
//
// What a launcher changes in the remembered directories (app.h) stays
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
// A file root: at most 8 characters and the terminator.
constexpr int LAUNCH_ROOT_SIZE = 9;

// One file question of the launchers: the directory question, the
// remembered directory it starts from and updates, and the pick list of the
// files that match the pattern there.
struct LaunchFileQuestion {
    const char *question;  // the directory question
    const char *disk_name; // the kind of file, for the diskette message
    char *directory;       // a remembered directory of app.h
    int hard_disk_only;
    int col, row; // the pick list's frame
    int inner_width, inner_height;
    const char *help;     // the pick list's help
    const char *pattern;  // "*.GEO", "*.BDY", "*.ORX"
    const char *no_match; // message, the directory follows: "No mapfiles in "
};

void launch_export(void);
void launch_import(void);
void launch_reindex(void);

// The notice shown when ORBLOAD.EXE or ORBDUMP.EXE is missing; waits for a
// key and discards any further waiting keys.
void launch_not_installed(void);

// Asks for a directory and a file in it until one is chosen; its root goes
// into root (LAUNCH_ROOT_SIZE bytes). Esc in the directory question aborts
// with APP_ABORT_ESC; Esc in the pick list, or a directory without a
// matching file, asks again.
void launch_choose_file(const LaunchFileQuestion *q, char *root);

// A file argument of a command tail: root alone when directory equals cwd,
// else directory, a backslash and root. A new text (mem_alloc); the caller
// frees it with mem_free.
char *launch_argument(const char *directory, const char *root, const char *cwd);
