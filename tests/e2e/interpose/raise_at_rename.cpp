// A stand-in for the C library's rename, loaded into a program under test
// with LD_PRELOAD: when the program is about to put one of its temporary
// files in place (a rename whose source name starts with FN or GLYPH), it
// raises the signal named by ORB_RAISE_AT_RENAME (INT, TERM, HUP or QUIT)
// first, so that a test can end the program at that exact moment, while
// all its temporary files exist. Without the variable it renames only.
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>

namespace
{

int signal_named(const char *name)
{
    static const struct {
        const char *name;
        int sig;
    } table[] = {{"INT", SIGINT}, {"TERM", SIGTERM}, {"HUP", SIGHUP}, {"QUIT", SIGQUIT}};
    for (const auto &t : table)
        if (name && strcmp(name, t.name) == 0)
            return t.sig;
    return 0;
}

bool temporary(const char *path)
{
    const char *base = strrchr(path, '/');
    base = base ? base + 1 : path;
    return strncmp(base, "FN", 2) == 0 || strncmp(base, "GLYPH", 5) == 0;
}

} // namespace

extern "C" int rename(const char *from, const char *to)
{
    using Rename = int (*)(const char *, const char *);
    static Rename real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
    int sig = signal_named(getenv("ORB_RAISE_AT_RENAME"));
    if (sig && from && temporary(from))
        raise(sig);
    return real ? real(from, to) : -1;
}
