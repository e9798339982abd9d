// Shared pieces of the font builder tests: a fixture that captures the
// console and runs orbglyph's program flow, the expected console lines,
// and an independent model of the font file layout.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/support.h"

class FontTest : public HeadlessTest
{
  protected:
    void SetUp() override;
    void TearDown() override;
    // Runs orbglyph with these arguments after the program name.
    int run(const std::vector<std::string> &args, const std::string &program = "ORBGLYPH");
    // The names in the test directory (host), sorted.
    std::vector<std::string> files(const std::string &sub = "");
    // Empties the test directory (which stays the current directory).
    void clear();
    std::string console; // everything printed by the last run
};

// Bytes from hexadecimal pairs ("00 0D FF").
std::string hex(const std::string &pairs);

// Console lines of a successful run, in their order.
std::string opened(const std::string &input, const std::string &output);
std::string building(const std::string &descriptor, int spacing);
std::string key_line(char key, int width);
std::string created(const std::string &output);

// A defined character of the model: its key, width and stroke bytes.
struct ModelGlyph {
    char key;
    int width;
    std::string data;
};
// The font file a correct build writes for these definitions.
std::string model_font(const std::string &descriptor, int spacing,
                       const std::vector<ModelGlyph> &defined);
