// DOS file handles and the file operations of dos.h.
//
// Handles: slot i of the table is handle i + DOS_HANDLE_BASE and holds a
// host descriptor; the lowest free slot is taken, as DOS does. At most
// DOS_HANDLES files are open at once. Each handle keeps its file position
// here: a seek only computes the new position (one host call for a seek
// from the end, none otherwise), and reads and writes go through the cache
// layers (dos_cache.cpp) at that position.
//
// Every operation first counts itself and asks whether an armed fault
// fires on it (dos_fault.cpp), then checks its arguments.
#include "platform/dos_int.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

enum { DOS_HANDLE_BASE = 5 };

int slots[DOS_HANDLES];         // host descriptor, -1 when free
int64_t positions[DOS_HANDLES]; // file position of each handle
bool slots_ready;

int slot_of(int handle)
{
    int i = handle - DOS_HANDLE_BASE;
    if (i < 0 || i >= DOS_HANDLES || slots[i] < 0)
        return -1;
    return i;
}

// The lowest free slot, or -1.
int free_slot(void)
{
    for (int i = 0; i < DOS_HANDLES; i++)
        if (slots[i] < 0)
            return i;
    return -1;
}

// Gives the host descriptor fd the handle of free slot i, at position 0
// (emptied: the open has emptied the file).
int adopt(int i, int fd, bool readable, bool emptied, int *handle)
{
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int err = errno;
        close(fd); // the open fails; nothing more to report
        return dos_map_errno(err);
    }
    dos_cache_open(i, fd, st.st_dev, st.st_ino, readable, emptied);
    slots[i] = fd;
    positions[i] = 0;
    *handle = i + DOS_HANDLE_BASE;
    return DOS_OK;
}

// Opens host with flags and gives it a handle.
int open_handle(const std::string &host, int flags, int *handle)
{
    int i = free_slot();
    if (i < 0)
        return DOS_EMFILE;
    int fd;
    do
        fd = open(host.c_str(), flags | O_CLOEXEC | O_NOCTTY, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return errno == ENOENT ? DOS_ENOPATH : dos_map_errno(errno);
    return adopt(i, fd, (flags & O_ACCMODE) != O_WRONLY, (flags & O_TRUNC) != 0, handle);
}

// What kind of entry host is: 0 none, 1 regular file, 2 directory, 3 other.
int kind_of(const std::string &host)
{
    struct stat st;
    if (stat(host.c_str(), &st) != 0)
        return 0;
    if (S_ISREG(st.st_mode))
        return 1;
    return S_ISDIR(st.st_mode) ? 2 : 3;
}

int create_common(const char *path, bool fresh, int *handle)
{
    DosFault kind;
    if (dos_fault_hits(DOS_OP_CREATE, &kind))
        return DOS_EFAIL;
    if (!handle)
        return DOS_EFAIL;
    DosPath r;
    int rc = dos_resolve(path, &r);
    if (rc != DOS_OK)
        return rc;
    if (r.bad_name || r.comps.empty())
        return r.comps.empty() ? DOS_EACCES : DOS_ENOPATH;
    // DOS names have a name before their extension: ".GEO" cannot be made
    // (on the host it would be a hidden file).
    if (!r.found && (r.comps.back().empty() || r.comps.back()[0] == '.'))
        return DOS_ENOPATH;
    if (r.found) {
        if (fresh)
            return DOS_EEXIST;
        if (kind_of(r.host) != 1)
            return DOS_EACCES;
        return open_handle(r.host, O_RDWR | O_TRUNC, handle);
    }
    return open_handle(r.host, O_RDWR | O_CREAT | O_EXCL | (fresh ? 0 : O_TRUNC), handle);
}

} // namespace

void dos_files_reset(void)
{
    // Held bytes are written before the descriptors go: nothing is lost.
    dos_cache_reset(slots_ready);
    for (int i = 0; i < DOS_HANDLES; i++) {
        if (slots_ready && slots[i] >= 0)
            close(slots[i]); // the handle is dropped either way; nothing to report to
        slots[i] = -1;
    }
    slots_ready = true;
    dos_op_counts_reset();
    dos_scratch_reset();
}

void dos_reset(void)
{
    dos_files_reset();
    dos_find_reset();
    dos_paths_reset();
}

int dos_create(const char *path, int *handle)
{
    return create_common(path, false, handle);
}

int dos_create_new(const char *path, int *handle)
{
    return create_common(path, true, handle);
}

int dos_open(const char *path, int mode, int *handle)
{
    DosFault kind;
    if (dos_fault_hits(DOS_OP_OPEN, &kind))
        return DOS_EFAIL;
    if (!handle)
        return DOS_EFAIL;
    static const int flags[] = {O_RDONLY, O_WRONLY, O_RDWR};
    if (mode < 0 || (mode & 7) > DOS_READ_WRITE)
        return DOS_EACCES;
    DosPath r;
    int rc = dos_resolve(path, &r);
    if (rc != DOS_OK)
        return rc;
    if (!r.found)
        return DOS_ENOFILE;
    switch (kind_of(r.host)) {
    case 0:
        return DOS_ENOFILE;
    case 1:
        return open_handle(r.host, flags[mode & 7], handle);
    default:
        return DOS_EACCES;
    }
}

int dos_dup(int handle, int *dup)
{
    DosFault kind;
    if (dos_fault_hits(DOS_OP_OPEN, &kind))
        return DOS_EFAIL;
    int from = slot_of(handle);
    if (from < 0 || !dup)
        return DOS_EBADF;
    int i = free_slot();
    if (i < 0)
        return DOS_EMFILE;
    int flags = fcntl(slots[from], F_GETFL);
    if (flags < 0)
        return dos_map_errno(errno);
    int fd = fcntl(slots[from], F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return dos_map_errno(errno);
    return adopt(i, fd, (flags & O_ACCMODE) != O_WRONLY, false, dup);
}

int dos_close(int handle)
{
    DosFault kind;
    bool fail = dos_fault_hits(DOS_OP_CLOSE, &kind);
    int i = slot_of(handle);
    if (i < 0)
        return fail ? DOS_EFAIL : DOS_EBADF;
    int held_error = dos_cache_close(i);
    int rc = close(slots[i]);
    int err = errno;
    slots[i] = -1;
    if (fail)
        return DOS_EFAIL;
    if (held_error != DOS_OK)
        return held_error;
    // EINTR on close: the descriptor is released on Linux all the same.
    if (rc != 0 && err != EINTR)
        return dos_map_errno(err);
    return DOS_OK;
}

int dos_read(int handle, void *buf, uint32_t n, uint32_t *got)
{
    DosFault kind;
    if (dos_fault_hits(DOS_OP_READ, &kind))
        return DOS_EFAIL;
    int i = slot_of(handle);
    if (i < 0)
        return DOS_EBADF;
    if (n > 0 && !buf)
        return DOS_EFAIL;
    uint32_t done;
    int rc = dos_cache_read(i, buf, n, positions[i], &done);
    if (rc != DOS_OK)
        return rc;
    positions[i] += done;
    if (got)
        *got = done;
    return DOS_OK;
}

int dos_write(int handle, const void *buf, uint32_t n, uint32_t *put)
{
    DosFault kind = DOS_FAULT_FAIL;
    bool hit = dos_fault_hits(DOS_OP_WRITE, &kind);
    if (hit && kind != DOS_FAULT_SHORT)
        return DOS_EFAIL;
    int i = slot_of(handle);
    if (i < 0)
        return DOS_EBADF;
    if (n > 0 && !buf)
        return DOS_EFAIL;
    if (hit)
        n /= 2;
    uint32_t done;
    int rc = dos_cache_write(i, buf, n, positions[i], &done);
    if (rc != DOS_OK)
        return rc;
    positions[i] += done;
    if (put)
        *put = done;
    return DOS_OK;
}

int dos_write_all(int handle, const void *buf, uint32_t n)
{
    uint32_t put = 0;
    int rc = dos_write(handle, buf, n, &put);
    if (rc != DOS_OK)
        return rc;
    return put == n ? DOS_OK : DOS_EFAIL;
}

int dos_seek(int handle, int32_t off, int from, int32_t *pos)
{
    DosFault kind;
    if (dos_fault_hits(DOS_OP_SEEK, &kind))
        return DOS_EFAIL;
    int i = slot_of(handle);
    if (i < 0)
        return DOS_EBADF;
    if (from < DOS_SEEK_SET || from > DOS_SEEK_END)
        return DOS_EFAIL;
    int64_t base = 0;
    if (from == DOS_SEEK_CUR) {
        base = positions[i];
    } else if (from == DOS_SEEK_END) {
        struct stat st;
        if (fstat(slots[i], &st) != 0)
            return DOS_EFAIL;
        base = (int64_t)st.st_size;
        int64_t end = dos_cache_held_end(i);
        if (end > base)
            base = end;
    }
    // A position before the start is refused, one that cannot be reported
    // too; either way the handle keeps its position.
    int64_t at = base + off;
    if (at < 0 || at > INT32_MAX)
        return DOS_EFAIL;
    positions[i] = at;
    if (pos)
        *pos = (int32_t)at;
    return DOS_OK;
}

int dos_delete(const char *path)
{
    DosFault kind;
    if (dos_fault_hits(DOS_OP_DELETE, &kind))
        return DOS_EFAIL;
    DosPath r;
    int rc = dos_resolve(path, &r);
    if (rc != DOS_OK)
        return rc;
    if (!r.found)
        return DOS_ENOFILE;
    struct stat st;
    if (lstat(r.host.c_str(), &st) != 0)
        return dos_map_errno(errno);
    if (S_ISDIR(st.st_mode))
        return DOS_EACCES;
    if (unlink(r.host.c_str()) != 0)
        return dos_map_errno(errno);
    return DOS_OK;
}

int dos_rename(const char *from, const char *to)
{
    DosFault kind;
    if (dos_fault_hits(DOS_OP_RENAME, &kind))
        return DOS_EFAIL;
    DosPath a, b;
    int rc = dos_resolve(from, &a);
    if (rc != DOS_OK)
        return rc;
    if (!a.found || a.comps.empty())
        return a.comps.empty() ? DOS_EACCES : DOS_ENOFILE;
    rc = dos_resolve(to, &b);
    if (rc != DOS_OK)
        return rc;
    if (b.bad_name || b.comps.empty())
        return b.comps.empty() ? DOS_EACCES : DOS_ENOPATH;
    struct stat sa, sb;
    if (lstat(a.host.c_str(), &sa) != 0)
        return dos_map_errno(errno);
    std::string target = b.host;
    if (b.found && lstat(b.host.c_str(), &sb) == 0) {
        if (a.host == b.host) {
            // The same file under another spelling: take the new spelling.
            std::vector<std::string> spelled = b.comps;
            const char *p = to + strlen(to);
            while (p > to && p[-1] != '\\' && p[-1] != '/' && p[-1] != ':')
                p--;
            std::string name = p;
            if (!name.empty() && name != "." && name != "..") {
                spelled.back() = name;
                target = dos_host_path(b.drive, spelled);
            }
        } else if (S_ISDIR(sb.st_mode)) {
            return DOS_EACCES;
        }
    }
    if (rename(a.host.c_str(), target.c_str()) != 0)
        return errno == ENOENT ? DOS_ENOPATH : dos_map_errno(errno);
    const DosFileId moved = {(uint64_t)sa.st_dev, (uint64_t)sa.st_ino};
    dos_scratch_forget(&moved);
    return DOS_OK;
}

int dos_handle_fd(int handle)
{
    int i = slot_of(handle);
    return i < 0 ? -1 : slots[i];
}

int dos_hold_writes(int handle)
{
    int i = slot_of(handle);
    if (i < 0)
        return DOS_EBADF;
    return dos_cache_hold(i);
}

int dos_read_whole(int handle, uint32_t max)
{
    int i = slot_of(handle);
    if (i < 0)
        return DOS_EBADF;
    return dos_cache_read_whole(i, max);
}

uint32_t dos_cache_limit(uint32_t bytes)
{
    return dos_cache_set_limit(bytes);
}

int dos_commit(int handle)
{
    int i = slot_of(handle);
    if (i < 0)
        return DOS_EBADF;
    return dos_cache_commit(i);
}

void dos_prefetch(int handle, int32_t pos, uint32_t n)
{
    int i = slot_of(handle);
    if (i >= 0)
        dos_cache_prefetch(i, pos, n);
}
