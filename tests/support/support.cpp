/*
 * Puts the headless platform layers into a known state for a test, feeds them keys and reads back
 * the screen, the tones and the files. SetUp moves the process into a fresh directory before it
 * resets the DOS layer, and TearDown moves out again before it deletes that directory. The current
 * directory and the resource limits belong to the whole process, so tests that use these helpers
 * cannot run side by side in one process. write_file and read_file go straight to the host's
 * files, while the handle and read helpers at the end go through the DOS layer.
 */
#include "tests/support/support.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "platform/dos.h"
#include "platform/kbd.h"
#include "platform/progswitch.h"
#include "platform/speaker.h"
#include "platform/term.h"
#include "platform/video.h"

void HeadlessTest::SetUp()
{
    // A name DOS can hold (8 characters, no extension), so the directory
    // is shown as itself and not through an alias whose number would
    // depend on what else lies in /tmp at the time.
    char tmpl[] = "/tmp/OBXXXXXX";
    // mkdtemp replaces the six X's in place, so tmpl has to be a writable array. d points into
    // that array, and tmp takes a copy before it goes out of scope.
    char *d = mkdtemp(tmpl);
    ASSERT_NE(d, nullptr);
    tmp = d;
    old_cwd = std::filesystem::current_path();
    std::filesystem::current_path(tmp);
    dos_reset();
    dos_fault_clear();
    vid_reset();
    kbd_clear();
    spk_log_clear();
    sw_reset();
}

void HeadlessTest::TearDown()
{
    dos_fault_clear();
    // The error_code overloads report a failure instead of throwing, so the remaining cleanup
    // still runs when one step fails.
    std::error_code ec;
    std::filesystem::current_path(old_cwd, ec);
    dos_reset();
    std::filesystem::remove_all(tmp, ec);
}

void HeadlessTest::write_file(const std::string &rel, const std::string &bytes)
{
    std::filesystem::path p = tmp / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary);
    f << bytes;
}

// A missing file reads as an empty string, so a test that must tell the two apart has to check for
// the file itself.
std::string HeadlessTest::read_file(const std::string &rel)
{
    std::ifstream f(tmp / rel, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

int corpus_for_each(const char *corpus, const std::function<void(const std::string &)> &each)
{
    std::filesystem::path dir = std::filesystem::path(ORB_SOURCE_DIR) / "fuzz/corpus" / corpus;
    int n = 0;
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
        SCOPED_TRACE(e.path().filename().string());
        std::ifstream f(e.path(), std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        each(ss.str());
        n++;
    }
    return n;
}

std::string row_text(int row)
{
    return vid_row_text(row);
}

std::string cells_text(int col, int row, int n)
{
    std::string s;
    for (int i = 0; i < n; i++)
        s.push_back((char)vid_char_at(col + i, row));
    return s;
}

uint8_t attr_at(int col, int row)
{
    return vid_attr_at(col, row);
}

void push_keys(const std::string &script)
{
    static const struct {
        const char *word;
        int ext;  // scan code of an extended key, or -1
        int byte; // plain byte
    } words[] = {
        {"Up", KEY_UP, 0},
        {"Down", KEY_DOWN, 0},
        {"Left", KEY_LEFT, 0},
        {"Right", KEY_RIGHT, 0},
        {"Home", KEY_HOME, 0},
        {"End", KEY_END, 0},
        {"PgUp", KEY_PGUP, 0},
        {"PgDn", KEY_PGDN, 0},
        {"Ins", KEY_INS, 0},
        {"Del", KEY_DEL, 0},
        {"ShTab", KEY_SHIFT_TAB, 0},
        {"AltB", KEY_ALT_B, 0},
        {"AltD", KEY_ALT_D, 0},
        {"AltE", KEY_ALT_E, 0},
        {"AltJ", KEY_ALT_J, 0},
        {"AltK", KEY_ALT_K, 0},
        {"Tab", -1, 9},
        {"Enter", -1, 13},
        {"Esc", -1, 27},
        {"Bs", -1, 8},
        {"Space", -1, 32},
    };
    size_t i = 0;
    while (i < script.size()) {
        if (script[i] == ' ') {
            i++;
            continue;
        }
        if (script[i] == '"') {
            // A quote left open runs to the end of the script. i may then become size + 1, which
            // the loop's < test still ends on.
            size_t end = script.find('"', i + 1);
            if (end == std::string::npos)
                end = script.size();
            kbd_push_text(script.substr(i + 1, end - i - 1));
            i = end + 1;
            continue;
        }
        size_t end = script.find(' ', i);
        if (end == std::string::npos)
            end = script.size();
        std::string w = script.substr(i, end - i);
        i = end;
        bool done = false;
        // The match is exact and minds the case: Up is the arrow key, while up, or "Up" in quotes,
        // types two letters.
        for (const auto &k : words) {
            if (w == k.word) {
                if (k.ext >= 0)
                    kbd_push_ext((uint8_t)k.ext);
                else
                    kbd_push_text(std::string(1, (char)k.byte));
                done = true;
                break;
            }
        }
        if (done)
            continue;
        if (w.size() > 1 && w[0] == '#') {
            // n is meant to be 0 to 255, as the cast keeps only the low 8 bits. stoi throws when
            // no number follows the #.
            uint8_t b = (uint8_t)std::stoi(w.substr(1));
            kbd_push(&b, 1);
            continue;
        }
        kbd_push_text(w);
    }
}

std::vector<std::pair<int, int>> take_tones()
{
    std::vector<std::pair<int, int>> v;
    for (const auto &t : spk_log())
        v.push_back({(int)t.freq, t.count});
    spk_log_clear();
    return v;
}

void child_as_program(rlim_t limit)
{
    rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
    if (limit != RLIM_INFINITY) {
        signal(SIGXFSZ, SIG_DFL);
        rlimit lim;
        // Reads the limit first so that the hard limit stays as it was and only the soft one is
        // lowered.
        getrlimit(RLIMIT_FSIZE, &lim);
        lim.rlim_cur = limit;
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0)
            _exit(2);
    }
    if (term_init(TERM_CONSOLE) != 0)
        _exit(2);
}

FileSizeLimit::FileSizeLimit(rlim_t bytes)
{
    getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit lim = saved_;
    // Only the soft limit changes, so the destructor may raise it again without special rights.
    lim.rlim_cur = bytes;
    ok_ = setrlimit(RLIMIT_FSIZE, &lim) == 0;
}

FileSizeLimit::~FileSizeLimit()
{
    // The limit goes back before the handler, so SIGXFSZ stays ignored for as long as the small
    // limit holds.
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, old_handler_);
}

int free_dos_handles(void)
{
    const char probe[] = "HANDLES.PRB";
    int h;
    if (dos_create(probe, &h) != DOS_OK)
        return -1;
    // The handle from dos_create counts too: with 3 free, the create takes one, two opens succeed,
    // the next fails, and the result is 3. When not even the create succeeds the result is -1, not
    // 0.
    std::vector<int> taken{h};
    while (dos_open(probe, DOS_READ, &h) == DOS_OK)
        taken.push_back(h);
    for (int t : taken)
        dos_close(t);
    dos_delete(probe);
    return (int)taken.size();
}

std::string dos_read_at(int h, int32_t at, uint32_t n)
{
    int32_t pos;
    EXPECT_EQ(dos_seek(h, at, DOS_SEEK_SET, &pos), DOS_OK);
    std::string s(n, '?');
    uint32_t got = 0;
    EXPECT_EQ(dos_read(h, s.data(), n, &got), DOS_OK);
    s.resize(got);
    return s;
}
