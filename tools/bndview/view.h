// Boundary sets and boundary information files read whole, for the tools
// that take them out to other programs: bndexport (GeoJSON, shapefiles)
// and bndmap (an SVG map of what Prepare wrote into a .BIF).
//
// Reading: a set goes through the boundary set reader (geo/bnd.h: bnd_open,
// the .BDA walk, bnd_read), a .BIF through the table library (dbf/dbf.h).
// Every record header, ring header and run of points is checked against
// the length of its file before it is read, so a damaged file gives an
// error text, never a read outside the file; nothing is ever written to a
// set or a .BIF. Names are the stored bytes (code page 437); view_utf8
// turns them into UTF-8 for the outputs.
//
// Errors: every operation that can fail returns false and puts one line
// into *error that names the file and says what is wrong with it. Out of
// memory inside the libraries aborts the usual way (AppAbort, frame/app.h),
// which the tools' main functions catch.
//
// Coordinates are the stored 32-bit integers; the tools divide them by the
// scale the set was built with only when they write them out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "geo/bnd.h"
#include "geo/search.h"

using ViewRing = std::vector<BndPoint>;

// One boundary of a set, outline and all.
struct ViewBoundary {
    int32_t offset = 0;          // .BDY offset of the record
    std::string name;            // stored bytes, at most 40
    int32_t number = 0;          // the boundary's number
    BndPoint label{0, 0};        // label point
    std::vector<ViewRing> rings; // as stored; a ring stored with no points is empty
    BndBox box{0, 0, 0, 0};      // bounds of every point (the label point when none)
};

// Which .BDA keys name the boundaries that are read.
enum ViewKeys {
    VIEW_ALL_KEYS,     // every key
    VIEW_PREPARE_KEYS, // only the keys Prepare takes (prep_key_taken)
};

struct ViewSet {
    std::string root;                     // as given
    std::vector<ViewBoundary> boundaries; // in .BDY order, each record once
    int32_t keys = 0;                     // .BDA keys read (a record may have several)
};

// Reads every boundary that a key of the set's .BDA names. root is a host
// path without extension, of any length.
bool view_read_set(const std::string &root, ViewKeys keys, ViewSet *set, std::string *error);

// One row of a boundary information file.
struct ViewBifRow {
    std::string name; // NAME up to its first NUL, at most 40 bytes
    int32_t number = 0;
    int32_t count = 0;
    int32_t recnum = 0;
};

// One level of a prepared .BIF; levels[0] is the lowest order.
struct ViewLevel {
    std::string label; // category label (the level row's NAME)
    int32_t taken = 0; // COUNT of the level row: the .BDA keys Prepare took
    int32_t first = 0; // row number (from 1) of the level's first boundary row
    int32_t rows = 0;  // boundary rows of the level
};

struct ViewBif {
    std::string path;              // as given
    std::vector<ViewBifRow> rows;  // rows[0] is row 1, the version row
    std::vector<ViewLevel> levels; // from view_bif_levels
};

// Reads every row of a .BIF and finds its levels (view_bif_levels).
bool view_read_bif(const std::string &path, ViewBif *bif, std::string *error);
// Finds the levels of the rows read: the version row's COUNT of levels,
// the level rows (row 2 the highest), each level's run of boundary rows,
// and that every COUNT and RECNUM of a boundary row names rows of the level
// below. False when the rows are not those of a prepared .BIF.
bool view_bif_levels(ViewBif *bif, std::string *error);
// The parent of every boundary row of a level, by the RECNUM and COUNT of
// the rows one level up: parent[k] is the index (into bif.rows) of the row
// whose children include row levels[level].first + k, or -1. Two rows
// that name the very same children (two boundaries of one number) give
// them to the first; runs that overlap otherwise are a damaged .BIF.
bool view_bif_parents(const ViewBif &bif, int level, std::vector<int32_t> *parent,
                      std::string *error);

// The rows (indexes into bif.rows) of a level that carry each boundary's
// name and number: rows_of[b] for set.boundaries[b], never empty. False
// when the set and the level differ: a boundary without a row, a row
// without a boundary, or another count of keys taken.
bool view_match_level(const ViewBif &bif, int level, const ViewSet &set,
                      std::vector<std::vector<int32_t>> *rows_of, std::string *error);

// The parent row (index into bif.rows, or -1 for none) of every boundary
// of a level that has a level above it. A boundary whose name and number
// stand on rows of several parents gets the first of those parents whose
// outline (in upper, the set of the level above) holds its label point.
bool view_boundary_parents(const ViewBif &bif, int level, const ViewSet &set, const ViewSet &upper,
                           std::vector<int32_t> *parent_of, std::string *error);

// 1 when the stored rings hold p by the even-odd rule of the spatial search
// (edges join consecutive stored points only).
bool view_contains(const ViewBoundary &b, BndPoint p);

// ---- Output helpers -------------------------------------------------------

// The rings of a boundary as the outputs carry them: each closed (its first
// point repeated at the end when it was stored open) and at least 4 points
// long; shorter rings are left out. *closed and *dropped count both kinds.
std::vector<ViewRing> view_output_rings(const ViewBoundary &b, int *closed, int *dropped);

// One polygon of an outline: an outer ring and the rings directly inside it.
struct ViewPolygon {
    int outer;
    std::vector<int> holes;
};
// The rings (closed, as view_output_rings gives them) grouped into polygons
// by nesting: a ring inside an even number of the others is an outer ring,
// one inside an odd number a hole of the smallest ring around it. Outer
// rings keep their stored order, and so do the holes of each.
std::vector<ViewPolygon> view_nest_rings(const std::vector<ViewRing> &rings);

// The shortest text that reads back as the same double ("12", "0.35", "1e+20").
std::string view_number(double v);
// Stored bytes (code page 437) as UTF-8.
std::string view_utf8(const std::string &cp437);
// Appends a JSON string literal (quotes and escapes) of UTF-8 text.
void view_json_string(std::string *out, const std::string &utf8);
// Appends UTF-8 text with the XML specials escaped (also '"', for attributes).
void view_xml_text(std::string *out, const std::string &utf8);
// One GeoJSON feature (no trailing newline or comma): properties NAME,
// NUMBER, LABEL_X, LABEL_Y; geometry a Polygon or MultiPolygon of the rings
// (null without rings); coordinates and the label point divided by scale.
std::string view_geojson_feature(const ViewBoundary &b, const std::vector<ViewRing> &rings,
                                 double scale);

// A scale as the tools take it (-s): a positive finite number.
bool view_parse_scale(const std::string &text, double *scale);

// ---- Output files ---------------------------------------------------------

// An output written under temporary names beside its final ones and put in
// place only when complete, so that a failure leaves no partial file and
// an older file of the name as it was.
struct ViewOutput {
    std::vector<std::string> finals; // host paths
    std::vector<std::string> temps;  // the same files under temporary names
};
// Picks free temporary names beside each final path (same directory).
bool view_output_begin(const std::vector<std::string> &finals, ViewOutput *out, std::string *error);
// Renames every temporary file to its final name.
bool view_output_commit(ViewOutput *out, std::string *error);
// Removes whatever temporary files exist.
void view_output_abandon(ViewOutput *out);
