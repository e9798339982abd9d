// The SVG map of one level of a prepared mapfile (layout in svgmap.h).
//
// The picture, in pixels:
//
//   +--------------------------------------------+-------------+
//   | title (18 px), subtitle (12 px)            |             |
//   +--------------------------------------------+   legend    |
//   | the map, fitted and centred                |             |
//   |                                            |             |
//   +--------------------------------------------+-------------+
#include "tools/bndview/svgmap.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_set>

namespace
{

// The map area and the legend both start at this height. The subtitle's baseline is at 44, so 12
// pixels remain below it.
constexpr double TITLE_HEIGHT = 56;
constexpr double MARGIN = 10;
constexpr double LEGEND_LINE = 17;
constexpr double CHILD_FONT = 10;
constexpr double PARENT_FONT = 13;
// Used by label to guess how wide a name will be, since nothing here measures fonts.
constexpr double CHAR_WIDTH = 0.62; // of the font size, for a rough text width
constexpr int KEEP_TENTHS = 4;      // a point this close to the last one written is left out

// These colours are kept out of the parents' palette by svg_palette, so a parent's fill cannot be
// mistaken for the hatch, the plain fill or a line.
const char *const HATCH = "#d62728";
const char *const PLAIN = "#c6dbef";
const char *const STROKE = "#555555";
const char *const OUTLINE = "#222222";

// A pixel position to one decimal, with a trailing ".0" dropped to save bytes: 12.0 gives "12",
// 12.34 gives "12.3".
std::string fmt(double v)
{
    char buf[32];
    snprintf(buf, sizeof buf, "%.1f", v);
    std::string s = buf;
    if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0)
        s.resize(s.size() - 2);
    // Small negative values such as -0.04 print as "-0.0" and arrive here as "-0".
    if (s == "-0")
        s = "0";
    return s;
}

// A stroke width, to a hundredth of a pixel.
std::string width(double v)
{
    char buf[32];
    snprintf(buf, sizeof buf, "%.2f", v);
    std::string s = buf;
    // The format always writes a decimal point, which stops this loop before it reaches the zeros
    // of the whole part: "10.00" becomes "10." and then "10".
    while (s.back() == '0')
        s.pop_back();
    if (s.back() == '.')
        s.pop_back();
    return s;
}

// A number of tenths as text ("12", "12.5", "-0.3").
void put_tenths(std::string *out, int64_t v, bool *need_space)
{
    char buf[32];
    // The sign is written separately from the digits because -3 / 10 is 0, which would lose the
    // minus of "-0.3".
    int64_t a = v < 0 ? -v : v;
    int n = a % 10 ? snprintf(buf, sizeof buf, "%s%lld.%lld", v < 0 ? "-" : "", (long long)(a / 10),
                              (long long)(a % 10))
                   : snprintf(buf, sizeof buf, "%s%lld", v < 0 ? "-" : "", (long long)(a / 10));
    // A minus sign already separates two numbers in path data, so 125 followed by -3 comes out as
    // "12.5-0.3". The caller clears *need_space after writing a command letter.
    if (*need_space && buf[0] != '-')
        out->push_back(' ');
    out->append(buf, n);
    *need_space = true;
}

std::string hex(int r, int g, int b)
{
    // Exactly room for '#', six digits and the NUL, so each component must be within 0 to 255. hsl
    // clamps its values before the call.
    char buf[8];
    snprintf(buf, sizeof buf, "#%02x%02x%02x", r, g, b);
    return buf;
}

// Hue in degrees from 0 up to 360, saturation and lightness from 0 to 1. Example: hsl(0, 0.62,
// 0.72) has c = 0.3472, x = 0 and m = 0.5464, so red is 0.8936 and the others 0.5464, which gives
// "#e48b8b".
std::string hsl(double h, double s, double l)
{
    double c = (1 - std::fabs(2 * l - 1)) * s;
    double hp = h / 60;
    double x = c * (1 - std::fabs(std::fmod(hp, 2) - 1));
    double r = 0, g = 0, b = 0;
    // Each 60 degree sector has one component at c, one at x and one at 0; m then lifts all three
    // to the wanted lightness.
    if (hp < 1)
        r = c, g = x;
    else if (hp < 2)
        r = x, g = c;
    else if (hp < 3)
        g = c, b = x;
    else if (hp < 4)
        g = x, b = c;
    else if (hp < 5)
        r = x, b = c;
    else
        r = c, b = x;
    double m = l - c / 2;
    auto to8 = [&](double v) { return std::clamp((int)std::lround((v + m) * 255), 0, 255); };
    return hex(to8(r), to8(g), to8(b));
}

std::string shown(const std::string &name, int32_t number)
{
    return view_utf8(name) + " (" + std::to_string(number) + ")";
}

// The content is escaped here, but attrs goes in as it stands: it must be well-formed markup and
// begin with a space.
void text(std::string *out, double x, double y, const std::string &utf8, const char *attrs = "")
{
    *out += "<text x=\"" + fmt(x) + "\" y=\"" + fmt(y) + "\"" + attrs + ">";
    view_xml_text(out, utf8);
    *out += "</text>\n";
}

// The fill and stroke come from the enclosing group. The path's title carries the name and number
// even where no label fits.
void boundary_path(std::string *out, const ViewBoundary &b, const SvgTransform &t)
{
    *out += "<path data-number=\"" + std::to_string(b.number) + "\" d=\"";
    svg_path(out, b.rings, t);
    *out += "\"><title>";
    view_xml_text(out, shown(b.name, b.number));
    *out += "</title></path>\n";
}

struct Pixel {
    double x, y;
};

Pixel to_pixel(const SvgTransform &t, BndPoint p)
{
    // Converting to double before subtracting keeps the difference of two distant 32-bit
    // coordinates from overflowing. The y term is reversed because map y grows upwards and pixel y
    // downwards.
    return Pixel{t.ox + ((double)p.x - t.minx) * t.k, t.oy + (t.maxy - (double)p.y) * t.k};
}

// The label of b when it fits inside b's box and clear of the labels
// placed before.
void label(std::string *out, SvgLabels *labels, const ViewBoundary &b, const SvgTransform &t,
           double font, const SvgRect &area)
{
    if (b.name.empty())
        return;
    // The stored name has one byte per character, so its size is the character count; the UTF-8
    // form could be longer. Five characters at font 10 give a rectangle of 31 by 12 pixels.
    double w = CHAR_WIDTH * font * (double)b.name.size(), h = 1.2 * font;
    Pixel c = to_pixel(t, b.label);
    // y2 goes with x1 because the flip of y makes the largest map y the top edge in pixels.
    Pixel lo = to_pixel(t, BndPoint{b.box.x1, b.box.y2}),
          hi = to_pixel(t, BndPoint{b.box.x2, b.box.y1});
    SvgRect r{c.x - w / 2, c.y - h / 2, c.x + w / 2, c.y + h / 2};
    // The test is against the bounding box less one pixel on each side, not against the outline
    // itself, so a label may still cross a concave edge.
    if (r.x1 < lo.x + 1 || r.x2 > hi.x - 1 || r.y1 < lo.y + 1 || r.y2 > hi.y - 1 ||
        r.x1 < area.x1 || r.x2 > area.x2 || r.y1 < area.y1 || r.y2 > area.y2)
        return;
    // This has to be the last test, because a successful call reserves the rectangle. Reserving it
    // earlier would let labels that are never drawn block others.
    if (!svg_place_label(labels, r))
        return;
    // y is the text baseline, so it is moved down by about a third of the font size to centre the
    // letters on the label point.
    text(out, c.x, c.y + 0.35 * font, view_utf8(b.name));
}

// The union of the boxes of both sets, so that the outlines of the upper level fit in the picture
// too. With no boundaries, *any is false and the box is all zeros.
BndBox bounds_of(const SvgMap &m, bool *any)
{
    BndBox all{0, 0, 0, 0};
    *any = false;
    for (const ViewSet *s : {m.coloured, m.upper}) {
        if (!s)
            continue;
        for (const ViewBoundary &b : s->boundaries) {
            // The first box is copied, not merged: merging with the zero box would stretch the
            // bounds to the map's origin.
            if (!*any) {
                all = b.box;
                *any = true;
                continue;
            }
            all.x1 = std::min(all.x1, b.box.x1);
            all.y1 = std::min(all.y1, b.box.y1);
            all.x2 = std::max(all.x2, b.box.x2);
            all.y2 = std::max(all.y2, b.box.y2);
        }
    }
    return all;
}

double stroke_for(double area, size_t count, double divisor, double lo, double hi)
{
    // The side of the square that each boundary would get if the area were shared equally. For
    // 700000 square pixels and 7000 boundaries it is 10, and a divisor of 30 gives a stroke of
    // 0.33. A count of 0 is taken as 1 to avoid dividing by zero.
    double e = std::sqrt(area / (double)std::max<size_t>(count, 1));
    return std::clamp(e / divisor, lo, hi);
}

struct Legend {
    std::string *out;
    // y is the baseline of the next line, and line() moves it down after writing.
    double x, y, bottom;
    void line(const std::string &fill, const std::string &utf8, bool indent = false)
    {
        if (!fill.empty())
            *out += "<rect x=\"" + fmt(x) + "\" y=\"" + fmt(y - 10) +
                    "\" width=\"16\" height=\"11\" fill=\"" + fill + "\" stroke=\"" + STROKE +
                    "\" stroke-width=\"0.5\"/>\n";
        // The swatch is 16 pixels wide and followed by a gap of 6. Indented lines without a swatch
        // start at the same 22 pixels, so their text lines up.
        text(out, x + (indent || !fill.empty() ? 22 : 0), y, utf8);
        y += LEGEND_LINE;
    }
};

// Shares the height between the parents and the lost boundaries, and cuts either list short with
// an "and N more" line when both do not fit. colours runs parallel to m.parents, and lost holds
// indexes into the coloured boundaries.
void legend(std::string *out, const SvgMap &m, const std::vector<std::string> &colours,
            const std::vector<size_t> &lost, double x, double top, double bottom)
{
    *out += "<g id=\"legend\" font-size=\"12\" fill=\"#000000\">\n";
    Legend lg{out, x, top + 14, bottom};
    // At the default height of 800, y starts at 70 and bottom is 790, so 720 / 17 gives 42 lines.
    int capacity = (int)((bottom - lg.y) / LEGEND_LINE); // lines below the heading
    if (m.parent_label.empty()) {
        text(out, x, lg.y, m.level_label, " font-weight=\"bold\" font-size=\"13\"");
        lg.y += LEGEND_LINE + 2;
        lg.line(PLAIN, std::to_string(m.coloured->boundaries.size()) + " boundaries");
        *out += "</g>\n";
        return;
    }
    text(out, x, lg.y, m.level_label + " by " + m.parent_label,
         " font-weight=\"bold\" font-size=\"13\"");
    lg.y += LEGEND_LINE + 2;
    // The line given up here covers the extra 2 pixels below the heading and the 4 above the lost
    // section.
    capacity -= 1;
    size_t parents = m.parents.size();
    // One line for the section's heading and one per name.
    size_t lost_lines = lost.empty() ? 0 : 1 + lost.size();
    size_t room = (size_t)std::max(capacity, 2);
    size_t for_lost = lost_lines, for_parents = parents;
    if (parents + lost_lines > room) {
        // The lost get a third of the room, but at least 3 lines and no more than they need. With
        // room for 41 lines, 60 parents and 20 lost, they get 13 and the parents 28.
        for_lost = std::min(lost_lines, std::max<size_t>(lost.empty() ? 0 : 3, room / 3));
        for_parents = room > for_lost ? room - for_lost : 0;
    }
    // A shortened list gives its last line to the "more" text: 28 lines hold 27 parents and "and
    // 33 more".
    size_t shown_parents = parents <= for_parents ? parents : for_parents ? for_parents - 1 : 0;
    for (size_t i = 0; i < shown_parents; i++) {
        const SvgParent &p = m.parents[i];
        lg.line(colours[i], shown(p.name, p.number) + ": " + std::to_string(p.count));
    }
    if (shown_parents < parents)
        lg.line("",
                "\u2026 and " + std::to_string(parents - shown_parents) + " more " +
                    m.parent_label + " boundaries",
                true);
    if (lost.empty()) {
        *out += "</g>\n";
        return;
    }
    lg.y += 4;
    // Refers to the hatch pattern that svg_write defines under the id "lost".
    lg.line("url(#lost)", "not in any " + m.parent_label + ": " + std::to_string(lost.size()));
    // for_lost is at least 2 here, since a non-empty lost needs two lines or more, so the
    // subtraction cannot wrap. With 13 lines for 20 names, the heading and the "more" line leave
    // 11 names and "and 9 more".
    size_t names = for_lost - 1 >= lost.size() ? lost.size() : for_lost > 2 ? for_lost - 2 : 0;
    for (size_t i = 0; i < names; i++) {
        const ViewBoundary &b = m.coloured->boundaries[lost[i]];
        lg.line("", shown(b.name, b.number), true);
    }
    if (names < lost.size())
        lg.line("", "\u2026 and " + std::to_string(lost.size() - names) + " more", true);
    *out += "</g>\n";
}

} // namespace

// A colour depends only on its index and the colours before it, so a longer palette begins with
// the same colours as a shorter one.
std::vector<std::string> svg_palette(size_t n)
{
    static const double sat[] = {0.62, 0.48, 0.75};
    static const double light[] = {0.72, 0.60, 0.82};
    std::unordered_set<std::string> used = {"#ffffff", "#000000", HATCH, PLAIN, STROKE, OUTLINE};
    std::vector<std::string> out;
    out.reserve(n);
    for (size_t i = 0; i < n; i++) {
        // Neighbouring entries land far apart in hue: 0, 137.5, 275, then 52.5 after wrapping
        // round.
        double h = std::fmod((double)i * 137.508, 360.0);
        // Saturation changes with every entry and lightness with every third, so nine pairs pass
        // before one repeats.
        double s = sat[i % 3], l = light[(i / 3) % 3];
        std::string c = hsl(h, s, l);
        // A colour met before is moved a little in lightness, then in hue.
        for (int k = 1; used.count(c) && k < 2000; k++)
            c = hsl(std::fmod(h + (k / 40) * 0.7, 360.0), s,
                    std::clamp(l + (k % 40 - 20) * 0.005, 0.3, 0.9));
        used.insert(c);
        out.push_back(c);
    }
    return out;
}

SvgTransform svg_fit(const BndBox &b, double x, double y, double w, double h)
{
    SvgTransform t;
    double dx = (double)b.x2 - b.x1, dy = (double)b.y2 - b.y1;
    double k = 1;
    // A direction without extent sets no limit and leaves the scale to the other. When both are
    // zero, as for a single point, k stays 1 and the point lands in the centre.
    if (dx > 0 || dy > 0)
        k = std::min(dx > 0 ? w / dx : INFINITY, dy > 0 ? h / dy : INFINITY);
    t.k = k;
    t.minx = b.x1;
    t.maxy = b.y2;
    // Half of the unused space goes on each side. A box of 1000 by 500 in 800 by 600 gets k = 0.8,
    // fills the width, and is 400 high with 100 pixels above and below.
    t.ox = x + (w - dx * k) / 2;
    t.oy = y + (h - dy * k) / 2;
    return t;
}

void svg_path(std::string *out, const std::vector<ViewRing> &rings, const SvgTransform &t)
{
    bool need_space = false;
    for (const ViewRing &r : rings) {
        if (r.empty())
            continue;
        int64_t lx = 0, ly = 0; // the last point written, in tenths
        bool started = false, in_run = false;
        for (size_t i = 0; i < r.size(); i++) {
            Pixel p = to_pixel(t, r[i]);
            // Each point is rounded from its absolute position and the step is taken from the last
            // rounded point written, so rounding errors do not add up along the ring.
            int64_t qx = std::llround(p.x * 10), qy = std::llround(p.y * 10);
            // The first point is written unconditionally, so a ring that shrinks to one spot still
            // leaves "M..z".
            if (!started) {
                out->push_back('M');
                need_space = false;
                put_tenths(out, qx, &need_space);
                put_tenths(out, qy, &need_space);
                lx = qx, ly = qy;
                started = true;
                continue;
            }
            int64_t dx = qx - lx, dy = qy - ly;
            bool last = i + 1 == r.size();
            // Skipped points do not move lx and ly, so small steps add up until they count: from
            // 100, a point at 102 is dropped and one at 105 is written as a step of 0.5. The
            // ring's last point is kept however near, unless it coincides with the last one
            // written.
            if ((dx == 0 && dy == 0) ||
                (!last && std::max(std::llabs(dx), std::llabs(dy)) < KEEP_TENTHS))
                continue;
            // One 'l' serves all the pairs that follow it, so the letter is written once per ring.
            if (!in_run) {
                out->push_back('l');
                need_space = false;
                in_run = true;
            }
            put_tenths(out, dx, &need_space);
            put_tenths(out, dy, &need_space);
            lx = qx, ly = qy;
        }
        out->push_back('z');
        need_space = false;
    }
}

bool svg_place_label(SvgLabels *labels, const SvgRect &r)
{
    // floor, not truncation, keeps the cells the same size on both sides of zero.
    auto cell = [&](double v) { return (int64_t)std::floor(v / labels->cell); };
    int64_t cx1 = cell(r.x1), cx2 = cell(r.x2), cy1 = cell(r.y1), cy2 = cell(r.y2);
    for (int64_t cx = cx1; cx <= cx2; cx++)
        for (int64_t cy = cy1; cy <= cy2; cy++) {
            // Two cells that share a key would only add candidates to compare, since the
            // rectangles themselves decide. find is used so that looking does not create empty
            // cells.
            auto it = labels->cells.find(cx * 1000003 + cy);
            if (it == labels->cells.end())
                continue;
            for (int i : it->second) {
                const SvgRect &o = labels->placed[i];
                // The comparisons are strict, so labels that merely touch do not overlap.
                if (r.x1 < o.x2 && o.x1 < r.x2 && r.y1 < o.y2 && o.y1 < r.y2)
                    return false;
            }
        }
    // The rectangle is entered in every cell it touches, so a later one that overlaps it is
    // certain to meet it in a shared cell. Nothing is stored until all cells have passed, so a
    // refused label leaves no trace.
    int id = (int)labels->placed.size();
    labels->placed.push_back(r);
    for (int64_t cx = cx1; cx <= cx2; cx++)
        for (int64_t cy = cy1; cy <= cy2; cy++)
            labels->cells[cx * 1000003 + cy].push_back(id);
    return true;
}

// Appends to *out. m.coloured must not be null, and m.group needs an entry for each of its
// boundaries. Later elements paint over earlier ones, so the order is fills, outlines, labels,
// legend.
void svg_write(const SvgMap &m, std::string *out)
{
    const double W = m.width, H = m.height;
    // At the default width of 1200 the legend takes 336 pixels, which leaves a map area of 844 by
    // 734.
    const double legend_w = std::clamp(W * 0.28, 150.0, 340.0);
    const SvgRect area{MARGIN, TITLE_HEIGHT, W - legend_w - MARGIN, H - MARGIN};
    bool any = false;
    BndBox bounds = bounds_of(m, &any);
    // The same transform serves fills, outlines and labels, which keeps them aligned.
    SvgTransform t = svg_fit(bounds, area.x1, area.y1, area.x2 - area.x1, area.y2 - area.y1);
    const double map_area = (area.x2 - area.x1) * (area.y2 - area.y1);
    const std::vector<ViewBoundary> &bs = m.coloured->boundaries;
    std::vector<std::string> colours = svg_palette(m.parents.size());

    // Boundaries by group: parents in order, then the lost, then the plain.
    std::vector<std::vector<size_t>> by_parent(m.parents.size());
    std::vector<size_t> lost, plain;
    for (size_t i = 0; i < bs.size(); i++) {
        // SVG_PLAIN and any index outside parents end up in plain, so each boundary is drawn
        // exactly once.
        int32_t g = m.group[i];
        if (g >= 0 && (size_t)g < m.parents.size())
            by_parent[g].push_back(i);
        else if (g == SVG_LOST)
            lost.push_back(i);
        else
            plain.push_back(i);
    }

    *out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    *out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(m.width) +
            "\" height=\"" + std::to_string(m.height) + "\" viewBox=\"0 0 " +
            std::to_string(m.width) + " " + std::to_string(m.height) +
            "\" font-family=\"DejaVu Sans, Verdana, Arial, sans-serif\">\n<title>";
    view_xml_text(out, m.title);
    *out += "</title>\n<defs><pattern id=\"lost\" width=\"6\" height=\"6\" "
            "patternUnits=\"userSpaceOnUse\" patternTransform=\"rotate(45)\">"
            "<rect width=\"6\" height=\"6\" fill=\"#ffffff\"/><rect width=\"2.5\" height=\"6\" "
            "fill=\"" +
            std::string(HATCH) + "\"/></pattern></defs>\n";
    *out += "<rect width=\"" + std::to_string(m.width) + "\" height=\"" + std::to_string(m.height) +
            "\" fill=\"#ffffff\"/>\n";
    text(out, MARGIN, 26, m.title, " font-size=\"18\" font-weight=\"bold\"");
    text(out, MARGIN, 44, m.subtitle, " font-size=\"12\" fill=\"#333333\"");

    *out += "<g id=\"boundaries\" fill-rule=\"evenodd\" stroke=\"" + std::string(STROKE) +
            "\" stroke-width=\"" + width(stroke_for(map_area, bs.size(), 30, 0.1, 0.8)) +
            "\" stroke-linejoin=\"round\">\n";
    // A parent without boundaries gets no group, but it keeps its colour and its line in the
    // legend, because colours are indexed by parent and not by group written.
    for (size_t g = 0; g < by_parent.size(); g++) {
        if (by_parent[g].empty())
            continue;
        const SvgParent &p = m.parents[g];
        *out += "<g class=\"parent\" data-row=\"" + std::to_string(p.row) + "\" data-number=\"" +
                std::to_string(p.number) + "\" fill=\"" + colours[g] + "\">\n";
        for (size_t i : by_parent[g])
            boundary_path(out, bs[i], t);
        *out += "</g>\n";
    }
    if (!lost.empty()) {
        *out += "<g class=\"lost\" fill=\"url(#lost)\">\n";
        for (size_t i : lost)
            boundary_path(out, bs[i], t);
        *out += "</g>\n";
    }
    if (!plain.empty()) {
        *out += "<g class=\"plain\" fill=\"" + std::string(PLAIN) + "\">\n";
        for (size_t i : plain)
            boundary_path(out, bs[i], t);
        *out += "</g>\n";
    }
    *out += "</g>\n";

    if (m.upper) {
        // The larger limits keep these outlines at 0.6 pixels or more, so they stand out over the
        // fine lines of the coloured level.
        const double w = stroke_for(map_area, m.upper->boundaries.size(), 60, 0.6, 2.0);
        *out += "<g id=\"outlines\" fill=\"none\" stroke=\"" + std::string(OUTLINE) +
                "\" stroke-width=\"" + width(w) + "\" stroke-linejoin=\"round\">\n";
        for (const ViewBoundary &b : m.upper->boundaries)
            boundary_path(out, b, t);
        *out += "</g>\n";
    }

    // Labels: the upper level's first (larger, with a white halo), then the
    // coloured level's where room is left.
    SvgLabels labels;
    *out += "<g id=\"labels\" text-anchor=\"middle\" fill=\"#1a1a1a\">\n";
    // The font-size of each label group must match the font passed to label, which uses it only to
    // estimate the rectangle and does not write it.
    if (m.upper) {
        *out += "<g font-size=\"13\" font-weight=\"bold\" stroke=\"#ffffff\" stroke-width=\"3\" "
                "paint-order=\"stroke\">\n";
        for (const ViewBoundary &b : m.upper->boundaries)
            label(out, &labels, b, t, PARENT_FONT, area);
        *out += "</g>\n";
    }
    *out += "<g font-size=\"10\">\n";
    // Shares labels with the loop above, so names of the coloured level give way to those already
    // placed.
    for (const ViewBoundary &b : bs)
        label(out, &labels, b, t, CHILD_FONT, area);
    *out += "</g>\n</g>\n";

    legend(out, m, colours, lost, W - legend_w + MARGIN, TITLE_HEIGHT, H - MARGIN);
    *out += "</svg>\n";
}
