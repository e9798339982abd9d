// Output files written under temporary names and put in place whole.
//
// The temporary name of NAME.EXT is NAME.part-XXXXXX.EXT in the same
// directory (six random letters and digits, one tag for all the files of
// one output), so that a shapefile's three files share their base name and
// a rename never crosses a file system.
#include <filesystem>
#include <random>

#include "tools/bndview/view.h"

namespace fs = std::filesystem;

namespace
{

std::string tag(std::mt19937 &rng)
{
    static const char chars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string t;
    for (int i = 0; i < 6; i++)
        t.push_back(chars[rng() % (sizeof chars - 1)]);
    return t;
}

} // namespace

bool view_output_begin(const std::vector<std::string> &finals, ViewOutput *out, std::string *error)
{
    out->finals = finals;
    out->temps.clear();
    for (const std::string &f : finals) {
        fs::path dir = fs::path(f).parent_path();
        std::error_code ec;
        if (!fs::is_directory(dir.empty() ? fs::path(".") : dir, ec)) {
            *error = "cannot write " + f + ": there is no directory " + dir.string();
            return false;
        }
    }
    std::mt19937 rng(std::random_device{}());
    for (int attempt = 0; attempt < 100; attempt++) {
        std::string t = tag(rng);
        std::vector<std::string> temps;
        bool free = true;
        for (const std::string &f : finals) {
            fs::path p(f);
            fs::path temp =
                p.parent_path() / (p.stem().string() + ".part-" + t + p.extension().string());
            std::error_code ec;
            if (fs::exists(fs::symlink_status(temp, ec)))
                free = false;
            temps.push_back(temp.string());
        }
        if (free) {
            out->temps = temps;
            return true;
        }
    }
    *error = "cannot find a free temporary name beside " + finals[0];
    return false;
}

bool view_output_commit(ViewOutput *out, std::string *error)
{
    for (size_t i = 0; i < out->temps.size(); i++) {
        std::error_code ec;
        fs::rename(out->temps[i], out->finals[i], ec);
        if (ec) {
            *error = "cannot put " + out->finals[i] + " in place: " + ec.message();
            view_output_abandon(out);
            return false;
        }
        out->temps[i].clear();
    }
    return true;
}

void view_output_abandon(ViewOutput *out)
{
    for (std::string &t : out->temps) {
        std::error_code ec;
        if (!t.empty())
            fs::remove(t, ec); // what is not there needs no removing
        t.clear();
    }
}
