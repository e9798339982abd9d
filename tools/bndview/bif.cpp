// Reading a prepared boundary information file and following its rows:
// which rows make up each level, which rows of the level below each
// boundary row names as its children (RECNUM, COUNT), and which boundary
// of a set each row stands for (name and number).
//
// The rows of a .BIF after Prepare with n levels (row numbers from 1):
//
//   row        NAME                    NUMBER  COUNT              RECNUM
//   1          PREP_VERSION_TEXT       0       n                  2
//   2 .. n+1   label of level n-1 .. 0 0       .BDA keys taken    first row of the level
//   n+2 ..     one row per boundary,   number  children           first child's row
//              level 0 first
//
// A row without children has COUNT 0 (its RECNUM is then not a row).
#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "dbf/dbf.h"
#include "geo/mapfile.h"
#include "geo/prep.h"
#include "platform/dos.h"
#include "tools/bndview/view.h"
#include "tools/bndview/view_int.h"

namespace
{

// Turns a prepared .BIF into rows and levels in memory, then tells which rows stand for a set's
// boundaries and which row one level up is the parent of each. view_read_bif loads the rows and
// passes them to view_bif_levels, which checks the level ranges and child runs. view_bif_parents,
// view_match_level and view_boundary_parents index by those ranges without testing them again, so
// they need a ViewBif that passed. Rows are numbered from 1 in the file and from 0 in bif.rows,
// hence the many - 1 and + 1. A failure returns false with its reason in *error.
std::string num(int64_t v)
{
    return std::to_string(v);
}

// Levels count from 0 in the code and from 1 in messages: index 0 with label TRACT reads "level 1
// (TRACT)".
std::string level_name(const ViewBif &bif, int level)
{
    return "level " + num(level + 1) + " (" + bif.levels[level].label + ")";
}

// Key of a row or boundary: the name, a NUL, the number's four bytes.
std::string key_of(const std::string &name, int32_t number)
{
    std::string k = name;
    k.push_back('\0');
    // The number goes in as this machine's own bytes, so a key serves for comparison in memory and
    // not for storing.
    k.append(reinterpret_cast<const char *>(&number), sizeof number);
    return k;
}

std::string shown(const std::string &name, int32_t number)
{
    return "\"" + view_utf8(name) + "\" (" + num(number) + ")";
}

// Order, names, types and lengths must all agree with bif_fields. view_read_bif depends on this
// when it takes the values from fixed offsets in the record.
bool fields_match(const TableFile *t)
{
    if (t->field_count != BIF_FIELD_COUNT)
        return false;
    for (int i = 0; i < BIF_FIELD_COUNT; i++) {
        const FieldDef &a = t->fields[i], &b = bif_fields[i];
        if (strcmp(a.name, b.name) != 0 || a.type != b.type || a.length != b.length)
            return false;
    }
    return true;
}

std::string fields_text(const TableFile *t)
{
    std::string s;
    for (int i = 0; i < t->field_count; i++) {
        const FieldDef &f = t->fields[i];
        s += std::string(i ? ", " : "") + std::string(f.name, strnlen(f.name, 11)) + " " +
             std::string(1, f.type) + " " + num(f.length);
    }
    return s;
}

} // namespace

// Fills rows in file order and leaves the meaning of them to view_bif_levels. After a false return
// levels is empty, but rows may hold what was read before the failure.
bool view_read_bif(const std::string &path, ViewBif *bif, std::string *error)
{
    bif->path = path;
    bif->rows.clear();
    bif->levels.clear();
    std::string dos;
    // A full path of 256 characters or more is replaced by the bare file name, after a dos_chdir
    // to the file's directory.
    if (!view_dos_path(path, 256, &dos, error))
        return false;
    if (!dos_exists(dos.c_str())) {
        *error = path + ": no such file";
        return false;
    }
    TableFile *t;
    if (dbf_open(dos.c_str(), &t) != DBF_OK) {
        if (dbf_error == 202)
            *error =
                path + " cannot be opened for reading and writing (the table reader needs both)";
        else
            *error =
                path + " is not a dBASE table, or a damaged one (error " + num(dbf_error) + ")";
        return false;
    }
    // Declared once the open has succeeded, so each return below closes the table, the failing
    // ones included.
    struct Closer {
        TableFile *t;
        ~Closer() { (void)dbf_close(t); } // nothing was written: nothing to lose
    } closer{t};
    if (!fields_match(t)) {
        *error = path + " is not a boundary information file: its fields are " + fields_text(t) +
                 ", not NAME C 40, NUMBER C 4, COUNT C 4, RECNUM C 4";
        return false;
    }
    int32_t count = 0;
    if (dbf_record_count(t, &count) != DBF_OK) {
        *error = path + " is damaged (error " + num(dbf_error) + ")";
        return false;
    }
    // The deleted mark is fetched but not consulted: each row read keeps its place, so that rows[i
    // - 1] is row i and the row numbers stored in RECNUM stay right.
    for (int32_t i = 1; i <= count; i++) {
        uint8_t body[sizeof(BifRecord)];
        uint8_t deleted = 0;
        if (dbf_read_record(t, i, body, &deleted) != DBF_OK) {
            *error = path + " is damaged: row " + num(i) + " of " + num(count) +
                     " cannot be read (error " + num(dbf_error) + ")";
            return false;
        }
        ViewBifRow row;
        // A name that fills all 40 bytes has no NUL after it, so the length is bounded. The
        // offsets below follow from the field lengths: 40, then 40 + 4 = 44, then 48.
        row.name.assign(reinterpret_cast<const char *>(body), strnlen((const char *)body, 40));
        row.number = dbf_get_long(body + 40);
        row.count = dbf_get_long(body + 44);
        row.recnum = dbf_get_long(body + 48);
        bif->rows.push_back(std::move(row));
    }
    return view_bif_levels(bif, error);
}

// Needs path and rows filled in. The checks build on one another: the version row gives the level
// count, the count gives the level rows, these give the row ranges, and only then can child runs
// be compared with the level below. Each false return leaves levels empty.
bool view_bif_levels(ViewBif *bif, std::string *error)
{
    const std::string &path = bif->path;
    const std::vector<ViewBifRow> &rows = bif->rows;
    const int64_t total = (int64_t)rows.size();
    bif->levels.clear();
    if (total == 0) {
        *error = path + " holds no rows: not a boundary information file";
        return false;
    }
    const ViewBifRow &v = rows[0];
    if (v.name == BIF_VERSION_TEXT) {
        *error = path + " has not been prepared for address matching (its first row is the " +
                 "one Create writes)";
        return false;
    }
    if (v.name != PREP_VERSION_TEXT) {
        *error = path + " is not a boundary information file: its first row is \"" +
                 view_utf8(v.name) + "\", not the version row";
        return false;
    }
    const int64_t n = v.count;
    if (n == 0) {
        *error = path + " was prepared without boundary files: it has no levels";
        return false;
    }
    // The level rows follow the version row, so n of them need n + 1 rows in all: a file of 5 rows
    // can have at most 4 levels. This keeps rows[n - i] below inside the vector.
    if (n < 0 || n > total - 1) {
        *error = path + " is damaged: its version row counts " + num(n) + " levels in " +
                 num(total) + " rows";
        return false;
    }
    for (int64_t i = 0; i < n; i++) {
        // The file lists the highest level first and levels holds the lowest first. With n = 2, i
        // = 0 takes rows[2] (row 3) and i = 1 takes rows[1] (row 2).
        const ViewBifRow &r = rows[n - i];
        bif->levels.push_back(ViewLevel{r.name, r.count, r.recnum, 0});
    }
    // Each level's rows run up to the next level's first row, the last
    // level's to the end of the file; the lowest starts right after the
    // level rows.
    for (int64_t i = 0; i < n; i++) {
        ViewLevel &l = bif->levels[i];
        // With n = 2 the lowest level must start at row 4 exactly. A higher level may start where
        // the one below starts, or at total + 1, which makes an empty level. The starts thus never
        // decrease, and the subtraction in the next loop cannot give a negative size.
        int64_t lo = i == 0 ? n + 2 : (int64_t)bif->levels[i - 1].first;
        if (l.first < lo || l.first > total + 1 || (i == 0 && l.first != lo)) {
            *error = path + " is damaged: " + level_name(*bif, (int)i) + " starts at row " +
                     num(l.first) + ", " +
                     (i == 0 ? "where row " + num(lo) + " was expected"
                             : "outside rows " + num(lo) + " to " + num(total + 1));
            bif->levels.clear();
            return false;
        }
    }
    for (int64_t i = 0; i < n; i++) {
        ViewLevel &l = bif->levels[i];
        // With 10 rows and levels starting at rows 4 and 9, the sizes are 9 - 4 = 5 and 11 - 9 =
        // 2.
        l.rows = (int32_t)((i + 1 < n ? (int64_t)bif->levels[i + 1].first : total + 1) - l.first);
        // More taken than rows is accepted: view_match_level compares taken with the set's key
        // count, and that counts repeated keys which name the same record.
        if (l.taken < l.rows) {
            *error = path + " is damaged: " + level_name(*bif, (int)i) + " holds " + num(l.rows) +
                     " rows but counts " + num(l.taken) + " boundaries taken";
            bif->levels.clear();
            return false;
        }
    }
    // Every run of children lies inside the level below.
    for (int64_t i = 1; i < n; i++) {
        const ViewLevel &l = bif->levels[i], &below = bif->levels[i - 1];
        for (int64_t r = l.first; r < (int64_t)l.first + l.rows; r++) {
            const ViewBifRow &row = rows[r - 1];
            // Both ends are inclusive and computed in 64 bits, so a large RECNUM plus COUNT cannot
            // overflow. If the level below has rows 4 to 8, RECNUM 6 with COUNT 3 ends at 8 and
            // passes; COUNT 4 ends at 9 and is refused.
            int64_t lo = row.recnum, hi = (int64_t)row.recnum + row.count - 1;
            if (row.count < 0 ||
                (row.count > 0 && (lo < below.first || hi >= (int64_t)below.first + below.rows))) {
                *error = path + " is damaged: row " + num(r) + " (" + view_utf8(row.name) +
                         ") names rows " + num(lo) + " to " + num(hi) + " as its children, " +
                         "outside " + level_name(*bif, (int)(i - 1)) + ", rows " +
                         num(below.first) + " to " + num((int64_t)below.first + below.rows - 1);
                bif->levels.clear();
                return false;
            }
        }
    }
    return true;
}

// Inverts the child runs of the level above. (*parent)[k] belongs to row first + k of this level
// and holds an index into bif.rows, or -1 where no row names it as a child. The top level gets -1
// throughout. level must be a valid index.
bool view_bif_parents(const ViewBif &bif, int level, std::vector<int32_t> *parent,
                      std::string *error)
{
    const ViewLevel &l = bif.levels[level];
    parent->assign(l.rows, -1);
    if (level + 1 >= (int)bif.levels.size())
        return true;
    const ViewLevel &up = bif.levels[level + 1];
    struct Run {
        int64_t lo, hi; // children rows lo .. hi - 1
        int32_t row;    // index into bif.rows
    };
    std::vector<Run> runs;
    for (int64_t r = up.first; r < (int64_t)up.first + up.rows; r++) {
        const ViewBifRow &row = bif.rows[r - 1];
        if (row.count > 0)
            runs.push_back(Run{row.recnum, (int64_t)row.recnum + row.count, (int32_t)(r - 1)});
    }
    // Sorted by start, an overlap shows up between a run and the last one kept, so one pass is
    // enough. Equal starts go by row, which lets the lowest row keep children that are named
    // twice.
    std::sort(runs.begin(), runs.end(), [](const Run &a, const Run &b) {
        return a.lo != b.lo ? a.lo < b.lo : a.row < b.row;
    });
    const Run *prev = nullptr;
    for (const Run &run : runs) {
        if (prev && run.lo == prev->lo && run.hi == prev->hi)
            continue; // the same children again: the first row keeps them
        // hi is one past the end: runs 4 to 7 and 7 to 9 only touch and pass, while 4 to 7 and 6
        // to 9 share row 6 and fail.
        if (prev && run.lo < prev->hi) {
            *error = bif.path + " is damaged: rows " + num(prev->row + 1) + " and " +
                     num(run.row + 1) + " of " + level_name(bif, level + 1) +
                     " name overlapping children";
            return false;
        }
        for (int64_t k = run.lo; k < run.hi; k++)
            (*parent)[k - l.first] = run.row;
        prev = &run;
    }
    return true;
}

bool view_match_level(const ViewBif &bif, int level, const ViewSet &set,
                      std::vector<std::vector<int32_t>> *rows_of, std::string *error)
{
    const ViewLevel &l = bif.levels[level];
    std::unordered_map<std::string, std::vector<int32_t>> by_key;
    for (int64_t r = l.first; r < (int64_t)l.first + l.rows; r++) {
        const ViewBifRow &row = bif.rows[r - 1];
        by_key[key_of(row.name, row.number)].push_back((int32_t)(r - 1));
    }
    std::vector<std::string> problems;
    size_t more = 0;
    // Three problems are quoted and the rest only counted: five give three texts and "and 2 more".
    auto problem = [&](const std::string &text) {
        if (problems.size() < 3)
            problems.push_back(text);
        else
            more++;
    };
    rows_of->assign(set.boundaries.size(), {});
    std::unordered_set<std::string> seen;
    for (size_t b = 0; b < set.boundaries.size(); b++) {
        const ViewBoundary &bd = set.boundaries[b];
        std::string k = key_of(bd.name, bd.number);
        auto it = by_key.find(k);
        if (it == by_key.end()) {
            problem("its boundary " + shown(bd.name, bd.number) + " has no row there");
            continue;
        }
        (*rows_of)[b] = it->second;
        seen.insert(k);
    }
    for (int64_t r = l.first; r < (int64_t)l.first + l.rows; r++) {
        const ViewBifRow &row = bif.rows[r - 1];
        std::string k = key_of(row.name, row.number);
        if (!seen.count(k)) {
            problem("row " + num(r) + " " + shown(row.name, row.number) +
                    " has no boundary in the set");
            seen.insert(k); // once per name and number
        }
    }
    // Reached only when names and numbers agree both ways. It finds what that comparison cannot,
    // such as two boundaries of one name and number where the level took one.
    if (problems.empty() && set.keys != l.taken)
        problem("the set gives " + num(set.keys) + " boundaries to take, the level counts " +
                num(l.taken));
    if (problems.empty())
        return true;
    std::string text;
    for (const std::string &p : problems)
        text += (text.empty() ? "" : "; ") + p;
    if (more)
        text += "; and " + num((int64_t)more) + " more";
    *error = set.root + " is not the boundary set of " + level_name(bif, level) + " of " +
             bif.path + ": " + text;
    return false;
}

// Counts crossings over all the rings together, so holes need no special handling: a point in a
// hole that crosses the outer ring once and the hole once has 2 crossings and is outside.
bool view_contains(const ViewBoundary &b, BndPoint p)
{
    int crossings = 0;
    for (const ViewRing &r : b.rings)
        for (size_t j = 1; j < r.size(); j++)
            crossings += bnd_edge_crosses(r[j - 1], r[j], p);
    return crossings & 1;
}

// Gives each boundary of set the index in bif.rows of its parent, or -1 for none. The row lists
// settle most questions without geometry; upper, the set for level + 1, is used only where rows of
// the same name and number have different parents.
bool view_boundary_parents(const ViewBif &bif, int level, const ViewSet &set, const ViewSet &upper,
                           std::vector<int32_t> *parent_of, std::string *error)
{
    std::vector<std::vector<int32_t>> rows_of;
    std::vector<int32_t> parent;
    if (!view_match_level(bif, level, set, &rows_of, error) ||
        !view_bif_parents(bif, level, &parent, error))
        return false;
    const int32_t first = bif.levels[level].first;
    // Filled from the last boundary to the first, so that of several with one name and number the
    // first in upper remains.
    std::unordered_map<std::string, size_t> upper_by_key; // made when first needed
    parent_of->assign(set.boundaries.size(), -1);
    for (size_t b = 0; b < set.boundaries.size(); b++) {
        const std::vector<int32_t> &rs = rows_of[b];
        // rs holds indexes from 0 and first is a row number from 1: index 5 is row 6, and with
        // first = 4 its entry is 2.
        int32_t p0 = parent[rs[0] + 1 - first];
        bool same = std::all_of(rs.begin(), rs.end(),
                                [&](int32_t r) { return parent[r + 1 - first] == p0; });
        if (same) {
            (*parent_of)[b] = p0;
            continue;
        }
        // Boundaries of one name and number in several parents: the row
        // is the one whose parent holds this boundary's label point.
        if (upper_by_key.empty())
            for (size_t u = upper.boundaries.size(); u-- > 0;)
                upper_by_key[key_of(upper.boundaries[u].name, upper.boundaries[u].number)] = u;
        // -2 means nothing chosen yet, as -1 is already a result. If no parent contains the label
        // point, the boundary gets -1 when one of its rows has no parent, otherwise the parent of
        // its first row.
        int32_t chosen = -2;
        bool any_lost = false;
        for (int32_t r : rs) {
            int32_t p = parent[r + 1 - first];
            if (p < 0) {
                any_lost = true;
                continue;
            }
            auto it = upper_by_key.find(key_of(bif.rows[p].name, bif.rows[p].number));
            if (it != upper_by_key.end() &&
                view_contains(upper.boundaries[it->second], set.boundaries[b].label)) {
                chosen = p;
                break;
            }
        }
        (*parent_of)[b] = chosen != -2 ? chosen : any_lost ? -1 : p0;
    }
    return true;
}
