// The program-switch requests of a program, and the request file.
//
// Request file (the file named by ORB_SWITCH_REQUEST):
//   offset  size  content
//   0       n     program name as the program gave it (no NUL inside)
//   n       1     NUL
//   n+1     rest  command tail bytes as given, carriage return included
// An empty file (or one whose name is empty) is no request. A file without
// the NUL is taken as a program name with an empty tail.
//
// Each call of sw_set_program or sw_set_tail writes the whole request anew:
// into a temporary file beside the request file, then renamed over it, so a
// program that dies in the middle leaves the previous request or the new
// one, never half of one.
#include "platform/progswitch.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

std::string req_program;
std::string req_tail;
bool named;

// Writes all bytes to fd; false on any failure.
bool write_all(int fd, const std::string &bytes)
{
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + off, bytes.size() - off);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        off += (size_t)n;
    }
    return true;
}

// Replaces the request file. A temporary file that cannot be made or renamed
// (a directory without write access) falls back to rewriting the file in
// place. The switch service has no way to report a failure to the program
// (nor had the original interrupt), so a failure here leaves the hand-over
// undone, as on a machine without the service.
void write_request(void)
{
    const char *path = std::getenv(SW_REQUEST_ENV);
    if (path == nullptr || path[0] == '\0')
        return;
    std::string bytes = req_program;
    bytes.push_back('\0');
    bytes += req_tail;

    std::string tmpl = std::string(path) + ".XXXXXX";
    int fd = mkstemp(tmpl.data());
    if (fd >= 0) {
        bool ok = write_all(fd, bytes);
        ok = close(fd) == 0 && ok;
        if (ok && rename(tmpl.c_str(), path) == 0)
            return;
        unlink(tmpl.c_str()); // best effort: the fallback below still runs
    }
    fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    write_all(fd, bytes); // nothing more can be done about a short write here
    close(fd);
}

} // namespace

// len counts the name's NUL, as CX does for function 0: the name is at most
// len - 1 bytes, and ends earlier at a NUL.
void sw_set_program(const char *name, uint16_t len)
{
    req_program.clear();
    for (uint16_t i = 0; name != nullptr && i + 1 < len && name[i] != '\0'; i++)
        req_program.push_back(name[i]);
    named = true;
    write_request();
}

void sw_set_tail(const char *tail, uint16_t len)
{
    req_tail.assign(tail != nullptr ? tail : "", tail != nullptr ? len : 0);
    write_request();
}

int sw_last_request(std::string *program, std::string *tail)
{
    if (!named)
        return 0;
    if (program != nullptr)
        *program = req_program;
    if (tail != nullptr)
        *tail = req_tail;
    return 1;
}

void sw_reset(void)
{
    req_program.clear();
    req_tail.clear();
    named = false;
}

// Splitting, as the DOS C runtime does it for main's arguments:
//   - the tail ends at the first carriage return (or NUL);
//   - blanks and tabs separate arguments, several in a row count as one;
//   - a double quote starts or ends a quoted stretch and is removed; blanks
//     and tabs inside it belong to the argument; "" gives an empty
//     argument;
//   - a backslash is an ordinary character, also before a quote, so DOS
//     paths ("C:\MAPS\") keep their backslashes;
//   - every other byte, control characters included, is kept as it is.
std::vector<std::string> sw_split_tail(const std::string &tail)
{
    std::vector<std::string> args;
    std::string arg;
    bool in_arg = false, quoted = false;
    for (char c : tail) {
        if (c == '\r' || c == '\0')
            break;
        if (c == '"') {
            quoted = !quoted;
            in_arg = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (in_arg)
                args.push_back(arg);
            arg.clear();
            in_arg = false;
        } else {
            arg.push_back(c);
            in_arg = true;
        }
    }
    if (in_arg)
        args.push_back(arg);
    return args;
}

std::string sw_printable(const std::string &name)
{
    std::string out;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(name.data());
    size_t n = name.size();
    for (size_t i = 0; i < n;) {
        unsigned char c = p[i];
        if (c >= 0x20 && c < 0x7f) {
            out.push_back((char)c);
            i++;
            continue;
        }
        // A whole UTF-8 sequence of a character from U+00A0 on is kept.
        size_t len = c >= 0xc2 && c <= 0xdf   ? 2
                     : c >= 0xe0 && c <= 0xef ? 3
                     : c >= 0xf0 && c <= 0xf4 ? 4
                                              : 0;
        bool whole = len > 0 && i + len <= n;
        for (size_t k = 1; whole && k < len; k++)
            whole = (p[i + k] & 0xc0) == 0x80;
        if (whole) {
            uint32_t cp = c & (0x7f >> len);
            for (size_t k = 1; k < len; k++)
                cp = cp << 6 | (p[i + k] & 0x3f);
            static const uint32_t least[] = {0, 0, 0xa0, 0x800, 0x10000};
            whole = cp >= least[len] && cp <= 0x10ffff && (cp < 0xd800 || cp > 0xdfff);
        }
        if (whole) {
            out.append(name, i, len);
            i += len;
            continue;
        }
        char hex[5];
        snprintf(hex, sizeof hex, "\\x%02X", c);
        out += hex;
        i++;
    }
    return out;
}

int sw_parse_request(const std::string &bytes, std::string *program, std::string *tail)
{
    size_t nul = bytes.find('\0');
    std::string name = bytes.substr(0, nul);
    std::string rest = nul == std::string::npos ? std::string() : bytes.substr(nul + 1);
    if (name.empty())
        return 0;
    if (program != nullptr)
        *program = name;
    if (tail != nullptr)
        *tail = rest;
    return 1;
}
