// prepbif: Prepare without the menus, for the tests and scripts/demo-map:
// writes a mapfile's boundary information file from a chain of boundary
// file sets, lowest order first, exactly as orbutil's Prepare writes it.
//
//   prepbif MAPFILE.BIF SET LABEL [SET LABEL ...]
//
// SET is a boundary set's path without extension (at most 79 characters),
// LABEL its category label (at most 12). An existing .BIF is replaced. The
// temporary indexes go to the current directory, as Prepare's do. Exit
// status 0 when the .BIF was written, 1 with Prepare's message when not, 2
// on a usage error.
#include <cstdio>
#include <cstring>
#include <string>

#include "frame/app.h"
#include "frame/cli.h"
#include "geo/prep.h"
#include "geo/prep_int.h"
#include "platform/video.h"

namespace
{

constexpr int PROMPT_ROW = 21;

// What Prepare said last on the prompt line.
std::string prompt_line(void)
{
    std::string s = vid_row_text(PROMPT_ROW);
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    size_t i = s.find_first_not_of(' ');
    return i == std::string::npos ? "" : s.substr(i);
}

} // namespace

int main(int argc, char **argv)
{
    int answered =
        cli_answer(argc, argv, "prepbif",
                   "usage: prepbif MAPFILE.BIF SET LABEL [SET LABEL ...]\n"
                   "Prepares MAPFILE.BIF from boundary file sets, lowest order first, as\n"
                   "orbutil's Prepare does.\n");
    if (answered >= 0)
        return answered;
    if (argc < 2 || (argc - 2) % 2 != 0 || (argc - 2) / 2 > PREP_MAX_LEVELS) {
        fprintf(stderr, "usage: prepbif MAPFILE.BIF SET LABEL [SET LABEL ...] (at most %d)\n",
                PREP_MAX_LEVELS);
        return 2;
    }
    int n = (argc - 2) / 2;
    memset(prep_chain, 0, sizeof prep_chain);
    for (int i = 0; i < n; i++) {
        const char *path = argv[2 + 2 * i], *label = argv[3 + 2 * i];
        if (strlen(path) >= PREP_PATH_SIZE || strlen(label) > PREP_LABEL_MAX) {
            fprintf(stderr, "prepbif: %s: a path has at most %d characters, a label %d\n", path,
                    PREP_PATH_SIZE - 1, PREP_LABEL_MAX);
            return 2;
        }
        snprintf(prep_chain[i].path, sizeof prep_chain[i].path, "%s", path);
        snprintf(prep_chain[i].label, sizeof prep_chain[i].label, "%s", label);
    }
    vid_reset();
    try {
        prep_create_bif(argv[1]);
        if (!prep_build(n)) {
            fprintf(stderr, "prepbif: %s\n", prompt_line().c_str());
            return 1;
        }
    } catch (const AppAbort &) {
        fprintf(stderr, "prepbif: %s\n", prompt_line().c_str());
        return 1;
    }
    return 0;
}
