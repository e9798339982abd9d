// What the export makes of a boundary: closed rings, rings grouped into
// polygons by nesting, numbers that read back as themselves, names in
// UTF-8 with JSON and XML escapes, and whole GeoJSON features.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "tests/tools/view_fixture.h"

namespace
{

using fix::square;

// A ring counts as closed when its last point repeats its first. Closing adds that point, and it
// is counted only for a ring that is kept: the triangle gives closed 1, while the single point,
// the single edge and the empty ring give dropped 3.
TEST(OutputRings, ClosesOpenRingsAndLeavesOutThoseWithoutArea)
{
    ViewBoundary b = vfix::boundary("X", 1,
                                    {
                                        {{0, 0}, {4, 0}, {4, 4}}, // open triangle: closed
                                        square(0, 0, 2, 2),       // closed already
                                        {{1, 1}},                 // one point
                                        {{1, 1}, {2, 2}},         // one edge
                                        {},                       // stored without points
                                    });
    int closed = 0, dropped = 0;
    std::vector<ViewRing> rings = view_output_rings(b, &closed, &dropped);
    ASSERT_EQ(rings.size(), 2u);
    EXPECT_EQ(rings[0], (ViewRing{{0, 0}, {4, 0}, {4, 4}, {0, 0}}));
    EXPECT_EQ(rings[1], square(0, 0, 2, 2));
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(dropped, 3);
}

TEST(NestRings, OuterRingsAndTheirHoles)
{
    const ViewRing big = square(0, 0, 100, 100), hole = square(10, 10, 50, 50),
                   island = square(20, 20, 10, 10), apart = square(200, 0, 10, 10),
                   hole2 = square(70, 70, 10, 10),
                   // a hole whose first corner touches the outer ring
        touching = {{0, 0}, {30, 10}, {10, 30}, {0, 0}};
    // outer and holes are indices into the rings as given, so the stored order does not decide
    // which ring is the hole. Depth does: a ring inside one other is its hole, and a ring inside
    // two, like the island, starts a polygon of its own. Two equal rings do not hold each other
    // and stay two polygons.
    const struct {
        const char *what;
        std::vector<ViewRing> rings;
        std::vector<ViewPolygon> want;
    } cases[] = {
        {"one ring", {big}, {{0, {}}}},
        {"a hole", {big, hole}, {{0, {1}}}},
        {"hole stored first", {hole, big}, {{1, {0}}}},
        {"two parts", {big, apart}, {{0, {}}, {1, {}}}},
        {"an island in a lake", {big, hole, island}, {{0, {1}}, {2, {}}}},
        {"two holes and a part", {apart, big, hole2, hole}, {{0, {}}, {1, {2, 3}}}},
        {"a hole touching its outer ring", {big, touching}, {{0, {1}}}},
        {"the same ring twice", {apart, apart}, {{0, {}}, {1, {}}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<ViewPolygon> got = view_nest_rings(c.rings);
        // Stops here when the counts differ, as the loop indexes want by the positions of got.
        ASSERT_EQ(got.size(), c.want.size());
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].outer, c.want[i].outer);
            EXPECT_EQ(got[i].holes, c.want[i].holes);
        }
    }
}

TEST(Number, ShortestTextThatReadsBack)
{
    // Minus zero is written as plain 0, and a whole number gets no decimal point.
    const struct {
        double v;
        const char *text;
    } cases[] = {
        {0, "0"},        {-0.0, "0"},
        {12, "12"},      {-2147483648.0, "-2147483648"},
        {0.35, "0.35"},  {12345 / 100.0, "123.45"},
        {1e20, "1e+20"}, {-7 / 4.0, "-1.75"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(view_number(c.v), c.text) << c.v;
    // The fixed seed makes the values repeat from run to run. The divisor lies between 1 and 1000,
    // so it is never zero.
    std::mt19937 rng(3);
    for (int i = 0; i < 2000; i++) {
        double v = (int32_t)rng() / (1.0 + rng() % 1000);
        // Compares for exact equality, without a tolerance: the text must give back the very same
        // double.
        EXPECT_EQ(strtod(view_number(v).c_str(), nullptr), v);
    }
}

TEST(Texts, CodePage437ToUtf8WithEscapes)
{
    EXPECT_EQ(view_utf8("Caf\x82"), "Caf\xc3\xa9");           // 82h: e acute
    EXPECT_EQ(view_utf8("\x01\xe9"), "\xe2\x98\xba\xce\x98"); // smiley, theta
    std::string json;
    view_json_string(&json, "a\"b\\c\x1f");
    EXPECT_EQ(json, "\"a\\\"b\\\\c\\u001f\"");
    std::string xml;
    view_xml_text(&xml, "<A & \"B\">\x02");
    EXPECT_EQ(xml, "&lt;A &amp; &quot;B&quot;&gt; ");
}

TEST(GeoJson, FeaturesWithScaledCoordinates)
{
    ViewBoundary b =
        vfix::boundary("Lake \"Shore\"", -5, {square(0, 0, 4, 4), square(1, 1, 2, 2)}, {1, 3});
    int closed = 0, dropped = 0;
    // The last argument divides the coordinates and the label point alike: with 2, the corner
    // (4,4) becomes [2,2] and the label (1,3) becomes 0.5 and 1.5. The inner square follows as a
    // second ring of the same polygon, its hole.
    EXPECT_EQ(view_geojson_feature(b, view_output_rings(b, &closed, &dropped), 2),
              "{\"type\":\"Feature\",\"properties\":{\"NAME\":\"Lake \\\"Shore\\\"\",\"NUMBER\":-5,"
              "\"LABEL_X\":0.5,\"LABEL_Y\":1.5},\"geometry\":{\"type\":\"Polygon\",\"coordinates\":"
              "[[[0,0],[2,0],[2,2],[0,2],[0,0]],[[0.5,0.5],[1.5,0.5],[1.5,1.5],[0.5,1.5],[0.5,0.5]"
              "]]}}");
    ViewBoundary two = vfix::boundary("Two", 2, {square(0, 0, 1, 1), square(5, 0, 1, 1)});
    // The squares lie apart, so they become two polygons and the coordinates are nested one level
    // deeper. The rings can be passed as stored because square closes them already.
    std::string f = view_geojson_feature(two, two.rings, 1);
    EXPECT_NE(f.find("{\"type\":\"MultiPolygon\",\"coordinates\":[[[[0,0],[1,0],[1,1],[0,1],[0,0]"
                     "]],[[[5,0],"),
              std::string::npos)
        << f;
    ViewBoundary none = vfix::boundary("None", 3, {}, {7, 8});
    // Without rings the geometry is null, but the feature is still written with its name, number
    // and label point.
    EXPECT_EQ(view_geojson_feature(none, {}, 1),
              "{\"type\":\"Feature\",\"properties\":{\"NAME\":\"None\",\"NUMBER\":3,\"LABEL_X\":7,"
              "\"LABEL_Y\":8},\"geometry\":null}");
}

TEST(Scale, PositiveFiniteNumbersOnly)
{
    double s = 0;
    EXPECT_TRUE(view_parse_scale("100", &s));
    EXPECT_EQ(s, 100);
    EXPECT_TRUE(view_parse_scale("0.25", &s));
    // The whole text has to be a number: 1x is refused for what follows the 1, and 1e999 because
    // it is too large for a double and reads as infinity.
    for (const char *bad : {"", "0", "-1", "nan", "inf", "1x", "1e999"})
        EXPECT_FALSE(view_parse_scale(bad, &s)) << bad;
}

} // namespace
