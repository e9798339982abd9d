// The terminal side of the host layer: the full-screen presenter of the
// video grid (screen mode), the one-key reader of the console (console
// mode), and putting the terminal back as it was on every way out.
//
// Screen mode draws the 80x25 grid at the top left of the terminal with
// curses: code page 437 characters as Unicode (in a locale that is not
// UTF-8, what its character set lacks from the terminal's line-drawing set
// or as ASCII: term_glyph), attribute colours, bright and blink, the cursor
// where the grid has it and only when its shape is not hidden. A terminal
// that cannot place the cursor (dumb, a printing terminal) is refused. The terminal is read byte by
// byte in raw mode (Ctrl+C, Ctrl+\ and Ctrl+Z keep their signals) and the bytes go through
// keydec_next into the key queue.
//
// One key wait (term_wait_keys):
//
//   draw --> decode the bytes not yet decoded --> a key queued: return
//                  ^                         \-> none: wait for input, at
//                  |                             most the Esc delay while a
//                  |                             sequence is unfinished
//                  +-- bytes arrived <-----------+
//                  +-- resize: draw again <------+
//                  +-- nothing within the delay: decode the unfinished
//                  |   sequence as timed out
//                  |   nothing within the caller's limit: return
//                  end of input: the terminal is gone; restore and exit
//
// A terminal smaller than 80x25 shows a request to enlarge it instead of
// the grid; keys typed meanwhile are dropped, as nothing they would do could
// be seen.
//
// Restoring: term_end (also from atexit and from std::terminate) ends
// curses; the handlers of SIGINT, SIGTERM, SIGHUP and SIGQUIT write the
// terminal's reset strings and the saved terminal modes, remove the run's
// scratch files (dos_remove_scratch_files), all with async-signal-safe
// calls only, then die of the signal as they would have. SIGXFSZ is
// ignored: a write beyond the file-size limit is a failed write.
#include "platform/term.h"

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <exception>
#include <langinfo.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "platform/dos.h"
#include "platform/kbd.h"
#include "platform/keydecode.h"
#include "platform/term_int.h"
#include "platform/video.h"

// Last: curses defines KEY_UP and its other key names as macros, which
// would clash with the scan code names of kbd.h.
#include <curses.h>
#include <term.h> // setupterm: a look at the terminal's description alone

namespace
{

TermMode mode = TERM_HEADLESS;
SCREEN *curses_screen; // screen mode: the curses screen
bool handlers_installed;
std::terminate_handler old_terminate;

// What the signal handlers need, prepared beforehand.
struct termios saved_tty;          // the terminal modes as the program found them
volatile sig_atomic_t tty_changed; // 1 while the terminal is not as found
char restore_seq[256];             // screen mode: the terminal's reset strings
size_t restore_len;

// Bytes read from the terminal and not decoded yet (an unfinished sequence
// between two waits).
uint8_t pending[256];
size_t npending;

// How each code page 437 character is drawn in the locale (screen_init).
TermGlyph glyph_of[256];

// Colour pairs, made as the attributes first appear.
short pair_of[16][8];
short next_pair = 1;

// The presenter's own idea of the terminal, to change only what changed.
int drawn_lines = -1, drawn_cols = -1;
int drawn_cursor = -1;

constexpr int POLL_SLICE_MS = 500; // longest wait without looking for a resize

long long now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// --- Restoring ------------------------------------------------------------

void restore_from_signal(void)
{
    if (!tty_changed)
        return;
    if (restore_len > 0) {
        ssize_t n = write(STDOUT_FILENO, restore_seq, restore_len);
        (void)n; // nothing better to do while dying
    }
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_tty);
}

extern "C" void on_fatal_signal(int sig)
{
    restore_from_signal();
    dos_remove_scratch_files();
    signal(sig, SIG_DFL);
    raise(sig); // delivered when the handler returns: the default action
}

void on_terminate(void)
{
    term_end();
    if (old_terminate != nullptr)
        old_terminate();
    std::abort();
}

void at_exit(void)
{
    term_end();
}

void install_handlers(void)
{
    if (handlers_installed)
        return;
    handlers_installed = true;
    atexit(at_exit); // fails only when the atexit table is full; the signal path still restores
    old_terminate = std::set_terminate(on_terminate);
    static const int sigs[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    for (int sig : sigs) {
        struct sigaction old, sa;
        if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
            continue; // an ignored signal (nohup) stays ignored
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = on_fatal_signal;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, nullptr); // cannot fail for these signals
    }
    // A write beyond the file-size limit fails with EFBIG, as on a full
    // disk, instead of ending the program.
    signal(SIGXFSZ, SIG_IGN);
}

// The reset strings a signal handler writes: attributes off, cursor on,
// leave the alternate screen. Padding marks ($<5>) are left out.
void build_restore_seq(void)
{
    restore_len = 0;
    static const char *const caps[] = {"sgr0", "cnorm", "rmcup"};
    for (const char *cap : caps) {
        const char *s = tigetstr(cap);
        if (s == nullptr || s == (const char *)-1)
            continue;
        for (; *s != '\0'; s++) {
            if (s[0] == '$' && s[1] == '<') {
                const char *end = strchr(s, '>');
                if (end != nullptr) {
                    s = end;
                    continue;
                }
            }
            if (restore_len < sizeof restore_seq)
                restore_seq[restore_len++] = *s;
        }
    }
}

// --- Drawing --------------------------------------------------------------

bool screen_fits(void)
{
    return LINES >= VID_ROWS && COLS >= VID_COLS;
}

short pair_for(const TermStyle &s)
{
    if (s.fg < 0 || s.fg > 15 || s.bg < 0 || s.bg > 7)
        return 0;
    short &p = pair_of[s.fg][s.bg];
    if (p == 0) {
        if (next_pair >= COLOR_PAIRS)
            return 0; // out of pairs: the terminal's default colours
        if (init_pair(next_pair, (short)s.fg, (short)s.bg) == ERR)
            return 0;
        p = next_pair++;
    }
    return p;
}

void set_cursor_visibility(int visibility)
{
    if (visibility == drawn_cursor)
        return;
    // Some terminals' "very visible" string does not switch the cursor on
    // (screen, tmux): from hidden, show it normally first.
    if (visibility == 2 && drawn_cursor == 0)
        curs_set(1);
    curs_set(visibility); // ERR on terminals that cannot; nothing to do then
    drawn_cursor = visibility;
}

void draw_too_small(void)
{
    erase();
    attrset(A_NORMAL);
    char msg[128];
    snprintf(msg, sizeof msg, "Please enlarge the terminal to at least %dx%d (it is %dx%d now).",
             VID_COLS, VID_ROWS, COLS, LINES);
    mvaddstr(0, 0, msg); // wraps at the right edge; cut off at the bottom
    set_cursor_visibility(0);
    refresh();
}

void draw(void)
{
    if (LINES != drawn_lines || COLS != drawn_cols) {
        clear(); // the whole terminal is repainted after a resize
        drawn_lines = LINES;
        drawn_cols = COLS;
    }
    if (!screen_fits()) {
        draw_too_small();
        return;
    }
    int ncolors = has_colors() ? COLORS : 0;
    for (int row = 0; row < VID_ROWS; row++) {
        cchar_t line[VID_COLS];
        for (int col = 0; col < VID_COLS; col++) {
            const TermGlyph &g = glyph_of[vid_char_at(col, row)];
            wchar_t wc[2] = {(wchar_t)g.ch, L'\0'};
            TermStyle s = term_style(vid_attr_at(col, row), ncolors);
            attr_t a = A_NORMAL;
            if (g.kind == TERM_GLYPH_LINE) {
                // The terminal's own piece (A_ALTCHARSET), or the ASCII that
                // curses puts in its place on a terminal without the set.
                chtype piece = NCURSES_ACS(g.ch);
                wc[0] = (wchar_t)(piece & A_CHARTEXT);
                a |= piece & A_ATTRIBUTES;
            }
            if (s.bold)
                a |= A_BOLD;
            if (s.blink)
                a |= A_BLINK;
            if (s.reverse)
                a |= A_REVERSE;
            setcchar(&line[col], wc, a, pair_for(s), nullptr);
        }
        mvadd_wchnstr(row, 0, line, VID_COLS);
    }
    int col, row;
    uint8_t start, end;
    vid_get_cursor(&col, &row);
    vid_get_cursor_shape(&start, &end);
    bool inside = col >= 0 && col < VID_COLS && row >= 0 && row < VID_ROWS;
    if ((start & 0x20) != 0 || !inside) {
        set_cursor_visibility(0);
    } else {
        // A tall shape (the insert cursor, scan lines 1 to 7) is the block.
        set_cursor_visibility(end > start && end - start > 2 ? 2 : 1);
        move(row, col);
    }
    refresh();
}

// --- Reading keys ---------------------------------------------------------

// Decodes the pending bytes into the key queue, as far as they are
// complete; with timed_out set, an unfinished sequence is decided too.
// Returns true when a key was queued.
bool decode_pending(bool timed_out)
{
    bool queued = false;
    size_t off = 0;
    while (off < npending) {
        KeyDecoded k = keydec_next(pending + off, npending - off, timed_out);
        if (k.kind == KEYDEC_PARTIAL)
            break;
        if (k.kind == KEYDEC_COMPLETE && (mode != TERM_SCREEN || screen_fits())) {
            kbd_push(k.out, k.n);
            queued = true;
        }
        off += k.used;
    }
    memmove(pending, pending + off, npending - off);
    npending -= off;
    return queued;
}

// Moves the bytes the terminal has ready into pending. Screen mode reads
// through curses, which also reports a resize (KEY_RESIZE). Returns the
// number of bytes taken, or -1 at the end of input.
int take_ready_bytes(bool *resized)
{
    int n = 0;
    if (mode == TERM_SCREEN) {
        while (npending < sizeof pending) {
            int c = getch();
            if (c == ERR)
                break;
            if (c == KEY_RESIZE)
                *resized = true;
            if (c >= 0 && c <= 0xFF) {
                pending[npending++] = (uint8_t)c;
                n++;
            }
        }
        return n;
    }
    ssize_t got = read(STDIN_FILENO, pending + npending, sizeof pending - npending);
    if (got < 0)
        return errno == EINTR || errno == EAGAIN ? 0 : -1;
    if (got == 0)
        return -1;
    npending += (size_t)got;
    return (int)got;
}

// Waits up to ms for terminal input (one slice of a longer wait) and takes
// what arrived. Returns the number of bytes taken (0: none, perhaps a
// resize), or -1 when the terminal's input has ended.
int read_input(int ms, bool *resized)
{
    *resized = false;
    if (mode == TERM_SCREEN) {
        // A resize that came before the wait, or bytes curses holds already.
        int n = take_ready_bytes(resized);
        if (n > 0 || *resized)
            return n;
    }
    struct pollfd p = {STDIN_FILENO, POLLIN, 0};
    int rc = poll(&p, 1, ms);
    if (rc < 0)
        return errno == EINTR && mode == TERM_SCREEN ? take_ready_bytes(resized) : 0;
    if (rc == 0)
        return 0;
    if (npending >= sizeof pending)
        return 0;
    int n = take_ready_bytes(resized);
    if (n == 0 && !*resized)
        return -1; // readable, yet nothing to read: end of input
    return n;
}

[[noreturn]] void terminal_lost(void)
{
    term_end();
    fprintf(stderr, "The terminal has gone away; the program ends.\n");
    exit(1);
}

// Waits for keys (screen mode, and console mode on a terminal) as the
// diagram at the top says. Returns at the first queued key, at the limit,
// or (console mode) at the end of input.
void wait_loop(int timeout_ms)
{
    long long deadline = timeout_ms < 0 ? -1 : now_ms() + timeout_ms;
    for (;;) {
        if (decode_pending(false))
            return;
        bool unfinished = npending > 0;
        int slice;
        if (unfinished) {
            slice = KEYDEC_ESC_DELAY_MS;
        } else if (deadline < 0) {
            slice = POLL_SLICE_MS;
        } else {
            long long left = deadline - now_ms();
            slice = left <= 0 ? 0 : (left < POLL_SLICE_MS ? (int)left : POLL_SLICE_MS);
        }
        bool resized = false;
        int n = read_input(slice, &resized);
        if (n < 0) {
            if (mode == TERM_SCREEN)
                terminal_lost();
            decode_pending(true);
            if (timeout_ms < 0) {
                uint8_t cr = 13; // see console_wait
                kbd_push(&cr, 1);
            }
            return;
        }
        if (resized)
            draw();
        if (n > 0 || resized)
            continue;
        if (unfinished) {
            if (decode_pending(true))
                return;
            continue;
        }
        if (deadline >= 0 && now_ms() >= deadline)
            return;
    }
}

// Console mode. On a terminal: raw mode for the wait only (signal keys
// kept, output processing kept), then back. Not a terminal: one byte from
// standard input; at its end a key wait gets Enter (13), so a program that
// waits for a key goes on instead of hanging. Only waiting calls (-1) get
// that Enter; a look (0) at the end of input finds nothing, so a loop that
// discards waiting keys ends.
void console_wait(int timeout_ms)
{
    fflush(stdout); // what the program printed must be seen before it waits
    if (!isatty(STDIN_FILENO)) {
        if (timeout_ms >= 0) {
            struct pollfd p = {STDIN_FILENO, POLLIN, 0};
            if (poll(&p, 1, timeout_ms) <= 0)
                return;
        }
        uint8_t b;
        ssize_t n;
        do
            n = read(STDIN_FILENO, &b, 1);
        while (n < 0 && errno == EINTR);
        if (n == 1) {
            KeyDecoded k = keydec_next(&b, 1, true);
            if (k.kind == KEYDEC_COMPLETE)
                kbd_push(k.out, k.n);
        } else if (timeout_ms < 0) {
            uint8_t cr = 13;
            kbd_push(&cr, 1);
        }
        return;
    }
    struct termios t;
    if (tcgetattr(STDIN_FILENO, &t) != 0)
        return;
    saved_tty = t;
    t.c_lflag &= ~(tcflag_t)(ICANON | ECHO | IEXTEN);
    t.c_iflag &= ~(tcflag_t)(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tty_changed = 1;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &t) != 0) {
        tty_changed = 0;
        return;
    }
    wait_loop(timeout_ms);
    // A sequence still unfinished belongs to this wait: decide it now,
    // since the terminal goes back to line mode.
    if (npending > 0)
        decode_pending(true);
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_tty);
    tty_changed = 0;
}

// --- Screen mode start ----------------------------------------------------

// Whether the locale's character set holds u as one character cell.
bool locale_shows(char32_t u)
{
    char mb[MB_LEN_MAX];
    mbstate_t st;
    memset(&st, 0, sizeof st);
    return wcrtomb(mb, (wchar_t)u, &st) != (size_t)-1 && wcwidth((wchar_t)u) == 1;
}

// The characters are drawn in the user's locale, as every curses program
// draws them (only the character type follows it: numbers and messages stay
// as the program formats them). A UTF-8 locale shows all of code page 437;
// in another one term_glyph chooses what its character set can show.
void choose_glyphs(void)
{
    setlocale(LC_CTYPE, "");
    bool utf8 = strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    for (int ch = 0; ch < 256; ch++)
        glyph_of[ch] = term_glyph((uint8_t)ch, utf8 ? nullptr : locale_shows);
}

// 1 when the terminal type can be drawn on: known, able to place the
// cursor anywhere, not a printing terminal; 0 after a message. Looks at the
// description only: nothing is sent to the terminal.
int terminal_usable(void)
{
    const char *type = getenv("TERM");
    if (type == nullptr || type[0] == '\0') {
        fprintf(stderr, "TERM is not set; set it to the terminal's type (such as "
                        "xterm-256color).\n");
        return 0;
    }
    // setupterm refuses a printing terminal with err 1, an unknown one
    // (or one too generic to be drawn on) with 0.
    int err = 0;
    bool addressable = false;
    if (setupterm(nullptr, STDOUT_FILENO, &err) == OK) {
        const char *cup = tigetstr("cup");
        addressable = cup != nullptr && cup != (const char *)-1 && tigetflag("hc") <= 0;
        del_curterm(cur_term);
    } else if (err != 1) {
        fprintf(stderr, "Cannot use the terminal type \"%s\"; set TERM to the terminal's type.\n",
                type);
        return 0;
    }
    if (!addressable) {
        fprintf(stderr,
                "The terminal type \"%s\" cannot place the cursor; this program needs a "
                "full-screen terminal (TERM such as xterm-256color).\n",
                type);
        return 0;
    }
    return 1;
}

int screen_init(void)
{
    if (!isatty(STDIN_FILENO)) {
        fprintf(stderr, "This program needs a terminal: its standard input is not a terminal.\n");
        return -1;
    }
    if (!isatty(STDOUT_FILENO)) {
        fprintf(stderr, "This program needs a terminal: its standard output is not a terminal.\n");
        return -1;
    }
    if (tcgetattr(STDIN_FILENO, &saved_tty) != 0) {
        fprintf(stderr, "Cannot read the terminal settings: %s\n", strerror(errno));
        return -1;
    }
    if (!terminal_usable())
        return -1;
    choose_glyphs();
    curses_screen = newterm(nullptr, stdout, stdin);
    if (curses_screen == nullptr) {
        const char *type = getenv("TERM");
        fprintf(stderr, "Cannot use the terminal type \"%s\"; set TERM to the terminal's type.\n",
                type != nullptr ? type : "");
        return -1;
    }
    set_term(curses_screen);
    tty_changed = 1;
    raw();
    noecho();
    nonl();
    keypad(stdscr, FALSE); // the decoder sees the terminal's own sequences
    meta(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    // raw() took the signal keys away; Ctrl+C, Ctrl+\ and Ctrl+Z keep
    // their usual meaning (on DOS, Ctrl+C at a key wait ends the program).
    // def_prog_mode makes curses keep these modes, also after a suspend.
    struct termios t;
    if (tcgetattr(STDIN_FILENO, &t) == 0) {
        t.c_lflag |= ISIG;
        if (tcsetattr(STDIN_FILENO, TCSANOW, &t) == 0)
            def_prog_mode();
    }
    if (has_colors())
        start_color();
    memset(pair_of, 0, sizeof pair_of);
    next_pair = 1;
    drawn_lines = drawn_cols = drawn_cursor = -1;
    build_restore_seq();
    return 0;
}

} // namespace

int term_init(TermMode m)
{
    if (mode != TERM_HEADLESS)
        term_end();
    npending = 0;
    // The handlers first, so that no moment passes with the terminal taken
    // and no way back; curses then leaves SIGINT and SIGTERM to them.
    if (m != TERM_HEADLESS)
        install_handlers();
    if (m == TERM_SCREEN && screen_init() != 0)
        return -1;
    mode = m;
    return 0;
}

void term_end(void)
{
    if (curses_screen != nullptr) {
        endwin();
        delscreen(curses_screen);
        curses_screen = nullptr;
    }
    if (tty_changed)
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_tty);
    tty_changed = 0;
    restore_len = 0;
    npending = 0;
    mode = TERM_HEADLESS;
}

TermMode term_mode(void)
{
    return mode;
}

void term_refresh(void)
{
    if (mode == TERM_SCREEN)
        draw();
}

void term_wait_keys(int timeout_ms)
{
    if (mode == TERM_SCREEN) {
        draw();
        wait_loop(timeout_ms);
    } else if (mode == TERM_CONSOLE) {
        console_wait(timeout_ms);
    }
}

void term_bell(void)
{
    if (mode == TERM_SCREEN)
        beep();
}
