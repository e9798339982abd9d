// Create and Delete, driven headless through their dialogs.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "dbf/dbf.h"
#include "dbf/dbf_int.h"
#include "dbf/ndx.h"
#include "frame/app.h"
#include "frame/mem.h"
#include "geo/mapfile.h"
#include "platform/dos.h"
#include "platform/kbd.h"
#include "tests/support/support.h"
#include "tests/support/ui_support.h"

namespace fs = std::filesystem;

namespace
{

class MapTest : public HeadlessTest
{
  protected:
    void SetUp() override
    {
        HeadlessTest::SetUp();
        ASSERT_EQ(dos_get_cwd(0, app_target_dir, sizeof app_target_dir), DOS_OK);
    }
    bool exists(const std::string &name) { return fs::exists(tmp / name); }
    void remove_set(const std::string &root)
    {
        for (const char *ext : map_extensions)
            fs::remove(tmp / (root + ext));
    }
};

std::string bytes(std::initializer_list<int> list)
{
    std::string s;
    for (int b : list)
        s.push_back((char)b);
    return s;
}

TEST_F(MapTest, CreateWritesTheFiveFilesOfANewMapfile)
{
    // Yes on the directory, a lower-case root, an empty description.
    push_keys("Enter \"street\" Enter Enter");
    EXPECT_EQ(run_operation(map_create), 0);
    EXPECT_EQ(kbd_pending(), 0u);
    EXPECT_EQ(prompt_text(), "Mapfile created");

    std::string geo = read_file("STREET.GEO");
    ASSERT_EQ(geo.size(), 164u);
    EXPECT_EQ(geo.substr(0, 9), std::string("STREET\0\r\n", 9));
    EXPECT_EQ(geo.substr(9, 21), std::string(21, '\0'));
    EXPECT_EQ(geo.substr(30, 48), std::string(geo_notice));
    EXPECT_EQ(geo.substr(78, 3), std::string("\0\r\n", 3));
    EXPECT_EQ(geo.substr(81, 45), std::string(45, '\0'));
    EXPECT_EQ(geo.substr(126, 6), bytes({0x00, 0x1A, 120, 0, 1, 0}));
    EXPECT_EQ(geo.substr(132, 18), std::string(18, '\0'));
    EXPECT_EQ(geo.substr(150, 8), bytes({4, 0, 2, 0, 6, 0, 0, 0}));
    EXPECT_EQ(geo.substr(158, 6), std::string(6, '\0'));

    EXPECT_EQ(read_file("STREET.LNK"), bytes({0x00, 0xFF, 0xFF}));

    // The street table: five fields, one record.
    std::string str = read_file("STREET.STR");
    const size_t header = 32 + 32 * 5 + 2;
    ASSERT_EQ(str.size(), header + 28 + 1);
    EXPECT_EQ((uint8_t)str[0], 0x03);
    EXPECT_EQ(str.substr(4, 4), bytes({1, 0, 0, 0}));
    EXPECT_EQ(str.substr(8, 4), bytes({(int)header, 0, 28, 0}));
    EXPECT_EQ(str.substr(32, 6), std::string("SPDIR\0", 6));
    EXPECT_EQ(str.substr(32 + 4 * 32, 5), std::string("LIST\0", 5));
    std::string record =
        std::string(" \0\0\x2C", 4) + "UNNAMED" + std::string(13, ' ') + bytes({1, 0, 0, 0});
    EXPECT_EQ(str.substr(header, 28), record);
    EXPECT_EQ((uint8_t)str.back(), 0x1A);

    // The street name index: one key for record 1.
    IndexFile *x = nullptr;
    ASSERT_EQ(ndx_open("STREET.KEY", &x), DBF_OK);
    ASSERT_EQ(ndx_rewind(x), DBF_OK);
    uint8_t key[25];
    int32_t recno = 0;
    ASSERT_EQ(ndx_next(x, key, &recno), DBF_OK);
    EXPECT_EQ(recno, 1);
    EXPECT_EQ(std::string((char *)key, 25),
              bytes({0xFF, 0xFF, 0xFF, 0xFF, 'U'}) + "UNNAMED" + std::string(13, ' '));
    EXPECT_NE(ndx_next(x, key, &recno), DBF_OK);
    ndx_close(x);

    // The boundary information file: the version row.
    std::string bif = read_file("STREET.BIF");
    const size_t bif_header = 32 + 32 * 4 + 2;
    ASSERT_EQ(bif.size(), bif_header + 53 + 1);
    std::string version = std::string(" ") + BIF_VERSION_TEXT + std::string(6, '\0') +
                          bytes({0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0});
    EXPECT_EQ(bif.substr(bif_header, 53), version);
}

TEST_F(MapTest, DescriptionFillsItsField)
{
    static const struct {
        const char *typed;
        const char *stored;
    } cases[] = {
        {"TEST", "TEST"},
        {"abcdefghijklmnopqrstuvwxyz0", "abcdefghijklmnopqrstuvwxyz0"}, // 27: fills the field
        {"  Main roads  ", "Main roads"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        push_keys(std::string("Enter X Enter \"") + c.typed + "\" Enter");
        ASSERT_EQ(run_operation(map_create), 0);
        std::string geo = read_file("X.GEO");
        size_t n = strlen(c.stored);
        EXPECT_EQ(geo.substr(0, n), c.stored);
        EXPECT_EQ(geo.substr(n, 3), std::string("\0\r\n", 3));
        EXPECT_EQ(geo.substr(n + 3, 27 - n), std::string(27 - n, '\0'));
        EXPECT_EQ(geo.substr(30, 48), std::string(geo_notice));
        remove_set("X");
    }
}

TEST_F(MapTest, OverwriteQuestionGuardsExistingFiles)
{
    write_file("CITY.GEO", "old");
    write_file("CITY.LNK", "old");
    static const struct {
        const char *answer;
        int code;
    } cases[] = {{"n", APP_ABORT_ESC}, {"Esc", APP_ABORT_ESC}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.answer);
        push_keys(std::string("Enter city Enter ") + c.answer);
        EXPECT_EQ(run_operation(map_create), c.code);
        EXPECT_EQ(read_file("CITY.GEO"), "old");
        EXPECT_EQ(read_file("CITY.LNK"), "old");
        EXPECT_FALSE(exists("CITY.STR"));
    }
    push_keys("Enter city Enter y Enter");
    EXPECT_EQ(run_operation(map_create), 0);
    EXPECT_EQ(read_file("CITY.GEO").size(), 164u);
}

TEST_F(MapTest, OverwriteListShowsOnlyThePathsThatExist)
{
    write_file("CITY.GEO", "old");
    write_file("CITY.LNK", "old");
    char dir[132];
    ASSERT_EQ(dos_get_cwd(0, dir, sizeof dir), DOS_OK);
    std::string geo = std::string(dir) + "\\CITY.GEO";
    std::string lnk = std::string(dir) + "\\CITY.LNK";
    // Stop at the question by running out of keys there.
    push_keys("Enter city Enter");
    EXPECT_THROW(map_create(), KbdStarved);
    int width = std::max(14, (int)geo.size() + 2);
    int col = width > 14 ? (80 - width) / 2 : 33;
    EXPECT_EQ(cells_text(col + 1, 10, (int)geo.size()), geo);
    EXPECT_EQ(cells_text(col + 1, 11, (int)lnk.size()), lnk);
    EXPECT_EQ(cells_text(col + 1, 12, 4), "    ");
}

TEST_F(MapTest, RootOfBlanksCannotBeCreated)
{
    // The field counts three characters, the root is empty: no root was
    // given, and Create ends there as for an empty field (the key for a
    // description question stays unread).
    push_keys("Enter \"   \" Enter Enter");
    EXPECT_EQ(run_operation(map_create), 0);
    EXPECT_EQ(kbd_pending(), 1u);
    EXPECT_EQ(prompt_text(), "");
    EXPECT_TRUE(fs::is_empty(tmp));
}

// A root that DOS cannot hold would give files that Delete and the file
// lists never see: it is refused with a message and asked for again, and
// nothing is written.
TEST_F(MapTest, RootsThatDosCannotHoldAreAskedAgain)
{
    static const char *const roots[] = {"a b", "x;y", "a+b", "[x]",  "a\"b", "a.b",
                                        "a,b", "a*",  "a?",  "a<b",  "a=b",  "a>b",
                                        "a|b", "a:b", "a/b", "a\\b", "a]"};
    for (const char *root : roots) {
        SCOPED_TRACE(root);
        std::string typed = root;
        std::string shown = typed;
        for (char &c : shown)
            c = (char)toupper((unsigned char)c);
        // The refused root, then the field again: Esc there leaves Create.
        push_keys("Enter");
        kbd_push_text(typed);
        push_keys("Enter Esc");
        take_tones();
        EXPECT_EQ(run_operation(map_create), 0);
        EXPECT_EQ(kbd_pending(), 0u) << "the field was not asked again";
        EXPECT_FALSE(take_tones().empty()) << "no error beep";
        EXPECT_TRUE(fs::is_empty(tmp));

        // With the message on the prompt line, the field shows the root
        // again; mended, it makes the mapfile of the mended root.
        push_keys("Enter");
        kbd_push_text(typed);
        push_keys("Enter");
        EXPECT_THROW(map_create(), KbdStarved);
        EXPECT_EQ(prompt_text(), "*** INVALID FILE NAME:  '" + shown + "' ***");
        EXPECT_NE(row_text(18).find("[" + shown), std::string::npos) << row_text(18);
        drain_saved_areas();
        push_keys("Enter");
        kbd_push_text(typed);
        push_keys("Enter AltD ok Enter Enter");
        EXPECT_EQ(run_operation(map_create), 0);
        EXPECT_EQ(prompt_text(), "Mapfile created");
        EXPECT_TRUE(exists("OK.GEO"));
        remove_set("OK");
        EXPECT_TRUE(fs::is_empty(tmp));
    }
}

TEST_F(MapTest, NoQuestionWhenNoFileExists)
{
    // Only the keys for directory, root and description: a question would
    // run out of keys.
    push_keys("Enter new Enter Enter");
    EXPECT_EQ(run_operation(map_create), 0);
    EXPECT_TRUE(exists("NEW.GEO"));
}

TEST_F(MapTest, LeavingTheRootEmptyOrEscWritesNothing)
{
    for (const char *keys : {"Enter Enter", "Enter Esc"}) {
        SCOPED_TRACE(keys);
        push_keys(keys);
        EXPECT_EQ(run_operation(map_create), 0);
        EXPECT_TRUE(fs::is_empty(tmp));
        EXPECT_EQ(prompt_text(), "");
    }
    push_keys("Enter x Enter Esc");
    EXPECT_EQ(run_operation(map_create), APP_ABORT_ESC);
    EXPECT_TRUE(fs::is_empty(tmp));
    push_keys("Esc");
    EXPECT_EQ(run_operation(map_create), APP_ABORT_ESC);
}

// Fails the 1st, 2nd, 3rd ... call of each file operation until Create
// gets through: every failure ends with a message and abort code 1, none
// is reported as success.
TEST_F(MapTest, EveryFailingFileCallShowsItsMessage)
{
    static const char *const messages[] = {
        "ERROR creating mapfile ",
        "ERROR creating street file ",
        "ERROR accessing street file ",
        "ERROR creating street index file ",
        "ERROR opening street index file ",
        "ERROR writing dbf record",
        "ERROR writing ndx record",
        "ERROR creating link file ",
        "ERROR creating boundary information file ",
        "ERROR accessing boundary information file ",
        "ERROR writing to boundary information file ",
    };
    for (DosOp op : {DOS_OP_CREATE, DOS_OP_OPEN, DOS_OP_WRITE, DOS_OP_CLOSE, DOS_OP_SEEK}) {
        int failures = 0;
        for (int nth = 1;; nth++) {
            SCOPED_TRACE(testing::Message() << "op " << op << " call " << nth);
            ASSERT_LT(nth, 100);
            remove_set("M");
            push_keys("Enter m Enter Enter");
            dos_fault_set(op, nth);
            int code = run_operation(map_create);
            dos_fault_clear();
            kbd_clear();
            if (code == 0) {
                EXPECT_EQ(prompt_text(), "Mapfile created");
                break;
            }
            failures++;
            ASSERT_EQ(code, APP_ABORT_ERROR);
            std::string shown = prompt_text();
            bool known = false;
            for (const char *m : messages)
                known = known || shown.rfind(m, 0) == 0;
            EXPECT_TRUE(known) << shown;
        }
        if (op == DOS_OP_CREATE) {
            EXPECT_EQ(failures, 5);
        }
    }
}

// Whatever call fails (on a full disk a write or close, in a read-only
// directory the first create), a failed Create leaves no file of the new
// mapfile behind: the directory holds the whole mapfile or none of it.
TEST_F(MapTest, AFailedCreateLeavesNoPartOfTheMapfile)
{
    static const struct {
        DosOp op;
        DosFault kind;
    } faults[] = {
        {DOS_OP_CREATE, DOS_FAULT_FAIL}, {DOS_OP_OPEN, DOS_FAULT_FAIL},
        {DOS_OP_READ, DOS_FAULT_FAIL},   {DOS_OP_WRITE, DOS_FAULT_FAIL},
        {DOS_OP_WRITE, DOS_FAULT_SHORT}, {DOS_OP_SEEK, DOS_FAULT_FAIL},
        {DOS_OP_CLOSE, DOS_FAULT_FAIL},
    };
    int failures = 0;
    for (const auto &f : faults) {
        for (int nth = 1;; nth++) {
            SCOPED_TRACE(testing::Message()
                         << "op " << f.op << " kind " << f.kind << " call " << nth);
            ASSERT_LT(nth, 100);
            remove_set("M");
            push_keys("Enter m Enter Enter");
            dos_fault_set(f.op, nth, f.kind);
            int code = run_operation(map_create);
            dos_fault_clear();
            kbd_clear();
            if (code == 0)
                break;
            failures++;
            EXPECT_EQ(code, APP_ABORT_ERROR);
            for (const char *ext : map_extensions)
                EXPECT_FALSE(exists(std::string("M") + ext)) << ext;
        }
    }
    EXPECT_GT(failures, 20);
}

// Over an earlier mapfile: the files the failed Create wrote (created
// anew, over the earlier ones) go; the ones it did not come to, and the one
// it could not create, stay as they were.
TEST_F(MapTest, AFailedCreateRemovesOnlyWhatItWrote)
{
    for (const char *ext : map_extensions)
        write_file(std::string("M") + ext, std::string("old ") + ext);
    push_keys("Enter m Enter Y Enter");
    dos_fault_set(DOS_OP_CREATE, 4); // the .LNK
    EXPECT_EQ(run_operation(map_create), APP_ABORT_ERROR);
    dos_fault_clear();
    EXPECT_EQ(prompt_text().rfind("ERROR creating link file ", 0), 0u) << prompt_text();
    EXPECT_FALSE(exists("M.GEO"));
    EXPECT_FALSE(exists("M.STR"));
    EXPECT_FALSE(exists("M.KEY"));
    EXPECT_EQ(read_file("M.LNK"), "old .LNK");
    EXPECT_EQ(read_file("M.BIF"), "old .BIF");

    // A file that took a written file's name meanwhile is not removed.
    remove_set("M");
    push_keys("Enter m Enter Enter");
    dos_fault_watch([](DosOp op) {
        static bool done;
        if (op == DOS_OP_CREATE && fs::exists("M.GEO") && !done) {
            done = true;
            fs::rename("M.GEO", "AWAY.GEO");
            std::ofstream("M.GEO") << "another file";
        }
    });
    dos_fault_set(DOS_OP_CREATE, 5); // the .BIF
    EXPECT_EQ(run_operation(map_create), APP_ABORT_ERROR);
    dos_fault_clear();
    EXPECT_EQ(read_file("M.GEO"), "another file");
    for (const char *ext : {".STR", ".KEY", ".LNK", ".BIF"})
        EXPECT_FALSE(exists(std::string("M") + ext)) << ext;
}

// Memory running out at each allocation of writing the files in turn: no
// file of the new mapfile stays, nothing stays open (no table slot, no DOS
// handle).
TEST_F(MapTest, OutOfMemoryWhileWritingLeavesNoPartOfTheMapfile)
{
    uint8_t header[GEO_HEADER_SIZE];
    map_header_init(header);
    const int handles = free_dos_handles();
    int failures = 0;
    for (int nth = 1;; nth++) {
        SCOPED_TRACE(nth);
        ASSERT_LT(nth, 100);
        remove_set("M");
        int code = 0;
        mem_fail_next(nth);
        try {
            map_write_files("M", header);
        } catch (const AppAbort &a) {
            code = a.code;
        }
        mem_fail_next(0);
        if (code == 0)
            break;
        failures++;
        EXPECT_EQ(code, APP_ABORT_NO_MEMORY);
        for (const char *ext : map_extensions)
            EXPECT_FALSE(exists(std::string("M") + ext)) << ext;
        EXPECT_EQ(free_dos_handles(), handles);
        TableFile *t = nullptr;
        int open = 0;
        ASSERT_EQ(dbf_create("SLOTS.DBF", BIF_FIELD_COUNT, bif_fields), DBF_OK);
        while (open < DBF_MAX_TABLES && dbf_open("SLOTS.DBF", &t) == DBF_OK)
            open++;
        EXPECT_EQ(open, DBF_MAX_TABLES);
        for (TableFile &s : dbf_slots)
            if (s.state != TBL_FREE)
                dbf_close(&s);
    }
    EXPECT_GT(failures, 3);
    for (const char *ext : map_extensions)
        EXPECT_TRUE(exists(std::string("M") + ext)) << ext;
}

TEST_F(MapTest, FailureReturnsToTheMenuWithItsNotice)
{
    app_set_operation('C', map_create);
    // Create from the menu; the .LNK cannot be made; then leave.
    push_keys("Enter Enter m Enter Enter");
    dos_fault_set(DOS_OP_CREATE, 4);
    char prog[] = "orbutil", sw[] = "/M:C";
    char *argv[] = {prog, sw, nullptr};
    // The menu comes back and waits for a key: the test ends there.
    EXPECT_THROW(app_main(2, argv), KbdStarved);
    dos_fault_clear();
    EXPECT_EQ(prompt_text(), "Select another menu option");
    app_set_operation('C', nullptr);
}

TEST_F(MapTest, DeleteRemovesTheFilesThatExist)
{
    for (const char *ext : {".GEO", ".STR", ".KEY", ".BIF"})
        write_file(std::string("ROADS") + ext, "x");
    write_file("ALPHA.GEO", "x");
    // Directory Yes, the picker (ALPHA, ROADS): Down Enter, then Yes.
    push_keys("Enter Down Enter Enter");
    EXPECT_EQ(run_operation(map_delete), 0);
    EXPECT_EQ(prompt_text(), "Mapfile deleted");
    for (const char *ext : {".GEO", ".STR", ".KEY", ".BIF"})
        EXPECT_FALSE(exists(std::string("ROADS") + ext));
    EXPECT_TRUE(exists("ALPHA.GEO"));
}

TEST_F(MapTest, DeleteAnsweredNoOrEscRemovesNothing)
{
    write_file("ROADS.GEO", "x");
    for (const char *answer : {"n", "Esc"}) {
        SCOPED_TRACE(answer);
        push_keys(std::string("Enter Enter ") + answer);
        EXPECT_EQ(run_operation(map_delete), 0);
        EXPECT_TRUE(exists("ROADS.GEO"));
    }
}

TEST_F(MapTest, DeleteStopsAtAFailedRemoval)
{
    for (const char *ext : {".GEO", ".STR", ".KEY", ".LNK", ".BIF"})
        write_file(std::string("ROADS") + ext, "x");
    push_keys("Enter Enter Enter");
    dos_fault_set(DOS_OP_DELETE, 2);
    EXPECT_EQ(run_operation(map_delete), APP_ABORT_ERROR);
    EXPECT_FALSE(exists("ROADS.GEO"));
    EXPECT_TRUE(exists("ROADS.STR"));
    EXPECT_TRUE(exists("ROADS.BIF"));
    EXPECT_EQ(prompt_text().rfind("Unable to delete ", 0), 0u);
    EXPECT_NE(prompt_text().find("ROADS.STR"), std::string::npos);
}

// Two directories that differ only in case, each with a mapfile CITY:
// started in the lower-case one, Create and Delete work on its files, and
// the other's stay as they were.
TEST_F(MapTest, CaseTwinDirectoriesKeepTheirOwnMapfiles)
{
    for (const char *dir : {"maps/", "MAPS/"})
        for (const char *ext : map_extensions)
            write_file(std::string(dir) + "CITY" + ext, dir);
    fs::current_path(tmp / "maps");
    dos_reset();
    ASSERT_EQ(dos_get_cwd(0, app_target_dir, sizeof app_target_dir), DOS_OK);
    EXPECT_NE(std::string(app_target_dir).substr(std::string(app_target_dir).rfind('\\')),
              "\\MAPS");

    // Create over the mapfile here: the overwrite list names this
    // directory's files, and they are the ones written.
    push_keys("Enter city Enter Enter Enter");
    EXPECT_EQ(run_operation(map_create), 0);
    EXPECT_EQ(prompt_text(), "Mapfile created");
    EXPECT_EQ(read_file("maps/CITY.GEO").size(), 164u);
    EXPECT_EQ(read_file("MAPS/CITY.GEO"), "MAPS/");

    push_keys("Enter Enter Enter");
    EXPECT_EQ(run_operation(map_delete), 0);
    EXPECT_EQ(prompt_text(), "Mapfile deleted");
    for (const char *ext : map_extensions) {
        EXPECT_FALSE(fs::exists(tmp / "maps" / (std::string("CITY") + ext))) << ext;
        EXPECT_EQ(read_file(std::string("MAPS/CITY") + ext), "MAPS/") << ext;
    }
    fs::current_path(tmp);
}

TEST_F(MapTest, DeleteAsksAgainAfterAnEmptyDirectoryOrEscInThePicker)
{
    // No mapfiles: the message, then the directory question again.
    push_keys("Enter Esc");
    EXPECT_EQ(run_operation(map_delete), APP_ABORT_ESC);
    write_file("ROADS.GEO", "x");
    push_keys("Enter Esc Esc");
    EXPECT_EQ(run_operation(map_delete), APP_ABORT_ESC);
    EXPECT_TRUE(exists("ROADS.GEO"));
}

} // namespace
