// Index files: new-index bytes, create and open rules, the walk with equal
// and numeric keys, closing, the page path's error numbers, and damaged
// files (deep trees, stray page numbers, cycles, oversized counts).
#include "tests/dbf/dbf_fixture.h"

namespace
{

// An entry is laid out as child at byte 0, record number at byte 4 and key from byte 8, all
// packed. Child 0 makes it a leaf entry; inner entries hold the number of the page below.
struct RawEntry {
    int32_t child;
    int32_t recno;
    std::string key;
};

// A 512-byte key page with the given count field and entries.
std::string raw_page(int32_t count, const std::vector<RawEntry> &entries, int entry_size)
{
    std::string p(512, '\0');
    // The count is written as given, not taken from entries, so that a page can lie about itself.
    // It also has to differ on a sound inner page, whose count field is one below its number of
    // entries.
    put_u32le((uint8_t *)&p[0], (uint32_t)count);
    size_t off = 4;
    for (const RawEntry &e : entries) {
        // Entries start at byte 4, so 508 bytes are left for them: 56 entries of 9 bytes end at
        // byte 508, and a 57th would end at 517 and is dropped.
        if (off + entry_size > 512)
            break;
        put_u32le((uint8_t *)&p[off], (uint32_t)e.child);
        put_u32le((uint8_t *)&p[off + 4], (uint32_t)e.recno);
        // Only the key's own bytes are copied, so the key must fit in entry_size - 8; a shorter
        // one keeps the zeros of the fresh page behind it.
        memcpy(&p[off + 8], e.key.data(), e.key.size());
        off += entry_size;
    }
    return p;
}

// The defaults describe a sound index of one page: root 1, next free page 2, and 56 entries
// because 508 / 9 rounds down to 56. A test changes only the fields it is about.
struct RawHeader {
    int32_t root = 1, next_free = 2;
    int key_length = 1, max_keys = 56, key_type = 0, entry_size = 9;
};

std::string raw_index(const RawHeader &h, const std::vector<std::string> &pages)
{
    // The fields sit at bytes 0, 4 and 12 to 19; bytes 8 to 11 and 20 to 23 stay zero, as
    // ndx_create leaves them. The header fills 512 bytes, so page n begins at n * 512 and the
    // first element of pages is page 1.
    std::string s(512, '\0');
    put_u32le((uint8_t *)&s[0], (uint32_t)h.root);
    put_u32le((uint8_t *)&s[4], (uint32_t)h.next_free);
    put_u16le((uint8_t *)&s[12], (uint16_t)h.key_length);
    put_u16le((uint8_t *)&s[14], (uint16_t)h.max_keys);
    put_u16le((uint8_t *)&s[16], (uint16_t)h.key_type);
    put_u16le((uint8_t *)&s[18], (uint16_t)h.entry_size);
    // Four bytes take the terminating NUL along with the three letters.
    memcpy(&s[24], "KEY", 4);
    for (const std::string &p : pages)
        s += p;
    return s;
}

class IndexTest : public DbfTest
{
  protected:
    IndexFile *x = nullptr;

    // A failed ASSERT in here leaves only this helper, not the test that called it, so the test
    // goes on and reports what follows from the missing index too.
    void make(const char *name, int16_t key_length, char type = 'C')
    {
        ASSERT_EQ(ndx_create(name, "NAME", key_length, type), DBF_OK);
    }
    // An index of key length kl with keys i = 1..n ("K" + number), closed.
    void make_filled(const char *name, int kl, int n)
    {
        make(name, (int16_t)kl);
        ASSERT_EQ(ndx_open(name, &x), DBF_OK);
        for (int i = 1; i <= n; i++) {
            char text[16];
            // Multiplying by 7919 modulo 100003 scatters the keys without repeating one while n
            // stays below 100003, as the two numbers share no factor. For example i = 1 gives
            // K007919 and i = 13 gives 102947 - 100003, so K002944.
            snprintf(text, sizeof text, "K%06d", (i * 7919) % 100003);
            ASSERT_EQ(ndx_insert(x, key_of(text, kl).data(), i), DBF_OK);
        }
        ASSERT_EQ(ndx_close(x), DBF_OK);
        x = nullptr;
    }
};

TEST_F(IndexTest, NewIndexBytes)
{
    // An entry for a 25-byte key takes 8 + 25 = 33 bytes, and 508 / 33 gives 15 entries a page.
    // The file is two blocks long, the header and an empty root, which makes 2 the next free page.
    make("STREETS.KEY", 25);
    std::vector<uint8_t> b = data("STREETS.KEY");
    ASSERT_EQ(b.size(), 1024u);
    EXPECT_EQ(get_u32le(&b[0]), 1u);
    EXPECT_EQ(get_u32le(&b[4]), 2u);
    EXPECT_EQ(get_u32le(&b[8]), 0u);
    EXPECT_EQ(get_u16le(&b[12]), 25);
    EXPECT_EQ(get_u16le(&b[14]), 15);
    EXPECT_EQ(get_u16le(&b[16]), 0);
    EXPECT_EQ(get_u16le(&b[18]), 33);
    EXPECT_EQ(get_u32le(&b[20]), 0u);
    EXPECT_EQ(std::string((char *)&b[24], 5), std::string("NAME\0", 5));
    // The name and its NUL end at byte 28. All that follows must be zero, page 1 included, since
    // its zero count is what makes it an empty leaf.
    for (size_t i = 29; i < 1024; i++)
        ASSERT_EQ(b[i], 0) << i;
}

TEST_F(IndexTest, CreateRules)
{
    // Character keys may be 1 to 100 bytes long, and 100 still leaves 508 / 108 = 4 entries a
    // page, the least that ndx_open accepts. Types N and D ignore the length passed in and store
    // 8: 'd' with 300 gives entries of 16 bytes, 31 a page. The type letter may be in either case.
    static const struct {
        char type;
        int16_t length;
        int16_t status, error;
        int stored_length, max_keys, key_type, entry_size;
    } cases[] = {
        {'C', 25, DBF_OK, 0, 25, 15, 0, 33},   {'c', 10, DBF_OK, 0, 10, 28, 0, 18},
        {'C', 52, DBF_OK, 0, 52, 8, 0, 60},    {'C', 1, DBF_OK, 0, 1, 56, 0, 9},
        {'C', 100, DBF_OK, 0, 100, 4, 0, 108}, {'n', 25, DBF_OK, 0, 8, 31, 1, 16},
        {'N', 0, DBF_OK, 0, 8, 31, 1, 16},     {'D', 8, DBF_OK, 0, 8, 31, 1, 16},
        {'d', 300, DBF_OK, 0, 8, 31, 1, 16},   {'X', 10, DBF_FAIL, 1301, 0, 0, 0, 0},
        {'L', 10, DBF_FAIL, 1301, 0, 0, 0, 0}, {'C', 101, DBF_FAIL, 1302, 0, 0, 0, 0},
        {'C', 0, DBF_FAIL, 1302, 0, 0, 0, 0},  {'C', -5, DBF_FAIL, 1302, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(1, c.type) + " " + std::to_string(c.length));
        // The good rows expect 0, so the number left by an earlier row must not show through.
        dbf_error = 0;
        EXPECT_EQ(ndx_create("I.NDX", "EXPR", c.length, c.type), c.status);
        EXPECT_EQ(dbf_error, c.error);
        if (c.status != DBF_OK) {
            EXPECT_FALSE(dos_exists("I.NDX"));
            continue;
        }
        RawIndex ix(bytes("I.NDX"));
        EXPECT_EQ(ix.key_length, c.stored_length);
        EXPECT_EQ(ix.max_keys, c.max_keys);
        EXPECT_EQ(ix.key_type, c.key_type);
        EXPECT_EQ(ix.entry_size, c.entry_size);
        // The file has to go before the next row, or a refused creation would find it there and
        // fail the check that nothing was created.
        ASSERT_EQ(dos_delete("I.NDX"), DOS_OK);
    }
}

TEST_F(IndexTest, ExpressionLength)
{
    // 449 characters and a NUL fill 450 bytes from byte 24 on; one character more is refused. An
    // empty expression gets the same status and number as one that is too long, and neither leaves
    // a file.
    std::string e449(449, 'A'), e450(450, 'A');
    EXPECT_EQ(ndx_create("A.NDX", e449.c_str(), 10, 'C'), DBF_OK);
    EXPECT_EQ(bytes("A.NDX").substr(24, 450), e449 + '\0');
    EXPECT_EQ(ndx_create("B.NDX", e450.c_str(), 10, 'C'), NDX_EXPR_TOO_LONG);
    EXPECT_EQ(dbf_error, 1304);
    EXPECT_EQ(ndx_create("C.NDX", "", 10, 'C'), NDX_EXPR_TOO_LONG);
    EXPECT_EQ(dbf_error, 1304);
    EXPECT_FALSE(dos_exists("B.NDX"));
    EXPECT_FALSE(dos_exists("C.NDX"));
}

TEST_F(IndexTest, CreateFileFailures)
{
    static const struct {
        const char *what;
        DosOp op;
        DosFault kind;
        int16_t status, error;
    } cases[] = {
        {"create", DOS_OP_CREATE, DOS_FAULT_FAIL, DBF_FAIL, 1305},
        {"short write", DOS_OP_WRITE, DOS_FAULT_SHORT, DBF_WRITE_FAILED, 1306},
        {"write fails", DOS_OP_WRITE, DOS_FAULT_FAIL, DBF_WRITE_FAILED, 1306},
        {"close", DOS_OP_CLOSE, DOS_FAULT_FAIL, DBF_FAIL, 1307},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The fault hits the first call of that operation, which during ndx_create belongs to the
        // index file. It is cleared after each row so that it cannot strike in the next one.
        dos_fault_set(c.op, 1, c.kind);
        EXPECT_EQ(ndx_create("I.NDX", "NAME", 10, 'C'), c.status);
        EXPECT_EQ(dbf_error, c.error);
        dos_fault_clear();
    }
    // The failing allocation has to come back as a status here, and no file may be left under the
    // new name.
    mem_no_abort = 1;
    mem_fail_next(1);
    EXPECT_EQ(ndx_create("M.NDX", "NAME", 10, 'C'), DBF_FAIL);
    EXPECT_EQ(dbf_error, 1303);
    EXPECT_FALSE(dos_exists("M.NDX"));
}

TEST_F(IndexTest, OpenChecks)
{
    RawHeader good;
    std::string leaf = raw_page(1, {{0, 5, "A"}}, 9);
    // Each row starts from a copy of the sound header and spoils it in one respect, so the error
    // number can be tied to that one field. The rows can be plain function pointers because their
    // lambdas capture nothing.
    auto with = [&](void (*change)(RawHeader &)) {
        RawHeader h = good;
        change(h);
        return raw_index(h, {leaf});
    };
    // The limits follow from the one-byte key: an entry needs at least 1 + 8 = 9 bytes, and 57
    // entries would need 4 + 57 * 9 = 517 bytes. The root must be at least 1 and below the next
    // free page. Only the low byte of the key type counts, so 256 opens as type 0.
    static const struct {
        const char *what;
        void (*change)(RawHeader &);
        int16_t status, error;
    } cases[] = {
        {"well formed", [](RawHeader &) {}, DBF_OK, 0},
        {"key type 2", [](RawHeader &h) { h.key_type = 2; }, NDX_BAD_KEY_TYPE, 1405},
        {"key type 256 (low byte 0)", [](RawHeader &h) { h.key_type = 256; }, DBF_OK, 0},
        {"key length 0", [](RawHeader &h) { h.key_length = 0; }, DBF_FAIL, 1406},
        {"entry size below key + 8", [](RawHeader &h) { h.entry_size = 8; }, DBF_FAIL, 1406},
        {"entry size rounded up", [](RawHeader &h) { h.entry_size = 12; }, DBF_OK, 0},
        {"entries overrun the page", [](RawHeader &h) { h.max_keys = 57; }, DBF_FAIL, 1406},
        {"fewer than 4 per page", [](RawHeader &h) { h.max_keys = 3; }, DBF_FAIL, 1406},
        {"numeric of key length 1", [](RawHeader &h) { h.key_type = 1; }, DBF_FAIL, 1406},
        {"root 0", [](RawHeader &h) { h.root = 0; }, DBF_FAIL, 1407},
        {"root at next free", [](RawHeader &h) { h.root = 2; }, DBF_FAIL, 1407},
        {"negative next free", [](RawHeader &h) { h.next_free = -3; }, DBF_FAIL, 1407},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string file = with(c.change);
        // With 12-byte entries the default 56 would need 4 + 56 * 12 = 676 bytes and be refused
        // for that alone. This row therefore gets its own file with 42 entries (4 + 42 * 12 = 508)
        // and a page laid out with the same stride.
        if (!strcmp(c.what, "entry size rounded up"))
            file = raw_index(
                [] {
                    RawHeader h;
                    h.entry_size = 12;
                    h.max_keys = 42;
                    return h;
                }(),
                {raw_page(1, {{0, 5, "A"}}, 12)});
        write_file("I.NDX", file);
        dbf_error = 0;
        // Counted after write_file, so that a refused open must account for exactly one close: its
        // own file handle, neither leaked nor closed twice.
        int closes = dos_op_count(DOS_OP_CLOSE);
        EXPECT_EQ(ndx_open("I.NDX", &x), c.status);
        if (!strcmp(c.what, "entry size rounded up")) {
            // Entries wider than the key are read at their own stride.
            EXPECT_EQ(dbf_error, 0);
            std::vector<Pair> w = walk(x);
            ASSERT_EQ(w.size(), 1u);
            EXPECT_EQ(w[0].recno, 5);
            EXPECT_EQ(ndx_close(x), DBF_OK);
            continue;
        }
        EXPECT_EQ(dbf_error, c.error);
        if (c.status == DBF_OK) {
            EXPECT_EQ(ndx_close(x), DBF_OK);
        } else {
            EXPECT_EQ(dos_op_count(DOS_OP_CLOSE), closes + 1);
            for (const IndexFile &s : ndx_slots)
                EXPECT_FALSE(s.in_use);
        }
    }
    EXPECT_EQ(ndx_open("NONE.NDX", &x), DBF_FAIL);
    EXPECT_EQ(dbf_error, 1402);
    // One byte less than a header. A short file and a failing read end in the same number.
    write_file("SHORT.NDX", std::string(511, '\0'));
    EXPECT_EQ(ndx_open("SHORT.NDX", &x), DBF_FAIL);
    EXPECT_EQ(dbf_error, 1404);
    make("I.NDX", 10);
    dos_fault_set(DOS_OP_READ, 1);
    EXPECT_EQ(ndx_open("I.NDX", &x), DBF_FAIL);
    EXPECT_EQ(dbf_error, 1404);
    mem_no_abort = 1;
    mem_fail_next(1);
    EXPECT_EQ(ndx_open("I.NDX", &x), DBF_FAIL);
    EXPECT_EQ(dbf_error, 1403);
    // A failure at any of these stages must give the slot back; otherwise ten failed opens would
    // use up the whole table.
    for (const IndexFile &s : ndx_slots)
        EXPECT_FALSE(s.in_use);
}

TEST_F(IndexTest, SlotsRunOutAtTen)
{
    make("I.NDX", 10);
    IndexFile *h[10];
    for (int i = 0; i < 10; i++)
        ASSERT_EQ(ndx_open("I.NDX", &h[i]), DBF_OK);
    EXPECT_EQ(ndx_open("I.NDX", &x), DBF_FAIL);
    EXPECT_EQ(dbf_error, 1401);
    EXPECT_EQ(ndx_close(h[3]), DBF_OK);
    EXPECT_EQ(ndx_open("I.NDX", &x), DBF_OK);
    // The freed slot is handed out again, so x and h[3] are the same handle. That is why the loop
    // below closes each element of h and x needs no close of its own.
    EXPECT_EQ(x, h[3]);
    for (IndexFile *i : h)
        EXPECT_EQ(ndx_close(i), DBF_OK);
}

// Every operation that takes a handle refuses one that is not an open slot
// before it reads through it: a closed slot, records that are not slots
// (zeroed, or a copy marked in use), a misaligned pointer and null.
TEST_F(IndexTest, BadHandles)
{
    make("I.NDX", 1);
    ASSERT_EQ(ndx_open("I.NDX", &x), DBF_OK);
    ASSERT_EQ(ndx_close(x), DBF_OK);
    IndexFile zeroed = {};
    IndexFile in_use = {};
    in_use.in_use = 1;
    // The buffer is aligned for an IndexFile, so one byte further on is certainly misaligned, and
    // the extra byte keeps the whole record inside it. Being static it starts as zeros, which lets
    // the end of the test detect a stray write.
    alignas(IndexFile) static uint8_t raw[sizeof(IndexFile) + 1];
    IndexFile *misaligned = reinterpret_cast<IndexFile *>(raw + 1);
    IndexFile *handles[] = {x, &zeroed, &in_use, misaligned, nullptr};

    char key[8] = "A";
    int32_t r;
    uint8_t entries[16] = {};
    int16_t finding = -1;
    // The lambdas bring operations with different parameters to one signature, so that each handle
    // can be run through each operation in a double loop.
    static const struct {
        const char *name;
        int16_t (*op)(IndexFile *h, char *key, int32_t *r, uint8_t *entries, int16_t *finding);
        int16_t refused; // what the operation returns for a refused handle
    } ops[] = {
        {"close",
         [](IndexFile *h, char *, int32_t *, uint8_t *, int16_t *) { return ndx_close(h); },
         DBF_FAIL},
        {"rewind",
         [](IndexFile *h, char *, int32_t *, uint8_t *, int16_t *) { return ndx_rewind(h); },
         DBF_FAIL},
        {"next",
         [](IndexFile *h, char *k, int32_t *rn, uint8_t *, int16_t *) {
             return ndx_next(h, k, rn);
         },
         DBF_FAIL},
        {"flush",
         [](IndexFile *h, char *, int32_t *, uint8_t *, int16_t *) { return ndx_flush(h); },
         DBF_FAIL},
        {"insert",
         [](IndexFile *h, char *k, int32_t *, uint8_t *, int16_t *) { return ndx_insert(h, k, 1); },
         DBF_FAIL},
        {"load_page",
         [](IndexFile *h, char *, int32_t *, uint8_t *, int16_t *) { return ndx_load_page(h, 1); },
         DBF_FAIL},
        {"insert_into",
         [](IndexFile *h, char *k, int32_t *, uint8_t *, int16_t *) {
             uint8_t *rep = nullptr, *right = nullptr;
             int16_t rc = ndx_insert_into(h, 1, 1, (const uint8_t *)k, &rep, &right);
             EXPECT_EQ(rep, nullptr);
             EXPECT_EQ(right, nullptr);
             return rc;
         },
         DBF_FAIL},
        {"compare_keys",
         [](IndexFile *h, char *k, int32_t *, uint8_t *, int16_t *) {
             // "A" and "B" differ, so NDX_EQUAL can only come from the refusal. This operation and
             // ndx_find_slot have no failure status among their results: a caller learns of a bad
             // handle from dbf_error.
             return ndx_compare_keys(h, (const uint8_t *)k, (const uint8_t *)"B");
         },
         NDX_EQUAL},
        {"find_slot",
         [](IndexFile *h, char *k, int32_t *, uint8_t *e, int16_t *f) {
             return ndx_find_slot(h, e, 1, 1, (const uint8_t *)k, f);
         },
         0},
        {"discard_path",
         [](IndexFile *h, char *, int32_t *, uint8_t *, int16_t *) {
             ndx_discard_path(h);
             // ndx_discard_path returns nothing to compare, so the wrapper supplies a value of its
             // own; the row shows that the call comes back and leaves the records alone.
             return (int16_t)-7;
         },
         -7},
    };
    for (size_t i = 0; i < sizeof handles / sizeof handles[0]; i++) {
        for (const auto &o : ops) {
            SCOPED_TRACE(testing::Message() << "handle " << i << ", " << o.name);
            dbf_error = 0;
            EXPECT_EQ(o.op(handles[i], key, &r, entries, &finding), o.refused);
            if (strcmp(o.name, "discard_path") != 0) {
                EXPECT_EQ(dbf_error, 1590);
            }
        }
        // The check itself answers 1 for a bad handle, not DBF_FAIL.
        EXPECT_EQ(ndx_check_index(handles[i]), 1);
    }
    // Nothing was written through the records that are not slots.
    EXPECT_EQ(finding, -1);
    EXPECT_EQ(zeroed.in_use, 0);
    EXPECT_EQ(in_use.root_page, 0);
    for (uint8_t b : raw)
        EXPECT_EQ(b, 0);
}

// The keys go in as B3, A7, A2 and must come out as A2, A7, B3: the record number decides between
// equal keys.
TEST_F(IndexTest, WalkOrdersByKeyThenRecord)
{
    make("I.NDX", 1);
    ASSERT_EQ(ndx_open("I.NDX", &x), DBF_OK);
    ASSERT_EQ(ndx_insert(x, "B", 3), DBF_OK);
    ASSERT_EQ(ndx_insert(x, "A", 7), DBF_OK);
    ASSERT_EQ(ndx_insert(x, "A", 2), DBF_OK);
    ASSERT_EQ(ndx_rewind(x), DBF_OK);
    // One char is the whole buffer, as the key length is 1 and ndx_next adds no terminator.
    char k = 0;
    int32_t r = 0;
    static const struct {
        char key;
        int32_t recno;
    } expect[] = {{'A', 2}, {'A', 7}, {'B', 3}};
    for (const auto &e : expect) {
        ASSERT_EQ(ndx_next(x, &k, &r), DBF_OK);
        EXPECT_EQ(k, e.key);
        EXPECT_EQ(r, e.recno);
    }
    EXPECT_EQ(ndx_next(x, &k, &r), NDX_END);
    EXPECT_EQ(dbf_error, 2010);
    // The end is sticky: a further call reports it again and does not wrap round to the first key.
    // Only ndx_rewind starts the walk anew.
    EXPECT_EQ(ndx_next(x, &k, &r), NDX_END);
    ASSERT_EQ(ndx_rewind(x), DBF_OK);
    ASSERT_EQ(ndx_next(x, &k, &r), DBF_OK);
    EXPECT_EQ(k, 'A');
    EXPECT_EQ(r, 2);
    ASSERT_EQ(ndx_close(x), DBF_OK);
    // The same after reopening.
    ASSERT_EQ(ndx_open("I.NDX", &x), DBF_OK);
    std::vector<Pair> w = walk(x);
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[2], (Pair{"B", 3}));
    ASSERT_EQ(ndx_close(x), DBF_OK);
}

TEST_F(IndexTest, EmptyIndexStaysBeforeTheFirstKey)
{
    make("I.NDX", 4);
    ASSERT_EQ(ndx_open("I.NDX", &x), DBF_OK);
    char k[4];
    int32_t r;
    // An empty root has a status of its own, NDX_EMPTY_PAGE, not NDX_END, and asking again gives
    // the same answer. A caller that loops until NDX_END alone would not stop on an empty index.
    EXPECT_EQ(ndx_next(x, k, &r), NDX_EMPTY_PAGE);
    EXPECT_EQ(dbf_error, 2020);
    EXPECT_EQ(ndx_next(x, k, &r), NDX_EMPTY_PAGE);
    ASSERT_EQ(ndx_insert(x, "ABCD", 1), DBF_OK);
    ASSERT_EQ(ndx_rewind(x), DBF_OK);
    EXPECT_EQ(ndx_next(x, k, &r), DBF_OK);
    EXPECT_EQ(ndx_next(x, k, &r), NDX_END);
    ASSERT_EQ(ndx_close(x), DBF_OK);
}

TEST_F(IndexTest, NumericKeysOrderByValue)
{
    make("N.NDX", 0, 'N');
    ASSERT_EQ(ndx_open("N.NDX", &x), DBF_OK);
    // The values mix signs and very large and very small magnitudes, so that an order by bytes or
    // by magnitude would show: -1e300 must come first, and 0 must fall between -0.001 and 1e-300.
    static const double values[] = {10, 0.25, -1.5, -1e300, 3, -0.001, 1e-300, 0, 2.5e10, -7};
    int32_t r = 1;
    for (double v : values)
        ASSERT_EQ(ndx_insert(x, numeric_key(v).data(), r++), DBF_OK);
    std::vector<Pair> w = walk(x);
    static const double sorted[] = {-1e300, -7, -1.5, -0.001, 0, 1e-300, 0.25, 3, 10, 2.5e10};
    ASSERT_EQ(w.size(), 10u);
    for (size_t i = 0; i < w.size(); i++)
        EXPECT_EQ(w[i].key, numeric_key(sorted[i])) << i;
    ASSERT_EQ(ndx_close(x), DBF_OK);
}

// Only walking, however deep the tree: the file stays byte for byte.
TEST_F(IndexTest, CloseAfterWalkingWritesNothing)
{
    // Two levels hold at most 15 * 15 = 225 keys of this length, so 600 force a third level.
    make_filled("I.NDX", 25, 600);
    std::string before = bytes("I.NDX");
    int height = 0;
    std::vector<Pair> pairs = check_tree(RawIndex(before), &height);
    EXPECT_GE(height, 3);
    ASSERT_EQ(ndx_open("I.NDX", &x), DBF_OK);
    // Both counters are taken after the open, which keeps its header read out of the sums. Pages
    // are numbered from 1, so next_free - 1 is the number of pages the walk has to read.
    int writes = dos_op_count(DOS_OP_WRITE);
    int reads = dos_op_count(DOS_OP_READ);
    std::vector<Pair> w = walk(x);
    EXPECT_EQ(w, pairs);
    // One cached page per level: every page is read once.
    EXPECT_EQ(dos_op_count(DOS_OP_READ) - reads, RawIndex(before).next_free - 1);
    ASSERT_EQ(ndx_close(x), DBF_OK);
    EXPECT_EQ(dos_op_count(DOS_OP_WRITE), writes);
    EXPECT_EQ(bytes("I.NDX"), before);
}

TEST_F(IndexTest, PageLoadFailures)
{
    make_filled("I.NDX", 25, 100); // two levels
    static const struct {
        const char *what;
        DosOp op;
        int nth;
        int16_t error;
    } cases[] = {
        {"seek", DOS_OP_SEEK, 1, 2704},
        {"read", DOS_OP_READ, 1, 2705},
        {"seek of the child", DOS_OP_SEEK, 2, 2704},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(ndx_open("I.NDX", &x), DBF_OK);
        // Armed after the open, whose own header read would otherwise use up the fault. The
        // descent loads the root first, so the second seek is the one for the child.
        dos_fault_set(c.op, c.nth);
        char k[25];
        int32_t r;
        EXPECT_EQ(ndx_next(x, k, &r), DBF_FAIL);
        EXPECT_EQ(dbf_error, c.error);
        EXPECT_EQ(x->top, -1); // the path was discarded
        dos_fault_clear();
        // A failed load does not spoil the handle: with the path discarded, the pages are read
        // afresh and the walk finds all 100 keys.
        EXPECT_EQ(walk(x).size(), 100u);
        ASSERT_EQ(ndx_close(x), DBF_OK);
    }
    ASSERT_EQ(ndx_open("I.NDX", &x), DBF_OK);
    mem_no_abort = 1;
    mem_fail_next(1);
    char k[25];
    int32_t r;
    EXPECT_EQ(ndx_next(x, k, &r), DBF_FAIL);
    EXPECT_EQ(dbf_error, 2703);
    ASSERT_EQ(ndx_close(x), DBF_OK);
}

// A changed page displaced from its level is written back first.
TEST_F(IndexTest, WriteBackFailures)
{
    make_filled("I.NDX", 25, 100);
    static const struct {
        const char *what;
        DosOp op;
        DosFault kind;
        int16_t status, error;
    } cases[] = {
        {"seek", DOS_OP_SEEK, DOS_FAULT_FAIL, DBF_FAIL, 2701},
        {"short write", DOS_OP_WRITE, DOS_FAULT_SHORT, DBF_WRITE_FAILED, 2702},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(ndx_open("I.NDX", &x), DBF_OK);
        // A key going into the last leaf leaves that leaf changed in the path.
        ASSERT_EQ(ndx_insert(x, key_of("Z", 25).data(), 1), DBF_OK);
        // Level 0 is the root and level 1 the leaf, as 100 keys make two levels. Without a changed
        // page here the fault below would have no write back to hit.
        ASSERT_TRUE(x->path[1].flags & LVL_DIRTY);
        ASSERT_EQ(ndx_rewind(x), DBF_OK);
        dos_fault_set(c.op, 1, c.kind);
        char k[25];
        int32_t r;
        // Going down to the first leaf displaces it.
        EXPECT_EQ(ndx_next(x, k, &r), DBF_FAIL);
        // ndx_next answers DBF_FAIL in both rows, even for the short write; the error number tells
        // them apart. The direct call of ndx_load_page below does return DBF_WRITE_FAILED.
        EXPECT_EQ(dbf_error, c.error);
        dos_fault_clear();
        ASSERT_EQ(ndx_close(x), DBF_OK);
    }
    // The walk at the top level returns the status itself.
    ASSERT_EQ(ndx_open("I.NDX", &x), DBF_OK);
    ASSERT_EQ(ndx_insert(x, key_of("Z", 25).data(), 1), DBF_OK);
    // cur selects the level that ndx_load_page fills. Setting it to 1 aims the load at the changed
    // leaf, which must be written out before page 1 can take its place.
    x->cur = 1;
    dos_fault_set(DOS_OP_WRITE, 1, DOS_FAULT_SHORT);
    EXPECT_EQ(ndx_load_page(x, 1), DBF_WRITE_FAILED);
    EXPECT_EQ(dbf_error, 2702);
    dos_fault_clear();
    ndx_discard_path(x);
    ASSERT_EQ(ndx_close(x), DBF_OK);
}

TEST_F(IndexTest, FlushAndCloseFailures)
{
    // One key leaves the header as it was, so the first seek and write of the close belong to the
    // leaf. A page holds 508 / 60 = 8 entries, so the ninth key splits the root and changes the
    // header; those rows count on the first seek and write of the close being the header's.
    static const struct {
        const char *what;
        int keys; // 1: one changed leaf; 9 on key length 52: a root split
        DosOp op;
        int nth;
        DosFault kind;
        int16_t status, error;
    } cases[] = {
        {"flush seek", 1, DOS_OP_SEEK, 1, DOS_FAULT_FAIL, DBF_FAIL, 2801},
        {"flush short write", 1, DOS_OP_WRITE, 1, DOS_FAULT_SHORT, DBF_WRITE_FAILED, 2802},
        {"header seek", 9, DOS_OP_SEEK, 1, DOS_FAULT_FAIL, DBF_WRITE_FAILED, 1503},
        {"header short write", 9, DOS_OP_WRITE, 1, DOS_FAULT_SHORT, DBF_WRITE_FAILED, 1503},
        {"close", 1, DOS_OP_CLOSE, 1, DOS_FAULT_FAIL, DBF_FAIL, 1504},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        make("I.NDX", 52);
        ASSERT_EQ(ndx_open("I.NDX", &x), DBF_OK);
        for (int i = 1; i <= c.keys; i++)
            ASSERT_EQ(ndx_insert(x, key_of(std::to_string(i), 52).data(), i), DBF_OK);
        dos_fault_set(c.op, c.nth, c.kind);
        dbf_error = 0;
        EXPECT_EQ(ndx_close(x), c.status);
        EXPECT_EQ(dbf_error, c.error);
        // The slot is released even when the close fails. The handle is dead from then on, and a
        // second ndx_close would be refused.
        EXPECT_FALSE(x->in_use);
        dos_fault_clear();
    }
    // ndx_flush on its own writes every changed page and keeps them cached.
    make("I.NDX", 52);
    ASSERT_EQ(ndx_open("I.NDX", &x), DBF_OK);
    ASSERT_EQ(ndx_insert(x, key_of("A", 52).data(), 1), DBF_OK);
    ASSERT_EQ(ndx_flush(x), DBF_OK);
    EXPECT_EQ(x->path[0].flags & LVL_DIRTY, 0);
    EXPECT_EQ(RawIndex(bytes("I.NDX")).count(1), 1);
    // The flush left no changed page and one key did not alter the header, so the close has
    // nothing more to write.
    int writes = dos_op_count(DOS_OP_WRITE);
    ASSERT_EQ(ndx_close(x), DBF_OK);
    EXPECT_EQ(dos_op_count(DOS_OP_WRITE), writes);
}

// The pages reach the disk late (at ndx_flush and ndx_close at the
// latest), and the header after them: a disk that refuses them fails the
// flush and the close with the flush's number, and the header on disk
// still describes the index as it was.
TEST_F(IndexTest, ADiskRefusingThePagesFailsTheFlushAndTheClose)
{
    make("I.NDX", 52);
    std::string before = bytes("I.NDX");
    ASSERT_EQ(ndx_open("I.NDX", &x), DBF_OK);
    {
        // The limit lives only as long as this block, so the file is read back below without it.
        // 200 keys at 8 a page need at least 25 leaves, far more than the three pages that fit.
        FileSizeLimit limit(4 * 512); // the header, the first leaf and two more pages
        ASSERT_TRUE(limit.ok());
        for (int i = 1; i <= 200; i++)
            ASSERT_EQ(ndx_insert(x, key_of(std::to_string(1000 + i), 52).data(), i), DBF_OK);
        dbf_error = 0;
        EXPECT_EQ(ndx_flush(x), DBF_WRITE_FAILED);
        EXPECT_EQ(dbf_error, 2802);
        dbf_error = 0;
        // The failed flush does not count as done: the close meets the same refusal and reports it
        // again, but still frees the slot.
        EXPECT_EQ(ndx_close(x), DBF_WRITE_FAILED);
        EXPECT_EQ(dbf_error, 2802);
        EXPECT_FALSE(x->in_use);
    }
    std::string after = bytes("I.NDX");
    EXPECT_LE(after.size(), 4u * 512);
    EXPECT_EQ(after.substr(0, 512), before.substr(0, 512)) << "the header was not written";
}

// ---- Damaged files ----

struct BadCase {
    const char *what;
    std::string file;
    // DBF_OK as walk_status stands for a walk that gets to NDX_END; the test makes the
    // translation. An error of 0 means that the number is not compared.
    int16_t walk_status, walk_error;
    int16_t insert_status, insert_error;
};

// A chain of inner pages, each leading to the next through both entries.
std::string chain(int pages, int32_t last_child_to, int32_t next_free_extra = 0)
{
    RawHeader h;
    h.root = 1;
    h.next_free = pages + 1 + next_free_extra;
    std::vector<std::string> ps;
    for (int p = 1; p < pages; p++) {
        // Page p leads to p + 1, except that the last inner page leads to last_child_to. chain(40,
        // 40) is thus a straight descent to the leaf, while chain(5, 1) runs 1, 2, 3, 4 and back
        // to 1 and does not reach its leaf, page 5.
        int32_t c = p + 1 == pages ? last_child_to : p + 1;
        ps.push_back(raw_page(1, {{c, 1, "A"}, {c, 2, "B"}}, 9));
    }
    ps.push_back(raw_page(2, {{0, 1, "A"}, {0, 2, "B"}}, 9));
    return raw_index(h, ps);
}

// A well-formed but lopsided tree of the given depth: inner page p (level
// p - 1) leads to page p + 1 and to a leaf of its own; every key is "A",
// record numbers rise along the walk.
std::string deep_tree(int depth)
{
    RawHeader h;
    // Pages 1 to depth form the long descent, the last of them a leaf, and depth + 1 to 2 * depth
    // - 1 are the side leaves, which makes 2 * depth the next free page.
    h.next_free = 2 * depth;
    std::vector<std::string> ps(2 * depth - 1);
    auto side = [&](int p) { return depth + p; };
    // The highest record number below page p, which its parent's entry must carry. With depth 3,
    // page 3 holds records 1 and 2, page 2 adds side leaf 5 with record 3, and page 1 adds side
    // leaf 4 with record 4; the root's first entry therefore carries high(2) = 2 + 3 - 2 = 3.
    auto high = [&](int p) { return p == depth ? 2 : 2 + depth - p; };
    for (int p = 1; p < depth; p++)
        ps[p - 1] = raw_page(1, {{p + 1, high(p + 1), "A"}, {side(p), 2 + depth - p, "A"}}, 9);
    ps[depth - 1] = raw_page(2, {{0, 1, "A"}, {0, 2, "A"}}, 9);
    for (int p = 1; p < depth; p++)
        ps[side(p) - 1] = raw_page(1, {{0, 2 + depth - p, "A"}}, 9);
    return raw_index(h, ps);
}

std::vector<BadCase> bad_cases()
{
    std::vector<BadCase> cases;
    cases.push_back({"tree deeper than the path", chain(40, 40), DBF_FAIL, 2708, DBF_FAIL, 2708});
    cases.push_back({"32 levels are fine", deep_tree(32), DBF_OK, 0, DBF_OK, 0});
    // The walk starts down the long left side and needs a 33rd level. The insertion of "C", above
    // every key, turns at the root into the side leaf on level 2 and succeeds.
    cases.push_back({"33 levels", deep_tree(33), DBF_FAIL, 2708, DBF_OK, 0});
    cases.push_back({"child back to the root", chain(5, 1), DBF_FAIL, 2709, DBF_FAIL, 2709});
    cases.push_back({"child to itself", chain(3, 2), DBF_FAIL, 2709, DBF_FAIL, 2709});
    {
        RawHeader h;
        h.next_free = 3;
        // The walk takes the first entry and meets page 77, outside 1 to next_free - 1. The
        // insertion takes the last entry and finds page 2 in order.
        std::string f = raw_index(
            h, {raw_page(1, {{77, 1, "A"}, {2, 2, "B"}}, 9), raw_page(1, {{0, 1, "A"}}, 9)});
        cases.push_back({"child outside the index", f, DBF_FAIL, 2706, DBF_OK, 0});
        // Raising next_free to 100 lets child 50 pass the range check, so the failure moves on to
        // the read beyond the end of the file.
        h.next_free = 100;
        f = raw_index(h, {raw_page(1, {{50, 1, "A"}, {50, 2, "B"}}, 9)});
        cases.push_back({"child beyond the end of the file", f, DBF_FAIL, 2705, DBF_FAIL, 2705});
        h.next_free = 2;
        // Here both children are out of range, -4 below it and 2 equal to next_free, so the
        // insertion fails like the walk.
        f = raw_index(h, {raw_page(1, {{-4, 1, "A"}, {2, 2, "B"}}, 9)});
        cases.push_back({"negative child", f, DBF_FAIL, 2706, DBF_FAIL, 2706});
    }
    {
        RawHeader h;
        std::string f = raw_index(h, {raw_page(200, {{0, 1, "A"}}, 9)});
        cases.push_back({"leaf count above the page", f, DBF_FAIL, 2707, DBF_FAIL, 2707});
        // The low 16 bits of 0x100001 are 1, a believable count. The row fails as it should only
        // if all four bytes are checked.
        f = raw_index(h, {raw_page(0x100001, {{0, 1, "A"}}, 9)});
        cases.push_back({"count with high bytes", f, DBF_FAIL, 2707, DBF_FAIL, 2707});
        h.next_free = 3;
        // A count of 56 is right for a full leaf, but on an inner page it means 57 entries, which
        // would end at byte 517. The limit therefore depends on the kind of page, and child 2
        // makes this an inner one.
        f = raw_index(h, {raw_page(56, {{2, 1, "A"}}, 9), raw_page(1, {{0, 1, "A"}}, 9)});
        cases.push_back({"inner count one above the page", f, DBF_FAIL, 2707, DBF_FAIL, 2707});
    }
    {
        // Two entries leading to one leaf: the walk would repeat its keys.
        RawHeader h;
        h.next_free = 3;
        std::string f = raw_index(h, {raw_page(1, {{2, 1, "A"}, {2, 2, "B"}}, 9),
                                      raw_page(2, {{0, 1, "A"}, {0, 2, "B"}}, 9)});
        cases.push_back({"two entries to one leaf", f, DBF_FAIL, 2030, DBF_OK, 0});
        h.next_free = 2;
        f = raw_index(h, {raw_page(2, {{0, 1, "B"}, {0, 2, "A"}}, 9)});
        cases.push_back({"leaf out of order", f, DBF_FAIL, 2030, DBF_OK, 0});
        // The walk demands strictly rising pairs, so even a repeated pair stops it.
        f = raw_index(h, {raw_page(2, {{0, 1, "A"}, {0, 1, "A"}}, 9)});
        cases.push_back({"the same pair twice", f, DBF_FAIL, 2030, DBF_OK, 0});
    }
    {
        // An inner page whose entries lead to empty pages.
        RawHeader h;
        h.next_free = 3;
        std::string f =
            raw_index(h, {raw_page(1, {{2, 1, "A"}, {2, 2, "B"}}, 9), raw_page(0, {}, 9)});
        // Below the root an empty page is damage: the number is 2020 as for an empty index, but
        // the status is DBF_FAIL in place of NDX_EMPTY_PAGE.
        cases.push_back({"empty page below the root", f, DBF_FAIL, 2020, DBF_OK, 0});
    }
    return cases;
}

TEST_F(IndexTest, DamagedFilesFailCleanly)
{
    for (const BadCase &c : bad_cases()) {
        SCOPED_TRACE(c.what);
        write_file("BAD.NDX", c.file);
        // Each of these files has a header that passes the checks, so the damage comes to light
        // only when pages are loaded.
        ASSERT_EQ(ndx_open("BAD.NDX", &x), DBF_OK);
        int16_t end = -1;
        dbf_error = 0;
        std::vector<Pair> w = walk(x, &end);
        EXPECT_EQ(end, c.walk_status == DBF_OK ? (int16_t)NDX_END : c.walk_status);
        if (c.walk_error) {
            EXPECT_EQ(dbf_error, c.walk_error);
        }
        // The longest sound walk is the tree of 32 levels with 2 + 31 = 33 pairs. The bound shows
        // that a damaged file does not keep the walk going round.
        EXPECT_LE(w.size(), 60u);
        dbf_error = 0;
        // "C" lies above the "A" and "B" of these files, so the insertion goes down the right edge
        // while the walk begins on the left. That is why one can succeed where the other fails.
        EXPECT_EQ(ndx_insert(x, "C", 9), c.insert_status);
        if (c.insert_error) {
            EXPECT_EQ(dbf_error, c.insert_error);
        }
        // Whatever happened, the index closes and a later walk ends.
        walk(x, &end);
        EXPECT_NE(end, DBF_OK);
        ndx_close(x);
    }
}

// A path of 32 full levels: the root cannot split any further.
TEST_F(IndexTest, RootSplitWithTheFullPathFails)
{
    RawHeader h;
    h.key_length = 100;
    h.entry_size = 108;
    h.max_keys = 4;
    h.next_free = 33;
    std::vector<std::string> ps;
    std::string k = std::string(100, 'K');
    for (int p = 1; p <= 32; p++) {
        // All four entries of an inner page lead to the same next page. That is enough here, since
        // an insertion follows a single path and no walk is made.
        int32_t c = p == 32 ? 0 : p + 1;
        std::vector<RawEntry> e;
        for (int i = 1; i <= 4; i++)
            e.push_back({c, i, k});
        // Both numbers mean four entries, a full page: the leaf counts them all, an inner page one
        // fewer. The new key would thus split every level up to the root, whose split needs a 33rd
        // level.
        ps.push_back(raw_page(p == 32 ? 4 : 3, e, 108));
    }
    write_file("DEEP.NDX", raw_index(h, ps));
    ASSERT_EQ(ndx_open("DEEP.NDX", &x), DBF_OK);
    EXPECT_EQ(ndx_insert(x, std::string(100, 'A').data(), 1), DBF_FAIL);
    EXPECT_EQ(dbf_error, 1610);
    EXPECT_EQ(x->top, -1);
    ASSERT_EQ(ndx_close(x), DBF_OK);
}

} // namespace
