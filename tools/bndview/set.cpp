// Reading a whole boundary set: the .BDA walk names the records, each
// record's header and outline are read through the block cache after a
// check that they lie inside the .BDY.
//
// Outline of a record (from 128 bytes after its start), as the spatial
// search reads it: ring-count rings, each a 32-byte ring header whose first
// 4 bytes hold the point count n (low 16 bits, signed), then n points of 8
// bytes (x, y). A ring with n <= 0 still takes its header and one point's
// 8 bytes; it holds no points.
#include <algorithm>
#include <cstring>
#include <filesystem>

#include "dbf/dbf.h"
#include "dbf/ndx.h"
#include "geo/prep.h"
#include "platform/bytes.h"
#include "platform/dos.h"
#include "tools/bndview/view.h"
#include "tools/bndview/view_int.h"

namespace fs = std::filesystem;

namespace
{

// Points are read in runs of at most this many bytes (a multiple of 8 that
// fits bnd_read's 16-bit size).
constexpr int RUN_BYTES = 8 * 8000;

struct SetCloser {
    BoundarySet *set;
    ~SetCloser() { bnd_close(set); }
};

// Why bnd_open refused the set: the first file that is missing, cannot be
// opened, or is not what it should be.
std::string open_failure(const std::string &dos_root, const std::string &root)
{
    for (const char *ext : {".BDY", ".BDG"}) {
        std::string path = dos_root + ext;
        if (!dos_exists(path.c_str()))
            return root + ext + " is missing";
        BndFile f;
        if (!bnd_file_open(path.c_str(), &f))
            return root + ext + " cannot be opened for reading and writing (the boundary set " +
                   "reader needs both)";
        std::string what;
        if (f.size < BND_FILE_HEADER) {
            what = root + ext + " is shorter than the 256-byte header of a boundary file";
        } else {
            uint8_t header[BND_FILE_HEADER];
            bnd_read(&f, header, BND_FILE_HEADER, 0);
            unsigned word = get_u16le(header + 128);
            if (word != BND_FORMAT_WORD)
                what = root + ext + " is not a boundary file (format word " + std::to_string(word) +
                       " at offset 128, not 200)";
        }
        bnd_file_close(&f);
        if (!what.empty())
            return what;
    }
    std::string bda = dos_root + ".BDA";
    if (!dos_exists(bda.c_str()))
        return root + ".BDA is missing";
    IndexFile *x;
    if (ndx_open(bda.c_str(), &x) != DBF_OK)
        return root + ".BDA is not an index the reader can open (error " +
               std::to_string(dbf_error) + ")";
    (void)ndx_close(x); // only opened to see that it opens
    std::string bdt = dos_root + ".BDT";
    TableFile *t;
    if (dos_exists(bdt.c_str()) && dbf_open(bdt.c_str(), &t) != DBF_OK)
        return root + ".BDT is not a table the reader can open (error " +
               std::to_string(dbf_error) + ")";
    return "cannot open the boundary set " + root;
}

// Record offsets named by the keys, sorted, each once.
bool walk_index(BoundarySet *bs, ViewKeys keys, const std::string &root,
                std::vector<int32_t> *offsets, int32_t *count, std::string *error)
{
    IndexFile *x = bs->bda_index;
    uint8_t key[256];
    if (ndx_rewind(x) != DBF_OK) {
        *error = root + ".BDA is damaged (error " + std::to_string(dbf_error) + ")";
        return false;
    }
    for (;;) {
        memset(key, 0, sizeof key);
        int32_t recno = 0;
        int16_t rc = ndx_next(x, key, &recno);
        if (rc == NDX_END || rc == NDX_EMPTY_PAGE) // NDX_EMPTY_PAGE: the index holds no key
            break;
        if (rc != DBF_OK) {
            *error = root + ".BDA is damaged (error " + std::to_string(dbf_error) + ")";
            return false;
        }
        if (keys == VIEW_PREPARE_KEYS && !prep_key_taken(key))
            continue;
        (*count)++;
        offsets->push_back(recno);
    }
    std::sort(offsets->begin(), offsets->end());
    offsets->erase(std::unique(offsets->begin(), offsets->end()), offsets->end());
    return true;
}

void grow(BndBox *b, BndPoint p, bool first)
{
    if (first) {
        *b = BndBox{p.x, p.y, p.x, p.y};
        return;
    }
    b->x1 = std::min(b->x1, p.x);
    b->y1 = std::min(b->y1, p.y);
    b->x2 = std::max(b->x2, p.x);
    b->y2 = std::max(b->y2, p.y);
}

// Reads the record at off into *b.
bool read_record(BndFile *bdy, int32_t off, const std::string &root, ViewBoundary *b,
                 std::string *error)
{
    const int64_t size = bdy->size;
    const std::string file = root + ".BDY";
    BoundaryHeader h;
    if (off < BND_FILE_HEADER || !bnd_read_header(bdy, off, &h)) {
        *error = root + ".BDA names a record at offset " + std::to_string(off) + ", outside the " +
                 "records of " + file + " (" + std::to_string(size) + " bytes)";
        return false;
    }
    b->offset = off;
    b->name = h.name;
    b->number = h.number;
    b->label = h.label;
    b->rings.clear();
    if (h.ring_count < 0) {
        *error = file + " is damaged: the record of \"" + b->name + "\" at offset " +
                 std::to_string(off) + " counts " + std::to_string(h.ring_count) + " rings";
        return false;
    }
    int64_t pos = (int64_t)off + BND_OUTLINE_OFFSET;
    bool any = false;
    std::vector<uint8_t> run;
    for (int r = 0; r < h.ring_count; r++) {
        uint8_t head[4];
        int16_t n = 0;
        if (pos + BND_RING_HEADER <= size) {
            bnd_read(bdy, head, sizeof head, (int32_t)pos);
            n = get_i16le(head);
        }
        int64_t bytes = (int64_t)std::max<int16_t>(n, 1) * BND_POINT_SIZE;
        if (pos + BND_RING_HEADER + bytes > size) {
            *error = file + " is damaged: the outline of \"" + b->name + "\" (record at offset " +
                     std::to_string(off) + ") runs past the end of the file";
            return false;
        }
        pos += BND_RING_HEADER;
        ViewRing ring;
        ring.reserve(n > 0 ? n : 0);
        for (int64_t done = 0; n > 0 && done < bytes;) {
            int chunk = (int)std::min<int64_t>(bytes - done, RUN_BYTES);
            run.resize(chunk);
            int32_t got = bnd_read(bdy, run.data(), (uint16_t)chunk, (int32_t)(pos + done));
            if (chunk > CACHE_BYPASS && got != chunk) {
                *error = "cannot read " + file + " at offset " + std::to_string(pos + done);
                return false;
            }
            for (int i = 0; i < chunk; i += BND_POINT_SIZE) {
                BndPoint p{get_i32le(&run[i]), get_i32le(&run[i + 4])};
                grow(&b->box, p, !any);
                any = true;
                ring.push_back(p);
            }
            done += chunk;
        }
        pos += bytes;
        b->rings.push_back(std::move(ring));
    }
    if (!any)
        b->box = BndBox{b->label.x, b->label.y, b->label.x, b->label.y};
    return true;
}

} // namespace

bool view_dos_path(const std::string &host, size_t limit, std::string *dos, std::string *error)
{
    std::error_code ec;
    fs::path abs = fs::absolute(host, ec);
    if (ec || host.empty()) {
        *error = "cannot make a full path of \"" + host + "\"";
        return false;
    }
    std::string s = abs.lexically_normal().string();
    if (s.size() < limit) {
        *dos = s;
        return true;
    }
    // Too long for the reader: name the file from its own directory.
    std::string dir = abs.lexically_normal().parent_path().string();
    std::string base = abs.lexically_normal().filename().string();
    if (base.size() >= limit || dos_chdir(dir.c_str()) != DOS_OK) {
        *error = "the path " + host + " is too long";
        return false;
    }
    *dos = base;
    return true;
}

bool view_read_set(const std::string &root, ViewKeys keys, ViewSet *set, std::string *error)
{
    set->root = root;
    set->boundaries.clear();
    set->keys = 0;
    std::string dos_root;
    if (!view_dos_path(root, BND_ROOT_SIZE, &dos_root, error))
        return false;
    BoundarySet bs{};
    SetCloser closer{&bs};
    snprintf(bs.root, sizeof bs.root, "%s", dos_root.c_str());
    if (!bnd_open(&bs)) {
        *error = open_failure(dos_root, root);
        return false;
    }
    std::vector<int32_t> offsets;
    if (!walk_index(&bs, keys, root, &offsets, &set->keys, error))
        return false;
    set->boundaries.resize(offsets.size());
    for (size_t i = 0; i < offsets.size(); i++)
        if (!read_record(&bs.bdy_file, offsets[i], root, &set->boundaries[i], error)) {
            set->boundaries.clear();
            return false;
        }
    return true;
}
