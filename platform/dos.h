// DOS file, directory, drive, find and date services over the host file
// system.
//
// Drives: C: is the host root "/". Another letter X: exists only when the
// environment variable ORB_DRIVE_X names a host directory, which is then the
// root of that drive. Each drive keeps its own current directory; the
// current directory of the current drive starts as the host's current
// directory, reported the DOS way (upper case, backslashes, drive letter:
// /tmp/maps is C:\TMP\MAPS). The host process's own current directory is
// never changed.
//
// Paths: both '\' and '/' separate components. A path is resolved against
// the host one component at a time without regard to case; an exact match
// wins over other case variants.
//
// DOS names: each entry of a host directory has one DOS name there, and
// that name leads back to it. An entry whose name DOS can hold keeps it,
// upper-cased, unless another entry equal to it without regard to case
// sorts before it in byte order (the one spelled in upper case always
// does): such twins, and names DOS cannot hold, get an alias instead, made
// from the entry's own host name alone: two of its characters, four
// hexadecimal digits of a check value, '~1' and its extension
// ("Street Maps 2024" -> ST8BAC~1, the twin of CITY.GEO city.geo ->
// CI8C86~1.GEO). So every process that sees the directory gives an entry
// the same alias, whatever its siblings are; only aliases that clash count
// on (~2), by the byte order of the names that clash. Aliases are what
// listings and current directories show, and they resolve back to their
// entries. New files get their last component exactly as spelled.
//
// Handles are the layer's own small numbers, starting at 5; 0 to 4 are never
// handed out.
//
// Caching: four layers lie between a handle's reads and writes and the
// host file, and none changes the bytes a read returns:
// - the sector cache: small reads (up to 64 KB) are served from aligned
//   512-byte sectors of host files (12 MB of them at most, or what
//   dos_cache_limit allows; taken back from the least recently used),
//   shared by every handle of a file. A miss near the handle's last read
//   loads the rest of its aligned 32 KB; one in a file that fits in the
//   cache, its aligned 128 KB; one elsewhere only the sectors it needs.
//   Writes go to the host at once and then into the sectors they touch,
//   so a sector always holds what the file holds. Opening or creating a
//   file drops its sectors, so changes made from outside while no handle
//   was open are seen; so does the last close. Write-only handles never
//   read from the cache.
// - held writes (dos_hold_writes): the small writes (up to 64 KB) of a
//   held handle go only into the sectors, which keep the bytes the host
//   has not got yet; those reach the host when their sector is taken back
//   (with the held sectors next to it, in one host write), and all of a
//   file's, in the order of their places in the file, when the file is
//   opened again, before a read that bypasses the sectors, at dos_commit,
//   and at the latest when the handle is closed. So they reach the host in
//   another order than they were written. Every read through the layer
//   sees them at once. A held write that cannot reach the host makes every
//   later read and write of the held handles of that file, their
//   dos_commit and their close, fail with its error.
// - whole-file images (dos_read_whole): a handle may keep an image of its
//   whole file and serve its reads from it; any write to the file through
//   the layer, and any open of it, drops the image.
// - mappings: a file of 1 MB or more whose reads miss far from their
//   handle's last read (16 such misses) is mapped read-only, while the
//   limit is the default; its misses are then copies from the mapping
//   and load nothing into the sectors. Sectors come first (held bytes are
//   there), writes go on as before and are seen through the mapping; it
//   grows when the file has grown well past it. A copy that meets the
//   end of a file shortened from outside (SIGBUS) drops the mapping and is
//   served as without it; the layer catches SIGBUS for that while a file
//   is mapped, and passes any other to the action before. An open of the
//   file, its last close and a lower limit drop the mapping.
//
// Results: the operations that can fail return 0 (DOS_OK) or a DOS error
// code (DOS_E...). Out-parameters are written only on success.
//
// Tests: dos_reset() re-reads the environment and the host current directory
// and closes every handle; dos_fault_set() makes a chosen later call of an
// operation fail or, for writes, write short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum {
    DOS_OK = 0,
    DOS_ENOFILE = 2,  // file not found
    DOS_ENOPATH = 3,  // path not found
    DOS_EMFILE = 4,   // too many open files
    DOS_EACCES = 5,   // access denied
    DOS_EBADF = 6,    // invalid handle
    DOS_ENOMEM = 8,   // out of memory
    DOS_EDRIVE = 15,  // invalid drive
    DOS_ENOMORE = 18, // no more files
    DOS_EFAIL = 31,   // general failure (host I/O error, injected fault)
    DOS_EEXIST = 80,  // file exists (dos_create_new)
};

enum { DOS_READ = 0, DOS_WRITE = 1, DOS_READ_WRITE = 2 };
enum { DOS_SEEK_SET = 0, DOS_SEEK_CUR = 1, DOS_SEEK_END = 2 };

// Attribute bits of find entries.
enum {
    DOS_ATTR_NORMAL = 0x00,
    DOS_ATTR_READONLY = 0x01,
    DOS_ATTR_HIDDEN = 0x02,
    DOS_ATTR_SYSTEM = 0x04,
    DOS_ATTR_DIR = 0x10,
    DOS_ATTR_ARCHIVE = 0x20
};

// Files.
int dos_create(const char *path, int *handle);     // create or truncate, read/write
int dos_create_new(const char *path, int *handle); // DOS_EEXIST when anything has that name
int dos_open(const char *path, int mode, int *handle);
// Duplicate handle (function 45h): a second handle on the file that handle
// has open, in the same mode, without opening its name again; it has its
// own position, starting at 0. Counts as an open.
int dos_dup(int handle, int *dup);
int dos_close(int handle);
int dos_read(int handle, void *buf, uint32_t n, uint32_t *got);
int dos_write(int handle, const void *buf, uint32_t n, uint32_t *put);
int dos_seek(int handle, int32_t off, int from, int32_t *pos);
int dos_delete(const char *path);
// Replaces an existing 'to'; a scratch file (below) renamed is no longer one.
int dos_rename(const char *from, const char *to);
// dos_write, and a count of n bytes written: DOS_OK, the write's error, or
// DOS_EFAIL when it wrote fewer (a full disk). One DOS call.
int dos_write_all(int handle, const void *buf, uint32_t n);
// Host fast paths (see Caching above); none is a DOS call (no fault, no
// call count), and a handle reads and writes the same bytes with them as
// without.
//
// dos_hold_writes: from now on the handle's small writes are held (at the
// latest until the handle is closed). Needs a handle that may read.
int dos_hold_writes(int handle);
// dos_commit: the held bytes of the handle's file go to the host now (as
// DOS's commit does). DOS_OK, or for a held handle the error of held bytes
// the host refused, now or before.
int dos_commit(int handle);
// dos_prefetch: the handle is about to read n bytes at pos: what the layer
// holds of them is brought to the processor's cache beforehand (nothing is
// read from the host). Ignored for a bad handle.
void dos_prefetch(int handle, int32_t pos, uint32_t n);
// dos_cache_limit: from now on the sectors hold at most bytes (rounded
// down to 32 KB, at least 256 KB, at most the 12 MB they hold by default);
// sectors beyond go at once, their held bytes to the host first, and their
// memory is given back. Below the default no file is mapped (mappings are
// dropped). For a program that keeps large forms of its own in memory.
// The limit before; dos_reset puts back the default.
uint32_t dos_cache_limit(uint32_t bytes);
// dos_read_whole: when the handle's file has at most max bytes, reads it
// whole into an image (held bytes go to the host first). DOS_ENOMEM when
// it is larger (or the memory cannot be had), or when held bytes of it
// could not reach the host.
int dos_read_whole(int handle, uint32_t max);
// Existence test (access mode 0): 1 when a file or directory of that name
// exists, else 0.
int dos_exists(const char *path);
// 1 when both paths name the same existing host file (same device and inode).
int dos_same_file(const char *a, const char *b);

// Files of the run's own.
//
// A file this run made is known by its identity (host device and inode),
// taken from the handle that made it. A name may be given to something else
// while the run goes on (another file moved there, a symbolic link): the
// calls below act on a name only while it still is the file itself, so a
// file that is not the run's own is never replaced or deleted as if it were.
//
// Scratch files are made for the run alone (temporary files): created
// exclusively and written only through their handle, they end put in place
// of another file (dos_replace) or deleted (dos_delete_own). Until then,
// should SIGINT, SIGTERM, SIGHUP or SIGQUIT end the program, the terminal
// layer's handler removes them (dos_remove_scratch_files) before the
// program dies. At most DOS_SCRATCH_MAX are known at once.
constexpr int DOS_SCRATCH_MAX = 16;
struct DosFileId {
    uint64_t dev;
    uint64_t ino;
};
// The identity of the file open on handle. Not a DOS call.
int dos_file_id(int handle, DosFileId *id);
// dos_create_new, and the new file is a scratch file; *id receives its
// identity. DOS_EMFILE when DOS_SCRATCH_MAX are known already (nothing is
// made). Counts as a create.
int dos_create_scratch(const char *path, int *handle, DosFileId *id);
// Deletes path while it is the file id itself (not a link to it): DOS_OK;
// DOS_EACCES when the name now is something else, which is left as it is;
// or the host's error. The file is no longer a scratch file. Counts as a
// delete.
int dos_delete_own(const char *path, const DosFileId *id);
// Puts the file from, which must still be the file id itself, in place of
// the file that `to` leads to, in one step: where `to` is a symbolic link,
// the file it points at is replaced and the link stays (a link that leads
// nowhere is replaced itself); the new file takes the permission bits of
// the file it replaces. DOS_EACCES, with nothing changed, when from is no
// longer that file or `to` leads to a directory; the host's error when the
// rename fails (from then stays as it is). The file is no longer a scratch
// file. Counts as a rename.
int dos_replace(const char *from, const DosFileId *id, const char *to);
// The directory in which a file that replaces path is made, so that
// dos_replace is one rename within a directory: path's own directory part
// as written ("C:\MAPS\" for "C:\MAPS\CITY.BIF", "" for "CITY.BIF"), or,
// where path is a symbolic link, the directory of the file it points at,
// as a DOS path ending in a backslash. DOS_ENOPATH when that does not fit
// size bytes or has no DOS path.
int dos_target_dir(const char *path, char *buf, size_t size);
// Removes every scratch file whose name still is that file. Only
// async-signal-safe calls: the terminal layer's fatal-signal handler runs
// it.
void dos_remove_scratch_files(void);

// Drives and directories. Drive numbers: 0 is A:, 2 is C:.
int dos_get_drive(void);
// Selects the drive when it exists; returns the number of logical drives.
int dos_set_drive(int drive);
// Full current directory of a drive ("C:\MAPS", "A:\"); drive 0 means the
// current drive, 1 A:, 3 C:. Fails with DOS_EDRIVE for an unmapped drive.
int dos_get_cwd(int drive, char *buf, size_t size);
int dos_chdir(const char *path);

// Find first / find next. Lists regular files only (and directories when
// DOS_ATTR_DIR is asked for), skips dot files and names that DOS could not
// show; names are reported in upper case.
struct DosFindData {
    char name[13];
    uint8_t attr;
    uint32_t size;
    void *state; // owned by the layer; released by dos_find_close
};
int dos_find_first(const char *pattern, int attr, DosFindData *fd);
int dos_find_next(DosFindData *fd);
void dos_find_close(DosFindData *fd);

// Local date (function 2Ah): year (1980-2099), month 1-12, day 1-31,
// weekday 0 = Sunday.
void dos_get_date(int *year, int *month, int *day, int *weekday);

// Host path of a DOS path (for the program switch and tools). 1 on success.
int dos_to_host(const char *dospath, std::string *host);
// The path as DOS shows it: each component that names an entry (found as
// dos_open finds it, an exact spelling first) becomes that entry's DOS
// name, from the first one that names none on the rest is upper-cased;
// the drive, the separators, "." and ".." stay as given. The result leads
// to the same entries as the path: of the twins x.fd and X.FD, "x.fd"
// shows as x.fd's alias, "x.FD" and "X.FD" as X.FD.
std::string dos_shown_path(const char *path);
// 1 when DOS allows the character in a file name (besides the dot that
// starts an extension): printable ASCII other than the blank and
// " * + , . / : ; < = > ? [ \ ] |.
int dos_name_char_ok(int c);

// Tests and start-up.
void dos_reset(void);

enum DosOp {
    DOS_OP_CREATE,
    DOS_OP_OPEN,
    DOS_OP_READ,
    DOS_OP_WRITE,
    DOS_OP_SEEK,
    DOS_OP_CLOSE,
    DOS_OP_DELETE,
    DOS_OP_RENAME,
    DOS_OP_COUNT
};
enum DosFault { DOS_FAULT_FAIL, DOS_FAULT_SHORT };
// The nth call of op from now (1 = the next) fails (DOS_EFAIL) or, for a
// write, writes half of what was asked and reports that count. A failed
// close still releases the handle. dos_create_new counts as a create.
// Several faults may be armed at once, also on one operation; armed faults
// survive dos_reset (start-up code may call it) until dos_fault_clear.
void dos_fault_set(DosOp op, int nth, DosFault kind = DOS_FAULT_FAIL);
// watch runs at the start of every DOS file call, before it is counted,
// with the call's operation (what another process could do between two
// calls); null stops it. dos_fault_clear stops it too.
void dos_fault_watch(void (*watch)(DosOp op));
void dos_fault_clear(void);
// Calls of op since the last dos_reset (for fault loops).
int dos_op_count(DosOp op);
