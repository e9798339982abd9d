// Private state and helpers of the DOS layer (platform/dos_*.cpp only):
// paths and drives (dos_path.cpp), finds (dos_find.cpp), the handle table
// (dos_file.cpp), the cache layers beneath it (dos_cache.cpp), the fault
// countdowns (dos_fault.cpp) and the run's own files (dos_own.cpp).
//
// A location on a drive is kept as the list of HOST names of the
// directories from the drive's root down ("comps"); the DOS spelling
// (upper case, aliases) is made only when a path is shown. The host path
// of a location is the drive's root followed by its comps, so resolution
// never leaves the root: every comp is a name read from the host
// directory above it, never "." or "..".
#pragma once

#include <map>
#include <string>
#include <vector>

#include <sys/types.h>

#include "platform/dos.h"

enum { DOS_DRIVES = 26, DOS_DRIVE_C = 2, DOS_PATH_MAX = 255, DOS_HANDLES = 40 };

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

// The aliases of a directory's entries, from its listing (sorted
// bytewise, as dos_list_dir gives it): host name -> alias for every entry
// that does not keep its name (see dos_path.cpp).
std::map<std::string, std::string> dos_aliases(const std::vector<std::string> &names);

// The DOS name of a directory entry: its upper-cased name when it keeps it,
// else its alias in that directory.
std::string dos_shown_name(const std::string &dirhost, const std::string &name);

// Host directory entries (without "." and ".."), sorted bytewise; false
// when the directory cannot be read.
bool dos_list_dir(const std::string &dirhost, std::vector<std::string> *names);

// Maps a host errno to a DOS error code.
int dos_map_errno(int err);

// Handles, finds and fault counters.
void dos_files_reset(void);
void dos_find_reset(void);

// Faults (dos_fault.cpp): counts a call of op; true when an armed fault
// fires on it (*kind then says which). Every DOS file operation calls it
// first.
bool dos_fault_hits(DosOp op, DosFault *kind);
// Sets every call count to 0 (armed faults stay).
void dos_op_counts_reset(void);

// The cache layers (dos_cache.cpp) under the handle table: what dos.h
// promises of cached reads, held writes and whole-file images. Slot i is
// the table index of an open handle (0 to DOS_HANDLES - 1), fd its host
// descriptor. Results are DOS codes; *done is the count of bytes moved.
//
// Drops every sector and image and forgets every slot; with flush, the held
// bytes are written first (their descriptors must still be open).
void dos_cache_reset(bool flush);
// Slot i now holds the host file (dev, ino) on fd: the file's sectors and
// images are dropped (its held bytes written first, or dropped with them
// when the open emptied it).
void dos_cache_open(int i, int fd, dev_t dev, ino_t ino, bool readable, bool emptied);
// Slot i is closing: its held bytes go to the host and its image goes. The
// error of held bytes the host refused (DOS_OK: none).
int dos_cache_close(int i);
// n bytes at file offset pos, for slot i.
int dos_cache_read(int i, void *buf, uint32_t n, int64_t pos, uint32_t *done);
int dos_cache_write(int i, const void *buf, uint32_t n, int64_t pos, uint32_t *done);
// The end of slot i's file as held writes leave it; -1 when none are held.
int64_t dos_cache_held_end(int i);
// dos_hold_writes, dos_commit, dos_prefetch and dos_read_whole for slot i.
int dos_cache_hold(int i);
int dos_cache_commit(int i);
void dos_cache_prefetch(int i, int64_t pos, uint32_t n);
// For tests: true when the sectors, the hash and the list agree with each
// other and with the files' records (every cached sector found under its
// key, listed once, starting inside its file, zeros past the file's end).
bool dos_cache_consistent(void);
int dos_cache_read_whole(int i, uint32_t max);
// dos_cache_limit; and for tests, the sectors in use now and the bytes of
// the files read through mappings now.
uint32_t dos_cache_set_limit(uint32_t bytes);
int dos_cache_sectors(void);
int64_t dos_cache_mapped_bytes(void);

// The host descriptor of an open handle, or -1 (dos_file.cpp).
int dos_handle_fd(int handle);
// Forgets the scratch file id, or every one, without removing it
// (dos_own.cpp).
void dos_scratch_forget(const DosFileId *id);
void dos_scratch_reset(void);
