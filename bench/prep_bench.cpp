// Prepare on many towns in many states, against a GEOS join of the same
// label points to the same polygons.
//
//   prep_bench [--towns=N] [--states=M] [--data=DIR] [benchmark flags]
//
// The data (made once per size and kept in DIR, default ./bench-data): a
// grid of M states with jagged shared edges (eight points per side) and N
// small square towns at random places, written as shapefiles and turned
// into boundary file sets by bndbuild. Three benchmarks run on them:
//
//   Prepare      the whole build of a two-level .BIF (prep_create_bif,
//                prep_build), rows, temporary indexes and all;
//   Geometric    every bnd_find_containing call of Prepare's first pass
//                (the town label points in .BDA order, in the state set);
//   GeosJoin     the same points joined to the same rings (read from the
//                state .BDY) by a GEOS STRtree of prepared polygons.
//
// At the end a line "FIGURES ..." gives the best time of each, the ratios
// and the peak resident memory of the whole run (VmHWM), for scripts/bench.
#define GEOS_USE_ONLY_R_API
#include <benchmark/benchmark.h>
#include <geos_c.h>
#include <shapefil.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "dbf/dbf.h"
#include "dbf/ndx.h"
#include "geo/bnd.h"
#include "geo/prep.h"
#include "geo/prep_int.h"
#include "geo/search.h"
#include "platform/bytes.h"
#include "platform/dos.h"
#include "platform/video.h"

namespace fs = std::filesystem;

namespace
{

int towns = 100000;
int states = 1000;
std::string data_root = "bench-data";
fs::path data_dir;

constexpr int CELL = 10000;    // state cell size in stored units
constexpr int SIDE_POINTS = 8; // points per state side
constexpr int TOWN_SIDE = 200; // town square side

struct Times {
    double prepare = 1e30, geometric = 1e30, geos = 1e30;
    long agree = -1, points = 0;
} best;

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Grid of states: gx columns, gy rows, gx * gy = states (gx >= gy).
void grid(int *gx, int *gy)
{
    int y = 1;
    for (int d = 1; d * d <= states; d++)
        if (states % d == 0)
            y = d;
    *gy = y;
    *gx = states / y;
}

// Offset of a point on a shared edge line, the same for both neighbours.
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

void write_shape(SHPHandle shp, DBFHandle dbf, int id, const std::vector<double> &x,
                 const std::vector<double> &y, const std::string &name, int number)
{
    SHPObject *o = SHPCreateSimpleObject(SHPT_POLYGON, (int)x.size(), x.data(), y.data(), nullptr);
    int at = SHPWriteObject(shp, -1, o);
    SHPDestroyObject(o);
    if (at != id || !DBFWriteStringAttribute(dbf, id, 0, name.c_str()) ||
        !DBFWriteIntegerAttribute(dbf, id, 1, number)) {
        fprintf(stderr, "prep_bench: cannot write shape %d\n", id);
        exit(1);
    }
}

bool open_shapefile(const fs::path &base, SHPHandle *shp, DBFHandle *dbf)
{
    *shp = SHPCreate(base.c_str(), SHPT_POLYGON);
    *dbf = DBFCreate(base.c_str());
    return *shp && *dbf && DBFAddField(*dbf, "NAME", FTString, 40, 0) >= 0 &&
           DBFAddField(*dbf, "NUM", FTInteger, 10, 0) >= 0;
}

void run_or_die(const std::string &cmd)
{
    if (std::system(cmd.c_str()) != 0) {
        fprintf(stderr, "prep_bench: failed: %s\n", cmd.c_str());
        exit(1);
    }
}

// Makes DIR/STATE.* and DIR/TOWN.* unless they are there already.
void make_data(void)
{
    data_dir = fs::absolute(data_root) / (std::to_string(towns) + "-" + std::to_string(states));
    if (fs::exists(data_dir / "READY"))
        return;
    fs::create_directories(data_dir);
    int gx, gy;
    grid(&gx, &gy);
    std::mt19937 rng(4711);
    SHPHandle shp;
    DBFHandle dbf;

    if (!open_shapefile(data_dir / "states", &shp, &dbf))
        exit(1);
    for (int r = 0, id = 0; r < gy; r++)
        for (int c = 0; c < gx; c++, id++) {
            std::vector<double> x, y;
            // Clockwise (the shapefile's outer ring order): left edge up,
            // top edge right, right edge down, bottom edge left.
            for (int j = 0; j < SIDE_POINTS; j++) {
                x.push_back(c * CELL + (j ? jitter(c, r * SIDE_POINTS + j, 1) : 0));
                y.push_back(r * CELL + j * CELL / SIDE_POINTS);
            }
            for (int j = 0; j < SIDE_POINTS; j++) {
                x.push_back(c * CELL + j * CELL / SIDE_POINTS);
                y.push_back((r + 1) * CELL + (j ? jitter(c * SIDE_POINTS + j, r + 1, 2) : 0));
            }
            for (int j = SIDE_POINTS; j > 0; j--) {
                x.push_back((c + 1) * CELL +
                            (j < SIDE_POINTS ? jitter(c + 1, r * SIDE_POINTS + j, 1) : 0));
                y.push_back(r * CELL + j * CELL / SIDE_POINTS);
            }
            for (int j = SIDE_POINTS; j > 0; j--) {
                x.push_back(c * CELL + j * CELL / SIDE_POINTS);
                y.push_back(r * CELL + (j < SIDE_POINTS ? jitter(c * SIDE_POINTS + j, r, 2) : 0));
            }
            x.push_back(x[0]);
            y.push_back(y[0]);
            write_shape(shp, dbf, id, x, y, random_name(rng), id + 1);
        }
    SHPClose(shp);
    DBFClose(dbf);

    if (!open_shapefile(data_dir / "towns", &shp, &dbf))
        exit(1);
    for (int id = 0; id < towns; id++) {
        double x0 = (double)(rng() % (uint32_t)(gx * CELL - TOWN_SIDE));
        double y0 = (double)(rng() % (uint32_t)(gy * CELL - TOWN_SIDE));
        std::vector<double> x = {x0, x0, x0 + TOWN_SIDE, x0 + TOWN_SIDE, x0};
        std::vector<double> y = {y0, y0 + TOWN_SIDE, y0 + TOWN_SIDE, y0, y0};
        write_shape(shp, dbf, id, x, y, random_name(rng), id + 1);
    }
    SHPClose(shp);
    DBFClose(dbf);

    std::string tool = std::string(ORB_BUILD_DIR) + "/bndbuild -q -n NAME -i NUM ";
    run_or_die(tool + "'" + (data_dir / "states.shp").string() + "' '" +
               (data_dir / "STATE").string() + "'");
    run_or_die(tool + "'" + (data_dir / "towns.shp").string() + "' '" +
               (data_dir / "TOWN").string() + "'");
    std::ofstream(data_dir / "READY") << "ok\n";
}

// ---- The data as the benchmarks use it -----------------------------------

std::vector<BndPoint> labels;     // town label points in .BDA order
std::vector<int32_t> bnd_answers; // bnd_find_containing per label

struct StateRings {
    int32_t number;
    std::vector<std::vector<BndPoint>> rings;
};
std::vector<StateRings> state_rings;

// The label points of the towns in the order Prepare meets them.
void read_labels(void)
{
    BoundarySet set{};
    snprintf(set.root, sizeof set.root, "TOWN");
    if (!bnd_open(&set)) {
        fprintf(stderr, "prep_bench: cannot open TOWN\n");
        exit(1);
    }
    uint8_t key[NDX_MAX_KEY_LENGTH] = {};
    int32_t recno;
    ndx_rewind(set.bda_index);
    while (ndx_next(set.bda_index, key, &recno) == DBF_OK) {
        if (!prep_key_taken(key))
            continue;
        BoundaryHeader h;
        bnd_read_header(&set.bdy_file, recno, &h);
        labels.push_back(h.label);
    }
    bnd_close(&set);
}

// Every record of the state .BDY, read straight from the file.
void read_state_rings(void)
{
    std::ifstream in(data_dir / "STATE.BDY", std::ios::binary);
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const uint8_t *b = (const uint8_t *)s.data();
    size_t at = BND_FILE_HEADER;
    while (at + BND_OUTLINE_OFFSET <= s.size()) {
        StateRings st;
        st.number = get_i32le(b + at + 44);
        int rings = get_i16le(b + at + 76);
        at += BND_OUTLINE_OFFSET;
        for (int r = 0; r < rings; r++) {
            int n = (int16_t)get_u16le(b + at);
            at += BND_RING_HEADER;
            std::vector<BndPoint> ring;
            for (int i = 0; i < n; i++, at += 8)
                ring.push_back({get_i32le(b + at), get_i32le(b + at + 4)});
            st.rings.push_back(std::move(ring));
        }
        state_rings.push_back(std::move(st));
    }
}

void setup_host(void)
{
    static bool done = false;
    if (done)
        return;
    done = true;
    make_data();
    fs::current_path(data_dir);
    dos_reset();
    vid_reset();
    read_labels();
    read_state_rings();
}

// ---- Benchmarks -------------------------------------------------------------

void bm_prepare(benchmark::State &state)
{
    setup_host();
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        memset(prep_chain, 0, sizeof prep_chain);
        strcpy(prep_chain[0].path, "TOWN");
        strcpy(prep_chain[0].label, "Town");
        strcpy(prep_chain[1].path, "STATE");
        strcpy(prep_chain[1].label, "State");
        prep_create_bif("BENCH.BIF");
        int ok = prep_build(2);
        double t = seconds_since(t0);
        if (!ok)
            state.SkipWithError("Prepare did not complete");
        best.prepare = std::min(best.prepare, t);
        state.SetIterationTime(t);
    }
    state.counters["towns"] = (double)labels.size();
}

void bm_geometric(benchmark::State &state)
{
    setup_host();
    BoundarySet set{};
    snprintf(set.root, sizeof set.root, "STATE");
    if (!bnd_open(&set)) {
        state.SkipWithError("cannot open STATE");
        return;
    }
    bnd_answers.assign(labels.size(), 0);
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        for (size_t i = 0; i < labels.size(); i++)
            bnd_answers[i] = bnd_find_containing(&set, labels[i]);
        double t = seconds_since(t0);
        best.geometric = std::min(best.geometric, t);
        state.SetIterationTime(t);
    }
    bnd_close(&set);
}

struct QueryState {
    GEOSContextHandle_t ctx;
    const std::vector<const GEOSPreparedGeometry *> *prepared;
    const GEOSGeometry *point;
    int found; // index of the first containing polygon, or -1
};

void query_hit(void *item, void *userdata)
{
    QueryState *q = static_cast<QueryState *>(userdata);
    int i = (int)(intptr_t)item;
    if ((q->found < 0 || i < q->found) &&
        GEOSPreparedContains_r(q->ctx, (*q->prepared)[i], q->point) == 1)
        q->found = i;
}

void bm_geos(benchmark::State &state)
{
    setup_host();
    GEOSContextHandle_t ctx = GEOS_init_r();
    std::vector<GEOSGeometry *> polygons;
    std::vector<const GEOSPreparedGeometry *> prepared;
    for (const StateRings &st : state_rings) {
        GEOSGeometry *shell = nullptr;
        std::vector<GEOSGeometry *> holes;
        for (const auto &ring : st.rings) {
            GEOSCoordSequence *cs = GEOSCoordSeq_create_r(ctx, (unsigned)ring.size(), 2);
            for (size_t i = 0; i < ring.size(); i++)
                GEOSCoordSeq_setXY_r(ctx, cs, (unsigned)i, ring[i].x, ring[i].y);
            GEOSGeometry *lr = GEOSGeom_createLinearRing_r(ctx, cs);
            if (!shell)
                shell = lr;
            else
                holes.push_back(lr);
        }
        polygons.push_back(
            GEOSGeom_createPolygon_r(ctx, shell, holes.data(), (unsigned)holes.size()));
    }
    for (auto _ : state) {
        // The index and the prepared polygons are part of the join.
        auto t0 = std::chrono::steady_clock::now();
        GEOSSTRtree *tree = GEOSSTRtree_create_r(ctx, 10);
        prepared.clear();
        for (size_t i = 0; i < polygons.size(); i++) {
            prepared.push_back(GEOSPrepare_r(ctx, polygons[i]));
            GEOSSTRtree_insert_r(ctx, tree, polygons[i], (void *)(intptr_t)i);
        }
        long agree = 0;
        for (size_t i = 0; i < labels.size(); i++) {
            GEOSGeometry *p = GEOSGeom_createPointFromXY_r(ctx, labels[i].x, labels[i].y);
            QueryState q{ctx, &prepared, p, -1};
            GEOSSTRtree_query_r(ctx, tree, p, query_hit, &q);
            GEOSGeom_destroy_r(ctx, p);
            int32_t number = q.found < 0 ? 0 : state_rings[(size_t)q.found].number;
            if (i < bnd_answers.size() && bnd_answers[i] == number)
                agree++;
        }
        double t = seconds_since(t0);
        best.geos = std::min(best.geos, t);
        best.agree = agree;
        best.points = (long)labels.size();
        state.SetIterationTime(t);
        GEOSSTRtree_destroy_r(ctx, tree);
        for (const GEOSPreparedGeometry *pg : prepared)
            GEOSPreparedGeom_destroy_r(ctx, pg);
        prepared.clear();
    }
    for (GEOSGeometry *g : polygons)
        GEOSGeom_destroy_r(ctx, g);
    GEOS_finish_r(ctx);
}

// Peak resident set of this process in KB (VmHWM).
long peak_kb(void)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 6, "VmHWM:") == 0)
            return atol(line.c_str() + 6);
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<char *> rest;
    for (int i = 0; i < argc; i++) {
        std::string a = argv[i];
        if (a.rfind("--towns=", 0) == 0)
            towns = atoi(a.c_str() + 8);
        else if (a.rfind("--states=", 0) == 0)
            states = atoi(a.c_str() + 9);
        else if (a.rfind("--data=", 0) == 0)
            data_root = a.substr(7);
        else
            rest.push_back(argv[i]);
    }
    if (towns < 1 || states < 1) {
        fprintf(stderr, "prep_bench: --towns and --states must be positive\n");
        return 2;
    }
    data_root = fs::absolute(data_root).string();
    int n = (int)rest.size();
    benchmark::Initialize(&n, rest.data());
    std::string size = "/" + std::to_string(towns) + "/" + std::to_string(states);
    // Geometric first: GeosJoin compares its answers with it.
    benchmark::RegisterBenchmark(("Geometric" + size).c_str(), bm_geometric)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
    benchmark::RegisterBenchmark(("GeosJoin" + size).c_str(), bm_geos)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
    benchmark::RegisterBenchmark(("Prepare" + size).c_str(), bm_prepare)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printf("FIGURES towns=%d states=%d points=%ld prepare_ms=%.1f geometric_ms=%.1f "
           "geos_ms=%.1f geometric_vs_geos=%.2f prepare_vs_geos=%.2f agree=%ld peak_kb=%ld\n",
           towns, states, best.points, best.prepare * 1e3, best.geometric * 1e3, best.geos * 1e3,
           best.geometric / best.geos, best.prepare / best.geos, best.agree, peak_kb());
    return 0;
}
