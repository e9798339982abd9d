// DOS layer: the run's own files. Scratch files and their removal (as a
// fatal signal's handler does it), replacing a file in one step (through a
// link, keeping the permission bits), deleting only what still is the
// run's own file, where a replacement is made, and the second handle of a
// file. Another user of the directory is played by renaming and linking
// on the host between the calls.
#include "tests/support/support.h"

#include <string>

#include <sys/stat.h>

#include "platform/dos.h"

namespace fs = std::filesystem;

namespace
{

class DosOwnTest : public HeadlessTest
{
  protected:
    // A new scratch file name, written through its handle and closed.
    DosFileId scratch(const std::string &name, const std::string &bytes)
    {
        int h = -1;
        DosFileId id{};
        EXPECT_EQ(dos_create_scratch(name.c_str(), &h, &id), DOS_OK);
        EXPECT_EQ(dos_write_all(h, bytes.data(), (uint32_t)bytes.size()), DOS_OK);
        EXPECT_EQ(dos_close(h), DOS_OK);
        return id;
    }
    unsigned mode_of(const std::string &rel)
    {
        struct stat st;
        EXPECT_EQ(stat((tmp / rel).c_str(), &st), 0) << rel;
        return st.st_mode & 07777;
    }
    // Moves the file name aside and puts a link to target in its place, as
    // another user of the directory could.
    void swap_for_link(const std::string &name, const std::string &target)
    {
        fs::rename(tmp / name, tmp / ("MOVED." + name));
        fs::create_symlink(target, tmp / name);
    }
};

TEST_F(DosOwnTest, ScratchFilesAreMadeExclusivelyAndKnownByTheirFile)
{
    write_file("TAKEN", "someone else's");
    int h = -1;
    DosFileId id{};
    EXPECT_EQ(dos_create_scratch("TAKEN", &h, &id), DOS_EEXIST);
    EXPECT_EQ(read_file("TAKEN"), "someone else's");

    ASSERT_EQ(dos_create_scratch("NEW", &h, &id), DOS_OK);
    DosFileId same{};
    ASSERT_EQ(dos_file_id(h, &same), DOS_OK);
    EXPECT_EQ(same.dev, id.dev);
    EXPECT_EQ(same.ino, id.ino);
    struct stat st;
    ASSERT_EQ(stat((tmp / "NEW").c_str(), &st), 0);
    EXPECT_EQ(id.ino, (uint64_t)st.st_ino);
    EXPECT_EQ(dos_close(h), DOS_OK);
    EXPECT_EQ(dos_file_id(h, &same), DOS_EBADF);

    // At most DOS_SCRATCH_MAX are known at once; a full table makes none.
    std::vector<DosFileId> ids;
    for (int i = 1; i < DOS_SCRATCH_MAX; i++)
        ids.push_back(scratch("S" + std::to_string(i), ""));
    EXPECT_EQ(dos_create_scratch("ONEMORE", &h, &id), DOS_EMFILE);
    EXPECT_FALSE(fs::exists(tmp / "ONEMORE"));
    ASSERT_EQ(dos_delete_own("S1", &ids[0]), DOS_OK);
    EXPECT_EQ(dos_create_scratch("ONEMORE", &h, &id), DOS_OK);
    EXPECT_EQ(dos_close(h), DOS_OK);
}

// What the fatal-signal handler runs: every scratch file still there goes;
// a name now held by something else, a file put in place and a file
// deleted already are left alone.
TEST_F(DosOwnTest, RemovingScratchFilesSparesWhatIsNoLongerTheirs)
{
    write_file("VICTIM", "keep me");
    write_file("OLD.BIF", "old");
    scratch("FNAAAAAA", "a");
    int h = -1;
    DosFileId open_id{};
    ASSERT_EQ(dos_create_scratch("FNBBBBBB", &h, &open_id), DOS_OK); // still open
    scratch("FNCCCCCC", "c");
    swap_for_link("FNCCCCCC", "VICTIM");
    DosFileId d = scratch("FNDDDDDD", "d");
    ASSERT_EQ(dos_replace("FNDDDDDD", &d, "OLD.BIF"), DOS_OK);
    DosFileId e = scratch("FNEEEEEE", "e");
    ASSERT_EQ(dos_delete_own("FNEEEEEE", &e), DOS_OK);
    write_file("FNEEEEEE", "another file of that name");
    scratch("FNFFFFFF", "f");
    ASSERT_EQ(dos_rename("FNFFFFFF", "KEPT"), DOS_OK);
    write_file("FNFFFFFF", "another file again");

    dos_remove_scratch_files();
    EXPECT_FALSE(fs::exists(tmp / "FNAAAAAA"));
    EXPECT_FALSE(fs::exists(tmp / "FNBBBBBB"));
    EXPECT_TRUE(fs::is_symlink(tmp / "FNCCCCCC"));
    EXPECT_EQ(read_file("VICTIM"), "keep me");
    EXPECT_EQ(read_file("MOVED.FNCCCCCC"), "c");
    EXPECT_EQ(read_file("OLD.BIF"), "d");
    EXPECT_EQ(read_file("FNEEEEEE"), "another file of that name");
    EXPECT_EQ(read_file("KEPT"), "f");
    EXPECT_EQ(read_file("FNFFFFFF"), "another file again");
    EXPECT_EQ(dos_close(h), DOS_OK);
}

TEST_F(DosOwnTest, DeleteOwnLeavesANameGivenToSomethingElse)
{
    write_file("VICTIM", "keep me");
    DosFileId a = scratch("A", "a");
    DosFileId b = scratch("B", "b");
    DosFileId c = scratch("C", "c");
    swap_for_link("B", "VICTIM");
    fs::rename(tmp / "C", tmp / "C.AWAY");
    write_file("C", "another file");

    EXPECT_EQ(dos_delete_own("A", &a), DOS_OK);
    EXPECT_FALSE(fs::exists(tmp / "A"));
    EXPECT_EQ(dos_delete_own("B", &b), DOS_EACCES);
    EXPECT_TRUE(fs::is_symlink(tmp / "B"));
    EXPECT_EQ(read_file("VICTIM"), "keep me");
    EXPECT_EQ(dos_delete_own("C", &c), DOS_EACCES);
    EXPECT_EQ(read_file("C"), "another file");
    EXPECT_EQ(dos_delete_own("GONE", &a), DOS_ENOFILE);

    dos_fault_set(DOS_OP_DELETE, 1);
    EXPECT_EQ(dos_delete_own("C.AWAY", &c), DOS_EFAIL);
    EXPECT_EQ(read_file("C.AWAY"), "c");
}

TEST_F(DosOwnTest, ReplaceKeepsPermissionBitsAndLinks)
{
    static const struct {
        const char *what;
        unsigned old_mode; // 0: no earlier file
        bool link;         // the name is a link to sub/REAL.BIF
    } cases[] = {
        {"a new name", 0, false},
        {"a file of mode 0640", 0640, false},
        {"a file of mode 0604", 0604, false},
        {"a link to a file of mode 0660", 0660, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(tmp / "sub");
        fs::remove(tmp / "MAP.BIF");
        fs::create_directories(tmp / "sub");
        std::string real = c.link ? "sub/REAL.BIF" : "MAP.BIF";
        if (c.old_mode) {
            write_file(real, "old");
            fs::permissions(tmp / real, (fs::perms)c.old_mode);
        }
        if (c.link)
            fs::create_symlink("sub/REAL.BIF", tmp / "MAP.BIF");
        char dir[64];
        ASSERT_EQ(dos_target_dir("MAP.BIF", dir, sizeof dir), DOS_OK);
        std::string temp = std::string(dir) + "FNTEMP01";
        DosFileId id = scratch(temp, "new");
        EXPECT_EQ(dos_replace(temp.c_str(), &id, "MAP.BIF"), DOS_OK);
        EXPECT_EQ(read_file("MAP.BIF"), "new");
        EXPECT_EQ(fs::is_symlink(tmp / "MAP.BIF"), c.link);
        EXPECT_FALSE(fs::exists(tmp / "FNTEMP01"));
        EXPECT_FALSE(fs::exists(tmp / "sub/FNTEMP01"));
        if (c.old_mode) {
            EXPECT_EQ(mode_of(real), c.old_mode);
        }
    }
}

TEST_F(DosOwnTest, ReplaceRefusesAFileThatIsNoLongerItsOwn)
{
    write_file("VICTIM", "victim");
    write_file("MAP.BIF", "old");
    fs::create_directories(tmp / "DIR.BIF");
    DosFileId id = scratch("FNTEMP01", "new");

    swap_for_link("FNTEMP01", "VICTIM");
    EXPECT_EQ(dos_replace("FNTEMP01", &id, "MAP.BIF"), DOS_EACCES);
    EXPECT_EQ(read_file("MAP.BIF"), "old");
    EXPECT_FALSE(fs::is_symlink(tmp / "MAP.BIF"));
    EXPECT_TRUE(fs::is_symlink(tmp / "FNTEMP01"));

    // Another file under the name: refused too.
    fs::remove(tmp / "FNTEMP01");
    write_file("FNTEMP01", "planted");
    EXPECT_EQ(dos_replace("FNTEMP01", &id, "MAP.BIF"), DOS_EACCES);
    EXPECT_EQ(read_file("MAP.BIF"), "old");

    // Its own file again: a directory is not replaced, a failed call
    // changes nothing, then it goes in place.
    fs::remove(tmp / "FNTEMP01");
    fs::rename(tmp / "MOVED.FNTEMP01", tmp / "FNTEMP01");
    EXPECT_EQ(dos_replace("FNTEMP01", &id, "DIR.BIF"), DOS_EACCES);
    dos_fault_set(DOS_OP_RENAME, 1);
    EXPECT_EQ(dos_replace("FNTEMP01", &id, "MAP.BIF"), DOS_EFAIL);
    EXPECT_EQ(read_file("MAP.BIF"), "old");
    EXPECT_EQ(dos_replace("FNTEMP01", &id, "MAP.BIF"), DOS_OK);
    EXPECT_EQ(read_file("MAP.BIF"), "new");
    EXPECT_EQ(read_file("VICTIM"), "victim");
}

// A link that leads nowhere is replaced itself: nothing is made where it
// points.
TEST_F(DosOwnTest, ReplaceThroughADanglingLinkReplacesTheLink)
{
    fs::create_symlink("nowhere/FILE", tmp / "MAP.BIF");
    char dir[64];
    ASSERT_EQ(dos_target_dir("MAP.BIF", dir, sizeof dir), DOS_OK);
    EXPECT_STREQ(dir, "");
    DosFileId id = scratch("FNTEMP01", "new");
    EXPECT_EQ(dos_replace("FNTEMP01", &id, "MAP.BIF"), DOS_OK);
    EXPECT_FALSE(fs::is_symlink(tmp / "MAP.BIF"));
    EXPECT_EQ(read_file("MAP.BIF"), "new");
    EXPECT_FALSE(fs::exists(tmp / "nowhere"));
}

TEST_F(DosOwnTest, TargetDirectoryIsTheDirectoryOfTheFileALinkLeadsTo)
{
    fs::create_directories(tmp / "MAPS");
    fs::create_directories(tmp / "Real Data/deep");
    write_file("Real Data/deep/CITY.BIF", "x");
    fs::create_symlink(tmp / "Real Data/deep/CITY.BIF", tmp / "MAPS/CITY.BIF");
    write_file("MAPS/TOWN.BIF", "y");
    char cwd[200];
    ASSERT_EQ(dos_get_cwd(0, cwd, sizeof cwd), DOS_OK);
    static const struct {
        const char *path;
        std::string dir; // "<cwd>" stands for the current directory
    } cases[] = {
        {"MAPS\\TOWN.BIF", "MAPS\\"},
        {"MAPS/TOWN.BIF", "MAPS/"},
        {"TOWN.BIF", ""},
        {"C:NEW.BIF", "C:"},
        {"MAPS\\NEW.BIF", "MAPS\\"},
        {"MAPS\\CITY.BIF", "<cwd>\\REALDA~1\\DEEP\\"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        char dir[200];
        ASSERT_EQ(dos_target_dir(c.path, dir, sizeof dir), DOS_OK);
        std::string want = c.dir;
        if (want.compare(0, 5, "<cwd>") == 0)
            want = cwd + want.substr(5);
        // The alias is the layer's own; what counts is that it leads back.
        if (c.dir.find('~') != std::string::npos) {
            std::string host;
            ASSERT_TRUE(dos_to_host(dir, &host));
            EXPECT_EQ(fs::canonical(host), fs::canonical(tmp / "Real Data/deep"));
        } else {
            EXPECT_EQ(std::string(dir), want);
        }
    }
    char small[4];
    EXPECT_EQ(dos_target_dir("MAPS\\CITY.BIF", small, sizeof small), DOS_ENOPATH);
}

TEST_F(DosOwnTest, DuplicateHandleReadsTheSameFileWithoutItsName)
{
    int h = -1, dup = -1;
    ASSERT_EQ(dos_create("FILE", &h), DOS_OK);
    ASSERT_EQ(dos_write_all(h, "abcdef", 6), DOS_OK);
    ASSERT_EQ(dos_hold_writes(h), DOS_OK);
    ASSERT_EQ(dos_write_all(h, "gh", 2), DOS_OK); // held
    ASSERT_EQ(dos_dup(h, &dup), DOS_OK);
    EXPECT_NE(dup, h);
    // The name now leads elsewhere; the second handle still has the file.
    fs::rename(tmp / "FILE", tmp / "AWAY");
    write_file("FILE", "other");
    EXPECT_EQ(dos_close(h), DOS_OK);
    EXPECT_EQ(dos_read_at(dup, 0, 20), "abcdefgh");
    EXPECT_EQ(dos_close(dup), DOS_OK);
    EXPECT_EQ(read_file("AWAY"), "abcdefgh");

    // It counts as an open.
    ASSERT_EQ(dos_open("FILE", DOS_READ, &h), DOS_OK);
    dos_fault_set(DOS_OP_OPEN, 1);
    EXPECT_EQ(dos_dup(h, &dup), DOS_EFAIL);
    EXPECT_EQ(dos_dup(h + 20, &dup), DOS_EBADF);
    EXPECT_EQ(dos_close(h), DOS_OK);
}

} // namespace
