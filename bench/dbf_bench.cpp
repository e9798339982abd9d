// Table appends and reads against shapelib's DBF functions.
//
//   dbf_bench --records=N [--pairs= --seed= --dir=]
//
// The table has the street table's fields (geo/mapfile.h); its N records
// are made from the seed (codes, a blank-padded name, a list number).
//
//   append  ours: dbf_create, dbf_open, dbf_insert_record at count + 1 for
//           every record, dbf_close. peer: DBFCreate, the same fields
//           (DBFAddNativeFieldType), DBFWriteTuple of every record (flag
//           byte and body), DBFClose.
//   read    each side opens the file it wrote and reads every record in
//           order into a buffer of its own (dbf_read_record; DBFReadTuple).
//
// Both lines run in one process: append, append, read, read per pair.
// After the pairs the record areas of the two files must be the same bytes,
// and every record each side read must be the record written. Files live
// in DIR/dbf.
#include <shapefil.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "dbf/dbf.h"
#include "geo/mapfile.h"
#include "platform/bytes.h"
#include "platform/dos.h"

namespace
{

constexpr int BODY = (int)sizeof(StreetRecord);
const char *const OURS = "BENCH.DBF";    // DOS name in the current directory
const char *const PEER = "shapelib.dbf"; // host name in the current directory

using Records = std::vector<uint8_t>; // n bodies of BODY bytes

Records make_records(long n, uint32_t seed)
{
    std::mt19937 rng(seed);
    Records r((size_t)n * BODY);
    for (long i = 0; i < n; i++) {
        StreetRecord s;
        s.spdir = (uint8_t)(rng() % MAP_DIRECTION_CODES);
        s.ssdir = (uint8_t)(rng() % MAP_DIRECTION_CODES);
        s.stype = (uint8_t)(rng() % MAP_TYPE_CODES);
        memset(s.sname, ' ', sizeof s.sname);
        int len = 4 + (int)(rng() % 12);
        s.sname[0] = (char)('A' + rng() % 26);
        for (int j = 1; j < len; j++)
            s.sname[j] = (char)('A' + rng() % 26);
        put_u32le(s.list, (uint32_t)rng());
        memcpy(&r[(size_t)i * BODY], &s, BODY);
    }
    return r;
}

void remove_files(void)
{
    std::error_code ec;
    std::filesystem::remove(OURS, ec);
    std::filesystem::remove(PEER, ec);
}

void ours_append(const Records &r)
{
    TableFile *t;
    if (dbf_create(OURS, STREET_FIELD_COUNT, street_fields) != DBF_OK ||
        dbf_open(OURS, &t) != DBF_OK)
        bench_fail("cannot make %s (error %d)", OURS, dbf_error);
    int32_t n = 0;
    for (size_t at = 0; at < r.size(); at += BODY)
        if (dbf_insert_record(t, ++n, &r[at]) != DBF_OK)
            bench_fail("dbf_insert_record %d failed (error %d)", n, dbf_error);
    if (dbf_close(t) != DBF_OK)
        bench_fail("dbf_close failed (error %d)", dbf_error);
}

void ours_read(Records *out)
{
    TableFile *t;
    int32_t count;
    if (dbf_open(OURS, &t) != DBF_OK || dbf_record_count(t, &count) != DBF_OK)
        bench_fail("cannot open %s (error %d)", OURS, dbf_error);
    if ((size_t)count * BODY != out->size())
        bench_fail("%s holds %d records, %zu were written", OURS, count, out->size() / BODY);
    uint8_t deleted;
    for (int32_t n = 1; n <= count; n++)
        if (dbf_read_record(t, n, &(*out)[(size_t)(n - 1) * BODY], &deleted) != DBF_OK)
            bench_fail("dbf_read_record %d failed (error %d)", n, dbf_error);
    dbf_close(t);
}

void peer_append(const Records &r)
{
    DBFHandle h = DBFCreate(PEER);
    if (!h)
        bench_fail("shapelib: cannot make %s", PEER);
    for (const FieldDef &f : street_fields)
        if (DBFAddNativeFieldType(h, f.name, f.type, f.length, f.decimals) < 0)
            bench_fail("shapelib: cannot add field %s", f.name);
    uint8_t tuple[1 + BODY];
    tuple[0] = ' ';
    int n = 0;
    for (size_t at = 0; at < r.size(); at += BODY) {
        memcpy(tuple + 1, &r[at], BODY);
        if (!DBFWriteTuple(h, n++, tuple))
            bench_fail("shapelib: DBFWriteTuple %d failed", n);
    }
    DBFClose(h);
}

void peer_read(Records *out)
{
    DBFHandle h = DBFOpen(PEER, "rb");
    if (!h)
        bench_fail("shapelib: cannot open %s", PEER);
    int count = DBFGetRecordCount(h);
    if ((size_t)count * BODY != out->size())
        bench_fail("%s holds %d records, %zu were written", PEER, count, out->size() / BODY);
    for (int i = 0; i < count; i++) {
        const char *tuple = DBFReadTuple(h, i);
        if (!tuple)
            bench_fail("shapelib: DBFReadTuple %d failed", i);
        memcpy(&(*out)[(size_t)i * BODY], tuple + 1, BODY);
    }
    DBFClose(h);
}

// The record area of a table file (flag bytes included).
std::string record_area(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (s.size() < 12)
        return "";
    const uint8_t *b = (const uint8_t *)s.data();
    size_t start = get_u16le(b + 8);
    size_t length = (size_t)get_u32le(b + 4) * get_u16le(b + 10);
    return start + length <= s.size() ? s.substr(start, length) : "";
}

void compare_read(const char *side, const Records &out, const Records &r)
{
    for (size_t at = 0; at < r.size(); at += BODY)
        if (memcmp(&out[at], &r[at], BODY) != 0) {
            bench_differ("%s read record %zu other than it was written", side, at / BODY + 1);
            return;
        }
}

} // namespace

int main(int argc, char **argv)
{
    BenchOptions o = bench_parse(argc, argv);
    long n = bench_count_option(o, "records", 100000);
    bench_enter_dir(o, "dbf");
    dos_reset();

    Records records = make_records(n, o.seed);
    Records out_ours(records.size()), out_peer(records.size());
    std::vector<BenchTime> append_ours, append_peer, read_ours, read_peer;
    for (int i = 0; i < o.pairs; i++) {
        remove_files();
        append_ours.push_back(bench_time([&] { ours_append(records); }));
        append_peer.push_back(bench_time([&] { peer_append(records); }));
        read_ours.push_back(bench_time([&] { ours_read(&out_ours); }));
        read_peer.push_back(bench_time([&] { peer_read(&out_peer); }));
    }

    std::string a = record_area(OURS), b = record_area(PEER);
    if (a.empty() || a.size() != records.size() + (size_t)n)
        bench_differ("%s does not hold the %ld records written", OURS, n);
    else if (a != b)
        bench_differ("the record areas of %s and %s differ", OURS, PEER);
    compare_read("dbf_read_record", out_ours, records);
    compare_read("DBFReadTuple", out_peer, records);

    bench_report("dbf_append", n, n, append_ours, append_peer);
    bench_report("dbf_read", n, n, read_ours, read_peer);
    remove_files();
    return bench_status();
}
