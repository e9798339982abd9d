// DOS drives, current directories, path resolution and DOS names.
//
// Names: every entry of a host directory has exactly one DOS name there,
// and that name leads back to it:
// - an entry whose name DOS can hold, and that is the first in byte order
//   of the entries equal to it without regard to case, keeps its name,
//   upper-cased (of the twins maps/ and MAPS/, MAPS/ keeps MAPS: the one
//   spelled in upper case always sorts first);
// - every other entry, a twin or a name DOS cannot hold, has an alias:
//   the first two characters of its name that DOS allows, upper-cased,
//   four hexadecimal digits of a check value, '~' and 1, then the first
//   three allowed characters of its extension ("Street Maps 2024" ->
//   ST8BAC~1, the twin city.geo -> CI8C86~1.GEO). The check value is
//   taken over the name without its extension when the alias shows that
//   extension whole (so the files of one mapfile keep one root), else over
//   the whole name.
// An alias thus depends only on the entry's own host name: every process
// that reads the directory, whenever it reads it, gives it the same alias,
// whatever its siblings are. Only a clash is settled among the names that
// clash: an alias already held by a DOS name of the directory, or by the
// alias of a name that sorts before it in byte order, counts up
// (CI8C86~2.GEO).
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

int dos_name_char_ok(int c)
{
    if (c <= 0x20 || c >= 0x7f)
        return 0;
    return strchr("\"*+,./:;<=>?[\\]|", c) == nullptr;
}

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
        if (!dos_name_char_ok(c))
            return 0;
    for (unsigned char c : ext)
        if (!dos_name_char_ok(c))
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

// The 16-bit check value of an alias (FNV-1a over the bytes, folded).
unsigned check_value(const std::string &s)
{
    uint32_t h = 2166136261u;
    for (unsigned char c : s) {
        h ^= c;
        h *= 16777619u;
    }
    return (h ^ (h >> 16)) & 0xFFFF;
}

// The first n characters of s that DOS allows, upper-cased.
std::string allowed_chars(const std::string &s, size_t n)
{
    std::string out;
    for (unsigned char c : s) {
        if (out.size() == n)
            break;
        if (dos_name_char_ok(c))
            out.push_back((char)ascii_upper(c));
    }
    return out;
}

// The alias of a host name, counted on to k when a clash has taken the
// ones before (1 without a clash). A leading dot starts no extension.
std::string alias_of(const std::string &name, unsigned k)
{
    size_t dot = name.rfind('.');
    if (dot == 0)
        dot = std::string::npos;
    std::string base = name.substr(0, dot);
    std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    std::string shown_ext = allowed_chars(ext, 3);
    bool ext_whole = !ext.empty() && shown_ext.size() == ext.size();
    char check[5];
    snprintf(check, sizeof check, "%04X", check_value(ext_whole ? base : name));
    std::string num = "~" + std::to_string(k);
    std::string stem = allowed_chars(base, 2) + check;
    stem.resize(std::min(stem.size(), num.size() < 8 ? 8 - num.size() : 0));
    std::string alias = stem + num;
    if (!shown_ext.empty())
        alias += "." + shown_ext;
    return alias;
}

// The DOS name of an entry of a directory that cannot be listed, as far as
// it can be told without the listing: a name DOS can hold keeps it, unless
// its upper-case spelling is another entry there (which then keeps it) or
// was shown for another entry already.
std::string unlisted_name(const std::string &dirhost, const std::string &name)
{
    std::string up = dos_upper(name);
    if (!dos_is_dos_name(name))
        return alias_of(name, 1);
    struct stat own, other;
    if (up != name && lstat(join_host(dirhost, up).c_str(), &other) == 0 &&
        (lstat(join_host(dirhost, name).c_str(), &own) != 0 || own.st_dev != other.st_dev ||
         own.st_ino != other.st_ino))
        return alias_of(name, 1);
    auto dir = shown_memory.find(dirhost);
    if (dir != shown_memory.end()) {
        auto it = dir->second.find(up);
        if (it != dir->second.end() && it->second != name)
            return alias_of(name, 1);
    }
    return up;
}

} // namespace

std::map<std::string, std::string> dos_aliases(const std::vector<std::string> &names)
{
    // Every DOS name kept is taken before any alias is given: an alias
    // never hides a real name, wherever that sorts.
    std::set<std::string> taken;
    std::vector<const std::string *> need;
    for (const auto &n : names)
        if (!dos_is_dos_name(n) || !taken.insert(dos_upper(n)).second)
            need.push_back(&n);
    std::map<std::string, std::string> aliases;
    for (const std::string *n : need) {
        for (unsigned k = 1;; k++) {
            std::string a = alias_of(*n, k);
            if (taken.insert(a).second) {
                aliases[*n] = a;
                break;
            }
        }
    }
    return aliases;
}

std::string dos_shown_name(const std::string &dirhost, const std::string &name)
{
    std::string shown;
    std::vector<std::string> names;
    if (dos_list_dir(dirhost, &names)) {
        auto aliases = dos_aliases(names);
        auto it = aliases.find(name);
        if (it != aliases.end())
            shown = it->second;
        else // kept, or gone from the directory meanwhile
            shown = dos_is_dos_name(name) ? dos_upper(name) : alias_of(name, 1);
    } else {
        shown = unlisted_name(dirhost, name);
    }
    shown_memory[dirhost][shown] = name;
    return shown;
}

namespace
{

// Finds the host entry of dirhost that the name tok names: the exact name,
// else the first name in byte order equal to it without regard to case
// (the one that keeps that DOS name), else the entry whose alias it is.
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
    for (const auto &[name, alias] : dos_aliases(names)) {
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

std::string dos_shown_path(const char *path)
{
    dos_ensure_ready();
    if (!path)
        return std::string();
    if (strnlen(path, DOS_PATH_MAX + 1) > DOS_PATH_MAX)
        return dos_upper(path);
    std::string out;
    const char *p = path;
    int drive = cur_drive;
    if (isalpha((unsigned char)p[0]) && p[1] == ':') {
        drive = toupper((unsigned char)p[0]) - 'A';
        out.push_back((char)toupper((unsigned char)p[0]));
        out.push_back(':');
        p += 2;
    }
    // found: every component so far names an entry, the last one in comps.
    bool found = drives[drive].mapped;
    std::vector<std::string> comps;
    if (found && !is_sep(*p))
        comps = drives[drive].cwd;
    while (*p) {
        if (is_sep(*p)) {
            out.push_back(*p++);
            continue;
        }
        const char *q = p;
        while (*q && !is_sep(*q))
            q++;
        std::string t(p, q);
        p = q;
        if (t == "." || t == "..") {
            if (found && t == "..") {
                if (comps.empty())
                    found = false;
                else
                    comps.pop_back();
            }
            out += t;
            continue;
        }
        std::string dirhost = dos_host_path(drive, comps), hit;
        if (found && name_chars_ok(t) && lookup(dirhost, t, &hit)) {
            out += dos_shown_name(dirhost, hit);
            comps.push_back(hit);
        } else {
            found = false;
            out += dos_upper(t);
        }
    }
    return out;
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
