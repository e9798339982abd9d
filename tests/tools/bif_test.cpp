// A prepared .BIF as the map tool reads it: its levels, the parent of every
// boundary row by RECNUM and COUNT, the boundaries of a set matched to the
// rows of their level, and every way a foreign or damaged file is refused.
#include <gtest/gtest.h>

#include <functional>

#include "tests/support/support.h"
#include "tests/tools/view_fixture.h"

namespace
{

using Rows = std::vector<ViewBifRow>;

// Sets only the path, which the error messages begin with, and the rows. The levels stay empty
// until view_bif_levels finds them.
ViewBif bif_of(const Rows &rows)
{
    ViewBif bif;
    bif.path = "CITY.BIF";
    bif.rows = rows;
    return bif;
}

// Levels are numbered from the lowest up, although the level rows are stored highest first: State
// is row 2 and Town row 3 of the file, yet Town is levels[0]. first is a row number counted from
// 1. Town runs from row 4 to the row before State's first, 9 - 4 = 5 rows, and State from row 9 to
// the last row, 11, which makes 3.
TEST(BifLevels, FindsTheLevelsOfAPreparedFile)
{
    ViewBif bif = bif_of(vfix::towns_in_states());
    std::string error;
    ASSERT_TRUE(view_bif_levels(&bif, &error)) << error;
    ASSERT_EQ(bif.levels.size(), 2u);
    EXPECT_EQ(bif.levels[0].label, "Town");
    EXPECT_EQ(bif.levels[0].first, 4);
    EXPECT_EQ(bif.levels[0].rows, 5);
    EXPECT_EQ(bif.levels[0].taken, 5);
    EXPECT_EQ(bif.levels[1].label, "State");
    EXPECT_EQ(bif.levels[1].first, 9);
    EXPECT_EQ(bif.levels[1].rows, 3);
}

// The arguments of vfix::row are name, number, count and recnum. In a level row the count is the
// boundaries taken and recnum the level's first row.
TEST(BifLevels, OneLevelAndAnEmptyLevel)
{
    // One level of two; then two levels whose upper one took nothing.
    ViewBif one = bif_of({vfix::row(PREP_VERSION_TEXT, 0, 1, 2), vfix::row("Town", 0, 2, 3),
                          vfix::row("A", 1, 0, 0), vfix::row("B", 2, 0, 0)});
    std::string error;
    ASSERT_TRUE(view_bif_levels(&one, &error)) << error;
    EXPECT_EQ(one.levels[0].rows, 2);
    // State starts at row 5 of a file of 4 rows. One past the last row is a valid start for a
    // level that holds nothing, and Town then keeps row 4 alone.
    ViewBif empty_top = bif_of({vfix::row(PREP_VERSION_TEXT, 0, 2, 2), vfix::row("State", 0, 0, 5),
                                vfix::row("Town", 0, 1, 4), vfix::row("A", 1, 0, 0)});
    ASSERT_TRUE(view_bif_levels(&empty_top, &error)) << error;
    EXPECT_EQ(empty_top.levels[1].rows, 0);
}

TEST(BifLevels, RefusesWhatIsNotAPreparedFile)
{
    // Each case damages a sound file of 11 rows in one place. The lambdas index rows from 0 while
    // the messages count from 1, so r[9] is row 10 (North). With State moved to row 8 it would
    // hold rows 8 to 11, 4 against the 3 counted; Town would then be wrong too, with 4 rows
    // against 5, but State is the one reported. The upper bound 12 in "rows 4 to 12" is one past
    // the last row, the start an empty level may have.
    const struct {
        const char *what;
        std::function<void(Rows &)> change;
        const char *message;
    } cases[] = {
        {"no rows", [](Rows &r) { r.clear(); }, "holds no rows"},
        {"only Create's row", [](Rows &r) { r = {vfix::row(BIF_VERSION_TEXT, 0, 0, 2)}; },
         "has not been prepared"},
        {"another first row", [](Rows &r) { r[0].name = "Ashford"; },
         "its first row is \"Ashford\", not the version row"},
        {"no levels", [](Rows &r) { r.resize(1), r[0].count = 0; }, "without boundary files"},
        {"more levels than rows", [](Rows &r) { r[0].count = 20; }, "counts 20 levels in 11 rows"},
        {"negative level count", [](Rows &r) { r[0].count = -1; }, "counts -1 levels"},
        {"lowest level not after the level rows", [](Rows &r) { r[2].recnum = 5; },
         "level 1 (Town) starts at row 5, where row 4 was expected"},
        {"upper level inside the lower", [](Rows &r) { r[1].recnum = 8; },
         "level 2 (State) holds 4 rows but counts 3 boundaries taken"},
        {"upper level before the lower", [](Rows &r) { r[1].recnum = 3; },
         "level 2 (State) starts at row 3, outside rows 4 to 12"},
        {"upper level past the end", [](Rows &r) { r[1].recnum = 13; },
         "level 2 (State) starts at row 13, outside rows 4 to 12"},
        {"fewer taken than rows", [](Rows &r) { r[2].count = 3; },
         "level 1 (Town) holds 5 rows but counts 3 boundaries taken"},
        {"children past the lower level", [](Rows &r) { r[9].recnum = 7; },
         "row 10 (North) names rows 7 to 9 as its children, outside level 1 (Town), rows 4 to 8"},
        {"children before the lower level", [](Rows &r) { r[10].recnum = 2; }, "outside level 1"},
        {"negative child count", [](Rows &r) { r[9].count = -2; }, "row 10 (North)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for every case, since change edits the rows in place and damage must not
        // add up.
        Rows rows = vfix::towns_in_states();
        c.change(rows);
        ViewBif bif = bif_of(rows);
        std::string error;
        EXPECT_FALSE(view_bif_levels(&bif, &error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        // rfind with position 0 finds the text only at the very start, so this checks that the
        // message begins with the file's path.
        EXPECT_EQ(error.rfind("CITY.BIF", 0), 0u) << error;
        // A refused file leaves no levels behind, not even those that were found sound before the
        // error.
        EXPECT_TRUE(bif.levels.empty());
    }
}

// The result has one entry for each row of the level, in row order: the index of the parent in
// bif.rows, counted from 0, or -1 for none. North is row 10, so its index is 9; its recnum 5 and
// count 3 claim rows 5 to 7, which are entries 1 to 3.
TEST(BifParents, FollowsRecnumAndCount)
{
    ViewBif bif = bif_of(vfix::towns_in_states());
    std::string error;
    ASSERT_TRUE(view_bif_levels(&bif, &error)) << error;
    std::vector<int32_t> parent;
    ASSERT_TRUE(view_bif_parents(bif, 0, &parent, &error)) << error;
    // Rows 4-8: Lonely in none, Ashford, Brook, Dale in North (row 10),
    // Cedar in South (row 11).
    EXPECT_EQ(parent, (std::vector<int32_t>{-1, 9, 9, 9, 10}));
    ASSERT_TRUE(view_bif_parents(bif, 1, &parent, &error)) << error;
    EXPECT_EQ(parent, (std::vector<int32_t>{-1, -1, -1})); // the highest level
}

TEST(BifParents, TwoRowsOfOneNumberShareTheirChildren)
{
    // Two states numbered 10 both name the run of towns whose parent is 10;
    // the first keeps them.
    Rows rows = vfix::towns_in_states();
    // Row 9 now has North's number and claims the same rows 5 to 7. Entries 1 to 3 therefore give
    // index 8 instead of 9, and Cedar stays with South at index 10.
    rows[8] = vfix::row("Other", 10, 3, 5);
    ViewBif bif = bif_of(rows);
    std::string error;
    ASSERT_TRUE(view_bif_levels(&bif, &error)) << error;
    std::vector<int32_t> parent;
    ASSERT_TRUE(view_bif_parents(bif, 0, &parent, &error)) << error;
    EXPECT_EQ(parent, (std::vector<int32_t>{-1, 8, 8, 8, 10}));
}

TEST(BifParents, RefusesOverlappingRuns)
{
    Rows rows = vfix::towns_in_states();
    rows[10] = vfix::row("South", 20, 2, 7); // rows 7-8 overlap North's 5-7
    ViewBif bif = bif_of(rows);
    std::string error;
    // The levels are still found: both runs lie inside Town's rows 4 to 8, and that is all this
    // step asks of them. That they share row 7 comes out only when the parents are worked out.
    ASSERT_TRUE(view_bif_levels(&bif, &error)) << error;
    std::vector<int32_t> parent;
    EXPECT_FALSE(view_bif_parents(bif, 0, &parent, &error));
    EXPECT_NE(error.find("rows 10 and 11 of level 2 (State) name overlapping children"),
              std::string::npos)
        << error;
}

// Finds the levels before each test, as view_match_level is asked about a level by its index. A
// failed ASSERT here keeps the test body from running on a file without levels.
class MatchLevel : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        bif = bif_of(vfix::towns_in_states());
        ASSERT_TRUE(view_bif_levels(&bif, &error)) << error;
    }
    ViewBif bif;
    std::string error;
    std::vector<std::vector<int32_t>> rows_of;
};

TEST_F(MatchLevel, EveryBoundaryFindsItsRow)
{
    ViewSet towns = vfix::towns();
    // rows_of follows the order of the set, not of the file, and holds indices from 0: Dale comes
    // first in the set and is row 7, so its entry is {6}. Each entry is a list because several
    // rows can carry the same name and number.
    ASSERT_TRUE(view_match_level(bif, 0, towns, &rows_of, &error)) << error;
    // Dale, Ashford, Cedar, Brook, Lonely: rows 7, 5, 8, 6, 4.
    std::vector<std::vector<int32_t>> want = {{6}, {4}, {7}, {5}, {3}};
    EXPECT_EQ(rows_of, want);
    ViewSet states = vfix::states();
    EXPECT_TRUE(view_match_level(bif, 1, states, &rows_of, &error)) << error;
}

TEST_F(MatchLevel, RefusesASetOfOtherBoundaries)
{
    // A boundary matches by name and number together, so changing either one leaves a boundary
    // without a row and a row without a boundary. keys is a count of its own beside the
    // boundaries: raising it to 6 is refused although all five names and numbers still match.
    const struct {
        const char *what;
        std::function<void(ViewSet &)> change;
        const char *message;
    } cases[] = {
        {"a boundary renamed", [](ViewSet &s) { s.boundaries[0].name = "Dalby"; },
         "its boundary \"Dalby\" (4) has no row there; row 7 \"Dale\" (4) has no boundary in the "
         "set"},
        {"a number changed", [](ViewSet &s) { s.boundaries[1].number = 9; },
         "its boundary \"Ashford\" (9) has no row there"},
        {"a boundary missing", [](ViewSet &s) { s.boundaries.pop_back(), s.keys--; },
         "row 4 \"Lonely\" (5) has no boundary in the set"},
        {"another count of keys", [](ViewSet &s) { s.keys = 6; },
         "the set gives 6 boundaries to take, the level counts 5"},
        {"many differences",
         [](ViewSet &s) {
             // None of the five numbers matches any more, which gives 5 boundaries without a row
             // and 5 rows without a boundary. Of these 10 differences the message spells out 3 and
             // counts the other 7.
             for (ViewBoundary &b : s.boundaries)
                 b.number += 100;
         },
         "; and 7 more"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ViewSet towns = vfix::towns();
        c.change(towns);
        EXPECT_FALSE(view_match_level(bif, 0, towns, &rows_of, &error));
        // The level is passed as 0 but named as level 1 in the message, which also gives the set's
        // root name and the file.
        EXPECT_NE(error.find("TOWN is not the boundary set of level 1 (Town) of CITY.BIF: "),
                  std::string::npos)
            << error;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
    ViewSet states = vfix::states();
    EXPECT_FALSE(view_match_level(bif, 0, states, &rows_of, &error)); // the wrong level
}

TEST(BoundaryParents, ColoursEveryBoundaryByItsRow)
{
    ViewBif bif = bif_of(vfix::towns_in_states());
    std::string error;
    ASSERT_TRUE(view_bif_levels(&bif, &error)) << error;
    std::vector<int32_t> parent_of;
    ASSERT_TRUE(view_boundary_parents(bif, 0, vfix::towns(), vfix::states(), &parent_of, &error))
        << error;
    // The parents come in the order of the set: Dale, Ashford, Cedar, Brook, Lonely. In the order
    // of the rows they would read -1, 9, 9, 9, 10.
    EXPECT_EQ(parent_of, (std::vector<int32_t>{9, 9, 10, 9, -1}));
}

TEST(BoundaryParents, OneNameAndNumberInTwoParentsGoesByGeometry)
{
    // Two boundaries "Twin" 7, one in each state: Prepare wrote two rows
    // that the name and number cannot tell apart; the label points can.
    ViewBif bif = bif_of({
        vfix::row(PREP_VERSION_TEXT, 0, 2, 2),
        vfix::row("State", 0, 2, 6),
        vfix::row("Town", 0, 2, 4),
        vfix::row("Twin", 7, 0, 0), // parent 10 (bytes 0A ...)
        vfix::row("Twin", 7, 0, 0), // parent 20
        vfix::row("North", 10, 1, 4),
        vfix::row("South", 20, 1, 5),
    });
    std::string error;
    ASSERT_TRUE(view_bif_levels(&bif, &error)) << error;
    ViewSet towns;
    towns.root = "TOWN";
    // The set stores the twins in the opposite order to the rows, the one at x 150 first. Pairing
    // them by position would give {5, 6}, so only a match by place yields the expected {6, 5}.
    towns.boundaries = {vfix::boundary("Twin", 7, {fix::square(140, 40, 20, 20)}, {150, 50}),
                        vfix::boundary("Twin", 7, {fix::square(40, 40, 20, 20)}, {50, 50})};
    towns.keys = 2;
    ViewSet states = vfix::states();
    // The file has two State rows here, so the third state of the fixture's set would find no row.
    states.boundaries.pop_back();
    std::vector<int32_t> parent_of;
    ASSERT_TRUE(view_boundary_parents(bif, 0, towns, states, &parent_of, &error)) << error;
    EXPECT_EQ(parent_of, (std::vector<int32_t>{6, 5})); // South, North
}

TEST(Contains, EvenOddOverStoredRings)
{
    // A point is inside when an odd number of rings surround it. (1,1) lies in the outer square
    // only, while (5,5) lies in both the outer one and the inner one from 3 to 7, which makes two
    // and so outside.
    ViewBoundary b =
        vfix::boundary("Ring", 1, {fix::square(0, 0, 10, 10), fix::square(3, 3, 4, 4)});
    EXPECT_TRUE(view_contains(b, {1, 1}));
    EXPECT_FALSE(view_contains(b, {5, 5})); // in the hole
    EXPECT_FALSE(view_contains(b, {15, 5}));
    EXPECT_TRUE(view_contains(b, {5, 0}));   // bottom edge: inside, as the search has it
    EXPECT_FALSE(view_contains(b, {10, 5})); // right edge: outside
}

class BifFile : public HeadlessTest
{
};

TEST_F(BifFile, ReadsTheRowsOfATable)
{
    vfix::write_bif("CITY.BIF", vfix::towns_in_states());
    ViewBif bif;
    std::string error;
    ASSERT_TRUE(view_read_bif("CITY.BIF", &bif, &error)) << error;
    ASSERT_EQ(bif.rows.size(), 11u);
    EXPECT_EQ(bif.rows[9].name, "North");
    EXPECT_EQ(bif.rows[9].count, 3);
    EXPECT_EQ(bif.rows[9].recnum, 5);
    // view_read_bif finds the levels as well, so no separate call to view_bif_levels is needed
    // after it.
    EXPECT_EQ(bif.levels.size(), 2u);
}

TEST_F(BifFile, RefusesForeignAndDamagedFiles)
{
    vfix::write_bif("CITY.BIF", vfix::towns_in_states());
    std::string good = read_file("CITY.BIF");
    // NAME is the same as in a real file, so the refusal has to come from the fields after it.
    const FieldDef other[2] = {{"NAME", 'C', 40, 0}, {"NUMBER", 'N', 11, 0}};
    ASSERT_EQ(dbf_create("OTHER.DBF", 2, other), DBF_OK);
    // For the cut file the header still counts 11 rows, but the 120 bytes taken off the end reach
    // back into row 9, the first that cannot be read whole.
    const struct {
        const char *what;
        std::string path;
        std::function<void(void)> make;
        const char *message;
    } cases[] = {
        {"missing", "NONE.BIF", [] {}, "NONE.BIF: no such file"},
        {"another table", "OTHER.DBF", [] {},
         "OTHER.DBF is not a boundary information file: its fields are NAME C 40, NUMBER N 11, "
         "not NAME C 40"},
        {"not a table", "TEXT.BIF", [this] { write_file("TEXT.BIF", std::string(300, 'x')); },
         "TEXT.BIF is not a dBASE table, or a damaged one"},
        {"rows cut off", "CUT.BIF",
         [&] { write_file("CUT.BIF", good.substr(0, good.size() - 120)); },
         "CUT.BIF is damaged: row 9 of 11 cannot be read"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Makes the file just before it is read. The first two cases make nothing: one file has to
        // be missing, the other was created above.
        c.make();
        ViewBif bif;
        std::string error;
        EXPECT_FALSE(view_read_bif(c.path, &bif, &error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

} // namespace
