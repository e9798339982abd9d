// Directory prompt and file lists.
//
// A directory text is a NUL-terminated DOS path of at most 131 characters
// in a 132-byte buffer owned by the caller (DIR_TEXT_SIZE; the remembered
// directories of app.h). After a successful prompt or check it is the full
// path as DOS reports the current directory of that drive: drive letter,
// colon, backslash and the path, upper case, no trailing backslash except
// for a root (C:\MAPS, A:\).
//
// A and B are diskette drives, every other letter a hard disk; only an
// explicit drive letter at the start of the text counts.
//
// The checks change the current drive and directory for a moment; each
// restores both before it returns, also when it fails half-way, so the
// program's own current drive and directory never change.
#pragma once

#include <cstdint>

struct PickList;

constexpr int DIR_TEXT_SIZE = 132;
// A file root as a file list gives it: at most 8 characters and the
// terminator.
constexpr int DIR_ROOT_SIZE = 9;

// Asks "question" with the directory offered, at column 0, row 16: Yes
// checks it, No lets the user type another (dir_enter_path). Loops until a
// directory is accepted; then directory holds it in full. hard_disk_only is
// 1 where files will be created, changed or deleted; disk_name names the
// kind of file in the diskette message ("mapfile"), or is null. Esc aborts
// the operation: app_abort(APP_ABORT_ESC).
void dir_prompt(int hard_disk_only, const char *question, const char *disk_name, char *directory);

// The path field at column 0, row 17, starting from directory (empty when
// the directory is longer than the field's 67 characters). 1 when a typed
// path was accepted (directory then holds it in full); 0 when the user gave
// no path or the path was refused (directory may then hold the refused
// text).
int dir_enter_path(int hard_disk_only, char *directory, const char *disk_name);

// 1 when the directory is usable (directory is rewritten to its full form);
// 0 after showing the reason on the prompt line.
int dir_check(int hard_disk_only, char *directory, const char *disk_name);

// 1 when the directory can be made current, and then directory is
// rewritten to its full path; 0 otherwise. A drive letter in the text names
// the drive whose directory is tried.
int dir_exists(char *directory);

// 1 when DOS accepts the upper-case drive letter as the current drive.
int dir_drive_valid(int letter);

// A new text (mem_alloc; the caller frees it with mem_free): directory, a
// backslash unless the directory already ends with one, root, ext. Each
// argument may be null and is then left out (no backslash either when the
// directory is null).
char *dir_join(const char *directory, const char *root, const char *ext);

// Adds the names of the normal files in directory that match pattern
// ("*.GEO"), cut at their first '.', to list in ascending order (A-Z
// folded, at most 12 characters compared). 1 when at least one file
// matched; 0 leaves the list unchanged.
int dir_scan(PickList *list, const char *directory, const char *pattern);

// If the file dir_join(directory, root, ext) exists, adds its full path to
// list and widens the list to fit it (width at least length + 2, centred:
// col = (80 - width) / 2).
void dir_add_if_exists(PickList *list, const char *directory, const char *root, const char *ext);

// Asks for a file root (the name before the extension) in an entry field
// of up to 8 characters at (col, row), with label and help (either may be
// null), starting from the text in root (DIR_ROOT_SIZE bytes). The root is
// upper-cased. A root that DOS cannot hold (a blank, a control character,
// any of " * + , . / : ; < = > ? [ \ ] |) is refused with
// " *** INVALID FILE NAME:  'root' *** " on the prompt line and the field
// is shown again with it. Returns entry_prompt's result for the root
// accepted; 0 for an empty field or blanks only, -1 for Esc (root is then
// empty).
int16_t dir_enter_root(int col, int row, const char *label, const char *help, char *root);

// One file question of the operations: the directory question, the
// remembered directory it starts from and updates, and the pick list of the
// files that match the pattern there.
struct DirFileQuestion {
    const char *question;  // the directory question
    const char *disk_name; // the kind of file, for the diskette message
    char *directory;       // a remembered directory (frame/dirs.h)
    int hard_disk_only;
    int col, row; // the pick list's frame
    int inner_width, inner_height;
    const char *help;     // the pick list's help
    const char *pattern;  // "*.GEO", "*.BDY", "*.ORX"
    const char *no_match; // message, the directory follows: "No mapfiles in "
};

// Asks for a directory (dir_prompt) and a file in it (dir_scan, a pick
// list) until one is chosen; its root goes into root (DIR_ROOT_SIZE bytes).
// Esc in the directory question aborts with APP_ABORT_ESC; Esc in the pick
// list, or a directory without a matching file (the message names it),
// asks again.
void dir_choose_file(const DirFileQuestion *q, char *root);
