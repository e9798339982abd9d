// DOS find first / find next.
//
// Find first reads the whole directory at once: it keeps the entries that
// match, sorted by their DOS names (an entry's alias where it has one, see
// dos_path.cpp), in a state that the caller's DosFindData points to; find
// next hands them out one by one. States are kept in a registry, so a
// DosFindData that was never filled in, was closed already, or outlived
// dos_reset is recognised and never followed.
//
// Matching follows the 8.3 rules: the pattern and each name are spread into
// 8 name and 3 extension positions, '*' fills the rest of its part with
// '?', and '?' matches any character or none. A pattern without a dot
// whose name part holds a '*' matches any extension ("*" lists everything);
// without a '*' it matches names without an extension only.
#include "platform/dos_int.h"

#include <algorithm>
#include <cstring>
#include <set>

#include <sys/stat.h>

namespace
{
struct FindEntry {
    std::string name;
    uint8_t attr;
    uint32_t size;
};
struct FindState {
    std::vector<FindEntry> entries;
    size_t next;
};

std::set<FindState *> live;

} // namespace

void dos_find_reset(void)
{
    for (FindState *s : live)
        delete s;
    live.clear();
}

namespace
{

void spread(const std::string &part, char *out, size_t width)
{
    size_t j = 0;
    for (size_t i = 0; i < part.size() && j < width; i++) {
        if (part[i] == '*') {
            while (j < width)
                out[j++] = '?';
            break;
        }
        out[j++] = part[i];
    }
}

// The 11 positions of an upper-case name or pattern.
void to_fcb(const std::string &s, bool pattern, char out[11])
{
    memset(out, ' ', 11);
    size_t dot = s.find('.');
    std::string base = s.substr(0, dot);
    spread(base, out, 8);
    if (dot != std::string::npos)
        spread(s.substr(dot + 1), out + 8, 3);
    else if (pattern && base.find('*') != std::string::npos)
        memset(out + 8, '?', 3);
}

bool fcb_match(const char pat[11], const char name[11])
{
    for (int k = 0; k < 11; k++)
        if (pat[k] != '?' && pat[k] != name[k])
            return false;
    return true;
}

void fill(DosFindData *fd, const FindEntry &e)
{
    memset(fd->name, 0, sizeof fd->name);
    memcpy(fd->name, e.name.c_str(), std::min(e.name.size(), sizeof fd->name - 1));
    fd->attr = e.attr;
    fd->size = e.size;
}

void release(DosFindData *fd)
{
    auto it = live.find(static_cast<FindState *>(fd->state));
    if (it != live.end()) {
        delete *it;
        live.erase(it);
        fd->state = nullptr;
    }
}

} // namespace

int dos_find_first(const char *pattern, int attr, DosFindData *fd)
{
    dos_ensure_ready();
    if (!fd)
        return DOS_EFAIL;
    release(fd);
    if (!pattern || strnlen(pattern, DOS_PATH_MAX + 1) > DOS_PATH_MAX)
        return DOS_ENOPATH;
    size_t k = strlen(pattern);
    while (k > 0 && pattern[k - 1] != '\\' && pattern[k - 1] != '/')
        k--;
    if (k == 0 && pattern[0] && pattern[1] == ':')
        k = 2;
    std::string dir(pattern, k), pat = dos_upper(pattern + k);
    DosPath r;
    int rc = dos_resolve(dir.c_str(), &r);
    if (rc != DOS_OK)
        return rc;
    struct stat st;
    if (!r.found || stat(r.host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return DOS_ENOPATH;
    if (pat.empty())
        return DOS_ENOFILE;
    char pfcb[11];
    to_fcb(pat, true, pfcb);

    std::vector<std::string> names;
    if (!dos_list_dir(r.host, &names))
        return DOS_ENOPATH;
    const std::map<std::string, std::string> aliases = dos_aliases(names);
    std::vector<FindEntry> hits;
    for (const auto &n : names) {
        if (n[0] == '.')
            continue;
        std::string host = r.host + (r.host.back() == '/' ? "" : "/") + n;
        if (stat(host.c_str(), &st) != 0)
            continue;
        auto alias = aliases.find(n);
        FindEntry e;
        e.name = alias != aliases.end() ? alias->second : dos_upper(n);
        // A file is listed when DOS can hold its name: under that name, or
        // under its alias when a twin keeps the name.
        if (S_ISREG(st.st_mode) && dos_is_dos_name(n)) {
            e.attr = (st.st_mode & S_IWUSR) ? DOS_ATTR_NORMAL : DOS_ATTR_READONLY;
            e.size = st.st_size > (off_t)UINT32_MAX ? UINT32_MAX : (uint32_t)st.st_size;
        } else if (S_ISDIR(st.st_mode) && (attr & DOS_ATTR_DIR)) {
            e.attr = DOS_ATTR_DIR;
            e.size = 0;
        } else {
            continue;
        }
        char nfcb[11];
        to_fcb(e.name, false, nfcb);
        if (fcb_match(pfcb, nfcb))
            hits.push_back(e);
    }
    if (hits.empty())
        return DOS_ENOFILE;
    std::stable_sort(hits.begin(), hits.end(),
                     [](const FindEntry &a, const FindEntry &b) { return a.name < b.name; });
    FindState *s = new FindState{std::move(hits), 1};
    live.insert(s);
    fill(fd, s->entries[0]);
    fd->state = s;
    return DOS_OK;
}

int dos_find_next(DosFindData *fd)
{
    dos_ensure_ready();
    if (!fd)
        return DOS_EFAIL;
    auto it = live.find(static_cast<FindState *>(fd->state));
    if (it == live.end())
        return DOS_ENOMORE;
    FindState *s = *it;
    if (s->next >= s->entries.size()) {
        release(fd);
        return DOS_ENOMORE;
    }
    fill(fd, s->entries[s->next++]);
    return DOS_OK;
}

void dos_find_close(DosFindData *fd)
{
    if (fd)
        release(fd);
}
