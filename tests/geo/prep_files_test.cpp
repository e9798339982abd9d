// Prepare's temporary files and the .BIF it replaces, against what others
// can do to a directory while Prepare runs and against the ways a run can
// end: a temporary name turned into a link to another file between two
// DOS calls (the layer's watch), a .BIF with permission bits of its own or
// one that is a link, memory running out while the new .BIF is made, a
// fatal signal and a file-size limit (in a child process of the test).
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "frame/mem.h"
#include "tests/geo/prep_fixture.h"
#include "tests/support/ui_support.h"

namespace fs = std::filesystem;

namespace
{

using namespace preptest;

const std::string VICTIM = "a file of someone else's";

// What another user of the directories does between two DOS calls: every
// temporary file that appears in one of dirs is moved aside (to X + its
// name) and a link to VICTIM put under its name.
struct Swapper {
    std::vector<fs::path> dirs;
    fs::path victim;
    std::set<fs::path> swapped;
};
Swapper *swapper;

void swap_temporary_names(DosOp)
{
    for (const fs::path &dir : swapper->dirs)
        for (const auto &e : fs::directory_iterator(dir)) {
            std::string n = e.path().filename().string();
            if (n.size() != 8 || n.compare(0, 2, "FN") != 0 || e.is_symlink() ||
                swapper->swapped.count(e.path()))
                continue;
            fs::rename(e.path(), dir / ("X" + n));
            fs::create_symlink(swapper->victim, e.path());
            swapper->swapped.insert(e.path());
        }
}

class PrepFilesTest : public PrepTest
{
  protected:
    void TearDown() override
    {
        swapper = nullptr;
        PrepTest::TearDown();
    }
    mode_t mode_of(const std::string &rel)
    {
        struct stat st;
        EXPECT_EQ(stat((tmp / rel).c_str(), &st), 0) << rel;
        return st.st_mode & 07777;
    }
};

// Each temporary name (the indexes' and the new .BIF's, all in the current
// directory) becomes a link to another file right after it is made: that
// file is never written, the link is not put in place of the .BIF, which
// stays as it was, and the links stay where they are.
TEST_F(PrepFilesTest, TemporaryNamesTurnedIntoLinksAreNeverWrittenThrough)
{
    write_sample();
    write_file("VICTIM", VICTIM);
    Swapper s{{tmp}, tmp / "VICTIM", {}};
    swapper = &s;
    dos_fault_watch(swap_temporary_names);
    int result = build({"TOWN", "STATE"});
    dos_fault_clear();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(prompt_text(), "Error creating boundary information file");
    EXPECT_EQ(read_file("VICTIM"), VICTIM);
    EXPECT_FALSE(fs::is_symlink(tmp / "MAP.BIF"));
    EXPECT_EQ(read_file("MAP.BIF"), OLD_BIF);
    EXPECT_EQ(s.swapped.size(), 3u); // two indexes and the new .BIF
    for (const fs::path &p : s.swapped)
        EXPECT_TRUE(fs::is_symlink(p)) << p;
    expect_all_released();
}

// Only the indexes' names (the mapfile lies elsewhere): the build goes on
// through its own handles and completes, the other file untouched; the
// links are not deleted as if they were the indexes.
TEST_F(PrepFilesTest, IndexNamesTakenMeanwhileLeaveTheBuildWhole)
{
    write_sample();
    write_file("VICTIM", VICTIM);
    write_file("MAPS/MAP.BIF", OLD_BIF);
    Swapper s{{tmp}, tmp / "VICTIM", {}};
    swapper = &s;
    dos_fault_watch(swap_temporary_names);
    int result = build({"TOWN", "STATE"}, "MAPS\\MAP.BIF");
    dos_fault_clear();
    EXPECT_EQ(result, 1) << prompt_text();
    EXPECT_EQ(rows("MAPS/MAP.BIF"), sample_rows);
    EXPECT_EQ(read_file("VICTIM"), VICTIM);
    EXPECT_EQ(s.swapped.size(), 2u);
    for (const fs::path &p : s.swapped)
        EXPECT_TRUE(fs::is_symlink(p)) << p;
    EXPECT_TRUE(temp_files(tmp / "MAPS").empty());
    expect_all_released();
}

TEST_F(PrepFilesTest, TheNewBifKeepsThePermissionBitsOfTheOld)
{
    write_sample();
    for (mode_t mode : {0604, 0640, 0600}) {
        SCOPED_TRACE(mode);
        write_file("MAP.BIF", OLD_BIF);
        ASSERT_EQ(chmod((tmp / "MAP.BIF").c_str(), mode), 0);
        ASSERT_EQ(build({"TOWN", "STATE"}), 1);
        EXPECT_EQ(rows(), sample_rows);
        EXPECT_EQ(mode_of("MAP.BIF"), mode);
    }
}

// A .BIF that is a link to a file in another directory: that file is
// replaced (its new contents made beside it) and the link stays. A failed
// build leaves both as they were.
TEST_F(PrepFilesTest, ALinkedBifReplacesTheFileItPointsAt)
{
    write_sample();
    write_file("real/CITY.BIF", OLD_BIF);
    ASSERT_EQ(chmod((tmp / "real/CITY.BIF").c_str(), 0640), 0);
    fs::remove(tmp / "MAP.BIF");
    fs::create_symlink("real/CITY.BIF", tmp / "MAP.BIF");

    EXPECT_EQ(build({"TOWN", "NOPE"}), 0);
    EXPECT_TRUE(fs::is_symlink(tmp / "MAP.BIF"));
    EXPECT_EQ(read_file("real/CITY.BIF"), OLD_BIF);
    EXPECT_TRUE(temp_files(tmp / "real").empty());

    ASSERT_EQ(build({"TOWN", "STATE"}), 1) << prompt_text();
    EXPECT_TRUE(fs::is_symlink(tmp / "MAP.BIF"));
    EXPECT_EQ(fs::read_symlink(tmp / "MAP.BIF"), "real/CITY.BIF");
    EXPECT_EQ(rows("real/CITY.BIF"), sample_rows);
    EXPECT_EQ(mode_of("real/CITY.BIF"), 0640u);
    EXPECT_TRUE(temp_files().empty());
    EXPECT_TRUE(temp_files(tmp / "real").empty());
}

bool memory_failed;

// Memory runs out at each allocation of making the new .BIF in turn: its
// temporary file goes with it, the old .BIF stays, nothing stays open.
TEST_F(PrepFilesTest, OutOfMemoryWhileTheNewBifIsMadeLeavesNoFile)
{
    mem_set_failure_notice([](MemCaller) { memory_failed = true; });
    int failures = 0;
    for (int nth = 1;; nth++) {
        SCOPED_TRACE("allocation " + std::to_string(nth));
        ASSERT_LT(nth, 100);
        memory_failed = false;
        int code = 0;
        mem_fail_next(nth);
        try {
            prep_create_bif("MAP.BIF");
        } catch (const AppAbort &a) {
            code = a.code;
        }
        mem_fail_next(0);
        if (!memory_failed) {
            ASSERT_EQ(code, 0);
            EXPECT_EQ(prep_build(0), 1);
            EXPECT_EQ(rows(), (std::vector<Row>{{PREP_VERSION_TEXT, 0, 0, 2}}));
            break;
        }
        failures++;
        EXPECT_EQ(code, APP_ABORT_NO_MEMORY);
        EXPECT_TRUE(temp_files().empty());
        EXPECT_EQ(read_file("MAP.BIF"), OLD_BIF);
        expect_all_released();
    }
    EXPECT_GT(failures, 0);
    mem_set_failure_notice(nullptr);
}

// Memory runs out at each allocation of a whole Prepare in turn: every
// handle of its files is given back (Prepare's failures return to the
// menu, and the program goes on), no temporary file stays.
TEST_F(PrepFilesTest, OutOfMemoryInPrepareGivesBackEveryHandle)
{
    write_sample();
    mem_set_failure_notice([](MemCaller) { memory_failed = true; });
    const int handles = free_dos_handles();
    for (int nth = 1;; nth++) {
        SCOPED_TRACE("allocation " + std::to_string(nth));
        ASSERT_LT(nth, 5000);
        write_file("MAP.BIF", OLD_BIF);
        bnd_cache_reset();
        memory_failed = false;
        mem_fail_next(nth);
        int result = build({"TOWN", "STATE"});
        mem_fail_next(0);
        EXPECT_EQ(free_dos_handles(), handles);
        EXPECT_TRUE(temp_files().empty());
        if (!memory_failed && rows() == sample_rows) {
            EXPECT_EQ(result, 1);
            break;
        }
        if (memory_failed) {
            EXPECT_NE(result, 1);
            EXPECT_EQ(read_file("MAP.BIF"), OLD_BIF);
        }
    }
    mem_set_failure_notice(nullptr);
}

// ---- Ways a run ends: in a child process ------------------------------------

int end_signal;
int temps_seen;

// At the last step of the build (putting the new .BIF in place), when all
// its temporary files exist: counts them and, if asked, raises the signal.
void at_the_rename(DosOp op)
{
    if (op != DOS_OP_RENAME)
        return;
    temps_seen = 0;
    for (const auto &e : fs::directory_iterator(fs::current_path())) {
        std::string n = e.path().filename().string();
        temps_seen += n.size() == 8 && n.compare(0, 2, "FN") == 0;
    }
    if (end_signal)
        raise(end_signal);
}

// Another class, so that gtest runs these in their own child processes
// before the other tests.
class PrepFilesDeathTest : public PrepFilesTest
{
  public:
    using PrepTest::build;
};

// The child's part: as the program, the build.
void build_until_signal(PrepFilesDeathTest *t, int sig)
{
    child_as_program();
    end_signal = sig;
    dos_fault_watch(at_the_rename);
    (void)t->build({"TOWN", "STATE"});
    _exit(3); // the signal did not end it
}

// INT, TERM, HUP and QUIT at the end of the build: the program dies of the
// signal after its handler removed the temporary files; the old .BIF stays.
TEST_F(PrepFilesDeathTest, AFatalSignalRemovesTheTemporaryFiles)
{
    write_sample();
    // The moment chosen has all three temporary files.
    end_signal = 0;
    dos_fault_watch(at_the_rename);
    ASSERT_EQ(build({"TOWN", "STATE"}), 1);
    dos_fault_clear();
    EXPECT_EQ(temps_seen, 3);

    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(sig));
        write_file("MAP.BIF", OLD_BIF);
        EXPECT_EXIT(build_until_signal(this, sig), testing::KilledBySignal(sig), "");
        EXPECT_TRUE(temp_files().empty());
        EXPECT_EQ(read_file("MAP.BIF"), OLD_BIF);
    }
}

// Under a file-size limit the program is not killed (SIGXFSZ, its default
// action, is ignored once the terminal is set up): the refused write fails
// Prepare with its message, the old .BIF stays, no temporary file stays.
TEST_F(PrepFilesDeathTest, AFileSizeLimitFailsPrepareInsteadOfEndingIt)
{
    write_forty_towns();
    auto child = [this] {
        child_as_program(1100); // the index's header and first page fit
        int result = build({"TOWN", "STATE"});
        _exit(result == 0 && prompt_text().rfind("Error writing local index file ", 0) == 0 ? 0
                                                                                            : 4);
    };
    EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
    EXPECT_EQ(read_file("MAP.BIF"), OLD_BIF);
    EXPECT_TRUE(temp_files().empty());
}

} // namespace
