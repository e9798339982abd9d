// The Import, Export and Re-index launchers, driven headless: keys in, the
// hand-over request (program and tail), the screen and the remembered
// directories out.
#include "frame/launch.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "frame/app.h"
#include "frame/launch_int.h"
#include "frame/mem.h"
#include "platform/dos.h"
#include "platform/kbd.h"
#include "platform/progswitch.h"
#include "platform/video.h"
#include "tests/support/support.h"
#include "ui/screen.h"

namespace
{

const std::string MARK = launch_marker;

struct Outcome {
    enum How { RETURNED, ENDED, ABORTED } how = RETURNED;
    int code = 0;        // exit status or abort code
    bool handed = false; // a request was made
    std::string program, tail;
    size_t keys_left = 0; // keys the launcher did not read
};

// Runs a launcher with the keys and says how it came back.
Outcome run(void (*launcher)(void), const std::string &keys)
{
    push_keys(keys);
    Outcome o;
    try {
        launcher();
    } catch (const AppExit &e) {
        o.how = Outcome::ENDED;
        o.code = e.status;
    } catch (const AppAbort &a) {
        o.how = Outcome::ABORTED;
        o.code = a.code;
    }
    o.handed = sw_last_request(&o.program, &o.tail) != 0;
    o.keys_left = kbd_pending();
    return o;
}

// Runs fn in a child process until it waits for a key that is not there and
// returns the 25 screen rows of that moment. The windows left open at that
// point go with the child.
std::vector<std::string> screen_at_wait(const std::function<void()> &fn)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        int status = 1;
        try {
            fn();
        } catch (const KbdStarved &) {
            status = 0;
        } catch (...) {
        }
        std::string rows;
        for (int r = 0; r < 25; r++)
            rows += row_text(r);
        ssize_t put = write(fds[1], rows.data(), rows.size());
        _exit(status == 0 && put == (ssize_t)rows.size() ? 0 : 1);
    }
    close(fds[1]);
    std::string bytes;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        bytes.append(buf, (size_t)n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || bytes.size() != 25 * 80)
        return {};
    std::vector<std::string> rows;
    for (int r = 0; r < 25; r++)
        rows.push_back(bytes.substr((size_t)r * 80, 80));
    return rows;
}

bool screen_has(const std::vector<std::string> &rows, const std::string &text)
{
    for (const auto &r : rows)
        if (r.find(text) != std::string::npos)
            return true;
    return false;
}

class LaunchTest : public HeadlessTest
{
  protected:
    std::string cwd; // the DOS current directory, e.g. C:\TMP\ORBTES~1
    int depth = 0;

    void SetUp() override
    {
        HeadlessTest::SetUp();
        char buf[APP_DIR_SIZE];
        ASSERT_EQ(dos_get_cwd(0, buf, sizeof buf), DOS_OK);
        cwd = buf;
        snprintf(app_target_dir, APP_DIR_SIZE, "%s", buf);
        snprintf(app_source_dir, APP_DIR_SIZE, "%s", buf);
        app_boundary_dir[0] = 0;
        for (const char *p : {"ORBDUMP.EXE", "ORBLOAD.EXE", "ORBSORT.EXE"})
            write_file(p, "");
        depth = scr_saved_depth();
    }

    // The DOS form of a directory below the test directory ("MAPS").
    std::string dos(const std::string &rel) const { return cwd + "\\" + rel; }

    // Makes a directory below the test directory whose DOS path is exactly
    // n characters long; returns that path.
    std::string dir_of_length(size_t n)
    {
        std::string rel, full = cwd;
        EXPECT_GE(n, cwd.size() + 2);
        while (full.size() < n) {
            size_t k = std::min<size_t>(9, n - full.size()); // backslash and name
            if (n - full.size() - k == 1)
                k--;
            std::string name(k - 1, 'D');
            rel += (rel.empty() ? "" : "/") + name;
            full += "\\" + name;
        }
        std::filesystem::create_directories(tmp / rel);
        return full;
    }

    // Every window the launcher opened has given its screen area back.
    void expect_windows_closed() { EXPECT_EQ(scr_saved_depth(), depth); }
};

// Keys: Yes on a directory question, or a typed directory.
const std::string YES = "Enter ";
std::string typed_dir(const std::string &path)
{
    return "n AltD \"" + path + "\" Enter ";
}

// ---- Export ----------------------------------------------------------

TEST_F(LaunchTest, ExportInTheCurrentDirectoryHandsOverBareRoots)
{
    write_file("CITY.GEO", "");
    // mapfile dir, pick, export dir, root (offered as CITY), no boundary
    Outcome o = run(launch_export, YES + "Enter " + YES + "Enter n");
    EXPECT_EQ(o.how, Outcome::ENDED);
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.program, "ORBDUMP.EXE");
    EXPECT_EQ(o.tail, "CITY CITY " + MARK + "\r");
    EXPECT_EQ(o.keys_left, 0u);
    // The screen is cleared and the cursor shown for the next program.
    for (int r = 0; r < 25; r++)
        EXPECT_EQ(row_text(r), std::string(80, ' ')) << "row " << r;
    uint8_t start, end;
    vid_get_cursor_shape(&start, &end);
    EXPECT_EQ(start & 0x20, 0);
    expect_windows_closed();
}

// Out of memory at any allocation of the launcher, the tail's included
// (after the last answer), ends in the out-of-memory abort: nothing handed
// over, every block given back.
TEST_F(LaunchTest, ExportOutOfMemoryAtEveryAllocation)
{
    write_file("CITY.GEO", "");
    const std::string keys = YES + "Enter " + YES + "Enter n";
    long live = mem_live_blocks();
    bool after_last_answer = false;
    int nth = 1;
    for (;; nth++) {
        SCOPED_TRACE(nth);
        app_flush_keyboard();
        mem_fail_next(nth);
        Outcome o = run(launch_export, keys);
        mem_fail_next(0);
        // The program leaves after this abort; the windows it left open
        // go with it.
        while (scr_saved_depth() > depth)
            scr_restore_area(0, 0, 1, 1);
        EXPECT_EQ(mem_live_blocks(), live);
        if (o.how == Outcome::ENDED) {
            EXPECT_TRUE(o.handed);
            break;
        }
        EXPECT_EQ(o.how, Outcome::ABORTED);
        EXPECT_EQ(o.code, APP_ABORT_NO_MEMORY);
        EXPECT_FALSE(o.handed);
        after_last_answer = after_last_answer || o.keys_left == 0;
        ASSERT_LT(nth, 200);
    }
    EXPECT_TRUE(after_last_answer) << "no allocation after the last answer";
}

TEST_F(LaunchTest, ExportElsewhereGivesDirectoriesAndRemembersThem)
{
    write_file("MAPS/CITY.GEO", "");
    write_file("BOUNDS/TOWNS.BDY", "");
    std::string maps = dos("MAPS"), bounds = dos("BOUNDS");
    // The mapfile in MAPS (typed in lower case); the export file is offered
    // there too; the boundary question starts from MAPS, BOUNDS is typed.
    Outcome o = run(launch_export, typed_dir("maps") + "Enter " + YES + "Enter " + "y " +
                                       typed_dir(bounds) + "Enter");
    EXPECT_EQ(o.how, Outcome::ENDED);
    EXPECT_EQ(o.tail, maps + "\\CITY " + maps + "\\CITY " + MARK + " /B:" + bounds + "\\TOWNS\r");
    EXPECT_EQ(std::string(app_source_dir), maps);
    EXPECT_EQ(std::string(app_target_dir), maps);
    EXPECT_EQ(std::string(app_boundary_dir), bounds);
    EXPECT_EQ(o.keys_left, 0u);
}

TEST_F(LaunchTest, ExportConfirmedOverwriteDeletesAtOnce)
{
    write_file("CITY.GEO", "");
    write_file("CITY.ORX", "old");
    // ... Yes to the overwrite question, then Esc on the boundary question.
    Outcome o = run(launch_export, YES + "Enter " + YES + "Enter y Esc");
    EXPECT_EQ(o.how, Outcome::ABORTED);
    EXPECT_EQ(o.code, APP_ABORT_ESC);
    EXPECT_FALSE(o.handed);
    EXPECT_FALSE(std::filesystem::exists(tmp / "CITY.ORX"));
    expect_windows_closed();
}

// When the confirmed file cannot be deleted, nothing is handed over (the
// old file would be in the way): the user is told and asked again.
TEST_F(LaunchTest, ExportOverwriteThatCannotDeleteAsksAgain)
{
    write_file("CITY.GEO", "");
    write_file("CITY.ORX", "old");
    dos_fault_set(DOS_OP_DELETE, 1);
    const std::string keys = YES + "Enter " + YES + "Enter y";
    auto rows = screen_at_wait([&] {
        push_keys(keys);
        launch_export();
    });
    ASSERT_FALSE(rows.empty());
    EXPECT_NE(rows[SCR_PROMPT_ROW].find("Unable to delete " + cwd + "\\CITY.ORX"),
              std::string::npos)
        << rows[SCR_PROMPT_ROW];
    EXPECT_TRUE(screen_has(rows, "Directory in which to create export file:"));

    Outcome o = run(launch_export, keys + " Esc");
    EXPECT_EQ(o.how, Outcome::ABORTED);
    EXPECT_FALSE(o.handed);
    EXPECT_EQ(read_file("CITY.ORX"), "old");
    expect_windows_closed();
}

TEST_F(LaunchTest, ExportOverwriteQuestionShowsThePath)
{
    write_file("CITY.GEO", "");
    write_file("CITY.ORX", "old");
    auto rows = screen_at_wait([] {
        push_keys(YES + "Enter " + YES + "Enter");
        launch_export();
    });
    ASSERT_FALSE(rows.empty());
    EXPECT_TRUE(screen_has(rows, cwd + "\\CITY.ORX already exists"));
    EXPECT_TRUE(screen_has(rows, "and will be overwritten.  Confirm:"));
}

TEST_F(LaunchTest, ExportRefusedOverwriteAsksAgainAndUpperCasesTheRoot)
{
    write_file("CITY.GEO", "");
    write_file("CITY.ORX", "old");
    // No to overwriting: the directory question again, then another root.
    Outcome o =
        run(launch_export, YES + "Enter " + YES + "Enter n " + YES + "AltD \"town\" Enter n");
    EXPECT_EQ(o.how, Outcome::ENDED);
    EXPECT_EQ(o.tail, "CITY TOWN " + MARK + "\r");
    EXPECT_EQ(read_file("CITY.ORX"), "old");
    EXPECT_EQ(o.keys_left, 0u);
}

TEST_F(LaunchTest, ExportEmptyOrBlankRootAsksAgainWithAnEmptyField)
{
    write_file("CITY.GEO", "");
    // An emptied field, then a field of blanks: both ask the directory
    // again; the field then starts empty, so "new" alone is the root.
    Outcome o = run(launch_export, YES + "Enter " + YES + "AltD Enter " + YES +
                                       "Space Space Enter " + YES + "\"new\" Enter n");
    EXPECT_EQ(o.how, Outcome::ENDED);
    EXPECT_EQ(o.tail, "CITY NEW " + MARK + "\r");
    EXPECT_EQ(o.keys_left, 0u);
}

TEST_F(LaunchTest, ExportEscInTheRootFieldAborts)
{
    write_file("CITY.GEO", "");
    Outcome o = run(launch_export, YES + "Enter " + YES + "Esc");
    EXPECT_EQ(o.how, Outcome::ABORTED);
    EXPECT_EQ(o.code, APP_ABORT_ESC);
    EXPECT_FALSE(o.handed);
    expect_windows_closed();
}

TEST_F(LaunchTest, EscInThePickerAsksTheDirectoryAgainEscThereAborts)
{
    write_file("MAPS/CITY.GEO", "");
    Outcome o = run(launch_export, typed_dir("MAPS") + "Esc Esc");
    EXPECT_EQ(o.how, Outcome::ABORTED);
    EXPECT_EQ(o.code, APP_ABORT_ESC);
    EXPECT_FALSE(o.handed);
    EXPECT_EQ(o.keys_left, 0u);
    // What the launcher changed in the remembered directories stays.
    EXPECT_EQ(std::string(app_source_dir), dos("MAPS"));
    expect_windows_closed();
}

TEST_F(LaunchTest, DirectoryWithoutMatchingFilesSaysSoAndAsksAgain)
{
    write_file("OTHER.BDY", "");
    auto rows = screen_at_wait([] {
        push_keys(YES);
        launch_export();
    });
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[SCR_PROMPT_ROW].find("No mapfiles in " + cwd) != std::string::npos, true)
        << rows[SCR_PROMPT_ROW];
    // The directory question is up again.
    EXPECT_TRUE(screen_has(rows, "Directory in which mapfile is located:"));

    take_tones();
    Outcome o = run(launch_export, YES + "Esc");
    EXPECT_EQ(o.how, Outcome::ABORTED);
    EXPECT_EQ(take_tones(), (std::vector<std::pair<int, int>>{{200, 100}}));
    expect_windows_closed();
}

TEST_F(LaunchTest, MissingImportOrExportProgramShowsTheNotice)
{
    struct Case {
        const char *program;
        void (*launcher)(void);
    } cases[] = {{"ORBDUMP.EXE", launch_export}, {"ORBLOAD.EXE", launch_import}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.program);
        std::filesystem::remove(tmp / c.program);
        auto rows = screen_at_wait([&] { c.launcher(); });
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows[6].substr(8, 45), "                  Import/Export Not Installed");
        EXPECT_EQ(rows[8].substr(8, 63),
                  "  Cartova Import/Export is a product which allows the transfer ");
        EXPECT_EQ(rows[12].substr(8, 37), "  For additional information contact:");
        EXPECT_NE(rows[SCR_STATUS_ROW].find("Press any key to continue"), std::string::npos);
        // Frame: column 7 to 72, rows 4 to 20.
        EXPECT_EQ((uint8_t)rows[4][7], 218);
        EXPECT_EQ((uint8_t)rows[20][72], 217);

        take_tones();
        // One key closes it; the keys typed ahead are discarded.
        Outcome o = run(c.launcher, "x y z");
        EXPECT_EQ(o.how, Outcome::RETURNED);
        EXPECT_FALSE(o.handed);
        EXPECT_EQ(o.keys_left, 0u);
        EXPECT_EQ(take_tones(), (std::vector<std::pair<int, int>>{{200, 100}}));
        EXPECT_EQ(row_text(6), std::string(80, ' '));
        expect_windows_closed();
    }
}

// ---- Import ----------------------------------------------------------

TEST_F(LaunchTest, ImportWithEveryOptionInOrder)
{
    write_file("ROADS.ORX", "");
    write_file("BOUNDS/TOWNS.BDY", "");
    std::string bounds = dos("BOUNDS");
    // import dir, pick, mapfile dir, root (ROADS), description, boundary
    // Yes, boundary dir typed, pick, within Yes, label, ignore Yes.
    Outcome o = run(launch_import, YES + "Enter " + YES + "Enter \"Main roads\" Enter y " +
                                       typed_dir(bounds) + "Enter y \"Town\" Enter y");
    EXPECT_EQ(o.how, Outcome::ENDED);
    EXPECT_EQ(o.program, "ORBLOAD.EXE");
    EXPECT_EQ(o.tail, "ROADS ROADS " + MARK + " /B:" + bounds +
                          "\\TOWNS /I /BI \"/L:Town\" \"/D:Main roads\"\r");
    EXPECT_EQ(sw_split_tail(o.tail),
              (std::vector<std::string>{"ROADS", "ROADS", MARK, "/B:" + bounds + "\\TOWNS", "/I",
                                        "/BI", "/L:Town", "/D:Main roads"}));
    EXPECT_EQ(o.keys_left, 0u);
    expect_windows_closed();
}

TEST_F(LaunchTest, ImportWithoutBoundaryStillAsksAboutPreviousDefinitions)
{
    write_file("ROADS.ORX", "");
    // No boundary: no within or label question; Yes to ignoring previous
    // definitions. The mapfile root is typed in lower case.
    Outcome o = run(launch_import, YES + "Enter " + YES + "AltD \"new\" Enter Enter n y");
    EXPECT_EQ(o.how, Outcome::ENDED);
    EXPECT_EQ(o.tail, "ROADS NEW " + MARK + " /BI\r");
    EXPECT_EQ(o.keys_left, 0u);
}

TEST_F(LaunchTest, ImportMapfileElsewhereAndOptionsLeftOut)
{
    write_file("DATA/ROADS.ORX", "");
    write_file("DATA/TOWNS.BDY", "");
    std::string data = dos("DATA"), maps = dos("MAPS");
    std::filesystem::create_directories(tmp / "MAPS");
    // The boundary question starts from the import file's directory (DATA);
    // within No, label and description empty, ignore No.
    Outcome o = run(launch_import, typed_dir("DATA") + "Enter " + typed_dir("MAPS") +
                                       "Enter Enter y " + YES + "Enter n Enter n");
    EXPECT_EQ(o.how, Outcome::ENDED);
    EXPECT_EQ(o.tail, data + "\\ROADS " + maps + "\\ROADS " + MARK + " /B:" + data + "\\TOWNS\r");
    EXPECT_EQ(std::string(app_target_dir), maps);
    EXPECT_EQ(std::string(app_boundary_dir), data);
    EXPECT_EQ(o.keys_left, 0u);
}

// Double quotes typed into the label or the description would end the
// quoting in the tail: they are left out, so each option stays one argument.
TEST_F(LaunchTest, ImportLeavesDoubleQuotesOutOfLabelAndDescription)
{
    write_file("ROADS.ORX", "");
    write_file("TOWNS.BDY", "");
    const struct {
        const char *label_keys, *description_keys;
        std::vector<std::string> options; // after the boundary argument
    } cases[] = {
        {"\"A\" #34 \"B\"", "\"say \" #34 \"hi\" #34", {"/L:AB", "/D:say hi"}},
        {"#34 \"x y\" #34", "\"a \" #34 \" /I\"", {"/L:x y", "/D:a  /I"}},
        // Nothing but quotes: as if nothing had been typed.
        {"#34 #34", "#34", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label_keys);
        sw_reset();
        Outcome o =
            run(launch_import, YES + "Enter " + YES + "Enter " + c.description_keys + " Enter y " +
                                   YES + "Enter n " + c.label_keys + " Enter n");
        ASSERT_EQ(o.how, Outcome::ENDED);
        std::vector<std::string> want = {"ROADS", "ROADS", MARK, "/B:TOWNS"};
        want.insert(want.end(), c.options.begin(), c.options.end());
        EXPECT_EQ(sw_split_tail(o.tail), want) << o.tail;
        EXPECT_EQ(o.tail.find('"', 0) == std::string::npos, c.options.empty());
        EXPECT_EQ(o.keys_left, 0u);
    }
}

TEST_F(LaunchTest, ImportEscAtEachQuestionAborts)
{
    write_file("ROADS.ORX", "");
    write_file("TOWNS.BDY", "");
    const std::string to_description = YES + "Enter " + YES + "Enter ";
    const char *const tails[] = {
        "Esc",                             // description
        "Enter Esc",                       // boundary question
        "Enter y Esc",                     // boundary directory
        "Enter y Enter Enter Esc",         // within boundaries
        "Enter y Enter Enter y Esc",       // label
        "Enter y Enter Enter y Enter Esc", // ignore previous
        "Enter n Esc",                     // ignore previous, no boundary
    };
    for (const char *t : tails) {
        SCOPED_TRACE(t);
        Outcome o = run(launch_import, to_description + t);
        EXPECT_EQ(o.how, Outcome::ABORTED);
        EXPECT_EQ(o.code, APP_ABORT_ESC);
        EXPECT_FALSE(o.handed);
        EXPECT_EQ(o.keys_left, 0u);
        expect_windows_closed();
    }
}

// ---- Re-index --------------------------------------------------------

TEST_F(LaunchTest, ReindexShowsTheWarningFirst)
{
    auto rows = screen_at_wait([] { launch_reindex(); });
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[6].substr(8, 37), "                      *** Warning ***");
    EXPECT_EQ(rows[8].substr(8, 62),
              "  Re-indexing large mapfiles may take some time.  In addition,");
    EXPECT_EQ(rows[11].substr(8, 62),
              "  before reindexing.                                          ");
    // Frame: column 7 to 72, rows 4 to 18; the question inside it.
    EXPECT_EQ((uint8_t)rows[4][7], 218);
    EXPECT_EQ((uint8_t)rows[18][72], 217);
    EXPECT_EQ(rows[14].substr(25, 24), "Do you wish to continue?");

    take_tones();
    for (const char *keys : {"n", "Esc"}) {
        Outcome o = run(launch_reindex, keys);
        EXPECT_EQ(o.how, Outcome::ABORTED);
        EXPECT_EQ(o.code, APP_ABORT_ESC);
        EXPECT_FALSE(o.handed);
        expect_windows_closed();
    }
    EXPECT_EQ(take_tones().front(), (std::pair<int, int>{200, 100}));
}

TEST_F(LaunchTest, ReindexAlwaysGivesDirectoriesAndDefaultsTheLabel)
{
    write_file("CITY.GEO", "");
    write_file("TOWNS.BDY", "");
    struct Case {
        std::string keys, tail;
    } cases[] = {
        {"n", cwd + "\\CITY " + MARK + "\r"},
        {"y " + YES + "Enter Enter", cwd + "\\CITY " + cwd + "\\TOWNS Boundary " + MARK + "\r"},
        {"y " + YES + "Enter \"Town\" Enter",
         cwd + "\\CITY " + cwd + "\\TOWNS Town " + MARK + "\r"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keys);
        sw_reset();
        // warning Yes, mapfile dir, pick, then the boundary part.
        Outcome o = run(launch_reindex, "Enter " + YES + "Enter " + c.keys);
        EXPECT_EQ(o.how, Outcome::ENDED);
        EXPECT_EQ(o.program, "ORBSORT.EXE");
        EXPECT_EQ(o.tail, c.tail);
        EXPECT_EQ(o.keys_left, 0u);
        EXPECT_EQ(std::string(app_boundary_dir), cwd);
    }
}

// A typed root that DOS cannot hold, and a Re-index label that would not
// stay one argument of the tail: a message, the same field again, nothing
// handed over until it is mended.
TEST_F(LaunchTest, TypedRootsAndLabelsThatDoNotFitAreAskedAgain)
{
    write_file("CITY.GEO", "");
    write_file("ROADS.ORX", "");
    write_file("TOWNS.BDY", "");
    const std::string reindex_to_label = "Enter " + YES + "Enter y " + YES + "Enter ";
    struct Case {
        void (*launcher)(void);
        std::string before; // keys up to the field
        std::string typed;  // typed into it (emptied first)
        std::string message;
        std::string after; // keys that mend it and finish
        std::string tail;
    } cases[] = {
        {launch_export, YES + "Enter " + YES + "AltD ", "x\"y",
         "*** INVALID FILE NAME:  'X\"Y' ***", "AltD \"good\" Enter n", "CITY GOOD " + MARK + "\r"},
        {launch_export, YES + "Enter " + YES + "AltD ", "a;b", "*** INVALID FILE NAME:  'A;B' ***",
         "AltD \"good\" Enter n", "CITY GOOD " + MARK + "\r"},
        {launch_import, YES + "Enter " + YES + "AltD ", "a b", "*** INVALID FILE NAME:  'A B' ***",
         "AltD \"new\" Enter Enter n n", "ROADS NEW " + MARK + "\r"},
        {launch_import, YES + "Enter " + YES + "AltD ", "[x]", "*** INVALID FILE NAME:  '[X]' ***",
         "AltD \"new\" Enter Enter n n", "ROADS NEW " + MARK + "\r"},
        {launch_reindex, reindex_to_label, "a b", "*** INVALID LABEL:  'a b' ***",
         "AltD \"Town\" Enter", cwd + "\\CITY " + cwd + "\\TOWNS Town " + MARK + "\r"},
        {launch_reindex, reindex_to_label, "\"x", "*** INVALID LABEL:  '\"x' ***", "AltD Enter",
         cwd + "\\CITY " + cwd + "\\TOWNS Boundary " + MARK + "\r"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        std::vector<std::string> rows = screen_at_wait([&] {
            push_keys(c.before);
            kbd_push_text(c.typed);
            push_keys("Enter");
            c.launcher();
        });
        ASSERT_EQ(rows.size(), 25u);
        EXPECT_NE(rows[SCR_PROMPT_ROW].find(c.message), std::string::npos) << rows[SCR_PROMPT_ROW];
        // The field again, with the refused text in it to be mended.
        std::string quoted = c.message.substr(c.message.find('\'') + 1);
        quoted = quoted.substr(0, quoted.rfind('\''));
        EXPECT_NE(rows[18].find("[" + quoted), std::string::npos) << rows[18];

        sw_reset();
        push_keys(c.before);
        kbd_push_text(c.typed);
        Outcome o = run(c.launcher, "Enter " + c.after);
        EXPECT_EQ(o.how, Outcome::ENDED);
        EXPECT_EQ(o.tail, c.tail);
        EXPECT_EQ(o.keys_left, 0u);
        expect_windows_closed();

        // Esc in the field asked again: nothing is handed over.
        sw_reset();
        push_keys(c.before);
        kbd_push_text(c.typed);
        o = run(c.launcher, "Enter Esc");
        EXPECT_EQ(o.how, Outcome::ABORTED);
        EXPECT_FALSE(o.handed);
    }
}

TEST_F(LaunchTest, ReindexMissingProgram)
{
    std::filesystem::remove(tmp / "ORBSORT.EXE");
    take_tones();
    Outcome o = run(launch_reindex, "");
    EXPECT_EQ(o.how, Outcome::RETURNED);
    EXPECT_FALSE(o.handed);
    EXPECT_NE(row_text(SCR_PROMPT_ROW).find("Unable to access Mapfile Re-index Utility"),
              std::string::npos);
    EXPECT_EQ(take_tones(), (std::vector<std::pair<int, int>>{{200, 100}}));
}

// ---- The 128-character limit -----------------------------------------

// For each program a tail of exactly 128 characters (its carriage return
// included) is handed over and one of 129 is refused with that program's
// message. The files lie in a directory whose length makes the sum come out.
TEST_F(LaunchTest, TailOfExactly128IsHandedOver129IsRefused)
{
    const struct Case {
        const char *name;
        void (*launcher)(void);
        size_t dir_len;
        const char *file;                 // in that directory
        std::string (*keys)(bool longer); // after the directory is remembered
        const char *message;
    } cases[] = {
        // dir\ABCDEFG dir\<7 or 8> MARK \r: 61 + 1 + 54 + r + 5 = 121 + r
        {"export", launch_export, 53, "ABCDEFG.GEO",
         [](bool longer) {
             return YES + "Enter " + YES + "AltD \"" + (longer ? "ABCDEFGH" : "ABCDEFG") +
                    "\" Enter n";
         },
         "Command line too long - please execute ORBDUMP from DOS"},
        {"import", launch_import, 53, "ABCDEFG.ORX",
         [](bool longer) {
             return YES + "Enter " + YES + "AltD \"" + (longer ? "ABCDEFGH" : "ABCDEFG") +
                    "\" Enter Enter n n";
         },
         "Command line too long - please execute ORBLOAD from DOS"},
        // dir\ABCDEFG dir\ABCDEFG label MARK \r: 2 * 58 + 1 + 1 + label + 5
        {"reindex", launch_reindex, 50, "ABCDEFG.GEO",
         [](bool longer) {
             return "Enter " + YES + "Enter y " + YES + "Enter \"" + (longer ? "Towns6" : "Towns") +
                    "\" Enter";
         },
         "Command line too long - please execute ORBSORT from DOS"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = dir_of_length(c.dir_len);
        std::string rel = dir.substr(cwd.size() + 1);
        for (char &ch : rel)
            if (ch == '\\')
                ch = '/';
        write_file(rel + "/" + c.file, "");
        write_file(rel + "/ABCDEFG.BDY", "");
        for (bool longer : {false, true}) {
            SCOPED_TRACE(longer ? "129" : "128");
            sw_reset();
            vid_reset();
            snprintf(app_source_dir, APP_DIR_SIZE, "%s", dir.c_str());
            Outcome o = run(c.launcher, c.keys(longer));
            EXPECT_EQ(o.keys_left, 0u);
            if (!longer) {
                EXPECT_EQ(o.how, Outcome::ENDED);
                EXPECT_EQ(o.tail.size(), 128u) << o.tail;
                EXPECT_EQ(o.tail.back(), '\r');
            } else {
                EXPECT_EQ(o.how, Outcome::RETURNED);
                EXPECT_FALSE(o.handed);
                EXPECT_NE(row_text(SCR_PROMPT_ROW).find(c.message), std::string::npos)
                    << row_text(SCR_PROMPT_ROW);
            }
            expect_windows_closed();
        }
    }
}

// ---- The tails, without keys ------------------------------------------

// The tail's text; its block given back.
std::string taken(char *tail)
{
    std::string s = tail ? tail : "(null)";
    mem_free(tail);
    return s;
}

TEST(LaunchTails, ExportAndReindexPartsInTheirPlaces)
{
    const struct {
        const char *what;
        std::string got, want;
    } cases[] = {
        {"export", taken(launch_export_tail("CITY", "C:\\OUT\\CITY", nullptr)),
         "CITY C:\\OUT\\CITY " + MARK + "\r"},
        {"export within a boundary", taken(launch_export_tail("CITY", "CITY", "B\\TOWN")),
         "CITY CITY " + MARK + " /B:B\\TOWN\r"},
        {"reindex", taken(launch_reindex_tail("C:\\M\\CITY", nullptr, "Town")),
         "C:\\M\\CITY " + MARK + "\r"},
        {"reindex with a boundary",
         taken(launch_reindex_tail("C:\\M\\CITY", "C:\\B\\TOWN", "Town")),
         "C:\\M\\CITY C:\\B\\TOWN Town " + MARK + "\r"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(LaunchTails, ImportOptionsInOrderAndQuotesLeftOut)
{
    const struct {
        const char *what;
        LaunchImportAnswers a;
        std::string want;
    } cases[] = {
        {"nothing optional",
         {"ROADS", "CITY", nullptr, false, false, "", ""},
         "ROADS CITY " + MARK + "\r"},
        {"every option",
         {"ROADS", "C:\\M\\CITY", "TOWN", true, true, "Towns", "City roads"},
         "ROADS C:\\M\\CITY " + MARK + " /B:TOWN /I /BI \"/L:Towns\" \"/D:City roads\"\r"},
        {"previous definitions only",
         {"ROADS", "CITY", nullptr, false, true, "", ""},
         "ROADS CITY " + MARK + " /BI\r"},
        {"quotes left out",
         {"ROADS", "CITY", nullptr, false, false, "a\"b", "\"x\" y"},
         "ROADS CITY " + MARK + " \"/L:ab\" \"/D:x y\"\r"},
        {"nothing but quotes",
         {"ROADS", "CITY", nullptr, false, false, "\"", "\"\""},
         "ROADS CITY " + MARK + "\r"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(taken(launch_import_tail(&c.a)), c.want) << c.what;
}

// A tail is a block of the program's allocation operations: when it cannot
// be had, the out-of-memory abort follows, as for every other allocation.
TEST(LaunchTails, OutOfMemoryAborts)
{
    const LaunchImportAnswers a = {"ROADS", "CITY", "TOWN", true, true, "Towns", "City roads"};
    const std::function<char *()> tails[] = {
        [] { return launch_export_tail("CITY", "CITY", "B\\TOWN"); },
        [&a] { return launch_import_tail(&a); },
        [] { return launch_reindex_tail("C:\\M\\CITY", "C:\\B\\TOWN", "Town"); },
    };
    long live = mem_live_blocks();
    for (const auto &tail : tails) {
        mem_fail_next(1);
        int code = -1;
        try {
            mem_free(tail());
        } catch (const AppAbort &e) {
            code = e.code;
        }
        mem_fail_next(0);
        EXPECT_EQ(code, APP_ABORT_NO_MEMORY);
        EXPECT_EQ(mem_live_blocks(), live);
    }
}

// ---- launch_argument -------------------------------------------------

TEST(LaunchArgument, DirectoryOnlyWhenItDiffersFromTheCurrentOne)
{
    const struct {
        const char *dir, *cwd, *want;
    } cases[] = {
        {"C:\\MAPS", "C:\\MAPS", "CITY"},
        {"C:\\MAPS", "C:\\", "C:\\MAPS\\CITY"},
        {"C:\\", "C:\\MAPS", "C:\\CITY"},
        {"C:\\MAPS\\OLD", "C:\\MAPS", "C:\\MAPS\\OLD\\CITY"},
    };
    for (const auto &c : cases) {
        char *arg = launch_argument(c.dir, "CITY", c.cwd);
        EXPECT_STREQ(arg, c.want);
        mem_free(arg);
    }
}

} // namespace
