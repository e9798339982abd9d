// The SVG picture of one level of a prepared mapfile: the level's
// boundaries filled by the boundary one level up that Prepare put them in
// (one colour per parent), the upper level's outlines on top, labels where
// they fit, the boundaries that went into no upper boundary hatched, a
// legend and a title.
//
// Picture coordinates are pixels, y downwards; map coordinates are the
// stored integers, y upwards. Outlines are written in tenths of a pixel,
// relative to the point before, and a point that lies within 0.4 pixels of
// the last one written is left out, so that a boundary much smaller than a
// pixel costs a few bytes and a large set stays a file a browser opens.
// Every boundary is one <path> (even when it shrinks to a point), in a
// group per parent:
//
//   <g id="boundaries">
//     <g class="parent" data-row="R" data-number="N" fill="#rrggbb">  rows of the .BIF, from 1
//       <path data-number="101" d="..."><title>Ashby (101)</title></path> ...
//     <g class="lost" fill="url(#lost)"> ...   in no upper boundary
//     <g class="plain" fill="..."> ...         the highest level: no parents
//   <g id="outlines"> the upper level's boundaries, unfilled
//   <g id="labels">, <g id="legend">
//
// Everything runs in time linear in the boundaries and their points
// (labels are placed through a grid of cells).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "tools/bndview/view.h"

constexpr int32_t SVG_LOST = -1;  // group of a boundary in no upper boundary
constexpr int32_t SVG_PLAIN = -2; // group of a boundary of the highest level

struct SvgParent {
    std::string name; // stored bytes
    int32_t number = 0;
    int32_t count = 0; // its COUNT in the .BIF
    int32_t row = 0;   // its row number, from 1
};

struct SvgMap {
    std::string title;        // UTF-8
    std::string subtitle;     // UTF-8
    std::string level_label;  // UTF-8: the coloured level
    std::string parent_label; // UTF-8: the level above (empty for the highest)
    const ViewSet *coloured = nullptr;
    std::vector<int32_t> group; // per coloured boundary: index into parents, SVG_LOST, SVG_PLAIN
    const ViewSet *upper = nullptr; // outlines drawn on top, or null
    std::vector<SvgParent> parents;
    int width = 1200;
    int height = 800;
};

constexpr int SVG_MIN_SIZE = 200;
constexpr int SVG_MAX_SIZE = 20000;

// n distinct colours "#rrggbb", none of them white, grey or the hatch's.
std::vector<std::string> svg_palette(size_t n);
// The whole picture.
void svg_write(const SvgMap &map, std::string *out);

// Map coordinates to pixels: x' = ox + (x - minx) * k, y' = oy + (maxy - y) * k.
struct SvgTransform {
    double k = 1;
    double ox = 0, oy = 0;
    double minx = 0, maxy = 0;
};
// The transform that fits bounds into the rectangle x, y, w, h, centred,
// keeping the aspect.
SvgTransform svg_fit(const BndBox &bounds, double x, double y, double w, double h);
// Appends the path data of the rings ("M..l..z" per ring).
void svg_path(std::string *out, const std::vector<ViewRing> &rings, const SvgTransform &t);

struct SvgRect {
    double x1, y1, x2, y2;
};
// Labels placed so far, found through a grid of square cells.
struct SvgLabels {
    double cell = 48;
    std::unordered_map<int64_t, std::vector<int>> cells;
    std::vector<SvgRect> placed;
};
// Places r when it overlaps no label placed before; 1 when placed.
bool svg_place_label(SvgLabels *labels, const SvgRect &r);
