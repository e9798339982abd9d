// shpmake: writes a polygon shapefile (.shp, .shx, .dbf) from a small text
// description, so that tests and demos can make shapefiles without other
// tools.
//
//   shpmake DESCRIPTION OUTPUT      (DESCRIPTION "-" reads standard input;
//                                    OUTPUT is the path without extension)
//
// The description, one statement per line; '#' starts a comment; words are
// separated by blanks; a word in double quotes may hold blanks (backslash-quote
// and backslash-backslash inside it stand for a quote and a backslash):
//
//   field NAME C WIDTH            a character field
//   field NAME N WIDTH [DECIMALS] a numeric field (integer when DECIMALS
//                                 is 0 or left out)
//   record VALUE ...              a new shape with one value per field, in
//                                 field order
//   ring X Y X Y ...              one part of the current shape, its points
//                                 as given (not closed or turned)
//
// Fields come before the first record. A record without rings is written
// as a null shape. Exit status 0 on success, 1 on an error (with the line
// number), 2 on a usage error.
#include <shapefil.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "frame/cli.h"

namespace
{

// One column of the .dbf. The type is 'C' or 'N' in upper case, and decimals stays 0 for an
// integer column; read_description checks the ranges before a Field is stored.
struct Field {
    std::string name;
    char type;
    int width;
    int decimals;
};

// One record with its outline. The values stand in field order and as many as there are fields.
// All rings share x and y, and starts holds the index of each ring's first point: two rings of 4
// points give starts {0, 4} and 8 entries in both x and y. Empty starts means a null shape.
struct Shape {
    std::vector<std::string> values;
    std::vector<int> starts;
    std::vector<double> x, y;
};

// Thrown for every error found here and caught in main, which prints the text after the program's
// name and returns 1.
struct Failure {
    std::string text;
};

[[noreturn]] void fail(int line, const std::string &text)
{
    throw Failure{"line " + std::to_string(line) + ": " + text};
}

// Splits one line into words in a single pass. A '#' or a quote counts only where a word begins:
// a#b is one word with the '#' in it, and "a b"c gives the two words a b and c.
std::vector<std::string> words(const std::string &s, int line)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        if (s[i] == ' ' || s[i] == '\t' || s[i] == '\r') {
            i++;
            continue;
        }
        if (s[i] == '#')
            break;
        std::string w;
        if (s[i] == '"') {
            i++;
            bool closed = false;
            while (i < s.size()) {
                // A backslash takes the next character as it is, so an escaped quote doesn't end
                // the word. As the last character of the line it has nothing to take and is kept
                // as an ordinary character.
                if (s[i] == '\\' && i + 1 < s.size()) {
                    w += s[i + 1];
                    i += 2;
                } else if (s[i] == '"') {
                    closed = true;
                    i++;
                    break;
                } else {
                    w += s[i++];
                }
            }
            if (!closed)
                fail(line, "unclosed quote");
        } else {
            while (i < s.size() && s[i] != ' ' && s[i] != '\t' && s[i] != '\r')
                w += s[i++];
        }
        // A pair of quotes with nothing between them still adds a word, which is how a record
        // gives an empty value.
        out.push_back(w);
    }
    return out;
}

// Accepts a word only if strtod uses all of it: 12x stops at the x and fails.
double number(const std::string &w, int line)
{
    char *end = nullptr;
    // strtod sets errno on a range error but doesn't clear it on success, so an older error would
    // otherwise be taken for this word's.
    errno = 0;
    double d = strtod(w.c_str(), &end);
    // The empty word needs its own test, since strtod then leaves end at the terminator and *end
    // is 0. The isfinite test refuses "inf" and "nan", which strtod reads without an error.
    if (w.empty() || *end || errno || !std::isfinite(d))
        fail(line, "\"" + w + "\" is not a number");
    return d;
}

// Checks each statement as it is read and appends to the caller's vectors. A ring belongs to the
// last shape in the vector, so the order of the lines matters.
void read_description(std::istream &in, std::vector<Field> *fields, std::vector<Shape> *shapes)
{
    std::string text;
    int line = 0;
    while (std::getline(in, text)) {
        line++;
        std::vector<std::string> w = words(text, line);
        if (w.empty())
            continue;
        if (w[0] == "field") {
            // Earlier records were checked against the number of fields known at the time; a later
            // field would leave them one value short.
            if (!shapes->empty())
                fail(line, "fields must come before the first record");
            if (w.size() < 4 || w.size() > 5)
                fail(line, "field NAME C|N WIDTH [DECIMALS]");
            // An empty type word is harmless here, because w[2][0] is then the null character; the
            // size test below refuses it.
            Field f{w[1], (char)toupper((unsigned char)w[2][0]), (int)number(w[3], line),
                    w.size() == 5 ? (int)number(w[4], line) : 0};
            if (f.name.empty() || f.name.size() > 10)
                fail(line, "a field name has 1 to 10 characters");
            if (w[2].size() != 1 || (f.type != 'C' && f.type != 'N'))
                fail(line, "field type must be C or N");
            // Decimals must be less than the width: width 5 takes at most 4.
            if (f.width < 1 || f.width > 254 || f.decimals < 0 || f.decimals >= f.width)
                fail(line, "bad field width or decimals");
            fields->push_back(f);
        } else if (w[0] == "record") {
            if (fields->empty())
                fail(line, "a record needs fields first");
            if (w.size() - 1 != fields->size())
                fail(line, "record needs " + std::to_string(fields->size()) + " values");
            Shape s;
            s.values.assign(w.begin() + 1, w.end());
            // Numeric values are only checked here, while the line number is known. They stay text
            // and are converted when written.
            for (size_t k = 0; k < fields->size(); k++)
                if ((*fields)[k].type == 'N')
                    (void)number(s.values[k], line);
            shapes->push_back(s);
        } else if (w[0] == "ring") {
            if (shapes->empty())
                fail(line, "a ring needs a record first");
            // The word count includes "ring" itself: ring 0 0 4 0 4 3 has 7 words, so 6
            // coordinates and 3 points.
            if (w.size() < 3 || (w.size() - 1) % 2 != 0)
                fail(line, "ring needs pairs of coordinates");
            Shape &s = shapes->back();
            // Must come before the points are added, while the size of x is still the index of
            // this ring's first point.
            s.starts.push_back((int)s.x.size());
            for (size_t i = 1; i < w.size(); i += 2) {
                s.x.push_back(number(w[i], line));
                s.y.push_back(number(w[i + 1], line));
            }
        } else {
            fail(line, "unknown statement \"" + w[0] + "\"");
        }
    }
}

// Writes shape i and .dbf row i together, so geometry and attributes stay matched by position.
// After both files are open, errors are kept in a string instead of thrown, so that the handles
// are closed on every path.
void write_shapefile(const std::string &out, const std::vector<Field> &fields,
                     const std::vector<Shape> &shapes)
{
    SHPHandle shp = SHPCreate(out.c_str(), SHPT_POLYGON);
    if (!shp)
        throw Failure{"cannot create " + out + ".shp"};
    DBFHandle dbf = DBFCreate(out.c_str());
    if (!dbf) {
        SHPClose(shp);
        throw Failure{"cannot create " + out + ".dbf"};
    }
    std::string error;
    for (const Field &f : fields) {
        DBFFieldType t = f.type == 'C' ? FTString : (f.decimals ? FTDouble : FTInteger);
        if (DBFAddField(dbf, f.name.c_str(), t, f.width, f.decimals) < 0)
            error = "cannot add field " + f.name;
    }
    for (size_t i = 0; i < shapes.size() && error.empty(); i++) {
        const Shape &s = shapes[i];
        // A record without rings still writes a null shape; skipping it would shift later shapes
        // against their rows.
        SHPObject *obj =
            s.starts.empty()
                ? SHPCreateSimpleObject(SHPT_NULL, 0, nullptr, nullptr, nullptr)
                : SHPCreateObject(SHPT_POLYGON, -1, (int)s.starts.size(), s.starts.data(), nullptr,
                                  (int)s.x.size(), s.x.data(), s.y.data(), nullptr, nullptr);
        // The -1 appends the shape at the end of the file.
        if (!obj || SHPWriteObject(shp, -1, obj) < 0)
            error = "cannot write shape " + std::to_string(i + 1);
        // The object is ours to free whether or not the write succeeded.
        if (obj)
            SHPDestroyObject(obj);
        for (size_t k = 0; k < fields.size() && error.empty(); k++) {
            const Field &f = fields[k];
            int ok;
            if (f.type == 'C')
                ok = DBFWriteStringAttribute(dbf, (int)i, (int)k, s.values[k].c_str());
            else
                ok = DBFWriteDoubleAttribute(dbf, (int)i, (int)k,
                                             strtod(s.values[k].c_str(), nullptr));
            if (!ok)
                error = "cannot write the value \"" + s.values[k] + "\" of field " + f.name;
        }
    }
    SHPClose(shp);
    DBFClose(dbf);
    if (!error.empty())
        throw Failure{error};
}

const char USAGE[] = "Usage: shpmake DESCRIPTION OUTPUT\n"
                     "       shpmake --help | --version\n"
                     "Writes OUTPUT.shp, OUTPUT.shx and OUTPUT.dbf (a polygon shapefile) from a\n"
                     "text description; DESCRIPTION \"-\" reads standard input. One statement a\n"
                     "line, '#' starts a comment:\n"
                     "  field NAME C WIDTH             a character field\n"
                     "  field NAME N WIDTH [DECIMALS]  a numeric field\n"
                     "  record VALUE ...               a new shape, one value per field\n"
                     "  ring X Y X Y ...               one part of the current shape\n"
                     "Exit status: 0; 1 on an error (with the line number); 2 on a usage error.\n";

} // namespace

int main(int argc, char **argv)
{
    // A result of 0 or more is an exit status and ends the program; a negative one means to go on.
    int answered = cli_answer(argc, argv, "shpmake", USAGE);
    if (answered >= 0)
        return answered;
    if (argc != 3) {
        fputs(USAGE, stderr);
        return 2;
    }
    std::vector<Field> fields;
    std::vector<Shape> shapes;
    try {
        if (strcmp(argv[1], "-") == 0) {
            read_description(std::cin, &fields, &shapes);
        } else {
            std::ifstream in(argv[1]);
            if (!in)
                throw Failure{std::string("cannot open ") + argv[1]};
            read_description(in, &fields, &shapes);
        }
        if (fields.empty())
            throw Failure{"the description names no fields"};
        // Reached only after the whole description has been read and checked, so a bad statement
        // creates no output files.
        write_shapefile(argv[2], fields, shapes);
    } catch (const Failure &f) {
        fprintf(stderr, "shpmake: %s\n", f.text.c_str());
        return 1;
    }
    return 0;
}
