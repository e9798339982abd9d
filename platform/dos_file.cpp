// DOS file handles, file operations, the date, and fault injection.
//
// Handles: slot i of the table is handle i + 5 and holds a host
// descriptor; the lowest free slot is taken, as DOS does. At most
// DOS_HANDLES files are open at once. Each handle keeps its file position
// here: a seek only computes the new position (one host call for a seek
// from the end, none otherwise), and reads and writes go to the host at
// that position in one call each.
//
// Reads: small reads are served from a cache of aligned chunks of host
// files, shared by every handle and keyed by the file's device and inode.
// Writes (unless held, below) go to the host at once and then into the
// chunks they touch, so a chunk always holds what the file holds (the
// file's end included: a chunk holds fewer bytes only when the file ends
// inside it). Opening or creating a file drops its chunks, so changes made
// from outside while no handle was open are seen. Write-only handles never
// read from the cache.
//
// Held writes (dos_hold_writes): the small writes of a held handle go only
// into the chunks, which remember the bytes the host has not got yet; those
// reach the host when their chunk is given to other bytes, when the file is
// opened again, before a read that bypasses the chunks, and at the latest
// when the handle is closed. Every read through the layer sees them. A held
// write that cannot reach the host makes every later read, write and the
// close of the held handles of that file fail with its error.
//
// Whole-file reads (dos_read_whole): a handle may keep an image of its
// whole file and serve its reads from it; any write to the file through
// the layer, and any open of it, drops the image.
//
// Faults: each armed fault is a countdown on one operation; every call of
// that operation counts every armed countdown down, and the call that
// brings one to zero fails (or writes short). Calls are counted before
// anything else is checked, so "the nth call" is the nth call whatever it
// asks for.
#include "platform/dos_int.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

enum { DOS_HANDLE_BASE = 5, DOS_HANDLES = 40 };

static int slots[DOS_HANDLES];         // host descriptor, -1 when free
static int64_t positions[DOS_HANDLES]; // file position of each handle
static bool slots_ready;

// The host file of each handle, whether it may read, and where its last
// read ended.
struct Chunk;
struct HostFile {
    dev_t dev;
    ino_t ino;
    bool readable;
    int64_t read_end;
    Chunk *last;         // the chunk of the last cached read, if any (checked before use)
    bool held;           // writes are held in the chunks (dos_hold_writes)
    int error;           // held: the error of held bytes the host refused; 0 none
    int64_t end;         // held: the file's end, held bytes included
    uint8_t *image;      // the whole file (dos_read_whole), or null
    uint32_t image_size; // bytes of image
};
static HostFile files[DOS_HANDLES];
static int held_handles;  // open handles that hold writes
static int image_handles; // open handles with an image

enum { CHUNK_BYTES = 32768, CHUNKS = 64, CACHED_READ_MAX = 2 * CHUNK_BYTES };

struct Chunk {
    dev_t dev;
    ino_t ino;
    int64_t start;  // file offset of data[0], a multiple of CHUNK_BYTES; -1: free
    uint32_t valid; // bytes of the file held; less than CHUNK_BYTES: the file ends there
    uint64_t used;  // last use, for choosing the chunk to reload
    uint8_t *data;  // CHUNK_BYTES, allocated on first use
    uint32_t dirty_lo, dirty_hi; // held bytes not yet on the host: data[lo, hi)
    int writer;                  // slot of the held handle that wrote them
};
static Chunk chunks[CHUNKS];
static uint64_t chunk_clock;

static bool same_file(const HostFile &f, dev_t dev, ino_t ino)
{
    return f.dev == dev && f.ino == ino;
}

// The end of a file as the writes held for it leave it; -1 when no held
// handle has it open.
static int64_t held_end(dev_t dev, ino_t ino)
{
    int64_t end = -1;
    if (held_handles == 0)
        return end;
    for (int i = 0; i < DOS_HANDLES; i++)
        if (slots[i] >= 0 && files[i].held && same_file(files[i], dev, ino) && files[i].end > end)
            end = files[i].end;
    return end;
}

// The error of a read or write on a valid handle: a host EBADF there means
// the handle was not opened for that direction.
static int access_error(int err)
{
    return err == EBADF ? DOS_EACCES : dos_map_errno(err);
}

// Host reads and writes of n bytes at off, in as many calls as it takes
// (interrupted ones are repeated); they stop at the file's end (reads), at
// a call that moves nothing, or at a failing call, whose errno goes to
// *err (else 0). The count of bytes moved.
template <typename Call> static uint32_t host_loop(Call call, uint32_t n, int *err)
{
    uint32_t done = 0;
    *err = 0;
    while (done < n) {
        ssize_t k = call(done);
        if (k < 0 && errno == EINTR)
            continue;
        if (k < 0)
            *err = errno;
        if (k <= 0)
            break;
        done += (uint32_t)k;
    }
    return done;
}

static uint32_t host_read(int fd, void *buf, uint32_t n, int64_t off, int *err)
{
    char *p = static_cast<char *>(buf);
    return host_loop(
        [&](uint32_t done) { return pread(fd, p + done, n - done, (off_t)(off + done)); }, n, err);
}

static uint32_t host_write(int fd, const void *buf, uint32_t n, int64_t off, int *err)
{
    const char *p = static_cast<const char *>(buf);
    return host_loop(
        [&](uint32_t done) { return pwrite(fd, p + done, n - done, (off_t)(off + done)); }, n, err);
}

// Writes the held bytes of chunk c to the host. When they cannot all be
// written, every held handle of the file keeps the error.
static void chunk_flush(Chunk &c)
{
    if (c.dirty_hi <= c.dirty_lo)
        return;
    const uint32_t n = c.dirty_hi - c.dirty_lo;
    int host_err;
    uint32_t done =
        host_write(slots[c.writer], c.data + c.dirty_lo, n, c.start + c.dirty_lo, &host_err);
    // Fewer bytes without an error: the disk is full.
    int err = host_err ? access_error(host_err) : (done < n ? DOS_EFAIL : DOS_OK);
    c.dirty_lo = c.dirty_hi = 0;
    if (err == DOS_OK)
        return;
    for (int i = 0; i < DOS_HANDLES; i++)
        if (slots[i] >= 0 && files[i].held && same_file(files[i], c.dev, c.ino) &&
            files[i].error == DOS_OK)
            files[i].error = err;
}

static void chunks_flush(dev_t dev, ino_t ino)
{
    if (held_handles == 0)
        return;
    for (Chunk &c : chunks)
        if (c.start >= 0 && c.dev == dev && c.ino == ino)
            chunk_flush(c);
}

static void chunks_reset(void)
{
    for (Chunk &c : chunks) {
        c.start = -1;
        c.dirty_lo = c.dirty_hi = 0;
    }
}

// Drops the chunks of a file; held bytes are dropped too when the file was
// emptied, else written first.
static void chunks_forget(dev_t dev, ino_t ino, bool emptied)
{
    for (Chunk &c : chunks)
        if (c.start >= 0 && c.dev == dev && c.ino == ino) {
            if (!emptied)
                chunk_flush(c);
            c.start = -1;
            c.dirty_lo = c.dirty_hi = 0;
        }
    if (emptied)
        for (int i = 0; i < DOS_HANDLES; i++)
            if (slots[i] >= 0 && files[i].held && same_file(files[i], dev, ino))
                files[i].end = 0;
}

static int image_slots[DOS_HANDLES]; // the slots with an image, image_handles of them

static void image_free(int i)
{
    if (!files[i].image)
        return;
    delete[] files[i].image;
    files[i].image = nullptr;
    for (int k = 0; k < image_handles; k++)
        if (image_slots[k] == i) {
            image_slots[k] = image_slots[--image_handles];
            break;
        }
}

static void images_forget(dev_t dev, ino_t ino)
{
    for (int k = image_handles - 1; k >= 0; k--) {
        int i = image_slots[k];
        if (same_file(files[i], dev, ino))
            image_free(i);
    }
}

// The chunk of handle slot i that starts at start, loaded if need be and
// load is set; null when it cannot be had (the caller then reads the host
// itself).
static Chunk *chunk_for(int i, int64_t start, bool load)
{
    const HostFile &f = files[i];
    // Most reads fall in the chunk of the handle's last read.
    if (Chunk *c = f.last; c && c->start == start && c->dev == f.dev && c->ino == f.ino) {
        c->used = ++chunk_clock;
        return c;
    }
    Chunk *victim = &chunks[0];
    for (Chunk &c : chunks) {
        if (c.start == start && c.dev == f.dev && c.ino == f.ino) {
            c.used = ++chunk_clock;
            files[i].last = &c;
            return &c;
        }
        if (c.start < 0 ? victim->start >= 0 || c.used < victim->used
                        : victim->start >= 0 && c.used < victim->used)
            victim = &c;
    }
    if (!load)
        return nullptr;
    if (!victim->data) {
        victim->data = new (std::nothrow) uint8_t[CHUNK_BYTES];
        if (!victim->data)
            return nullptr;
    } else if (victim->start >= 0) {
        chunk_flush(*victim);
    }
    victim->start = -1;
    int err;
    uint32_t got = host_read(slots[i], victim->data, CHUNK_BYTES, start, &err);
    if (err)
        return nullptr;
    // Held bytes further on make the file longer than the host's: it reads
    // as zeros up to them.
    if (got < CHUNK_BYTES) {
        int64_t end = held_end(f.dev, f.ino);
        if (end > start + got) {
            uint32_t to =
                end - start < CHUNK_BYTES ? (uint32_t)(end - start) : (uint32_t)CHUNK_BYTES;
            memset(victim->data + got, 0, to - got);
            got = to;
        }
    }
    victim->dev = f.dev;
    victim->ino = f.ino;
    victim->start = start;
    victim->valid = got;
    victim->used = ++chunk_clock;
    files[i].last = victim;
    return victim;
}

// Serves a read of n bytes at pos from the chunks; false when a chunk could
// not be had (nothing is then known to have been read). Chunks are loaded
// only for reads near the handle's last one: scattered reads would load a
// whole chunk for each small piece.
static bool read_chunks(int i, uint8_t *buf, uint32_t n, int64_t pos, uint32_t *done)
{
    *done = 0;
    int64_t last = files[i].read_end;
    bool near = pos >= last - CHUNK_BYTES && pos <= last + CHUNK_BYTES;
    while (*done < n) {
        int64_t at = pos + *done;
        int64_t start = at - at % CHUNK_BYTES;
        Chunk *c = chunk_for(i, start, near);
        if (!c)
            return false;
        uint32_t off = (uint32_t)(at - start);
        if (off >= c->valid)
            break; // the end of the file
        uint32_t k = c->valid - off;
        if (k > n - *done)
            k = n - *done;
        memcpy(buf + *done, c->data + off, k);
        *done += k;
        if (c->valid < CHUNK_BYTES && off + k == c->valid)
            break;
    }
    return true;
}

// Puts the part of a write of n bytes at pos that falls in chunk c (which it
// overlaps) into c.
static void chunk_put(Chunk &c, const uint8_t *buf, uint32_t n, int64_t pos)
{
    int64_t end = pos + n;
    int64_t lo = pos > c.start ? pos : c.start;
    int64_t hi = end < c.start + CHUNK_BYTES ? end : c.start + CHUNK_BYTES;
    uint32_t from = (uint32_t)(lo - c.start), to = (uint32_t)(hi - c.start);
    if (c.valid < from)
        memset(c.data + c.valid, 0, from - c.valid);
    memcpy(c.data + from, buf + (lo - pos), to - from);
    if (c.valid < to)
        c.valid = to;
}

// Brings the chunks of handle slot i's file up to date after n bytes were
// written at pos. The file reads as zeros between its old end and a write
// beyond it.
static void chunks_written(int i, const uint8_t *buf, uint32_t n, int64_t pos)
{
    const HostFile &f = files[i];
    int64_t end = pos + n;
    for (Chunk &c : chunks) {
        if (c.start < 0 || c.dev != f.dev || c.ino != f.ino || end <= c.start)
            continue;
        if (pos >= c.start + CHUNK_BYTES) { // the write lies beyond this chunk
            if (c.valid < CHUNK_BYTES) {
                memset(c.data + c.valid, 0, CHUNK_BYTES - c.valid);
                c.valid = CHUNK_BYTES;
            }
            continue;
        }
        chunk_put(c, buf, n, pos);
    }
}

struct Fault {
    DosOp op;
    int left;
    DosFault kind;
};
static std::vector<Fault> faults;
static int op_counts[DOS_OP_COUNT];

void dos_files_reset(void)
{
    if (slots_ready)
        for (Chunk &c : chunks)
            if (c.start >= 0)
                chunk_flush(c); // held bytes are not lost; nothing to report to
    for (int i = 0; i < DOS_HANDLES; i++) {
        if (slots_ready && slots[i] >= 0)
            close(slots[i]); // the handle is dropped either way; nothing to report to
        slots[i] = -1;
        image_free(i);
        files[i] = HostFile{};
    }
    held_handles = 0;
    image_handles = 0;
    slots_ready = true;
    chunks_reset();
    for (int &n : op_counts)
        n = 0;
}

void dos_reset(void)
{
    dos_files_reset();
    dos_find_reset();
    dos_paths_reset();
}

void dos_fault_set(DosOp op, int nth, DosFault kind)
{
    if (op < 0 || op >= DOS_OP_COUNT || nth < 1)
        return;
    faults.push_back({op, nth, kind});
}

void dos_fault_clear(void)
{
    faults.clear();
}

int dos_op_count(DosOp op)
{
    dos_ensure_ready();
    if (op < 0 || op >= DOS_OP_COUNT)
        return 0;
    return op_counts[op];
}

// Counts a call of op; 1 when an armed fault fires on it (*kind says which).
static bool fault_hits(DosOp op, DosFault *kind)
{
    dos_ensure_ready();
    op_counts[op]++;
    bool hit = false;
    for (size_t i = 0; i < faults.size();) {
        if (faults[i].op == op && --faults[i].left == 0) {
            if (!hit)
                *kind = faults[i].kind;
            hit = true;
            faults.erase(faults.begin() + (long)i);
            continue;
        }
        i++;
    }
    return hit;
}

static int slot_of(int handle)
{
    int i = handle - DOS_HANDLE_BASE;
    if (i < 0 || i >= DOS_HANDLES || slots[i] < 0)
        return -1;
    return i;
}

// Opens host with flags and gives it a handle.
static int open_handle(const std::string &host, int flags, int *handle)
{
    int i = 0;
    while (i < DOS_HANDLES && slots[i] >= 0)
        i++;
    if (i == DOS_HANDLES)
        return DOS_EMFILE;
    int fd;
    do
        fd = open(host.c_str(), flags | O_CLOEXEC | O_NOCTTY, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return errno == ENOENT ? DOS_ENOPATH : dos_map_errno(errno);
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int err = errno;
        close(fd); // the open fails; nothing more to report
        return dos_map_errno(err);
    }
    // Held bytes of the file are written before the chunks are dropped, or
    // dropped with them when the open has emptied the file.
    chunks_forget(st.st_dev, st.st_ino, (flags & O_TRUNC) != 0);
    images_forget(st.st_dev, st.st_ino);
    slots[i] = fd;
    positions[i] = 0;
    files[i] = HostFile{};
    files[i].dev = st.st_dev;
    files[i].ino = st.st_ino;
    files[i].readable = (flags & O_ACCMODE) != O_WRONLY;
    *handle = i + DOS_HANDLE_BASE;
    return DOS_OK;
}

// What kind of entry host is: 0 none, 1 regular file, 2 directory, 3 other.
static int kind_of(const std::string &host)
{
    struct stat st;
    if (stat(host.c_str(), &st) != 0)
        return 0;
    if (S_ISREG(st.st_mode))
        return 1;
    return S_ISDIR(st.st_mode) ? 2 : 3;
}

static int create_common(const char *path, bool fresh, int *handle)
{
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

int dos_create(const char *path, int *handle)
{
    DosFault kind;
    if (fault_hits(DOS_OP_CREATE, &kind))
        return DOS_EFAIL;
    if (!handle)
        return DOS_EFAIL;
    return create_common(path, false, handle);
}

int dos_create_new(const char *path, int *handle)
{
    DosFault kind;
    if (fault_hits(DOS_OP_CREATE, &kind))
        return DOS_EFAIL;
    if (!handle)
        return DOS_EFAIL;
    return create_common(path, true, handle);
}

int dos_open(const char *path, int mode, int *handle)
{
    DosFault kind;
    if (fault_hits(DOS_OP_OPEN, &kind))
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

int dos_close(int handle)
{
    DosFault kind;
    bool fail = fault_hits(DOS_OP_CLOSE, &kind);
    int i = slot_of(handle);
    if (i < 0)
        return fail ? DOS_EFAIL : DOS_EBADF;
    int held_error = DOS_OK;
    if (files[i].held) {
        chunks_flush(files[i].dev, files[i].ino);
        held_error = files[i].error;
        files[i].held = false;
        held_handles--;
    }
    image_free(i);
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
    if (fault_hits(DOS_OP_READ, &kind))
        return DOS_EFAIL;
    int i = slot_of(handle);
    if (i < 0)
        return DOS_EBADF;
    if (n > 0 && !buf)
        return DOS_EFAIL;
    HostFile &f = files[i];
    if (f.held && f.error != DOS_OK)
        return f.error;
    uint32_t done = 0;
    if (f.image) {
        if (positions[i] < f.image_size) {
            done = f.image_size - positions[i] < n ? f.image_size - (uint32_t)positions[i] : n;
            memcpy(buf, f.image + positions[i], done);
        }
        positions[i] += done;
        f.read_end = positions[i];
        if (got)
            *got = done;
        return DOS_OK;
    }
    if (files[i].readable && n <= CACHED_READ_MAX &&
        read_chunks(i, static_cast<uint8_t *>(buf), n, positions[i], &done)) {
        positions[i] += done;
        files[i].read_end = positions[i];
        if (got)
            *got = done;
        return DOS_OK;
    }
    // The host gets the held bytes of the file before it is read directly.
    chunks_flush(f.dev, f.ino);
    if (f.held && f.error != DOS_OK)
        return f.error;
    int err;
    done = host_read(slots[i], buf, n, positions[i], &err);
    // A failure after some bytes is reported by their count.
    if (err && done == 0)
        return access_error(err);
    positions[i] += done;
    files[i].read_end = positions[i];
    if (got)
        *got = done;
    return DOS_OK;
}

// A write of n bytes (at most CACHED_READ_MAX) of held handle slot i at its
// position, into the chunks only; false when a chunk could not be had
// (nothing is then changed).
static bool held_write(int i, const uint8_t *buf, uint32_t n)
{
    const int64_t pos = positions[i];
    Chunk *touched[3];
    int count = 0;
    for (int64_t start = pos - pos % CHUNK_BYTES; start < pos + n; start += CHUNK_BYTES) {
        touched[count] = chunk_for(i, start, true);
        if (!touched[count])
            return false;
        count++;
    }
    // A write that starts inside the file changes only the chunks it
    // touches: every chunk before it holds all its bytes already.
    if (pos <= files[i].end)
        for (int k = 0; k < count; k++)
            chunk_put(*touched[k], buf, n, pos);
    else
        chunks_written(i, buf, n, pos);
    for (int k = 0; k < count; k++) {
        Chunk &c = *touched[k];
        uint32_t from = pos > c.start ? (uint32_t)(pos - c.start) : 0;
        uint32_t to =
            pos + n < c.start + CHUNK_BYTES ? (uint32_t)(pos + n - c.start) : (uint32_t)CHUNK_BYTES;
        if (c.dirty_hi <= c.dirty_lo) {
            c.dirty_lo = from;
            c.dirty_hi = to;
        } else {
            c.dirty_lo = from < c.dirty_lo ? from : c.dirty_lo;
            c.dirty_hi = to > c.dirty_hi ? to : c.dirty_hi;
        }
        c.writer = i;
    }
    if (pos + n > files[i].end)
        files[i].end = pos + n;
    return true;
}

int dos_write(int handle, const void *buf, uint32_t n, uint32_t *put)
{
    DosFault kind = DOS_FAULT_FAIL;
    bool hit = fault_hits(DOS_OP_WRITE, &kind);
    if (hit && kind != DOS_FAULT_SHORT)
        return DOS_EFAIL;
    int i = slot_of(handle);
    if (i < 0)
        return DOS_EBADF;
    if (n > 0 && !buf)
        return DOS_EFAIL;
    if (hit)
        n /= 2;
    HostFile &f = files[i];
    if (f.held && f.error != DOS_OK)
        return f.error;
    images_forget(f.dev, f.ino);
    if (f.held && n > 0 && n <= CACHED_READ_MAX && held_write(i, (const uint8_t *)buf, n)) {
        positions[i] += n;
        if (put)
            *put = n;
        return DOS_OK;
    }
    int err;
    uint32_t done = host_write(slots[i], buf, n, positions[i], &err);
    // A partial write is reported by its count, as DOS does when the disk
    // fills up; nothing written at all is an error.
    if (err && done == 0)
        return access_error(err);
    chunks_written(i, static_cast<const uint8_t *>(buf), done, positions[i]);
    positions[i] += done;
    if (put)
        *put = done;
    return DOS_OK;
}

int dos_seek(int handle, int32_t off, int from, int32_t *pos)
{
    DosFault kind;
    if (fault_hits(DOS_OP_SEEK, &kind))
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
        int64_t end = held_end(files[i].dev, files[i].ino);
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
    if (fault_hits(DOS_OP_DELETE, &kind))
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
    if (fault_hits(DOS_OP_RENAME, &kind))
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
    return DOS_OK;
}

void dos_get_date(int *year, int *month, int *day, int *weekday)
{
    time_t now = time(nullptr);
    struct tm tm;
    int y = 1980, m = 1, d = 1, w = 2; // 1 January 1980 was a Tuesday
    if (now != (time_t)-1 && localtime_r(&now, &tm)) {
        y = tm.tm_year + 1900;
        m = tm.tm_mon + 1;
        d = tm.tm_mday;
        w = tm.tm_wday;
    }
    if (y < 1980 || y > 2099) {
        // DOS cannot hold the date: its first day stands in.
        y = 1980, m = 1, d = 1, w = 2;
    }
    if (year)
        *year = y;
    if (month)
        *month = m;
    if (day)
        *day = d;
    if (weekday)
        *weekday = w;
}

int dos_hold_writes(int handle)
{
    int i = slot_of(handle);
    if (i < 0)
        return DOS_EBADF;
    HostFile &f = files[i];
    if (!f.readable)
        return DOS_EACCES; // the chunks are filled by reading the file
    if (f.held)
        return DOS_OK;
    struct stat st;
    if (fstat(slots[i], &st) != 0)
        return dos_map_errno(errno);
    int64_t end = held_end(f.dev, f.ino);
    f.end = end > (int64_t)st.st_size ? end : (int64_t)st.st_size;
    f.error = DOS_OK;
    f.held = true;
    held_handles++;
    return DOS_OK;
}

int dos_read_whole(int handle, uint32_t max)
{
    int i = slot_of(handle);
    if (i < 0)
        return DOS_EBADF;
    HostFile &f = files[i];
    if (!f.readable)
        return DOS_EACCES;
    if (f.image)
        return DOS_OK;
    chunks_flush(f.dev, f.ino);
    struct stat st;
    if (fstat(slots[i], &st) != 0)
        return dos_map_errno(errno);
    if (held_end(f.dev, f.ino) >= 0 || st.st_size > (off_t)max)
        return DOS_ENOMEM; // held bytes could change it; too large to keep
    uint32_t size = (uint32_t)st.st_size;
    uint8_t *image = new (std::nothrow) uint8_t[size ? size : 1];
    if (!image)
        return DOS_ENOMEM;
    int err;
    uint32_t got = host_read(slots[i], image, size, 0, &err);
    if (err || got < size) {
        delete[] image;
        return err ? access_error(err) : DOS_EFAIL; // it became shorter
    }
    f.image = image;
    f.image_size = size;
    image_slots[image_handles++] = i;
    return DOS_OK;
}
