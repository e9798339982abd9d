// orbndxdump: prints an index file as stored: the header page, then the page
// tree from the root (count fields as on disk, the entries each page really
// holds, children indented below their entries), or with -p every page in
// file order. Reads the file directly; page numbers outside the file,
// cycles and deep trees are reported, not followed.
//
//   orbndxdump [-p] [-k] file      (-k: keys only, one "key|record" a line)
#include <cstring>
#include <set>
#include <vector>

#include "frame/cli.h"
#include "tools/dbfdump/dumputil.h"

namespace
{

// Loads an index file, takes the layout from its first 512 bytes into an Index and prints the
// pages after it. print_page shows one page and, in tree mode, calls itself for each child;
// entries_of limits how many entries it reads and key_text renders each key. The recursion shares
// one vector of the pages between the root and the current page, which serves to detect cycles and
// limit the depth. main must settle entry_size before the first page is printed, because the entry
// limit and offsets depend on it.
struct Index {
    Bytes b;
    uint32_t root, next_free;
    unsigned key_length, max_keys, key_type, entry_size;
    size_t pages;
};

// Type 1 with 8-byte keys is shown as a double, with 17 significant digits so that different
// values stay distinct. Any other combination is printed as text of key_length bytes, which must
// be readable at k.
std::string key_text(const Index &ix, const uint8_t *k)
{
    if (ix.key_type == 1 && ix.key_length == 8) {
        uint64_t u = (uint64_t)get_u32le(k) | ((uint64_t)get_u32le(k + 4) << 32);
        double d;
        memcpy(&d, &u, sizeof d);
        char t[40];
        snprintf(t, sizeof t, "%.17g", d);
        return t;
    }
    return printable(k, ix.key_length);
}

// Entries a page holds: its count, one more for an inner page.
unsigned entries_of(const Index &ix, size_t page, bool *inner)
{
    size_t off = page * 512;
    uint32_t n = ix.b.u32(off);
    *inner = ix.b.u32(off + 4) != 0;
    // An inner page with a count of 3 holds 4 entries; a count of 0 stays 0.
    if (*inner && n)
        n++;
    // The count on disk may be anything, so it is cut to what fits after the 4-byte count field:
    // with 20-byte entries 508 / 20 = 25. An entry size of 0 gives no entries and avoids the
    // division.
    unsigned fit = ix.entry_size ? (512 - 4) / ix.entry_size : 0;
    return n > fit ? fit : n;
}

void print_page(const Index &ix, size_t page, int depth, std::vector<size_t> &path, bool keys_only,
                bool recurse)
{
    std::string pad((size_t)depth * 2, ' ');
    // Page 0 is the header, and pages counts whole pages only, so an incomplete last page is
    // outside too.
    if (page == 0 || page >= ix.pages) {
        printf("%spage %zu: outside the file\n", pad.c_str(), page);
        return;
    }
    // Only the pages above this one are compared: a page reached from two different branches is
    // printed twice, not called a cycle.
    for (size_t p : path)
        if (p == page) {
            printf("%spage %zu: already on the path above (cycle)\n", pad.c_str(), page);
            return;
        }
    if (path.size() >= 40) {
        printf("%spage %zu: deeper than 40 levels\n", pad.c_str(), page);
        return;
    }
    bool inner;
    unsigned n = entries_of(ix, page, &inner);
    size_t off = page * 512;
    if (!keys_only)
        printf("%spage %zu: %s, count field %u, %u entries\n", pad.c_str(), page,
               inner ? "inner" : "leaf", ix.b.u32(off), n);
    // Pushed only after the checks that return early, so each push has its pop below.
    path.push_back(page);
    for (unsigned i = 0; i < n; i++) {
        // An entry is the child page, the record number and then the key, at offsets 0, 4 and 8.
        // The second entry of page 2 with 20-byte entries starts at 1024 + 4 + 20 = 1048.
        size_t e = off + 4 + (size_t)i * ix.entry_size;
        uint32_t child = ix.b.u32(e);
        uint32_t recno = ix.b.u32(e + 4);
        std::string key = key_text(ix, ix.b.at(e + 8));
        // Entries that point to a child are left out, so only those without one give a line.
        if (keys_only) {
            if (child == 0)
                printf("%s|%u\n", key.c_str(), recno);
        } else {
            printf("%s  [%u] child %u record %u key '%s'\n", pad.c_str(), i + 1, child, recno,
                   key.c_str());
        }
        if (child && recurse)
            print_page(ix, child, depth + 2, path, keys_only, recurse);
    }
    path.pop_back();
}

} // namespace

const char USAGE[] = "Usage: orbndxdump [-p] [-k] FILE\n"
                     "       orbndxdump --help | --version\n"
                     "Prints a dBASE index file (.NDX layout: .KEY, .BDA ...) as stored: the\n"
                     "header page, then the page tree from the root, children indented below\n"
                     "their entries. Damaged files are shown as far as they go: page numbers\n"
                     "outside the file, cycles and deep trees are reported, not followed.\n"
                     "  -p  every page in file order instead of the tree\n"
                     "  -k  keys only, one \"key|record\" a line\n"
                     "Exit status: 0; 1 when the file cannot be read or its entries cannot be\n"
                     "shown; 2 on a usage error.\n";

int main(int argc, char **argv)
{
    int answered = cli_answer(argc, argv, "orbndxdump", USAGE);
    if (answered >= 0)
        return answered;
    bool all_pages = false, keys_only = false;
    const char *path = nullptr;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "-p"))
            all_pages = true;
        else if (!strcmp(argv[i], "-k"))
            keys_only = true;
        else
            path = argv[i];
    }
    if (!path) {
        fputs(USAGE, stderr);
        return 2;
    }
    std::string s;
    if (!read_whole(path, &s)) {
        fprintf(stderr, "orbndxdump: cannot read %s\n", path);
        return 1;
    }
    if (s.size() < 512) {
        fprintf(stderr, "orbndxdump: %s is shorter than a header page\n", path);
        return 1;
    }
    Index ix{Bytes{s}, 0, 0, 0, 0, 0, 0, s.size() / 512};
    ix.root = ix.b.u32(0);
    ix.next_free = ix.b.u32(4);
    ix.key_length = ix.b.u8(12);
    ix.max_keys = ix.b.u8(14);
    ix.key_type = ix.b.u8(16);
    ix.entry_size = ix.b.u8(18);
    // A key length of 10 needs entries of at least 18 bytes.
    if (ix.entry_size < ix.key_length + 8)
        ix.entry_size = 0; // entries would overlap: show none
    if (!keys_only) {
        size_t len = strnlen((const char *)ix.b.at(24), 512 - 24);
        printf("%s: %zu bytes, %zu pages\n", path, s.size(), ix.pages);
        // The entry size is read from the file again here, since the one in ix may have been set
        // to 0 above.
        printf("  root %u  next free %u  key length %u  max entries %u  key type %u  entry size "
               "%u\n",
               ix.root, ix.next_free, ix.key_length, ix.max_keys, ix.key_type, ix.b.u8(18));
        printf("  expression '%s'\n", printable(ix.b.at(24), len).c_str());
    }
    // The header has been printed by now unless -k was given, so a bad entry size can still be
    // seen.
    if (!ix.entry_size)
        return 1;
    std::vector<size_t> trail;
    // Without recursion the trail is empty again after each page, so one vector serves the whole
    // loop.
    if (all_pages) {
        for (size_t p = 1; p < ix.pages; p++)
            print_page(ix, p, 1, trail, keys_only, false);
    } else {
        print_page(ix, ix.root, 1, trail, keys_only, true);
    }
    return 0;
}
