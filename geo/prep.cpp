// Prepare for address matching: the dialogs and prep_run (prep.h). The
// build itself is geo/prep_build.cpp.
#include "geo/prep.h"

#include <cstdio>
#include <cstring>

#include "frame/abort.h"
#include "frame/dirs.h"
#include "frame/mem.h"
#include "geo/prep_int.h"
#include "platform/dos.h"
#include "ui/dir.h"
#include "ui/entry.h"
#include "ui/menu.h"
#include "ui/screen.h"

BoundaryLevel prep_chain[PREP_MAX_LEVELS];

int prep_key_taken(const uint8_t *key)
{
    uint8_t k0 = key[0], k1 = key[1];
    bool k1_letter = (k1 >= 'A' && k1 <= 'Z') || (k1 >= 'a' && k1 <= 'z');
    if (k0 >= 'A' && k0 <= 'Z')
        return k1 == k0 || k1 == k0 + ('a' - 'A');
    return k0 == ' ' && !k1_letter;
}

char *prep_pick_mapfile(void)
{
    const DirFileQuestion question = {"Directory in which mapfile is located:",
                                      "mapfile",
                                      app_source_dir,
                                      1,
                                      64,
                                      5,
                                      8,
                                      5,
                                      "Select a mapfile to prepare",
                                      "*.GEO",
                                      "No mapfiles in "};
    char root[DIR_ROOT_SIZE];
    dir_choose_file(&question, root);
    HeldText path(dir_join(app_source_dir, root, ".BIF"));
    if (dos_exists(path.p)) {
        char text[PREP_MESSAGE_SIZE];
        snprintf(text, sizeof text,
                 "%s already exists\nand will be overwritten.  Confirm:", path.p);
        if (menu_ask_yes_no(0, 17, text, nullptr, nullptr) != 1)
            app_abort(APP_ABORT_ESC);
    }
    return path.release();
}

int prep_ask_level(int i, char *path, char *label)
{
    int answer = menu_ask_yes_no(0, 17,
                                 i == 0 ? "Do you wish to specify any boundary files?"
                                        : "Do you wish to specify additional boundary files?",
                                 nullptr, nullptr);
    if (answer == 27)
        app_abort(APP_ABORT_ESC);
    if (answer != 1)
        return 0;

    const DirFileQuestion question = {
        i == 0 ? "Directory in which lowest order boundary file is located\n"
                 "(e.g., Town is the lower order boundary between State and Town):"
               : "Directory in which next highest order boundary file is located:",
        "boundary file",
        app_boundary_dir,
        0,
        64,
        5,
        8,
        6,
        "Select a boundary file",
        "*.BDY",
        "No boundary files in "};
    char root[DIR_ROOT_SIZE];
    for (;;) {
        dir_choose_file(&question, root);
        HeldText joined(dir_join(app_boundary_dir, root, nullptr));
        // The boundary reader takes at most PREP_PATH_SIZE - 1 characters.
        if (strlen(joined.p) >= PREP_PATH_SIZE) {
            char text[PREP_MESSAGE_SIZE];
            snprintf(text, sizeof text, "Path of boundary file too long: %s", joined.p);
            msg_error(text);
            continue;
        }
        memcpy(path, joined.p, strlen(joined.p) + 1);
        break;
    }

    char text[PREP_LABEL_MAX + 1] = "";
    int16_t got =
        entry_prompt(0, 17, "Enter boundary category label for address matching:  ", nullptr,
                     PREP_LABEL_MAX, text);
    if (got < 0)
        app_abort(APP_ABORT_ESC);
    if (got == 0)
        snprintf(text, sizeof text, "%s", root);
    memcpy(label, text, strlen(text) + 1);
    return 1;
}

void prep_run(void)
{
    if (dos_get_cwd(0, app_boundary_dir, sizeof app_boundary_dir) != DOS_OK)
        app_boundary_dir[0] = 0;
    char bif[PREP_BIF_PATH_SIZE];
    char *picked = prep_pick_mapfile();
    snprintf(bif, sizeof bif, "%s", picked);
    mem_free(picked);
    memset(prep_chain, 0, sizeof prep_chain);
    int n = 0;
    // After the fifth level the chain is full: no further question.
    while (n < PREP_MAX_LEVELS && prep_ask_level(n, prep_chain[n].path, prep_chain[n].label))
        n++;
    prep_create_bif(bif);
    if (prep_build(n))
        msg_notice("Mapfile prepared for address matching");
}
