// The terminal presenter and the console key reader, on pseudo-terminals and
// pipes (tools/termprobe is the program that tests/e2e/term.sh runs in a
// real terminal).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/kbd.h"
#include "platform/term.h"
#include "platform/term_int.h"
#include "platform/video.h"

namespace
{

// --- Attribute colours -----------------------------------------------------

TEST(TermStyle, AttributesOfTheProgram)
{
    // curses colours: 0 black, 1 red, 2 green, 3 yellow, 4 blue, 5 magenta,
    // 6 cyan, 7 white; +8 bright.
    struct {
        uint8_t attr;
        int ncolors;
        TermStyle want;
    } cases[] = {
        {0x07, 16, {7, 0, false, false, false}},  // light grey on black
        {0x0F, 16, {15, 0, false, false, false}}, // white on black
        {0x78, 16, {8, 7, false, false, false}},  // dark grey on light grey
        {0x87, 16, {7, 0, false, true, false}},   // blinking light grey
        {0x07, 8, {7, 0, false, false, false}},
        {0x0F, 8, {7, 0, true, false, false}}, // bright as bold
        {0x78, 8, {0, 7, true, false, false}},
        {0x87, 8, {7, 0, false, true, false}},
        {0x07, 0, {-1, -1, false, false, false}}, // no colours at all
        {0x0F, 0, {-1, -1, true, false, false}},
        {0x78, 0, {-1, -1, true, false, true}}, // light background: reverse
        {0x87, 0, {-1, -1, false, true, false}},
        // The PC's colour order against curses': blue, green, cyan, red,
        // magenta, brown (yellow), as foreground and as background.
        {0x01, 16, {4, 0, false, false, false}},
        {0x12, 16, {2, 4, false, false, false}},
        {0x23, 16, {6, 2, false, false, false}},
        {0x34, 16, {1, 6, false, false, false}},
        {0x45, 16, {5, 1, false, false, false}},
        {0x56, 16, {3, 5, false, false, false}},
        {0x6E, 256, {11, 3, false, false, false}}, // yellow on brown
        {0xF9, 256, {12, 7, false, true, false}},  // bit 7 is blink, not a bright background
    };
    for (const auto &c : cases) {
        TermStyle s = term_style(c.attr, c.ncolors);
        SCOPED_TRACE(testing::Message()
                     << "attr " << std::hex << (int)c.attr << std::dec << " colours " << c.ncolors);
        EXPECT_EQ(s.fg, c.want.fg);
        EXPECT_EQ(s.bg, c.want.bg);
        EXPECT_EQ(s.bold, c.want.bold);
        EXPECT_EQ(s.blink, c.want.blink);
        EXPECT_EQ(s.reverse, c.want.reverse);
    }
}

// --- Helpers ---------------------------------------------------------------

long long ms_since(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 t)
        .count();
}

// Waits for keys until n bytes are queued or limit_ms passed; returns them.
std::vector<int> take_keys(size_t n, int limit_ms = 3000)
{
    auto start = std::chrono::steady_clock::now();
    while (kbd_pending() < n && ms_since(start) < limit_ms)
        term_wait_keys(100);
    std::vector<int> v;
    while (kbd_pending() > 0)
        v.push_back(kbd_read());
    return v;
}

// A pseudo-terminal standing in for the user's terminal: its slave becomes
// standard input (and, for screen mode, standard output); a thread keeps
// reading what the program writes so that it never blocks. Expectations are
// checked after restore(), when standard output is the test's again.
class Pty
{
  public:
    int master = -1, slave = -1;
    termios original{};
    std::string output;

    bool open_pty(int cols, int rows)
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return false;
        slave = open(ptsname(master), O_RDWR | O_NOCTTY);
        if (slave < 0)
            return false;
        resize(cols, rows);
        tcgetattr(slave, &original);
        return true;
    }
    void resize(int cols, int rows)
    {
        winsize ws{};
        ws.ws_col = (unsigned short)cols;
        ws.ws_row = (unsigned short)rows;
        ioctl(master, TIOCSWINSZ, &ws);
    }
    void redirect(bool with_stdout)
    {
        fflush(stdout);
        saved_in = dup(0);
        dup2(slave, 0);
        if (with_stdout) {
            saved_out = dup(1);
            dup2(slave, 1);
        }
        stop = false;
        reader = std::thread([this] { drain(); });
    }
    void restore()
    {
        term_end();
        fflush(stdout);
        if (saved_in >= 0) {
            dup2(saved_in, 0);
            close(saved_in);
            saved_in = -1;
        }
        if (saved_out >= 0) {
            dup2(saved_out, 1);
            close(saved_out);
            saved_out = -1;
        }
        stop = true;
        if (reader.joinable())
            reader.join();
    }
    void type(const std::string &bytes)
    {
        ssize_t n = write(master, bytes.data(), bytes.size());
        (void)n;
    }
    std::string seen()
    {
        std::lock_guard<std::mutex> lock(mu);
        return output;
    }
    ~Pty()
    {
        restore();
        if (slave >= 0)
            close(slave);
        if (master >= 0)
            close(master);
    }

  private:
    int saved_in = -1, saved_out = -1;
    std::atomic<bool> stop{false};
    std::thread reader;
    std::mutex mu;
    void drain()
    {
        char buf[4096];
        while (!stop) {
            pollfd p = {master, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0)
                break;
            std::lock_guard<std::mutex> lock(mu);
            output.append(buf, (size_t)n);
        }
    }
};

class TermTest : public ::testing::Test
{
  protected:
    std::string saved_term, saved_lc_all;
    bool had_term = false, had_lc_all = false;
    void SetUp() override
    {
        if (const char *t = getenv("TERM")) {
            saved_term = t;
            had_term = true;
        }
        setenv("TERM", "xterm-256color", 1);
        // The presenter draws in the locale's character set: these tests
        // read the picture as UTF-8.
        if (const char *l = getenv("LC_ALL")) {
            saved_lc_all = l;
            had_lc_all = true;
        }
        setenv("LC_ALL", "C.UTF-8", 1);
        vid_reset();
        kbd_clear();
    }
    void TearDown() override
    {
        term_end();
        kbd_clear();
        if (had_term)
            setenv("TERM", saved_term.c_str(), 1);
        else
            unsetenv("TERM");
        if (had_lc_all)
            setenv("LC_ALL", saved_lc_all.c_str(), 1);
        else
            unsetenv("LC_ALL");
    }
};

// --- Screen mode -----------------------------------------------------------

TEST_F(TermTest, ScreenNeedsATerminal)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int saved = dup(0);
    dup2(fds[0], 0);
    testing::internal::CaptureStderr();
    int rc = term_init(TERM_SCREEN);
    std::string err = testing::internal::GetCapturedStderr();
    dup2(saved, 0);
    close(saved);
    close(fds[0]);
    close(fds[1]);
    EXPECT_NE(rc, 0);
    EXPECT_EQ(term_mode(), TERM_HEADLESS);
    EXPECT_NE(err.find("needs a terminal"), std::string::npos) << err;
}

TEST_F(TermTest, ScreenDecodesKeysAndRestoresTheTerminal)
{
    Pty pty;
    ASSERT_TRUE(pty.open_pty(80, 25));
    for (int ch = 0; ch < 256; ch++) {
        vid_set_cursor(ch % 80, ch / 80);
        vid_write_char((uint8_t)ch, (uint8_t)ch, 1);
    }
    vid_set_cursor(0, 0);
    vid_write_char(0xC9, 0x07, 1);
    vid_set_cursor(79, 24);
    vid_write_char(0xBC, 0x78, 1); // the bottom right cell too
    vid_set_cursor(10, 5);

    pty.redirect(true);
    int rc = term_init(TERM_SCREEN);
    termios during{};
    tcgetattr(pty.slave, &during);
    std::vector<int> keys, esc_keys;
    long long esc_ms = -1;
    if (rc == 0) {
        pty.type("\x1b[Ax\x7f\x1b[3~\x1b"
                 "d\x1b[Z\r\x1bOB\x1b[1;5A\x1b[6~");
        keys = take_keys(15);
        auto start = std::chrono::steady_clock::now();
        pty.type("\x1b");
        esc_keys = take_keys(1);
        esc_ms = ms_since(start);
    }
    pty.restore();
    termios after{};
    tcgetattr(pty.slave, &after);

    ASSERT_EQ(rc, 0);
    EXPECT_EQ(keys, (std::vector<int>{0, 72, 'x', 8, 0, 83, 0, 32, 0, 15, 13, 0, 80, 0, 81}));
    EXPECT_EQ(esc_keys, std::vector<int>{27});
    EXPECT_GE(esc_ms, 40);
    EXPECT_LT(esc_ms, 1000);
    // Raw while running, the signal keys kept; as found afterwards.
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_NE(during.c_lflag & ISIG, 0u);
    EXPECT_EQ(during.c_iflag & (ICRNL | IXON), 0u);
    EXPECT_EQ(after.c_lflag, pty.original.c_lflag);
    EXPECT_EQ(after.c_iflag, pty.original.c_iflag);
    EXPECT_EQ(term_mode(), TERM_HEADLESS);
    // The picture went out as UTF-8: the double-line corners and a smiley.
    std::string out = pty.seen();
    EXPECT_NE(out.find("\u2554"), std::string::npos);
    EXPECT_NE(out.find("\u255d"), std::string::npos);
    EXPECT_NE(out.find("\u263a"), std::string::npos);
}

TEST_F(TermTest, SmallTerminalGetsAMessageAndDropsKeys)
{
    Pty pty;
    ASSERT_TRUE(pty.open_pty(60, 20));
    pty.redirect(true);
    int rc = term_init(TERM_SCREEN);
    std::vector<int> while_small, after_resize;
    std::string small_out;
    if (rc == 0) {
        term_refresh();
        pty.type("a");
        while_small = take_keys(1, 300);
        small_out = pty.seen();
        pty.resize(80, 25);
        raise(SIGWINCH); // the kernel signals only the terminal's own processes
        pty.type("b");
        after_resize = take_keys(1);
    }
    pty.restore();
    ASSERT_EQ(rc, 0);
    EXPECT_TRUE(while_small.empty());
    EXPECT_EQ(after_resize, std::vector<int>{'b'});
    EXPECT_NE(small_out.find("Please enlarge the terminal"), std::string::npos);
}

// A signal ends the program with the terminal put back.
TEST_F(TermTest, SignalRestoresTheTerminal)
{
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        Pty pty;
        ASSERT_TRUE(pty.open_pty(80, 25));
        fflush(stdout);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dup2(pty.slave, 0);
            dup2(pty.slave, 1);
            if (term_init(TERM_SCREEN) != 0)
                _exit(3);
            term_refresh();
            raise(sig);
            _exit(4);
        }
        std::string out;
        int ws = 0;
        for (;;) {
            char buf[4096];
            pollfd p = {pty.master, POLLIN, 0};
            if (poll(&p, 1, 20) > 0) {
                ssize_t n = read(pty.master, buf, sizeof buf);
                if (n > 0)
                    out.append(buf, (size_t)n);
            }
            if (waitpid(pid, &ws, WNOHANG) == pid)
                break;
        }
        // What the child wrote last may still wait in the terminal.
        for (;;) {
            char buf[4096];
            pollfd p = {pty.master, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                break;
            ssize_t n = read(pty.master, buf, sizeof buf);
            if (n <= 0)
                break;
            out.append(buf, (size_t)n);
        }
        termios after{};
        tcgetattr(pty.slave, &after);
        ASSERT_TRUE(WIFSIGNALED(ws)) << "signal " << sig << " status " << ws;
        EXPECT_EQ(WTERMSIG(ws), sig);
        EXPECT_EQ(after.c_lflag, pty.original.c_lflag) << sig;
        EXPECT_EQ(after.c_iflag, pty.original.c_iflag) << sig;
        // The alternate screen was left: xterm's rmcup.
        EXPECT_NE(out.rfind("\x1b[?1049l"), std::string::npos) << sig;
    }
}

// --- Console mode ----------------------------------------------------------

TEST_F(TermTest, ConsoleReadsOneKeyInRawModeOnATerminal)
{
    Pty pty;
    ASSERT_TRUE(pty.open_pty(80, 25));
    pty.redirect(false);
    int rc = term_init(TERM_CONSOLE);
    std::vector<int> keys, esc_keys;
    termios between{};
    if (rc == 0) {
        pty.type("\x1b[B");
        keys = take_keys(2);
        tcgetattr(pty.slave, &between);
        pty.type("\x1b");
        esc_keys = take_keys(1);
    }
    pty.restore();
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(keys, (std::vector<int>{0, 80}));
    EXPECT_EQ(esc_keys, std::vector<int>{27});
    // Line mode again between key waits.
    EXPECT_EQ(between.c_lflag, pty.original.c_lflag);
    EXPECT_EQ(between.c_iflag, pty.original.c_iflag);
}

TEST_F(TermTest, ConsoleFromAPipeNeverHangs)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "x\x7f\n\x1b", 4), 4);
    close(fds[1]);
    int saved = dup(0);
    dup2(fds[0], 0);
    ASSERT_EQ(term_init(TERM_CONSOLE), 0);
    std::vector<int> keys;
    for (int i = 0; i < 6; i++)
        keys.push_back(kbd_read());
    int ready = kbd_ready();
    term_end();
    dup2(saved, 0);
    close(saved);
    close(fds[0]);
    // The bytes one by one; then the end of input answers key waits with
    // Enter, and a look finds nothing.
    EXPECT_EQ(keys, (std::vector<int>{'x', 8, 13, 27, 13, 13}));
    EXPECT_EQ(ready, 0);
}

TEST_F(TermTest, HeadlessWaitsNothing)
{
    ASSERT_EQ(term_init(TERM_HEADLESS), 0);
    term_wait_keys(-1);
    term_refresh();
    term_bell();
    EXPECT_EQ(kbd_pending(), 0u);
    EXPECT_THROW(kbd_read(), KbdStarved);
}

} // namespace
