// DOS layer: the sector cache against a model of the files. Held and plain
// handles on a file larger than the cache and on a small one, page writes
// as the index library makes them and writes of any size and place, reads
// of pages and of anything, commits, reopens, creates that empty a file:
// every read and every end agrees with the model, the host file agrees
// with it after each commit, and so do the files after the last close.
// Then the hints around the cache: dos_commit, dos_prefetch and an image
// of a held file; and the mapping of a large file read scattered.
#include "tests/support/support.h"

#include <csignal>
#include <random>
#include <string>

#include <unistd.h>

#include "platform/dos.h"
#include "platform/dos_int.h"

namespace
{

class DosCacheTest : public HeadlessTest
{
  protected:
    void agree_with_model(uint32_t limit, bool resize);
};

void write_at(int h, int32_t at, const std::string &bytes)
{
    dos_seek_to(h, at);
    ASSERT_EQ(dos_write_all(h, bytes.data(), (uint32_t)bytes.size()), DOS_OK);
}

struct ModelFile {
    const char *name;
    std::string bytes;
    int held = -1, plain = -1; // a held read/write handle and a plain one
};

void open_pair(ModelFile *f)
{
    ASSERT_EQ(dos_open(f->name, DOS_READ_WRITE, &f->held), DOS_OK);
    ASSERT_EQ(dos_hold_writes(f->held), DOS_OK);
    ASSERT_EQ(dos_open(f->name, DOS_READ_WRITE, &f->plain), DOS_OK);
}

// limit: 0 for the cache as it is, else the limit set at the start; with
// resize the limit goes down and up again now and then (sectors with held
// bytes among those taken back). The sectors in use never pass the limit.
void DosCacheTest::agree_with_model(uint32_t limit, bool resize)
{
    std::mt19937 rng(11);
    uint32_t now = 12u << 20;
    if (limit != 0) {
        EXPECT_EQ(dos_cache_limit(limit), 12u << 20) << "the default";
        now = limit;
    }
    // 13 MB: more than the cache holds, so sectors are taken back all the
    // time, held ones included.
    ModelFile files[2] = {{"BIG.DAT", random_bytes(rng, 13 * 1024 * 1024)},
                          {"SMALL.DAT", random_bytes(rng, 150000)}};
    for (ModelFile &f : files) {
        write_file(f.name, f.bytes);
        open_pair(&f);
    }
    bool mapped = false;
    for (int step = 0; step < 30000; step++) {
        SCOPED_TRACE("step " + std::to_string(step));
        if (step % 1000 == 0) {
            ASSERT_TRUE(dos_cache_consistent());
            ASSERT_LE(dos_cache_sectors(), (int)(now / 512));
            mapped = mapped || dos_cache_mapped_bytes() > 0;
            if (now < (12u << 20)) {
                ASSERT_EQ(dos_cache_mapped_bytes(), 0) << "a lower limit maps nothing";
            }
        }
        if (resize && step % 1500 == 700) {
            const uint32_t next = step % 3000 == 700 ? 300000 : 2u << 20;
            EXPECT_EQ(dos_cache_limit(next), now);
            now = next - next % 32768; // whole 32 KB
            ASSERT_TRUE(dos_cache_consistent());
            ASSERT_LE(dos_cache_sectors(), (int)(now / 512));
        }
        ModelFile &f = files[rng() % 4 == 0 ? 1 : 0];
        std::string &m = f.bytes;
        const int h = rng() % 2 ? f.held : f.plain;
        const int kind = (int)(rng() % 100);
        const size_t pages = m.size() / 512 + 4;
        if (kind < 25) { // a page or two, written as the index writes them
            size_t at = 512 * (rng() % pages);
            std::string b = random_bytes(rng, rng() % 4 ? 512 : 1024);
            write_at(h, (int32_t)at, b);
            model_write(&m, at, b);
        } else if (kind < 35) { // anything anywhere, sometimes past the end
            size_t at = rng() % (m.size() + 40000);
            std::string b = random_bytes(rng, 1 + rng() % 3000);
            write_at(h, (int32_t)at, b);
            model_write(&m, at, b);
        } else if (kind < 37) { // a long write goes out at once
            size_t at = rng() % (m.size() + 1000);
            std::string b = random_bytes(rng, 70000 + rng() % 5000);
            write_at(h, (int32_t)at, b);
            model_write(&m, at, b);
        } else if (kind < 70) { // a page, scattered: loads one sector
            size_t at = 512 * (rng() % pages);
            ASSERT_EQ(dos_read_at(h, (int32_t)at, 512), m.substr(std::min(at, m.size()), 512));
        } else if (kind < 85) { // anything, sometimes in order after the last read
            size_t at = rng() % (m.size() + 2000);
            uint32_t n = 1 + rng() % 6000;
            ASSERT_EQ(dos_read_at(h, (int32_t)at, n), m.substr(std::min(at, m.size()), n));
            uint32_t k = 1 + rng() % 6000;
            std::string more(k, '?');
            uint32_t got = 0;
            ASSERT_EQ(dos_read(h, more.data(), k, &got), DOS_OK);
            size_t next = std::min(at + n, m.size());
            ASSERT_EQ(more.substr(0, got), m.substr(std::min(next, m.size()), k));
        } else if (kind < 87) { // a long read bypasses the sectors
            size_t at = rng() % (m.size() + 1);
            ASSERT_TRUE(dos_read_at(h, (int32_t)at, 100000) == m.substr(at, 100000));
        } else if (kind < 90) {
            int32_t end = -1;
            ASSERT_EQ(dos_seek(h, 0, DOS_SEEK_END, &end), DOS_OK);
            ASSERT_EQ(end, (int32_t)m.size());
        } else if (kind < 91) { // committed: the host has every byte
            ASSERT_EQ(dos_commit(f.held), DOS_OK);
            if (&f == &files[1] || rng() % 16 == 0) {
                ASSERT_TRUE(read_file(f.name) == m);
            }
        } else if (kind < 93) { // the held handle is opened again
            ASSERT_EQ(dos_close(f.held), DOS_OK);
            ASSERT_EQ(dos_open(f.name, DOS_READ_WRITE, &f.held), DOS_OK);
            ASSERT_EQ(dos_hold_writes(f.held), DOS_OK);
        } else if (kind < 94) { // opened again meanwhile: the held bytes go out first
            int again;
            ASSERT_EQ(dos_open(f.name, DOS_READ, &again), DOS_OK);
            size_t at = rng() % (m.size() + 1);
            ASSERT_EQ(dos_read_at(again, (int32_t)at, 3000), m.substr(at, 3000));
            ASSERT_EQ(dos_close(again), DOS_OK);
        } else if (kind < 95 && &f == &files[1]) { // created anew: emptied
            int c;
            ASSERT_EQ(dos_create(f.name, &c), DOS_OK);
            ASSERT_EQ(dos_close(c), DOS_OK);
            m.clear();
        } else { // a run of scattered pages of the big file
            ModelFile &b = files[0];
            for (int k = 0; k < 200; k++) {
                size_t at = 512 * (rng() % (b.bytes.size() / 512));
                ASSERT_EQ(dos_read_at(b.plain, (int32_t)at, 512), b.bytes.substr(at, 512));
            }
        }
    }
    ASSERT_TRUE(dos_cache_consistent());
    // With the whole cache the big file, read scattered, is read through a
    // mapping for most of the steps, held and plain writes going on (a
    // limit that goes down drops it before the first look).
    EXPECT_EQ(mapped, limit == 0 && !resize);
    for (ModelFile &f : files) {
        ASSERT_EQ(dos_close(f.plain), DOS_OK);
        ASSERT_EQ(dos_close(f.held), DOS_OK);
        EXPECT_TRUE(read_file(f.name) == f.bytes) << f.name << " after the last close";
    }
    EXPECT_EQ(dos_cache_mapped_bytes(), 0) << "the last close drops the mapping";
}

TEST_F(DosCacheTest, ReadsAndFilesAgreeWithAModel)
{
    struct {
        const char *what;
        uint32_t limit;
        bool resize;
    } const cases[] = {
        {"the whole cache", 0, false},
        {"a small limit", 256u << 10, false},
        {"a limit that goes down and up", 0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        agree_with_model(c.limit, c.resize);
        if (HasFatalFailure())
            return;
        dos_reset();
    }
    EXPECT_EQ(dos_cache_limit(1u << 30), 12u << 20) << "dos_reset puts the default back";
    EXPECT_EQ(dos_cache_limit(1000), 12u << 20) << "at most 12 MB";
    EXPECT_EQ(dos_cache_limit(1u << 20), 256u << 10) << "at least 256 KB";
}

// dos_commit: held bytes reach the host while the handle stays open, no DOS
// call is counted, and bytes the host refuses fail the commit, the later
// reads and writes and the close. A bad handle is refused.
TEST_F(DosCacheTest, CommitPutsHeldBytesOnTheHost)
{
    std::mt19937 rng(5);
    const std::string block = random_bytes(rng, 4096);
    int h;
    ASSERT_EQ(dos_create("C.DAT", &h), DOS_OK);
    ASSERT_EQ(dos_hold_writes(h), DOS_OK);
    write_at(h, 0, block);
    write_at(h, 8192, block);
    EXPECT_EQ(read_file("C.DAT"), "") << "held: not yet on the host";
    int calls[DOS_OP_COUNT];
    for (int op = 0; op < DOS_OP_COUNT; op++)
        calls[op] = dos_op_count((DosOp)op);
    EXPECT_EQ(dos_commit(h), DOS_OK);
    for (int op = 0; op < DOS_OP_COUNT; op++)
        EXPECT_EQ(dos_op_count((DosOp)op), calls[op]) << "no DOS call: " << op;
    EXPECT_EQ(read_file("C.DAT"), block + std::string(4096, '\0') + block);
    EXPECT_EQ(dos_commit(h + 30), DOS_EBADF);

    {
        FileSizeLimit limit(10000);
        ASSERT_TRUE(limit.ok());
        write_at(h, 20000, block);
        EXPECT_NE(dos_commit(h), DOS_OK);
        char c;
        uint32_t n;
        dos_seek_to(h, 0);
        EXPECT_NE(dos_read(h, &c, 1, &n), DOS_OK);
        EXPECT_NE(dos_write(h, "x", 1, &n), DOS_OK);
        EXPECT_NE(dos_commit(h), DOS_OK) << "the error stays";
        EXPECT_NE(dos_close(h), DOS_OK);
    }
    EXPECT_EQ(read_file("C.DAT").size(), 12288u) << "nothing of the refused bytes";
}

// dos_prefetch changes nothing a handle reads and is no DOS call; an image
// of a file with held bytes holds them.
TEST_F(DosCacheTest, PrefetchAndImagesOfHeldFiles)
{
    std::mt19937 rng(9);
    std::string model = random_bytes(rng, 70000);
    write_file("P.DAT", model);
    int h;
    ASSERT_EQ(dos_open("P.DAT", DOS_READ_WRITE, &h), DOS_OK);
    ASSERT_EQ(dos_hold_writes(h), DOS_OK);
    std::string b = random_bytes(rng, 1000);
    write_at(h, 69500, b);
    model_write(&model, 69500, b);
    int reads = dos_op_count(DOS_OP_READ);
    for (int32_t at : {0, 511, 69000, 70400, 200000, -5})
        dos_prefetch(h, at, 512);
    dos_prefetch(h + 30, 0, 512);
    EXPECT_EQ(dos_op_count(DOS_OP_READ), reads);
    EXPECT_EQ(dos_read_at(h, 69000, 2000), model.substr(69000));
    ASSERT_EQ(dos_read_whole(h, 1 << 20), DOS_OK) << "held bytes go to the host first";
    EXPECT_EQ(read_file("P.DAT"), model);
    dos_prefetch(h, 100, 512);
    EXPECT_EQ(dos_read_at(h, 0, 100000), model);
    ASSERT_EQ(dos_close(h), DOS_OK);
}

// A file too large for the sectors, read a page at a time in no order, is
// read through a mapping after a few dozen misses; reads see every write
// made since (held or not, from any handle), the mapping grows when the
// file has grown well past it, and a write-only handle still cannot read.
TEST_F(DosCacheTest, AFileReadScatteredIsReadThroughAMapping)
{
    std::mt19937 rng(21);
    const uint32_t big = 14u << 20;
    std::string m = random_bytes(rng, big);
    write_file("M.DAT", m);
    int r, w, plain, wo;
    ASSERT_EQ(dos_open("M.DAT", DOS_READ, &r), DOS_OK);
    ASSERT_EQ(dos_open("M.DAT", DOS_READ_WRITE, &w), DOS_OK);
    ASSERT_EQ(dos_hold_writes(w), DOS_OK);
    ASSERT_EQ(dos_open("M.DAT", DOS_READ_WRITE, &plain), DOS_OK);
    ASSERT_EQ(dos_open("M.DAT", DOS_WRITE, &wo), DOS_OK);
    auto scattered = [&](int h, int reads) {
        for (int k = 0; k < reads; k++) {
            size_t at = 512 * (rng() % (m.size() / 512));
            ASSERT_EQ(dos_read_at(h, (int32_t)at, 512), m.substr(at, 512)) << at;
        }
    };
    scattered(r, 10);
    EXPECT_EQ(dos_cache_mapped_bytes(), 0) << "not yet";
    scattered(r, 10);
    EXPECT_EQ(dos_cache_mapped_bytes(), big);
    EXPECT_EQ(dos_cache_sectors(), 0) << "its clean sectors are dropped";
    EXPECT_EQ(dos_read_at(r, 0, 100), m.substr(0, 100)) << "a read in order";
    char c;
    uint32_t n;
    EXPECT_EQ(dos_read(wo, &c, 1, &n), DOS_EACCES) << "a write-only handle";

    // Held writes (only in the sectors), plain ones, a write across a
    // sector boundary and past the end: every handle reads them at once.
    for (int k = 0; k < 200; k++) {
        const int h = k % 3 == 0 ? w : k % 3 == 1 ? plain : wo;
        size_t at = k % 50 == 0 ? m.size() + rng() % 3000 : rng() % m.size();
        std::string b = random_bytes(rng, 1 + rng() % 1500);
        write_at(h, (int32_t)at, b);
        model_write(&m, at, b);
        for (int reader : {r, w, plain}) {
            ASSERT_EQ(dos_read_at(reader, (int32_t)at, (uint32_t)b.size() + 600),
                      m.substr(at, b.size() + 600));
        }
        scattered(k % 2 ? r : plain, 3);
    }
    ASSERT_TRUE(dos_cache_consistent());
    EXPECT_EQ(dos_cache_mapped_bytes(), big) << "writes keep the mapping";

    // Grown by 16 MB (long writes go to the host at once): the next misses
    // out there grow the mapping to what the host holds.
    for (int k = 0; k < 256; k++) {
        std::string b = random_bytes(rng, 65536);
        write_at(plain, (int32_t)m.size(), b);
        model_write(&m, m.size(), b);
    }
    for (int k = 0; k < 100; k++) {
        size_t at = big + 512 * (rng() % ((m.size() - big) / 512));
        ASSERT_EQ(dos_read_at(r, (int32_t)at, 512), m.substr(at, 512)) << at;
    }
    EXPECT_EQ(dos_cache_mapped_bytes(), (int64_t)read_file("M.DAT").size());
    scattered(w, 300);
    ASSERT_EQ(dos_commit(w), DOS_OK);
    EXPECT_TRUE(read_file("M.DAT") == m);
    for (int h : {r, w, plain, wo})
        ASSERT_EQ(dos_close(h), DOS_OK);
    EXPECT_EQ(dos_cache_mapped_bytes(), 0);
}

// Shortened by another program while it is mapped: a read past the new end
// does not end the program; it reads what the file still holds and zeros
// up to the size the layer knows, as without a mapping, and the file is
// not mapped again while it stays open. A lower limit drops a mapping and
// maps nothing.
TEST_F(DosCacheTest, AMappedFileShortenedFromOutsideIsReadAsWithout)
{
    std::mt19937 rng(22);
    const std::string m = random_bytes(rng, 13u << 20);
    write_file("S.DAT", m);
    int h;
    ASSERT_EQ(dos_open("S.DAT", DOS_READ, &h), DOS_OK);
    for (int k = 0; k < 100; k++) {
        size_t at = 512 * (rng() % (m.size() / 512));
        ASSERT_EQ(dos_read_at(h, (int32_t)at, 512), m.substr(at, 512));
    }
    ASSERT_EQ(dos_cache_mapped_bytes(), (int64_t)m.size());
    const size_t cut = 5u << 20;
    ASSERT_EQ(truncate((tmp / "S.DAT").c_str(), (off_t)cut), 0);
    EXPECT_EQ(dos_read_at(h, 4096, 512), m.substr(4096, 512));
    EXPECT_EQ(dos_read_at(h, (int32_t)(9u << 20), 512), std::string(512, '\0'));
    EXPECT_EQ(dos_cache_mapped_bytes(), 0) << "dropped at the fault";
    EXPECT_EQ(dos_read_at(h, (int32_t)cut - 256, 512),
              m.substr(cut - 256, 256) + std::string(256, '\0'));
    for (int k = 0; k < 100; k++)
        dos_read_at(h, (int32_t)(512 * (rng() % (m.size() / 512))), 512);
    EXPECT_EQ(dos_cache_mapped_bytes(), 0) << "not mapped again";
    ASSERT_EQ(dos_close(h), DOS_OK);

    write_file("S.DAT", m);
    ASSERT_EQ(dos_open("S.DAT", DOS_READ, &h), DOS_OK);
    for (int k = 0; k < 100; k++)
        dos_read_at(h, (int32_t)(512 * (rng() % (m.size() / 512))), 512);
    ASSERT_EQ(dos_cache_mapped_bytes(), (int64_t)m.size()) << "opened again: mapped again";
    dos_cache_limit(4u << 20);
    EXPECT_EQ(dos_cache_mapped_bytes(), 0);
    for (int k = 0; k < 200; k++) {
        size_t at = 512 * (rng() % (m.size() / 512));
        ASSERT_EQ(dos_read_at(h, (int32_t)at, 512), m.substr(at, 512));
    }
    EXPECT_EQ(dos_cache_mapped_bytes(), 0) << "a lower limit maps nothing";
    ASSERT_EQ(dos_close(h), DOS_OK);
}

// A SIGBUS that is not a copy from a mapping meets the action the program
// had before: the default ends it by the signal, a handler of its own runs.
void own_bus_handler(int)
{
    _exit(7);
}

void map_then_raise_bus(void (*before)(int))
{
    signal(SIGBUS, before);
    std::mt19937 rng(23);
    const std::string m = random_bytes(rng, 13u << 20);
    FILE *f = fopen("B.DAT", "wb");
    fwrite(m.data(), 1, m.size(), f);
    fclose(f);
    int h;
    if (dos_open("B.DAT", DOS_READ, &h) != DOS_OK)
        _exit(3);
    for (int k = 0; k < 100; k++)
        dos_read_at(h, (int32_t)(512 * (rng() % (m.size() / 512))), 512);
    if (dos_cache_mapped_bytes() == 0)
        _exit(4);
    raise(SIGBUS);
    _exit(5);
}

using DosCacheDeathTest = DosCacheTest;

TEST_F(DosCacheDeathTest, OtherBusErrorsMeetTheActionBefore)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(map_then_raise_bus(SIG_DFL), ::testing::KilledBySignal(SIGBUS), "");
    EXPECT_EXIT(map_then_raise_bus(own_bus_handler), ::testing::ExitedWithCode(7), "");
}

} // namespace
