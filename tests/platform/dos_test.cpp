// DOS layer: files and handles, path resolution, drives, directory aliases,
// find first / next, the date and fault injection. Everything goes through
// the public interface; the host side is looked at with std::filesystem.
#include "tests/support/support.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos.h"

namespace fs = std::filesystem;

namespace
{

// Each test lays out files in a temporary host directory, drives the DOS layer through its plain
// calls, and then checks return codes, out-parameters and the host's view of the result. The
// helpers translate between the two worlds: one gives the directory the layer shows, one the host
// path a DOS path leads to, one the names a search reports. The layer's state is shared by the
// whole process: open handles, the current drive and directories, armed faults and call counts.
// Drive mappings come from the environment and the start directory from the process, so a test
// that changes either must call dos_reset before the layer takes notice.
class DosTest : public HeadlessTest
{
  protected:
    // The environment outlives a test, so a mapping left behind would be picked up by the next
    // dos_reset in another test. Unsetting a variable that was never set is no error, so the list
    // can name every drive used in this group whichever test ran.
    void TearDown() override
    {
        for (const char *v : {"ORB_DRIVE_A", "ORB_DRIVE_B", "ORB_DRIVE_D", "ORB_DRIVE_C"})
            unsetenv(v);
        // An override replaces the base version, so it has to be called by hand. It runs last and
        // therefore already sees an environment without mappings.
        HeadlessTest::TearDown();
    }
    // The DOS current directory of a drive (0 the current one).
    std::string cwd(int drive = 0)
    {
        char buf[260];
        int rc = dos_get_cwd(drive, buf, sizeof buf);
        // EXPECT rather than ASSERT: a fatal assertion returns without a value and does not
        // compile in a function that returns a string. The next line then gives "" on failure,
        // because buf may not have been filled in.
        EXPECT_EQ(rc, DOS_OK);
        return rc == DOS_OK ? buf : "";
    }
    // The host path a DOS path resolves to, relative to tmp ("" when it
    // does not resolve, "/abs" when outside tmp).
    std::string host_of(const std::string &dos)
    {
        std::string h;
        if (!dos_to_host(dos.c_str(), &h))
            return "";
        // The layer's answer has its links resolved, so the prefix must be canonical too. The
        // added "/" keeps a sibling whose name merely begins like tmp from counting as inside. It
        // also means that tmp itself does not match and comes back as an absolute path, which
        // StartDirectoryAndChdir relies on.
        std::string base = fs::canonical(tmp).string() + "/";
        if (h.compare(0, base.size(), base) == 0)
            return h.substr(base.size());
        return h;
    }
    // Takes a host path with "/" and makes missing parents as well. A directory that is already
    // there is no error.
    void mkdir(const std::string &rel) { fs::create_directories(tmp / rel); }
    // Sorted names find first / next report for pattern ("" entries none).
    std::vector<std::string> find_all(const std::string &pattern, int attr = DOS_ATTR_NORMAL,
                                      int *first_rc = nullptr)
    {
        // Names are kept in the order the layer reports them and are not sorted here, so comparing
        // with a sorted list checks the order too. first_rc receives the code of dos_find_first
        // alone, which tells "no such file" from "no such path" where the empty list would not.
        std::vector<std::string> names;
        DosFindData fd{};
        int rc = dos_find_first(pattern.c_str(), attr, &fd);
        if (first_rc)
            *first_rc = rc;
        while (rc == DOS_OK) {
            names.push_back(fd.name);
            rc = dos_find_next(&fd);
            if (names.size() > 1000)
                break;
        }
        // A finished search ends with one of these codes: "no more" after at least one match, the
        // other two straight from the first call. If the limit of 1000 names stopped the loop, rc
        // is still DOS_OK and this check fails, so an endless search is reported instead of
        // hanging the run.
        EXPECT_TRUE(rc == DOS_ENOMORE || rc == DOS_ENOFILE || rc == DOS_ENOPATH) << rc;
        dos_find_close(&fd);
        return names;
    }
};

// --- Files and handles -------------------------------------------------

TEST_F(DosTest, CreateWriteSeekReadBack)
{
    // Follows one file through its whole life: made, written, closed, opened again under another
    // case, read to the end, and moved about in. The first handle is 5 because DOS keeps 0 to 4
    // for the standard devices.
    int h = 0;
    ASSERT_EQ(dos_create("CITY.GEO", &h), DOS_OK);
    EXPECT_EQ(h, 5);
    uint32_t n = 0;
    ASSERT_EQ(dos_write(h, "hello", 5, &n), DOS_OK);
    EXPECT_EQ(n, 5u);
    ASSERT_EQ(dos_close(h), DOS_OK);
    EXPECT_EQ(read_file("CITY.GEO"), "hello");

    ASSERT_EQ(dos_open("city.geo", DOS_READ, &h), DOS_OK);
    // Zeroed so that the five bytes read are followed by a terminator, which the string comparison
    // needs; dos_read delivers bare bytes.
    char buf[16] = {};
    ASSERT_EQ(dos_read(h, buf, sizeof buf, &n), DOS_OK);
    EXPECT_EQ(n, 5u);
    EXPECT_STREQ(buf, "hello");
    // Reaching the end is not an error: the call succeeds and only the count of 0 tells. Callers
    // must look at n, not at the return code.
    ASSERT_EQ(dos_read(h, buf, sizeof buf, &n), DOS_OK);
    EXPECT_EQ(n, 0u) << "end of file reads nothing";
    int32_t pos = -1;
    ASSERT_EQ(dos_seek(h, 1, DOS_SEEK_SET, &pos), DOS_OK);
    EXPECT_EQ(pos, 1);
    ASSERT_EQ(dos_read(h, buf, 2, &n), DOS_OK);
    EXPECT_EQ(std::string(buf, 2), "el");
    // The position can be followed by hand. The read of two bytes from 1 left it at 3; one back
    // from the end of a five-byte file is 5 - 1 = 4; two back from there is 2.
    ASSERT_EQ(dos_seek(h, -1, DOS_SEEK_END, &pos), DOS_OK);
    EXPECT_EQ(pos, 4);
    ASSERT_EQ(dos_seek(h, -2, DOS_SEEK_CUR, &pos), DOS_OK);
    EXPECT_EQ(pos, 2);
    // Before the start of the file: refused, the position stays.
    pos = 99;
    // 2 - 10 would be -8. The seek after the next one asks for the current position and must still
    // find 2, so neither this refusal nor the one for the unknown origin 7 has moved anything.
    EXPECT_EQ(dos_seek(h, -10, DOS_SEEK_CUR, &pos), DOS_EFAIL);
    EXPECT_EQ(pos, 99) << "out-parameter untouched on failure";
    EXPECT_EQ(dos_seek(h, 0, 7, &pos), DOS_EFAIL);
    ASSERT_EQ(dos_seek(h, 0, DOS_SEEK_CUR, &pos), DOS_OK);
    EXPECT_EQ(pos, 2);
    // A read-only handle does not write.
    EXPECT_EQ(dos_write(h, "x", 1, &n), DOS_EACCES);
    ASSERT_EQ(dos_close(h), DOS_OK);
    EXPECT_EQ(dos_close(h), DOS_EBADF);
    EXPECT_EQ(read_file("CITY.GEO"), "hello");
}

// Writing one byte at position 4 gives a file of five bytes. The expected string is built with an
// explicit length, because a literal starting with a zero byte would otherwise be taken as empty.
TEST_F(DosTest, SeekBeyondEndThenWriteLeavesZeros)
{
    int h;
    ASSERT_EQ(dos_create("HOLE.DAT", &h), DOS_OK);
    int32_t pos;
    ASSERT_EQ(dos_seek(h, 4, DOS_SEEK_SET, &pos), DOS_OK);
    uint32_t n;
    ASSERT_EQ(dos_write(h, "Z", 1, &n), DOS_OK);
    ASSERT_EQ(dos_close(h), DOS_OK);
    EXPECT_EQ(read_file("HOLE.DAT"), std::string("\0\0\0\0Z", 5));
}

// The table has room for 40 open files, handles 5 to 44. Once it is full, creating and opening
// both report DOS_EMFILE, even for a file that exists, and leave the caller's handle variable
// alone; it is set to -1 beforehand to show that.
TEST_F(DosTest, HandlesStartAtFiveReuseLowestAndRunOut)
{
    std::vector<int> hs;
    int h = 0;
    for (int i = 0; i < 40; i++) {
        std::string name = "F" + std::to_string(i) + ".DAT";
        ASSERT_EQ(dos_create(name.c_str(), &h), DOS_OK) << i;
        EXPECT_EQ(h, 5 + i);
        hs.push_back(h);
    }
    h = -1;
    EXPECT_EQ(dos_create("MORE.DAT", &h), DOS_EMFILE);
    EXPECT_EQ(h, -1);
    EXPECT_EQ(dos_open("F0.DAT", DOS_READ, &h), DOS_EMFILE);
    // 12 is released before 7, so handing handles out in the order they came back would give 12.
    // The layer takes the lowest free one instead.
    ASSERT_EQ(dos_close(12), DOS_OK);
    ASSERT_EQ(dos_close(7), DOS_OK);
    ASSERT_EQ(dos_open("F0.DAT", DOS_READ, &h), DOS_OK);
    EXPECT_EQ(h, 7) << "the lowest free handle is taken";
    // dos_reset closes everything.
    dos_reset();
    EXPECT_EQ(dos_close(5), DOS_EBADF);
    ASSERT_EQ(dos_open("F0.DAT", DOS_READ, &h), DOS_OK);
    EXPECT_EQ(h, 5);
}

TEST_F(DosTest, InvalidHandlesAreRefused)
{
    // Covers both sides of each limit: 0 to 4 lie below the first file handle, 5 and 44 are the
    // ends of the valid range but not open here, 45 is the first beyond it, and the extremes would
    // index far outside a table if the range were not tested first. All four calls must refuse
    // before touching their other arguments.
    static const int bad[] = {-1, 0, 1, 2, 3, 4, 5, 44, 45, 1000, 1 << 30};
    char buf[4];
    uint32_t n;
    int32_t pos;
    for (int h : bad) {
        EXPECT_EQ(dos_read(h, buf, 4, &n), DOS_EBADF) << h;
        EXPECT_EQ(dos_write(h, buf, 4, &n), DOS_EBADF) << h;
        EXPECT_EQ(dos_seek(h, 0, DOS_SEEK_SET, &pos), DOS_EBADF) << h;
        EXPECT_EQ(dos_close(h), DOS_EBADF) << h;
    }
}

TEST_F(DosTest, CreateMatchesExistingNameInAnyCase)
{
    write_file("gamma.geo", "old contents");
    int h;
    ASSERT_EQ(dos_create("GAMMA.GEO", &h), DOS_OK);
    uint32_t n;
    ASSERT_EQ(dos_write(h, "new", 3, &n), DOS_OK);
    ASSERT_EQ(dos_close(h), DOS_OK);
    EXPECT_EQ(read_file("gamma.geo"), "new");
    // On a host that ignores case, GAMMA.GEO exists simply because it is gamma.geo. The check
    // therefore fails only when the upper-case name is a second, different file. The count that
    // follows settles it for either kind of host: the directory holds exactly one entry.
    EXPECT_FALSE(fs::exists(tmp / "GAMMA.GEO") &&
                 !fs::equivalent(tmp / "GAMMA.GEO", tmp / "gamma.geo"));
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp), fs::directory_iterator()), 1);

    // A new file keeps its spelling.
    ASSERT_EQ(dos_create("NewFile.Dat", &h), DOS_OK);
    ASSERT_EQ(dos_close(h), DOS_OK);
    EXPECT_TRUE(fs::exists(tmp / "NewFile.Dat"));
}

TEST_F(DosTest, CreateNewOpenAndCreateRefusals)
{
    write_file("alpha.geo", "a");
    mkdir("MAPS");
    // One expected code for each way of opening a path; the text only labels a failure. The codes
    // differ for the same path: a wildcard cannot name a new file, so creating gives DOS_ENOPATH,
    // while opening looks for it and gives DOS_ENOFILE. The empty path answers just as a directory
    // does.
    struct Case {
        const char *what;
        int rc_create;
        int rc_create_new;
        int rc_open;
    };
    static const struct {
        const char *path;
        Case c;
    } cases[] = {
        {"ALPHA.GEO", {"existing file", DOS_OK, DOS_EEXIST, DOS_OK}},
        {"Alpha.Geo", {"existing file, other case", DOS_OK, DOS_EEXIST, DOS_OK}},
        {"maps", {"directory", DOS_EACCES, DOS_EEXIST, DOS_EACCES}},
        {"MAPS\\", {"directory with separator", DOS_EACCES, DOS_EEXIST, DOS_EACCES}},
        {"C:\\", {"root", DOS_EACCES, DOS_EACCES, DOS_EACCES}},
        {"NOPE\\X.GEO", {"missing directory", DOS_ENOPATH, DOS_ENOPATH, DOS_ENOPATH}},
        {"ALPHA.GEO\\X", {"file as directory", DOS_ENOPATH, DOS_ENOPATH, DOS_ENOPATH}},
        {"*.GEO", {"wildcard", DOS_ENOPATH, DOS_ENOPATH, DOS_ENOFILE}},
        {"A?.GEO", {"wildcard", DOS_ENOPATH, DOS_ENOPATH, DOS_ENOFILE}},
        {"Q:\\X.GEO", {"unmapped drive", DOS_ENOPATH, DOS_ENOPATH, DOS_ENOPATH}},
        {"", {"empty", DOS_EACCES, DOS_EEXIST, DOS_EACCES}},
        {".GEO", {"no name before the extension", DOS_ENOPATH, DOS_ENOPATH, DOS_ENOFILE}},
        {"MAPS\\.STR", {"the same in a directory", DOS_ENOPATH, DOS_ENOPATH, DOS_ENOFILE}},
    };
    // The three calls run in this order on the same path, and a success affects the next one. For
    // ALPHA.GEO, dos_create empties the file and leaves it there, so dos_create_new must then find
    // it existing. Handles are closed after each success so that none pile up over the rows.
    for (const auto &t : cases) {
        int h = -1;
        int rc = dos_create(t.path, &h);
        EXPECT_EQ(rc, t.c.rc_create) << t.path << " (" << t.c.what << ")";
        if (rc == DOS_OK)
            dos_close(h);
        rc = dos_create_new(t.path, &h);
        EXPECT_EQ(rc, t.c.rc_create_new) << t.path << " (" << t.c.what << ")";
        if (rc == DOS_OK)
            dos_close(h);
        rc = dos_open(t.path, DOS_READ_WRITE, &h);
        EXPECT_EQ(rc, t.c.rc_open) << t.path << " (" << t.c.what << ")";
        if (rc == DOS_OK)
            dos_close(h);
    }
    int h;
    ASSERT_EQ(dos_create_new("BETA.GEO", &h), DOS_OK);
    ASSERT_EQ(dos_close(h), DOS_OK);
    EXPECT_TRUE(fs::exists(tmp / "BETA.GEO"));
    EXPECT_EQ(dos_open("MISSING.GEO", DOS_READ, &h), DOS_ENOFILE);
    EXPECT_EQ(dos_open("BETA.GEO", 3, &h), DOS_EACCES) << "no such access mode";
    EXPECT_EQ(dos_create(nullptr, &h), DOS_ENOPATH);
    EXPECT_EQ(dos_open(nullptr, DOS_READ, &h), DOS_ENOPATH);
}

TEST_F(DosTest, OpenRefusesSpecialFiles)
{
    // Opening a fifo for reading normally waits until some process opens it for writing. No one
    // does here, so a layer that simply passed the open on would hang this test rather than fail
    // it.
    ASSERT_EQ(mkfifo((tmp / "PIPE").c_str(), 0600), 0);
    int h;
    EXPECT_EQ(dos_open("PIPE", DOS_READ, &h), DOS_EACCES) << "must not block on a fifo";
    EXPECT_EQ(dos_create("PIPE", &h), DOS_EACCES);
}

TEST_F(DosTest, DeleteAndRename)
{
    write_file("a.geo", "A");
    write_file("b.geo", "B");
    mkdir("SUB");
    // Deleting finds its file in any case, as opening does. The codes separate a name that is
    // missing from its directory, a directory that is missing, and a name that belongs to a
    // directory, which is refused and left standing.
    EXPECT_EQ(dos_delete("A.GEO"), DOS_OK);
    EXPECT_FALSE(fs::exists(tmp / "a.geo"));
    EXPECT_EQ(dos_delete("A.GEO"), DOS_ENOFILE);
    EXPECT_EQ(dos_delete("NOPE\\A.GEO"), DOS_ENOPATH);
    EXPECT_EQ(dos_delete("SUB"), DOS_EACCES);
    EXPECT_TRUE(fs::is_directory(tmp / "SUB"));
    EXPECT_EQ(dos_delete(nullptr), DOS_ENOPATH);

    write_file("c.geo", "C");
    // Rename replaces an existing target, found in any case.
    EXPECT_EQ(dos_rename("C.GEO", "B.GEO"), DOS_OK);
    EXPECT_FALSE(fs::exists(tmp / "c.geo"));
    EXPECT_EQ(read_file("b.geo"), "C");
    EXPECT_FALSE(fs::exists(tmp / "B.GEO") && !fs::equivalent(tmp / "B.GEO", tmp / "b.geo"));
    // Renaming to another spelling of the same name takes the new spelling.
    EXPECT_EQ(dos_rename("b.geo", "B.GEO"), DOS_OK);
    EXPECT_EQ(read_file("B.GEO"), "C");
    // The names are read from the directory itself, since asking whether B.GEO exists cannot tell
    // the two spellings apart on a host that ignores case. They are sorted because a directory
    // iterator promises no order.
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(tmp))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"B.GEO", "SUB"}));
    // Into a subdirectory, and refusals.
    EXPECT_EQ(dos_rename("B.GEO", "sub\\Moved.Geo"), DOS_OK);
    EXPECT_EQ(read_file("SUB/Moved.Geo"), "C");
    EXPECT_EQ(dos_rename("NOPE.GEO", "X.GEO"), DOS_ENOFILE);
    EXPECT_EQ(dos_rename("SUB\\MOVED.GEO", "NOPE\\X.GEO"), DOS_ENOPATH);
    write_file("d.geo", "D");
    EXPECT_EQ(dos_rename("D.GEO", "SUB"), DOS_EACCES) << "a directory is not replaced";
    EXPECT_EQ(dos_rename("D.GEO", "*.GEO"), DOS_ENOPATH);
    // Both refused renames above must leave the source under its old name with its contents.
    EXPECT_EQ(read_file("d.geo"), "D");
}

TEST_F(DosTest, ExistsAndSameFile)
{
    write_file("maps/city.geo", "x");
    write_file("other.geo", "y");
    // A hard link gives one file two names with no common spelling, so dos_same_file can only
    // answer 1 by comparing the files themselves. The opposite case is checked below too: two
    // equal paths to a file that does not exist are not the same file.
    ASSERT_EQ(link((tmp / "other.geo").c_str(), (tmp / "linked.geo").c_str()), 0);
    std::string here = cwd();
    static const struct {
        const char *path; // relative, or "@" = prefix with the current directory
        int exists;
    } cases[] = {
        {"C:\\", 1},
        {"\\", 1},
        {"C:", 1},
        {".", 1},
        {"maps", 1},
        {"MAPS\\", 1},
        {"MAPS\\CITY.GEO", 1},
        {"@\\MAPS\\city.GEO", 1},
        {"maps/City.geo", 1},
        {"MAPS\\NONE.GEO", 0},
        {"NONE\\CITY.GEO", 0},
        {"Q:\\", 0},
        {"", 0},
        {"C:\\..", 0},
        {"MAPS\\CITY.GEO\\", 0},
    };
    for (const auto &t : cases) {
        // The current directory is known only at run time, so the table marks its place with "@".
        // Adding 1 to the pointer skips the mark: "@\MAPS\city.GEO" becomes the current directory
        // followed by "\MAPS\city.GEO".
        std::string p = t.path[0] == '@' ? here + (t.path + 1) : t.path;
        EXPECT_EQ(dos_exists(p.c_str()), t.exists) << p;
    }
    EXPECT_EQ(dos_exists(nullptr), 0);

    EXPECT_EQ(dos_same_file("MAPS\\CITY.GEO", (here + "\\maps\\city.geo").c_str()), 1);
    EXPECT_EQ(dos_same_file("OTHER.GEO", "LINKED.GEO"), 1);
    EXPECT_EQ(dos_same_file("OTHER.GEO", "MAPS\\CITY.GEO"), 0);
    EXPECT_EQ(dos_same_file("NONE.GEO", "NONE.GEO"), 0);
    EXPECT_EQ(dos_same_file(nullptr, "OTHER.GEO"), 0);
}

// --- Resolution ----------------------------------------------------------

TEST_F(DosTest, ResolvesOneComponentAtATime)
{
    write_file("maps/a.geo", "lower");
    write_file("MAPS/a.geo", "upper");
    write_file("Data/Sub/x.txt", "x");
    // Splits the current directory for the table below. With C:\TMP\X, up is C:\TMP and leaf is X,
    // which lets a row climb to the parent and come down again by an absolute path.
    std::string here = cwd();
    std::string up = here.substr(0, here.rfind('\\'));
    std::string leaf = here.substr(here.rfind('\\') + 1);
    static const struct {
        const char *path; // "@" = the current directory, "^" = its parent
        const char *host; // "" when it does not resolve
        int open_rc;
    } cases[] = {
        // An exact match wins over other case variants.
        {"maps\\a.geo", "maps/a.geo", DOS_OK},
        {"MAPS\\A.GEO", "MAPS/a.geo", DOS_OK},
        // No exact match: the first in host order.
        {"Maps\\a.geo", "MAPS/a.geo", DOS_OK},
        {"DATA\\SUB\\X.TXT", "Data/Sub/x.txt", DOS_OK},
        {"data/sub/x.txt", "Data/Sub/x.txt", DOS_OK},
        {"Data\\\\Sub//X.TXT", "Data/Sub/x.txt", DOS_OK},
        {".\\DATA\\.\\SUB\\..\\SUB\\X.TXT", "Data/Sub/x.txt", DOS_OK},
        {"DATA\\..\\maps\\a.geo", "maps/a.geo", DOS_OK},
        {"@\\DATA\\SUB\\X.TXT", "Data/Sub/x.txt", DOS_OK},
        {"^\\@@\\data\\sub\\x.txt", "Data/Sub/x.txt", DOS_OK},
        {"C:DATA\\SUB\\X.TXT", "Data/Sub/x.txt", DOS_OK},
        {"c:data\\sub\\x.txt", "Data/Sub/x.txt", DOS_OK},
        // A missing last name resolves to its spelling.
        {"DATA\\SUB\\New.Txt", "Data/Sub/New.Txt", DOS_ENOFILE},
        {"NOPE\\X.TXT", "", DOS_ENOPATH},
        {"DATA\\NOPE\\X.TXT", "", DOS_ENOPATH},
        {"DATA\\SUB\\X.TXT\\Y", "", DOS_ENOPATH},
        {"Q:\\X.TXT", "", DOS_ENOPATH},
        {"C:\\..\\X.TXT", "", DOS_ENOPATH},
    };
    for (const auto &t : cases) {
        // The marks are expanded in two steps. First a leading "@" or "^" is replaced by the
        // directory or its parent; then "@@" anywhere becomes the last component. "^\@@\data" thus
        // turns into the parent, the leaf and \data, which is the same place as "@\data".
        std::string p = t.path;
        if (p[0] == '@')
            p = here + p.substr(1);
        else if (p[0] == '^')
            p = up + p.substr(1);
        size_t at = p.find("@@");
        if (at != std::string::npos)
            p.replace(at, 2, leaf);
        // Resolution and opening are checked side by side because they part for a missing last
        // name: it has a host path, as a file about to be created needs one, yet opening it gives
        // DOS_ENOFILE. A missing directory on the way has no host path at all.
        EXPECT_EQ(host_of(p), t.host) << p;
        int h;
        int rc = dos_open(p.c_str(), DOS_READ, &h);
        EXPECT_EQ(rc, t.open_rc) << p;
        if (rc == DOS_OK)
            dos_close(h);
    }
    EXPECT_EQ(host_of("C:\\"), "/");
    EXPECT_EQ(host_of("C:\\TMP\\"), fs::canonical("/tmp").string());
}

TEST_F(DosTest, OverlongAndOddPathsAreRefusedWithoutHarm)
{
    // Both long paths come to 300 characters, one as a single name and the other as 100 steps
    // upwards. Every call that takes a path has to refuse them by a return code.
    std::string longpath(300, 'A');
    std::string deep;
    for (int i = 0; i < 100; i++)
        deep += "..\\";
    static const char *odd[] = {
        "C:C:X", ":", "C:\\A:B", "\x01\x02", "\xff\xfe.geo", "...", "A\\B\\C\\D\\E\\F\\G"};
    int h;
    EXPECT_EQ(dos_open(longpath.c_str(), DOS_READ, &h), DOS_ENOPATH);
    EXPECT_EQ(dos_create(longpath.c_str(), &h), DOS_ENOPATH);
    EXPECT_EQ(dos_chdir(longpath.c_str()), DOS_ENOPATH);
    EXPECT_EQ(dos_exists(longpath.c_str()), 0);
    DosFindData fd{};
    EXPECT_EQ(dos_find_first(longpath.c_str(), 0, &fd), DOS_ENOPATH);
    EXPECT_EQ(dos_chdir(deep.c_str()), DOS_ENOPATH) << "never above the root";
    // Only the refusal is asserted, not a particular code, since these strings are malformed in
    // different ways. dos_exists has no code to give and answers 0.
    for (const char *p : odd) {
        EXPECT_EQ(dos_exists(p), 0) << p;
        EXPECT_NE(dos_open(p, DOS_READ, &h), DOS_OK) << p;
        EXPECT_NE(dos_chdir(p), DOS_OK) << p;
    }
    EXPECT_EQ(dos_chdir(nullptr), DOS_ENOPATH);
    EXPECT_EQ(dos_chdir(""), DOS_ENOPATH);
}

// Random paths on a mapped drive: every call answers, and nothing that
// resolves lies outside the drive's root.
TEST_F(DosTest, RandomPathsStayInsideTheDrive)
{
    mkdir("jail/maps/Street Maps");
    mkdir("jail/MAPS");
    write_file("jail/maps/a.geo", "a");
    write_file("outside.geo", "o");
    // The order matters: the mapping is set, the reset reads it, and only then can drive A: be
    // selected, because selecting an unmapped drive changes nothing. From here on a path without a
    // drive letter is relative to a directory on A:.
    setenv("ORB_DRIVE_A", (tmp / "jail").c_str(), 1);
    dos_reset();
    dos_set_drive(0);
    ASSERT_EQ(dos_chdir("MAPS"), DOS_OK);
    std::string root = fs::canonical(tmp / "jail").string();
    static const char *pieces[] = {
        "\\", "/", "..", ".", "maps", "MAPS", "a.geo", "A.GEO",       "STREET~1", "~",
        "*",  "?", ":",  " ", "A:",   "C:",   "\xff",  "outside.geo", "x"};
    unsigned seed = 12345;
    // A small linear congruential generator with a fixed seed, so a failing path turns up again at
    // the same step of every run. Unsigned arithmetic wraps by definition, and the shift uses the
    // upper bits because the low ones of such a generator repeat after short cycles.
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7fff;
    };
    for (int i = 0; i < 3000; i++) {
        std::string p = i % 2 ? "A:" : "";
        // Joins 0 to 7 pieces, with no separators added, so that both sensible paths and nonsense
        // such as "..maps:" come out. With no pieces an even step tries the empty path and an odd
        // one the bare "A:".
        int n = (int)(next() % 8);
        for (int k = 0; k < n; k++)
            p += pieces[next() % (sizeof pieces / sizeof pieces[0])];
        std::string h;
        // Everything but a path starting with C: is on A:.
        if (dos_to_host(p.c_str(), &h) && p.rfind("C:", 0) != 0) {
            // Searching backwards from position 0 can only match at the start, so the condition
            // above means "does not begin with C:". Such paths are left out because C: is the
            // host's whole tree and may rightly lead outside the root tested here.
            EXPECT_EQ(h.compare(0, root.size(), root), 0) << p << " -> " << h;
        }
        (void)dos_exists(p.c_str());
        int hd;
        if (dos_open(p.c_str(), DOS_READ, &hd) == DOS_OK) {
            EXPECT_EQ(dos_close(hd), DOS_OK);
        }
        DosFindData fd{};
        if (dos_find_first(p.c_str(), DOS_ATTR_DIR, &fd) == DOS_OK)
            while (dos_find_next(&fd) == DOS_OK) {
            }
        dos_find_close(&fd);
        // A successful change of directory makes the next relative paths start somewhere else, so
        // the steps build on each other. A path on C: may succeed too, but it changes only that
        // drive's directory; "." is still on A: and must still lie under the root.
        if (dos_chdir(p.c_str()) == DOS_OK) {
            std::string h2;
            ASSERT_TRUE(dos_to_host(".", &h2));
            EXPECT_EQ(h2.compare(0, root.size(), root), 0) << p;
            char buf[260];
            // dos_get_cwd counts drives from 1 for A:, with 0 for the current one, whereas
            // dos_set_drive above counts from 0 for A:. The path it gives must be accepted by
            // dos_chdir, or a program could not return to a directory it had remembered.
            EXPECT_EQ(dos_get_cwd(1, buf, sizeof buf), DOS_OK);
            EXPECT_EQ(dos_chdir(buf), DOS_OK) << buf;
        }
    }
    EXPECT_EQ(read_file("outside.geo"), "o");
}

// --- Drives and current directories -----------------------------------

TEST_F(DosTest, StartDirectoryAndChdir)
{
    mkdir("maps/sub");
    std::string here = cwd();
    ASSERT_EQ(here.substr(0, 3), "C:\\");
    EXPECT_EQ(dos_get_drive(), 2);
    EXPECT_EQ(host_of(here), fs::canonical(tmp).string());
    // Directories are matched in any case and shown in upper case. Each refused change, to a
    // missing name, to a file or above the root, is followed by a check that the directory shown
    // has not moved.
    EXPECT_EQ(dos_chdir("maps"), DOS_OK);
    EXPECT_EQ(cwd(), here + "\\MAPS");
    EXPECT_EQ(cwd(3), here + "\\MAPS");
    EXPECT_EQ(dos_chdir("SUB\\"), DOS_OK);
    EXPECT_EQ(cwd(), here + "\\MAPS\\SUB");
    EXPECT_EQ(dos_chdir("..\\.."), DOS_OK);
    EXPECT_EQ(cwd(), here);
    EXPECT_EQ(dos_chdir("NOPE"), DOS_ENOPATH);
    EXPECT_EQ(cwd(), here);
    write_file("file.txt", "x");
    EXPECT_EQ(dos_chdir("FILE.TXT"), DOS_ENOPATH);
    EXPECT_EQ(dos_chdir("C:\\"), DOS_OK);
    EXPECT_EQ(cwd(), "C:\\");
    EXPECT_EQ(dos_chdir(".."), DOS_ENOPATH);
    EXPECT_EQ(cwd(), "C:\\");
    // The host process never moves.
    EXPECT_EQ(fs::current_path(), tmp);

    // Too small a buffer: refused, the buffer untouched.
    char small[3] = "xy";
    // The current directory is now the root, and "C:\" takes four bytes with its terminator, one
    // more than this buffer has. The larger buffer below succeeds with the same path.
    EXPECT_NE(dos_get_cwd(0, small, sizeof small), DOS_OK);
    EXPECT_STREQ(small, "xy");
    char buf[8];
    EXPECT_EQ(dos_get_cwd(0, buf, sizeof buf), DOS_OK);
    EXPECT_STREQ(buf, "C:\\");
}

TEST_F(DosTest, MappedDrivesKeepTheirOwnDirectoryAndAreJails)
{
    mkdir("adrive/data/deep");
    write_file("adrive/data/a.geo", "A");
    write_file("secret.txt", "outside");
    mkdir("cdir");
    // Three kinds of mapping at once: A: is a real directory, B: names one that does not exist and
    // so counts as unmapped, and C: cannot be redirected. They take effect with the reset that
    // follows.
    setenv("ORB_DRIVE_A", (tmp / "adrive").c_str(), 1);
    setenv("ORB_DRIVE_B", (tmp / "no such dir").c_str(), 1);
    setenv("ORB_DRIVE_C", (tmp / "adrive").c_str(), 1); // C: stays the host root
    dos_reset();
    std::string here = cwd();
    EXPECT_EQ(host_of("C:\\"), "/");

    EXPECT_EQ(cwd(1), "A:\\");
    char buf[64];
    EXPECT_EQ(dos_get_cwd(2, buf, sizeof buf), DOS_EDRIVE) << "B: is not mapped";
    EXPECT_EQ(dos_get_cwd(5, buf, sizeof buf), DOS_EDRIVE);
    EXPECT_EQ(dos_get_cwd(27, buf, sizeof buf), DOS_EDRIVE);
    EXPECT_EQ(dos_get_cwd(-1, buf, sizeof buf), DOS_EDRIVE);
    EXPECT_EQ(host_of("A:\\DATA\\A.GEO"), "adrive/data/a.geo");
    EXPECT_EQ(host_of("a:data\\a.geo"), "adrive/data/a.geo");

    // Never out of the drive's root.
    static const char *escapes[] = {"A:\\..\\SECRET.TXT", "A:..\\SECRET.TXT",
                                    "A:\\DATA\\..\\..\\SECRET.TXT", "A:\\DATA\\DEEP\\..\\..\\..\\"};
    // On a mapped drive ".." at the root is refused, not ignored, so none of these fall back to a
    // file inside the drive. The third and fourth go down first and then climb one level too many.
    for (const char *p : escapes) {
        EXPECT_EQ(dos_exists(p), 0) << p;
        EXPECT_EQ(host_of(p), "") << p;
    }

    // Unmapped drives are not selected; the count of drives is reported.
    EXPECT_EQ(dos_set_drive(1), 26);
    EXPECT_EQ(dos_get_drive(), 2);
    EXPECT_EQ(dos_set_drive(25), 26);
    EXPECT_EQ(dos_set_drive(-3), 26);
    EXPECT_EQ(dos_set_drive(26), 26);
    EXPECT_EQ(dos_get_drive(), 2);

    // Each drive keeps its current directory.
    ASSERT_EQ(dos_chdir("CDIR"), DOS_OK);
    // A path with a drive letter sets that drive's directory without making the drive current, as
    // in DOS. That is why C: keeps CDIR here while A: moves to DATA, and why DATA is in force once
    // A: is selected.
    ASSERT_EQ(dos_chdir("A:DATA"), DOS_OK) << "another drive's directory";
    EXPECT_EQ(dos_get_drive(), 2);
    EXPECT_EQ(cwd(), here + "\\CDIR");
    EXPECT_EQ(cwd(1), "A:\\DATA");
    dos_set_drive(0);
    EXPECT_EQ(dos_get_drive(), 0);
    EXPECT_EQ(cwd(), "A:\\DATA");
    EXPECT_EQ(host_of("A.GEO"), "adrive/data/a.geo") << "relative to A:'s directory";
    EXPECT_EQ(host_of("\\DATA"), "adrive/data");
    ASSERT_EQ(dos_chdir("DEEP"), DOS_OK);
    EXPECT_EQ(dos_chdir("\\..\\"), DOS_ENOPATH);
    EXPECT_EQ(cwd(), "A:\\DATA\\DEEP");
    EXPECT_EQ(cwd(3), here + "\\CDIR");
    dos_set_drive(2);
    EXPECT_EQ(cwd(), here + "\\CDIR");
    EXPECT_EQ(cwd(1), "A:\\DATA\\DEEP");

    int h;
    ASSERT_EQ(dos_create("A:\\NEW.GEO", &h), DOS_OK);
    ASSERT_EQ(dos_close(h), DOS_OK);
    EXPECT_TRUE(fs::exists(tmp / "adrive/NEW.GEO"));

    // The mapping is read again at reset.
    unsetenv("ORB_DRIVE_A");
    dos_reset();
    EXPECT_EQ(dos_get_cwd(1, buf, sizeof buf), DOS_EDRIVE);
    EXPECT_EQ(dos_exists("A:\\NEW.GEO"), 0);
}

// --- Aliases ---------------------------------------------------------------

TEST_F(DosTest, LongDirectoryNamesGetAliases)
{
    mkdir("Street Maps 2024/sub dir");
    mkdir("workspace1");
    mkdir("workspace2");
    mkdir("WO3643~1"); // a real DOS name, workspace2's alias: the alias steps on
    // The literal is cut in two because a hex escape swallows every hex digit after it: the "e"
    // would otherwise be read as part of \x9f.
    mkdir("Stra\xc3\x9f"
          "e");
    mkdir("lower");
    mkdir("a.b.c");
    mkdir("toolongname.ext");
    write_file("Street Maps 2024/sub dir/city.geo", "x");
    std::string here = cwd();
    // The aliases show their make-up: the first two letters, four hex digits of check value, "~"
    // and a number, then the extension. The dot inside "a.b.c" is dropped from the letters, giving
    // AB and the extension C. A name that already fits, such as "lower", is only upper-cased.
    static const struct {
        const char *dos;
        const char *host;
    } cases[] = {
        {"ST8BAC~1", "Street Maps 2024"},
        {"st8bac~1\\SU18A8~1", "Street Maps 2024/sub dir"},
        {"ST8BAC~1\\SU18A8~1\\CITY.GEO", "Street Maps 2024/sub dir/city.geo"},
        {"WOC815~1", "workspace1"},
        {"WO3643~1", "WO3643~1"},
        {"WO3643~2", "workspace2"},
        {"ST33FB~1", "Stra\xc3\x9f"
                     "e"},
        {"ABE587~1.C", "a.b.c"},
        {"TO84FA~1.EXT", "toolongname.ext"},
        {"LOWER", "lower"},
        {"ST8BAC~2", "ST8BAC~2"}, // no such alias: a new name
    };
    for (const auto &t : cases)
        EXPECT_EQ(host_of(t.dos), t.host) << t.dos;

    // The alias is what the current directory shows.
    ASSERT_EQ(dos_chdir("ST8BAC~1\\SU18A8~1"), DOS_OK);
    EXPECT_EQ(cwd(), here + "\\ST8BAC~1\\SU18A8~1");
    ASSERT_EQ(dos_chdir(("C:" + here.substr(2) + "\\workspace2").c_str()), DOS_OK)
        << "the host name resolves as well";
    EXPECT_EQ(cwd(), here + "\\WO3643~2");

    // Directories are listed by their aliases when asked for.
    EXPECT_EQ(find_all(here + "\\*.*", DOS_ATTR_DIR),
              (std::vector<std::string>{"ABE587~1.C", "LOWER", "ST33FB~1", "ST8BAC~1",
                                        "TO84FA~1.EXT", "WO3643~1", "WO3643~2", "WOC815~1"}));
}

// An alias is made from the entry's own host name: siblings coming and
// going, the order they were made in, and a new run (a reset reads
// everything afresh, as a sibling program started after a hand-over does)
// never change it.
TEST_F(DosTest, AliasesDependOnlyOnTheirOwnName)
{
    // The path shown for a directory, before and after a sibling with the
    // same first letters appears, in a new run.
    mkdir("first/Street Maps 2024");
    ASSERT_EQ(dos_chdir("FIRST"), DOS_OK);
    std::vector<std::string> shown = find_all("*.*", DOS_ATTR_DIR);
    ASSERT_EQ(shown.size(), 1u);
    mkdir("first/Street Maps 2000");
    dos_reset();
    // The reset has put the current directory back to where the process stands, so the path needs
    // FIRST in front although the alias was listed from inside it.
    EXPECT_EQ(host_of("FIRST\\" + shown[0]), "first/Street Maps 2024");

    mkdir("one/Street Maps 2024");
    std::string here = cwd();
    EXPECT_EQ(host_of("ONE\\ST8BAC~1"), "one/Street Maps 2024");
    ASSERT_EQ(dos_chdir("ONE\\ST8BAC~1"), DOS_OK);
    EXPECT_EQ(cwd(), here + "\\ONE\\ST8BAC~1");
    // Siblings with the same first letters, sorting before and after it.
    mkdir("one/Street Maps 2023");
    mkdir("one/Street Maps 2000");
    mkdir("one/Street Maps 2030");
    // No reset comes between making the siblings and asking, so this checks the running layer; the
    // second half of the test repeats it after a reset with everything read afresh.
    EXPECT_EQ(cwd(), here + "\\ONE\\ST8BAC~1");
    EXPECT_EQ(host_of("C:" + here.substr(2) + "\\ONE\\ST8BAC~1"), "one/Street Maps 2024");
    // The same names made in the other order elsewhere.
    for (const char *n : {"Street Maps 2030", "Street Maps 2000", "Street Maps 2024"})
        mkdir(std::string("two/") + n);
    dos_reset();
    static const struct {
        const char *alias, *name;
    } names[] = {
        {"ST8BAC~1", "Street Maps 2024"},
        {"ST84CD~1", "Street Maps 2023"},
        {"STC0B7~1", "Street Maps 2000"},
        {"ST466B~1", "Street Maps 2030"},
    };
    for (const auto &n : names) {
        EXPECT_EQ(host_of(std::string("ONE\\") + n.alias), std::string("one/") + n.name);
        // "two" was made without this sibling, so its alias has nothing to lead to there. The
        // comparison goes through std::string because two char pointers would be compared by
        // address.
        if (n.name != std::string("Street Maps 2023")) {
            EXPECT_EQ(host_of(std::string("TWO\\") + n.alias), std::string("two/") + n.name);
        }
    }
    // A sibling removed changes nothing either.
    fs::remove(tmp / "one/Street Maps 2023");
    fs::remove(tmp / "one/Street Maps 2000");
    EXPECT_EQ(host_of("ONE\\ST8BAC~1"), "one/Street Maps 2024");
    EXPECT_EQ(dos_exists("ONE\\STC0B7~1"), 0);
}

// Two names whose aliases would be the same (the same first letters and
// check value): the one first in byte order keeps ~1, whenever the other
// came; an alias that a real DOS name holds is never given.
TEST_F(DosTest, ClashingAliasesAreSettledByTheirNames)
{
    // "Street Maps 205977" has the check value of "Street Maps 2024".
    mkdir("a/Street Maps 205977");
    // Alone, this name holds ~1. When "Street Maps 2024" arrives it sorts first, as "202" comes
    // before "205", so the earlier directory moves to ~2. An alias is therefore stable unless a
    // name with the same letters and check value turns up.
    EXPECT_EQ(host_of("A\\ST8BAC~1"), "a/Street Maps 205977");
    mkdir("a/Street Maps 2024");
    mkdir("b/Street Maps 2024");
    mkdir("b/Street Maps 205977");
    mkdir("c/Street Maps 205977");
    mkdir("c/Street Maps 2024");
    mkdir("c/st8bac~1"); // DOS names are upper case: ST8BAC~1 is taken
    static const struct {
        const char *dos, *host;
    } cases[] = {
        {"A\\ST8BAC~1", "a/Street Maps 2024"},   {"A\\ST8BAC~2", "a/Street Maps 205977"},
        {"B\\ST8BAC~1", "b/Street Maps 2024"},   {"B\\ST8BAC~2", "b/Street Maps 205977"},
        {"C\\ST8BAC~1", "c/st8bac~1"},           {"C\\ST8BAC~2", "c/Street Maps 2024"},
        {"C\\ST8BAC~3", "c/Street Maps 205977"},
    };
    for (const auto &t : cases)
        EXPECT_EQ(host_of(t.dos), t.host) << t.dos;
    EXPECT_EQ(find_all("C\\*.*", DOS_ATTR_DIR),
              (std::vector<std::string>{"ST8BAC~1", "ST8BAC~2", "ST8BAC~3"}));
}

// Entries equal without regard to case: the first in byte order (the one
// spelled in upper case, when there is one) keeps the name, each other
// twin has an alias. Every name shown leads back to its own entry.
TEST_F(DosTest, CaseTwinsHaveOneDosNameEach)
{
    // Upper-case letters come before lower-case ones in byte order, so the three twins here sort
    // as MAPS, mAps, maps and the first keeps the plain name. In "other" there is no MAPS, so mAps
    // keeps it and only maps needs an alias. This layout needs a host that tells case apart.
    write_file("maps/CITY.GEO", "lower dir");
    write_file("MAPS/CITY.GEO", "upper dir");
    mkdir("mAps"); // no upper-case spelling: the first in byte order keeps it
    mkdir("other/maps");
    mkdir("other/mAps");
    for (const char *f :
         {"CITY.GEO", "city.geo", "CITY.STR", "city.str", "Town.geo", "town.geo", "solo.geo"})
        write_file(std::string("files/") + f, f);
    std::string here = cwd();
    static const struct {
        const char *dos, *host;
    } cases[] = {
        {"MAPS\\CITY.GEO", "MAPS/CITY.GEO"},
        {"MAA119~1\\CITY.GEO", "maps/CITY.GEO"},
        {"MABA32~1", "mAps"},
        {"Maps", "MAPS"}, // no exact match: the one that keeps the name
        {"maps", "maps"}, // an exact host spelling still wins
        {"OTHER\\MAPS", "other/mAps"},
        {"OTHER\\MAA119~1", "other/maps"},
        {"FILES\\CITY.GEO", "files/CITY.GEO"},
        {"FILES\\CI8C86~1.GEO", "files/city.geo"},
        {"FILES\\CI8C86~1.STR", "files/city.str"},
        {"FILES\\TOWN.GEO", "files/Town.geo"}, // "Town" sorts before "town"
        {"FILES\\SOLO.GEO", "files/solo.geo"},
    };
    for (const auto &t : cases)
        EXPECT_EQ(host_of(t.dos), t.host) << t.dos;

    // Started in the lower-case twin, the current directory shows its
    // alias, and that leads back to it.
    fs::current_path(tmp / "maps");
    dos_reset();
    EXPECT_EQ(cwd(), here + "\\MAA119~1");
    EXPECT_EQ(host_of(cwd() + "\\CITY.GEO"), "maps/CITY.GEO");
    fs::current_path(tmp);
    dos_reset();

    // Files among twins are listed under their aliases; an alias keeps the
    // extension, so the files of one set keep one root.
    EXPECT_EQ(find_all("FILES\\*.GEO"),
              (std::vector<std::string>{"CI8C86~1.GEO", "CITY.GEO", "SOLO.GEO", "TO54CD~1.GEO",
                                        "TOWN.GEO"}));
    EXPECT_EQ(host_of("FILES\\TO54CD~1.GEO"), "files/town.geo");
    EXPECT_EQ(find_all("FILES\\CI8C86~1.*"),
              (std::vector<std::string>{"CI8C86~1.GEO", "CI8C86~1.STR"}));

    // Every name listed, in every directory, leads to an entry of its own.
    for (const char *dir : {"", "FILES\\", "OTHER\\"}) {
        std::set<std::string> hosts;
        std::vector<std::string> all = find_all(std::string(dir) + "*.*", DOS_ATTR_DIR);
        for (const auto &n : all) {
            std::string h = host_of(dir + n);
            EXPECT_NE(h, "") << n;
            // insert reports false when the host path is already in the set, so two listed names
            // leading to one entry are caught here, together with the name that did it. A name
            // that leads nowhere is caught just before.
            EXPECT_TRUE(hosts.insert(h).second) << n << " leads to " << h << " again";
        }
        EXPECT_EQ(hosts.size(), all.size());
    }
}

// dos_shown_path: each component that names an entry becomes its DOS
// name; the rest is upper-cased; separators, drive, "." and ".." stay.
TEST_F(DosTest, ShownPathsLeadToTheEntriesNamed)
{
    write_file("x.fd", "lower");
    write_file("X.FD", "upper");
    write_file("fonts/roman.fd", "r");
    mkdir("Street Maps 2024");
    std::string here = cwd();
    static const struct {
        const char *path, *shown;
    } cases[] = {
        {"x.fd", "XAD8B~1.FD"},
        {"X.FD", "X.FD"},
        {"x.FD", "X.FD"},
        {"fonts\\roman.fd", "FONTS\\ROMAN.FD"},
        {"fonts/roman.fd", "FONTS/ROMAN.FD"},
        {".\\fonts\\..\\x.fd", ".\\FONTS\\..\\XAD8B~1.FD"},
        {"Street Maps 2024/new.txt", "ST8BAC~1/NEW.TXT"},
        {"nope\\x.fd", "NOPE\\X.FD"}, // nothing named: only upper-cased
        {"fonts\\nope\\roman.fd", "FONTS\\NOPE\\ROMAN.FD"},
        {"c:x.fd", "C:XAD8B~1.FD"},
        {"q:x.fd", "Q:X.FD"},
        {"..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\x.fd",
         "..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\X.FD"},
        {"", ""},
    };
    for (const auto &t : cases) {
        EXPECT_EQ(dos_shown_path(t.path), t.shown) << t.path;
        std::string a, b;
        // Where the original path names something, the shown one must reach the same host entry.
        // Rows that name nothing, such as those on the unmapped drive Q:, have nothing to lead
        // back to and are compared as text only.
        if (dos_exists(t.path) && dos_to_host(t.path, &a) && dos_to_host(t.shown, &b)) {
            EXPECT_EQ(a, b) << t.path;
        }
    }
    EXPECT_EQ(dos_shown_path((here + "\\x.fd").c_str()), here + "\\XAD8B~1.FD");
    EXPECT_EQ(dos_shown_path(nullptr), "");
}

TEST_F(DosTest, StartDirectoryInsideAliasedDirectory)
{
    std::string here = cwd();
    mkdir("Street Maps 2024/My Town");
    fs::current_path(tmp / "Street Maps 2024/My Town");
    dos_reset();
    EXPECT_EQ(cwd(), here + "\\ST8BAC~1\\MYDCBC~1");
    EXPECT_EQ(dos_chdir(cwd().c_str()), DOS_OK) << "the shown path resolves back";
    int h;
    ASSERT_EQ(dos_create("CITY.GEO", &h), DOS_OK);
    ASSERT_EQ(dos_close(h), DOS_OK);
    EXPECT_TRUE(fs::exists(tmp / "Street Maps 2024/My Town/CITY.GEO"));
}

// A directory that can be entered but not read: the path shown still
// resolves back (the host root-user reads everything, so it cannot check).
TEST_F(DosTest, ShownPathResolvesThroughUnreadableDirectory)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "needs an ordinary user";
    mkdir("locked/maps");
    mkdir("locked/MAPS");
    mkdir("locked/Street Maps");
    std::string here = cwd();
    fs::current_path(tmp / "locked/Street Maps");
    dos_reset();
    // Mode 0311 leaves the owner write and search permission but not read: a name that is known
    // can be passed through, while the directory cannot be listed. The exact spelling "maps"
    // therefore still works below, but "Maps" would need a listing to find its match and is
    // refused.
    ASSERT_EQ(chmod((tmp / "locked").c_str(), 0311), 0);
    EXPECT_EQ(cwd(), here + "\\LOCKED\\ST0EFF~1");
    EXPECT_EQ(dos_chdir(cwd().c_str()), DOS_OK);
    EXPECT_EQ(dos_chdir((here + "\\LOCKED\\maps").c_str()), DOS_OK) << "exact name";
    EXPECT_EQ(dos_chdir((here + "\\LOCKED\\Maps").c_str()), DOS_ENOPATH) << "never shown";
    // The twin of an upper-case spelling shows its alias, unlisted as well.
    fs::current_path(tmp / "locked/maps");
    dos_reset();
    EXPECT_EQ(cwd(), here + "\\LOCKED\\MAA119~1");
    // From here on the variable holds a host path, no longer the DOS directory it was given at the
    // start.
    EXPECT_EQ(dos_to_host(cwd().c_str(), &here), 1);
    EXPECT_EQ(fs::path(here), fs::canonical(tmp / "locked/maps"));
    // Leaves the locked tree and makes it readable again, since the directory cannot be listed,
    // and so not cleared away, while the read permission is missing.
    fs::current_path(tmp);
    ASSERT_EQ(chmod((tmp / "locked").c_str(), 0755), 0);
}

// --- Find first / next ---------------------------------------------------

TEST_F(DosTest, FindMatchesDosNamesOnly)
{
    // Many of these names do not fit the 8.3 form and must never be listed: a root or extension
    // that is too long, a space, a leading or trailing dot, a plus sign, a letter outside ASCII.
    // The same string is written to all, and then ALPHA.GEO is cut to one byte so that the sizes
    // checked at the end differ.
    static const char *files[] = {"gamma.geo", "Beta.Geo",    "ALPHA.GEO",       "longername.geo",
                                  "a b.geo",   ".hidden.geo", "x.txt",           "NOEXT",
                                  "ab.geox",   "c+d.geo",     "caf\xc3\xa9.geo", "trail."};
    for (const char *f : files)
        write_file(f, "12345");
    write_file("ALPHA.GEO", "1");
    mkdir("DIR.GEO");
    mkdir("SUBDIR");
    using V = std::vector<std::string>;
    static const struct {
        const char *pattern;
        int attr;
        std::vector<std::string> names;
    } cases[] = {
        {"*.GEO", 0, {"ALPHA.GEO", "BETA.GEO", "GAMMA.GEO"}},
        {"*.geo", 0, {"ALPHA.GEO", "BETA.GEO", "GAMMA.GEO"}},
        {"*.*", 0, {"ALPHA.GEO", "BETA.GEO", "GAMMA.GEO", "NOEXT", "X.TXT"}},
        {"*", 0, {"ALPHA.GEO", "BETA.GEO", "GAMMA.GEO", "NOEXT", "X.TXT"}},
        {"?????", 0, {"NOEXT"}},
        {"????????", 0, {"NOEXT"}},
        {"?????.*", 0, {"ALPHA.GEO", "BETA.GEO", "GAMMA.GEO", "NOEXT", "X.TXT"}}, // ? matches none
        {"A*.G?O", 0, {"ALPHA.GEO"}},
        {"*A.GEO", 0, {"ALPHA.GEO", "BETA.GEO", "GAMMA.GEO"}}, // after '*' nothing counts
        {"B???.*", 0, {"BETA.GEO"}},
        {"x.txt", 0, {"X.TXT"}},
        {"NOEXT", 0, {"NOEXT"}},
        {"NOEXT.*", 0, {"NOEXT"}},
        {"*.", 0, {"NOEXT"}},
        {"*.GEO", DOS_ATTR_DIR, {"ALPHA.GEO", "BETA.GEO", "DIR.GEO", "GAMMA.GEO"}},
        {"SUB*", DOS_ATTR_DIR, {"SUBDIR"}},
        {"SUB*", 0, {}},
        {"*.BDY", 0, {}},
        {"LONGERNAME.GEO", 0, {}},
        {".HIDDEN.GEO", 0, {}},
    };
    for (const auto &t : cases) {
        EXPECT_EQ(find_all(t.pattern, t.attr), t.names) << t.pattern << " attr " << t.attr;
        // The same search with the directory written out must give the same bare names: the path
        // in the pattern selects where to look and is not repeated in the results.
        EXPECT_EQ(find_all(cwd() + "\\" + t.pattern, t.attr), t.names) << "full path " << t.pattern;
    }
    EXPECT_EQ(find_all("C:*.GEO"), (V{"ALPHA.GEO", "BETA.GEO", "GAMMA.GEO"}));
    EXPECT_EQ(find_all("C:\\*.GEO"), V{}) << "searches the root, not here";

    // Sizes and attributes.
    DosFindData fd{};
    ASSERT_EQ(dos_find_first("*.GEO", 0, &fd), DOS_OK);
    EXPECT_STREQ(fd.name, "ALPHA.GEO");
    EXPECT_EQ(fd.size, 1u);
    EXPECT_EQ(fd.attr & DOS_ATTR_DIR, 0);
    ASSERT_EQ(dos_find_next(&fd), DOS_OK);
    EXPECT_STREQ(fd.name, "BETA.GEO");
    EXPECT_EQ(fd.size, 5u);
    dos_find_close(&fd);
    EXPECT_EQ(dos_find_next(&fd), DOS_ENOMORE) << "after close";
    dos_find_close(&fd); // twice is harmless
}

TEST_F(DosTest, FindResultCodes)
{
    write_file("one.geo", "1");
    DosFindData fd{};
    int rc = -1;
    // The code tells the two kinds of failure apart: the directory was found but nothing in it
    // matches, or there is no such directory to search. An empty pattern and one ending in a
    // separator belong to the first kind, as they name a directory and no file.
    find_all("*.BDY", 0, &rc);
    EXPECT_EQ(rc, DOS_ENOFILE);
    find_all("NOPE\\*.GEO", 0, &rc);
    EXPECT_EQ(rc, DOS_ENOPATH);
    find_all("ONE.GEO\\*.GEO", 0, &rc);
    EXPECT_EQ(rc, DOS_ENOPATH);
    find_all("Q:\\*.GEO", 0, &rc);
    EXPECT_EQ(rc, DOS_ENOPATH);
    find_all("", 0, &rc);
    EXPECT_EQ(rc, DOS_ENOFILE);
    find_all(cwd() + "\\", 0, &rc);
    EXPECT_EQ(rc, DOS_ENOFILE);
    EXPECT_EQ(dos_find_first(nullptr, 0, &fd), DOS_ENOPATH);

    ASSERT_EQ(dos_find_first("*.GEO", 0, &fd), DOS_OK);
    // The end of a search is lasting: asking again gives the same answer and does not start over.
    EXPECT_EQ(dos_find_next(&fd), DOS_ENOMORE);
    EXPECT_EQ(dos_find_next(&fd), DOS_ENOMORE);

    // A search started again on the same record, without a close between,
    // and a record the layer never filled in.
    ASSERT_EQ(dos_find_first("*.GEO", 0, &fd), DOS_OK);
    ASSERT_EQ(dos_find_first("*.GEO", 0, &fd), DOS_OK);
    EXPECT_STREQ(fd.name, "ONE.GEO");
    DosFindData blank{};
    EXPECT_EQ(dos_find_next(&blank), DOS_ENOMORE);
    // A search that outlives a reset ends quietly.
    dos_reset();
    EXPECT_EQ(dos_find_next(&fd), DOS_ENOMORE);
    dos_find_close(&fd);
}

// --- Date -----------------------------------------------------------------

TEST_F(DosTest, DateIsTheLocalDate)
{
    // The clock is read before and after the call, and the expected date is trusted only if both
    // readings fall on the same day. Otherwise the attempt is repeated, at most three times in
    // all.
    for (int attempt = 0; attempt < 3; attempt++) {
        time_t before = time(nullptr);
        int y, m, d, w;
        dos_get_date(&y, &m, &d, &w);
        time_t after = time(nullptr);
        struct tm tm;
        localtime_r(&before, &tm);
        struct tm tm2;
        localtime_r(&after, &tm2);
        if (tm.tm_mday != tm2.tm_mday)
            continue; // midnight passed during the call
        // struct tm counts years from 1900 and months from 0, while dos_get_date gives the full
        // year and months from 1. The weekday needs no adjustment: both count from 0 for Sunday.
        EXPECT_EQ(y, tm.tm_year + 1900);
        EXPECT_EQ(m, tm.tm_mon + 1);
        EXPECT_EQ(d, tm.tm_mday);
        EXPECT_EQ(w, tm.tm_wday);
        break;
    }
}

// --- Faults -----------------------------------------------------------------

TEST_F(DosTest, FaultFailsTheNthWriteOnly)
{
    int h;
    ASSERT_EQ(dos_create("OUT.DAT", &h), DOS_OK);
    dos_fault_set(DOS_OP_WRITE, 2);
    // 77 is a value no write here could report, so finding it unchanged after the failed call
    // shows that n is set only on success.
    uint32_t n = 77;
    EXPECT_EQ(dos_write(h, "ab", 2, &n), DOS_OK);
    n = 77;
    EXPECT_EQ(dos_write(h, "cd", 2, &n), DOS_EFAIL);
    EXPECT_EQ(n, 77u);
    EXPECT_EQ(dos_write(h, "ef", 2, &n), DOS_OK);
    ASSERT_EQ(dos_close(h), DOS_OK);
    // The failed write neither stored bytes nor moved the position, so "ef" lands directly after
    // "ab". It still counts as a call, which is why three writes are reported.
    EXPECT_EQ(read_file("OUT.DAT"), "abef");
    EXPECT_EQ(dos_op_count(DOS_OP_WRITE), 3);
    EXPECT_EQ(dos_op_count(DOS_OP_CREATE), 1);
    EXPECT_EQ(dos_op_count(DOS_OP_CLOSE), 1);
}

TEST_F(DosTest, ShortWriteWritesHalf)
{
    int h;
    ASSERT_EQ(dos_create("OUT.DAT", &h), DOS_OK);
    dos_fault_set(DOS_OP_WRITE, 1, DOS_FAULT_SHORT);
    uint32_t n = 0;
    // A short write is reported as success; only n, 4 of 8 bytes, gives it away. Code that checks
    // the return value alone would miss a full disk.
    EXPECT_EQ(dos_write(h, "abcdefgh", 8, &n), DOS_OK);
    EXPECT_EQ(n, 4u);
    ASSERT_EQ(dos_close(h), DOS_OK);
    EXPECT_EQ(read_file("OUT.DAT"), "abcd");
}

TEST_F(DosTest, FailedCloseReleasesTheHandle)
{
    int h, h2;
    ASSERT_EQ(dos_create("OUT.DAT", &h), DOS_OK);
    uint32_t n;
    ASSERT_EQ(dos_write(h, "abc", 3, &n), DOS_OK);
    dos_fault_set(DOS_OP_CLOSE, 1);
    // The error is passed on, but the handle is gone all the same. A caller must not try the close
    // again: it would get DOS_EBADF, or later close some other file that had been given the
    // number.
    EXPECT_EQ(dos_close(h), DOS_EFAIL);
    EXPECT_EQ(dos_close(h), DOS_EBADF);
    ASSERT_EQ(dos_open("OUT.DAT", DOS_READ, &h2), DOS_OK);
    EXPECT_EQ(h2, h) << "the handle is free again";
    EXPECT_EQ(dos_close(h2), DOS_OK);
}

TEST_F(DosTest, FaultsOnEveryOperationLeaveNothingDone)
{
    write_file("keep.dat", "keep");
    // Each fault makes its call fail with nothing changed on disk.
    int h;
    // A fault is used up by the call it hits, so each one is armed just before its call. Both ways
    // of creating a file count as DOS_OP_CREATE.
    dos_fault_set(DOS_OP_CREATE, 1);
    EXPECT_EQ(dos_create("NEW.DAT", &h), DOS_EFAIL);
    dos_fault_set(DOS_OP_CREATE, 1);
    EXPECT_EQ(dos_create_new("NEW.DAT", &h), DOS_EFAIL);
    EXPECT_FALSE(fs::exists(tmp / "NEW.DAT"));
    dos_fault_set(DOS_OP_CREATE, 1);
    // The fault has to strike before the existing file is emptied; a failure reported after
    // truncation would already have lost the contents.
    EXPECT_EQ(dos_create("KEEP.DAT", &h), DOS_EFAIL);
    EXPECT_EQ(read_file("keep.dat"), "keep") << "not truncated";
    dos_fault_set(DOS_OP_OPEN, 1);
    EXPECT_EQ(dos_open("KEEP.DAT", DOS_READ, &h), DOS_EFAIL);
    dos_fault_set(DOS_OP_DELETE, 1);
    EXPECT_EQ(dos_delete("KEEP.DAT"), DOS_EFAIL);
    dos_fault_set(DOS_OP_RENAME, 1);
    EXPECT_EQ(dos_rename("KEEP.DAT", "OTHER.DAT"), DOS_EFAIL);
    EXPECT_EQ(read_file("keep.dat"), "keep");

    ASSERT_EQ(dos_open("KEEP.DAT", DOS_READ, &h), DOS_OK);
    EXPECT_EQ(h, 5) << "failed opens took no handle";
    char buf[8];
    uint32_t n = 99;
    dos_fault_set(DOS_OP_READ, 1);
    EXPECT_EQ(dos_read(h, buf, 4, &n), DOS_EFAIL);
    EXPECT_EQ(n, 99u);
    int32_t pos = 0;
    dos_fault_set(DOS_OP_SEEK, 1);
    EXPECT_EQ(dos_seek(h, 2, DOS_SEEK_SET, &pos), DOS_EFAIL);
    ASSERT_EQ(dos_read(h, buf, 4, &n), DOS_OK);
    EXPECT_EQ(std::string(buf, n), "keep") << "the failed read and seek did not move";
    EXPECT_EQ(dos_close(h), DOS_OK);
}

TEST_F(DosTest, SeveralFaultsArmedAtOnce)
{
    int h;
    ASSERT_EQ(dos_create("OUT.DAT", &h), DOS_OK);
    // Each armed fault keeps its own count. Of the three writes, the first fails, the second
    // stores "cd" whole and the third stores only "ef" of "efgh", which gives the "cdef" read at
    // the end. Seeks are counted apart from writes, so the second seek fails whatever the writes
    // do.
    dos_fault_set(DOS_OP_WRITE, 1);
    dos_fault_set(DOS_OP_WRITE, 3, DOS_FAULT_SHORT);
    dos_fault_set(DOS_OP_SEEK, 2);
    uint32_t n;
    int32_t pos;
    EXPECT_EQ(dos_write(h, "ab", 2, &n), DOS_EFAIL);
    EXPECT_EQ(dos_seek(h, 0, DOS_SEEK_CUR, &pos), DOS_OK);
    EXPECT_EQ(dos_write(h, "cd", 2, &n), DOS_OK);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(dos_seek(h, 0, DOS_SEEK_CUR, &pos), DOS_EFAIL);
    EXPECT_EQ(dos_write(h, "efgh", 4, &n), DOS_OK);
    EXPECT_EQ(n, 2u);
    // Faults survive a reset and are disarmed by clear.
    dos_fault_set(DOS_OP_OPEN, 1);
    dos_reset();
    EXPECT_EQ(dos_open("OUT.DAT", DOS_READ, &h), DOS_EFAIL);
    dos_fault_set(DOS_OP_OPEN, 1);
    dos_fault_clear();
    ASSERT_EQ(dos_open("OUT.DAT", DOS_READ, &h), DOS_OK);
    // The open that failed by the fault and the one after it both count; the second fault was
    // cleared before it could strike, and clearing left the count alone.
    EXPECT_EQ(dos_op_count(DOS_OP_OPEN), 2) << "counted since the reset";
    EXPECT_EQ(dos_close(h), DOS_OK);
    EXPECT_EQ(read_file("OUT.DAT"), "cdef");
    // Nonsense arguments are ignored.
    dos_fault_set(DOS_OP_COUNT, 1);
    dos_fault_set(DOS_OP_WRITE, 0);
    dos_fault_set(DOS_OP_WRITE, -5);
    EXPECT_EQ(dos_op_count(DOS_OP_COUNT), 0);
}

// The loop callers use: fail the 1st, 2nd, ... call until a run succeeds.
TEST_F(DosTest, FaultLoopOverAWriter)
{
    // A model of a careful caller. It treats a short write as a failure, closes the handle on
    // every way out, and returns the result of the last close instead of assuming success.
    auto writer = []() {
        int h;
        int rc = dos_create("OUT.DAT", &h);
        if (rc != DOS_OK)
            return rc;
        uint32_t n;
        for (const char *part : {"one", "two", "six"}) {
            rc = dos_write(h, part, 3, &n);
            if (rc == DOS_OK && n != 3)
                rc = DOS_EFAIL;
            if (rc != DOS_OK) {
                dos_close(h);
                return rc;
            }
        }
        return dos_close(h);
    };
    dos_reset();
    // A run without faults comes first to learn how many writes there are, so the loop below
    // covers each one exactly. The reset before it sets the count to zero.
    ASSERT_EQ(writer(), DOS_OK);
    int writes = dos_op_count(DOS_OP_WRITE);
    ASSERT_EQ(writes, 3);
    for (DosFault kind : {DOS_FAULT_FAIL, DOS_FAULT_SHORT}) {
        for (int i = 1; i <= writes; i++) {
            // The reset frees all handles, so the writer is given 5 in each round; the attempt to
            // close 5 afterwards then shows whether it let go. With i = 2, for example, "one" is
            // stored, "two" fails or comes up short, and the writer must close and report it.
            dos_reset();
            dos_fault_set(DOS_OP_WRITE, i, kind);
            EXPECT_EQ(writer(), DOS_EFAIL) << "write " << i;
            EXPECT_EQ(dos_close(5), DOS_EBADF) << "no handle left open";
        }
        dos_fault_clear();
    }
    dos_reset();
    // The failed rounds left partial files behind. Creating the file empties it, so the final
    // contents are those of this run alone.
    ASSERT_EQ(writer(), DOS_OK);
    EXPECT_EQ(read_file("OUT.DAT"), "onetwosix");
}

} // namespace
