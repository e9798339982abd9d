// Index files against recorded ones: builds of many keys in several
// orders, key lengths and call patterns must give the very bytes, and make
// the very DOS calls, that the recorded builds gave. A change of the page
// cache, the slot search or the key comparison that altered a single byte
// or moved a single call shows here.
//
// Each case records the file's size, its FNV-1a 64-bit digest and the
// count of every DOS operation of the build (open to close). The largest
// builds outgrow the sector cache, so that their later reads go through a
// mapping of the file (held page writes going on meanwhile): they too were
// recorded from builds made without mappings. When a case
// fails, the message prints what was found; a deliberate change of the file
// layout would be recorded from there, after reading the difference with
// orbndxdump.
#include <random>

#include "platform/dos_int.h"
#include "tests/dbf/dbf_fixture.h"

namespace
{

enum Order { RANDOM, ASCENDING, DESCENDING, DUPLICATES, MIXED };

struct GoldenCase {
    const char *what;
    int16_t key_length; // 0: numeric
    Order order;
    int n;
    // MIXED only: walks, flushes and a reopen between the inserts.
    uint64_t digest;
    uint32_t size;
    int reads, writes, seeks;
    bool mapped = false; // grows past the sector cache: read through a mapping at the end
};

uint64_t fnv1a(const std::string &s)
{
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// The keys of a case as Prepare and the benchmarks make them: a parent
// number, a name, a serial number.
std::string key_for(const GoldenCase &c, std::mt19937 &rng, int i)
{
    if (c.key_length == 0) {
        double v = c.order == ASCENDING ? i * 0.5 : ((double)rng() - 2e9) / 1000.0;
        return numeric_key(v);
    }
    std::string k((size_t)c.key_length, ' ');
    uint32_t v;
    switch (c.order) {
    case ASCENDING:
        v = (uint32_t)i * 7u;
        break;
    case DESCENDING:
        v = 4000000000u - (uint32_t)i * 7u;
        break;
    case DUPLICATES:
        v = (rng() % 50) * 85899345u; // spread over every leading byte
        break;
    default:
        v = rng();
        break;
    }
    for (size_t j = 0; j < k.size(); j++)
        k[j] = j < 4 ? (char)(v >> (24 - 8 * j)) : (char)('A' + (v / (j + 1) + j) % 26);
    if (k.size() >= 12 && c.order != DUPLICATES)
        put_u32le((uint8_t *)&k[k.size() - 8], (uint32_t)i + 1);
    return k;
}

class IndexGoldenTest : public DbfTest
{
};

TEST_F(IndexGoldenTest, BuildsGiveTheRecordedBytesAndCalls)
{
    static const GoldenCase cases[] = {
        {"52-byte keys, random", 52, RANDOM, 30000, 0x71402fe51fe58959ull, 3233280, 125816, 43642,
         169457},
        {"52-byte keys, ascending", 52, ASCENDING, 30000, 0xb543cafeb93056bcull, 5116416, 2, 19978,
         19979},
        {"52-byte keys, descending", 52, DESCENDING, 8000, 0x68981d8e81453ea3ull, 1362432, 2, 2661,
         2662},
        {"52-byte keys, mixed calls", 52, MIXED, 12000, 0x194c51bff25e2e54ull, 1287168, 47924,
         17351, 65273},
        {"25-byte keys, duplicates", 25, DUPLICATES, 12000, 0x0ab0f54283f3b9eaull, 379392, 30385,
         8395, 38779},
        {"100-byte keys, random", 100, RANDOM, 4000, 0xa6946b3aeffb38fbull, 1062912, 20421, 8653,
         29073},
        {"1-byte keys, duplicates", 1, DUPLICATES, 6000, 0x4701fd1f2a52b570ull, 64000, 7596, 4516,
         12111},
        {"numeric keys, random", 0, RANDOM, 12000, 0x1825d658e3755601ull, 300032, 21793, 12957,
         34749},
        {"numeric keys, ascending", 0, ASCENDING, 8000, 0x3005b6f2a7df1e21ull, 292864, 2, 1139,
         1140},
        {"52-byte keys, random, past the cache", 52, RANDOM, 140000, 0x94c462ea07cf63e0ull,
         15152128, 711246, 204523, 915768, true},
        {"52-byte keys, mixed calls, past the cache", 52, MIXED, 140000, 0x94c462ea07cf63e0ull,
         15152128, 1405365, 204545, 1609908, true},
    };
    for (const GoldenCase &c : cases) {
        SCOPED_TRACE(c.what);
        std::mt19937 rng((uint32_t)c.n + (uint32_t)c.key_length);
        ASSERT_EQ(ndx_create("G.NDX", "KEY", c.key_length, c.key_length ? 'C' : 'N'), DBF_OK);
        const int reads = dos_op_count(DOS_OP_READ), writes = dos_op_count(DOS_OP_WRITE);
        const int seeks = dos_op_count(DOS_OP_SEEK);
        IndexFile *x = nullptr;
        ASSERT_EQ(ndx_open("G.NDX", &x), DBF_OK);
        for (int i = 0; i < c.n; i++) {
            std::string k = key_for(c, rng, i);
            int32_t recno = c.order == DUPLICATES ? (int32_t)(rng() % 200) - 20 : 1 + i % 97;
            ASSERT_EQ(ndx_insert(x, k.data(), recno), DBF_OK) << i;
            if (c.order != MIXED)
                continue;
            // Walks part way, flushes, and a close and reopen, between inserts.
            if (i % 997 == 996) {
                ASSERT_EQ(ndx_rewind(x), DBF_OK);
                std::vector<char> key(x->key_length);
                int32_t r;
                for (int j = 0; j < i / 3; j++)
                    ASSERT_EQ(ndx_next(x, key.data(), &r), DBF_OK);
            }
            if (i % 1500 == 1499) {
                ASSERT_EQ(ndx_flush(x), DBF_OK);
            }
            if (i == c.n / 2) {
                ASSERT_EQ(ndx_close(x), DBF_OK);
                ASSERT_EQ(ndx_open("G.NDX", &x), DBF_OK);
            }
        }
        EXPECT_EQ(dos_cache_mapped_bytes() > 0, c.mapped);
        ASSERT_EQ(ndx_close(x), DBF_OK);
        const std::string file = bytes("G.NDX");
        const int r = dos_op_count(DOS_OP_READ) - reads, w = dos_op_count(DOS_OP_WRITE) - writes;
        const int s = dos_op_count(DOS_OP_SEEK) - seeks;
        char found[160];
        snprintf(found, sizeof found, "found: 0x%016llxull, %zu, %d, %d, %d",
                 (unsigned long long)fnv1a(file), file.size(), r, w, s);
        EXPECT_EQ(fnv1a(file), c.digest) << found;
        EXPECT_EQ(file.size(), c.size) << found;
        EXPECT_EQ(r, c.reads) << found;
        EXPECT_EQ(w, c.writes) << found;
        EXPECT_EQ(s, c.seeks) << found;
        ASSERT_EQ(dos_delete("G.NDX"), DOS_OK);
    }
}

} // namespace
