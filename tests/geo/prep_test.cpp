// Prepare for address matching: the dialogs, the rows of the boundary
// information file for one and two levels, the key filter, towns in no
// state and states without towns, and every failure: its message, the old
// .BIF left as it was and no temporary file left behind.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "dbf/dbf.h"
#include "dbf/dbf_int.h"
#include "dbf/ndx.h"
#include "frame/app.h"
#include "geo/bnd.h"
#include "geo/decoded.h"
#include "geo/mapfile.h"
#include "geo/prep.h"
#include "geo/prep_int.h"
#include "platform/bytes.h"
#include "platform/dos.h"
#include "platform/kbd.h"
#include "tests/geo/bnd_fixture.h"
#include "tests/geo/prep_fixture.h"
#include "tests/support/support.h"
#include "tests/support/ui_support.h"
#include "ui/screen.h"

namespace fs = std::filesystem;

namespace
{

using namespace preptest;

// Keys through the dialogs: mapfile directory, the mapfile, Yes to the
// overwrite question; then per level Yes, directory, the file (Downs) and
// the label.
std::string dialog_keys(const std::vector<std::pair<int, std::string>> &levels, bool more = false)
{
    std::string k = "Enter Enter Enter";
    for (const auto &[downs, label] : levels) {
        k += " Enter Enter";
        for (int i = 0; i < downs; i++)
            k += " Down";
        k += " Enter";
        k += label.empty() ? " Enter" : " \"" + label + "\" Enter";
    }
    if (more)
        k += " N";
    return k;
}

TEST_F(PrepTest, NoBoundaryFilesLeavesOnlyTheVersionRow)
{
    push_keys("Enter Enter Enter N");
    EXPECT_EQ(run_operation(prep_run), 0);
    EXPECT_EQ(kbd_pending(), 0u);
    EXPECT_EQ(prompt_text(), "Mapfile prepared for address matching");
    EXPECT_EQ(rows(), (std::vector<Row>{{PREP_VERSION_TEXT, 0, 0, 2}}));
    EXPECT_TRUE(temp_files().empty());
}

// An earlier .BIF that cannot be opened for writing is not replaced: the
// new file is built beside it and renamed, which would replace it anyway.
TEST_F(PrepTest, EarlierBifThatCannotBeRewrittenStays)
{
    push_keys("Enter Enter Enter N");
    dos_fault_set(DOS_OP_OPEN, 1); // the first open of the run is that test
    EXPECT_EQ(run_operation(prep_run), APP_ABORT_ERROR);
    dos_fault_clear();
    EXPECT_EQ(prompt_text(), "Error creating boundary information file");
    EXPECT_EQ(read_file("MAP.BIF"), OLD_BIF);
    EXPECT_TRUE(temp_files().empty());
}

TEST_F(PrepTest, OneLevelListsItsBoundariesWithoutChildren)
{
    write_set("TOWN", {town("Bay", 7, 0, 0), town("Ash", -3, 5, 5), town("Cove", 70000, 9, 9)});
    // An empty label takes the file's root name.
    push_keys(dialog_keys({{0, ""}}, true));
    EXPECT_EQ(run_operation(prep_run), 0);
    EXPECT_EQ(kbd_pending(), 0u);
    EXPECT_EQ(prompt_text(), "Mapfile prepared for address matching");
    EXPECT_EQ(rows(), (std::vector<Row>{{PREP_VERSION_TEXT, 0, 1, 2},
                                        {"TOWN", 0, 3, 3},
                                        {"Ash", -3, 0, 0},
                                        {"Bay", 7, 0, 0},
                                        {"Cove", 70000, 0, 0}}));
    EXPECT_TRUE(temp_files().empty());
}

// Each boundary is shown on the prompt line as the level is walked; the
// last one stays there (centred, names of up to 40 characters whole).
TEST_F(PrepTest, EachBoundaryIsShownWhileItIsTaken)
{
    const std::string forty(40, 'W');
    write_set("TOWN", {town("Bay", 7, 0, 0), town(forty, 8, 5, 5)});
    write_set("STATE", {state("S1", 11, 0, 0, 100)});
    ASSERT_EQ(build({"STATE"}), 1);
    EXPECT_EQ(row_text(21),
              std::string(28, ' ') + "Processing boundary <S1>" + std::string(28, ' '));
    ASSERT_EQ(build({"TOWN"}), 1);
    EXPECT_EQ(prompt_text(), "Processing boundary <" + forty + ">");
    EXPECT_EQ(row_text(21).find('P'), 9u);
}

TEST_F(PrepTest, TwoLevelsGroupTownsByTheirState)
{
    write_sample();
    // STATE is the first .BDY in the list, TOWN the second.
    push_keys(dialog_keys({{1, "TOWN"}, {0, "STATE"}}, true));
    EXPECT_EQ(run_operation(prep_run), 0);
    EXPECT_EQ(kbd_pending(), 0u);
    EXPECT_EQ(prompt_text(), "Mapfile prepared for address matching");
    EXPECT_EQ(rows(), sample_rows);
    EXPECT_TRUE(temp_files().empty());
    expect_all_released();
}

TEST_F(PrepTest, TownsInNoStateAndStatesWithoutTowns)
{
    // Parents 256 (bytes 00 01 00 00) sort before 1 (01 00 00 00).
    write_set("STATE", {state("ALPHA", 256, 0, 0, 100), state("BETA", 1, 100, 0, 100),
                        state("GAMMA", 33, 300, 0, 100)});
    write_set("TOWN", {town("T1", 1, 10, 10), town("T2", 2, 150, 50), town("T3", 3, 20, 20),
                       town("T9", 9, 1000, 1000)});
    take_tones();
    EXPECT_EQ(build({"TOWN", "STATE"}), 1);
    EXPECT_EQ(rows(), (std::vector<Row>{{PREP_VERSION_TEXT, 0, 2, 2},
                                        {"STATE", 0, 3, 8},
                                        {"TOWN", 0, 4, 4},
                                        {"T9", 9, 0, 0},
                                        {"T1", 1, 0, 0},
                                        {"T3", 3, 0, 0},
                                        {"T2", 2, 0, 0},
                                        {"ALPHA", 256, 2, 5},
                                        {"BETA", 1, 1, 7},
                                        {"GAMMA", 33, 0, 4}}));
    // One warning, for T9, with the error beep.
    int errors = 0;
    for (const auto &t : take_tones())
        errors += t == std::make_pair(200, 100);
    EXPECT_EQ(errors, 1);
    EXPECT_TRUE(temp_files().empty());
}

TEST_F(PrepTest, WarningNamesTheTownAndTheHigherLabel)
{
    write_set("STATE", {state("S1", 11, 0, 0, 100)});
    write_set("TOWN", {town("LOST", 5, 500, 500)});
    memset(prep_chain, 0, sizeof prep_chain);
    strcpy(prep_chain[0].path, "TOWN");
    strcpy(prep_chain[0].label, "Town");
    strcpy(prep_chain[1].path, "STATE");
    strcpy(prep_chain[1].label, "Province");
    prep_create_bif("MAP.BIF");
    // The last message of the first level is the warning; the second
    // level's pass then shows its own boundaries. A state set whose only
    // key is skipped keeps the warning on the prompt line.
    write_set("STATE", {state("S1", 11, 0, 0, 100)}, {{"sS1", 0}});
    EXPECT_EQ(prep_build(2), 1);
    EXPECT_EQ(prompt_text(), "** WARNING:  LOST not in any Province boundaries **");
    EXPECT_EQ(rows(), (std::vector<Row>{{PREP_VERSION_TEXT, 0, 2, 2},
                                        {"Province", 0, 0, 5},
                                        {"Town", 0, 1, 4},
                                        {"LOST", 5, 0, 0}}));
}

// A warning does not change how the boundaries after it are shown.
TEST_F(PrepTest, TheBoundaryAfterAWarningIsShownByItsName)
{
    write_set("STATE", {state("S1", 11, 0, 0, 100)});
    write_set("TOWN", {town("AAA", 1, 500, 500), town("BBB", 2, 10, 10)});
    memset(prep_chain, 0, sizeof prep_chain);
    strcpy(prep_chain[0].path, "TOWN");
    strcpy(prep_chain[0].label, "Town");
    strcpy(prep_chain[1].path, "STATE");
    strcpy(prep_chain[1].label, "Province");
    prep_create_bif("MAP.BIF");
    // As above, a state level that takes no key leaves the town level's
    // last prompt standing.
    write_set("STATE", {state("S1", 11, 0, 0, 100)}, {{"sS1", 0}});
    EXPECT_EQ(prep_build(2), 1);
    EXPECT_EQ(prompt_text(), "Processing boundary <BBB>");
}

TEST_F(PrepTest, AStateNumberedZeroCollectsTheTownsInNoState)
{
    write_set("STATE", {state("ONE", 5, 0, 0, 100), state("ZERO", 0, 5000, 5000, 10)});
    write_set("TOWN", {town("T1", 1, 10, 10), town("T2", 2, 900, 900), town("T3", 3, 800, 800)});
    EXPECT_EQ(build({"TOWN", "STATE"}), 1);
    EXPECT_EQ(rows(), (std::vector<Row>{{PREP_VERSION_TEXT, 0, 2, 2},
                                        {"STATE", 0, 2, 7},
                                        {"TOWN", 0, 3, 4},
                                        {"T2", 2, 0, 0},
                                        {"T3", 3, 0, 0},
                                        {"T1", 1, 0, 0},
                                        {"ONE", 5, 1, 6},
                                        {"ZERO", 0, 2, 4}}));
}

TEST_F(PrepTest, KeyFilterAndABoundaryTakenTwice)
{
    write_set("TOWN",
              {town("A", 1, 0, 0), town("B", 2, 0, 0), town("C", 3, 0, 0), town("D", 4, 0, 0),
               town("E", 5, 0, 0), town("F", 6, 0, 0), town("G", 7, 0, 0)},
              {
                  {"TTA", 0},  // taken
                  {"TtB", 1},  // taken
                  {"tTC", 2},  // skipped: lower-case initial
                  {"ToD", 3},  // skipped: a different letter
                  {" 1E", 4},  // taken: blank, then a digit
                  {" AF", 5},  // skipped: blank, then a letter
                  {"TTA2", 0}, // taken: A again, the same temporary key
                  {"9GG", 6},  // skipped: neither a letter nor a blank
              });
    EXPECT_EQ(build({"TOWN"}), 1);
    // COUNT counts the four keys taken; A is written once.
    EXPECT_EQ(rows(), (std::vector<Row>{{PREP_VERSION_TEXT, 0, 1, 2},
                                        {"TOWN", 0, 4, 3},
                                        {"A", 1, 0, 0},
                                        {"B", 2, 0, 0},
                                        {"E", 5, 0, 0}}));
}

TEST_F(PrepTest, KeyFilterTable)
{
    static const struct {
        const char *key;
        int taken;
    } cases[] = {
        {"TT", 1}, {"Tt", 1},    {"tT", 0},       {"To", 0}, {"AA", 1},
        {"Za", 0}, {"Zz", 1},    {" 1", 1},       {" A", 0}, {" z", 0},
        {"  ", 1}, {" \x01", 1}, {"\x01\x01", 0}, {"[[", 0}, {"@`", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(prep_key_taken((const uint8_t *)c.key), c.taken) << "key \"" << c.key << "\"";
}

TEST_F(PrepTest, ThreeLevelsChainRowNumbers)
{
    write_set("NATION", {state("N1", 100, 0, 0, 1000)});
    write_set("STATE", {state("S1", 11, 0, 0, 100), state("S2", 22, 100, 0, 100)});
    write_set("TOWN", {town("T1", 1, 10, 10), town("T4", 4, 150, 50)});
    EXPECT_EQ(build({"TOWN", "STATE", "NATION"}), 1);
    EXPECT_EQ(rows(), (std::vector<Row>{{PREP_VERSION_TEXT, 0, 3, 2},
                                        {"NATION", 0, 1, 9},
                                        {"STATE", 0, 2, 7},
                                        {"TOWN", 0, 2, 5},
                                        {"T1", 1, 0, 0},
                                        {"T4", 4, 0, 0},
                                        {"S1", 11, 1, 5},
                                        {"S2", 22, 1, 6},
                                        {"N1", 100, 2, 7}}));
}

TEST_F(PrepTest, AfterTheFifthLevelNoFurtherQuestion)
{
    write_set("AREA", {state("A1", 1, 0, 0, 100)});
    // The same file five times; no question follows the fifth label.
    push_keys(dialog_keys({{0, "L0"}, {0, "L1"}, {0, "L2"}, {0, "L3"}, {0, "L4"}}));
    EXPECT_EQ(run_operation(prep_run), 0);
    EXPECT_EQ(kbd_pending(), 0u);
    EXPECT_EQ(prompt_text(), "Mapfile prepared for address matching");
    std::vector<Row> r = rows();
    ASSERT_EQ(r.size(), 11u);
    EXPECT_EQ(r[0], (Row{PREP_VERSION_TEXT, 0, 5, 2}));
    EXPECT_EQ(r[1], (Row{"L4", 0, 1, 11}));
    EXPECT_EQ(r[5], (Row{"L0", 0, 1, 7}));
    EXPECT_EQ(r[6], (Row{"A1", 1, 0, 0}));
    EXPECT_EQ(r[10], (Row{"A1", 1, 1, 10}));
}

TEST_F(PrepTest, EscAndNoWriteNothing)
{
    write_sample();
    static const struct {
        const char *keys;
        int code;
    } cases[] = {
        {"Esc", APP_ABORT_ESC},                                     // mapfile directory
        {"Enter Enter N", APP_ABORT_ESC},                           // No to overwriting
        {"Enter Enter Esc", APP_ABORT_ESC},                         // Esc at the overwrite question
        {"Enter Enter Enter Esc", APP_ABORT_ESC},                   // first boundary question
        {"Enter Enter Enter Enter Esc", APP_ABORT_ESC},             // boundary directory
        {"Enter Enter Enter Enter Enter Enter Esc", APP_ABORT_ESC}, // label
        {"Enter Enter Enter Enter Enter Enter Enter Esc", APP_ABORT_ESC}, // second question
    };
    const int depth = scr_saved_depth();
    for (const auto &c : cases) {
        kbd_clear();
        push_keys(c.keys);
        EXPECT_EQ(run_operation(prep_run), c.code) << c.keys;
        EXPECT_EQ(kbd_pending(), 0u) << c.keys;
        EXPECT_EQ(read_file("MAP.BIF"), OLD_BIF) << c.keys;
        EXPECT_TRUE(temp_files().empty()) << c.keys;
        EXPECT_EQ(scr_saved_depth(), depth) << c.keys; // every window closed
    }
}

TEST_F(PrepTest, EscInAPickerAsksAgain)
{
    write_sample();
    // Esc in the mapfile list, then the directory again; Esc in the
    // boundary list, then again.
    push_keys("Enter Esc Enter Enter Enter Enter Enter Esc Enter Down Enter Enter N");
    EXPECT_EQ(run_operation(prep_run), 0);
    EXPECT_EQ(kbd_pending(), 0u);
    std::vector<Row> r = rows();
    ASSERT_EQ(r.size(), 6u);
    EXPECT_EQ(r[1], (Row{"TOWN", 0, 4, 3}));
}

TEST_F(PrepTest, NoMapfilesOrNoBoundaryFilesAskAgain)
{
    fs::create_directory(tmp / "EMPTY");
    write_sample();
    // The first directory has no .GEO and no .BDY: the message, then the
    // question again with another directory typed in.
    std::string here(app_source_dir);
    std::string empty = here + "\\EMPTY";
    strcpy(app_source_dir, empty.c_str());
    push_keys("Enter");
    push_keys("N AltD \"" + here + "\" Enter Enter Enter");
    push_keys("Enter N AltD \"" + empty + "\" Enter");
    push_keys("N AltD \"" + here + "\" Enter Down Enter Enter N");
    int code = run_operation(prep_run);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(kbd_pending(), 0u);
    EXPECT_EQ(rows().size(), 6u);
}

TEST_F(PrepTest, OpenFailuresShowTheirMessageAndLeaveNoFile)
{
    write_sample();
    static const struct {
        std::vector<std::string> chain;
        const char *message;
    } cases[] = {
        {{"NOPE"}, "Unable to access boundary file 1"},
        {{"TOWN", "NOPE"}, "Unable to access boundary file n"},
        {{"NOPE", "STATE"}, "Unable to access boundary file 1"},
        // The first level completes; its index is deleted as well.
        {{"TOWN", "STATE", "NOPE"}, "Unable to access boundary file n"},
    };
    for (const auto &c : cases) {
        take_tones();
        EXPECT_EQ(build(c.chain), 0) << c.message;
        EXPECT_EQ(prompt_text(), c.message);
        EXPECT_EQ(read_file("MAP.BIF"), OLD_BIF);
        EXPECT_TRUE(temp_files().empty());
        expect_all_released();
    }
}

// The scratch index's pages reach the disk late (at the latest when the
// level is closed); a disk that refuses them still fails Prepare with the
// index's message, and nothing of the build stays behind.
TEST_F(PrepTest, ADiskRefusingTheIndexPagesFailsPrepare)
{
    write_forty_towns();
    ASSERT_EQ(build({"TOWN", "STATE"}), 1) << "without a limit";
    ASSERT_EQ(rows().size(), 44u);
    write_file("MAP.BIF", OLD_BIF);
    int result;
    {
        FileSizeLimit limit(1100); // the index's header and first page fit
        ASSERT_TRUE(limit.ok());
        result = build({"TOWN", "STATE"});
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(prompt_text().substr(0, 31), "Error writing local index file ");
    EXPECT_EQ(read_file("MAP.BIF"), OLD_BIF);
    EXPECT_TRUE(temp_files().empty());
    expect_all_released();
}

TEST_F(PrepTest, DamagedBdaEndsPrepareWithoutCompleting)
{
    write_set("STATE", {state("S1", 11, 0, 0, 100)});
    std::vector<fix::Boundary> towns;
    for (int i = 0; i < 11; i++)
        towns.push_back(town("T" + std::string(1, (char)('A' + i)), i + 1, 10 + i, 10));
    write_set("TOWN", towns);
    // Eleven 41-byte keys split the root leaf: pages 1 and 2 are leaves,
    // page 3 the root. The root's second entry now leads past the file.
    std::string bda = read_file("TOWN.BDA");
    ASSERT_EQ(bda.size(), 4u * 512);
    ASSERT_EQ(get_u32le((const uint8_t *)bda.data()), 3u);
    uint8_t child[4];
    put_u32le(child, 40);
    bda.replace(3 * 512 + 4 + 49, 4, (const char *)child, 4);
    write_file("TOWN.BDA", bda);

    EXPECT_EQ(build({"TOWN", "STATE"}), 0);
    EXPECT_EQ(prompt_text(), "Error reading boundary file TOWN.BDA");
    EXPECT_EQ(read_file("MAP.BIF"), OLD_BIF);
    EXPECT_TRUE(temp_files().empty());
    expect_all_released();
}

TEST_F(PrepTest, RecordOutsideTheBdyEndsPrepare)
{
    write_set("TOWN", {town("T1", 1, 10, 10)});
    std::string bda = "TOWN.BDA";
    IndexFile *x = nullptr;
    ASSERT_EQ(ndx_open(bda.c_str(), &x), DBF_OK);
    std::string key = "TT9";
    key.resize(41, ' ');
    ASSERT_EQ(ndx_insert(x, key.data(), 1 << 20), DBF_OK);
    ASSERT_EQ(ndx_close(x), DBF_OK);
    EXPECT_EQ(build({"TOWN"}), 0);
    EXPECT_EQ(prompt_text(), "Error reading boundary file TOWN.BDY");
    EXPECT_EQ(read_file("MAP.BIF"), OLD_BIF);
    EXPECT_TRUE(temp_files().empty());
}

// The ways the higher level is searched: decoded from its images, through
// the files, and decoded from reads of its files.
const struct SearchMode {
    const char *what;
    int decoded, image;
} search_modes[] = {{"decoded", 1, 1}, {"through the files", 0, 1}, {"decoded from reads", 1, 0}};

// Every DOS call of the build fails in turn, for each way of searching:
// each run either completes or ends with a message, the old .BIF as it
// was, nothing left open and no temporary file; the named open failures
// are all met on the way.
TEST_F(PrepTest, FaultLoopsOverEveryFileCall)
{
    write_sample();
    static const DosOp ops[] = {DOS_OP_CREATE, DOS_OP_OPEN,  DOS_OP_READ,  DOS_OP_WRITE,
                                DOS_OP_SEEK,   DOS_OP_CLOSE, DOS_OP_RENAME};
    for (const SearchMode &mode : search_modes) {
        SCOPED_TRACE(mode.what);
        bnd_use_decoded = mode.decoded;
        bnd_use_image = mode.image;
        std::set<std::string> seen;
        for (DosOp op : ops) {
            for (int nth = 1;; nth++) {
                write_file("MAP.BIF", OLD_BIF);
                bnd_cache_reset();
                dos_reset();
                msg_clear();
                dos_fault_set(op, nth);
                int result = build({"TOWN", "STATE"});
                bool hit = dos_op_count(op) >= nth;
                dos_fault_clear();
                std::string line = prompt_text();
                SCOPED_TRACE("op " + std::to_string(op) + " call " + std::to_string(nth) + ": " +
                             line);
                EXPECT_TRUE(temp_files().empty());
                expect_all_released();
                if (result == 1) {
                    if (!hit) {
                        EXPECT_EQ(rows(), sample_rows);
                        break;
                    }
                    EXPECT_NE(read_file("MAP.BIF"), OLD_BIF);
                } else {
                    EXPECT_TRUE(hit);
                    EXPECT_EQ(read_file("MAP.BIF"), OLD_BIF);
                    EXPECT_FALSE(line.empty());
                    EXPECT_NE(line, "Mapfile prepared for address matching");
                    seen.insert(line.substr(0, 32));
                }
                ASSERT_LT(nth, 2000);
            }
        }
        for (const char *m :
             {"Error creating boundary informat", "Error accessing boundary informa",
              "Error creating local index file ", "Error opening local index file",
              "Error opening local PREV index f", "Unable to access boundary file 1",
              "Unable to access boundary file n", "Error writing boundary informati"})
            EXPECT_TRUE(seen.count(std::string(m).substr(0, 32))) << m;
    }
    bnd_use_decoded = 1;
    bnd_use_image = 1;
}

bool memory_failed;

// Table and index slots in use (none after a build, completed or not).
int slots_in_use(void)
{
    int n = 0;
    for (const TableFile &t : dbf_slots)
        n += t.state != TBL_FREE;
    for (const IndexFile &x : ndx_slots)
        n += x.in_use != 0;
    return n;
}

TEST_F(PrepTest, OutOfMemoryInTheBuildReturnsToPrepare)
{
    write_sample();
    mem_set_failure_notice([](MemCaller) { memory_failed = true; });
    // The nth allocation of a build fails, for each n until a build
    // completes untouched.
    auto out_of_memory_runs = [this]() {
        int completed_with_failure = 0;
        for (int nth = 1;; nth++) {
            write_file("MAP.BIF", OLD_BIF);
            bnd_cache_reset();
            dos_reset();
            memset(prep_chain, 0, sizeof prep_chain);
            strcpy(prep_chain[0].path, "TOWN");
            strcpy(prep_chain[0].label, "TOWN");
            strcpy(prep_chain[1].path, "STATE");
            strcpy(prep_chain[1].label, "STATE");
            prep_create_bif("MAP.BIF");
            memory_failed = false;
            mem_fail_next(nth);
            int result = prep_build(2);
            mem_fail_next(0);
            SCOPED_TRACE("allocation " + std::to_string(nth));
            EXPECT_TRUE(temp_files().empty());
            for (const CacheSlot &s : bnd_cache.slot)
                EXPECT_EQ(s.handle, 0);
            // Nothing stays open, also after an abort out of an open.
            EXPECT_EQ(slots_in_use(), 0);
            // The DOS layer has its sectors back (Prepare runs with fewer).
            EXPECT_EQ(dos_cache_limit(12u << 20), 12u << 20);
            if (memory_failed) {
                EXPECT_EQ(result, 0);
                EXPECT_EQ(read_file("MAP.BIF"), OLD_BIF);
            } else {
                EXPECT_EQ(result, 1);
                // (A search allocation may fail without an abort: a town then
                // lies in no state.)
                if (rows() == sample_rows)
                    break;
                completed_with_failure++;
            }
            ASSERT_LT(nth, 5000);
        }
        EXPECT_GT(completed_with_failure, 0);
    };
    for (const SearchMode &mode : search_modes) {
        SCOPED_TRACE(mode.what);
        bnd_use_decoded = mode.decoded;
        bnd_use_image = mode.image;
        out_of_memory_runs();
    }
    bnd_use_decoded = 1;
    bnd_use_image = 1;
    mem_set_failure_notice(nullptr);
}

TEST_F(PrepTest, TemporaryNamesNeverTakeAnExistingFile)
{
    write_sample();
    // The first names of this seed exist already: they are skipped and
    // left as they were.
    prep_set_temp_seed(12345);
    char name[PREP_NAME_SIZE], path[64];
    int fd;
    DosFileId id;
    std::vector<std::string> taken;
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(prep_make_temp(nullptr, name, path, sizeof path, &fd, &id), 1);
        EXPECT_EQ(dos_close(fd), DOS_OK);
        EXPECT_EQ(strlen(name), 8u);
        EXPECT_EQ(std::string(name, 2), "FN");
        taken.push_back(name);
        write_file(name, "keep " + std::to_string(i));
    }
    prep_set_temp_seed(12345);
    EXPECT_EQ(build({"TOWN", "STATE"}), 1);
    EXPECT_EQ(rows(), sample_rows);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(read_file(taken[i]), "keep " + std::to_string(i));
    EXPECT_EQ(temp_files().size(), 3u);

    // In a directory that cannot be written no name can be had.
    EXPECT_EQ(prep_make_temp("C:\\NO\\SUCH\\DIR", name, path, sizeof path, &fd, &id), 0);
}

} // namespace
