// Prepare and its geometric pass against a join of the same points to the
// same polygons by GEOS's C++ classes.
//
//   prep_bench --towns=N --states=M [--pairs= --seed= --dir=]
//
// The data, made once per size and seed and kept in DIR/prep-N-M-SEED: a
// grid of M states with jagged shared edges (eight points a side, the outer
// edges jagged too, so that some towns lie in no state) and N small square
// towns at random places, written as shapefiles and turned into the
// boundary sets TOWN and STATE by bndbuild. Each pair runs, in this order:
//
//   geometric  ours: bnd_open and bnd_decode of STATE (as Prepare opens the
//              higher level), bnd_find_containing for every town label
//              point in the order Prepare meets them (the town .BDA's
//              order), bnd_close.
//   GEOS       a TemplateSTRtree over the state polygons' envelopes and an
//              IndexedPointInAreaLocator per polygon (both made inside the
//              timed part), one tree query per point that stops at the
//              first polygon that does not have the point outside. The
//              polygons are built from STATE.BDY's rings before the pairs.
//   Prepare    ours: the whole Prepare of a two-level .BIF (prep_create_bif
//              and prep_build), rows, temporary indexes and all.
//
// Two lines come out, both against the GEOS join of the same pair: the
// geometric pass, and the whole Prepare. After the pairs: every point's
// state must be the same on both sides, except for a point that GEOS finds
// on the outline of each state named (a point on a shared edge, where the
// even-odd rule and GEOS may pick different neighbours); those are counted
// and shown. And the .BIF must place every town in the state the geometric
// pass found for it.
#include <geos/algorithm/locate/IndexedPointInAreaLocator.h>
#include <geos/geom/Coordinate.h>
#include <geos/geom/Envelope.h>
#include <geos/geom/GeometryFactory.h>
#include <geos/geom/LinearRing.h>
#include <geos/geom/Location.h>
#include <geos/geom/Polygon.h>
#include <geos/index/strtree/TemplateSTRtree.h>
#include <shapefil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/harness.h"
#include "bench/prep_common.h"
#include "dbf/dbf.h"
#include "dbf/ndx.h"
#include "geo/bnd.h"
#include "geo/decoded.h"
#include "geo/mapfile.h"
#include "geo/prep.h"
#include "geo/prep_int.h"
#include "geo/search.h"
#include "platform/bytes.h"

namespace fs = std::filesystem;
namespace gg = geos::geom;
using geos::algorithm::locate::IndexedPointInAreaLocator;

namespace
{

constexpr int CELL = 10000;    // state cell size in stored units
constexpr int SIDE_POINTS = 8; // points per state side
constexpr int TOWN_SIDE = 200; // town square side
constexpr int EDGE_POINTS_SHOWN = 5;

// ---- The data ----------------------------------------------------------------

// Grid of states: gx columns, gy rows, gx * gy = states (gx >= gy).
void grid(long states, int *gx, int *gy)
{
    long y = 1;
    for (long d = 1; d * d <= states; d++)
        if (states % d == 0)
            y = d;
    *gy = (int)y;
    *gx = (int)(states / y);
}

// Offset of a point on an edge line, the same for both neighbours.
int jitter(uint32_t a, uint32_t b, uint32_t line)
{
    uint32_t h = a * 2654435761u ^ (b + 0x9e3779b9u) * 40503u ^ line * 2246822519u;
    h ^= h >> 13;
    h *= 1274126177u;
    h ^= h >> 16;
    int amp = CELL / (3 * SIDE_POINTS);
    return (int)(h % (uint32_t)(2 * amp + 1)) - amp;
}

std::string random_name(std::mt19937 &rng)
{
    std::string s(1, (char)('A' + rng() % 26));
    for (int i = 0; i < 7; i++)
        s += (char)('a' + rng() % 26);
    return s;
}

struct Shapes {
    SHPHandle shp = nullptr;
    DBFHandle dbf = nullptr;
};

Shapes create_shapes(const char *base)
{
    Shapes s;
    s.shp = SHPCreate(base, SHPT_POLYGON);
    s.dbf = DBFCreate(base);
    if (!s.shp || !s.dbf || DBFAddField(s.dbf, "NAME", FTString, 40, 0) < 0 ||
        DBFAddField(s.dbf, "NUM", FTInteger, 10, 0) < 0)
        bench_fail("cannot make the shapefile %s", base);
    return s;
}

void write_shape(Shapes *s, int id, const std::vector<double> &x, const std::vector<double> &y,
                 const std::string &name)
{
    SHPObject *o = SHPCreateSimpleObject(SHPT_POLYGON, (int)x.size(), x.data(), y.data(), nullptr);
    int at = SHPWriteObject(s->shp, -1, o);
    SHPDestroyObject(o);
    if (at != id || !DBFWriteStringAttribute(s->dbf, id, 0, name.c_str()) ||
        !DBFWriteIntegerAttribute(s->dbf, id, 1, id + 1))
        bench_fail("cannot write shape %d", id);
}

void close_shapes(Shapes *s)
{
    SHPClose(s->shp);
    DBFClose(s->dbf);
}

// The outline of the state in column c, row r: clockwise (the shapefile's
// outer ring order), left edge up, top edge right, right edge down, bottom
// edge left, closed.
void state_ring(int c, int r, std::vector<double> *x, std::vector<double> *y)
{
    x->clear();
    y->clear();
    for (int j = 0; j < SIDE_POINTS; j++) {
        x->push_back(c * CELL + (j ? jitter(c, r * SIDE_POINTS + j, 1) : 0));
        y->push_back(r * CELL + j * CELL / SIDE_POINTS);
    }
    for (int j = 0; j < SIDE_POINTS; j++) {
        x->push_back(c * CELL + j * CELL / SIDE_POINTS);
        y->push_back((r + 1) * CELL + (j ? jitter(c * SIDE_POINTS + j, r + 1, 2) : 0));
    }
    for (int j = SIDE_POINTS; j > 0; j--) {
        x->push_back((c + 1) * CELL +
                     (j < SIDE_POINTS ? jitter(c + 1, r * SIDE_POINTS + j, 1) : 0));
        y->push_back(r * CELL + j * CELL / SIDE_POINTS);
    }
    for (int j = SIDE_POINTS; j > 0; j--) {
        x->push_back(c * CELL + j * CELL / SIDE_POINTS);
        y->push_back(r * CELL + (j < SIDE_POINTS ? jitter(c * SIDE_POINTS + j, r, 2) : 0));
    }
    x->push_back((*x)[0]);
    y->push_back((*y)[0]);
}

// Runs bndbuild on shapefile base.shp into root, both in the current
// directory (fixed names: nothing from outside reaches the command line
// but the build directory, which is quoted).
void build_set(const char *base, const char *root)
{
    std::string tool = ORB_BUILD_DIR "/bndbuild";
    if (tool.find('\'') != std::string::npos)
        bench_fail("the build directory %s holds a quote", ORB_BUILD_DIR);
    std::string cmd = "'" + tool + "' -q -n NAME -i NUM " + base + ".shp " + root;
    if (std::system(cmd.c_str()) != 0)
        bench_fail("failed: %s", cmd.c_str());
}

// Makes the data in the current directory unless a READY mark says it is
// there already.
void make_data(long towns, long states, uint32_t seed)
{
    if (fs::exists("READY"))
        return;
    printf("making %ld towns in %ld states (once) ...\n", towns, states);
    fflush(stdout);
    int gx, gy;
    grid(states, &gx, &gy);
    std::mt19937 rng(seed);
    std::vector<double> x, y;

    Shapes s = create_shapes("states");
    for (int r = 0, id = 0; r < gy; r++)
        for (int c = 0; c < gx; c++, id++) {
            state_ring(c, r, &x, &y);
            write_shape(&s, id, x, y, random_name(rng));
        }
    close_shapes(&s);

    s = create_shapes("towns");
    for (int id = 0; id < towns; id++) {
        double x0 = (double)(rng() % (uint32_t)(gx * CELL - TOWN_SIDE));
        double y0 = (double)(rng() % (uint32_t)(gy * CELL - TOWN_SIDE));
        x = {x0, x0, x0 + TOWN_SIDE, x0 + TOWN_SIDE, x0};
        y = {y0, y0 + TOWN_SIDE, y0 + TOWN_SIDE, y0, y0};
        write_shape(&s, id, x, y, random_name(rng));
    }
    close_shapes(&s);

    build_set("states", BENCH_HIGH);
    build_set("towns", BENCH_LOW);
    // The mark goes in place last: an interrupted run makes everything anew.
    std::ofstream("READY.part") << "ok\n";
    fs::rename("READY.part", "READY");
}

// ---- The data as both sides use it -------------------------------------------

struct Town {
    int32_t number;
    BndPoint label;
};

struct State {
    int32_t number;
    std::vector<std::vector<BndPoint>> rings;
};

// The towns in the order Prepare meets them: the TOWN .BDA's order. The
// data's names all make keys that Prepare takes (an upper-case initial, the
// name with the same letter); the .BIF check confirms that Prepare took
// every one.
std::vector<Town> read_towns(void)
{
    BoundarySet set{};
    snprintf(set.root, sizeof set.root, "%s", BENCH_LOW);
    if (!bnd_open(&set))
        bench_fail("cannot open the boundary set %s", BENCH_LOW);
    std::vector<Town> towns;
    uint8_t key[NDX_MAX_KEY_LENGTH] = {};
    int32_t recno;
    ndx_rewind(set.bda_index);
    while (ndx_next(set.bda_index, key, &recno) == DBF_OK) {
        BoundaryHeader h;
        if (!bnd_read_header(&set.bdy_file, recno, &h))
            bench_fail("%s.BDA names a record outside %s.BDY", BENCH_LOW, BENCH_LOW);
        towns.push_back({h.number, h.label});
    }
    bnd_close(&set);
    return towns;
}

// Every record of the STATE .BDY, read straight from the file.
std::vector<State> read_states(void)
{
    std::ifstream in(BENCH_HIGH ".BDY", std::ios::binary);
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const uint8_t *b = (const uint8_t *)s.data();
    std::vector<State> states;
    size_t at = BND_FILE_HEADER;
    while (at + BND_OUTLINE_OFFSET <= s.size()) {
        BoundaryHeader h;
        bnd_parse_header(b + at, &h);
        State st;
        st.number = h.number;
        at += BND_OUTLINE_OFFSET;
        for (int r = 0; r < h.ring_count; r++) {
            if (at + BND_RING_HEADER > s.size())
                bench_fail("%s.BDY ends inside a ring", BENCH_HIGH);
            int n = get_i16le(b + at);
            at += BND_RING_HEADER;
            if (n < 0 || at + (size_t)n * BND_POINT_SIZE > s.size())
                bench_fail("%s.BDY ends inside a ring", BENCH_HIGH);
            std::vector<BndPoint> ring;
            for (int i = 0; i < n; i++, at += BND_POINT_SIZE)
                ring.push_back({get_i32le(b + at), get_i32le(b + at + 4)});
            st.rings.push_back(std::move(ring));
        }
        states.push_back(std::move(st));
    }
    return states;
}

// ---- Ours ----------------------------------------------------------------------

void ours_geometric(const std::vector<Town> &towns, std::vector<int32_t> *found)
{
    BoundarySet set{};
    snprintf(set.root, sizeof set.root, "%s", BENCH_HIGH);
    if (!bnd_open(&set))
        bench_fail("cannot open the boundary set %s", BENCH_HIGH);
    (void)bnd_decode(&set); // else searched through the files, as Prepare does
    for (size_t i = 0; i < towns.size(); i++)
        (*found)[i] = bnd_find_containing(&set, towns[i].label);
    bnd_close(&set);
}

// The state each town lies in according to the .BIF: a town row belongs to
// the state row whose (RECNUM, COUNT) names it; 0 when none does. Towns are
// named by number; a town missing from the .BIF is not in the map.
std::unordered_map<int32_t, int32_t> read_bif(long towns, long states)
{
    TableFile *t;
    int32_t rows;
    if (dbf_open(BENCH_BIF, &t) != DBF_OK || dbf_record_count(t, &rows) != DBF_OK)
        bench_fail("cannot open %s (error %d)", BENCH_BIF, dbf_error);
    std::vector<BifRecord> row((size_t)rows + 1);
    uint8_t deleted;
    for (int32_t n = 1; n <= rows; n++)
        if (dbf_read_record(t, n, &row[(size_t)n], &deleted) != DBF_OK)
            bench_fail("cannot read row %d of %s (error %d)", n, BENCH_BIF, dbf_error);
    dbf_close(t);

    std::unordered_map<int32_t, int32_t> parent;
    auto count = [&](int n) { return get_i32le(row[(size_t)n].count); };
    auto recnum = [&](int n) { return get_i32le(row[(size_t)n].recnum); };
    if (rows != 3 + towns + states || count(1) != 2 || count(2) != states || count(3) != towns ||
        recnum(3) != 4 || recnum(2) != 4 + towns) {
        bench_differ("%s holds %d rows and level rows %d/%d, not every town and state", BENCH_BIF,
                     rows, count(3), count(2));
        return parent;
    }
    for (int n = 4; n < 4 + towns; n++)
        parent[get_i32le(row[(size_t)n].number)] = 0;
    for (int n = 4 + (int)towns; n <= rows; n++) {
        int32_t first = recnum(n), c = count(n);
        if (c > 0 && (first < 4 || first + c > 4 + towns)) {
            bench_differ("%s: row %d names town rows outside the town level", BENCH_BIF, n);
            continue;
        }
        for (int32_t k = first; c > 0 && k < first + c; k++)
            parent[get_i32le(row[(size_t)k].number)] = get_i32le(row[(size_t)n].number);
    }
    return parent;
}

// ---- GEOS ----------------------------------------------------------------------

struct Peer {
    gg::GeometryFactory::Ptr factory = gg::GeometryFactory::create();
    std::vector<std::unique_ptr<gg::Polygon>> polygons;
    std::vector<int32_t> numbers;
};

std::unique_ptr<gg::LinearRing> make_ring(const gg::GeometryFactory &f,
                                          const std::vector<BndPoint> &ring)
{
    std::vector<gg::Coordinate> c;
    for (const BndPoint &p : ring)
        c.emplace_back((double)p.x, (double)p.y);
    return f.createLinearRing(std::move(c));
}

// The first ring is the shell, the others holes (the data's states have
// one ring each).
void make_polygons(const std::vector<State> &states, Peer *peer)
{
    for (const State &st : states) {
        if (st.rings.empty())
            continue;
        std::vector<std::unique_ptr<gg::LinearRing>> holes;
        for (size_t r = 1; r < st.rings.size(); r++)
            holes.push_back(make_ring(*peer->factory, st.rings[r]));
        peer->polygons.push_back(
            peer->factory->createPolygon(make_ring(*peer->factory, st.rings[0]), std::move(holes)));
        peer->numbers.push_back(st.number);
    }
}

void peer_join(const Peer &peer, const std::vector<Town> &towns, std::vector<int32_t> *found)
{
    geos::index::strtree::TemplateSTRtree<size_t> tree(10, peer.polygons.size());
    std::vector<std::unique_ptr<IndexedPointInAreaLocator>> locators;
    for (size_t i = 0; i < peer.polygons.size(); i++) {
        tree.insert(*peer.polygons[i]->getEnvelopeInternal(), i);
        locators.push_back(std::make_unique<IndexedPointInAreaLocator>(*peer.polygons[i]));
    }
    for (size_t i = 0; i < towns.size(); i++) {
        gg::Coordinate c((double)towns[i].label.x, (double)towns[i].label.y);
        int32_t hit = 0;
        tree.query(gg::Envelope(c), [&](size_t k) {
            if (locators[k]->locate(&c) == gg::Location::EXTERIOR)
                return true; // go on
            hit = peer.numbers[k];
            return false; // the first hit ends the query
        });
        (*found)[i] = hit;
    }
}

// ---- Comparison ----------------------------------------------------------------

// Compares the two sides' states per town; returns the points that lie on
// the outline of every state named (not differences).
long compare_answers(const Peer &peer, const std::vector<Town> &towns,
                     const std::vector<int32_t> &ours, const std::vector<int32_t> &geos)
{
    std::unordered_map<int32_t, size_t> polygon_of;
    for (size_t k = 0; k < peer.numbers.size(); k++)
        polygon_of[peer.numbers[k]] = k;
    auto on_outline = [&](int32_t number, const gg::Coordinate &c) {
        auto it = polygon_of.find(number);
        if (it == polygon_of.end())
            return false;
        IndexedPointInAreaLocator loc(*peer.polygons[it->second]);
        return loc.locate(&c) == gg::Location::BOUNDARY;
    };
    long on_edges = 0;
    for (size_t i = 0; i < towns.size(); i++) {
        if (ours[i] == geos[i])
            continue;
        gg::Coordinate c((double)towns[i].label.x, (double)towns[i].label.y);
        if ((ours[i] == 0 || on_outline(ours[i], c)) && (geos[i] == 0 || on_outline(geos[i], c))) {
            if (++on_edges <= EDGE_POINTS_SHOWN)
                printf("on an edge: town %d at (%d,%d), ours in state %d, GEOS in state %d\n",
                       towns[i].number, towns[i].label.x, towns[i].label.y, ours[i], geos[i]);
        } else
            bench_differ("town %d at (%d,%d): ours in state %d, GEOS in state %d", towns[i].number,
                         towns[i].label.x, towns[i].label.y, ours[i], geos[i]);
    }
    return on_edges;
}

void compare_bif(const std::vector<Town> &towns, const std::vector<int32_t> &ours, long states)
{
    std::unordered_map<int32_t, int32_t> parent = read_bif((long)towns.size(), states);
    if (parent.empty() && !towns.empty())
        return; // already named
    for (size_t i = 0; i < towns.size(); i++) {
        auto it = parent.find(towns[i].number);
        if (it == parent.end())
            bench_differ("town %d has no row in %s", towns[i].number, BENCH_BIF);
        else if (it->second != ours[i])
            bench_differ("town %d: %s puts it in state %d, the geometric pass in %d",
                         towns[i].number, BENCH_BIF, it->second, ours[i]);
    }
}

} // namespace

int main(int argc, char **argv)
{
    BenchOptions o = bench_parse(argc, argv);
    long towns_n = bench_count_option(o, "towns", 100000);
    long states_n = bench_count_option(o, "states", 1000);
    if (towns_n > 5000000 || states_n > 1000000)
        bench_fail("prep_bench: at most 5000000 towns and 1000000 states");
    std::string dir =
        bench_enter_dir(o, "prep-" + std::to_string(towns_n) + "-" + std::to_string(states_n) +
                               "-" + std::to_string(o.seed));
    make_data(towns_n, states_n, o.seed);
    printf("DATA dir=%s\n", dir.c_str());
    bench_prepare_setup();

    std::vector<Town> towns = read_towns();
    std::vector<State> states = read_states();
    if ((long)towns.size() != towns_n || (long)states.size() != states_n)
        bench_fail("the data holds %zu towns and %zu states, not %ld and %ld", towns.size(),
                   states.size(), towns_n, states_n);
    Peer peer;
    make_polygons(states, &peer);

    std::vector<int32_t> ours(towns.size()), geos(towns.size());
    std::vector<BenchTime> geometric, join, prepare;
    for (int i = 0; i < o.pairs; i++) {
        geometric.push_back(bench_time([&] { ours_geometric(towns, &ours); }));
        join.push_back(bench_time([&] { peer_join(peer, towns, &geos); }));
        int ok = 0;
        prepare.push_back(bench_time([&] { ok = bench_prepare(); }));
        if (!ok)
            bench_fail("Prepare did not complete");
    }

    long on_edges = compare_answers(peer, towns, ours, geos);
    compare_bif(towns, ours, states_n);
    long outside = 0;
    for (int32_t s : ours)
        outside += s == 0;
    printf("towns in no state: %ld; on a shared edge (either answer right): %ld\n", outside,
           on_edges);

    bench_report("prep_geometric", towns_n, towns_n, geometric, join);
    bench_report("prep_whole", towns_n, towns_n, prepare, join);
    return bench_status();
}
