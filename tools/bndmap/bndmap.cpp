// bndmap: draws what Prepare decided, from the files alone: an SVG map of a
// prepared mapfile's boundary information file (.BIF).
//
//   bndmap [--level N] [--size WxH] [-q] MAPFILE.BIF OUT.svg SET...
//
// The SETs are the boundary file sets (paths without extension, as
// bndbuild takes them) that the mapfile was prepared with, lowest order
// first, one per level of the .BIF. Each set must be the one its level was
// made from: its boundaries (those of the .BDA keys Prepare takes) carry
// the names and numbers of the level's rows, and as many keys as the level
// row counts.
//
// Level N (from 1, the lowest; default 1) is drawn filled, each boundary in
// the colour of the boundary of level N + 1 whose rows (RECNUM, COUNT) hold
// its row; the boundaries of level N + 1 are drawn as outlines on top. A
// boundary that went into no boundary of level N + 1 is hatched and listed
// in the legend under "not in any ...". The highest level is drawn in one
// colour. The picture is WxH pixels (default 1200x800).
//
// The output is written under a temporary name and put in place only when
// complete. Exit status 0 on success, 1 on an error (a damaged or foreign
// file, a set that does not match its level), 2 on a usage error.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "frame/app.h"
#include "tools/bndview/svgmap.h"
#include "tools/bndview/view.h"

namespace fs = std::filesystem;

namespace
{

struct Options {
    int level = 1;
    int width = 1200;
    int height = 800;
    bool quiet = false;
    std::string bif;
    std::string out;
    std::vector<std::string> sets;
};

struct Failure {
    std::string text;
};

void usage(FILE *to)
{
    fputs("usage: bndmap [--level N] [--size WxH] [-q] MAPFILE.BIF OUT.svg SET...\n"
          "Draws an SVG map of a prepared mapfile: the boundaries of one level coloured by\n"
          "the boundary one level up that Prepare put them in. The SETs are the boundary\n"
          "file sets the mapfile was prepared with (paths without extension), lowest first.\n"
          "  -l, --level N   the level to colour, from 1 (the lowest, the default)\n"
          "      --size WxH  the picture's size in pixels (default 1200x800)\n"
          "  -q, --quiet     no summary line\n"
          "      --help      this text\n"
          "      --version   the version\n",
          to);
}

bool whole(const std::string &s, long lo, long hi, int *v)
{
    char *end = nullptr;
    long n = strtol(s.c_str(), &end, 10);
    if (s.empty() || *end || n < lo || n > hi)
        return false;
    *v = (int)n;
    return true;
}

bool parse_size(const std::string &s, int *w, int *h)
{
    size_t x = s.find_first_of("xX");
    return x != std::string::npos && whole(s.substr(0, x), SVG_MIN_SIZE, SVG_MAX_SIZE, w) &&
           whole(s.substr(x + 1), SVG_MIN_SIZE, SVG_MAX_SIZE, h);
}

// 0 to go on, -1 to end with status 0, else the exit status.
int parse_args(int argc, char **argv, Options *o)
{
    std::vector<std::string> rest;
    bool options = true;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto value = [&](std::string *v) {
            if (i + 1 >= argc) {
                fprintf(stderr, "bndmap: %s needs a value\n", a.c_str());
                return false;
            }
            *v = argv[++i];
            return true;
        };
        std::string v;
        if (options && (a == "-l" || a == "--level")) {
            if (!value(&v))
                return 2;
            if (!whole(v, 1, 1000, &o->level)) {
                fprintf(stderr, "bndmap: bad level \"%s\" (1 for the lowest)\n", v.c_str());
                return 2;
            }
        } else if (options && a == "--size") {
            if (!value(&v))
                return 2;
            if (!parse_size(v, &o->width, &o->height)) {
                fprintf(stderr, "bndmap: bad size \"%s\" (WIDTHxHEIGHT, each %d to %d)\n",
                        v.c_str(), SVG_MIN_SIZE, SVG_MAX_SIZE);
                return 2;
            }
        } else if (options && (a == "-q" || a == "--quiet")) {
            o->quiet = true;
        } else if (options && (a == "-h" || a == "--help")) {
            usage(stdout);
            return -1;
        } else if (options && a == "--version") {
            printf("bndmap %s\n", ORB_VERSION);
            return -1;
        } else if (options && a == "--") {
            options = false;
        } else if (options && a.size() > 1 && a[0] == '-') {
            fprintf(stderr, "bndmap: unknown option %s\n", a.c_str());
            usage(stderr);
            return 2;
        } else {
            rest.push_back(a);
        }
    }
    if (rest.size() < 3) {
        usage(stderr);
        return 2;
    }
    o->bif = rest[0];
    o->out = rest[1];
    o->sets.assign(rest.begin() + 2, rest.end());
    return 0;
}

std::string level_list(const ViewBif &bif)
{
    std::string s;
    for (size_t i = 0; i < bif.levels.size(); i++)
        s += (i ? ", " : "") + view_utf8(bif.levels[i].label);
    return s;
}

// Reads, checks and draws; throws Failure.
void draw(const Options &o, std::string *svg, std::string *summary)
{
    ViewBif bif;
    std::string error;
    if (!view_read_bif(o.bif, &bif, &error))
        throw Failure{error};
    const int n = (int)bif.levels.size();
    if ((int)o.sets.size() != n)
        throw Failure{o.bif + " was prepared with " + std::to_string(n) + " level" +
                      (n == 1 ? "" : "s") + " (" + level_list(bif) + "): name " +
                      std::to_string(n) + " boundary set" + (n == 1 ? "" : "s") +
                      ", lowest first (" + std::to_string(o.sets.size()) + " given)"};
    if (o.level > n)
        throw Failure{"no level " + std::to_string(o.level) + ": " + o.bif + " has levels 1 to " +
                      std::to_string(n) + " (" + level_list(bif) + ")"};
    std::vector<ViewSet> sets(n);
    for (int i = 0; i < n; i++) {
        std::vector<std::vector<int32_t>> rows_of;
        if (!view_read_set(o.sets[i], VIEW_PREPARE_KEYS, &sets[i], &error) ||
            !view_match_level(bif, i, sets[i], &rows_of, &error))
            throw Failure{error};
    }

    const int l = o.level - 1;
    const ViewLevel &lv = bif.levels[l];
    SvgMap m;
    m.width = o.width;
    m.height = o.height;
    m.coloured = &sets[l];
    m.level_label = view_utf8(lv.label);
    std::string name = fs::path(o.bif).filename().string();
    std::string subtitle = "Levels, lowest first:";
    for (int i = 0; i < n; i++)
        subtitle += std::string(i ? ", " : " ") + view_utf8(bif.levels[i].label) + " (" +
                    std::to_string(sets[i].boundaries.size()) + ")";
    size_t lost = 0;
    if (l + 1 < n) {
        const ViewLevel &up = bif.levels[l + 1];
        std::vector<int32_t> parent_of;
        if (!view_boundary_parents(bif, l, sets[l], sets[l + 1], &parent_of, &error))
            throw Failure{error};
        m.upper = &sets[l + 1];
        m.parent_label = view_utf8(up.label);
        for (int32_t r = up.first; r < up.first + up.rows; r++) {
            const ViewBifRow &row = bif.rows[r - 1];
            m.parents.push_back(SvgParent{row.name, row.number, row.count, r});
        }
        m.group.resize(parent_of.size());
        for (size_t b = 0; b < parent_of.size(); b++) {
            m.group[b] = parent_of[b] < 0 ? SVG_LOST : parent_of[b] + 1 - up.first;
            lost += parent_of[b] < 0;
        }
        m.title = name + ": " + m.level_label + " by " + m.parent_label;
        if (lost)
            subtitle +=
                "; " + std::to_string(lost) + " " + m.level_label + " in no " + m.parent_label;
        *summary = o.out + ": " + std::to_string(sets[l].boundaries.size()) + " " + m.level_label +
                   " boundaries in " + std::to_string(m.parents.size()) + " " + m.parent_label +
                   ", " + std::to_string(lost) + " in none";
    } else {
        m.group.assign(sets[l].boundaries.size(), SVG_PLAIN);
        m.title = name + ": " + m.level_label;
        *summary = o.out + ": " + std::to_string(sets[l].boundaries.size()) + " " + m.level_label +
                   " boundaries";
    }
    m.subtitle = subtitle;
    svg_write(m, svg);
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    int rc = parse_args(argc, argv, &o);
    if (rc)
        return rc < 0 ? 0 : rc;
    ViewOutput out;
    try {
        std::string svg, summary, error;
        draw(o, &svg, &summary);
        if (!view_output_begin({o.out}, &out, &error))
            throw Failure{error};
        FILE *f = fopen(out.temps[0].c_str(), "wx");
        if (!f)
            throw Failure{"cannot create " + o.out + ": " + strerror(errno)};
        bool ok = fwrite(svg.data(), 1, svg.size(), f) == svg.size();
        if (fclose(f) != 0 || !ok)
            throw Failure{"cannot write " + o.out};
        if (!view_output_commit(&out, &error))
            throw Failure{error};
        if (!o.quiet)
            printf("%s\n", summary.c_str());
    } catch (const Failure &f) {
        view_output_abandon(&out);
        fprintf(stderr, "bndmap: %s\n", f.text.c_str());
        return 1;
    } catch (const AppAbort &) {
        view_output_abandon(&out);
        fprintf(stderr, "bndmap: out of memory\n");
        return 1;
    }
    return 0;
}
