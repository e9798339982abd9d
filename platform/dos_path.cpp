// DOS drives, current directories, path resolution and directory aliases.
//
// Aliases: in each host directory, the subdirectories whose names DOS could
// not hold are numbered per directory in bytewise order of their host
// names: the first six allowed characters of the name, upper-cased, a '~'
// and the lowest number that no other DOS name of that directory uses
// ("Street Maps 2024" -> STREET~1). An alias once given is kept for as long
// as its directory entry exists (until dos_reset), so a path shown to the
// user keeps naming the same directory while other programs add or remove
// entries beside it.
#include "platform/dos_int.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <algorithm>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/ascii.h"

namespace
{

bool ready;
int cur_drive = DOS_DRIVE_C;
DosDrive drives[DOS_DRIVES];
// Host directory -> (host name -> alias) of the aliases handed out there.
std::map<std::string, std::map<std::string, std::string>> alias_memory;
// Host directory -> (DOS name -> host name) of the names shown from there:
// how a shown path resolves back through a directory that can be entered
// but not read (mode --x).
std::map<std::string, std::map<std::string, std::string>> shown_memory;

} // namespace

void dos_ensure_ready(void)
{
    if (!ready)
        dos_reset();
}

DosDrive &dos_drive(int drive)
{
    return drives[drive];
}

int dos_current_drive(void)
{
    return cur_drive;
}

namespace
{

std::vector<std::string> split_host(const std::string &path)
{
    std::vector<std::string> comps;
    size_t i = 0;
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos)
            j = path.size();
        if (j > i)
            comps.push_back(path.substr(i, j - i));
        i = j + 1;
    }
    return comps;
}

} // namespace

void dos_paths_reset(void)
{
    alias_memory.clear();
    shown_memory.clear();
    for (int d = 0; d < DOS_DRIVES; d++) {
        drives[d].mapped = false;
        drives[d].root.clear();
        drives[d].cwd.clear();
        if (d == DOS_DRIVE_C)
            continue;
        char var[] = "ORB_DRIVE_?";
        var[10] = (char)('A' + d);
        const char *val = getenv(var);
        if (!val || !*val)
            continue;
        char *real = realpath(val, nullptr);
        if (!real)
            continue;
        struct stat st;
        if (stat(real, &st) == 0 && S_ISDIR(st.st_mode)) {
            drives[d].mapped = true;
            drives[d].root = real;
        }
        free(real);
    }
    drives[DOS_DRIVE_C].mapped = true;
    drives[DOS_DRIVE_C].root = "/";
    char buf[PATH_MAX];
    if (getcwd(buf, sizeof buf))
        drives[DOS_DRIVE_C].cwd = split_host(buf);
    // else the host current directory is gone: C: starts at its root
    cur_drive = DOS_DRIVE_C;
    ready = true;
}

std::string dos_host_path(int drive, const std::vector<std::string> &comps)
{
    std::string p = drives[drive].root;
    for (const auto &c : comps) {
        if (p.empty() || p.back() != '/')
            p.push_back('/');
        p += c;
    }
    return p;
}

std::string dos_upper(const std::string &s)
{
    std::string u = s;
    for (auto &c : u)
        c = (char)ascii_upper((unsigned char)c);
    return u;
}

namespace
{

// A character DOS allows in a file name (besides the dot).
bool dos_char_ok(unsigned char c)
{
    if (c <= 0x20 || c >= 0x7f)
        return false;
    return strchr("\"*+,./:;<=>?[\\]|", c) == nullptr;
}

} // namespace

int dos_is_dos_name(const std::string &name)
{
    size_t dot = name.find('.');
    std::string base = name.substr(0, dot);
    std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3)
        return 0;
    if (dot != std::string::npos && ext.empty())
        return 0;
    for (unsigned char c : base)
        if (!dos_char_ok(c))
            return 0;
    for (unsigned char c : ext)
        if (!dos_char_ok(c))
            return 0;
    return 1;
}

bool dos_list_dir(const std::string &dirhost, std::vector<std::string> *names)
{
    DIR *d = opendir(dirhost.c_str());
    if (!d)
        return false;
    names->clear();
    while (struct dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        names->push_back(e->d_name);
    }
    closedir(d); // a read-only directory stream: nothing to lose on close
    std::sort(names->begin(), names->end());
    return true;
}

namespace
{

bool is_dir(const std::string &host)
{
    struct stat st;
    return stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string join_host(const std::string &dirhost, const std::string &name)
{
    if (!dirhost.empty() && dirhost.back() == '/')
        return dirhost + name;
    return dirhost + "/" + name;
}

std::string alias_base(const std::string &name)
{
    std::string b;
    for (unsigned char c : name) {
        if (b.size() == 6)
            break;
        if (dos_char_ok(c))
            b.push_back((char)toupper(c));
    }
    if (b.empty())
        b = "DIR";
    return b;
}

std::string make_alias(const std::string &base, unsigned n)
{
    std::string num = std::to_string(n);
    size_t keep = std::min(base.size(), 7 - std::min<size_t>(num.size(), 7));
    return base.substr(0, keep) + "~" + num;
}

// The aliases of the subdirectories of dirhost that need one.
const std::map<std::string, std::string> &aliases_of(const std::string &dirhost)
{
    std::map<std::string, std::string> &mem = alias_memory[dirhost];
    std::vector<std::string> names;
    if (!dos_list_dir(dirhost, &names)) {
        mem.clear();
        return mem;
    }
    std::set<std::string> used;
    std::vector<std::string> need;
    for (const auto &n : names) {
        if (dos_is_dos_name(n))
            used.insert(dos_upper(n));
        else if (is_dir(join_host(dirhost, n)))
            need.push_back(n);
    }
    std::map<std::string, std::string> next;
    for (const auto &n : need) {
        auto it = mem.find(n);
        if (it != mem.end() && used.insert(it->second).second)
            next[n] = it->second;
    }
    for (const auto &n : need) {
        if (next.count(n))
            continue;
        std::string base = alias_base(n);
        for (unsigned i = 1;; i++) {
            std::string a = make_alias(base, i);
            if (used.insert(a).second) {
                next[n] = a;
                break;
            }
        }
    }
    mem = std::move(next);
    return mem;
}

} // namespace

std::string dos_shown_name(const std::string &dirhost, const std::string &name)
{
    std::string shown;
    if (dos_is_dos_name(name)) {
        shown = dos_upper(name);
    } else {
        const auto &al = aliases_of(dirhost);
        auto it = al.find(name);
        shown = it != al.end() ? it->second : make_alias(alias_base(name), 1);
    }
    shown_memory[dirhost][shown] = name;
    return shown;
}

namespace
{

// Finds the host entry of dirhost that the DOS name tok names: the exact
// name, else the first name equal to it without regard to case, else the
// directory whose alias it is.
bool lookup(const std::string &dirhost, const std::string &tok, std::string *hit)
{
    struct stat st;
    if (lstat(join_host(dirhost, tok).c_str(), &st) == 0) {
        *hit = tok;
        return true;
    }
    std::string up = dos_upper(tok);
    std::vector<std::string> names;
    if (!dos_list_dir(dirhost, &names)) {
        auto dir = shown_memory.find(dirhost);
        if (dir == shown_memory.end())
            return false;
        auto it = dir->second.find(up);
        if (it == dir->second.end() || lstat(join_host(dirhost, it->second).c_str(), &st) != 0)
            return false;
        *hit = it->second;
        return true;
    }
    for (const auto &n : names) {
        if (dos_upper(n) == up) {
            *hit = n;
            return true;
        }
    }
    if (tok.find('~') == std::string::npos)
        return false;
    for (const auto &[name, alias] : aliases_of(dirhost)) {
        if (alias == up) {
            *hit = name;
            return true;
        }
    }
    return false;
}

// Characters DOS refuses anywhere in a path component.
bool name_chars_ok(const std::string &t)
{
    if (t.size() > NAME_MAX)
        return false;
    for (unsigned char c : t)
        if (c < 0x20 || c == 0x7f || strchr("*?:\"<>|", c))
            return false;
    return true;
}

bool is_sep(char c)
{
    return c == '\\' || c == '/';
}

} // namespace

int dos_resolve(const char *path, DosPath *out)
{
    dos_ensure_ready();
    if (!path || strnlen(path, DOS_PATH_MAX + 1) > DOS_PATH_MAX)
        return DOS_ENOPATH;
    const char *p = path;
    int drive = cur_drive;
    if (isalpha((unsigned char)p[0]) && p[1] == ':') {
        drive = toupper((unsigned char)p[0]) - 'A';
        p += 2;
    }
    if (!drives[drive].mapped)
        return DOS_ENOPATH;
    std::vector<std::string> comps;
    if (!is_sep(*p))
        comps = drives[drive].cwd;
    std::vector<std::string> toks;
    std::string tok;
    for (; *p; p++) {
        if (!is_sep(*p)) {
            tok.push_back(*p);
        } else if (!tok.empty()) {
            toks.push_back(tok);
            tok.clear();
        }
    }
    // A path ending in a separator names a directory: all its components
    // are directories.
    bool trailing = tok.empty();
    if (!tok.empty())
        toks.push_back(tok);

    bool found = true, bad_name = false;
    for (size_t i = 0; i < toks.size(); i++) {
        const std::string &t = toks[i];
        bool last = i + 1 == toks.size() && !trailing;
        if (t == ".")
            continue;
        if (t == "..") {
            if (comps.empty())
                return DOS_ENOPATH;
            comps.pop_back();
            continue;
        }
        std::string hit;
        bool ok = name_chars_ok(t);
        if (!ok)
            bad_name = true;
        else
            ok = lookup(dos_host_path(drive, comps), t, &hit);
        if (!ok) {
            if (!last)
                return DOS_ENOPATH;
            comps.push_back(t);
            found = false;
            break;
        }
        comps.push_back(hit);
        if (!last && !is_dir(dos_host_path(drive, comps)))
            return DOS_ENOPATH;
    }
    std::string host = dos_host_path(drive, comps);
    if (host.size() >= PATH_MAX)
        return DOS_ENOPATH;
    out->drive = drive;
    out->comps = std::move(comps);
    out->found = found;
    out->bad_name = bad_name;
    out->host = std::move(host);
    return DOS_OK;
}

int dos_get_drive(void)
{
    dos_ensure_ready();
    return cur_drive;
}

int dos_set_drive(int drive)
{
    dos_ensure_ready();
    if (drive >= 0 && drive < DOS_DRIVES && drives[drive].mapped)
        cur_drive = drive;
    return DOS_DRIVES;
}

int dos_get_cwd(int drive, char *buf, size_t size)
{
    dos_ensure_ready();
    int d = drive == 0 ? cur_drive : drive - 1;
    if (d < 0 || d >= DOS_DRIVES || !drives[d].mapped)
        return DOS_EDRIVE;
    std::string s;
    s.push_back((char)('A' + d));
    s += ":\\";
    const auto &cwd = drives[d].cwd;
    std::vector<std::string> above;
    for (size_t i = 0; i < cwd.size(); i++) {
        if (i > 0)
            s.push_back('\\');
        s += dos_shown_name(dos_host_path(d, above), cwd[i]);
        above.push_back(cwd[i]);
    }
    if (!buf || s.size() + 1 > size)
        return DOS_ENOPATH;
    memcpy(buf, s.c_str(), s.size() + 1);
    return DOS_OK;
}

int dos_chdir(const char *path)
{
    DosPath r;
    if (!path || !*path)
        return DOS_ENOPATH;
    int rc = dos_resolve(path, &r);
    if (rc != DOS_OK)
        return rc;
    if (!r.found || !is_dir(r.host))
        return DOS_ENOPATH;
    drives[r.drive].cwd = r.comps;
    return DOS_OK;
}

int dos_exists(const char *path)
{
    DosPath r;
    struct stat st;
    if (!path || !*path || dos_resolve(path, &r) != DOS_OK || !r.found)
        return 0;
    return stat(r.host.c_str(), &st) == 0;
}

int dos_same_file(const char *a, const char *b)
{
    DosPath ra, rb;
    struct stat sa, sb;
    if (dos_resolve(a, &ra) != DOS_OK || !ra.found || stat(ra.host.c_str(), &sa) != 0)
        return 0;
    if (dos_resolve(b, &rb) != DOS_OK || !rb.found || stat(rb.host.c_str(), &sb) != 0)
        return 0;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int dos_to_host(const char *dospath, std::string *host)
{
    DosPath r;
    if (!host || dos_resolve(dospath, &r) != DOS_OK || r.bad_name)
        return 0;
    *host = r.host;
    return 1;
}

int dos_map_errno(int err)
{
    switch (err) {
    case ENOENT:
        return DOS_ENOFILE;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return DOS_ENOPATH;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case ENOTEMPTY:
    case EBUSY:
        return DOS_EACCES;
    case EEXIST:
        return DOS_EEXIST;
    case EMFILE:
    case ENFILE:
        return DOS_EMFILE;
    case EBADF:
        return DOS_EBADF;
    case ENOMEM:
        return DOS_ENOMEM;
    default:
        return DOS_EFAIL;
    }
}
