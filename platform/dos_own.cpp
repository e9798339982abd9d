// Files of the run's own (dos.h): identities, scratch files and their
// removal on a fatal signal, replacing a file in one step, deleting only
// what is still the run's own file.
//
// The scratch files are kept in a fixed table of host paths, so that a
// signal handler can walk it: an entry is filled first and marked in use
// last, and unmarked first when it goes. The handler removes a name only
// while lstat finds the scratch file itself there.
#include "platform/dos_int.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace
{

struct Scratch {
    volatile sig_atomic_t used;
    dev_t dev;
    ino_t ino;
    char host[PATH_MAX];
};
Scratch scratch[DOS_SCRATCH_MAX];

bool same(const struct stat &st, const DosFileId *id)
{
    return (uint64_t)st.st_dev == id->dev && (uint64_t)st.st_ino == id->ino;
}

// 1 when host is the regular file id itself (not a link to it).
bool is_own(const std::string &host, const DosFileId *id)
{
    struct stat st;
    return lstat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode) && same(st, id);
}

Scratch *free_entry(void)
{
    for (Scratch &s : scratch)
        if (!s.used)
            return &s;
    return nullptr;
}

// The host path of a DOS path that names an existing entry, or "".
std::string host_of(const char *path)
{
    DosPath r;
    if (dos_resolve(path, &r) != DOS_OK || !r.found || r.comps.empty())
        return std::string();
    return r.host;
}

// The DOS path, ending in a backslash, of the host directory dir: on the
// drive whose root holds it (drive first, else C:), every name as the
// layer shows it. Empty when it has none that leads back to dir.
std::string shown_dir(int drive, const std::string &dir)
{
    const DosDrive &d = dos_drive(drive);
    std::string below;
    if (d.root == "/")
        below = dir;
    else if (dir == d.root)
        below = "/";
    else if (dir.compare(0, d.root.size() + 1, d.root + "/") == 0)
        below = dir.substr(d.root.size());
    else
        return shown_dir(DOS_DRIVE_C, dir);
    std::string s;
    s.push_back((char)('A' + drive));
    s += ":\\";
    std::vector<std::string> above;
    size_t i = 1;
    while (i < below.size()) {
        size_t j = below.find('/', i);
        if (j == std::string::npos)
            j = below.size();
        std::string comp = below.substr(i, j - i);
        s += dos_shown_name(dos_host_path(drive, above), comp) + "\\";
        above.push_back(comp);
        i = j + 1;
    }
    DosPath back;
    if (dos_resolve(s.c_str(), &back) != DOS_OK || !back.found || back.host != dir)
        return std::string();
    return s;
}

} // namespace

void dos_scratch_forget(const DosFileId *id)
{
    for (Scratch &s : scratch)
        if (s.used && (uint64_t)s.dev == id->dev && (uint64_t)s.ino == id->ino)
            s.used = 0;
}

void dos_scratch_reset(void)
{
    for (Scratch &s : scratch)
        s.used = 0;
}

int dos_file_id(int handle, DosFileId *id)
{
    int fd = dos_handle_fd(handle);
    if (fd < 0)
        return DOS_EBADF;
    struct stat st;
    if (fstat(fd, &st) != 0)
        return dos_map_errno(errno);
    id->dev = (uint64_t)st.st_dev;
    id->ino = (uint64_t)st.st_ino;
    return DOS_OK;
}

int dos_create_scratch(const char *path, int *handle, DosFileId *id)
{
    dos_ensure_ready();
    Scratch *s = free_entry();
    if (!s)
        return DOS_EMFILE;
    int h;
    int rc = dos_create_new(path, &h);
    if (rc != DOS_OK)
        return rc;
    DosFileId made{};
    bool known = dos_file_id(h, &made) == DOS_OK;
    std::string host = host_of(path);
    if (!known || host.empty() || host.size() >= sizeof s->host) {
        // The new file cannot be watched over: it goes again.
        (void)dos_close(h); // the create fails; nothing more to report
        if (known && !host.empty() && is_own(host, &made))
            (void)unlink(host.c_str());
        return DOS_EFAIL;
    }
    s->dev = (dev_t)made.dev;
    s->ino = (ino_t)made.ino;
    memcpy(s->host, host.c_str(), host.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    s->used = 1;
    *handle = h;
    *id = made;
    return DOS_OK;
}

namespace
{

// The start of a call op on the run's own file path: its fault countdown,
// then *host, the host path, when path still is the file id itself.
int own_host(DosOp op, const char *path, const DosFileId *id, std::string *host)
{
    DosFault kind;
    if (dos_fault_hits(op, &kind))
        return DOS_EFAIL;
    *host = host_of(path);
    if (host->empty())
        return DOS_ENOFILE;
    return is_own(*host, id) ? DOS_OK : DOS_EACCES;
}

} // namespace

int dos_delete_own(const char *path, const DosFileId *id)
{
    std::string host;
    int rc = own_host(DOS_OP_DELETE, path, id, &host);
    if (rc != DOS_OK)
        return rc;
    dos_scratch_forget(id);
    if (unlink(host.c_str()) != 0)
        return dos_map_errno(errno);
    return DOS_OK;
}

int dos_replace(const char *from, const DosFileId *id, const char *to)
{
    std::string source;
    int rc = own_host(DOS_OP_RENAME, from, id, &source);
    if (rc != DOS_OK)
        return rc;
    DosPath r;
    rc = dos_resolve(to, &r);
    if (rc != DOS_OK)
        return rc;
    if (r.bad_name || r.comps.empty())
        return r.comps.empty() ? DOS_EACCES : DOS_ENOPATH;
    std::string target = r.host;
    struct stat st;
    if (r.found && lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char *real = realpath(target.c_str(), nullptr);
        if (real) {
            target = real;
            free(real);
        }
    }
    if (stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return DOS_EACCES;
        struct stat own;
        if (lstat(source.c_str(), &own) == 0 && (own.st_mode & 07777) != (st.st_mode & 07777) &&
            chmod(source.c_str(), st.st_mode & 07777) != 0)
            return dos_map_errno(errno);
    }
    if (rename(source.c_str(), target.c_str()) != 0)
        return errno == ENOENT ? DOS_ENOPATH : dos_map_errno(errno);
    dos_scratch_forget(id);
    return DOS_OK;
}

int dos_target_dir(const char *path, char *buf, size_t size)
{
    if (!path || !buf)
        return DOS_ENOPATH;
    std::string dir;
    DosPath r;
    struct stat st;
    char *real = nullptr;
    if (dos_resolve(path, &r) == DOS_OK && r.found && lstat(r.host.c_str(), &st) == 0 &&
        S_ISLNK(st.st_mode) && (real = realpath(r.host.c_str(), nullptr)) != nullptr) {
        std::string host = real;
        free(real);
        host.resize(host.rfind('/') == 0 ? 1 : host.rfind('/'));
        dir = shown_dir(r.drive, host);
        if (dir.empty())
            return DOS_ENOPATH;
    } else {
        // No link, or one that leads nowhere: path's own directory.
        size_t n = 0;
        for (size_t i = 0; path[i]; i++)
            if (path[i] == '\\' || path[i] == '/' || path[i] == ':')
                n = i + 1;
        dir.assign(path, n);
    }
    if (dir.size() + 1 > size)
        return DOS_ENOPATH;
    memcpy(buf, dir.c_str(), dir.size() + 1);
    return DOS_OK;
}

void dos_remove_scratch_files(void)
{
    for (Scratch &s : scratch) {
        if (!s.used)
            continue;
        struct stat st;
        if (lstat(s.host, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == s.dev &&
            st.st_ino == s.ino)
            (void)unlink(s.host); // nothing more can be done while the program dies
    }
}
