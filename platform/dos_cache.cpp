// The cache layers under the DOS file handles (dos.h describes what they
// promise; dos_int.h lists the calls of the handle table): the sector
// cache, held writes and whole-file images, and the host reads and writes
// beneath them.
//
// Records:
// - HostFile, one per handle slot: its descriptor, its file, where its last
//   read ended, whether its writes are held, its image.
// - FileRec, one per host file that has open handles (named by device and
//   inode; the handles of one file share it): the file's size as the layer
//   knows it, and how many of its sectors are cached and dirty.
// - Sector: number n of a file holds the file's bytes [512 n, 512 n + 512).
//   A dirty sector holds bytes the host has not got yet (held writes),
//   written by the held handle `writer`.
//
// Invariants:
// - size is the host file's size at the file's latest open, grown by every
//   write through the layer since;
// - a cached sector starts inside its file (512 n < size) and holds what
//   the file holds, held bytes included, and zeros past the file's end;
// - every byte the host has not got is in a dirty sector: a clean sector
//   holds what the host holds (a held write the host refused excepted:
//   its bytes are dropped and its handles fail, see dos.h).
//
// Lookup: a hash table of (file, sector number) keys, open addressing with
// linear probing (a key and its sector side by side), and one list of the
// sectors from the most recently used (hot end) to the least (cold end),
// where sectors are taken back when all the limit's sectors are in use (at
// most CACHE_SECTORS, see dos_cache_limit). A use moves a sector to the hot
// end unless it lies among the quarter of the limit placed there last
// (which spares the hottest sectors a move at every use). Sectors come in
// at the hot end, those loaded for a read in order too: a file read in
// order beside others keeps its group until it is read.
//
// Held bytes go to the host when their sector is taken back, together with
// the dirty sectors next to it (up to RUN_SECTORS in one host write), and
// all of a file's in the order of their places in the file when a held
// handle of it closes, when dos_commit asks, before a read that bypasses
// the sectors, and when the file is opened again.
#include "platform/dos_int.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <new>

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace
{

enum {
    SECTOR = 512,
    CACHE_SECTORS = 24576,       // 12 MB of sectors at most
    SLAB = 64,                   // sectors allocated at once (32 KB)
    GROUP = 64,                  // sectors loaded for a read near the last one (32 KB)
    FIT_GROUP = 256,             // sectors loaded at once from a file that fits (128 KB)
    MIN_SECTORS = 2 * FIT_GROUP, // the least a limit leaves (256 KB)
    ANCHOR = CACHE_SECTORS,      // the list's anchor: next is the hot end, prev the cold end
    RUN_SECTORS = 128,           // most sectors of held bytes in one host write
    SLOT_BITS = 16,              // 65536 hash slots: at most three in eight in use
    CACHED_READ_MAX = 65536,     // larger reads and writes go to the host directly
    HELD_WRITE_SECTORS = CACHED_READ_MAX / SECTOR + 1,
    MAP_AFTER = 16,        // misses far from the last read before a file is mapped
    MAP_MIN = 1024 * 1024, // the smallest file mapped
};
enum { DIRTY = 0x01 };

// The host file of a handle slot, and what the slot does with it.
struct HostFile {
    bool open;
    int fd;  // host descriptor
    int rec; // its FileRec
    bool readable;
    int64_t read_end;
    bool held;           // writes are held in the sectors (dos_hold_writes)
    int error;           // held: the error of held bytes the host refused; 0 none
    uint8_t *image;      // the whole file (dos_read_whole), or null
    uint32_t image_size; // bytes of image
};

struct FileRec {
    int handles; // open handles on the file; 0: the record is free
    dev_t dev;
    ino_t ino;
    bool uncached; // its size could not be learnt: every read and write goes to the host
    int64_t size;
    int held;   // open held handles
    int cached; // cached sectors
    int dirty;  // of them dirty
    // Scattered reads (see "Mappings" below): misses far from their
    // handle's last read while the file is too large for the sectors; the
    // mapping and how far it reaches; the size at which it is next grown;
    // whether mapping failed (the file is then not mapped again).
    uint32_t scattered;
    uint8_t *map;
    int64_t map_len;
    int64_t map_retry;
    bool no_map;
};

struct Sector {
    uint32_t number; // place in the file, in sectors
    int16_t rec;     // its file's record; -1 when not in use
    uint8_t writer;  // dirty: slot of the held handle that wrote it
    uint8_t flags;   // DIRTY
};

HostFile files[DOS_HANDLES];
FileRec recs[DOS_HANDLES];
int image_handles;            // open handles with an image
int image_slots[DOS_HANDLES]; // the slots with an image, image_handles of them

Sector sectors[CACHE_SECTORS];
// The list, apart from the sectors so that it is small and quick to walk:
// the neighbours of sector k, links[ANCHOR] those of the list's anchor.
struct Link {
    int16_t prev, next;
};
static_assert(ANCHOR <= INT16_MAX, "list links are 16 bits");
Link links[CACHE_SECTORS + 1];
uint32_t placings;              // sectors placed at the hot end since the reset
uint32_t placed[CACHE_SECTORS]; // placings when sector k was placed there
uint8_t *slabs[CACHE_SECTORS / SLAB];
// A hash slot: the key of a sector (its file's record and number) and the
// sector; sector -1 when the slot is free.
struct Slot {
    uint32_t key;
    int32_t sector;
};
Slot slots[1 << SLOT_BITS];
int32_t free_sectors[CACHE_SECTORS];
int free_count;                // sectors with memory that are not in use
int allocated;                 // sectors given memory since the last reset
int32_t limit = CACHE_SECTORS; // sectors that may be given memory (a multiple of SLAB)
uint8_t discard[SECTOR];       // where a load reads the bytes of sectors already cached

uint8_t *data(int32_t k)
{
    return slabs[k / SLAB] + (size_t)(k % SLAB) * SECTOR;
}

// The error of a read or write on a valid handle: a host EBADF there means
// the handle was not opened for that direction.
int access_error(int err)
{
    return err == EBADF ? DOS_EACCES : dos_map_errno(err);
}

// ---- Host reads and writes -------------------------------------------------------

// n bytes at off through iov (cnt pieces), in as many calls as it takes
// (interrupted ones are repeated); stops at the file's end (reads), at a
// call that moves nothing, or at a failing call, whose errno goes to *err
// (else 0). The count of bytes moved. The iov array is used up.
template <typename Call>
uint32_t host_loop(Call call, struct iovec *iov, int cnt, uint32_t n, int64_t off, int *err)
{
    uint32_t done = 0;
    *err = 0;
    while (done < n && cnt > 0) {
        ssize_t k = call(iov, cnt, (off_t)(off + done));
        if (k < 0 && errno == EINTR)
            continue;
        if (k < 0)
            *err = errno;
        if (k <= 0)
            break;
        done += (uint32_t)k;
        size_t left = (size_t)k;
        while (cnt > 0 && left >= iov->iov_len) {
            left -= iov->iov_len;
            iov++;
            cnt--;
        }
        if (cnt > 0 && left > 0) {
            iov->iov_base = static_cast<char *>(iov->iov_base) + left;
            iov->iov_len -= left;
        }
    }
    return done;
}

uint32_t host_readv(int fd, struct iovec *iov, int cnt, uint32_t n, int64_t off, int *err)
{
    return host_loop([fd](struct iovec *v, int c, off_t at) { return preadv(fd, v, c, at); }, iov,
                     cnt, n, off, err);
}

uint32_t host_writev(int fd, struct iovec *iov, int cnt, uint32_t n, int64_t off, int *err)
{
    return host_loop([fd](struct iovec *v, int c, off_t at) { return pwritev(fd, v, c, at); }, iov,
                     cnt, n, off, err);
}

uint32_t host_read(int fd, void *buf, uint32_t n, int64_t off, int *err)
{
    struct iovec v = {buf, n};
    return host_readv(fd, &v, 1, n, off, err);
}

uint32_t host_write(int fd, const void *buf, uint32_t n, int64_t off, int *err)
{
    struct iovec v = {const_cast<void *>(buf), n};
    return host_writev(fd, &v, 1, n, off, err);
}

// ---- The sector list and the hash ----------------------------------------------

// Sector numbers stay below 2^23 (positions below 2^31, plus a write's
// length); records below 2^6.
uint32_t key_of(int rec, uint32_t number)
{
    return (uint32_t)rec << 23 | number;
}

uint32_t home_of(uint32_t key)
{
    return (key * 0x9E3779B1u) >> (32 - SLOT_BITS);
}

constexpr uint32_t SLOT_MASK = (1u << SLOT_BITS) - 1;

int32_t find(int rec, uint32_t number)
{
    const uint32_t key = key_of(rec, number);
    for (uint32_t at = home_of(key);; at = (at + 1) & SLOT_MASK) {
        const Slot &slot = slots[at];
        if (slot.sector < 0)
            return -1;
        if (slot.key == key)
            return slot.sector;
    }
}

void slot_add(uint32_t key, int32_t k)
{
    uint32_t at = home_of(key);
    while (slots[at].sector >= 0)
        at = (at + 1) & SLOT_MASK;
    slots[at] = {key, k};
}

// Frees the slot of key and moves later keys of its run back, so that
// every key stays reachable from its home slot: the key at next may fill
// the hole at at when at lies no further from its home than next does.
void slot_remove(uint32_t key)
{
    uint32_t at = home_of(key);
    while (slots[at].key != key || slots[at].sector < 0)
        at = (at + 1) & SLOT_MASK;
    for (uint32_t next = (at + 1) & SLOT_MASK; slots[next].sector >= 0;
         next = (next + 1) & SLOT_MASK) {
        uint32_t home = home_of(slots[next].key);
        if (((next - home) & SLOT_MASK) >= ((next - at) & SLOT_MASK)) {
            slots[at] = slots[next];
            at = next;
        }
    }
    slots[at].sector = -1;
}

// Uses of a sector placed among the last this many at the hot end leave
// it where it is.
uint32_t promote_distance(void)
{
    return (uint32_t)limit / 4;
}

void list_unlink(int32_t k)
{
    Link &l = links[k];
    links[l.prev].next = l.next;
    links[l.next].prev = l.prev;
}

// Places sector k at the hot end.
void list_push(int32_t k)
{
    Link &l = links[k];
    Link &a = links[ANCHOR];
    l.prev = ANCHOR;
    l.next = a.next;
    links[a.next].prev = (int16_t)k;
    a.next = (int16_t)k;
    placed[k] = ++placings;
}

// A use of sector k: to the hot end, unless it was placed there not long
// ago.
void touch(int32_t k)
{
    if (placings - placed[k] < promote_distance())
        return;
    list_unlink(k);
    list_push(k);
}

void insert(int32_t k, int rec, uint32_t number)
{
    Sector &s = sectors[k];
    s.rec = (int16_t)rec;
    s.number = number;
    s.flags = 0;
    slot_add(key_of(rec, number), k);
    list_push(k);
    recs[rec].cached++;
}

// Takes sector k out of the cache (dirty bytes included) and frees it.
void remove(int32_t k)
{
    Sector &s = sectors[k];
    slot_remove(key_of(s.rec, s.number));
    list_unlink(k);
    FileRec &r = recs[s.rec];
    r.cached--;
    if (s.flags & DIRTY)
        r.dirty--;
    s.rec = -1;
    s.flags = 0;
    free_sectors[free_count++] = k;
}

void mark_clean(int32_t k)
{
    sectors[k].flags &= (uint8_t)~DIRTY;
    recs[sectors[k].rec].dirty--;
}

// ---- Held bytes to the host ----------------------------------------------------

void held_failed(int rec, int err)
{
    for (HostFile &f : files)
        if (f.open && f.held && f.rec == rec && f.error == DOS_OK)
            f.error = err;
}

// Writes dirty sector k to the host with the dirty sectors of the same
// writer next to it, in one host write. When they cannot all be written,
// every held handle of the file keeps the error; either way they are
// clean afterwards. False when the host refused them.
bool flush_run(int32_t k)
{
    const Sector &s = sectors[k];
    const int rec = s.rec;
    const uint8_t writer = s.writer;
    auto joins = [&](int32_t j) {
        return j >= 0 && (sectors[j].flags & DIRTY) && sectors[j].writer == writer;
    };
    int32_t run[RUN_SECTORS];
    uint32_t first = s.number;
    int n = 0;
    // Down from k, then up.
    int32_t below[RUN_SECTORS];
    int nb = 0;
    for (uint32_t at = first; at > 0 && nb < RUN_SECTORS / 2; nb++) {
        int32_t j = find(rec, at - 1);
        if (!joins(j))
            break;
        below[nb] = j;
        at--;
    }
    for (int b = nb - 1; b >= 0; b--)
        run[n++] = below[b];
    first -= (uint32_t)nb;
    run[n++] = k;
    for (uint32_t at = s.number + 1; n < RUN_SECTORS; at++) {
        int32_t j = find(rec, at);
        if (!joins(j))
            break;
        run[n++] = j;
    }
    const FileRec &r = recs[rec];
    struct iovec iov[RUN_SECTORS];
    uint32_t bytes = 0;
    for (int i = 0; i < n; i++) {
        int64_t start = (int64_t)(first + (uint32_t)i) * SECTOR;
        uint32_t len = r.size - start < SECTOR ? (uint32_t)(r.size - start) : (uint32_t)SECTOR;
        iov[i] = {data(run[i]), len};
        bytes += len;
    }
    int host_err;
    uint32_t done =
        host_writev(files[writer].fd, iov, n, bytes, (int64_t)first * SECTOR, &host_err);
    for (int i = 0; i < n; i++)
        mark_clean(run[i]);
    // Fewer bytes without an error: the disk is full.
    int err = host_err ? access_error(host_err) : (done < bytes ? DOS_EFAIL : DOS_OK);
    if (err == DOS_OK)
        return true;
    held_failed(rec, err);
    return false;
}

// Writes every dirty sector of a file to the host, in the order of their
// places; false when the host refused some.
bool flush_file(int rec)
{
    if (recs[rec].dirty == 0)
        return true;
    static int32_t list[CACHE_SECTORS];
    int n = 0;
    for (int32_t k = 0; k < allocated; k++)
        if (sectors[k].rec == rec && (sectors[k].flags & DIRTY))
            list[n++] = k;
    std::sort(list, list + n,
              [](int32_t a, int32_t b) { return sectors[a].number < sectors[b].number; });
    bool ok = true;
    for (int i = 0; i < n; i++)
        if (sectors[list[i]].flags & DIRTY)
            ok = flush_run(list[i]) && ok;
    return ok;
}

// Drops every sector of a file; with write_first, its held bytes are
// written first.
void drop_file(int rec, bool write_first)
{
    if (write_first)
        flush_file(rec);
    for (int32_t k = 0; k < allocated && recs[rec].cached > 0; k++)
        if (sectors[k].rec == rec)
            remove(k);
}

// ---- Mappings ------------------------------------------------------------------

// A file of MAP_MIN bytes or more that is read in no order (an index
// walked or changed after random inserts) is read through a read-only
// shared mapping of the host file once MAP_AFTER of its misses have come
// far from their handle's last read: a miss then copies the bytes from the
// mapping instead of reading them from the host, and loads nothing into
// the sectors (clean sectors of the file are dropped when it is mapped). The sectors still come
// first (held bytes live there), and writes go on as before: what the host is given is seen through
// the mapping at once. The mapping reaches as far as the host file did when it was made, and is
// grown when the file has grown well past it; misses beyond it are read as before. Only while the
// limit is the default: a program that lowers it keeps its memory small, and the pages of a mapped
// file count as the program's own. Opening the file again, its last close and a lower limit drop
// the mapping.
//
// Another process may shorten the file meanwhile, and a copy from the
// mapping past its new end meets SIGBUS. Copies are therefore guarded: the
// fault ends the copy, the mapping is dropped (the file is not mapped
// again while it stays open), and the read is served as if the file had
// never been mapped. A SIGBUS that does not come from such a copy meets
// the action that was there before.

struct sigaction bus_before;
bool bus_caught;
volatile sig_atomic_t copying;
sigjmp_buf copy_fault;

void on_bus(int sig, siginfo_t *, void *)
{
    if (copying) {
        copying = 0;
        siglongjmp(copy_fault, 1);
    }
    // Not a copy of ours: the action before takes it (a fault comes
    // again when the handler returns).
    sigaction(sig, &bus_before, nullptr);
    bus_caught = false;
    raise(sig);
}

bool catch_bus(void)
{
    if (bus_caught)
        return true;
    struct sigaction sa = {};
    sa.sa_sigaction = on_bus;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER; // SIGBUS stays open after the jump
    sigemptyset(&sa.sa_mask);
    bus_caught = sigaction(SIGBUS, &sa, &bus_before) == 0;
    return bus_caught;
}

// n bytes from a mapping; false when the host file no longer holds them.
[[gnu::noinline]] bool copy_guarded(void *to, const uint8_t *from, uint32_t n)
{
    if (sigsetjmp(copy_fault, 0) != 0)
        return false;
    copying = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    memcpy(to, from, n);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    copying = 0;
    return true;
}

void unmap_file(int rec)
{
    FileRec &r = recs[rec];
    if (r.map)
        munmap(r.map, (size_t)r.map_len);
    r.map = nullptr;
    r.map_len = 0;
    r.scattered = 0;
}

// The size to grow a mapping at, for a file the host holds size bytes of.
int64_t retry_at(int64_t size)
{
    return size + std::max<int64_t>(size / 4, MAP_MIN);
}

// Maps (or grows the mapping of) slot i's file over what the host holds of
// it; false when it cannot be mapped.
bool map_file(int i)
{
    const HostFile &f = files[i];
    FileRec &r = recs[f.rec];
    if (r.no_map || r.uncached || !f.readable || limit < CACHE_SECTORS)
        return false;
    struct stat st;
    if (fstat(f.fd, &st) != 0 || st.st_size > INT32_MAX || !catch_bus()) {
        r.no_map = true;
        return false;
    }
    r.map_retry = retry_at(st.st_size);
    if (st.st_size <= r.map_len)
        return r.map != nullptr; // the host has not got more of it yet
    void *at = r.map ? mremap(r.map, (size_t)r.map_len, (size_t)st.st_size, MREMAP_MAYMOVE)
                     : mmap(nullptr, (size_t)st.st_size, PROT_READ, MAP_SHARED, f.fd, 0);
    if (at == MAP_FAILED) {
        unmap_file(f.rec);
        r.no_map = true;
        return false;
    }
    r.map = static_cast<uint8_t *>(at);
    r.map_len = st.st_size;
    // Clean sectors hold nothing the mapping lacks: without them, a read
    // is one copy from the mapping.
    if (r.dirty == 0)
        drop_file(f.rec, false);
    return true;
}

// n bytes at pos (inside the file as the layer knows it, none of them in a
// cached sector) served from the mapping of slot i's file; false when it
// is not mapped that far (or the copy met the file's new end).
bool from_map(int i, uint8_t *to, int64_t pos, uint32_t n)
{
    FileRec &r = recs[files[i].rec];
    if (pos + n > r.map_len && !(r.size >= r.map_retry && map_file(i) && pos + n <= r.map_len))
        return false;
    if (copy_guarded(to, r.map + pos, n))
        return true;
    unmap_file(files[i].rec);
    r.no_map = true;
    return false;
}

// ---- Taking sectors ----------------------------------------------------------

// A sector to fill, out of the cache: a free one, a new one, or the one at
// the cold end (its held bytes written first); -1 when none can be had.
int32_t take_sector(void)
{
    if (free_count > 0)
        return free_sectors[--free_count];
    if (allocated < limit) {
        uint8_t *&slab = slabs[allocated / SLAB];
        if (!slab)
            slab = new (std::nothrow) uint8_t[SLAB * SECTOR];
        if (slab) {
            sectors[allocated].rec = -1;
            return allocated++;
        }
    }
    int32_t k = links[ANCHOR].prev;
    if (k == ANCHOR)
        return -1;
    if (sectors[k].flags & DIRTY)
        flush_run(k);
    remove(k);
    return free_sectors[--free_count];
}

// Loads the sectors [first, first + count) of slot i's file that are not
// cached, in one host read. Sectors that start past the file's end are
// left out. False when the host read fails or no sector can be had.
bool load(int i, uint32_t first, uint32_t count)
{
    const HostFile &f = files[i];
    const FileRec &r = recs[f.rec];
    const uint64_t in_file = ((uint64_t)r.size + SECTOR - 1) / SECTOR;
    if (first >= in_file)
        return false;
    if (first + count > in_file)
        count = (uint32_t)(in_file - first);
    // Only the span from the first sector missing to the last one is read.
    while (count > 0 && find(f.rec, first) >= 0) {
        first++;
        count--;
    }
    while (count > 0 && find(f.rec, first + count - 1) >= 0)
        count--;
    if (count == 0)
        return true;
    int32_t got_sector[FIT_GROUP];
    struct iovec iov[FIT_GROUP];
    for (uint32_t j = 0; j < count; j++)
        got_sector[j] = find(f.rec, first + j) >= 0 ? -1 : -2;
    bool ok = true;
    for (uint32_t j = 0; j < count; j++) {
        if (got_sector[j] == -2 && ok) {
            got_sector[j] = take_sector();
            ok = got_sector[j] >= 0;
        }
        iov[j] = {got_sector[j] >= 0 ? data(got_sector[j]) : discard, SECTOR};
    }
    int err = 0;
    uint32_t got =
        ok ? host_readv(f.fd, iov, (int)count, count * SECTOR, (int64_t)first * SECTOR, &err) : 0;
    if (!ok || (err && got == 0)) {
        for (uint32_t j = 0; j < count; j++)
            if (got_sector[j] >= 0)
                free_sectors[free_count++] = got_sector[j];
        return false;
    }
    for (uint32_t j = 0; j < count; j++) {
        int32_t k = got_sector[j];
        if (k < 0)
            continue;
        // What the host lacks, past its end, reads as zeros: held bytes
        // further on made the file longer than the host's, or the sector
        // holds the file's end.
        uint32_t at = j * SECTOR;
        uint32_t have = got > at ? std::min<uint32_t>(got - at, SECTOR) : 0;
        int64_t start = (int64_t)(first + j) * SECTOR;
        uint32_t in = r.size - start < SECTOR ? (uint32_t)(r.size - start) : (uint32_t)SECTOR;
        if (have > in)
            have = in;
        memset(data(k) + have, 0, SECTOR - have);
        insert(k, f.rec, first + j);
    }
    return true;
}

// The sector number of slot i's file, used; -1 when it is not cached.
int32_t use(int i, uint32_t number)
{
    int32_t k = find(files[i].rec, number);
    if (k >= 0)
        touch(k);
    return k;
}

// ---- Reads and writes through the sectors ----------------------------------------

// Serves a read of n bytes at pos from the sectors, loading what is
// missing; false when a sector could not be had (nothing is then known to
// have been read). A miss near the handle's last read loads the GROUP
// sectors around it; a scattered one loads the sectors of the read.
bool read_sectors(int i, uint8_t *buf, uint32_t n, int64_t pos, uint32_t *done)
{
    HostFile &f = files[i];
    const FileRec &r = recs[f.rec];
    *done = 0;
    if (pos >= r.size)
        return true;
    const int64_t end = pos + n < r.size ? pos + n : r.size;
    const bool near = pos >= f.read_end - GROUP * SECTOR && pos <= f.read_end + GROUP * SECTOR;
    // A file that fits in the cache is loaded in groups wherever it is read:
    // it is soon all there.
    const bool fits = r.size <= (int64_t)limit * SECTOR;
    for (int64_t at = pos; at < end;) {
        uint32_t number = (uint32_t)(at / SECTOR);
        int64_t start = (int64_t)number * SECTOR;
        uint32_t len = (uint32_t)(std::min<int64_t>(end, start + SECTOR) - at);
        int32_t k = use(i, number);
        if (k < 0 && !recs[f.rec].map && !near && ++recs[f.rec].scattered >= MAP_AFTER &&
            r.size >= MAP_MIN)
            map_file(i);
        if (k < 0 && recs[f.rec].map && from_map(i, buf + (at - pos), at, len)) {
            at += len;
            continue;
        }
        if (k < 0) {
            // Near: from here to the end of the group; in a file that fits:
            // the whole group; else the sectors of the read.
            uint32_t first = number, count;
            if (near) {
                count = GROUP - number % GROUP;
            } else if (fits) {
                first = number - number % FIT_GROUP;
                count = FIT_GROUP;
            } else {
                count = (uint32_t)((end - 1) / SECTOR) - number + 1;
            }
            if (!load(i, first, count < FIT_GROUP ? count : (uint32_t)FIT_GROUP))
                return false;
            k = use(i, number);
            if (k < 0)
                return false;
        }
        memcpy(buf + (at - pos), data(k) + (at - start), len);
        at += len;
    }
    *done = (uint32_t)(end - pos);
    return true;
}

// Copies the n bytes written at pos into the sectors of slot i's file that
// are cached, and grows the file's size.
void written(int i, const uint8_t *buf, uint32_t n, int64_t pos)
{
    FileRec &r = recs[files[i].rec];
    const int64_t end = pos + n;
    if (r.cached > 0)
        for (int64_t at = pos; at < end;) {
            int64_t start = at - at % SECTOR;
            int64_t hi = end < start + SECTOR ? end : start + SECTOR;
            int32_t k = find(files[i].rec, (uint32_t)(start / SECTOR));
            if (k >= 0)
                memcpy(data(k) + (at - start), buf + (at - pos), (size_t)(hi - at));
            at = hi;
        }
    if (end > r.size)
        r.size = end;
}

// A write of n bytes (1 to CACHED_READ_MAX) of held handle slot i at pos,
// into the sectors only; false when a sector could not be had (nothing is
// then changed). A sector the write covers wholly, as far as the file
// reaches, is not read from the host first.
bool held_write(int i, const uint8_t *buf, uint32_t n, int64_t pos)
{
    HostFile &f = files[i];
    FileRec &r = recs[f.rec];
    const int64_t end = pos + n;
    const uint32_t first = (uint32_t)(pos / SECTOR);
    const int count = (int)((end - 1) / SECTOR - first + 1);
    int32_t taken[HELD_WRITE_SECTORS]; // -1: cached (or loaded) when asked
    // Every sector first, so that a sector that cannot be had changes nothing.
    bool ok = true;
    for (int j = 0; j < count && ok; j++) {
        uint32_t number = first + (uint32_t)j;
        int64_t start = (int64_t)number * SECTOR;
        int64_t file_hi = std::min<int64_t>(start + SECTOR, r.size);
        taken[j] = -1;
        if (find(f.rec, number) >= 0)
            continue;
        if (file_hi <= start || (pos <= start && end >= file_hi)) {
            taken[j] = take_sector();
            ok = taken[j] >= 0;
        } else {
            ok = load(i, number, 1);
        }
    }
    // Taking sectors may have taken back one found or loaded before.
    for (int j = 0; j < count && ok; j++)
        if (taken[j] < 0)
            ok = find(f.rec, first + (uint32_t)j) >= 0;
    if (!ok) {
        for (int j = 0; j < count; j++)
            if (taken[j] >= 0)
                free_sectors[free_count++] = taken[j];
        return false;
    }
    for (int j = 0; j < count; j++) {
        uint32_t number = first + (uint32_t)j;
        int64_t start = (int64_t)number * SECTOR;
        int32_t k = taken[j];
        if (k >= 0) {
            memset(data(k), 0, SECTOR);
            insert(k, f.rec, number);
        } else {
            k = use(i, number);
        }
        int64_t lo = pos > start ? pos : start;
        int64_t hi = end < start + SECTOR ? end : start + SECTOR;
        memcpy(data(k) + (lo - start), buf + (lo - pos), (size_t)(hi - lo));
        Sector &s = sectors[k];
        if (!(s.flags & DIRTY)) {
            s.flags |= DIRTY;
            r.dirty++;
        }
        s.writer = (uint8_t)i;
    }
    if (end > r.size)
        r.size = end;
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

void images_forget(int rec)
{
    for (int k = image_handles - 1; k >= 0; k--) {
        int i = image_slots[k];
        if (files[i].rec == rec)
            image_free(i);
    }
}

} // namespace

void dos_cache_reset(bool flush)
{
    if (flush)
        for (int rec = 0; rec < DOS_HANDLES; rec++)
            if (recs[rec].handles > 0)
                flush_file(rec); // held bytes are not lost; nothing to report to
    for (int i = 0; i < DOS_HANDLES; i++) {
        image_free(i);
        unmap_file(i);
        files[i] = HostFile{};
        recs[i] = FileRec{};
    }
    image_handles = 0;
    for (Slot &slot : slots)
        slot.sector = -1;
    for (int32_t k = 0; k < allocated; k++)
        sectors[k].rec = -1;
    links[ANCHOR].prev = links[ANCHOR].next = ANCHOR;
    placings = 0;
    free_count = 0;
    allocated = 0; // the slabs stay, for the sectors to come
    limit = CACHE_SECTORS;
}

uint32_t dos_cache_set_limit(uint32_t bytes)
{
    const uint32_t was = (uint32_t)limit * SECTOR;
    int32_t want = (int32_t)std::min<uint32_t>(bytes / SECTOR, CACHE_SECTORS);
    want = std::max<int32_t>(want - want % SLAB, MIN_SECTORS);
    // The sectors beyond the new limit are taken back (their held bytes
    // written first) and their memory given back.
    for (int32_t k = want; k < allocated; k++) {
        if (sectors[k].rec >= 0 && (sectors[k].flags & DIRTY))
            flush_run(k);
        if (sectors[k].rec >= 0)
            remove(k);
    }
    int kept = 0;
    for (int j = 0; j < free_count; j++)
        if (free_sectors[j] < want)
            free_sectors[kept++] = free_sectors[j];
    free_count = kept;
    if (allocated > want)
        allocated = want;
    for (int32_t j = want / SLAB; j < CACHE_SECTORS / SLAB; j++) {
        delete[] slabs[j];
        slabs[j] = nullptr;
    }
    limit = want;
    if (limit < CACHE_SECTORS)
        for (int rec = 0; rec < DOS_HANDLES; rec++)
            unmap_file(rec);
    return was;
}

int dos_cache_sectors(void)
{
    return allocated - free_count;
}

int64_t dos_cache_mapped_bytes(void)
{
    int64_t bytes = 0;
    for (const FileRec &r : recs)
        bytes += r.handles > 0 && r.map ? r.map_len : 0;
    return bytes;
}

void dos_cache_open(int i, int fd, dev_t dev, ino_t ino, bool readable, bool emptied)
{
    int rec = -1, spare = -1;
    for (int k = 0; k < DOS_HANDLES; k++) {
        if (recs[k].handles > 0 && recs[k].dev == dev && recs[k].ino == ino)
            rec = k;
        else if (recs[k].handles == 0 && spare < 0)
            spare = k;
    }
    if (rec >= 0) {
        // Held bytes of the file are written before its sectors are
        // dropped, or dropped with them when the open has emptied the file.
        drop_file(rec, !emptied);
        images_forget(rec);
        unmap_file(rec);
        recs[rec].no_map = false;
    } else {
        rec = spare; // as many records as handles: one is free
        recs[rec] = FileRec{};
        recs[rec].dev = dev;
        recs[rec].ino = ino;
    }
    FileRec &r = recs[rec];
    struct stat st;
    r.uncached = fstat(fd, &st) != 0;
    r.size = r.uncached ? 0 : (int64_t)st.st_size;
    r.handles++;
    files[i] = HostFile{};
    files[i].open = true;
    files[i].fd = fd;
    files[i].rec = rec;
    files[i].readable = readable;
}

int dos_cache_close(int i)
{
    HostFile &f = files[i];
    FileRec &r = recs[f.rec];
    int held_error = DOS_OK;
    if (f.held) {
        flush_file(f.rec);
        held_error = f.error;
        f.held = false;
        r.held--;
    }
    image_free(i);
    f.open = false;
    if (--r.handles == 0) {
        drop_file(f.rec, false); // nothing is held: its held handles have written it
        unmap_file(f.rec);
    }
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
    // A mapped file without cached sectors: one copy.
    const FileRec &r = recs[f.rec];
    if (r.map && r.cached == 0 && f.readable && pos + n <= r.size &&
        from_map(i, static_cast<uint8_t *>(buf), pos, n)) {
        *done = n;
        f.read_end = pos + n;
        return DOS_OK;
    }
    if (f.readable && !recs[f.rec].uncached && n <= CACHED_READ_MAX &&
        read_sectors(i, static_cast<uint8_t *>(buf), n, pos, done)) {
        f.read_end = pos + *done;
        return DOS_OK;
    }
    // The host gets the held bytes of the file before it is read directly.
    flush_file(f.rec);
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
    images_forget(f.rec);
    const uint8_t *bytes = static_cast<const uint8_t *>(buf);
    if (f.held && !recs[f.rec].uncached && n > 0 && n <= CACHED_READ_MAX &&
        held_write(i, bytes, n, pos)) {
        *done = n;
        return DOS_OK;
    }
    int err;
    uint32_t put = host_write(f.fd, buf, n, pos, &err);
    // A partial write is reported by its count, as DOS does when the disk
    // fills up; nothing written at all is an error.
    if (err && put == 0)
        return access_error(err);
    written(i, bytes, put, pos);
    *done = put;
    return DOS_OK;
}

int64_t dos_cache_held_end(int i)
{
    const FileRec &r = recs[files[i].rec];
    return r.held > 0 ? r.size : -1;
}

int dos_cache_hold(int i)
{
    HostFile &f = files[i];
    if (!f.readable)
        return DOS_EACCES; // the sectors are filled by reading the file
    if (f.held)
        return DOS_OK;
    f.error = DOS_OK;
    f.held = true;
    recs[f.rec].held++;
    return DOS_OK;
}

int dos_cache_commit(int i)
{
    HostFile &f = files[i];
    flush_file(f.rec);
    return f.held ? f.error : DOS_OK;
}

int dos_cache_read_whole(int i, uint32_t max)
{
    HostFile &f = files[i];
    if (!f.readable)
        return DOS_EACCES;
    if (f.image)
        return DOS_OK;
    // The held bytes go to the host first, so that the image holds them.
    if (!flush_file(f.rec))
        return DOS_ENOMEM;
    struct stat st;
    if (fstat(f.fd, &st) != 0)
        return dos_map_errno(errno);
    if (st.st_size > (off_t)max)
        return DOS_ENOMEM; // too large to keep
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

void dos_cache_prefetch(int i, int64_t pos, uint32_t n)
{
    HostFile &f = files[i];
    if (n > CACHED_READ_MAX || pos < 0)
        return;
    if (f.image) {
        for (int64_t at = pos; at < pos + n && at < f.image_size; at += 64)
            __builtin_prefetch(f.image + at);
        return;
    }
    const FileRec &r = recs[f.rec];
    if (r.uncached)
        return;
    for (int64_t at = pos - pos % SECTOR; at < pos + n; at += SECTOR) {
        int32_t k = r.cached > 0 ? find(f.rec, (uint32_t)(at / SECTOR)) : -1;
        // A prefetch never faults, even past the end of a shortened file.
        const uint8_t *from = k >= 0 ? data(k) : at + SECTOR <= r.map_len ? r.map + at : nullptr;
        if (from)
            for (int line = 0; line < SECTOR; line += 64)
                __builtin_prefetch(from + line);
    }
}

bool dos_cache_consistent(void)
{
    int cached[DOS_HANDLES] = {}, dirty[DOS_HANDLES] = {};
    int in_use = 0;
    for (int32_t k = 0; k < allocated; k++) {
        const Sector &sec = sectors[k];
        if (sec.rec < 0)
            continue;
        in_use++;
        const FileRec &r = recs[sec.rec];
        int64_t start = (int64_t)sec.number * SECTOR;
        if (r.handles == 0 || start >= r.size || find(sec.rec, sec.number) != k)
            return false;
        cached[sec.rec]++;
        if (sec.flags & DIRTY)
            dirty[sec.rec]++;
        for (int64_t at = r.size - start; at < SECTOR; at++)
            if (at >= 0 && data(k)[at] != 0)
                return false; // past the file's end: zeros
    }
    for (int rec = 0; rec < DOS_HANDLES; rec++)
        if (recs[rec].cached != cached[rec] || recs[rec].dirty != dirty[rec])
            return false;
    int slots_used = 0;
    for (const Slot &slot : slots)
        if (slot.sector >= 0) {
            slots_used++;
            const Sector &sec = sectors[slot.sector];
            if (sec.rec < 0 || key_of(sec.rec, sec.number) != slot.key)
                return false;
        }
    int listed = 0;
    for (int32_t k = links[ANCHOR].next; k != ANCHOR && listed <= in_use; k = links[k].next)
        listed++;
    return slots_used == in_use && listed == in_use;
}
