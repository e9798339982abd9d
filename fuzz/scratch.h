// A scratch file for the fuzz targets that hand their input to the library
// as a file: a directory of its own under the host's temporary directory,
// made on first use and removed when the process ends.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

inline std::vector<std::filesystem::path> &fuzz_scratch_dirs(void)
{
    static std::vector<std::filesystem::path> dirs;
    return dirs;
}

inline void fuzz_scratch_remove(void)
{
    for (const auto &d : fuzz_scratch_dirs()) {
        std::error_code ec;
        std::filesystem::remove_all(d, ec);
    }
}

// The path of FILE in a new directory PREFIX + three hex digits.
inline std::string fuzz_scratch_file(const char *prefix, const char *file)
{
    std::random_device rd;
    char name[16];
    snprintf(name, sizeof name, "%.5s%03x", prefix, rd() & 0xFFF);
    std::filesystem::path dir = std::filesystem::temp_directory_path() / name;
    std::filesystem::create_directories(dir);
    if (fuzz_scratch_dirs().empty())
        atexit(fuzz_scratch_remove);
    fuzz_scratch_dirs().push_back(dir);
    return (dir / file).string();
}
