// Index inserts and walks against SQLite.
//
//   ndx_bench --work=random|ascending|walk --keys=N [--side=ours|peer]
//             [--pairs= --seed= --dir=]
//
// The keys are N distinct 52-byte keys shaped as Prepare's temporary keys
// are (a parent number among N / 100, an eight-letter name, a unique
// number, the same first row), made from the seed. Both sides get them in
// the same order: as made (random) or sorted bytewise (ascending).
//
//   random, ascending  ours: ndx_create, ndx_open, ndx_insert of every key
//                      (record number 1, as Prepare inserts), ndx_close.
//                      peer: a new SQLite file, journal_mode=OFF,
//                      synchronous=OFF, a WITHOUT ROWID table whose primary
//                      key is the key (a blob), one transaction of inserts
//                      through one prepared statement.
//   walk               both files made once by random inserts (not timed);
//                      ours: ndx_open, ndx_next to the end, ndx_close.
//                      peer: SELECT ... ORDER BY key, every row stepped.
//
// Each walk copies every key into a buffer of its own (both sides alike).
// After the pairs both files are walked and must give exactly the sorted
// keys. Files live in DIR/ndx.
//
// --side runs one side only, for a profiler or a count of system calls:
// the same work and the same check of its walk, no RESULT line.
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "dbf/dbf.h"
#include "dbf/ndx.h"
#include "platform/bytes.h"
#include "platform/dos.h"

namespace
{

constexpr int KEY = 52;
const char *const OURS = "BENCH.NDX";    // DOS name in the current directory
const char *const PEER = "bench.sqlite"; // host name in the current directory

using Keys = std::vector<uint8_t>; // n keys of KEY bytes, one after another

Keys make_keys(long n, uint32_t seed)
{
    std::mt19937 rng(seed);
    uint32_t parents = (uint32_t)std::max(1L, n / 100);
    Keys k((size_t)n * KEY, 0);
    for (long i = 0; i < n; i++) {
        uint8_t *p = &k[(size_t)i * KEY];
        put_u32le(p, 1 + rng() % parents);
        p[4] = (uint8_t)('A' + rng() % 26);
        for (int j = 1; j < 8; j++)
            p[4 + j] = (uint8_t)('a' + rng() % 26);
        put_u32le(p + 44, (uint32_t)(i + 1));
        put_u32le(p + 48, 4);
    }
    return k;
}

void sort_keys(Keys *k)
{
    size_t n = k->size() / KEY;
    std::vector<uint32_t> at(n);
    for (size_t i = 0; i < n; i++)
        at[i] = (uint32_t)i;
    std::sort(at.begin(), at.end(), [&](uint32_t a, uint32_t b) {
        return memcmp(&(*k)[a * KEY], &(*k)[b * KEY], KEY) < 0;
    });
    Keys sorted(k->size());
    for (size_t i = 0; i < n; i++)
        memcpy(&sorted[i * KEY], &(*k)[at[i] * KEY], KEY);
    *k = std::move(sorted);
}

void remove_files(void)
{
    std::error_code ec;
    std::filesystem::remove(OURS, ec);
    std::filesystem::remove(PEER, ec);
}

// ---- Ours ------------------------------------------------------------------

void ours_insert(const Keys &k)
{
    IndexFile *x;
    if (ndx_create(OURS, "CARTOVA", KEY, 'C') != DBF_OK || ndx_open(OURS, &x) != DBF_OK)
        bench_fail("cannot make %s (error %d)", OURS, dbf_error);
    for (size_t at = 0; at < k.size(); at += KEY)
        if (ndx_insert(x, &k[at], 1) != DBF_OK)
            bench_fail("ndx_insert failed at key %zu (error %d)", at / KEY + 1, dbf_error);
    if (ndx_close(x) != DBF_OK)
        bench_fail("ndx_close failed (error %d)", dbf_error);
}

// Walks the index into out (room for every key); returns the keys walked.
long ours_walk(Keys *out)
{
    IndexFile *x;
    if (ndx_open(OURS, &x) != DBF_OK)
        bench_fail("cannot open %s (error %d)", OURS, dbf_error);
    long n = 0, room = (long)(out->size() / KEY);
    uint8_t spare[KEY];
    int32_t recno;
    int16_t rc;
    while ((rc = ndx_next(x, n < room ? &(*out)[(size_t)n * KEY] : spare, &recno)) == DBF_OK)
        n++;
    if (rc != NDX_END && rc != NDX_EMPTY_PAGE)
        bench_fail("ndx_next failed after %ld keys (error %d)", n, dbf_error);
    ndx_close(x);
    return n;
}

// ---- SQLite ----------------------------------------------------------------

void sql_exec(sqlite3 *db, const char *sql)
{
    char *err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK)
        bench_fail("sqlite: %s: %s", sql, err ? err : "?");
}

void peer_insert(const Keys &k)
{
    sqlite3 *db;
    if (sqlite3_open_v2(PEER, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK)
        bench_fail("sqlite: cannot make %s", PEER);
    sql_exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
                 "CREATE TABLE k(key BLOB PRIMARY KEY) WITHOUT ROWID; BEGIN");
    sqlite3_stmt *st;
    if (sqlite3_prepare_v2(db, "INSERT INTO k VALUES(?1)", -1, &st, nullptr) != SQLITE_OK)
        bench_fail("sqlite: %s", sqlite3_errmsg(db));
    for (size_t at = 0; at < k.size(); at += KEY) {
        sqlite3_bind_blob(st, 1, &k[at], KEY, SQLITE_STATIC);
        if (sqlite3_step(st) != SQLITE_DONE)
            bench_fail("sqlite: insert %zu: %s", at / KEY + 1, sqlite3_errmsg(db));
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sql_exec(db, "COMMIT");
    sqlite3_close(db);
}

long peer_walk(Keys *out)
{
    sqlite3 *db;
    if (sqlite3_open_v2(PEER, &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        bench_fail("sqlite: cannot open %s", PEER);
    sqlite3_stmt *st;
    if (sqlite3_prepare_v2(db, "SELECT key FROM k ORDER BY key", -1, &st, nullptr) != SQLITE_OK)
        bench_fail("sqlite: %s", sqlite3_errmsg(db));
    long n = 0, room = (long)(out->size() / KEY);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        if (n < room && sqlite3_column_bytes(st, 0) == KEY)
            memcpy(&(*out)[(size_t)n * KEY], sqlite3_column_blob(st, 0), KEY);
        n++;
    }
    if (rc != SQLITE_DONE)
        bench_fail("sqlite: walk: %s", sqlite3_errmsg(db));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
}

// ---- Comparison ------------------------------------------------------------

void compare_walk(const char *side, const Keys &walked, long n, const Keys &sorted)
{
    long want = (long)(sorted.size() / KEY);
    if (n != want) {
        bench_differ("%s walked %ld keys, %ld were inserted", side, n, want);
        return;
    }
    for (long i = 0; i < n; i++)
        if (memcmp(&walked[(size_t)i * KEY], &sorted[(size_t)i * KEY], KEY) != 0) {
            bench_differ("%s: key %ld of the walk is not the %ld-th smallest key", side, i + 1,
                         i + 1);
            return;
        }
}

// Walks the files of the sides that ran and compares each walk with the
// sorted keys.
void check_files(const Keys &sorted, bool ours, bool peer)
{
    Keys out(sorted.size());
    if (ours)
        compare_walk("the index", out, ours_walk(&out), sorted);
    std::fill(out.begin(), out.end(), 0);
    if (peer)
        compare_walk("SQLite", out, peer_walk(&out), sorted);
}

} // namespace

int main(int argc, char **argv)
{
    BenchOptions o = bench_parse(argc, argv);
    std::string work = bench_text_option(o, "work", "random");
    std::string side = bench_text_option(o, "side", "both");
    long n = bench_count_option(o, "keys", 100000);
    if (work != "random" && work != "ascending" && work != "walk")
        bench_fail("ndx_bench: --work is random, ascending or walk, not \"%s\"", work.c_str());
    if (side != "both" && side != "ours" && side != "peer")
        bench_fail("ndx_bench: --side is ours or peer, not \"%s\"", side.c_str());
    const bool with_ours = side != "peer", with_peer = side != "ours";
    bench_enter_dir(o, "ndx");
    dos_reset();

    Keys keys = make_keys(n, o.seed);
    Keys sorted = keys;
    sort_keys(&sorted);
    const Keys &order = work == "ascending" ? sorted : keys;
    std::vector<BenchTime> ours, peer;

    if (work == "walk") {
        remove_files();
        if (with_ours)
            ours_insert(keys);
        if (with_peer)
            peer_insert(keys);
        Keys out_ours(sorted.size()), out_peer(sorted.size());
        long walked_ours = 0, walked_peer = 0;
        for (int i = 0; i < o.pairs; i++) {
            if (with_ours)
                ours.push_back(bench_time([&] { walked_ours = ours_walk(&out_ours); }));
            if (with_peer)
                peer.push_back(bench_time([&] { walked_peer = peer_walk(&out_peer); }));
        }
        if (with_ours)
            compare_walk("the index", out_ours, walked_ours, sorted);
        if (with_peer)
            compare_walk("SQLite", out_peer, walked_peer, sorted);
    } else {
        for (int i = 0; i < o.pairs; i++) {
            remove_files();
            if (with_ours)
                ours.push_back(bench_time([&] { ours_insert(order); }));
            if (with_peer)
                peer.push_back(bench_time([&] { peer_insert(order); }));
        }
        check_files(sorted, with_ours, with_peer);
    }
    const char *line = work == "walk"     ? "ndx_walk"
                       : work == "random" ? "ndx_insert_random"
                                          : "ndx_insert_ascending";
    if (with_ours && with_peer)
        bench_report(line, n, n, ours, peer);
    else
        for (const BenchTime &t : with_ours ? ours : peer)
            printf("%s, %ld, %s only: %.4f s\n", line, n, side.c_str(), t.wall);
    remove_files();
    return bench_status();
}
