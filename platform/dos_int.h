// Private state and helpers of the DOS layer (platform/dos_*.cpp only).
//
// A location on a drive is kept as the list of HOST names of the
// directories from the drive's root down ("comps"); the DOS spelling
// (upper case, aliases) is made only when a path is shown. The host path
// of a location is the drive's root followed by its comps, so resolution
// never leaves the root: every comp is a name read from the host
// directory above it, never "." or "..".
#pragma once

#include <string>
#include <vector>

#include "platform/dos.h"

enum { DOS_DRIVES = 26, DOS_DRIVE_C = 2, DOS_PATH_MAX = 255 };

struct DosDrive {
    bool mapped;
    std::string root;             // host directory, absolute, no trailing '/' except "/"
    std::vector<std::string> cwd; // host names below root
};

// Result of resolving a DOS path.
struct DosPath {
    int drive;
    std::vector<std::string> comps; // host names of the target below the root
    bool found;                     // the target exists (else its last comp is as spelled)
    bool bad_name;                  // the missing last name holds characters DOS refuses
    std::string host;               // host path of the target
};

// Reads the environment and the host current directory on first use.
void dos_ensure_ready(void);
void dos_paths_reset(void);

DosDrive &dos_drive(int drive);
int dos_current_drive(void);

// Host path of comps on a drive.
std::string dos_host_path(int drive, const std::vector<std::string> &comps);

// Resolves path (see dos.h). DOS_OK when every directory above the target
// exists; then out->found tells whether the target itself does. Otherwise
// DOS_ENOPATH (missing or non-directory component, bad drive, ".." above
// the root, path too long).
int dos_resolve(const char *path, DosPath *out);

// 1 when name is a name DOS can show as it is: 1-8 characters, optionally
// a dot and 1-3 characters, all printable ASCII that DOS allows (case is
// folded). Dot files are not.
int dos_is_dos_name(const std::string &name);

// Upper-cases the ASCII letters of s.
std::string dos_upper(const std::string &s);

// The DOS name of a directory entry: the upper-cased name when DOS can show
// it, else its alias in that directory.
std::string dos_shown_name(const std::string &dirhost, const std::string &name);

// Host directory entries (without "." and ".."), sorted bytewise; false
// when the directory cannot be read.
bool dos_list_dir(const std::string &dirhost, std::vector<std::string> *names);

// Maps a host errno to a DOS error code.
int dos_map_errno(int err);

// Handles, finds and fault counters.
void dos_files_reset(void);
void dos_find_reset(void);
