// DOS layer: the sector cache against a model of the files. Held and plain
// handles on a file larger than the cache and on a small one, page writes
// as the index library makes them and writes of any size and place, reads
// of pages and of anything, commits, reopens, creates that empty a file:
// every read and every end agrees with the model, the host file agrees
// with it after each commit, and so do the files after the last close.
// Then the hints around the cache: dos_commit, dos_prefetch and an image
// of a held file.
#include "tests/support/support.h"

#include <random>
#include <string>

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
    for (int step = 0; step < 30000; step++) {
        SCOPED_TRACE("step " + std::to_string(step));
        if (step % 1000 == 0) {
            ASSERT_TRUE(dos_cache_consistent());
            ASSERT_LE(dos_cache_sectors(), (int)(now / 512));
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
    for (ModelFile &f : files) {
        ASSERT_EQ(dos_close(f.plain), DOS_OK);
        ASSERT_EQ(dos_close(f.held), DOS_OK);
        EXPECT_TRUE(read_file(f.name) == f.bytes) << f.name << " after the last close";
    }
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

} // namespace
