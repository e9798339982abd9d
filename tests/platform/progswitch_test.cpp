// The program-switch requests: tail splitting, request file writing and
// reading.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/progswitch.h"
#include "platform/progswitch_run.h"
#include "tests/support/support.h"

namespace
{

using Args = std::vector<std::string>;

TEST(SwSplitTail, DosRuntimeRules)
{
    const std::string marker = "\x01\x02\x03";
    struct {
        std::string tail;
        Args args;
    } cases[] = {
        // A tail made to look like shell syntax is only words.
        {"a \"b c\" ;rm x $(y)\r", {"a", "b c", ";rm", "x", "$(y)"}},
        {"\r", {}},
        {"", {}},
        {"   \t \r", {}},
        {"one\r", {"one"}},
        {"  one   two\t\tthree  \r", {"one", "two", "three"}},
        // Quotes at the edges, inside words, empty, unbalanced.
        {"\"edge\"\r", {"edge"}},
        {"\"two words\" \"\"\r", {"two words", ""}},
        {"ab\"c d\"ef\r", {"abc def"}},
        {"\"/L:Town\" \"/D:Main roads\"\r", {"/L:Town", "/D:Main roads"}},
        {"\"open to the end\r", {"open to the end"}},
        // Backslashes are plain characters, also before a quote.
        {"C:\\MAPS\\CITY \"C:\\A B\\\" x\r", {"C:\\MAPS\\CITY", "C:\\A B\\", "x"}},
        // The carriage return ends the tail; what follows is not looked at.
        {"a b\rc d\r", {"a", "b"}},
        {"a\r\n", {"a"}},
        // The launch marker's control bytes stay inside their argument.
        {"MAP OUT " + marker + " /B:C:\\BND\\TOWNS\r", {"MAP", "OUT", marker, "/B:C:\\BND\\TOWNS"}},
        {"x" + marker + "y\r", {"x" + marker + "y"}},
        // Other bytes pass as they are.
        {"\xe9t\xe9 *?<>|&\r", {"\xe9t\xe9", "*?<>|&"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sw_split_tail(c.tail), c.args) << c.tail;
}

TEST(SwParseRequest, Layout)
{
    std::string program, tail;
    ASSERT_EQ(sw_parse_request(std::string("ORBHUB.EXE\0/M:M X\r", 18), &program, &tail), 1);
    EXPECT_EQ(program, "ORBHUB.EXE");
    EXPECT_EQ(tail, "/M:M X\r");
    ASSERT_EQ(sw_parse_request("ORBHUB.EXE", &program, &tail), 1); // no NUL: no tail
    EXPECT_EQ(program, "ORBHUB.EXE");
    EXPECT_EQ(tail, "");
    EXPECT_EQ(sw_parse_request("", &program, &tail), 0);
    EXPECT_EQ(sw_parse_request(std::string("\0tail\r", 6), &program, &tail), 0);
}

class SwRequest : public HeadlessTest
{
  protected:
    std::string saved;
    bool had = false;
    void SetUp() override
    {
        HeadlessTest::SetUp();
        if (const char *v = getenv(SW_REQUEST_ENV)) {
            saved = v;
            had = true;
        }
    }
    void TearDown() override
    {
        if (had)
            setenv(SW_REQUEST_ENV, saved.c_str(), 1);
        else
            unsetenv(SW_REQUEST_ENV);
        HeadlessTest::TearDown();
    }
    std::string file_bytes(const std::filesystem::path &p)
    {
        std::ifstream f(p, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    size_t entries()
    {
        size_t n = 0;
        for (const auto &e : std::filesystem::directory_iterator(tmp)) {
            (void)e;
            n++;
        }
        return n;
    }
};

TEST_F(SwRequest, EachCallRewritesTheFile)
{
    std::filesystem::path req = tmp / "request";
    setenv(SW_REQUEST_ENV, req.c_str(), 1);
    const char name[] = "ORBHUB.EXE";
    sw_set_program(name, sizeof name);
    EXPECT_EQ(file_bytes(req), std::string("ORBHUB.EXE\0", 11));
    const std::string tail = "MAP OUT \x01\x02\x03 /B:X\r";
    sw_set_tail(tail.data(), (uint16_t)tail.size());
    EXPECT_EQ(file_bytes(req), std::string("ORBHUB.EXE\0", 11) + tail);
    EXPECT_EQ(entries(), 1u); // no temporary file left beside it

    std::string program, back;
    ASSERT_EQ(sw_parse_request(file_bytes(req), &program, &back), 1);
    EXPECT_EQ(program, "ORBHUB.EXE");
    EXPECT_EQ(back, tail);
    EXPECT_EQ(sw_split_tail(back), (Args{"MAP", "OUT", "\x01\x02\x03", "/B:X"}));
    ASSERT_EQ(sw_last_request(&program, &back), 1);
    EXPECT_EQ(program, "ORBHUB.EXE");
    EXPECT_EQ(back, tail);

    // A later request replaces the earlier one completely.
    const char other[] = "ORBLOAD.EXE";
    sw_set_program(other, sizeof other);
    sw_set_tail("\r", 1);
    EXPECT_EQ(file_bytes(req), std::string("ORBLOAD.EXE\0\r", 13));
}

TEST_F(SwRequest, LengthsAreHonoured)
{
    std::filesystem::path req = tmp / "request";
    setenv(SW_REQUEST_ENV, req.c_str(), 1);
    // The name ends at its NUL or its length, whichever comes first; the
    // tail is exactly len bytes, NULs included.
    sw_set_program("ORBHUB.EXEjunk", 11);
    sw_set_tail("ab\0cd\rzz", 6);
    EXPECT_EQ(file_bytes(req), std::string("ORBHUB.EXE\0ab\0cd\r", 17));
    sw_set_program("ABC\0DEF", 8);
    sw_set_tail(nullptr, 0);
    EXPECT_EQ(file_bytes(req), std::string("ABC\0", 4));
}

TEST_F(SwRequest, WithoutTheServiceOnlyRemembered)
{
    unsetenv(SW_REQUEST_ENV);
    std::string program, tail;
    EXPECT_EQ(sw_last_request(&program, &tail), 0);
    sw_set_tail("early\r", 6); // a tail alone names no program
    EXPECT_EQ(sw_last_request(&program, &tail), 0);
    const char name[] = "TYPEDESK.EXE";
    sw_set_program(name, sizeof name);
    sw_set_tail("/M:I\r", 5);
    ASSERT_EQ(sw_last_request(&program, &tail), 1);
    EXPECT_EQ(program, "TYPEDESK.EXE");
    EXPECT_EQ(tail, "/M:I\r");
    EXPECT_EQ(entries(), 0u);
    sw_reset();
    EXPECT_EQ(sw_last_request(&program, &tail), 0);
}

TEST_F(SwRequest, UnwritableDirectoryFallsBackToTheFileItself)
{
    // The request file exists (orbswitch made it) but its directory takes
    // no temporary file: the file is rewritten in place.
    std::filesystem::path dir = tmp / "ro";
    std::filesystem::create_directory(dir);
    std::filesystem::path req = dir / "request";
    std::ofstream(req) << "old";
    std::filesystem::permissions(dir, std::filesystem::perms::owner_read |
                                          std::filesystem::perms::owner_exec);
    setenv(SW_REQUEST_ENV, req.c_str(), 1);
    const char name[] = "ORBHUB.EXE";
    sw_set_program(name, sizeof name);
    sw_set_tail("/M:M\r", 5);
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
    EXPECT_EQ(file_bytes(req), std::string("ORBHUB.EXE\0/M:M\r", 16));
}

} // namespace

namespace
{

TEST(SwPrintable, ControlCharactersAreEscaped)
{
    static const struct {
        std::string name, shown;
    } cases[] = {
        {"ORBHUB.EXE", "ORBHUB.EXE"},
        {"C:\\ORB\\X.EXE", "C:\\ORB\\X.EXE"},
        // An escape sequence that would retitle the terminal.
        {"\x1b]0;owned\x07.EXE", "\\x1B]0;owned\\x07.EXE"},
        {"a\tb\r\nc\x7f", "a\\x09b\\x0D\\x0Ac\\x7F"},
        {"\x01\x02\x03", "\\x01\\x02\\x03"},
        // UTF-8 letters stay; the C1 controls, as bytes or as UTF-8, do not.
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x97\xba", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x97\xba"},
        {"\x9b"
         "2J",
         "\\x9B2J"},
        {"\xc2\x9b"
         "2J",
         "\\xC2\\x9B2J"},
        {"\xc2\xa0", "\xc2\xa0"},
        // Broken, overlong and surrogate sequences: byte by byte.
        {"\xe2\x82", "\\xE2\\x82"},
        {"\xc0\xaf", "\\xC0\\xAF"},
        {"\xed\xa0\x80", "\\xED\\xA0\\x80"},
        {"\xff", "\\xFF"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sw_printable(c.name), c.shown) << c.shown;
}

// The whole chain of orbswitch, in a child process (it may set signal
// dispositions and must not hang the test): the first program is a shell
// script run in the test directory, TMPDIR is a directory of the test.
class SwChain : public HeadlessTest
{
  protected:
    std::filesystem::path requests; // TMPDIR: the private directory goes here
    std::string err;                // what orbswitch wrote to standard error

    void SetUp() override
    {
        HeadlessTest::SetUp();
        requests = tmp / "requests";
        std::filesystem::create_directory(requests);
    }
    void script(const std::string &name, const std::string &body)
    {
        write_file(name, "#!/bin/sh\n" + body + "\n");
        std::filesystem::permissions(tmp / name, std::filesystem::perms::owner_all);
    }
    // Runs orbswitch ./first; its exit status, or -1 when it had to be
    // stopped after 20 seconds (it hung).
    int run_first()
    {
        std::string log = (tmp / "stderr").string();
        pid_t pid = fork();
        if (pid == 0) {
            alarm(20);
            int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0 || dup2(fd, 2) < 0)
                _exit(99);
            setenv("TMPDIR", requests.c_str(), 1);
            char self[] = "orbswitch", first[] = "./first";
            char *argv[] = {self, first, nullptr};
            _exit(sw_run_chain(2, argv));
        }
        int ws = 0;
        waitpid(pid, &ws, 0);
        err = read_file("stderr");
        if (WIFSIGNALED(ws))
            return WTERMSIG(ws) == SIGALRM ? -1 : 128 + WTERMSIG(ws);
        return WEXITSTATUS(ws);
    }
    bool requests_clean() { return std::filesystem::is_empty(requests); }
};

// A request that is not a regular file is refused at once, and nothing is
// left of the private directory.
TEST_F(SwChain, RequestThatIsNotAFileIsRefused)
{
    static const char *const makers[] = {
        "mkfifo \"$ORB_SWITCH_REQUEST\"",
        "mkdir \"$ORB_SWITCH_REQUEST\" && echo x >\"$ORB_SWITCH_REQUEST/inside\"",
        "ln -s /etc/passwd \"$ORB_SWITCH_REQUEST\"",
    };
    script("ORBHUB.EXE", "echo ran >hub.log");
    for (const char *maker : makers) {
        SCOPED_TRACE(maker);
        script("first", maker);
        EXPECT_EQ(run_first(), 127) << err;
        EXPECT_NE(err.find("orbswitch: "), std::string::npos) << err;
        EXPECT_TRUE(requests_clean());
        EXPECT_FALSE(std::filesystem::exists(tmp / "hub.log"));
    }
}

// A program name with control characters reaches the terminal escaped.
TEST_F(SwChain, ControlCharactersInNamesAreEscaped)
{
    script("first", "printf '\\033]0;owned\\007X.EXE\\0\\r' >\"$ORB_SWITCH_REQUEST\"");
    EXPECT_EQ(run_first(), 127);
    EXPECT_NE(err.find("\\x1B]0;owned\\x07X.EXE: no such program"), std::string::npos) << err;
    EXPECT_EQ(err.find('\x1b'), std::string::npos);
    EXPECT_EQ(err.find('\x07'), std::string::npos);
    EXPECT_TRUE(requests_clean());
}

} // namespace
