// The program-switch loop of orbswitch.
//
//   private directory with the request file path in ORB_SWITCH_REQUEST
//     |
//   run the first program (found as the user named it: a path, or PATH)
//     |
//   it ends --> read the request file and remove it
//     |  no request, or the program died of a signal: stop
//     |  not a regular file (a FIFO, a directory, a link), unreadable:
//     |    message, status 127, stop
//     |  a request: look its program up in the current directory
//     |     not a plain file name, missing, not an executable file:
//     |       message, status 127, stop
//     |     found: run it with the tail split into arguments --> it ends ...
//     |
//   remove the private directory; exit with the last program's status
//   (a signal n gives 128 + n)
//
// No shell is involved: the named program runs with execv, its arguments
// are exactly the words of the tail, and a name is never searched in PATH.
// Names in messages show their control characters escaped (sw_printable).
// While a program runs, SIGINT and SIGQUIT (which the terminal sends to the
// program as well) are ignored here. SIGTERM and SIGHUP are passed on to
// the running program, and the chain stops once it has ended (or at once,
// between two programs), the private directory removed.
#include "platform/progswitch_run.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/ascii.h"
#include "platform/progswitch.h"

namespace
{

constexpr int STATUS_NOT_RUN = 127;
constexpr size_t MAX_REQUEST = 65536;

volatile sig_atomic_t child_pid;
volatile sig_atomic_t stop_signal;

extern "C" void on_stop_signal(int sig)
{
    stop_signal = sig;
    if (child_pid > 0)
        kill((pid_t)child_pid, sig);
}

// The signal dispositions orbswitch was started with, which each program
// gets.
struct OldSignals {
    struct sigaction intr, quit, term, hup;
};
OldSignals started;

// Runs path (execvp, with a PATH lookup, when use_path; else execv) with
// argv and waits for it. Returns its status as a shell reports it; *killed
// tells whether a signal ended it.
int run_program(const char *path, char *const argv[], bool use_path, bool *killed)
{
    struct sigaction ign;
    memset(&ign, 0, sizeof ign);
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    sigaction(SIGINT, &ign, nullptr);
    sigaction(SIGQUIT, &ign, nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        sigaction(SIGINT, &started.intr, nullptr);
        sigaction(SIGQUIT, &started.quit, nullptr);
        sigaction(SIGTERM, &started.term, nullptr);
        sigaction(SIGHUP, &started.hup, nullptr);
        if (use_path)
            execvp(path, argv);
        else
            execv(path, argv);
        int err = errno;
        fprintf(stderr, "orbswitch: cannot run %s: %s\n", sw_printable(argv[0]).c_str(),
                strerror(err));
        _exit(err == ENOENT ? 127 : 126);
    }
    int status = STATUS_NOT_RUN;
    *killed = false;
    if (pid < 0) {
        fprintf(stderr, "orbswitch: cannot start %s: %s\n", sw_printable(argv[0]).c_str(),
                strerror(errno));
    } else {
        child_pid = pid;
        if (stop_signal != 0)
            kill(pid, stop_signal); // came between fork and here
        int ws;
        pid_t r;
        do
            r = waitpid(pid, &ws, 0);
        while (r < 0 && errno == EINTR);
        child_pid = 0;
        if (r == pid) {
            status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
            *killed = WIFSIGNALED(ws);
        }
    }
    sigaction(SIGINT, &started.intr, nullptr);
    sigaction(SIGQUIT, &started.quit, nullptr);
    return status;
}

// Reads and removes the request file. 1 with the program and the tail when
// it names a program; 0 when there is none; -1 (message printed) when it
// cannot be read.
int take_request(const std::string &path, std::string *program, std::string *tail)
{
    // Not waiting in the open: a FIFO in the request's place would block it
    // until something writes to it.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT)
            return 0;
        fprintf(stderr, "orbswitch: cannot read the request: %s\n", strerror(errno));
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd); // nothing was read
        fprintf(stderr, "orbswitch: the request is not a regular file\n");
        return -1;
    }
    std::string bytes;
    char buf[4096];
    bool bad = false;
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            fprintf(stderr, "orbswitch: cannot read the request: %s\n", strerror(errno));
            bad = true;
            break;
        }
        if (n == 0)
            break;
        bytes.append(buf, (size_t)n);
        if (bytes.size() > MAX_REQUEST) {
            fprintf(stderr, "orbswitch: the request is too long\n");
            bad = true;
            break;
        }
    }
    close(fd); // read-only: nothing to lose
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        // A request that stays would run again and again.
        fprintf(stderr, "orbswitch: cannot remove the request: %s\n", strerror(errno));
        return -1;
    }
    if (bad)
        return -1;
    return sw_parse_request(bytes, program, tail);
}

bool same_ignoring_case(const char *a, const char *b)
{
    for (; *a != '\0' && *b != '\0'; a++, b++) {
        if (ascii_upper((unsigned char)*a) != ascii_upper((unsigned char)*b))
            return false;
    }
    return *a == *b;
}

// The entry of the current directory that name stands for: the exact name
// when it is there, else a variant that differs only in case (the first in
// byte order when there are several). Empty when there is none.
std::string find_in_cwd(const std::string &name)
{
    struct stat st;
    if (lstat(name.c_str(), &st) == 0)
        return name;
    DIR *d = opendir(".");
    if (d == nullptr)
        return "";
    std::vector<std::string> found;
    while (struct dirent *e = readdir(d)) {
        if (same_ignoring_case(e->d_name, name.c_str()))
            found.push_back(e->d_name);
    }
    closedir(d);
    if (found.empty())
        return "";
    return *std::min_element(found.begin(), found.end());
}

// Checks a requested program and finds it. Returns its host name, or ""
// after a message.
std::string resolve_program(const std::string &name)
{
    if (name.find_first_of("/\\") != std::string::npos || name == "." || name == "..") {
        fprintf(stderr, "orbswitch: %s: only a program in the current directory can be run\n",
                sw_printable(name).c_str());
        return "";
    }
    std::string host = find_in_cwd(name);
    if (host.empty()) {
        fprintf(stderr, "orbswitch: %s: no such program in the current directory\n",
                sw_printable(name).c_str());
        return "";
    }
    struct stat st;
    if (stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(host.c_str(), X_OK) != 0) {
        fprintf(stderr, "orbswitch: %s: not an executable file\n", sw_printable(host).c_str());
        return "";
    }
    return host;
}

// Removes one entry below the private directory (nftw, deepest first,
// never following a link).
extern "C" int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
    if (remove(path) != 0)
        fprintf(stderr, "orbswitch: cannot remove %s: %s\n", sw_printable(path).c_str(),
                strerror(errno));
    return 0; // go on with the rest
}

// Removes the private directory and whatever was left in it: a temporary
// request a program did not get to rename, or anything a program put in
// the request's place.
void remove_private_dir(const std::string &dir)
{
    if (nftw(dir.c_str(), remove_entry, 8, FTW_DEPTH | FTW_PHYS) != 0)
        fprintf(stderr, "orbswitch: cannot remove %s: %s\n", sw_printable(dir).c_str(),
                strerror(errno));
}

} // namespace

int sw_run_chain(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "Usage: orbswitch PROGRAM [ARGUMENT...]\n"
                        "Runs PROGRAM; then, as long as the program that ended named one,\n"
                        "the program it named, from the current directory (orbswitch --help\n"
                        "tells more).\n");
        return 2;
    }
    const char *tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp");
    dir += "/orbswitch.XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) {
        fprintf(stderr, "orbswitch: cannot make a directory for the request: %s\n",
                strerror(errno));
        return 1;
    }
    std::string request = dir + "/request";
    if (setenv(SW_REQUEST_ENV, request.c_str(), 1) != 0) {
        fprintf(stderr, "orbswitch: cannot set %s: %s\n", SW_REQUEST_ENV, strerror(errno));
        remove_private_dir(dir);
        return 1;
    }
    // A stop signal between two programs, too, ends the chain with the
    // directory removed.
    struct sigaction fwd;
    memset(&fwd, 0, sizeof fwd);
    fwd.sa_handler = on_stop_signal;
    sigemptyset(&fwd.sa_mask);
    sigaction(SIGINT, nullptr, &started.intr);
    sigaction(SIGQUIT, nullptr, &started.quit);
    sigaction(SIGTERM, &fwd, &started.term);
    sigaction(SIGHUP, &fwd, &started.hup);

    bool killed;
    int status = run_program(argv[1], argv + 1, true, &killed);
    while (!killed && stop_signal == 0) {
        std::string program, tail;
        int rc = take_request(request, &program, &tail);
        if (rc < 0)
            status = STATUS_NOT_RUN;
        if (rc <= 0)
            break;
        std::string host = resolve_program(program);
        if (host.empty()) {
            status = STATUS_NOT_RUN;
            break;
        }
        std::vector<std::string> words = sw_split_tail(tail);
        std::vector<char *> args;
        args.push_back(host.data());
        for (std::string &w : words)
            args.push_back(w.data());
        args.push_back(nullptr);
        std::string path = "./" + host;
        status = run_program(path.c_str(), args.data(), false, &killed);
    }
    remove_private_dir(dir);
    sigaction(SIGTERM, &started.term, nullptr);
    sigaction(SIGHUP, &started.hup, nullptr);
    if (stop_signal != 0) {
        // Stopped from outside: end the way the signal ends a program.
        signal(stop_signal, SIG_DFL);
        raise(stop_signal);
    }
    return status;
}
