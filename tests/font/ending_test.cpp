// orbglyph ended from outside, in a child process of the test: a fatal
// signal while the new font file is written removes it (an earlier font
// file stays), and a file-size limit that refuses the font's bytes fails
// the build with its message instead of killing the program.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "platform/dos.h"
#include "tests/font/font_support.h"

namespace fs = std::filesystem;

namespace
{

const std::string EARLIER = "the earlier font file";

// A description whose font file is a few kilobytes.
std::string big_description()
{
    std::string d = "Big\n2\n";
    for (char k = 'A'; k <= 'Z'; k++) {
        d += k;
        for (int i = 0; i < 40; i++)
            d += " " + std::to_string(i % 100) + "," + std::to_string((i * 7) % 100);
        d += ";;\n";
    }
    return d;
}

int end_signal;

// Putting the new font file in place is the build's last step: the signal
// comes then, while the new file is complete and has its temporary name.
void at_the_rename(DosOp op)
{
    if (op == DOS_OP_RENAME && end_signal)
        raise(end_signal);
}

class FontEndingDeathTest : public FontTest
{
  public:
    using FontTest::run;
    // The temporary files of the build left in the test directory.
    int temp_files()
    {
        int n = 0;
        for (const std::string &f : files())
            n += f.rfind("GLYPH", 0) == 0;
        return n;
    }
};

TEST_F(FontEndingDeathTest, AFatalSignalRemovesTheNewFontFile)
{
    write_file("BIG.FD", big_description());
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(sig));
        write_file("BIG.TXT", EARLIER);
        auto child = [this, sig] {
            child_as_program();
            end_signal = sig;
            dos_fault_watch(at_the_rename);
            (void)run({"BIG.FD"});
            _exit(3); // the signal did not end it
        };
        EXPECT_EXIT(child(), testing::KilledBySignal(sig), "");
        EXPECT_EQ(temp_files(), 0);
        EXPECT_EQ(read_file("BIG.TXT"), EARLIER);
    }
}

TEST_F(FontEndingDeathTest, AFileSizeLimitFailsTheBuildInsteadOfEndingIt)
{
    write_file("BIG.FD", big_description());
    write_file("BIG.TXT", EARLIER);
    auto child = [this] {
        child_as_program(1024);
        int status = run({"BIG.FD"});
        bool said =
            console.find("\aError:  unable to write font file BIG.TXT.\n") != std::string::npos;
        _exit(status == -1 && said ? 0 : 4);
    };
    EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
    EXPECT_EQ(read_file("BIG.TXT"), EARLIER);
    EXPECT_EQ(temp_files(), 0);
}

} // namespace
