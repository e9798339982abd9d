// The SVG map's parts: the fit of the map into its rectangle, path data in
// tenths of a pixel with points closer than 0.4 pixels left out, distinct
// colours, label placement, and the picture's groups and legend.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "tests/tools/view_fixture.h"
#include "tools/bndview/svgmap.h"

namespace
{

// The tests check the drawing of the SVG map from its small steps up to the whole picture. The
// first ones call the fit, the path writer, the palette and the label placement with numbers small
// enough to work out by hand. The SvgPicture tests then fill one SvgMap from two sets in memory,
// let svg_write make the text and search that text for tags, titles and legend lines. No SVG
// parser is used, so nesting is judged by the order in which pieces of text appear.
size_t count(const std::string &s, const std::string &what)
{
    size_t n = 0;
    // The next search starts one character after the last match and not behind its end, so matches
    // that overlap would be counted too.
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
        n++;
    return n;
}

TEST(SvgFit, CentresTheMapAndFlipsY)
{
    // The scale is the smaller of 100 / 200 and 100 / 100, so the width decides. The map is then
    // 50 pixels high, which leaves 25 above and below: its top edge lies at 20 + 25 = 45.
    SvgTransform t = svg_fit(BndBox{0, 0, 200, 100}, 10, 20, 100, 100);
    EXPECT_DOUBLE_EQ(t.k, 0.5);
    EXPECT_DOUBLE_EQ(t.ox, 10);
    EXPECT_DOUBLE_EQ(t.oy, 45); // 50 pixels of map in 100, centred
    std::string d;
    svg_path(&d, {{{0, 0}, {200, 0}, {200, 100}, {0, 0}}}, t);
    // Map y grows upwards and picture y downwards, so (0, 0) lands at the bottom: 45 + 100 * 0.5 =
    // 95. After the l the steps are relative, and a minus sign also serves as the separator, as in
    // 0-50-100.
    EXPECT_EQ(d, "M10 95l100 0 0-50-100 50z");
    SvgTransform dot = svg_fit(BndBox{5, 5, 5, 5}, 0, 0, 100, 100); // a single point
    // A box without width or height gives nothing to divide by, so the scale falls back to 1.
    EXPECT_DOUBLE_EQ(dot.k, 1);
}

TEST(SvgPath, TenthsOfAPixelAndNothingSmaller)
{
    SvgTransform t; // k = 1, no offset: x' = x, y' = -y
    // In the expected paths each ring starts with an absolute M and goes on with relative steps;
    // the step back to the first point is written out before the z.
    const struct {
        const char *what;
        std::vector<ViewRing> rings;
        const char *d;
    } cases[] = {
        {"a square", {fix::square(0, 0, 10, 5)}, "M0 0l10 0 0-5-10 0 0 5z"},
        {"two rings",
         {fix::square(0, 0, 1, 1), fix::square(5, 5, 1, 1)},
         "M0 0l1 0 0-1-1 0 0 1zM5-5l1 0 0-1-1 0 0 1z"},
        {"an empty ring left out", {{}, {{3, 3}, {4, 3}, {3, 3}}}, "M3-3l1 0-1 0z"},
        {"a point repeated", {{{0, 0}, {0, 0}, {2, 0}, {2, 0}, {0, 0}}}, "M0 0l2 0-2 0z"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string d;
        svg_path(&d, c.rings, t);
        EXPECT_EQ(d, c.d);
    }
    // At a tenth of a unit per pixel: 0.3 pixels are left out, 0.4 kept,
    // and the last point always written.
    t.k = 0.1;
    std::string d;
    // In pixels the points lie at 0, 0.3, 0.7, 0.8 and (0.9, -0.1). Steps count from the last
    // point written, so the first is 0.7 and not 0.4. The last point is just 0.2 and 0.1 away, yet
    // it is kept.
    svg_path(&d, {{{0, 0}, {3, 0}, {7, 0}, {8, 0}, {9, 1}}}, t);
    EXPECT_EQ(d, "M0 0l0.7 0 0.2-0.1z");
}

TEST(SvgPalette, DistinctColoursApartFromTheFixedOnes)
{
    std::vector<std::string> p = svg_palette(3000);
    // A std::set drops duplicates, so equal sizes mean that no colour comes twice.
    std::set<std::string> seen(p.begin(), p.end());
    EXPECT_EQ(seen.size(), p.size());
    std::regex hex("#[0-9a-f]{6}");
    for (const std::string &c : p)
        ASSERT_TRUE(std::regex_match(c, hex)) << c;
    for (const char *fixed : {"#ffffff", "#000000", "#d62728", "#c6dbef", "#555555", "#222222"})
        EXPECT_EQ(seen.count(fixed), 0u) << fixed;
    // A short palette is the start of a longer one, so a colour depends on its place and not on
    // how many were asked for.
    EXPECT_EQ(svg_palette(5), std::vector<std::string>(p.begin(), p.begin() + 5));
}

TEST(SvgLabels, OnlyWhereNoOtherLabelIs)
{
    SvgLabels l;
    EXPECT_TRUE(svg_place_label(&l, {10, 10, 60, 22}));
    // The boxes are left, top, right, bottom. This one shares x 50 to 60 and y 20 to 22 with the
    // first.
    EXPECT_FALSE(svg_place_label(&l, {50, 20, 90, 30})); // overlaps
    EXPECT_TRUE(svg_place_label(&l, {60, 10, 100, 22})); // touches only
    EXPECT_TRUE(svg_place_label(&l, {10, 22, 60, 30}));  // touches only
    EXPECT_FALSE(svg_place_label(&l, {0, 0, 500, 500})); // over every cell
    EXPECT_TRUE(svg_place_label(&l, {300, 300, 420, 320}));
    // Only the four accepted boxes are kept; a refused one must not block the labels that follow.
    EXPECT_EQ(l.placed.size(), 4u);
}

// Four towns under three states, set up afresh for each test. The map holds pointers to the two
// sets, so they are members here and live as long as it does.
class SvgPicture : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        towns.root = "TOWN";
        towns.boundaries = {
            vfix::boundary("Ashford", 1, {fix::square(10, 10, 30, 30)}, {25, 25}),
            vfix::boundary("Brook", 2, {fix::square(50, 10, 30, 30)}, {65, 25}),
            vfix::boundary("Cedar <&>", 3, {fix::square(110, 10, 30, 30)}, {125, 25}),
            vfix::boundary("Lonely", 5, {fix::square(900, 900, 10, 10)}, {905, 905}),
        };
        states = vfix::states();
        m.title = "CITY.BIF: Town by State";
        m.subtitle = "Levels, lowest first: Town (4), State (3)";
        m.level_label = "Town";
        m.parent_label = "State";
        m.coloured = &towns;
        m.upper = &states;
        // Name, number, count of towns, and the row that appears as data-row.
        m.parents = {{"North", 10, 2, 8}, {"South", 20, 1, 9}, {"Empty", 30, 0, 10}};
        // One entry for each town, in the order of towns.boundaries: an index into parents, or
        // SVG_LOST for a town without a state.
        m.group = {0, 0, 1, SVG_LOST};
    }
    ViewSet towns, states;
    SvgMap m;
    std::string svg;
};

TEST_F(SvgPicture, EveryBoundaryOnceInItsParentsGroup)
{
    svg_write(m, &svg);
    EXPECT_NE(svg.find("width=\"1200\" height=\"800\" viewBox=\"0 0 1200 800\""),
              std::string::npos);
    std::vector<std::string> colours = svg_palette(3);
    size_t north = svg.find("<g class=\"parent\" data-row=\"8\" data-number=\"10\" fill=\"" +
                            colours[0] + "\">");
    size_t south = svg.find("<g class=\"parent\" data-row=\"9\" data-number=\"20\" fill=\"" +
                            colours[1] + "\">");
    size_t lost = svg.find("<g class=\"lost\" fill=\"url(#lost)\">");
    size_t outlines = svg.find("<g id=\"outlines\"");
    ASSERT_NE(north, std::string::npos);
    ASSERT_NE(south, std::string::npos);
    ASSERT_NE(lost, std::string::npos);
    // A title after the opening tag of its group and before the next one counts as inside it. A
    // missing title gives npos, which is larger than any position and would pass this line; the
    // counts below catch that for Ashford.
    EXPECT_LT(north, svg.find("<title>Ashford (1)</title>"));
    EXPECT_LT(svg.find("<title>Brook (2)</title>"), south);
    EXPECT_LT(south, svg.find("<title>Cedar &lt;&amp;&gt; (3)</title>"));
    EXPECT_LT(lost, svg.find("<title>Lonely (5)</title>"));
    EXPECT_LT(svg.find("<title>Lonely (5)</title>"), outlines);
    EXPECT_EQ(svg.find("data-row=\"10\""), std::string::npos); // Empty has no towns to fill
    for (const char *t : {"Ashford (1)", "Brook (2)", "Lonely (5)", "North (10)", "Empty (30)"})
        EXPECT_EQ(count(svg, std::string("<title>") + t + "</title>"), 1u) << t;
    // Four towns filled and three states outlined.
    EXPECT_EQ(count(svg, "<path "), 7u);
    EXPECT_NE(svg.find(">North (10): 2</text>"), std::string::npos);
    EXPECT_NE(svg.find(">Empty (30): 0</text>"), std::string::npos);
    EXPECT_NE(svg.find(">not in any State: 1</text>"), std::string::npos);
    EXPECT_NE(svg.find(">Lonely (5)</text>"), std::string::npos);
}

TEST_F(SvgPicture, TheHighestLevelInOneColour)
{
    m.coloured = &states;
    m.upper = nullptr;
    m.parents.clear();
    m.parent_label.clear();
    m.level_label = "State";
    // The list must match the new coloured set, which has three boundaries and not the four of
    // SetUp.
    m.group.assign(3, SVG_PLAIN);
    svg_write(m, &svg);
    EXPECT_NE(svg.find("<g class=\"plain\" fill=\"#c6dbef\">"), std::string::npos);
    // Without an upper set there is nothing to draw outlines from.
    EXPECT_EQ(svg.find("<g id=\"outlines\""), std::string::npos);
    EXPECT_NE(svg.find(">3 boundaries</text>"), std::string::npos);
}

TEST_F(SvgPicture, ALegendTooLongIsCut)
{
    // At 200 pixels there is no room for 63 parents and 31 lost towns, so both lists of the legend
    // have to be cut.
    m.height = 200;
    for (int i = 0; i < 60; i++)
        m.parents.push_back({"P" + std::to_string(i), 100 + i, 0, 11 + i});
    for (int i = 0; i < 30; i++) {
        towns.boundaries.push_back(
            vfix::boundary("L" + std::to_string(i), 200 + i, {fix::square(i * 10, 500, 5, 5)}));
        // A town added to the set needs its entry here too, or the two lists would no longer line
        // up.
        m.group.push_back(SVG_LOST);
    }
    svg_write(m, &svg);
    EXPECT_NE(svg.find(" more State boundaries</text>"), std::string::npos);
    EXPECT_NE(svg.find(">not in any State: 31</text>"), std::string::npos);
    std::smatch more;
    // Starts at the heading of the lost towns, so that the match below cannot come from the list
    // of states. It is a named string because the match results point into it.
    std::string rest = svg.substr(svg.find("not in any State"));
    ASSERT_TRUE(std::regex_search(rest, more, std::regex("and ([0-9]+) more</text>")));
    // The legend stays inside the picture.
    std::regex y("<text x=\"[0-9.]+\" y=\"([0-9.]+)\"");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), y); it != std::sregex_iterator();
         ++it)
        EXPECT_LE(std::stod((*it)[1]), 200.0);
}

} // namespace
