/*
 * Runs the font builder in-process and models what it should print and write. Console text passes
 * from the builder's hook through a file-wide pointer into the running fixture's string, so one
 * fixture captures at a time. The text helpers give the expected console pieces for tests to join
 * in order, and the model lays out a whole font file in memory for byte comparison.
 */
#include "tests/font/font_support.h"

#include <algorithm>
#include <cstdio>

#include "font/font.h"
#include "frame/mem.h"

namespace
{
std::string *sink;
void capture(const char *text, size_t n)
{
    if (sink)
        sink->append(text, n);
}
} // namespace

void FontTest::SetUp()
{
    HeadlessTest::SetUp();
    console.clear();
    // The target is set before the hook goes in, and teardown removes the hook first, so captured
    // text has somewhere to go.
    sink = &console;
    fnt_set_console(capture);
    mem_fail_next(0);
}

void FontTest::TearDown()
{
    fnt_set_console(nullptr);
    sink = nullptr;
    mem_fail_next(0);
    HeadlessTest::TearDown();
}

int FontTest::run(const std::vector<std::string> &args, const std::string &program)
{
    std::vector<std::string> texts;
    texts.push_back(program);
    texts.insert(texts.end(), args.begin(), args.end());
    std::vector<std::vector<char>> store;
    // Writable copies, each with its terminating NUL, that outlive the call; argv only points into
    // them.
    for (const std::string &t : texts)
        store.emplace_back(t.c_str(), t.c_str() + t.size() + 1);
    std::vector<char *> argv;
    for (auto &s : store)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    console.clear();
    return fnt_main((int)texts.size(), argv.data());
}

std::vector<std::string> FontTest::files(const std::string &sub)
{
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(tmp / sub))
        names.push_back(e.path().filename().string());
    // Directory iteration order is unspecified, so sorting lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

void FontTest::clear()
{
    for (const auto &e : std::filesystem::directory_iterator(tmp))
        std::filesystem::remove_all(e.path());
}

std::string hex(const std::string &pairs)
{
    std::string out;
    for (size_t i = 0; i < pairs.size();) {
        if (pairs[i] == ' ') {
            i++;
            continue;
        }
        out.push_back((char)std::stoi(pairs.substr(i, 2), nullptr, 16));
        i += 2;
    }
    return out;
}

std::string opened(const std::string &input, const std::string &output)
{
    return "\nReading from text file: " + input + "\nWriting to font file: " + output + "\n";
}

std::string building(const std::string &descriptor, int spacing)
{
    return "\nBuilding font:  " + descriptor + "\nSpacing:  " + std::to_string(spacing) +
           "\n\n  Key     Width\n";
}

std::string key_line(char key, int width)
{
    char buf[32];
    snprintf(buf, sizeof buf, "   %c       %3d\n", key, width);
    return buf;
}

std::string created(const std::string &output)
{
    return "\nFont file " + output + " successfully created\n";
}

static void put32(std::string &s, size_t off, uint32_t v)
{
    // Low byte first: 512 becomes 00 02 00 00.
    for (int i = 0; i < 4; i++)
        s[off + i] = (char)((v >> (8 * i)) & 0xFF);
}

std::string model_font(const std::string &descriptor, int spacing,
                       const std::vector<ModelGlyph> &defined)
{
    std::string file(512, '\0');
    // With 28 characters, the zero and the three bytes after it end at offset 31, just before the
    // table at 32.
    std::string d = descriptor.substr(0, 28);
    file.replace(0, d.size(), d);
    file[d.size() + 1] = 13;
    file[d.size() + 2] = 10;
    file[d.size() + 3] = 26;

    int width[96];
    std::string data[96];
    bool is_defined[96] = {};
    for (const ModelGlyph &g : defined) {
        int k = (unsigned char)g.key - 32;
        width[k] = g.width;
        data[k] = g.data;
        is_defined[k] = true;
    }
    if (!is_defined[0])
        width[0] = spacing >= 64 ? 127 : spacing < -64 ? -128 : 2 * spacing;
    // Undefined keys repeat the space's width and strokes, each with its own copy in the file.
    for (int k = 1; k < 95; k++)
        if (!is_defined[k]) {
            width[k] = width[0];
            data[k] = data[0];
        }
    width[95] = spacing;
    for (int k = 0; k < 96; k++) {
        // The offset is the file's size before this key's strokes are appended, so the first is
        // 512 (32 + 96 * 5).
        put32(file, 32 + 5 * k, (uint32_t)file.size());
        file[32 + 5 * k + 4] = (char)(int8_t)width[k];
        file += data[k];
    }
    return file;
}
