// bndexport: writes a boundary file set (.BDY, .BDG, .BDA, .BDT) back out
// as GeoJSON or as a polygon shapefile, for GIS programs.
//
//   bndexport [-s SCALE] [-q] SET OUT.geojson     (or OUT.json)
//   bndexport [-s SCALE] [-q] SET OUT.shp         (.shp, .shx, .dbf, .cpg)
//
// Every boundary that a key of the set's .BDA names becomes one feature, in
// .BDY order (for a set made by bndbuild: the shapefile's order), with the
// attributes
//
//   NAME     the stored name (code page 437: UTF-8 in GeoJSON, the bytes
//            themselves in the shapefile, whose .dbf says code page 437)
//   NUMBER   the boundary's number
//   LABEL_X  the label point, divided by SCALE
//   LABEL_Y
//
// Coordinates are the stored integers divided by SCALE (the factor bndbuild
// was given, default 1). Rings are written as stored, points and direction
// unchanged; a ring stored open is closed, and one of fewer than four
// points (no area) is left out, each with a warning. The shapefile keeps
// the stored order of the rings as its parts; GeoJSON groups them into
// polygons by nesting (a ring inside another is its hole), a Polygon or a
// MultiPolygon per feature, null for a boundary without rings.
//
// The output is written under a temporary name beside it and put in place
// only when complete: after any error there is no partial file, and an
// older file of that name is as it was. Exit status 0 on success, 1 on an
// error, 2 on a usage error.
#include <shapefil.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "frame/app.h"
#include "tools/bndview/view.h"

namespace fs = std::filesystem;

namespace
{

struct Options {
    double scale = 1.0;
    bool quiet = false;
    std::string set;
    std::string out;
};

struct Failure {
    std::string text;
};

void usage(FILE *to)
{
    fputs("usage: bndexport [-s SCALE] [-q] SET OUT.geojson|OUT.json|OUT.shp\n"
          "Writes every boundary of the boundary file set SET (its path without extension)\n"
          "as a GeoJSON file or a polygon shapefile, chosen by the extension of OUT.\n"
          "  -s, --scale S   the factor the set was built with (bndbuild -s); coordinates\n"
          "                  are divided by it (default 1)\n"
          "  -q, --quiet     no summary line\n"
          "      --help      this text\n"
          "      --version   the version\n",
          to);
}

// 0 to go on, else the exit status.
int parse_args(int argc, char **argv, Options *o)
{
    std::vector<std::string> rest;
    bool options = true;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (options && (a == "-s" || a == "--scale")) {
            if (i + 1 >= argc) {
                fprintf(stderr, "bndexport: %s needs a value\n", a.c_str());
                return 2;
            }
            std::string v = argv[++i];
            if (!view_parse_scale(v, &o->scale)) {
                fprintf(stderr, "bndexport: bad scale \"%s\" (a positive number)\n", v.c_str());
                return 2;
            }
        } else if (options && (a == "-q" || a == "--quiet")) {
            o->quiet = true;
        } else if (options && (a == "-h" || a == "--help")) {
            usage(stdout);
            return -1;
        } else if (options && a == "--version") {
            printf("bndexport %s\n", ORB_VERSION);
            return -1;
        } else if (options && a == "--") {
            options = false;
        } else if (options && a.size() > 1 && a[0] == '-') {
            fprintf(stderr, "bndexport: unknown option %s\n", a.c_str());
            usage(stderr);
            return 2;
        } else {
            rest.push_back(a);
        }
    }
    if (rest.size() != 2) {
        usage(stderr);
        return 2;
    }
    o->set = rest[0];
    o->out = rest[1];
    return 0;
}

// The extension of a path in lower case.
std::string extension(const std::string &path)
{
    std::string e = fs::path(path).extension().string();
    for (char &c : e)
        c = (char)tolower((unsigned char)c);
    return e;
}

struct Counts {
    int closed = 0;
    int dropped = 0;
    int empty = 0; // boundaries without a ring to write
};

// Both writers write out.temps and name out.finals in their messages.
void write_geojson(const ViewSet &set, double scale, const ViewOutput &out, Counts *counts)
{
    const std::string &path = out.finals[0];
    FILE *f = fopen(out.temps[0].c_str(), "wx");
    if (!f)
        throw Failure{"cannot create " + path + ": " + strerror(errno)};
    bool ok = fputs("{\"type\":\"FeatureCollection\",\"features\":[\n", f) >= 0;
    for (size_t i = 0; i < set.boundaries.size() && ok; i++) {
        const ViewBoundary &b = set.boundaries[i];
        std::vector<ViewRing> rings = view_output_rings(b, &counts->closed, &counts->dropped);
        if (rings.empty())
            counts->empty++;
        std::string line = view_geojson_feature(b, rings, scale);
        line += i + 1 < set.boundaries.size() ? ",\n" : "\n";
        ok = fwrite(line.data(), 1, line.size(), f) == line.size();
    }
    ok = ok && fputs("]}\n", f) >= 0;
    if (fclose(f) != 0 || !ok)
        throw Failure{"cannot write " + path};
}

// Decimals that carry a label point divided by scale back to the same
// integer: none when 1 / scale is whole, else enough for a tenth of 1 / scale.
int label_decimals(double scale)
{
    double inv = 1 / scale;
    if (inv >= 1 && inv == std::floor(inv))
        return 0;
    return std::clamp((int)std::floor(std::log10(scale)) + 1, 1, 15);
}

void write_shapefile(const ViewSet &set, double scale, const ViewOutput &out, Counts *counts)
{
    // .shp, .shx, .dbf, .cpg; the temporary ones under one base name.
    const std::vector<std::string> &temps = out.temps, &names = out.finals;
    SHPHandle shp = SHPCreate(temps[0].c_str(), SHPT_POLYGON);
    if (!shp)
        throw Failure{"cannot create " + names[0]};
    DBFHandle dbf = DBFCreateEx(temps[2].c_str(), "LDID/1"); // code page 437
    if (!dbf) {
        SHPClose(shp);
        throw Failure{"cannot create " + names[2]};
    }
    int decimals = label_decimals(scale);
    double widest = 1;
    for (const ViewBoundary &b : set.boundaries)
        widest = std::max({widest, std::fabs(b.label.x / scale), std::fabs(b.label.y / scale)});
    int width = (int)std::floor(std::log10(widest)) + 2 + (decimals ? decimals + 1 : 0);
    int number_width = 1;
    for (const ViewBoundary &b : set.boundaries)
        number_width = std::max(number_width, (int)std::to_string(b.number).size());
    std::string error;
    if (DBFAddField(dbf, "NAME", FTString, BND_NAME_MAX, 0) < 0 ||
        DBFAddField(dbf, "NUMBER", FTInteger, number_width, 0) < 0 ||
        DBFAddField(dbf, "LABEL_X", FTDouble, width, decimals) < 0 ||
        DBFAddField(dbf, "LABEL_Y", FTDouble, width, decimals) < 0)
        error = "cannot add the attribute fields to " + names[2];
    for (size_t i = 0; i < set.boundaries.size() && error.empty(); i++) {
        const ViewBoundary &b = set.boundaries[i];
        std::vector<ViewRing> rings = view_output_rings(b, &counts->closed, &counts->dropped);
        std::vector<int> starts;
        std::vector<double> x, y;
        for (const ViewRing &r : rings) {
            starts.push_back((int)x.size());
            for (BndPoint p : r) {
                x.push_back(p.x / scale);
                y.push_back(p.y / scale);
            }
        }
        SHPObject *obj;
        if (rings.empty()) {
            counts->empty++;
            obj = SHPCreateSimpleObject(SHPT_NULL, 0, nullptr, nullptr, nullptr);
        } else {
            obj = SHPCreateObject(SHPT_POLYGON, -1, (int)starts.size(), starts.data(), nullptr,
                                  (int)x.size(), x.data(), y.data(), nullptr, nullptr);
        }
        if (!obj || SHPWriteObject(shp, -1, obj) < 0)
            error = "cannot write shape " + std::to_string(i + 1) + " to " + names[0];
        if (obj)
            SHPDestroyObject(obj);
        int row = (int)i;
        if (error.empty() && (!DBFWriteStringAttribute(dbf, row, 0, b.name.c_str()) ||
                              !DBFWriteIntegerAttribute(dbf, row, 1, b.number) ||
                              !DBFWriteDoubleAttribute(dbf, row, 2, b.label.x / scale) ||
                              !DBFWriteDoubleAttribute(dbf, row, 3, b.label.y / scale)))
            error = "cannot write the attributes of record " + std::to_string(i + 1) + " to " +
                    names[2];
    }
    SHPClose(shp);
    DBFClose(dbf);
    if (!error.empty())
        throw Failure{error};
    // The closes report nothing: read the files back to see that they hold
    // every record.
    SHPHandle back = SHPOpen(temps[0].c_str(), "rb");
    DBFHandle back_dbf = DBFOpen(temps[2].c_str(), "rb");
    int n = -1;
    if (back)
        SHPGetInfo(back, &n, nullptr, nullptr, nullptr);
    bool ok =
        back && back_dbf && n == (int)set.boundaries.size() && DBFGetRecordCount(back_dbf) == n;
    if (back)
        SHPClose(back);
    if (back_dbf)
        DBFClose(back_dbf);
    if (!ok)
        throw Failure{"cannot write the shapefile (it does not read back whole)"};
    FILE *cpg = fopen(temps[3].c_str(), "wx");
    if (!cpg)
        throw Failure{"cannot create " + names[3] + ": " + strerror(errno)};
    bool put = fputs("437\n", cpg) >= 0;
    if (fclose(cpg) != 0 || !put)
        throw Failure{"cannot write " + names[3]};
}

void warn_counts(const Counts &c)
{
    if (c.closed)
        fprintf(stderr, "bndexport: warning: %d ring%s stored open %s closed\n", c.closed,
                c.closed == 1 ? "" : "s", c.closed == 1 ? "was" : "were");
    if (c.dropped)
        fprintf(stderr, "bndexport: warning: %d ring%s of fewer than 4 points left out\n",
                c.dropped, c.dropped == 1 ? "" : "s");
    if (c.empty)
        fprintf(stderr, "bndexport: warning: %d boundar%s without an outline (null geometry)\n",
                c.empty, c.empty == 1 ? "y" : "ies");
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    int rc = parse_args(argc, argv, &o);
    if (rc)
        return rc < 0 ? 0 : rc;
    std::string ext = extension(o.out);
    bool shapefile = ext == ".shp";
    if (!shapefile && ext != ".geojson" && ext != ".json") {
        fprintf(stderr, "bndexport: %s: the output must end in .geojson, .json or .shp\n",
                o.out.c_str());
        return 2;
    }
    ViewOutput out;
    try {
        ViewSet set;
        std::string error;
        if (!view_read_set(o.set, VIEW_ALL_KEYS, &set, &error))
            throw Failure{error};
        // A shapefile's temporary files are named as shapelib names them
        // (lower-case extensions); the final ones take the case of the
        // extension given (.shp or .SHP).
        std::vector<std::string> finals = {o.out}, temps = finals;
        if (shapefile) {
            std::string base = o.out.substr(0, o.out.size() - 4);
            bool upper = o.out.compare(o.out.size() - 3, 3, "SHP") == 0;
            finals.clear();
            temps.clear();
            for (const char *e : {".shp", ".shx", ".dbf", ".cpg"}) {
                std::string x = e;
                temps.push_back(base + x);
                if (upper)
                    for (char &c : x)
                        c = (char)toupper((unsigned char)c);
                finals.push_back(base + x);
            }
        }
        if (!view_output_begin(temps, &out, &error))
            throw Failure{error};
        out.finals = finals;
        Counts counts;
        if (shapefile)
            write_shapefile(set, o.scale, out, &counts);
        else
            write_geojson(set, o.scale, out, &counts);
        if (!view_output_commit(&out, &error))
            throw Failure{error};
        warn_counts(counts);
        if (!o.quiet)
            printf("%zu boundaries written to %s\n", set.boundaries.size(), o.out.c_str());
    } catch (const Failure &f) {
        view_output_abandon(&out);
        fprintf(stderr, "bndexport: %s\n", f.text.c_str());
        return 1;
    } catch (const AppAbort &) {
        view_output_abandon(&out);
        fprintf(stderr, "bndexport: out of memory\n");
        return 1;
    }
    return 0;
}
