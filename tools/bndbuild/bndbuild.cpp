// bndbuild: writes a boundary file set (.BDY, .BDG, .BDA, .BDT) from a
// polygon shapefile.
//
//   bndbuild -n NAME_FIELD -i NUMBER_FIELD [-s SCALE] [--no-bdt] [-q]
//            SHAPEFILE ROOT
//
// Each shape becomes one boundary: its name and number come from the named
// attribute fields, its coordinates are multiplied by SCALE and rounded to
// 32-bit integers, every part becomes one ring stored closed, and its label
// point is GEOS's point on surface, checked against the program's own
// even-odd rule (and moved to a neighbouring grid point if rounding pushed
// it out). Null shapes are skipped with a warning.
//
// The layouts are those that orbutil reads, described in geo/bnd.cpp (file
// headers, record header) and geo/search.cpp (box tree, outlines). Bytes
// that orbutil does not read are filled in as follows:
//
//   .BDY / .BDG header  0-127   text "Boundary file ..." then NUL bytes
//   .BDY header         130     number of boundaries (bdy_value)
//                       134     bounds of the whole set (x1 y1 x2 y2)
//   record              48      bounds of the boundary (x1 y1 x2 y2)
//                       64      number of points of all its rings
//                       78-127  zero
//   ring header         4       bounds of the ring (x1 y1 x2 y2)
//                       20-31   zero
//
// Records follow one another from offset 256. The box tree is packed
// sort-tile-recursive into nodes of at most four entries; .BDG holds the
// header, the root entry at 256 and then the nodes, the root node first.
// The .BDA index (key type C, 41 bytes) holds for every boundary the key
// "initial + name" (the name's first letter in upper case, or a blank when
// the name does not start with a letter; blank-padded), with the record's
// .BDY offset as record number. The .BDT table has one row per boundary:
// NAME (C 40), NUMBER (N 11) and RECORD (N 11, the .BDY offset).
//
// The set is written under temporary names beside its files and put in
// place only when all of it is written: on any error the earlier set of
// that name stays as it was and nothing of the new one is left.
//
// Exit status 0 on success, 1 on any error, 2 on a usage error.
#define GEOS_USE_ONLY_R_API
#include <geos_c.h>
#include <shapefil.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dbf/dbf.h"
#include "dbf/ndx.h"
#include "frame/abort.h"
#include "frame/cli.h"
#include "geo/bnd.h"
#include "geo/search.h"
#include "platform/bytes.h"
#include "platform/dos.h"

namespace
{

constexpr int KEY_LENGTH = 1 + BND_NAME_MAX;

bool quiet = false;

__attribute__((format(printf, 1, 2))) void warn(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    fputs("bndbuild: warning: ", stderr);
    vfprintf(stderr, fmt, ap);
    fputc('\n', stderr);
    va_end(ap);
}

struct Failure {
    std::string text;
};

__attribute__((format(printf, 1, 2))) [[noreturn]] void fail(const char *fmt, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    throw Failure{buf};
}

struct Options {
    std::string name_field;
    std::string number_field;
    double scale = 1.0;
    bool bdt = true;
    std::string shapefile;
    std::string root;
};

const char USAGE[] = "Usage: bndbuild -n NAME_FIELD -i NUMBER_FIELD [-s SCALE] [--no-bdt] [-q]\n"
                     "                SHAPEFILE ROOT\n"
                     "       bndbuild --help | --version\n"
                     "Writes ROOT.BDY, ROOT.BDG, ROOT.BDA and ROOT.BDT from a polygon shapefile.\n"
                     "  -n, --name-field F    attribute field holding the boundary's name\n"
                     "  -i, --number-field F  attribute field holding the boundary's number\n"
                     "  -s, --scale S         factor from shapefile units to stored integers (1)\n"
                     "      --no-bdt          write no .BDT table (an existing one is removed)\n"
                     "  -q, --quiet           no summary line\n"
                     "  -h, --help            show this help\n"
                     "      --version         show the version\n"
                     "Exit status: 0; 1 on an error (an earlier set of that name is kept, nothing\n"
                     "of the new one is left); 2 on a usage error.\n";

void usage(FILE *to)
{
    fputs(USAGE, to);
}

// 0 on success, 2 after a usage message.
int parse_args(int argc, char **argv, Options *o)
{
    std::vector<std::string> rest;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto value = [&](const char *what) -> std::string {
            if (i + 1 >= argc) {
                fprintf(stderr, "bndbuild: %s needs a value\n", what);
                return std::string("\x01");
            }
            return argv[++i];
        };
        if (a == "-n" || a == "--name-field") {
            o->name_field = value("-n");
        } else if (a == "-i" || a == "--number-field") {
            o->number_field = value("-i");
        } else if (a == "-s" || a == "--scale") {
            std::string v = value("-s");
            char *end = nullptr;
            errno = 0;
            o->scale = strtod(v.c_str(), &end);
            if (v.empty() || *end || errno || !std::isfinite(o->scale) || o->scale <= 0) {
                fprintf(stderr, "bndbuild: bad scale \"%s\" (a positive number)\n", v.c_str());
                return 2;
            }
        } else if (a == "--no-bdt") {
            o->bdt = false;
        } else if (a == "-q" || a == "--quiet") {
            quiet = true;
        } else if (a == "-h" || a == "--help") {
            usage(stdout);
            exit(0);
        } else if (a == "--version") {
            printf("bndbuild %s\n", ORB_VERSION);
            exit(0);
        } else if (a.size() > 1 && a[0] == '-') {
            fprintf(stderr, "bndbuild: unknown option %s\n", a.c_str());
            usage(stderr);
            return 2;
        } else {
            rest.push_back(a);
        }
        if (o->name_field == "\x01" || o->number_field == "\x01")
            return 2;
    }
    if (rest.size() != 2 || o->name_field.empty() || o->number_field.empty()) {
        usage(stderr);
        return 2;
    }
    o->shapefile = rest[0];
    o->root = rest[1];
    return 0;
}

struct Boundary {
    std::string name;
    int32_t number;
    int32_t offset; // in .BDY
    BndBox box;
};

struct Ring {
    std::vector<BndPoint> points;
    BndBox box;
};

BndBox empty_box(void)
{
    return BndBox{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
}

void grow(BndBox *b, const BndBox &o)
{
    b->x1 = std::min(b->x1, o.x1);
    b->y1 = std::min(b->y1, o.y1);
    b->x2 = std::max(b->x2, o.x2);
    b->y2 = std::max(b->y2, o.y2);
}

void put32(std::string &s, int32_t v)
{
    uint8_t b[4];
    put_u32le(b, (uint32_t)v);
    s.append(reinterpret_cast<char *>(b), 4);
}

void put_box(std::string &s, const BndBox &b)
{
    put32(s, b.x1);
    put32(s, b.y1);
    put32(s, b.x2);
    put32(s, b.y2);
}

void set32(std::string &s, size_t at, int32_t v)
{
    put_u32le(reinterpret_cast<uint8_t *>(&s[at]), (uint32_t)v);
}

std::string file_header(const char *what, int32_t value)
{
    std::string h(BND_FILE_HEADER, '\0');
    snprintf(&h[0], 128, "Boundary file (%s) written by bndbuild\r\n\x1a", what);
    put_u16le(reinterpret_cast<uint8_t *>(&h[128]), BND_FORMAT_WORD);
    set32(h, 130, value);
    return h;
}

int32_t scaled(double v, double scale, int record)
{
    double s = std::round(v * scale);
    if (!std::isfinite(s) || s < (double)INT32_MIN || s > (double)INT32_MAX)
        fail("record %d: coordinate %g times %g does not fit a 32-bit integer", record, v, scale);
    return (int32_t)s;
}

// 1 when p lies inside the rings by orbutil's own rule.
int inside(const std::vector<Ring> &rings, BndPoint p)
{
    int crossings = 0;
    for (const Ring &r : rings)
        for (size_t j = 1; j < r.points.size(); j++)
            crossings += bnd_edge_crosses(r.points[j - 1], r.points[j], p);
    return crossings & 1;
}

// GEOS messages are kept for the warning about the boundary at hand.
std::string geos_message;

void geos_handler(const char *message, void *)
{
    geos_message = message ? message : "";
}

// The label point: GEOS's point on surface of the even-odd area of the
// rings, on the integer grid and inside by orbutil's rule where possible.
BndPoint label_point(GEOSContextHandle_t ctx, const std::vector<Ring> &rings, const char *name)
{
    GEOSGeometry *area = nullptr;
    for (const Ring &r : rings) {
        if (r.points.size() < 4)
            continue; // no area
        GEOSCoordSequence *seq = GEOSCoordSeq_create_r(ctx, (unsigned)r.points.size(), 2);
        if (!seq)
            continue;
        for (size_t i = 0; i < r.points.size(); i++)
            GEOSCoordSeq_setXY_r(ctx, seq, (unsigned)i, r.points[i].x, r.points[i].y);
        GEOSGeometry *shell = GEOSGeom_createLinearRing_r(ctx, seq);
        if (!shell)
            continue;
        GEOSGeometry *poly = GEOSGeom_createPolygon_r(ctx, shell, nullptr, 0);
        if (!poly)
            continue;
        if (GEOSisValid_r(ctx, poly) != 1) {
            GEOSGeometry *valid = GEOSMakeValid_r(ctx, poly);
            GEOSGeom_destroy_r(ctx, poly);
            poly = valid;
            if (!poly)
                continue;
        }
        if (!area) {
            area = poly;
            continue;
        }
        GEOSGeometry *next = GEOSSymDifference_r(ctx, area, poly);
        GEOSGeom_destroy_r(ctx, poly);
        if (next) {
            GEOSGeom_destroy_r(ctx, area);
            area = next;
        }
    }
    BndPoint p = rings.empty() || rings[0].points.empty() ? BndPoint{0, 0} : rings[0].points[0];
    bool have = false;
    if (area && !GEOSisEmpty_r(ctx, area)) {
        GEOSGeometry *pt = GEOSPointOnSurface_r(ctx, area);
        double x, y;
        if (pt && !GEOSisEmpty_r(ctx, pt) && GEOSGeomGetX_r(ctx, pt, &x) == 1 &&
            GEOSGeomGetY_r(ctx, pt, &y) == 1) {
            p = BndPoint{(int32_t)std::lround(x), (int32_t)std::lround(y)};
            have = true;
        }
        if (pt)
            GEOSGeom_destroy_r(ctx, pt);
    }
    if (area)
        GEOSGeom_destroy_r(ctx, area);
    if (!have) {
        warn("boundary \"%s\": no area for a label point%s%s; its first point is used", name,
             geos_message.empty() ? "" : ": ", geos_message.c_str());
        return p;
    }
    if (inside(rings, p))
        return p;
    for (int r = 1; r <= 3; r++)
        for (int dy = -r; dy <= r; dy++)
            for (int dx = -r; dx <= r; dx++) {
                BndPoint q{(int32_t)std::clamp<int64_t>((int64_t)p.x + dx, INT32_MIN, INT32_MAX),
                           (int32_t)std::clamp<int64_t>((int64_t)p.y + dy, INT32_MIN, INT32_MAX)};
                if (inside(rings, q))
                    return q;
            }
    warn("boundary \"%s\": its label point (%d,%d) is not inside its outline on the integer "
         "grid (too thin at this scale?)",
         name, p.x, p.y);
    return p;
}

// The box tree, packed sort-tile-recursive.
struct TreeItem {
    BndBox box;
    int32_t ptr; // .BDY offset (leaf level) or index of a node one level down
};
struct TreeNode {
    bool leaf;
    std::vector<TreeItem> entries;
    BndBox box;
};

int64_t centre(const BndBox &b, bool x)
{
    return x ? (int64_t)b.x1 + b.x2 : (int64_t)b.y1 + b.y2;
}

std::vector<TreeNode> str_pack(std::vector<TreeItem> items, bool leaf)
{
    size_t n = items.size();
    size_t nodes = (n + BND_NODE_ENTRIES - 1) / BND_NODE_ENTRIES;
    size_t slices = (size_t)std::ceil(std::sqrt((double)nodes));
    size_t per_slice = slices * BND_NODE_ENTRIES;
    std::stable_sort(items.begin(), items.end(), [](const TreeItem &a, const TreeItem &b) {
        return centre(a.box, true) < centre(b.box, true);
    });
    std::vector<TreeNode> out;
    for (size_t s = 0; s < n; s += per_slice) {
        size_t e = std::min(n, s + per_slice);
        std::stable_sort(items.begin() + (long)s, items.begin() + (long)e,
                         [](const TreeItem &a, const TreeItem &b) {
                             return centre(a.box, false) < centre(b.box, false);
                         });
        for (size_t i = s; i < e; i += BND_NODE_ENTRIES) {
            TreeNode node{leaf, {}, empty_box()};
            for (size_t j = i; j < std::min(e, i + BND_NODE_ENTRIES); j++) {
                node.entries.push_back(items[j]);
                grow(&node.box, items[j].box);
            }
            out.push_back(node);
        }
    }
    return out;
}

std::string bdg_bytes(const std::vector<Boundary> &bs)
{
    if (bs.empty())
        return file_header("box tree", 0);
    std::vector<std::vector<TreeNode>> levels;
    std::vector<TreeItem> items;
    for (const Boundary &b : bs)
        items.push_back({b.box, b.offset});
    bool leaf = true;
    for (;;) {
        levels.push_back(str_pack(items, leaf));
        if (levels.back().size() == 1)
            break;
        items.clear();
        for (size_t i = 0; i < levels.back().size(); i++)
            items.push_back({levels.back()[i].box, (int32_t)i});
        leaf = false;
    }
    // Nodes from the root level down; first[l] is the offset of level l's
    // first node.
    std::vector<int64_t> first(levels.size());
    int64_t at = BND_FILE_HEADER + BND_TREE_ENTRY;
    for (size_t l = levels.size(); l-- > 0;) {
        first[l] = at;
        at += (int64_t)levels[l].size() * BND_TREE_NODE;
    }
    if (at > INT32_MAX)
        fail("the box tree does not fit a .BDG file");
    std::string s = file_header("box tree", BND_FILE_HEADER);
    const TreeNode &root = levels.back()[0];
    put32(s, (int32_t)first.back());
    put_box(s, root.box);
    for (size_t l = levels.size(); l-- > 0;) {
        for (const TreeNode &node : levels[l]) {
            std::string n(4, '\0');
            put_u16le(reinterpret_cast<uint8_t *>(&n[0]), node.leaf ? 1 : 0);
            put_u16le(reinterpret_cast<uint8_t *>(&n[2]), (uint16_t)node.entries.size());
            for (const TreeItem &e : node.entries) {
                put32(n,
                      node.leaf ? e.ptr : (int32_t)(first[l - 1] + (int64_t)e.ptr * BND_TREE_NODE));
                put_box(n, e.box);
            }
            n.resize(BND_TREE_NODE, '\0');
            s += n;
        }
    }
    return s;
}

// The four files of the set, each written under a temporary name of its
// own (the final name, ".new" and a random tag) in the same directory and
// put in place only when the whole set is written: until then the earlier
// set stays as it was, and a failure deletes the temporary files only.
enum { OUT_BDY, OUT_BDG, OUT_BDA, OUT_BDT, OUT_FILES };
const char *const out_extensions[OUT_FILES] = {".BDY", ".BDG", ".BDA", ".BDT"};

struct Output {
    std::string final[OUT_FILES]; // ROOT.BDY ...
    std::string temp[OUT_FILES];  // "" until made
};

// Makes a new, empty file under a free temporary name for output k,
// created exclusively (nothing of that name is ever opened); its name goes
// to out->temp[k], its DOS handle to *fd.
void make_temp(Output *out, int k, int *fd)
{
    std::random_device rd;
    for (int attempt = 0; attempt < 100; attempt++) {
        char tag[16];
        snprintf(tag, sizeof tag, ".new%08x", (unsigned)rd());
        std::string name = out->final[k] + tag;
        int rc = dos_create_new(name.c_str(), fd);
        if (rc == DOS_OK) {
            out->temp[k] = name;
            return;
        }
        if (rc != DOS_EEXIST)
            fail("cannot create %s: %s", out->final[k].c_str(),
                 rc == DOS_ENOPATH  ? "no such directory"
                 : rc == DOS_EACCES ? "permission denied"
                                    : "the file cannot be made");
    }
    fail("cannot create a file beside %s: every name tried is taken", out->final[k].c_str());
}

void remove_temps(Output *out)
{
    for (std::string &t : out->temp) {
        if (t.empty())
            continue;
        std::error_code ec;
        std::filesystem::remove(t, ec); // nothing more to do about one left over
        t.clear();
    }
}

// Writes bytes into output k's temporary file.
void write_file(Output *out, int k, const std::string &bytes)
{
    int fd;
    make_temp(out, k, &fd);
    int rc = dos_write_all(fd, bytes.data(), (uint32_t)bytes.size());
    int rc_close = dos_close(fd);
    if (rc != DOS_OK || rc_close != DOS_OK)
        fail("cannot write %s", out->final[k].c_str());
}

// Puts the written files in place of the earlier set, the .BDY first. The
// names were checked beforehand (none is a directory), so a rename can
// fail only if the directory changes meanwhile.
void install(Output *out, bool bdt)
{
    for (int k = 0; k < OUT_FILES; k++) {
        if (out->temp[k].empty())
            continue;
        std::error_code ec;
        std::filesystem::rename(out->temp[k], out->final[k], ec);
        if (ec)
            fail("cannot put %s in place: %s", out->final[k].c_str(), ec.message().c_str());
        out->temp[k].clear();
    }
    if (!bdt) {
        std::error_code ec;
        std::filesystem::remove(out->final[OUT_BDT], ec); // a set without a table
    }
}

std::string index_key(const std::string &name)
{
    std::string key(KEY_LENGTH, ' ');
    unsigned char c = name.empty() ? ' ' : (unsigned char)name[0];
    key[0] = (c < 0x80 && isalpha(c)) ? (char)toupper(c) : ' ';
    memcpy(&key[1], name.data(), std::min(name.size(), (size_t)BND_NAME_MAX));
    return key;
}

void write_index(Output *out, const std::vector<Boundary> &bs)
{
    const char *path = out->final[OUT_BDA].c_str();
    int fd;
    make_temp(out, OUT_BDA, &fd);
    if (ndx_create_on((int16_t)fd, "NAME", KEY_LENGTH, 'C') != DBF_OK) {
        (void)dos_close(fd); // the failure reported is the create's
        fail("cannot create %s (error %d)", path, dbf_error);
    }
    IndexFile *x;
    if (ndx_open_on((int16_t)fd, &x) != DBF_OK)
        fail("cannot open %s (error %d)", path, dbf_error);
    int16_t rc = DBF_OK;
    for (const Boundary &b : bs) {
        rc = ndx_insert(x, index_key(b.name).data(), b.offset);
        if (rc != DBF_OK)
            break;
    }
    int16_t rc_close = ndx_close(x);
    if (rc != DBF_OK || rc_close != DBF_OK)
        fail("cannot write %s (error %d)", path, dbf_error);
}

void write_table(Output *out, const std::vector<Boundary> &bs)
{
    const FieldDef fields[3] = {
        {"NAME", 'C', 40, 0}, {"NUMBER", 'N', 11, 0}, {"RECORD", 'N', 11, 0}};
    const char *path = out->final[OUT_BDT].c_str();
    int fd;
    make_temp(out, OUT_BDT, &fd);
    if (dbf_create_on((int16_t)fd, 3, fields) != DBF_OK) {
        (void)dos_close(fd); // the failure reported is the create's
        fail("cannot create %s (error %d)", path, dbf_error);
    }
    TableFile *t;
    if (dbf_open_on((int16_t)fd, &t) != DBF_OK)
        fail("cannot open %s (error %d)", path, dbf_error);
    int16_t rc = DBF_OK;
    int32_t n = 0;
    for (const Boundary &b : bs) {
        char body[40 + 11 + 11 + 1];
        snprintf(body, sizeof body, "%-40.40s%11d%11d", b.name.c_str(), b.number, b.offset);
        rc = dbf_insert_record(t, ++n, body);
        if (rc != DBF_OK)
            break;
    }
    int16_t rc_close = dbf_close(t);
    if (rc != DBF_OK || rc_close != DBF_OK)
        fail("cannot write %s (error %d)", path, dbf_error);
}

std::string trim(const char *s)
{
    std::string t = s ? s : "";
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t'))
        t.pop_back();
    size_t i = 0;
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t'))
        i++;
    return t.substr(i);
}

int32_t read_number(DBFHandle dbf, int record, int field, const char *field_name)
{
    if (DBFIsAttributeNULL(dbf, record, field))
        fail("record %d: field %s is empty", record + 1, field_name);
    std::string v = trim(DBFReadStringAttribute(dbf, record, field));
    char *end = nullptr;
    errno = 0;
    double d = strtod(v.c_str(), &end);
    if (v.empty() || *end || errno || d != std::floor(d) || d < INT32_MIN || d > INT32_MAX)
        fail("record %d: field %s holds \"%s\", not a 32-bit whole number", record + 1, field_name,
             v.c_str());
    return (int32_t)d;
}

int field_index(DBFHandle dbf, const std::string &name, const char *what)
{
    int i = DBFGetFieldIndex(dbf, name.c_str());
    if (i < 0) {
        std::string have;
        for (int k = 0; k < DBFGetFieldCount(dbf); k++) {
            char fname[XBASE_FLDNAME_LEN_READ + 1] = {};
            DBFGetFieldInfo(dbf, k, fname, nullptr, nullptr);
            have += std::string(k ? ", " : "") + fname;
        }
        fail("the shapefile has no %s field %s (fields: %s)", what, name.c_str(), have.c_str());
    }
    return i;
}

// Builds the whole set into out's temporary files; the number of
// boundaries. Throws Failure.
size_t build(const Options &o, Output *out)
{
    std::string base = o.shapefile;
    for (const char *ext : {".shp", ".SHP", ".dbf", ".DBF", ".shx", ".SHX"})
        if (base.size() > 4 && base.compare(base.size() - 4, 4, ext) == 0)
            base.resize(base.size() - 4);
    SHPHandle shp = SHPOpen(base.c_str(), "rb");
    if (!shp)
        fail("cannot open the shapefile %s.shp", base.c_str());
    DBFHandle dbf = DBFOpen(base.c_str(), "rb");
    if (!dbf) {
        SHPClose(shp);
        fail("cannot open the attribute table %s.dbf", base.c_str());
    }
    struct Closer {
        SHPHandle shp;
        DBFHandle dbf;
        GEOSContextHandle_t ctx;
        ~Closer()
        {
            SHPClose(shp);
            DBFClose(dbf);
            if (ctx)
                GEOS_finish_r(ctx);
        }
    } closer{shp, dbf, nullptr};

    int count = 0, type = 0;
    SHPGetInfo(shp, &count, &type, nullptr, nullptr);
    if (type != SHPT_POLYGON && type != SHPT_POLYGONZ && type != SHPT_POLYGONM)
        fail("%s.shp holds %s shapes, not polygons", base.c_str(), SHPTypeName(type));
    if (DBFGetRecordCount(dbf) < count)
        fail("the attribute table has fewer records than the shapefile has shapes");
    int name_field = field_index(dbf, o.name_field, "name");
    int number_field = field_index(dbf, o.number_field, "number");

    closer.ctx = GEOS_init_r();
    if (!closer.ctx)
        fail("cannot start GEOS");
    GEOSContext_setErrorMessageHandler_r(closer.ctx, geos_handler, nullptr);
    GEOSContext_setNoticeMessageHandler_r(closer.ctx, geos_handler, nullptr);

    // The .BDY goes out record by record through the DOS handle that
    // created its file.
    const char *bdy_path = out->final[OUT_BDY].c_str();
    struct BdyFile {
        int fd = -1;
        ~BdyFile()
        {
            if (fd >= 0)
                (void)dos_close(fd); // the build has failed; its file goes
        }
    } bdy;
    make_temp(out, OUT_BDY, &bdy.fd);
    std::string header = file_header("boundaries", 0);
    if (dos_write_all(bdy.fd, header.data(), (uint32_t)header.size()) != DOS_OK)
        fail("cannot write %s", bdy_path);

    std::vector<Boundary> bs;
    BndBox all = empty_box();
    int64_t offset = BND_FILE_HEADER;
    for (int i = 0; i < count; i++) {
        // The shape is freed also when a failure leaves the loop.
        std::unique_ptr<SHPObject, void (*)(SHPObject *)> held(SHPReadObject(shp, i),
                                                               SHPDestroyObject);
        SHPObject *obj = held.get();
        if (!obj)
            fail("cannot read shape %d", i + 1);
        std::string name = trim(DBFReadStringAttribute(dbf, i, name_field));
        if (obj->nSHPType == SHPT_NULL || obj->nParts == 0 || obj->nVertices == 0) {
            warn("record %d (\"%s\") has no outline and is left out", i + 1, name.c_str());
            continue;
        }
        if (name.size() > BND_NAME_MAX) {
            warn("record %d: name \"%s\" cut to %d characters", i + 1, name.c_str(), BND_NAME_MAX);
            name.resize(BND_NAME_MAX);
        }
        int32_t number = read_number(dbf, i, number_field, o.number_field.c_str());

        std::vector<Ring> rings;
        for (int p = 0; p < obj->nParts; p++) {
            int from = obj->panPartStart[p];
            int to = p + 1 < obj->nParts ? obj->panPartStart[p + 1] : obj->nVertices;
            if (from < 0 || to > obj->nVertices || from >= to)
                continue;
            Ring r{{}, empty_box()};
            for (int v = from; v < to; v++) {
                BndPoint pt{scaled(obj->padfX[v], o.scale, i + 1),
                            scaled(obj->padfY[v], o.scale, i + 1)};
                r.points.push_back(pt);
                grow(&r.box, BndBox{pt.x, pt.y, pt.x, pt.y});
            }
            if (r.points.front().x != r.points.back().x || r.points.front().y != r.points.back().y)
                r.points.push_back(r.points.front());
            if (r.points.size() > INT16_MAX)
                fail("record %d: a ring of %zu points (at most %d can be stored)", i + 1,
                     r.points.size(), INT16_MAX);
            rings.push_back(std::move(r));
        }
        held.reset();
        if (rings.size() > INT16_MAX)
            fail("record %d: %zu rings (at most %d can be stored)", i + 1, rings.size(), INT16_MAX);

        geos_message.clear();
        BndPoint label = label_point(closer.ctx, rings, name.c_str());

        BndBox box = empty_box();
        int32_t points = 0;
        for (const Ring &r : rings) {
            grow(&box, r.box);
            points += (int32_t)r.points.size();
        }
        std::string rec(BND_NAME_FIELD, '\0');
        memcpy(&rec[0], name.data(), name.size());
        put32(rec, number);
        put_box(rec, box);
        put32(rec, points);
        put32(rec, label.x);
        put32(rec, label.y);
        rec.append(2, '\0');
        put_u16le(reinterpret_cast<uint8_t *>(&rec[rec.size() - 2]), (uint16_t)rings.size());
        rec.resize(BND_OUTLINE_OFFSET, '\0');
        for (const Ring &r : rings) {
            put32(rec, (int32_t)r.points.size());
            put_box(rec, r.box);
            rec.append(BND_RING_HEADER - 20, '\0');
            for (const BndPoint &pt : r.points) {
                put32(rec, pt.x);
                put32(rec, pt.y);
            }
        }
        if (offset + (int64_t)rec.size() > INT32_MAX)
            fail("the boundaries do not fit a .BDY file (2 GB)");
        if (dos_write_all(bdy.fd, rec.data(), (uint32_t)rec.size()) != DOS_OK)
            fail("cannot write %s", bdy_path);
        bs.push_back(Boundary{name, number, (int32_t)offset, box});
        grow(&all, box);
        offset += (int64_t)rec.size();
    }

    // The header's count and bounds, now that they are known.
    std::string tail;
    put32(tail, (int32_t)bs.size());
    put_box(tail, bs.empty() ? BndBox{0, 0, 0, 0} : all);
    int32_t at;
    if (dos_seek(bdy.fd, 130, DOS_SEEK_SET, &at) != DOS_OK ||
        dos_write_all(bdy.fd, tail.data(), (uint32_t)tail.size()) != DOS_OK)
        fail("cannot write %s", bdy_path);
    int fd = bdy.fd;
    bdy.fd = -1;
    if (dos_close(fd) != DOS_OK)
        fail("cannot write %s", bdy_path);

    write_file(out, OUT_BDG, bdg_bytes(bs));
    write_index(out, bs);
    if (o.bdt)
        write_table(out, bs);

    return bs.size();
}

bool dos_name_ok(const std::string &root)
{
    std::string base = std::filesystem::path(root).filename().string();
    if (base.empty() || base.size() > 8)
        return false;
    for (unsigned char c : base)
        if (!(isalnum(c) || strchr("_-$~!#%&{}()@'`^", c)))
            return false;
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    int answered = cli_answer(argc, argv, "bndbuild", USAGE);
    if (answered >= 0)
        return answered;
    Options o;
    int rc = parse_args(argc, argv, &o);
    if (rc)
        return rc;
    Output out;
    std::string root = std::filesystem::absolute(o.root).lexically_normal().string();
    for (int k = 0; k < OUT_FILES; k++)
        out.final[k] = root + out_extensions[k];
    // (With room for the temporary files' tags.)
    if (out.final[OUT_BDT].size() > 240) {
        fprintf(stderr, "bndbuild: the output path %s is too long (at most 236 characters)\n",
                root.c_str());
        return 1;
    }
    for (const std::string &f : out.final) {
        std::error_code ec;
        if (std::filesystem::is_directory(f, ec)) {
            fprintf(stderr, "bndbuild: %s is a directory\n", f.c_str());
            return 1;
        }
    }
    if (!dos_name_ok(o.root))
        warn("\"%s\" is not a DOS file name (1 to 8 letters, digits or _-$~!#%%&{}()@'`^): "
             "orbutil will not list it",
             std::filesystem::path(o.root).filename().string().c_str());
    // A write beyond the file-size limit fails as on a full disk.
    signal(SIGXFSZ, SIG_IGN);
    try {
        size_t n = build(o, &out);
        install(&out, o.bdt);
        if (!quiet)
            printf("%zu boundaries written to %s.BDY, .BDG, .BDA%s\n", n, o.root.c_str(),
                   o.bdt ? ", .BDT" : "");
    } catch (const Failure &f) {
        fprintf(stderr, "bndbuild: %s\n", f.text.c_str());
        remove_temps(&out);
        return 1;
    } catch (const AppAbort &) {
        fprintf(stderr, "bndbuild: out of memory\n");
        remove_temps(&out);
        return 1;
    }
    return 0;
}
