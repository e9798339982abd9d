// orbglyph's program flow: the command line, file names, the same-name
// check, the return to the menu program, and failures (out of memory, the
// host refusing a call) with an earlier font file present.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "font/font.h"
#include "frame/app.h"
#include "frame/mem.h"
#include "platform/dos.h"
#include "platform/kbd.h"
#include "platform/progswitch.h"
#include "tests/font/font_support.h"

namespace fs = std::filesystem;

namespace
{

const std::string DESCRIPTION = "Roman\n2\nA 0,0 4,9 8,0; 2,4 6,4;;\nB 10; 0,0 0,9;;\n"
                                "C 0,0 3,9; 12; 6,0 6,9;;\n";
const std::string EARLIER = "the earlier font file";
const std::string MENU_PROMPT = "\a\nPress any key to return to the Font File Utilities menu\n";
const std::string NO_MEMORY = "\n\a*** Out of memory -- must exit *** (press any key) *** \n";

std::string built_font()
{
    return model_font("Roman", 2,
                      {{'A', 8, hex("00 00 04 09 08 00 FF FF 02 04 06 04 FF FF")},
                       {'B', 10, hex("00 00 00 09 FF FF")},
                       {'C', 12, hex("00 00 03 09 FF FF 06 00 06 09 FF FF")}});
}

std::string built_console(const std::string &input, const std::string &output)
{
    return opened(input, output) + building("Roman", 2) + key_line('A', 8) + key_line('B', 10) +
           key_line('C', 12) + created(output);
}

class ProgramTest : public FontTest
{
};

TEST_F(ProgramTest, NoArgumentShowsUsage)
{
    EXPECT_EQ(run({}), -1);
    EXPECT_EQ(console, "Usage:  ORBGLYPH text-file [font-file-root]\n");
    EXPECT_TRUE(files().empty());
}

// File names: the input name as given (upper case), the font file from the
// root cut at its first "." with ".TXT"; paths go through the host layer.
TEST_F(ProgramTest, FileNames)
{
    static const struct {
        const char *host_input; // written under the test directory
        std::vector<std::string> args;
        const char *input_shown;
        const char *output_shown;
        const char *host_output;
    } rows[] = {
        {"roman.fd", {"roman.fd"}, "ROMAN.FD", "ROMAN.TXT", "ROMAN.TXT"},
        {"ROMAN.FD", {"ROMAN.FD", "serif"}, "ROMAN.FD", "SERIF.TXT", "SERIF.TXT"},
        {"ROMAN.FD", {"ROMAN.FD", "SERIF", "EXTRA"}, "ROMAN.FD", "SERIF.TXT", "SERIF.TXT"},
        {"ROMAN.FD", {"ROMAN.FD", "serif.v2.fnt"}, "ROMAN.FD", "SERIF.TXT", "SERIF.TXT"},
        {"ROMAN", {"roman"}, "ROMAN", "ROMAN.TXT", "ROMAN.TXT"},
        {"fonts/roman.fd",
         {"fonts\\roman.fd"},
         "FONTS\\ROMAN.FD",
         "FONTS\\ROMAN.TXT",
         "fonts/ROMAN.TXT"},
        {"ROMAN.FD", {"ROMAN.FD", "out\\serif"}, "ROMAN.FD", "OUT\\SERIF.TXT", "out/SERIF.TXT"},
        // Only the root's last component is cut at its first "."; the
        // directories named before it keep theirs.
        {"ROMAN.FD",
         {"ROMAN.FD", "maps.old\\fonts\\roman2"},
         "ROMAN.FD",
         "MAPS.OLD\\FONTS\\ROMAN2.TXT",
         "maps.old/fonts/ROMAN2.TXT"},
        {"ROMAN.FD",
         {"ROMAN.FD", "out\\..\\maps.old/serif.v2.fnt"},
         "ROMAN.FD",
         "OUT\\..\\MAPS.OLD/SERIF.TXT",
         "maps.old/SERIF.TXT"},
        {"ROMAN.FD", {"ROMAN.FD", "c:serif.v2"}, "ROMAN.FD", "C:SERIF.TXT", "SERIF.TXT"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.args[0] + (r.args.size() > 1 ? " " + r.args[1] : ""));
        clear();
        fs::create_directories(tmp / "out");
        fs::create_directories(tmp / "maps.old/fonts");
        write_file(r.host_input, DESCRIPTION);
        EXPECT_EQ(run(r.args), 0);
        EXPECT_EQ(console, built_console(r.input_shown, r.output_shown));
        EXPECT_EQ(read_file(r.host_output), built_font());
        // Nothing else appeared beside the font file.
        EXPECT_EQ(files("out").size(), std::string(r.host_output).rfind("out/", 0) == 0 ? 1u : 0u);
    }
}

// Entries that differ only in case: the description is read from the file
// the name given leads to (an exact spelling first), shown by its DOS name,
// and the font file goes where its shown name leads.
TEST_F(ProgramTest, CaseTwinsBuildFromTheFileNamed)
{
    write_file("x.fd", DESCRIPTION);
    write_file("X.FD", "Other\n3\n");
    EXPECT_EQ(run({"x.fd"}), 0);
    EXPECT_EQ(console, built_console("XAD8B~1.FD", "X.TXT"));
    EXPECT_EQ(read_file("X.TXT"), built_font());
    EXPECT_EQ(run({"X.FD", "upper"}), 0);
    EXPECT_EQ(read_file("UPPER.TXT").substr(0, 5), "Other");

    // The font file in the lower-case twin of a directory.
    write_file("fonts/keep", "");
    write_file("FONTS/keep", "");
    EXPECT_EQ(run({"x.fd", "fonts\\serif"}), 0);
    EXPECT_EQ(console, built_console("XAD8B~1.FD", "FO79BE~1\\SERIF.TXT"));
    EXPECT_EQ(read_file("fonts/SERIF.TXT"), built_font());
    EXPECT_FALSE(fs::exists(tmp / "FONTS/SERIF.TXT"));
}

TEST_F(ProgramTest, EarlierFontFileIsReplacedOnSuccess)
{
    write_file("ROMAN.FD", DESCRIPTION);
    write_file("roman.txt", EARLIER);
    ASSERT_EQ(run({"ROMAN.FD"}), 0);
    EXPECT_EQ(read_file("roman.txt"), built_font());
    EXPECT_EQ(files(), (std::vector<std::string>{"ROMAN.FD", "roman.txt"}));
}

TEST_F(ProgramTest, InputMissing)
{
    EXPECT_EQ(run({"nope.fd"}), -1);
    EXPECT_EQ(console, "\n\aError:  unable to open input file NOPE.FD.\n");
    EXPECT_TRUE(files().empty());
}

TEST_F(ProgramTest, OutputCannotBeOpened)
{
    write_file("ROMAN.FD", DESCRIPTION);
    fs::create_directory(tmp / "FONT.TXT"); // a directory in the font file's place
    // Names the host cannot create are refused before the build, as an
    // existing file that cannot be written is.
    const std::string long_root(300, 'L');
    const struct {
        std::string root;
        std::string shown;
    } rows[] = {
        {"NODIR\\X", "NODIR\\X.TXT"},
        {"font", "FONT.TXT"},
        {"bad|name", "BAD|NAME.TXT"},
        {"what?", "WHAT?.TXT"},
        {long_root, long_root + ".TXT"},
        {".hidden", ".HIDDEN.TXT"}, // no name before the dot
        // A leading "." of the last component is not cut at.
        {".hidden.v2", ".HIDDEN.TXT"},
        {"nodir.d\\.hidden.v2", "NODIR.D\\.HIDDEN.TXT"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.root.substr(0, 20));
        EXPECT_EQ(run({"ROMAN.FD", r.root}), -1);
        EXPECT_EQ(console,
                  std::string("\n\aError:  unable to open output file ") + r.shown + ".\n");
        EXPECT_EQ(files(), (std::vector<std::string>{"FONT.TXT", "ROMAN.FD"}));
    }
}

TEST_F(ProgramTest, ReadOnlyEarlierFontFileIsNotReplaced)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "the superuser may write any file";
    write_file("ROMAN.FD", DESCRIPTION);
    write_file("ROMAN.TXT", EARLIER);
    chmod((tmp / "ROMAN.TXT").c_str(), 0444);
    EXPECT_EQ(run({"ROMAN.FD"}), -1);
    EXPECT_EQ(console, "\n\aError:  unable to open output file ROMAN.TXT.\n");
    EXPECT_EQ(read_file("ROMAN.TXT"), EARLIER);
}

// The same file under the font file's name, spelled the same or not: the
// description is never touched.
TEST_F(ProgramTest, SameNameIsRefused)
{
    static const struct {
        const char *name;
        std::vector<std::string> args;
        const char *shown;
    } rows[] = {
        {"one argument naming a .TXT file", {"X.TXT"}, "X.TXT"},
        {"case differs", {"x.txt"}, "X.TXT"},
        {"root .\\X", {"X.TXT", ".\\X"}, ".\\X.TXT"},
        {"root ./x", {"X.TXT", "./x"}, "./X.TXT"},
        {"symbolic link", {"X.TXT", "LINK"}, "LINK.TXT"},
        {"hard link", {"X.TXT", "HARD"}, "HARD.TXT"},
    };
    write_file("X.TXT", DESCRIPTION);
    fs::create_directory(tmp / "SUB");
    fs::create_symlink("X.TXT", tmp / "LINK.TXT");
    fs::create_hard_link(tmp / "X.TXT", tmp / "HARD.TXT");
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(run(r.args), -1);
        EXPECT_EQ(console, std::string("\n\aError:  input and output files have the same name: ") +
                               r.shown + ".\n");
        EXPECT_EQ(read_file("X.TXT"), DESCRIPTION);
        EXPECT_TRUE(fs::is_symlink(tmp / "LINK.TXT"));
        EXPECT_EQ(files(), (std::vector<std::string>{"HARD.TXT", "LINK.TXT", "SUB", "X.TXT"}));
    }
}

// Started from the menu program: the hand-over to TYPEDESK.EXE with
// "/M:I\r" and the key wait follow every ending.
TEST_F(ProgramTest, StartedFromTheMenu)
{
    const std::string marker = launch_marker;
    static const struct {
        const char *name;
        bool usage;
        bool typedesk;
        const char *description; // null: no input file
        int status;
    } rows[] = {
        {"success", false, true, "ok", 0},
        {"reading error", false, true, "Roman\n2\nA 0,x;;\n", -1},
        {"input missing", false, true, nullptr, -1},
        {"usage", true, true, nullptr, -1},
        {"TYPEDESK.EXE missing", false, false, "ok", 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        clear();
        sw_reset();
        kbd_clear();
        if (r.typedesk)
            write_file("TYPEDESK.EXE", "#!/bin/sh\n");
        if (r.description)
            write_file("ROMAN.FD",
                       std::string(r.description) == "ok" ? DESCRIPTION : r.description);
        kbd_push_text("k");
        int status = r.usage ? run({}, "ORBGLYPH" + marker) : run({"ROMAN.FD", "ROMAN", marker});
        EXPECT_EQ(status, r.status);
        EXPECT_EQ(kbd_pending(), 0u) << "the key was not awaited";
        ASSERT_GE(console.size(), MENU_PROMPT.size());
        EXPECT_EQ(console.substr(console.size() - MENU_PROMPT.size()), MENU_PROMPT);
        std::string program, tail;
        if (r.typedesk) {
            ASSERT_TRUE(sw_last_request(&program, &tail));
            EXPECT_EQ(program, "TYPEDESK.EXE");
            EXPECT_EQ(tail, "/M:I\r");
        } else {
            EXPECT_FALSE(sw_last_request(&program, &tail));
        }
    }
}

TEST_F(ProgramTest, MarkerInsideAnArgumentCounts)
{
    write_file("ROMAN.FD", DESCRIPTION);
    kbd_push_text("k");
    EXPECT_EQ(run({"ROMAN.FD", "ROMAN", std::string("x") + launch_marker + "y"}), 0);
    EXPECT_EQ(kbd_pending(), 0u);
    EXPECT_EQ(console, built_console("ROMAN.FD", "ROMAN.TXT") + MENU_PROMPT);
}

TEST_F(ProgramTest, WithoutTheMarkerNothingIsHandedOverAndNoKeyAwaited)
{
    write_file("ROMAN.FD", DESCRIPTION);
    write_file("TYPEDESK.EXE", "#!/bin/sh\n");
    kbd_push_text("k");
    EXPECT_EQ(run({"ROMAN.FD", "ROMAN", "\x01\x02"}), 0);
    EXPECT_EQ(console, built_console("ROMAN.FD", "ROMAN.TXT"));
    EXPECT_EQ(kbd_pending(), 1u);
    std::string program, tail;
    EXPECT_FALSE(sw_last_request(&program, &tail));
    kbd_clear();
    EXPECT_EQ(run({}), -1);
    EXPECT_FALSE(sw_last_request(&program, &tail));
}

// Out of memory at every allocation in turn: the message, one key, and the
// earlier font file exactly as it was, with nothing left beside it.
TEST_F(ProgramTest, OutOfMemoryLeavesTheEarlierFontFile)
{
    write_file("ROMAN.FD", DESCRIPTION);
    int failures = 0;
    for (int nth = 1;; nth++) {
        SCOPED_TRACE(nth);
        write_file("ROMAN.TXT", EARLIER);
        kbd_clear();
        kbd_push_text("k");
        mem_fail_next(nth);
        int status = run({"ROMAN.FD"});
        mem_fail_next(0);
        if (status == 0) {
            EXPECT_EQ(console, built_console("ROMAN.FD", "ROMAN.TXT"));
            EXPECT_EQ(read_file("ROMAN.TXT"), built_font());
            break;
        }
        failures++;
        EXPECT_EQ(status, -1);
        ASSERT_GE(console.size(), NO_MEMORY.size());
        EXPECT_EQ(console.substr(console.size() - NO_MEMORY.size()), NO_MEMORY);
        EXPECT_EQ(kbd_pending(), 0u);
        EXPECT_EQ(read_file("ROMAN.TXT"), EARLIER);
        EXPECT_EQ(files(), (std::vector<std::string>{"ROMAN.FD", "ROMAN.TXT"}));
        ASSERT_LT(nth, 100);
    }
    // The paths and every point of the three characters.
    EXPECT_GE(failures, 20);
}

TEST_F(ProgramTest, OutOfMemoryFromTheMenuWaitsTwice)
{
    write_file("ROMAN.FD", DESCRIPTION);
    write_file("TYPEDESK.EXE", "#!/bin/sh\n");
    kbd_push_text("kk");
    mem_fail_next(5);
    EXPECT_EQ(run({"ROMAN.FD", "ROMAN", launch_marker}), -1);
    EXPECT_EQ(kbd_pending(), 0u);
    ASSERT_GE(console.size(), NO_MEMORY.size() + MENU_PROMPT.size());
    EXPECT_EQ(console.substr(console.size() - NO_MEMORY.size() - MENU_PROMPT.size()),
              NO_MEMORY + MENU_PROMPT);
    std::string program, tail;
    EXPECT_TRUE(sw_last_request(&program, &tail));
    EXPECT_FALSE(fs::exists(tmp / "ROMAN.TXT"));
}

// The host refusing each file call in turn: either the build still
// succeeds (a refused close of the description loses nothing) or it ends
// with an error message, status -1, the earlier font file unchanged and no
// new file left behind.
TEST_F(ProgramTest, HostFailuresLeaveTheEarlierFontFile)
{
    static const struct {
        DosOp op;
        DosFault kind;
        const char *name;
    } ops[] = {
        {DOS_OP_CREATE, DOS_FAULT_FAIL, "create"},      {DOS_OP_OPEN, DOS_FAULT_FAIL, "open"},
        {DOS_OP_READ, DOS_FAULT_FAIL, "read"},          {DOS_OP_WRITE, DOS_FAULT_FAIL, "write"},
        {DOS_OP_WRITE, DOS_FAULT_SHORT, "short write"}, {DOS_OP_SEEK, DOS_FAULT_FAIL, "seek"},
        {DOS_OP_CLOSE, DOS_FAULT_FAIL, "close"},        {DOS_OP_RENAME, DOS_FAULT_FAIL, "rename"},
    };
    write_file("ROMAN.FD", DESCRIPTION);
    for (const auto &o : ops) {
        // How many calls of this kind a clean run makes.
        write_file("ROMAN.TXT", EARLIER);
        dos_reset();
        ASSERT_EQ(run({"ROMAN.FD"}), 0);
        int calls = dos_op_count(o.op);
        ASSERT_GT(calls, 0) << o.name;
        int refused = 0;
        for (int nth = 1; nth <= calls; nth++) {
            SCOPED_TRACE(std::string(o.name) + " " + std::to_string(nth));
            write_file("ROMAN.TXT", EARLIER);
            dos_reset();
            dos_fault_set(o.op, nth, o.kind);
            int status = run({"ROMAN.FD"});
            dos_fault_clear();
            if (status == 0) {
                EXPECT_EQ(console, built_console("ROMAN.FD", "ROMAN.TXT"));
                EXPECT_EQ(read_file("ROMAN.TXT"), built_font());
            } else {
                refused++;
                EXPECT_EQ(status, -1);
                EXPECT_NE(console.find("\aError:  "), std::string::npos) << console;
                EXPECT_EQ(console.find("successfully"), std::string::npos) << console;
                EXPECT_EQ(read_file("ROMAN.TXT"), EARLIER);
            }
            EXPECT_EQ(files(), (std::vector<std::string>{"ROMAN.FD", "ROMAN.TXT"}));
        }
        if (o.op != DOS_OP_CLOSE) {
            EXPECT_EQ(refused, calls) << o.name << ": every refused call must fail the build";
        }
    }
}

TEST_F(ProgramTest, WriteFailureMessage)
{
    write_file("ROMAN.FD", DESCRIPTION);
    dos_fault_set(DOS_OP_WRITE, 2);
    EXPECT_EQ(run({"ROMAN.FD"}), -1);
    std::string expect = built_console("ROMAN.FD", "ROMAN.TXT");
    expect = expect.substr(0, expect.size() - created("ROMAN.TXT").size()) +
             "\aError:  unable to write font file ROMAN.TXT.\n";
    EXPECT_EQ(console, expect);
    EXPECT_EQ(files(), (std::vector<std::string>{"ROMAN.FD"}));
}

TEST_F(ProgramTest, ReadFailureMessage)
{
    write_file("ROMAN.FD", DESCRIPTION);
    dos_fault_set(DOS_OP_READ, 1);
    EXPECT_EQ(run({"ROMAN.FD"}), -1);
    EXPECT_EQ(console, opened("ROMAN.FD", "ROMAN.TXT") +
                           "\n\aError:  input file is empty.\n"
                           "\aError:  unable to read input file ROMAN.FD.\n");
    EXPECT_EQ(files(), (std::vector<std::string>{"ROMAN.FD"}));
}

} // namespace
