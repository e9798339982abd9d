// The directory prompt, its drive and directory checks, path joining and
// the file lists.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "frame/app.h"
#include "frame/mem.h"
#include "platform/dos.h"
#include "platform/kbd.h"
#include "platform/speaker.h"
#include "platform/video.h"
#include "tests/support/support.h"
#include "tests/support/ui_support.h"
#include "ui/dir.h"
#include "ui/pick.h"
#include "ui/screen.h"

namespace
{

namespace fs = std::filesystem;

// The tests drive the directory functions as a user would: keys are pushed into the keyboard
// queue, the function runs, and the test reads the result, the screen cells and the tones. DOS
// paths stand for directories under the test's own tmp, with C: at the test directory and other
// drives mapped through these environment variables. A function that wants more keys than were
// pushed throws KbdStarved, which lets a test stop at a question and look at the screen. Many
// tests also compare a DosPlace from before and after the call, since the checks must not leave
// another drive or directory current.
const char *const DRIVE_VARS[] = {"ORB_DRIVE_A", "ORB_DRIVE_B", "ORB_DRIVE_D"};

const char HARD_DISK_MSG[] = " *** TARGET DIRECTORY MUST BE ON A HARD DISK *** ";

// A drive that is not mapped gives a fixed text and no failure, so that place() can record it and
// compare it like the others.
std::string cwd_of(int drive) // 0 current, 1 A:, 3 C:
{
    char buf[512];
    if (dos_get_cwd(drive, buf, sizeof buf) != DOS_OK)
        return "(unmapped)";
    return buf;
}

// Everything the checks must leave as they found it.
struct DosPlace {
    // The current drive, counted from 0 for A:, so D: is 3 here. The directory calls count from 1,
    // and there D: is 4.
    int drive;
    std::string a, c, d;
    // Compares the drive and the three directories; B: is not recorded.
    bool operator==(const DosPlace &) const = default;
};

DosPlace place()
{
    return {dos_get_drive(), cwd_of(1), cwd_of(3), cwd_of(4)};
}

std::string trimmed(const std::string &s)
{
    size_t a = s.find_first_not_of(' ');
    // A text of blanks alone has no first character to cut from, and substr would throw on npos.
    if (a == std::string::npos)
        return "";
    return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// Counts the tones of 200 and 100, the error beep, among those that take_tones returns. Other
// tones do not count, such as the beep for a wrong key in the yes/no question. Tests call
// take_tones() beforehand to throw away what earlier steps left.
int error_beeps()
{
    int n = 0;
    for (const auto &t : take_tones())
        n += t == std::pair<int, int>{200, 100};
    return n;
}

// Sets up two directories under tmp, one with a short name and one whose name is too long for DOS,
// and clears the drive variables on both sides of a test. The environment belongs to the whole
// process, so a drive mapped in one test would otherwise still be there in the next.
class DirTest : public ScreenTest
{
  protected:
    std::string cwd; // C:'s current directory, as DOS shows it

    void SetUp() override
    {
        // Cleared before the base class starts, so that a variable from the caller's shell does
        // not map a drive either.
        for (const char *v : DRIVE_VARS)
            unsetenv(v);
        ScreenTest::SetUp();
        fs::create_directories(tmp / "maps");
        fs::create_directories(tmp / "Long Directory Name");
        // Taken after the base SetUp, when C: is the current drive and the test directory its
        // current directory.
        cwd = cwd_of(0);
    }
    void TearDown() override
    {
        for (const char *v : DRIVE_VARS)
            unsetenv(v);
        ScreenTest::TearDown();
    }

    // Maps a drive letter to a directory under tmp and resets the DOS
    // layer (C: keeps the test directory as its current directory).
    void map_drive(char letter, const std::string &rel)
    {
        fs::create_directories(tmp / rel);
        std::string var = std::string("ORB_DRIVE_") + letter;
        setenv(var.c_str(), (tmp / rel).c_str(), 1);
        // The new mapping counts from this reset on. It also puts back drives and directories, so
        // a test maps its drives first and changes directory afterwards.
        dos_reset();
    }

    // Runs dir_prompt; returns the abort code (0 when it returned).
    int prompt(int hard_disk_only, const char *disk_name, char *directory)
    {
        // Only AppAbort is turned into a code. KbdStarved passes through, and the tests that stop
        // in the middle of the prompt wait for it.
        try {
            dir_prompt(hard_disk_only, "Directory of the mapfile:", disk_name, directory);
        } catch (const AppAbort &a) {
            return a.code;
        }
        return 0;
    }
};

TEST_F(DirTest, Join)
{
    static const struct {
        // A backslash is added only after a directory that does not end in one, and none without a
        // directory. "A:" gets one as well, which makes the path start at the root of the drive
        // and not at its current directory.
        const char *dir, *root, *ext, *out;
    } cases[] = {
        {"C:\\", "X", ".GEO", "C:\\X.GEO"},
        {"C:\\MAPS", "X", ".GEO", "C:\\MAPS\\X.GEO"},
        {"C:\\MAPS\\", "X", ".GEO", "C:\\MAPS\\X.GEO"},
        {"C:\\MAPS", "*.GEO", nullptr, "C:\\MAPS\\*.GEO"},
        {"C:\\MAPS", nullptr, nullptr, "C:\\MAPS\\"},
        {nullptr, "X", ".GEO", "X.GEO"},
        {nullptr, "X", nullptr, "X"},
        {nullptr, nullptr, ".GEO", ".GEO"},
        {nullptr, nullptr, nullptr, ""},
        {"A:", "X", ".BDY", "A:\\X.BDY"},
    };
    for (const auto &c : cases) {
        char *p = dir_join(c.dir, c.root, c.ext);
        EXPECT_STREQ(p, c.out);
        // The joined path belongs to the caller, who has to free it.
        mem_free(p);
    }
    // The result is allocated to fit, however long the parts.
    std::string d(300, 'D'), r(200, 'R'), e(100, 'E');
    // 300 + 1 + 200 + 100 = 601 characters, far more than a DOS path has.
    char *p = dir_join(d.c_str(), r.c_str(), e.c_str());
    EXPECT_EQ(std::string(p), d + "\\" + r + e);
    mem_free(p);
}

// dir_enter_root: every character that DOS allows in a file name is taken
// (upper-cased); each one DOS refuses brings the message and the field
// again, with the error beep.
TEST_F(DirTest, EnterRootTakesOnlyWhatDosCanHold)
{
    // The characters that must be refused between two letters. The loop tries the whole printable
    // range, 32 to 126, so a character missing from this list is expected to be accepted.
    const std::string refused = " \"*+,./:;<=>?[\\]|";
    for (int c = 32; c <= 126; c++) {
        std::string typed = std::string("a") + (char)c + "b";
        SCOPED_TRACE(typed);
        char root[DIR_ROOT_SIZE] = "";
        kbd_push_text(typed);
        push_keys("Enter");
        take_tones();
        if (refused.find((char)c) == std::string::npos) {
            // The return value is the length of the root, here the three characters typed.
            EXPECT_EQ(dir_enter_root(0, 17, "Root:  ", nullptr, root), 3);
            EXPECT_EQ(std::string(root), std::string("A") + (char)toupper(c) + "B");
            EXPECT_EQ(error_beeps(), 0);
            EXPECT_EQ(prompt_text(), "");
        } else {
            // After the message the field is open again and waits for a key, but the queue is
            // empty.
            EXPECT_THROW(dir_enter_root(0, 17, "Root:  ", nullptr, root), KbdStarved);
            EXPECT_EQ(prompt_text(),
                      std::string("*** INVALID FILE NAME:  'A") + (char)c + "B' ***");
            EXPECT_EQ(error_beeps(), 1);
            // The exception left the field's window without closing it, so its saved screen areas
            // have to be dropped by hand. The message goes too, because the next accepted
            // character expects an empty prompt line.
            drain_saved_areas();
            msg_clear();
        }
    }
    // Empty, blanks only and Esc give no root.
    for (const char *keys : {"Enter", "Space Space Enter", "\"x\" Esc"}) {
        SCOPED_TRACE(keys);
        char root[DIR_ROOT_SIZE] = "OLD";
        // AltD empties the field, which otherwise starts with OLD. Enter on nothing gives 0 and
        // Esc gives -1, and in both cases the old root is gone from the buffer.
        push_keys(std::string("AltD ") + keys);
        EXPECT_EQ(dir_enter_root(0, 17, "Root:  ", nullptr, root),
                  std::string(keys).find("Esc") != std::string::npos ? -1 : 0);
        EXPECT_STREQ(root, "");
    }
    // A refused root, mended in the field that comes again.
    char root[DIR_ROOT_SIZE] = "";
    // The field comes back with the refused text and the cursor at its start: Right steps over the
    // A, Del removes the blank, and AB is left.
    push_keys("\"a b\" Enter Right Del Enter");
    EXPECT_EQ(dir_enter_root(0, 17, "Root:  ", nullptr, root), 2);
    EXPECT_STREQ(root, "AB");
}

TEST_F(DirTest, DriveValid)
{
    // D: is mapped here while A: is not, so the same kind of letter is tried with and without a
    // drive behind it.
    map_drive('D', "ddrive");
    DosPlace before = place();
    static const struct {
        int letter, valid;
    } cases[] = {{'C', 1}, {'D', 1}, {'A', 0}, {'Q', 0}, {'Z', 0}, {'@', 0}, {'c', 0}, {0, 0}};
    // Only capital letters name a drive: 'c' is refused although C: exists, and '@', the character
    // just before 'A', must not slip in as a drive below A:.
    for (const auto &c : cases) {
        EXPECT_EQ(dir_drive_valid(c.letter), c.valid) << (char)c.letter;
        EXPECT_EQ(place(), before);
    }
    // From another current drive as well.
    dos_set_drive(3);
    before = place();
    EXPECT_EQ(dir_drive_valid('C'), 1);
    EXPECT_EQ(dir_drive_valid('Q'), 0);
    EXPECT_EQ(place(), before);
}

TEST_F(DirTest, Exists)
{
    map_drive('D', "ddrive");
    fs::create_directories(tmp / "ddrive" / "sub");
    DosPlace before = place();
    // On success the text is replaced by the full path in capitals, without a trailing backslash
    // unless it is a root. On failure it stays as typed, small letters included.
    static const struct {
        const char *in;
        int ok;
        const char *out; // "*" stands for C:'s current directory
    } cases[] = {
        {"maps", 1, "*\\MAPS"},
        {"MAPS\\", 1, "*\\MAPS"},
        {".\\maps\\..\\maps", 1, "*\\MAPS"},
        {"*\\maps", 1, "*\\MAPS"},
        {"\\", 1, "C:\\"},
        {"C:\\", 1, "C:\\"},
        {".", 1, "*"},
        {"nope", 0, "nope"},
        {"maps\\nope", 0, "maps\\nope"},
        {"C:\\no\\such\\dir", 0, "C:\\no\\such\\dir"},
        {"", 0, ""},
        {"D:\\SUB", 1, "D:\\SUB"}, // a drive other than the current one
        {"d:sub", 1, "D:\\SUB"},
        {"Q:\\", 0, "Q:\\"},
        {"LO2A65~1", 1, "*\\LO2A65~1"}, // "Long Directory Name"
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        std::string in = c.in, out = c.out;
        // The star is looked for in the first position only, which is where this table uses it.
        if (in[0] == '*')
            in = cwd + in.substr(1);
        if (out[0] == '*')
            out = cwd + out.substr(1);
        char buf[DIR_TEXT_SIZE];
        strcpy(buf, in.c_str());
        EXPECT_EQ(dir_exists(buf), c.ok);
        EXPECT_EQ(std::string(buf), out);
        // Has to hold for refused paths and for paths on D: too, not just for those on the current
        // drive.
        EXPECT_EQ(place(), before);
    }
}

// dir_check on its own: results, messages, and the drive and directories
// left as they were.
TEST_F(DirTest, Check)
{
    map_drive('D', "ddrive");
    fs::create_directories(tmp / "ddrive" / "DATA");
    DosPlace before = place();
    // "C:" alone means the current directory of the drive, while "C:\" means its root; for D: both
    // are the root. A refused text loses its trailing backslash and is otherwise left as it was.
    // "b:" gets the hard disk message although B: is not mapped, so that test comes before the one
    // for a valid drive.
    static const struct {
        int hard;
        const char *in;
        int ok;
        const char *out; // "*" stands for C:'s current directory
        const char *message;
    } cases[] = {
        {1, "*\\MAPS", 1, "*\\MAPS", ""},
        {1, "*\\MAPS\\", 1, "*\\MAPS", ""},
        {1, "MAPS", 1, "*\\MAPS", ""},
        {1, "C:", 1, "*", ""},
        {1, "C:\\", 1, "C:\\", ""},
        {1, "\\", 1, "C:\\", ""},
        {0, "D:", 1, "D:\\", ""},
        {0, "D:\\DATA\\", 1, "D:\\DATA", ""},
        {0, "D:DATA", 1, "D:\\DATA", ""},
        {1, "C:\\NOPE\\", 0, "C:\\NOPE", " *** INVALID DIRECTORY:  'C:\\NOPE' *** "},
        {1, "NOPE", 0, "NOPE", " *** INVALID DIRECTORY:  'NOPE' *** "},
        {1, "D:\\NOPE", 0, "D:\\NOPE", " *** INVALID DIRECTORY:  'D:\\NOPE' *** "},
        {1, "Q:\\MAPS", 0, "Q:\\MAPS", " *** INVALID DRIVE:  'Q' *** "},
        {1, "Q:", 0, "Q:", " *** INVALID DRIVE:  'Q' *** "},
        {1, "1:\\", 0, "1:\\", " *** INVALID DRIVE:  '1' *** "},
        {1, "A:\\DATA", 0, "A:\\DATA", HARD_DISK_MSG},
        {1, "b:", 0, "b:", HARD_DISK_MSG},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        // Wipes the message of the case before, which an accepted directory would otherwise seem
        // to have caused.
        vid_reset();
        take_tones();
        std::string in = c.in, out = c.out;
        if (in[0] == '*')
            in = cwd + in.substr(1);
        if (out[0] == '*')
            out = cwd + out.substr(1);
        char buf[DIR_TEXT_SIZE];
        strcpy(buf, in.c_str());
        EXPECT_EQ(dir_check(c.hard, buf, "mapfile"), c.ok);
        EXPECT_EQ(std::string(buf), out);
        EXPECT_EQ(trimmed(message_cells(SCR_PROMPT_ROW)), trimmed(c.message));
        EXPECT_EQ(error_beeps(), c.ok ? 0 : 1);
        if (!c.ok) {
            EXPECT_EQ(attr_at(40, SCR_PROMPT_ROW), attr_highlight);
        }
        EXPECT_EQ(place(), before);
        // No key is asked for in these cases: a diskette drive appears only where it is refused at
        // once.
        EXPECT_EQ(kbd_pending(), 0u);
    }
}

TEST_F(DirTest, CheckFromAnotherDrive)
{
    // The current drive is D: and its directory is not its root.
    map_drive('D', "ddrive");
    fs::create_directories(tmp / "ddrive" / "DATA");
    // From here C: is no longer current, so paths on C: have to be resolved without the help of
    // the current drive.
    dos_set_drive(3);
    ASSERT_EQ(dos_chdir("D:\\DATA"), DOS_OK);
    DosPlace before = place();
    char buf[DIR_TEXT_SIZE];
    snprintf(buf, sizeof buf, "%s\\MAPS", cwd.c_str());
    EXPECT_EQ(dir_check(1, buf, "mapfile"), 1);
    EXPECT_EQ(std::string(buf), cwd + "\\MAPS");
    EXPECT_EQ(place(), before);
    strcpy(buf, "C:");
    EXPECT_EQ(dir_check(1, buf, "mapfile"), 1);
    // The bare drive still means C:'s own current directory, not the one of D:.
    EXPECT_EQ(std::string(buf), cwd);
    EXPECT_EQ(place(), before);
    strcpy(buf, "C:\\NOPE");
    EXPECT_EQ(dir_check(1, buf, "mapfile"), 0);
    EXPECT_EQ(place(), before);
    // The parent of D:\DATA, hence the root of D: below.
    strcpy(buf, "..");
    EXPECT_EQ(dir_check(1, buf, "mapfile"), 1); // relative to D:'s directory
    EXPECT_EQ(std::string(buf), "D:\\");
    EXPECT_EQ(place(), before);
}

// The directory prompt as the user drives it: keys, then the accepted
// directory, or the abort code.
TEST_F(DirTest, Prompt)
{
    // The keys run through two steps: a yes/no question about the offered directory, then, after
    // n, the path field, where AltD clears the offered text. A refusal or an empty entry leads
    // back to the question. That is why "n AltD nope Enter n AltD maps Enter" needs a second n,
    // and why a lone Enter at the end accepts the remembered directory.
    static const struct {
        const char *what;
        int hard;
        const char *start; // "*" stands for C:'s current directory
        const char *keys;  // "*" inside quotes also stands for it
        int abort;
        const char *result;
        int error_beeps;
    } cases[] = {
        {"Yes on an existing directory", 1, "*\\MAPS", "Enter", 0, "*\\MAPS", 0},
        {"Yes with the letter", 1, "*\\MAPS", "y", 0, "*\\MAPS", 0},
        {"typed path with trailing backslash", 1, "*", "n AltD \"*\\maps\\\" Enter", 0, "*\\MAPS",
         0},
        {"typed path without trailing backslash", 1, "*", "n AltD \"*\\maps\" Enter", 0, "*\\MAPS",
         0},
        {"editing the offered directory", 1, "*", "n End \"\\maps\" Enter", 0, "*\\MAPS", 0},
        {"drive only", 1, "*\\MAPS", "n AltD c: Enter", 0, "*", 0},
        {"root", 1, "*\\MAPS", "n AltD c:\\ Enter", 0, "C:\\", 0},
        {"relative path resolved in full", 1, "C:\\", "n AltD maps Enter", 0, "*\\MAPS", 0},
        {"invalid path discarded for the remembered one", 1, "*\\MAPS",
         "n AltD \"c:\\nope\" Enter Enter", 0, "*\\MAPS", 1},
        {"invalid drive, then Yes", 1, "*\\MAPS", "n AltD q:\\ Enter y", 0, "*\\MAPS", 1},
        {"empty entry asks again", 1, "*\\MAPS", "n AltD Enter Enter", 0, "*\\MAPS", 0},
        {"Esc in the path field asks again", 1, "*\\MAPS", "n Esc Enter", 0, "*\\MAPS", 0},
        {"refused, then typed again", 1, "*\\MAPS", "n AltD nope Enter n AltD maps Enter", 0,
         "*\\MAPS", 1},
        {"remembered directory gone", 1, "*\\GONE", "Enter n AltD maps Enter", 0, "*\\MAPS", 1},
        {"diskette refused where files are written", 1, "*\\MAPS",
         "n AltD \"a:\\data\" Enter Enter", 0, "*\\MAPS", 1},
        {"Esc aborts", 1, "*\\MAPS", "Esc", APP_ABORT_ESC, "*\\MAPS", 0},
        {"Esc after a refusal aborts", 1, "*\\MAPS", "n AltD nope Enter Esc", APP_ABORT_ESC,
         "*\\MAPS", 1},
        {"other keys in the question beep", 1, "*\\MAPS", "x Enter", 0, "*\\MAPS", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        vid_reset();
        kbd_clear();
        take_tones();
        DosPlace before = place();
        auto star = [&](std::string s) {
            size_t i;
            // Replaces each star in turn. The loop ends only because cwd itself contains no star.
            while ((i = s.find('*')) != std::string::npos)
                s.replace(i, 1, cwd);
            return s;
        };
        char dir[DIR_TEXT_SIZE];
        strcpy(dir, star(c.start).c_str());
        push_keys(star(c.keys));
        EXPECT_EQ(prompt(c.hard, "mapfile", dir), c.abort);
        // Keys left over would mean that the prompt returned before the case was played to its
        // end.
        EXPECT_EQ(kbd_pending(), 0u);
        // After an abort the caller's directory must be the one it passed in, even when another
        // was typed and refused on the way.
        EXPECT_EQ(std::string(dir), c.abort ? star(c.start) : star(c.result));
        EXPECT_EQ(error_beeps(), c.error_beeps);
        EXPECT_EQ(place(), before);
        // Each window that the prompt opened has given back the screen under it, on the way out
        // through an abort as well.
        EXPECT_EQ(scr_saved_depth(), 0);
        EXPECT_EQ(trimmed(message_cells(SCR_PROMPT_ROW)), "");
        EXPECT_EQ(trimmed(message_cells(SCR_STATUS_ROW)), "");
    }
}

TEST_F(DirTest, PromptQuestionLayout)
{
    char dir[DIR_TEXT_SIZE];
    snprintf(dir, sizeof dir, "%s\\MAPS", cwd.c_str());
    EXPECT_THROW(prompt(1, "mapfile", dir), KbdStarved);
    // The question box at column 0, row 16; the yes/no box right of it.
    std::string line2 = "  " + std::string(dir) + " (ESC to quit)";
    // The longest line plus a frame column and a blank on either side. The first box takes columns
    // 0 to w - 1, so the yes/no box has its corner at w.
    int w = (int)line2.size() + 4;
    EXPECT_EQ(cells_text(0, 17, 27), "\xBA Directory of the mapfile:");
    EXPECT_EQ(cells_text(0, 18, (int)line2.size() + 2), "\xBA " + line2);
    EXPECT_EQ(cells_text(w, 16, 1), "\xC9");
    EXPECT_EQ(cells_text(w + 2, 17, 3), "Yes");
    // Yes is highlighted from the start, which is why Enter alone accepts the directory.
    EXPECT_EQ(attr_at(w + 2, 17), attr_highlight);
    EXPECT_EQ(cells_text(w + 2, 18, 2), "No");
}

TEST_F(DirTest, PromptOffersTheRememberedDirectoryAfterARefusal)
{
    char dir[DIR_TEXT_SIZE];
    snprintf(dir, sizeof dir, "%s\\MAPS", cwd.c_str());
    // There is no key for the question that follows the refusal, so the test stops there with the
    // message still on the screen.
    push_keys("n AltD \"c:\\nope\" Enter");
    EXPECT_THROW(prompt(1, "mapfile", dir), KbdStarved);
    // The message stays until the next key; the question offers the
    // remembered directory, not the typed one.
    EXPECT_EQ(trimmed(message_cells(SCR_PROMPT_ROW)), "*** INVALID DIRECTORY:  'C:\\NOPE' ***");
    EXPECT_EQ(cells_text(0, 18, 4 + (int)strlen(dir)), "\xBA   " + std::string(dir));
    EXPECT_EQ(std::string(dir), cwd + "\\MAPS");
}

TEST_F(DirTest, PathFieldLayout)
{
    char dir[DIR_TEXT_SIZE] = "C:\\MAPS";
    // The cursor starts on the first character and typing replaces it: C:\MAPS becomes x:\MAPS.
    push_keys("x");
    EXPECT_THROW(dir_enter_path(1, dir, "mapfile"), KbdStarved);
    // "Path:  " + "[" + 67 + "]": a window of 80 columns at column 0, row 17.
    EXPECT_EQ(cells_text(0, 17, 1), "\xC9");
    EXPECT_EQ(cells_text(79, 17, 1), "\xBB");
    // The frame, a blank, seven characters of label and the bracket come first, so the text starts
    // at column 10 and its 67 characters end at column 76.
    EXPECT_EQ(cells_text(0, 18, 21), "\xBA Path:  [x:\\MAPS    ");
    EXPECT_EQ(cells_text(77, 18, 3), "] \xBA");
    EXPECT_EQ(trimmed(message_cells(SCR_STATUS_ROW)), "Enter a disk drive and/or a path name");
}

TEST_F(DirTest, EnterPathResults)
{
    // One pass through the field, without the question around it. Unlike the prompt, it overwrites
    // the directory even when it fails: with nothing after an empty entry or Esc, and with the
    // refused text, in the capitals the field gives it, after a bad one.
    static const struct {
        const char *keys;
        int ok;
        const char *out; // "*" stands for C:'s current directory
    } cases[] = {
        {"AltD maps Enter", 1, "*\\MAPS"}, {"AltD Enter", 0, ""}, {"Esc", 0, ""},
        {"AltD Space Space Enter", 0, ""}, // blanks only: refused as a directory
        {"AltD nope Enter", 0, "NOPE"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keys);
        vid_reset();
        take_tones();
        DosPlace before = place();
        // The field starts from the root of C:, yet maps is looked up in the current directory:
        // what is offered has no effect on what a relative path means.
        char dir[DIR_TEXT_SIZE] = "C:\\";
        push_keys(c.keys);
        EXPECT_EQ(dir_enter_path(1, dir, "mapfile"), c.ok);
        std::string out = c.out;
        if (!out.empty() && out[0] == '*')
            out = cwd + out.substr(1);
        EXPECT_EQ(std::string(dir), out);
        EXPECT_EQ(place(), before);
    }
}

// A directory text longer than the path field is offered as an empty
// field: cut to 67 characters it would name another directory, one that
// Enter would take. A text that fits is offered whole.
TEST_F(DirTest, PathFieldOffersADirectoryTooLongForItEmpty)
{
    static const struct {
        size_t length;
        bool offered;
    } cases[] = {{67, true}, {68, false}, {131, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.length);
        vid_reset();
        // The three characters of "C:\" count towards the length, so 67 gives 64 letters D and
        // just fills the field.
        std::string text = "C:\\" + std::string(c.length - 3, 'D');
        char dir[DIR_TEXT_SIZE];
        strcpy(dir, text.c_str());
        // One typed character shows which case it is: over an offered text it replaces the C and
        // the rest stays, in an empty field it stands before 66 blanks.
        push_keys("x");
        EXPECT_THROW(dir_enter_path(1, dir, "mapfile"), KbdStarved);
        std::string field = cells_text(10, 18, 67);
        if (c.offered)
            EXPECT_EQ(field, "x" + text.substr(1));
        else
            EXPECT_EQ(field, "x" + std::string(66, ' '));
    }
}

// The prompt on a remembered directory deep in the host's tree: Yes keeps
// it; No offers an empty field, and what is typed there is taken from the
// current directory.
TEST_F(DirTest, PromptOnADirectoryTooLongForThePathField)
{
    fs::path deep = tmp;
    std::string dos = cwd;
    // Builds the host path and the DOS path in step until the DOS one no longer fits the field.
    // Each turn adds 9 characters, and the name has eight letters, all capitals, so it reads the
    // same in both.
    while (dos.size() <= 67) {
        deep /= "SUBDIREC";
        dos += "\\SUBDIREC";
    }
    ASSERT_LT(dos.size(), (size_t)DIR_TEXT_SIZE);
    fs::create_directories(deep);
    static const struct {
        const char *keys;
        bool deep;
    } cases[] = {
        {"Enter", true},
        {"n maps Enter", false},
        {"n Enter Enter", true}, // the empty field refused: asked again
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keys);
        vid_reset();
        char dir[DIR_TEXT_SIZE];
        strcpy(dir, dos.c_str());
        push_keys(c.keys);
        EXPECT_EQ(prompt(1, "mapfile", dir), 0);
        EXPECT_EQ(std::string(dir), c.deep ? dos : cwd + "\\MAPS");
        EXPECT_EQ(kbd_pending(), 0u);
    }
}

TEST_F(DirTest, HardDiskOnlyAsksForNoDiskette)
{
    // A: is mapped and its root exists, so the refusal can only come from the rule about hard
    // disks.
    map_drive('A', "floppy");
    char dir[DIR_TEXT_SIZE];
    snprintf(dir, sizeof dir, "%s\\MAPS", cwd.c_str());
    push_keys("n AltD \"a:\\\" Enter");
    EXPECT_THROW(prompt(1, "mapfile", dir), KbdStarved);
    EXPECT_EQ(trimmed(message_cells(SCR_PROMPT_ROW)), trimmed(HARD_DISK_MSG));
    // The request to insert a diskette must not appear for a drive that is going to be refused
    // anyway.
    EXPECT_EQ(trimmed(message_cells(SCR_STATUS_ROW)), "");
    EXPECT_EQ(kbd_pending(), 0u);
}

TEST_F(DirTest, DisketteMessageWaitsForOneKey)
{
    map_drive('A', "floppy");
    fs::create_directories(tmp / "floppy" / "data");
    char dir[DIR_TEXT_SIZE];
    snprintf(dir, sizeof dir, "%s\\MAPS", cwd.c_str());
    push_keys("n AltD \"a:\\data\" Enter");
    // With diskettes allowed, the prompt stops at the message and waits for a key before it goes
    // to the drive. The queue is empty, so the test can look at the message while it is up.
    EXPECT_THROW(prompt(0, "import file", dir), KbdStarved);
    EXPECT_EQ(trimmed(message_cells(SCR_STATUS_ROW)),
              "Insert import file diskette in drive A and press a key");
    EXPECT_EQ(attr_at(40, SCR_STATUS_ROW), attr_highlight);
    EXPECT_EQ(trimmed(message_cells(SCR_PROMPT_ROW)), "");
}

TEST_F(DirTest, DisketteDrives)
{
    map_drive('A', "floppy");
    fs::create_directories(tmp / "floppy" / "data");
    // The key after the path's Enter answers the diskette message and has no other effect. When
    // the directory is then refused, the question comes again and needs an Enter of its own, as in
    // "Enter x Enter".
    static const struct {
        const char *what;
        const char *disk_name;
        const char *keys;
        const char *result; // "*" stands for the remembered directory
        int error_beeps;
    } cases[] = {
        {"directory on the diskette", "mapfile", "n AltD \"a:\\data\\\" Enter x", "A:\\DATA", 0},
        {"an extended key answers the diskette message", "mapfile",
         "n AltD \"a:\\data\" Enter Down", "A:\\DATA", 0},
        {"drive only", "boundary file", "n AltD a: Enter Space", "A:\\", 0},
        {"no kind of file", nullptr, "n AltD a: Enter Space", "A:\\", 0},
        {"missing directory on the diskette", "mapfile", "n AltD \"a:\\nope\" Enter x Enter", "*",
         1},
        {"unmapped B:", "mapfile", "n AltD \"b:\\data\" Enter x Enter", "*", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        vid_reset();
        take_tones();
        DosPlace before = place();
        char dir[DIR_TEXT_SIZE];
        snprintf(dir, sizeof dir, "%s\\MAPS", cwd.c_str());
        std::string remembered = dir;
        push_keys(c.keys);
        EXPECT_EQ(prompt(0, c.disk_name, dir), 0);
        // Matters most for the Down case: an extended key must be taken whole, with nothing of it
        // left for the next question.
        EXPECT_EQ(kbd_pending(), 0u);
        EXPECT_EQ(std::string(dir), std::string(c.result) == "*" ? remembered : c.result);
        EXPECT_EQ(error_beeps(), c.error_beeps);
        EXPECT_EQ(place(), before);
    }
}

TEST_F(DirTest, DisketteMessageWithoutAKindOfFile)
{
    map_drive('A', "floppy");
    char dir[DIR_TEXT_SIZE] = "A:\\";
    // With a null name the message leaves out the kind of file, and no double blank shows where it
    // would have been.
    EXPECT_THROW(dir_check(0, dir, nullptr), KbdStarved);
    EXPECT_EQ(trimmed(message_cells(SCR_STATUS_ROW)), "Insert diskette in drive A and press a key");
}

TEST_F(DirTest, UnmappedDisketteDriveIsInvalidAfterTheMessage)
{
    // No drive is mapped in this test. The message comes first all the same, as the drive is
    // looked at only after the key.
    char dir[DIR_TEXT_SIZE] = "A:\\DATA";
    push_keys("x");
    EXPECT_EQ(dir_check(0, dir, "mapfile"), 0);
    EXPECT_EQ(kbd_pending(), 0u); // the diskette message took its key
    EXPECT_EQ(trimmed(message_cells(SCR_PROMPT_ROW)), "*** INVALID DRIVE:  'A' ***");
    EXPECT_EQ(trimmed(message_cells(SCR_STATUS_ROW)), "");
    EXPECT_EQ(error_beeps(), 1);
}

TEST_F(DirTest, LongTextsStayBetweenTheFrameColumns)
{
    // A directory text near its limit makes a message longer than a line.
    for (int c = 0; c < VID_COLS; c++)
        for (int r : {SCR_PROMPT_ROW, SCR_PROMPT_ROW + 1})
            vid_set_cursor(c, r), vid_write_char('#', 0x07, 1);
    char dir[DIR_TEXT_SIZE];
    // 123 characters of path alone, more than the 78 columns between the frame columns.
    std::string text = "C:\\" + std::string(120, 'N');
    strcpy(dir, text.c_str());
    EXPECT_EQ(dir_check(1, dir, "mapfile"), 0);
    std::string row = row_text(SCR_PROMPT_ROW);
    EXPECT_EQ(row[0], '#');
    EXPECT_EQ(row[79], '#');
    // The message keeps its start and loses its end, and the row below shows that the rest does
    // not wrap.
    EXPECT_EQ(row.substr(1, 27), " *** INVALID DIRECTORY:  'C");
    EXPECT_EQ(row_text(SCR_PROMPT_ROW + 1), std::string(80, '#'));
}

TEST_F(DirTest, Scan)
{
    // Seven of these should be found. The others have another extension, a name of more than eight
    // characters, or .GEO in the middle; the directory DIR.GEO made below matches the pattern but
    // is not a file.
    static const char *const files[] = {
        "CITY.GEO",       "ALPHA.GEO", "BETA.GEO", "gamma.geo", "other.txt", "CITY.BDY",
        "longername.geo", "A_B.GEO",   "AB.GEO",   "AB-C.GEO",  "X.GEO.BAK",
    };
    for (const char *f : files)
        write_file(std::string("maps/") + f, "x");
    fs::create_directories(tmp / "maps" / "DIR.GEO");
    std::string dir = cwd + "\\MAPS";

    PickList *list = pick_create(64, 5, 8, 5, nullptr);
    // An old status text, there to show that the scan leaves the status row blank.
    msg_status("old", attr_normal);
    EXPECT_EQ(dir_scan(list, dir.c_str(), "*.GEO"), 1);
    std::vector<std::string> names;
    for (PickItem *p = list->items; p; p = p->next)
        names.push_back(p->text);
    // A-Z folded, so '_' (5Fh) comes before 'b' (62h); "AB" before "AB-C".
    EXPECT_EQ(names,
              (std::vector<std::string>{"A_B", "AB", "AB-C", "ALPHA", "BETA", "CITY", "GAMMA"}));
    EXPECT_EQ(list->item_count, 7);
    EXPECT_EQ(trimmed(message_cells(SCR_STATUS_ROW)), "");

    // No match: 0, the list unchanged.
    EXPECT_EQ(dir_scan(list, dir.c_str(), "*.ORX"), 0);
    EXPECT_EQ(dir_scan(list, (cwd + "\\NOPE").c_str(), "*.GEO"), 0);
    EXPECT_EQ(list->item_count, 7);

    // Appends after what the list holds.
    EXPECT_EQ(dir_scan(list, dir.c_str(), "*.BDY"), 1);
    EXPECT_EQ(list->item_count, 8);
    PickItem *last = list->items;
    while (last->next)
        last = last->next;
    EXPECT_STREQ(last->text, "CITY");
    pick_free(list);
}

TEST_F(DirTest, AddIfExists)
{
    map_drive('D', "ddrive");
    write_file("ddrive/MAPS/CITY.GEO", "x");
    write_file("ddrive/MAPS/CITY.STR", "x");
    write_file("ddrive/A.GEO", "x");
    // The list starts 14 wide at column 33. A path needs its length plus 2 for the frame, so the
    // 16 characters of D:\MAPS\CITY.GEO make it 18 wide, at column (80 - 18) / 2 = 31. A file that
    // does not exist changes nothing, and D:\A.GEO needs just 10.
    static const struct {
        const char *dir, *root, *ext;
        int added, width, col;
    } cases[] = {
        {"D:\\MAPS", "CITY", ".GEO", 1, 18, 31}, // 16 characters: widened, centred
        {"D:\\MAPS\\", "CITY", ".STR", 1, 18, 31},
        {"D:\\MAPS", "CITY", ".KEY", 0, 14, 33},
        {"D:\\", "A", ".GEO", 1, 14, 33}, // fits already
    };
    for (const auto &c : cases) {
        // A new list for each case, because the width only grows and would carry over.
        PickList *list = pick_create(33, 9, 12, 5, nullptr);
        dir_add_if_exists(list, c.dir, c.root, c.ext);
        EXPECT_EQ(list->item_count, c.added) << c.ext;
        EXPECT_EQ(list->width, c.width) << c.ext;
        EXPECT_EQ(list->col, c.col) << c.ext;
        if (c.added) {
            char *p = dir_join(c.dir, c.root, c.ext);
            EXPECT_STREQ(list->items->text, p);
            mem_free(p);
        }
        pick_free(list);
    }
    // Rounded toward zero: a 17-character path gives width 19, column 30.
    write_file("ddrive/MAPS/CITYX.GEO", "x");
    PickList *list = pick_create(33, 9, 12, 5, nullptr);
    dir_add_if_exists(list, "D:\\MAPS", "CITYX", ".GEO");
    EXPECT_EQ(list->width, 19);
    // (80 - 19) / 2 = 30.5, cut to 30.
    EXPECT_EQ(list->col, 30);
    // Two files: the wider one wins, the narrower one leaves it.
    dir_add_if_exists(list, "D:\\MAPS", "CITY", ".GEO");
    EXPECT_EQ(list->width, 19);
    EXPECT_EQ(list->col, 30);
    EXPECT_EQ(list->item_count, 2);
    pick_free(list);
}

TEST_F(DirTest, AddIfExistsKeepsAVeryLongPathOnTheScreen)
{
    // Deep directories give a path longer than the screen is wide.
    std::string rel = "deep";
    for (int i = 0; i < 10; i++)
        rel += "/LEVEL" + std::to_string(i);
    write_file(rel + "/CITY.GEO", "x");
    std::string dos = cwd + "\\DEEP";
    for (int i = 0; i < 10; i++)
        dos += "\\LEVEL" + std::to_string(i);
    // Makes sure the case is the one meant: "\CITY.GEO" adds 9 characters, and a window of 80
    // columns has room for 78 between its frame columns.
    ASSERT_GT(dos.size() + 9, 78u);
    PickList *list = pick_create(33, 9, 12, 5, nullptr);
    dir_add_if_exists(list, dos.c_str(), "CITY", ".GEO");
    EXPECT_EQ(list->item_count, 1);
    // The width stops at that of the screen. Without the limit the centring would give a column
    // below 0.
    EXPECT_EQ(list->width, 80);
    EXPECT_EQ(list->col, 0);
    pick_free(list);
}

} // namespace
