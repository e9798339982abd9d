// The cache layers under the DOS file handles (dos.h describes what they
// promise; dos_int.h lists the calls of the handle table): the chunk cache,
// held writes and whole-file images, and the host reads and writes beneath
// them.
//
// Records: one HostFile per handle slot, naming the slot's host file by
// device and inode; CHUNKS chunks shared by every handle, each an aligned
// CHUNK_BYTES piece of one host file. A chunk always holds what the file
// holds, held bytes included (a chunk holds fewer bytes only when the file
// ends inside it); the held bytes not yet on the host are data[dirty_lo,
// dirty_hi), written by the slot `writer`.
#include "platform/dos_int.h"

#include <cerrno>
#include <cstring>
#include <new>

#include <sys/stat.h>
#include <unistd.h>

namespace
{

enum { CHUNK_BYTES = 32768, CHUNKS = 64, CACHED_READ_MAX = 2 * CHUNK_BYTES };

struct Chunk;

// The host file of a handle slot, whether it may read, and where its last
// read ended.
struct HostFile {
    bool open;
    int fd; // host descriptor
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

HostFile files[DOS_HANDLES];
int held_handles;             // open handles that hold writes
int image_handles;            // open handles with an image
int image_slots[DOS_HANDLES]; // the slots with an image, image_handles of them
Chunk chunks[CHUNKS];
uint64_t chunk_clock;

bool same_file(const HostFile &f, dev_t dev, ino_t ino)
{
    return f.dev == dev && f.ino == ino;
}

// The end of a file as the writes held for it leave it; -1 when no held
// handle has it open.
int64_t held_end(dev_t dev, ino_t ino)
{
    int64_t end = -1;
    if (held_handles == 0)
        return end;
    for (const HostFile &f : files)
        if (f.open && f.held && same_file(f, dev, ino) && f.end > end)
            end = f.end;
    return end;
}

// The error of a read or write on a valid handle: a host EBADF there means
// the handle was not opened for that direction.
int access_error(int err)
{
    return err == EBADF ? DOS_EACCES : dos_map_errno(err);
}

// Host reads and writes of n bytes at off, in as many calls as it takes
// (interrupted ones are repeated); they stop at the file's end (reads), at
// a call that moves nothing, or at a failing call, whose errno goes to
// *err (else 0). The count of bytes moved.
template <typename Call> uint32_t host_loop(Call call, uint32_t n, int *err)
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

uint32_t host_read(int fd, void *buf, uint32_t n, int64_t off, int *err)
{
    char *p = static_cast<char *>(buf);
    return host_loop(
        [&](uint32_t done) { return pread(fd, p + done, n - done, (off_t)(off + done)); }, n, err);
}

uint32_t host_write(int fd, const void *buf, uint32_t n, int64_t off, int *err)
{
    const char *p = static_cast<const char *>(buf);
    return host_loop(
        [&](uint32_t done) { return pwrite(fd, p + done, n - done, (off_t)(off + done)); }, n, err);
}

// ---- Chunks ------------------------------------------------------------------

// Writes the held bytes of chunk c to the host. When they cannot all be
// written, every held handle of the file keeps the error.
void chunk_flush(Chunk &c)
{
    if (c.dirty_hi <= c.dirty_lo)
        return;
    const uint32_t n = c.dirty_hi - c.dirty_lo;
    int host_err;
    uint32_t done =
        host_write(files[c.writer].fd, c.data + c.dirty_lo, n, c.start + c.dirty_lo, &host_err);
    // Fewer bytes without an error: the disk is full.
    int err = host_err ? access_error(host_err) : (done < n ? DOS_EFAIL : DOS_OK);
    c.dirty_lo = c.dirty_hi = 0;
    if (err == DOS_OK)
        return;
    for (HostFile &f : files)
        if (f.open && f.held && same_file(f, c.dev, c.ino) && f.error == DOS_OK)
            f.error = err;
}

void chunks_flush(dev_t dev, ino_t ino)
{
    if (held_handles == 0)
        return;
    for (Chunk &c : chunks)
        if (c.start >= 0 && c.dev == dev && c.ino == ino)
            chunk_flush(c);
}

// Drops the chunks of a file; held bytes are dropped too when the file was
// emptied, else written first.
void chunks_forget(dev_t dev, ino_t ino, bool emptied)
{
    for (Chunk &c : chunks)
        if (c.start >= 0 && c.dev == dev && c.ino == ino) {
            if (!emptied)
                chunk_flush(c);
            c.start = -1;
            c.dirty_lo = c.dirty_hi = 0;
        }
    if (emptied)
        for (HostFile &f : files)
            if (f.open && f.held && same_file(f, dev, ino))
                f.end = 0;
}

// The chunk of handle slot i that starts at start, loaded if need be and
// load is set; null when it cannot be had (the caller then reads the host
// itself).
Chunk *chunk_for(int i, int64_t start, bool load)
{
    HostFile &f = files[i];
    // Most reads fall in the chunk of the handle's last read.
    if (Chunk *c = f.last; c && c->start == start && c->dev == f.dev && c->ino == f.ino) {
        c->used = ++chunk_clock;
        return c;
    }
    Chunk *victim = &chunks[0];
    for (Chunk &c : chunks) {
        if (c.start == start && c.dev == f.dev && c.ino == f.ino) {
            c.used = ++chunk_clock;
            f.last = &c;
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
    uint32_t got = host_read(f.fd, victim->data, CHUNK_BYTES, start, &err);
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
    f.last = victim;
    return victim;
}

// Serves a read of n bytes at pos from the chunks; false when a chunk could
// not be had (nothing is then known to have been read). Chunks are loaded
// only for reads near the handle's last one: scattered reads would load a
// whole chunk for each small piece.
bool read_chunks(int i, uint8_t *buf, uint32_t n, int64_t pos, uint32_t *done)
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
void chunk_put(Chunk &c, const uint8_t *buf, uint32_t n, int64_t pos)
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
void chunks_written(int i, const uint8_t *buf, uint32_t n, int64_t pos)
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

// ---- Held writes -------------------------------------------------------------

// A write of n bytes (at most CACHED_READ_MAX) of held handle slot i at pos,
// into the chunks only; false when a chunk could not be had (nothing is
// then changed).
bool held_write(int i, const uint8_t *buf, uint32_t n, int64_t pos)
{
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

// ---- Whole-file images ---------------------------------------------------------

void image_free(int i)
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

void images_forget(dev_t dev, ino_t ino)
{
    for (int k = image_handles - 1; k >= 0; k--) {
        int i = image_slots[k];
        if (same_file(files[i], dev, ino))
            image_free(i);
    }
}

} // namespace

void dos_cache_reset(bool flush)
{
    if (flush)
        for (Chunk &c : chunks)
            if (c.start >= 0)
                chunk_flush(c); // held bytes are not lost; nothing to report to
    for (int i = 0; i < DOS_HANDLES; i++) {
        image_free(i);
        files[i] = HostFile{};
    }
    held_handles = 0;
    image_handles = 0;
    for (Chunk &c : chunks) {
        c.start = -1;
        c.dirty_lo = c.dirty_hi = 0;
    }
}

void dos_cache_open(int i, int fd, dev_t dev, ino_t ino, bool readable, bool emptied)
{
    // Held bytes of the file are written before the chunks are dropped, or
    // dropped with them when the open has emptied the file.
    chunks_forget(dev, ino, emptied);
    images_forget(dev, ino);
    files[i] = HostFile{};
    files[i].open = true;
    files[i].fd = fd;
    files[i].dev = dev;
    files[i].ino = ino;
    files[i].readable = readable;
}

int dos_cache_close(int i)
{
    HostFile &f = files[i];
    int held_error = DOS_OK;
    if (f.held) {
        chunks_flush(f.dev, f.ino);
        held_error = f.error;
        f.held = false;
        held_handles--;
    }
    image_free(i);
    f.open = false;
    return held_error;
}

int dos_cache_read(int i, void *buf, uint32_t n, int64_t pos, uint32_t *done)
{
    HostFile &f = files[i];
    *done = 0;
    if (f.held && f.error != DOS_OK)
        return f.error;
    if (f.image) {
        if (pos < f.image_size) {
            *done = f.image_size - pos < n ? f.image_size - (uint32_t)pos : n;
            memcpy(buf, f.image + pos, *done);
        }
        f.read_end = pos + *done;
        return DOS_OK;
    }
    if (f.readable && n <= CACHED_READ_MAX &&
        read_chunks(i, static_cast<uint8_t *>(buf), n, pos, done)) {
        f.read_end = pos + *done;
        return DOS_OK;
    }
    // The host gets the held bytes of the file before it is read directly.
    chunks_flush(f.dev, f.ino);
    if (f.held && f.error != DOS_OK)
        return f.error;
    int err;
    *done = host_read(f.fd, buf, n, pos, &err);
    // A failure after some bytes is reported by their count.
    if (err && *done == 0)
        return access_error(err);
    f.read_end = pos + *done;
    return DOS_OK;
}

int dos_cache_write(int i, const void *buf, uint32_t n, int64_t pos, uint32_t *done)
{
    HostFile &f = files[i];
    *done = 0;
    if (f.held && f.error != DOS_OK)
        return f.error;
    images_forget(f.dev, f.ino);
    const uint8_t *bytes = static_cast<const uint8_t *>(buf);
    if (f.held && n > 0 && n <= CACHED_READ_MAX && held_write(i, bytes, n, pos)) {
        *done = n;
        return DOS_OK;
    }
    int err;
    uint32_t put = host_write(f.fd, buf, n, pos, &err);
    // A partial write is reported by its count, as DOS does when the disk
    // fills up; nothing written at all is an error.
    if (err && put == 0)
        return access_error(err);
    chunks_written(i, bytes, put, pos);
    *done = put;
    return DOS_OK;
}

int64_t dos_cache_held_end(int i)
{
    return held_end(files[i].dev, files[i].ino);
}

int dos_cache_hold(int i)
{
    HostFile &f = files[i];
    if (!f.readable)
        return DOS_EACCES; // the chunks are filled by reading the file
    if (f.held)
        return DOS_OK;
    struct stat st;
    if (fstat(f.fd, &st) != 0)
        return dos_map_errno(errno);
    int64_t end = held_end(f.dev, f.ino);
    f.end = end > (int64_t)st.st_size ? end : (int64_t)st.st_size;
    f.error = DOS_OK;
    f.held = true;
    held_handles++;
    return DOS_OK;
}

int dos_cache_read_whole(int i, uint32_t max)
{
    HostFile &f = files[i];
    if (!f.readable)
        return DOS_EACCES;
    if (f.image)
        return DOS_OK;
    chunks_flush(f.dev, f.ino);
    struct stat st;
    if (fstat(f.fd, &st) != 0)
        return dos_map_errno(errno);
    if (held_end(f.dev, f.ino) >= 0 || st.st_size > (off_t)max)
        return DOS_ENOMEM; // held bytes could change it; too large to keep
    uint32_t size = (uint32_t)st.st_size;
    uint8_t *image = new (std::nothrow) uint8_t[size ? size : 1];
    if (!image)
        return DOS_ENOMEM;
    int err;
    uint32_t got = host_read(f.fd, image, size, 0, &err);
    if (err || got < size) {
        delete[] image;
        return err ? access_error(err) : DOS_EFAIL; // it became shorter
    }
    f.image = image;
    f.image_size = size;
    image_slots[image_handles++] = i;
    return DOS_OK;
}
