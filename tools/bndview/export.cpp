// What the outputs make of a boundary: closed rings, rings grouped into
// polygons by nesting, numbers and texts in GeoJSON and XML form.
#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/cp437.h"
#include "tools/bndview/view.h"

namespace
{

// Makes a boundary's stored rings fit for output and writes them as text. view_output_rings closes
// the rings and drops those too short, view_nest_rings sorts the remainder into outer rings and
// holes, and view_geojson_feature writes the result through the append helpers. A ViewPolygon
// holds indexes, not points, so it must be used with the same ring vector it was made from. The
// nesting step needs rings that are closed and not empty. Side tests are exact, in 128-bit
// integers, while areas are doubles that only rank rings by size.
__extension__ typedef __int128 wide_t;

enum Side { OUTSIDE, INSIDE, ON_EDGE };

// Where p lies against a closed ring: on one of its edges, or inside or
// outside by the even-odd rule.
Side side_of(BndPoint p, const ViewRing &r)
{
    int crossings = 0;
    for (size_t j = 1; j < r.size(); j++) {
        BndPoint a = r[j - 1], b = r[j];
        // Differences of 32-bit coordinates take up to 33 bits, so their products can exceed 64.
        // Zero means p is on the line through a and b, and the range tests narrow that to the
        // edge: from (0,0) to (4,4), both (2,2) and (6,6) give 0, but only (2,2) is on it.
        wide_t cross = (wide_t)((int64_t)b.x - a.x) * ((int64_t)p.y - a.y) -
                       (wide_t)((int64_t)b.y - a.y) * ((int64_t)p.x - a.x);
        if (cross == 0 && p.x >= std::min(a.x, b.x) && p.x <= std::max(a.x, b.x) &&
            p.y >= std::min(a.y, b.y) && p.y <= std::max(a.y, b.y))
            return ON_EDGE;
        crossings += bnd_edge_crosses(a, b, p);
    }
    return crossings & 1 ? INSIDE : OUTSIDE;
}

// Starts from the first point, so the ring must have one.
BndBox box_of(const ViewRing &r)
{
    BndBox b{r[0].x, r[0].y, r[0].x, r[0].y};
    for (BndPoint p : r) {
        b.x1 = std::min(b.x1, p.x);
        b.y1 = std::min(b.y1, p.y);
        b.x2 = std::max(b.x2, p.x);
        b.y2 = std::max(b.y2, p.y);
    }
    return b;
}

// Shared sides count as within, because an inner ring may touch the outer one. Equal boxes are
// within each other, and ring_inside then decides.
bool box_within(const BndBox &in, const BndBox &out)
{
    return in.x1 >= out.x1 && in.x2 <= out.x2 && in.y1 >= out.y1 && in.y2 <= out.y2;
}

// Shoelace sum over a closed ring; fabs makes the direction irrelevant. The square (0,0), (2,0),
// (2,2), (0,2), (0,0) sums to 8 and gives 4.
double area_of(const ViewRing &r)
{
    double a = 0;
    for (size_t j = 1; j < r.size(); j++)
        a += ((double)r[j - 1].x * r[j].y - (double)r[j].x * r[j - 1].y);
    return std::fabs(a) / 2;
}

// Ring i lies inside ring j: the first of its points that is not on j's
// edges is inside j (a ring wholly on j's edges is not inside it).
bool ring_inside(const ViewRing &i, const ViewRing &j)
{
    for (BndPoint p : i) {
        Side s = side_of(p, j);
        if (s != ON_EDGE)
            return s == INSIDE;
    }
    return false;
}

void append_ring(std::string *out, const ViewRing &r, double scale)
{
    out->push_back('[');
    for (size_t i = 0; i < r.size(); i++) {
        if (i)
            out->push_back(',');
        *out += "[" + view_number(r[i].x / scale) + "," + view_number(r[i].y / scale) + "]";
    }
    out->push_back(']');
}

// The outer ring comes first and its holes after it, the order GeoJSON prescribes.
void append_polygon(std::string *out, const std::vector<ViewRing> &rings, const ViewPolygon &p,
                    double scale)
{
    out->push_back('[');
    append_ring(out, rings[p.outer], scale);
    for (int h : p.holes) {
        out->push_back(',');
        append_ring(out, rings[h], scale);
    }
    out->push_back(']');
}

} // namespace

// closed and dropped are added to, not set, so the caller must initialise them and can total over
// several boundaries.
std::vector<ViewRing> view_output_rings(const ViewBoundary &b, int *closed, int *dropped)
{
    std::vector<ViewRing> out;
    for (const ViewRing &stored : b.rings) {
        ViewRing r = stored;
        bool open = !r.empty() && (r.front().x != r.back().x || r.front().y != r.back().y);
        if (open)
            r.push_back(r.front());
        // A GeoJSON ring has at least four positions, the last equal to the first. Three distinct
        // points stored open become four and stay; two become three and are dropped, without
        // counting as closed.
        if (r.size() < 4) {
            (*dropped)++;
            continue;
        }
        if (open)
            (*closed)++;
        out.push_back(std::move(r));
    }
    return out;
}

// A ring inside an even number of others is an outer ring, inside an odd number a hole. For A
// around B around C the counts are 0, 1 and 2: B is a hole of A, and C starts a polygon of its
// own.
std::vector<ViewPolygon> view_nest_rings(const std::vector<ViewRing> &rings)
{
    const size_t n = rings.size();
    std::vector<BndBox> boxes(n);
    std::vector<double> areas(n);
    for (size_t i = 0; i < n; i++) {
        boxes[i] = box_of(rings[i]);
        areas[i] = area_of(rings[i]);
    }
    // around[i]: the rings that ring i lies inside.
    std::vector<std::vector<int>> around(n);
    for (size_t i = 0; i < n; i++)
        for (size_t j = 0; j < n; j++)
            if (i != j && box_within(boxes[i], boxes[j]) && ring_inside(rings[i], rings[j]))
                around[i].push_back((int)j);
    std::vector<int> polygon_of(n, -1);
    std::vector<ViewPolygon> out;
    // All outer rings get their polygon before any hole is placed, since a hole may come earlier
    // in rings than the ring around it.
    for (size_t i = 0; i < n; i++)
        if (around[i].size() % 2 == 0) {
            polygon_of[i] = (int)out.size();
            out.push_back(ViewPolygon{(int)i, {}});
        }
    for (size_t i = 0; i < n; i++) {
        if (around[i].size() % 2 == 0)
            continue;
        // A hole belongs to the smallest outer ring one level out.
        int best = -1;
        for (int j : around[i])
            if (around[j].size() + 1 == around[i].size() && polygon_of[j] >= 0 &&
                (best < 0 || areas[j] < areas[best]))
                best = j;
        if (best >= 0) {
            out[polygon_of[best]].holes.push_back((int)i);
        } else {
            polygon_of[i] = (int)out.size(); // nothing fits around it: an outer ring of its own
            out.push_back(ViewPolygon{(int)i, {}});
        }
    }
    // Holes that became outer rings were appended last; sorting restores the order of rings. The
    // indexes in polygon_of no longer hold after this.
    std::sort(out.begin(), out.end(),
              [](const ViewPolygon &a, const ViewPolygon &b) { return a.outer < b.outer; });
    return out;
}

std::string view_number(double v)
{
    // Also catches negative zero, which would otherwise come out as "-0".
    if (v == 0)
        return "0";
    char buf[40];
    // Writes the shortest digits that read back as the same double, with a point in any locale. No
    // NUL is added, so the end comes from r.ptr.
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string view_utf8(const std::string &cp437)
{
    std::string out;
    for (unsigned char c : cp437) {
        char buf[4];
        int n = cp437_to_utf8(c, buf);
        out.append(buf, n);
    }
    return out;
}

void view_json_string(std::string *out, const std::string &utf8)
{
    out->push_back('"');
    // As unsigned char, the bytes of multi-byte UTF-8 characters are 0x80 or more and pass through
    // unchanged; as signed values they would fall under 0x20 and be escaped.
    for (unsigned char c : utf8) {
        if (c == '"' || c == '\\') {
            out->push_back('\\');
            out->push_back((char)c);
        } else if (c < 0x20) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\u%04x", c);
            *out += buf;
        } else {
            out->push_back((char)c);
        }
    }
    out->push_back('"');
}

void view_xml_text(std::string *out, const std::string &utf8)
{
    for (unsigned char c : utf8) {
        switch (c) {
        case '&':
            *out += "&amp;";
            break;
        case '<':
            *out += "&lt;";
            break;
        case '>':
            *out += "&gt;";
            break;
        case '"':
            *out += "&quot;";
            break;
        default:
            if (c >= 0x20 || c == '\t' || c == '\n')
                out->push_back((char)c);
            else
                out->push_back(' '); // not allowed in XML
        }
    }
}

// Takes the rings as view_output_rings returns them. Points and label are divided by scale, so
// 2500 at scale 1000 is written as 2.5.
std::string view_geojson_feature(const ViewBoundary &b, const std::vector<ViewRing> &rings,
                                 double scale)
{
    std::string s = "{\"type\":\"Feature\",\"properties\":{\"NAME\":";
    view_json_string(&s, view_utf8(b.name));
    s += ",\"NUMBER\":" + std::to_string(b.number) +
         ",\"LABEL_X\":" + view_number(b.label.x / scale) +
         ",\"LABEL_Y\":" + view_number(b.label.y / scale) + "},\"geometry\":";
    std::vector<ViewPolygon> polygons = view_nest_rings(rings);
    // With no ring left the feature keeps its properties and gets a null geometry, which GeoJSON
    // allows.
    if (polygons.empty()) {
        s += "null}";
        return s;
    }
    if (polygons.size() == 1) {
        s += "{\"type\":\"Polygon\",\"coordinates\":";
        append_polygon(&s, rings, polygons[0], scale);
    } else {
        s += "{\"type\":\"MultiPolygon\",\"coordinates\":[";
        for (size_t i = 0; i < polygons.size(); i++) {
            if (i)
                s.push_back(',');
            append_polygon(&s, rings, polygons[i], scale);
        }
        s.push_back(']');
    }
    s += "}}";
    return s;
}

// The whole text must be one finite number above zero: "10x" stops at the x, and "1e400" overflows
// and sets errno, which is cleared first because strtod does not reset it. *scale is untouched on
// failure.
bool view_parse_scale(const std::string &text, double *scale)
{
    char *end = nullptr;
    errno = 0;
    double v = strtod(text.c_str(), &end);
    if (text.empty() || *end || errno || !std::isfinite(v) || v <= 0)
        return false;
    *scale = v;
    return true;
}
