// The boundary set builder: shapefiles written by shpmake, built into sets
// by bndbuild, then opened and searched as orbutil does.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "dbf/dbf.h"
#include "dbf/ndx.h"
#include "geo/bnd.h"
#include "geo/search.h"
#include "platform/bytes.h"
#include "tests/support/support.h"

namespace
{

const std::string tool_dir = ORB_BUILD_DIR;

class BndBuildTest : public HeadlessTest
{
  protected:
    void SetUp() override
    {
        HeadlessTest::SetUp();
        bnd_cache_reset();
        for (const char *t : {"bndbuild", "shpmake"})
            if (!std::filesystem::exists(tool_dir + "/" + t))
                GTEST_SKIP() << t << " is not built in " << tool_dir;
    }
    void TearDown() override
    {
        if (open)
            bnd_close(&set);
        HeadlessTest::TearDown();
    }
    // Runs a tool with the arguments (after the shell commands first);
    // returns its exit status (-1 when a signal ended it), keeps its
    // messages in out.
    int run(const std::string &tool, const std::string &args, const std::string &first = "")
    {
        std::string cmd = first + " exec " + tool_dir + "/" + tool + " " + args + " >out.txt 2>&1";
        int rc = std::system(cmd.c_str());
        std::ifstream f("out.txt");
        std::stringstream ss;
        ss << f.rdbuf();
        out = ss.str();
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    void shapefile(const std::string &name, const std::string &description)
    {
        std::ofstream(name + ".txt") << description;
        ASSERT_EQ(run("shpmake", name + ".txt " + name), 0) << out;
    }
    void open_set(const std::string &root)
    {
        set = BoundarySet{};
        strcpy(set.root, root.c_str());
        ASSERT_EQ(bnd_open(&set), 1);
        open = true;
    }
    int32_t find(double x, double y, double scale)
    {
        return bnd_find_containing(&set, BndPoint{(int32_t)(x * scale), (int32_t)(y * scale)});
    }
    BoundarySet set;
    bool open = false;
    std::string out;
};

// Two squares (one of them given without its closing point), a polygon
// with a hole, and a U whose centroid lies in its notch, outside it.
const char *towns = R"(# towns
field NAME C 30
field TOWNNO N 8
record "West Square" 11
ring 0 0 0 1 1 1 1 0 0 0
record "east square" 12
ring 2 0 2 1 3 1 3 0
record Holed 13
ring 0 2 0 4 2 4 2 2 0 2
ring 0.5 2.5 1.5 2.5 1.5 3.5 0.5 3.5 0.5 2.5
record "1st U" 14
ring 4 0 4 3 7 3 7 0 6 0 6 2 5 2 5 0 4 0
)";

TEST_F(BndBuildTest, BuildsASetThatFindsItsBoundaries)
{
    shapefile("towns", towns);
    ASSERT_EQ(run("bndbuild", "-n name -i TOWNNO -s 1000 towns TOWNS"), 0) << out;
    open_set("TOWNS");
    EXPECT_EQ(set.bdy_value, 4);
    EXPECT_EQ(set.no_bdt, 0);
    int32_t rows = 0;
    ASSERT_EQ(dbf_record_count(set.bdt_table, &rows), DBF_OK);
    EXPECT_EQ(rows, 4);

    const double s = 1000;
    EXPECT_EQ(find(0.5, 0.5, s), 11);
    EXPECT_EQ(find(2.5, 0.5, s), 12);
    EXPECT_EQ(find(1.5, 0.5, s), 0); // between the squares
    EXPECT_EQ(find(0.25, 3, s), 13);
    EXPECT_EQ(find(1, 3, s), 0); // in the hole
    EXPECT_EQ(find(4.5, 1, s), 14);
    EXPECT_EQ(find(5.5, 1, s), 0); // in the U's notch, near its centroid
    EXPECT_EQ(find(5.5, 2.5, s), 14);

    // The .BDA: "initial + name" keys whose record numbers are the records'
    // offsets; every label point lies inside its own boundary.
    ASSERT_EQ(ndx_rewind(set.bda_index), DBF_OK);
    uint8_t key[41];
    int32_t recno;
    std::vector<std::string> keys;
    std::set<int32_t> numbers;
    while (ndx_next(set.bda_index, key, &recno) == DBF_OK) {
        std::string k((char *)key, sizeof key);
        keys.push_back(k.substr(0, k.find_last_not_of(' ') + 1));
        BoundaryHeader h;
        ASSERT_EQ(bnd_read_header(&set.bdy_file, recno, &h), 1);
        EXPECT_EQ(k.substr(1, strlen(h.name)), h.name);
        EXPECT_EQ(bnd_find_containing(&set, h.label), h.number) << h.name;
        numbers.insert(h.number);
        if (h.number == 12) {
            // The square given without its closing point is stored closed.
            uint8_t count[4], first[8], last[8];
            bnd_read(&set.bdy_file, count, 4, recno + BND_OUTLINE_OFFSET);
            ASSERT_EQ(get_i32le(count), 5);
            bnd_read(&set.bdy_file, first, 8, recno + BND_OUTLINE_OFFSET + 32);
            bnd_read(&set.bdy_file, last, 8, recno + BND_OUTLINE_OFFSET + 32 + 4 * 8);
            EXPECT_EQ(0, memcmp(first, last, 8));
            EXPECT_EQ(get_i32le(first), 2000);
        }
    }
    EXPECT_EQ(keys, (std::vector<std::string>{" 1st U", "Eeast square", "HHoled", "WWest Square"}));
    EXPECT_EQ(numbers, (std::set<int32_t>{11, 12, 13, 14}));
    EXPECT_EQ(set.damaged, 0);
}

// Checks the tree under the node at off: at most four entries per node,
// every box inside its parent's, every leaf at the same depth; counts the
// leaf entries.
void check_node(BoundarySet *set, int32_t off, BndBox parent, int depth, int *leaf_depth,
                int *entries)
{
    uint8_t n[BND_TREE_NODE];
    bnd_read(&set->bdg_file, n, BND_TREE_NODE, off);
    int count = get_i16le(n + 2);
    ASSERT_GE(count, 1);
    ASSERT_LE(count, 4);
    bool leaf = get_u16le(n) != 0;
    if (leaf) {
        if (*leaf_depth == 0)
            *leaf_depth = depth;
        EXPECT_EQ(*leaf_depth, depth);
    }
    for (int i = 0; i < count; i++) {
        const uint8_t *e = n + 4 + i * BND_TREE_ENTRY;
        BndBox b{get_i32le(e + 4), get_i32le(e + 8), get_i32le(e + 12), get_i32le(e + 16)};
        EXPECT_TRUE(b.x1 >= parent.x1 && b.y1 >= parent.y1 && b.x2 <= parent.x2 &&
                    b.y2 <= parent.y2);
        if (leaf)
            ++*entries;
        else
            check_node(set, get_i32le(e), b, depth + 1, leaf_depth, entries);
    }
}

// Grid cells of 10 by 10, numbered from 100: record "Cell i-j" for each.
std::string grid(int columns, int rows)
{
    std::string d = "field NAME C 20\nfield NO N 6\n";
    for (int i = 0; i < columns; i++)
        for (int j = 0; j < rows; j++) {
            std::string x = std::to_string(i * 10), y = std::to_string(j * 10);
            std::string x2 = std::to_string(i * 10 + 10), y2 = std::to_string(j * 10 + 10);
            d += "record \"Cell " + std::to_string(i) + "-" + std::to_string(j) + "\" " +
                 std::to_string(100 + i * rows + j) + "\n";
            d += "ring " + x + " " + y + " " + x + " " + y2 + " " + x2 + " " + y2 + " " + x2 + " " +
                 y + " " + x + " " + y + "\n";
        }
    return d;
}

TEST_F(BndBuildTest, PacksAGridIntoATreeOfFourEntryNodes)
{
    std::string d = grid(9, 7);
    shapefile("grid", d);
    ASSERT_EQ(run("bndbuild", "--name-field NAME --number-field NO -q --no-bdt grid GRID"), 0)
        << out;
    EXPECT_EQ(out, "");
    EXPECT_FALSE(std::filesystem::exists("GRID.BDT"));
    open_set("GRID");
    EXPECT_EQ(set.no_bdt, 1);

    uint8_t root[BND_TREE_ENTRY];
    bnd_read(&set.bdg_file, root, BND_TREE_ENTRY, set.bdg_root);
    BndBox all{get_i32le(root + 4), get_i32le(root + 8), get_i32le(root + 12),
               get_i32le(root + 16)};
    EXPECT_EQ(all.x1, 0);
    EXPECT_EQ(all.y1, 0);
    EXPECT_EQ(all.x2, 90);
    EXPECT_EQ(all.y2, 70);
    int leaf_depth = 0, entries = 0;
    check_node(&set, get_i32le(root), all, 1, &leaf_depth, &entries);
    EXPECT_EQ(entries, 63);
    EXPECT_EQ(leaf_depth, 3); // 63 -> 16 leaves -> 4 nodes -> root

    for (int i = 0; i < 9; i++)
        for (int j = 0; j < 7; j++)
            EXPECT_EQ(find(i * 10 + 5, j * 10 + 5, 1), 100 + i * 7 + j);
    // A shared edge belongs to the cell whose bottom or left edge it is.
    EXPECT_EQ(find(10, 15, 1), 100 + 7 + 1);
    EXPECT_EQ(find(15, 10, 1), 100 + 7 + 1);
    EXPECT_EQ(find(90, 5, 1), 0);
}

TEST_F(BndBuildTest, RefusesBadInputAndLeavesNoFiles)
{
    shapefile("towns", towns);
    struct Case {
        const char *what;
        std::string args;
        int status;
        const char *message;
    };
    const Case cases[] = {
        {"no such name field", "-n TITLE -i TOWNNO towns BAD", 1, "no name field TITLE"},
        {"name field as number", "-n NAME -i NAME towns BAD", 1, "not a 32-bit whole number"},
        {"coordinates too large", "-n NAME -i TOWNNO -s 1e10 towns BAD", 1, "does not fit"},
        {"no shapefile", "-n NAME -i TOWNNO nothere BAD", 1, "cannot open the shapefile"},
        {"missing field option", "-n NAME towns BAD", 2, "Usage: bndbuild"},
        {"bad scale", "-n NAME -i TOWNNO -s -2 towns BAD", 2, "bad scale"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run("bndbuild", c.args), c.status);
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        for (const char *ext : {".BDY", ".BDG", ".BDA", ".BDT"})
            EXPECT_FALSE(std::filesystem::exists(std::string("BAD") + ext)) << ext;
    }
}

// Whatever fails, early (a field, the shapefile) or half-way (a coordinate
// in a later record, a file-size limit while the .BDY is written), the set
// built earlier under that name stays byte for byte, nothing of the new one
// is left beside it, and the failure leaks nothing.
TEST_F(BndBuildTest, AFailureKeepsTheEarlierSet)
{
    shapefile("towns", towns);
    std::string d = grid(20, 20);
    shapefile("big", d);
    d += "record Far 999\nring 0 0 0 1 1e12 1 0 0\n";
    shapefile("late", d);
    ASSERT_EQ(run("bndbuild", "-n NAME -i TOWNNO -s 1000 towns SET"), 0) << out;
    std::vector<std::string> earlier;
    for (const char *ext : {".BDY", ".BDG", ".BDA", ".BDT"})
        earlier.push_back(read_file(std::string("SET") + ext));
    struct Case {
        const char *what;
        std::string args, first;
        const char *message;
    };
    const Case cases[] = {
        {"no such name field", "-n TITLE -i TOWNNO towns SET", "", "no name field TITLE"},
        {"no such shapefile", "-n NAME -i TOWNNO nothere SET", "", "cannot open the shapefile"},
        {"name field as number", "-n NAME -i NAME towns SET", "", "not a 32-bit whole number"},
        {"a later coordinate too large", "-n NAME -i NO late SET", "", "record 401: coordinate"},
        {"a file-size limit", "-n NAME -i NO big SET", "ulimit -f 8;", "cannot write"},
        {"no table, failing", "-n NAME -i NO --no-bdt late SET", "", "does not fit"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run("bndbuild", c.args, c.first), 1) << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        // (The sanitizer build's bndbuild reports a leak on its output.)
        EXPECT_EQ(out.find("LeakSanitizer"), std::string::npos) << out;
        int i = 0;
        for (const char *ext : {".BDY", ".BDG", ".BDA", ".BDT"})
            EXPECT_EQ(read_file(std::string("SET") + ext), earlier[i++]) << ext;
        for (const auto &e : std::filesystem::directory_iterator(tmp))
            EXPECT_EQ(e.path().filename().string().find(".new"), std::string::npos) << e.path();
    }

    // A set that is written replaces the earlier one whole; without a
    // table, the earlier table goes.
    ASSERT_EQ(run("bndbuild", "-n NAME -i NO --no-bdt big SET"), 0) << out;
    EXPECT_FALSE(std::filesystem::exists("SET.BDT"));
    open_set("SET");
    EXPECT_EQ(set.bdy_value, 400);
    EXPECT_EQ(find(5, 5, 1), 100);
}

// An output name that is a directory is refused before anything is
// written.
TEST_F(BndBuildTest, AnOutputThatIsADirectoryIsRefused)
{
    shapefile("towns", towns);
    std::filesystem::create_directory("SET.BDA");
    EXPECT_EQ(run("bndbuild", "-n NAME -i TOWNNO towns SET"), 1);
    EXPECT_NE(out.find("SET.BDA is a directory"), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists("SET.BDY"));
    EXPECT_TRUE(std::filesystem::is_directory("SET.BDA"));
}

TEST_F(BndBuildTest, NullShapesAreLeftOutWithAWarning)
{
    shapefile("some", "field NAME C 10\nfield N N 4\nrecord A 1\nring 0 0 0 1 1 1 1 0 0 0\n"
                      "record Nothing 2\nrecord \"9 Lives\" 9\nring 2 0 2 1 3 1 3 0 2 0\n");
    ASSERT_EQ(run("bndbuild", "-n NAME -i N some SOME"), 0) << out;
    EXPECT_NE(out.find("\"Nothing\") has no outline"), std::string::npos) << out;
    open_set("SOME");
    EXPECT_EQ(set.bdy_value, 2);
    EXPECT_EQ(find(0, 0, 1), 1);
    EXPECT_EQ(find(2, 0, 1), 9);
    ASSERT_EQ(ndx_rewind(set.bda_index), DBF_OK);
    uint8_t key[41];
    int32_t recno;
    ASSERT_EQ(ndx_next(set.bda_index, key, &recno), DBF_OK);
    EXPECT_EQ(std::string((char *)key, 8), " 9 Lives");
    // At scale 1 a unit square holds one grid point that counts as inside,
    // its bottom left corner: the label point is moved there.
    BoundaryHeader h;
    ASSERT_EQ(bnd_read_header(&set.bdy_file, recno, &h), 1);
    EXPECT_EQ(h.label.x, 2);
    EXPECT_EQ(h.label.y, 0);
}

} // namespace
