// Boundary file sets: open and close, the record header, the block cache.
//
// Header of .BDY and .BDG (the first 256 bytes of each; little-endian):
//
//   offset  size  content
//   0       128   not read
//   128     2     format word, 16-bit: 200 (BND_FORMAT_WORD)
//   130     4     32-bit signed: .BDG: offset of the root entry of the box
//                 tree (0: no tree); .BDY: a value kept as bdy_value
//   134     122   not read
//
// A file shorter than its 256-byte header is not a boundary file.
//
// Boundary record in .BDY, at the offset named by a leaf entry of the box
// tree or by a record number of the .BDA index:
//
//   offset  size  content
//   0       44    name: NUL-terminated text; at most its first 40
//                 characters are used
//   44      4     number: 32-bit signed
//   48      20    not read
//   68      4     label point x: 32-bit signed
//   72      4     label point y: 32-bit signed
//   76      2     ring count: 16-bit signed
//   78      50    not read
//   128     ...   the outline: ring count rings (layout in geo/search.cpp)
//
// The block cache (see geo/bnd.h for its rules) is the only way to the
// bytes of these files; the serving of a miss (load_slot) is the one place
// that touches file bytes, and it never copies bytes from outside the file.
#include "geo/bnd.h"

#include <cstring>
#include <new>
#include <string>

#include "dbf/dbf.h"
#include "dbf/ndx.h"
#include "geo/bnd_int.h"
#include "geo/decoded.h"
#include "geo/outline.h"
#include "platform/bytes.h"
#include "platform/dos.h"

BlockCache bnd_cache;
int bnd_use_image = 1;

namespace
{

// Largest position whose slot end (pos + 1023) still fits a signed 32-bit.
constexpr int64_t LAST_CACHED_POS = INT32_MAX - (CACHE_BLOCK - 1);

// First slot, in slot order, of handle h whose range holds pos; -1: none.
// Every slot is compared, without early exit: the ten comparisons cost
// less than the mispredicted branches of a search that stops.
int find_slot(int16_t h, int32_t pos)
{
    unsigned match = 0;
    for (int i = 0; i < CACHE_SLOTS; i++) {
        const CacheSlot &s = bnd_cache.slot[i];
        match |= (unsigned)((s.handle == h) & (s.start <= pos) & (pos <= s.end)) << i;
    }
    return match ? __builtin_ctz(match) : -1;
}

// Makes slot i hold its bytes in its row of data.
void materialise(int i)
{
    CacheSlot &s = bnd_cache.slot[i];
    if (s.mapped) {
        memcpy(bnd_cache.data[i], s.mapped, CACHE_BLOCK);
        s.mapped = nullptr;
    }
}

// Fills slot data with the file's bytes from pos on, as far as the file
// goes; bytes past the end keep what the slot held.
void load_slot(BndFile *file, int i, int32_t pos)
{
    if (file->image && pos >= 0 && pos <= file->size - CACHE_BLOCK) {
        bnd_cache.slot[i].mapped = file->image + pos; // the whole block lies in the image
        return;
    }
    materialise(i);
    uint8_t *data = bnd_cache.data[i];
    if (pos < 0 || pos >= file->size)
        return;
    if (file->image) {
        int32_t n = file->size - pos;
        if (n > CACHE_BLOCK)
            n = CACHE_BLOCK;
        memcpy(data, file->image + pos, (size_t)n);
        return;
    }
    int32_t at;
    if (dos_seek(file->handle, pos, DOS_SEEK_SET, &at) != DOS_OK)
        return;
    uint32_t got;
    // A failed or short read is not reported: the rest keeps older bytes.
    (void)dos_read(file->handle, data, CACHE_BLOCK, &got);
}

// A miss at pos: chooses the victim and ages every slot in one pass, then
// loads the victim. Returns its number.
int miss(BndFile *file, int32_t pos)
{
    int16_t best_age = 0;
    int best = 0;
    for (int i = 0; i < CACHE_SLOTS; i++) {
        CacheSlot &s = bnd_cache.slot[i];
        if (s.age > best_age) {
            best = i;
            best_age = s.age;
        }
        if (s.age < INT16_MAX)
            s.age++;
    }
    CacheSlot &v = bnd_cache.slot[best];
    v.age = 0;
    v.start = pos;
    v.end = pos + (CACHE_BLOCK - 1);
    v.handle = file->handle;
    load_slot(file, best, pos);
    return best;
}

// Direct read of a long piece; the count of bytes read.
int32_t read_direct(BndFile *file, uint8_t *buf, uint16_t size, int32_t offset)
{
    if (offset < 0 || offset >= file->size)
        return 0;
    if (file->image) {
        int32_t n = file->size - offset;
        if (n > size)
            n = size;
        memcpy(buf, file->image + offset, (size_t)n);
        return n;
    }
    int32_t at;
    if (dos_seek(file->handle, offset, DOS_SEEK_SET, &at) != DOS_OK)
        return 0;
    uint32_t got = 0;
    if (dos_read(file->handle, buf, size, &got) != DOS_OK)
        return 0;
    return (int32_t)got;
}

// Slots that still point into the image (released ones included) take
// their bytes into data before the image goes.
void release_image(BndFile *file)
{
    if (!file->image)
        return;
    for (int i = 0; i < CACHE_SLOTS; i++) {
        const uint8_t *m = bnd_cache.slot[i].mapped;
        if (m && m >= file->image && m < file->image + file->size)
            materialise(i);
    }
    delete[] file->image;
    file->image = nullptr;
}

// Reads the whole file into an image when that is wanted and possible;
// without one, misses read the file.
void load_image(BndFile *file)
{
    if (!bnd_use_image || file->size <= 0 || file->size > BND_IMAGE_LIMIT)
        return;
    uint8_t *image = new (std::nothrow) uint8_t[(size_t)file->size];
    if (!image)
        return;
    int32_t at;
    uint32_t got = 0;
    if (dos_seek(file->handle, 0, DOS_SEEK_SET, &at) != DOS_OK ||
        dos_read(file->handle, image, (uint32_t)file->size, &got) != DOS_OK ||
        got != (uint32_t)file->size) {
        delete[] image;
        return;
    }
    file->image = image;
}

// Opens root + ext as a boundary stream and checks its header; stores the
// 32-bit value at 130. 1 on success; on failure the stream stays as it is
// (open or not) for bnd_close.
int open_with_header(const char *root, const char *ext, BndFile *file, int32_t *value)
{
    std::string path = std::string(root) + ext;
    if (!bnd_file_open(path.c_str(), file))
        return 0;
    uint8_t header[BND_FILE_HEADER];
    bnd_read(file, header, BND_FILE_HEADER, 0);
    if (file->size < BND_FILE_HEADER)
        return 0;
    if (get_u16le(header + 128) != BND_FORMAT_WORD)
        return 0;
    *value = get_i32le(header + 130);
    return 1;
}

} // namespace

int bnd_file_open(const char *path, BndFile *file)
{
    *file = BndFile{};
    int h;
    if (dos_open(path, DOS_READ_WRITE, &h) != DOS_OK)
        return 0;
    if (h <= 0 || h > INT16_MAX) {
        // Handle 0 means "no file" to the cache; the layer never gives it.
        (void)dos_close(h);
        return 0;
    }
    int32_t end;
    if (dos_seek(h, 0, DOS_SEEK_END, &end) != DOS_OK || end < 0) {
        (void)dos_close(h); // the open already failed; nothing more to report
        return 0;
    }
    file->handle = (int16_t)h;
    file->size = end;
    load_image(file);
    return 1;
}

void bnd_cache_forget(const BndFile *file)
{
    if (file->handle == 0)
        return;
    for (CacheSlot &s : bnd_cache.slot)
        if (s.handle == file->handle)
            s.handle = 0;
}

void bnd_file_close(BndFile *file)
{
    if (file->handle == 0)
        return;
    bnd_cache_forget(file);
    (void)dos_close(file->handle); // close results are ignored by design
    bnd_outlines_release(file);
    release_image(file);
    *file = BndFile{};
}

int32_t bnd_read(BndFile *file, void *buffer, uint16_t size, int32_t offset)
{
    uint8_t *buf = static_cast<uint8_t *>(buffer);
    if (size > CACHE_BYPASS)
        return read_direct(file, buf, size, offset);

    int64_t last = (int64_t)offset + size - 1;
    if ((size ? last : (int64_t)offset) > LAST_CACHED_POS) {
        memset(buf, 0, size);
        return 0;
    }
    int16_t h = file->handle;
    int64_t pos = offset;
    uint32_t done = 0;
    do {
        int i = find_slot(h, (int32_t)pos);
        uint32_t n;
        if (i >= 0) {
            CacheSlot &s = bnd_cache.slot[i];
            s.age = 0;
            uint32_t skip = (uint32_t)(pos - s.start);
            n = CACHE_BLOCK - skip;
            if (n > size - done)
                n = size - done;
            memcpy(buf + done, bnd_slot_bytes(i) + skip, n);
        } else {
            int v = miss(file, (int32_t)pos);
            n = CACHE_BLOCK;
            if (n > size - done)
                n = size - done;
            memcpy(buf + done, bnd_slot_bytes(v), n);
        }
        pos += n;
        done += n;
    } while (pos <= last);
    return (int32_t)done;
}

const uint8_t *bnd_cache_view(BndFile *file, int32_t pos, int32_t *avail)
{
    *avail = 0;
    if (pos > LAST_CACHED_POS)
        return nullptr;
    int16_t h = file->handle;
    int i = find_slot(h, pos);
    if (i >= 0)
        bnd_cache.slot[i].age = 0;
    else
        i = miss(file, pos);
    const CacheSlot &s = bnd_cache.slot[i];
    // An earlier slot of the same file that starts after pos takes over
    // from its start on.
    int32_t lim = s.end;
    for (int j = 0; j < i; j++) {
        const CacheSlot &o = bnd_cache.slot[j];
        if (o.handle == h && o.start > pos && o.start <= lim)
            lim = o.start - 1;
    }
    *avail = lim - pos + 1;
    return bnd_slot_bytes(i) + (pos - s.start);
}

const uint8_t *bnd_file_span(BndFile *file, int32_t off, uint32_t n, uint8_t *buf)
{
    if (off < 0 || (int64_t)off + n > file->size)
        return nullptr;
    if (file->image)
        return file->image + off;
    int32_t at;
    uint32_t got = 0;
    if (dos_seek(file->handle, off, DOS_SEEK_SET, &at) != DOS_OK ||
        dos_read(file->handle, buf, n, &got) != DOS_OK || got != n)
        return nullptr;
    return buf;
}

void bnd_parse_header(const uint8_t *raw, BoundaryHeader *header)
{
    size_t n = 0;
    while (n < BND_NAME_MAX && raw[n] != 0)
        n++;
    memcpy(header->name, raw, n);
    memset(header->name + n, 0, sizeof header->name - n);
    header->number = get_i32le(raw + 44);
    header->label.x = get_i32le(raw + 68);
    header->label.y = get_i32le(raw + 72);
    header->ring_count = get_i16le(raw + 76);
}

int bnd_read_header(BndFile *bdy, int32_t offset, BoundaryHeader *header)
{
    uint8_t raw[BND_RECORD_HEADER];
    bnd_read(bdy, raw, BND_RECORD_HEADER, offset);
    bnd_parse_header(raw, header);
    return offset >= 0 && (int64_t)offset + BND_RECORD_HEADER <= bdy->size;
}

// The name index is walked in name order, which jumps about its file.
void bnd_read_bda_whole(BoundarySet *set)
{
    if (bnd_use_image)
        (void)ndx_read_whole(set->bda_index, BND_INDEX_IMAGE_LIMIT); // else read page by page
}

int bnd_open(BoundarySet *set)
{
    if (memchr(set->root, 0, sizeof set->root) == nullptr) {
        bnd_close(set);
        return 0;
    }
    const char *root = set->root;
    set->damaged = 0;
    int ok = open_with_header(root, ".BDY", &set->bdy_file, &set->bdy_value) &&
             open_with_header(root, ".BDG", &set->bdg_file, &set->bdg_root) &&
             ndx_open((std::string(root) + ".BDA").c_str(), &set->bda_index) == DBF_OK;
    if (ok && !set->bda_later)
        bnd_read_bda_whole(set);
    if (ok) {
        std::string bdt = std::string(root) + ".BDT";
        set->no_bdt = 0;
        if (!dos_exists(bdt.c_str()))
            set->no_bdt = 1;
        else if (dbf_open(bdt.c_str(), &set->bdt_table) != DBF_OK)
            ok = 0;
    }
    if (!ok) {
        bnd_close(set);
        return 0;
    }
    return 1;
}

void bnd_close(BoundarySet *set)
{
    bnd_decoded_free(set);
    if (set->bdt_table) {
        (void)dbf_close(set->bdt_table); // close results are ignored
        set->bdt_table = nullptr;
    }
    if (set->bda_index) {
        (void)ndx_close(set->bda_index);
        set->bda_index = nullptr;
    }
    bnd_file_close(&set->bdg_file);
    bnd_file_close(&set->bdy_file);
}

void bnd_cache_reset(void)
{
    memset(&bnd_cache, 0, sizeof bnd_cache);
}
