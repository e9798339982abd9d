// The Import, Export and Re-index launchers of launch.h.
#include "frame/launch.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "frame/app.h"
#include "frame/mem.h"
#include "platform/dos.h"
#include "platform/kbd.h"
#include "ui/dir.h"
#include "ui/entry.h"
#include "ui/menu.h"
#include "ui/pick.h"
#include "ui/screen.h"

namespace
{

// The rows of the file questions.
enum {
    EXPORT_MAPFILE,
    EXPORT_BOUNDARY,
    IMPORT_FILE,
    IMPORT_BOUNDARY,
    REINDEX_MAPFILE,
    REINDEX_BOUNDARY
};

const LaunchFileQuestion questions[] = {
    {"Directory in which mapfile is located:", "mapfile", app_source_dir, 0, 65, 5, 8, 5,
     "Select a mapfile to export", "*.GEO", "No mapfiles in "},
    {"Directory in which boundary file is located:", "boundary file", app_boundary_dir, 0, 65, 5, 8,
     5, "Select a boundary file", "*.BDY", "No boundary files in "},
    {"Directory in which import file is located", "import file", app_source_dir, 0, 65, 5, 8, 5,
     "Select a file to import", "*.ORX", "No files in "},
    {"Directory in which boundary file is located:", "boundary file", app_boundary_dir, 0, 65, 5, 8,
     5, "Select a boundary file", "*.BDY", "No boundary files in "},
    {"Directory in which mapfile is located:", "mapfile", app_source_dir, 1, 64, 5, 8, 5,
     "Select a mapfile to re-index", "*.GEO", "No mapfiles in "},
    {"Directory in which boundary file is located:", "boundary file", app_boundary_dir, 0, 64, 5, 8,
     6, "Select a boundary file", "*.BDY", "No boundary files in "},
};

// Where the entry fields and yes/no questions of the launchers stand.
constexpr int ASK_COL = 0, ASK_ROW = 17;

const char *const reindex_warning[] = {
    "",
    "                      *** Warning ***",
    "",
    "  Re-indexing large mapfiles may take some time.  In addition,",
    "  if the reindexing process does not run to completion, the   ",
    "  mapfile will be destroyed.  Be sure to backup your mapfile  ",
    "  before reindexing.                                          ",
};

// The five contact lines are the product's own neutral text.
const char *const not_installed_notice[] = {
    "",
    "                  Import/Export Not Installed",
    "",
    "  Cartova Import/Export is a product which allows the transfer",
    "  of graphics information between specially formatted ASCII",
    "  files and Cartova mapfile and boundary file formats.",
    "",
    "  For additional information contact:",
    "",
    "      Cartova Mapping Software, Customer Services",
    "      Product Information Department",
    "      Ask your Cartova dealer for the contact details",
    "      of the Cartova office that serves your region,",
    "      or see the documentation that came with Cartova.",
    "",
};

// A text from mem_alloc, freed when the holder goes out of scope (also
// when an abort passes through).
struct HeldText {
    char *p = nullptr;
    HeldText() = default;
    explicit HeldText(char *text) : p(text) {}
    HeldText(const HeldText &) = delete;
    HeldText &operator=(const HeldText &) = delete;
    ~HeldText() { mem_free(p); }
};

void upper_case(char *text)
{
    for (char *p = text; *p; p++)
        if (*p >= 'a' && *p <= 'z')
            *p = (char)(*p - 'a' + 'A');
}

// An answer that is empty, or blanks only (the field trims them away),
// counts as no answer.
bool answered(int16_t rc, const char *text)
{
    return rc > 0 && text[0] != 0;
}

void ask_yes_no_or_abort(const char *question, const char *yes, const char *no, int *answer)
{
    *answer = menu_ask_yes_no(ASK_COL, ASK_ROW, question, yes, no);
    if (*answer == 27)
        app_abort(APP_ABORT_ESC);
}

// The text with its double quotes left out, for an option that the tail
// wraps in double quotes.
std::string without_quotes(const char *text)
{
    std::string s;
    for (const char *p = text; *p; p++)
        if (*p != '"')
            s.push_back(*p);
    return s;
}

// Hands the tail over and ends the program; or says why not and returns:
// too_long when the tail does not fit, missing() when the program file went
// away after the first look.
void hand_over(const char *program, const std::string &tail, const char *too_long,
               void (*missing)(void))
{
    if ((int)tail.size() > LAUNCH_TAIL_MAX) {
        msg_error(too_long);
        return;
    }
    if (!app_hand_over(program, tail.c_str())) {
        missing();
        return;
    }
    scr_clear_screen();
    scr_show_cursor();
    app_end_program(0);
}

void reindex_missing(void)
{
    msg_error("Unable to access Mapfile Re-index Utility");
}

} // namespace

char *launch_argument(const char *directory, const char *root, const char *cwd)
{
    if (strcmp(directory, cwd) == 0)
        return dir_join(nullptr, root, nullptr);
    return dir_join(directory, root, nullptr);
}

void launch_choose_file(const LaunchFileQuestion *q, char *root)
{
    for (;;) {
        dir_prompt(q->hard_disk_only, q->question, q->disk_name, q->directory);
        PickList *list = pick_create(q->col, q->row, q->inner_width, q->inner_height, q->help);
        bool chosen = false;
        try {
            if (!dir_scan(list, q->directory, q->pattern)) {
                char msg[APP_DIR_SIZE + 64];
                snprintf(msg, sizeof msg, "%s%s", q->no_match, q->directory);
                msg_error(msg);
            } else {
                pick_show(list);
                PickItem *item = pick_run(list);
                pick_close(list);
                if (item && item->text) {
                    snprintf(root, LAUNCH_ROOT_SIZE, "%s", item->text);
                    chosen = root[0] != 0;
                }
            }
        } catch (...) {
            pick_free(list);
            throw;
        }
        pick_free(list);
        if (chosen)
            return;
    }
}

void launch_not_installed(void)
{
    scr_beep_error();
    constexpr int n = (int)(sizeof not_installed_notice / sizeof not_installed_notice[0]);
    PickList *list = pick_create(7, 4, 64, n, "Press any key to continue");
    for (const char *line : not_installed_notice)
        pick_add(list, line);
    pick_show(list);
    (void)kbd_read(); // any key will do
    app_flush_keyboard();
    pick_close(list);
    pick_free(list);
}

void launch_export(void)
{
    if (!dos_exists("ORBDUMP.EXE")) {
        launch_not_installed();
        return;
    }
    char map_root[LAUNCH_ROOT_SIZE];
    launch_choose_file(&questions[EXPORT_MAPFILE], map_root);
    snprintf(app_target_dir, APP_DIR_SIZE, "%s", app_source_dir);

    char export_root[LAUNCH_ROOT_SIZE];
    snprintf(export_root, sizeof export_root, "%s", map_root);
    for (;;) {
        dir_prompt(1, "Directory in which to create export file:", "export file", app_target_dir);
        int16_t rc =
            entry_prompt(ASK_COL, ASK_ROW, "Enter export file root:  ", nullptr, 8, export_root);
        if (rc < 0)
            app_abort(APP_ABORT_ESC);
        if (!answered(rc, export_root)) {
            export_root[0] = 0;
            continue;
        }
        upper_case(export_root);
        HeldText path(dir_join(app_target_dir, export_root, ".ORX"));
        if (!dos_exists(path.p))
            break;
        char question[APP_DIR_SIZE + 64];
        snprintf(question, sizeof question,
                 "%s already exists\nand will be overwritten.  Confirm:", path.p);
        int answer;
        ask_yes_no_or_abort(question, nullptr, nullptr, &answer);
        if (answer == 1) {
            if (dos_delete(path.p) == DOS_OK)
                break;
            // Handing over would leave the old file in the way.
            char msg[APP_DIR_SIZE + 64];
            snprintf(msg, sizeof msg, "Unable to delete %s", path.p);
            msg_error(msg);
        }
    }

    char cwd[APP_DIR_SIZE] = "";
    if (dos_get_cwd(0, cwd, sizeof cwd) != DOS_OK)
        cwd[0] = 0; // no directory equals it: every argument gets its directory
    HeldText map_arg(launch_argument(app_source_dir, map_root, cwd));
    HeldText export_arg(launch_argument(app_target_dir, export_root, cwd));

    int answer;
    ask_yes_no_or_abort("Do you wish only to export map data within a boundary?", nullptr, nullptr,
                        &answer);
    HeldText bnd_arg;
    if (answer == 1) {
        snprintf(app_boundary_dir, APP_DIR_SIZE, "%s", app_source_dir);
        char bnd_root[LAUNCH_ROOT_SIZE];
        launch_choose_file(&questions[EXPORT_BOUNDARY], bnd_root);
        bnd_arg.p = launch_argument(app_boundary_dir, bnd_root, cwd);
    }

    std::string tail = std::string(map_arg.p) + " " + export_arg.p + " " + launch_marker;
    if (bnd_arg.p)
        tail += std::string(" /B:") + bnd_arg.p;
    tail += "\r";
    hand_over("ORBDUMP.EXE", tail, "Command line too long - please execute ORBDUMP from DOS",
              launch_not_installed);
}

void launch_import(void)
{
    if (!dos_exists("ORBLOAD.EXE")) {
        launch_not_installed();
        return;
    }
    char import_root[LAUNCH_ROOT_SIZE];
    launch_choose_file(&questions[IMPORT_FILE], import_root);
    snprintf(app_target_dir, APP_DIR_SIZE, "%s", app_source_dir);

    // The mapfile is offered under the import file's root, up to its first '.'.
    char map_root[LAUNCH_ROOT_SIZE];
    snprintf(map_root, sizeof map_root, "%s", import_root);
    if (char *dot = strchr(map_root, '.'))
        *dot = 0;
    for (;;) {
        dir_prompt(1, "Directory in which to create mapfile:", "mapfile", app_target_dir);
        int16_t rc =
            entry_prompt(ASK_COL, ASK_ROW, "Enter mapfile root name:  ", nullptr, 8, map_root);
        if (rc < 0)
            app_abort(APP_ABORT_ESC);
        if (answered(rc, map_root))
            break;
        map_root[0] = 0;
    }
    upper_case(map_root);

    char cwd[APP_DIR_SIZE] = "";
    if (dos_get_cwd(0, cwd, sizeof cwd) != DOS_OK)
        cwd[0] = 0; // no directory equals it: every argument gets its directory
    HeldText import_arg(launch_argument(app_source_dir, import_root, cwd));
    HeldText map_arg(launch_argument(app_target_dir, map_root, cwd));

    char description[28];
    description[0] = 0;
    int16_t rc = entry_prompt(ASK_COL, ASK_ROW, "Enter optional mapfile description:  ", nullptr,
                              27, description);
    if (rc < 0)
        app_abort(APP_ABORT_ESC);
    if (!answered(rc, description))
        description[0] = 0;

    int answer;
    ask_yes_no_or_abort("Do you wish to specify a boundary file for assigning boundaries?", nullptr,
                        nullptr, &answer);
    bool with_boundary = answer == 1;
    bool within_only = false;
    char bnd_root[LAUNCH_ROOT_SIZE] = "";
    char label[13] = "";
    if (with_boundary) {
        snprintf(app_boundary_dir, APP_DIR_SIZE, "%s", app_source_dir);
        launch_choose_file(&questions[IMPORT_BOUNDARY], bnd_root);
        ask_yes_no_or_abort("Process map data within boundaries only?",
                            "Only map data within boundaries will be processed",
                            "All map data will be processed", &answer);
        within_only = answer == 1;
        rc = entry_prompt(ASK_COL, ASK_ROW,
                          "Enter optional boundary category label for address matching:  ", nullptr,
                          12, label);
        if (rc < 0)
            app_abort(APP_ABORT_ESC);
        if (!answered(rc, label))
            label[0] = 0;
    }
    ask_yes_no_or_abort("Ignore previous boundary definitions in import file?",
                        "Previous boundary definitions will be ignored",
                        "Previous boundary definitions will be preserved", &answer);
    bool ignore_previous = answer == 1;
    HeldText bnd_arg;
    if (with_boundary)
        bnd_arg.p = launch_argument(app_boundary_dir, bnd_root, cwd);

    std::string tail = std::string(import_arg.p) + " " + map_arg.p + " " + launch_marker;
    if (bnd_arg.p)
        tail += std::string(" /B:") + bnd_arg.p;
    if (within_only)
        tail += " /I";
    if (ignore_previous)
        tail += " /BI";
    // A double quote inside would end the quoting and split the option.
    std::string quoted = without_quotes(label);
    if (!quoted.empty())
        tail += " \"/L:" + quoted + "\"";
    quoted = without_quotes(description);
    if (!quoted.empty())
        tail += " \"/D:" + quoted + "\"";
    tail += "\r";
    hand_over("ORBLOAD.EXE", tail, "Command line too long - please execute ORBLOAD from DOS",
              launch_not_installed);
}

void launch_reindex(void)
{
    if (!dos_exists("ORBSORT.EXE")) {
        reindex_missing();
        return;
    }
    scr_beep_error();
    PickList *warning = pick_create(7, 4, 64, 13, nullptr);
    for (const char *line : reindex_warning)
        pick_add(warning, line);
    pick_show(warning);
    int answer = menu_ask_yes_no(23, 13, "Do you wish to continue?", nullptr, nullptr);
    pick_close(warning);
    pick_free(warning);
    if (answer != 1)
        app_abort(APP_ABORT_ESC);

    char map_root[LAUNCH_ROOT_SIZE];
    launch_choose_file(&questions[REINDEX_MAPFILE], map_root);
    HeldText map_arg(dir_join(app_source_dir, map_root, nullptr));
    snprintf(app_boundary_dir, APP_DIR_SIZE, "%s", app_source_dir);

    ask_yes_no_or_abort("Do you wish to specify a boundary file\n  with which to re-index mapfile?",
                        nullptr, nullptr, &answer);
    HeldText bnd_arg;
    char label[13] = "";
    if (answer == 1) {
        char bnd_root[LAUNCH_ROOT_SIZE];
        launch_choose_file(&questions[REINDEX_BOUNDARY], bnd_root);
        bnd_arg.p = dir_join(app_boundary_dir, bnd_root, nullptr);
        int16_t rc = entry_prompt(ASK_COL, ASK_ROW,
                                  "Enter boundary category label for address matching:  ", nullptr,
                                  12, label);
        if (rc < 0)
            app_abort(APP_ABORT_ESC);
        if (!answered(rc, label))
            snprintf(label, sizeof label, "%s", "Boundary");
    }

    std::string tail = map_arg.p;
    if (bnd_arg.p)
        tail += std::string(" ") + bnd_arg.p + " " + label;
    tail += std::string(" ") + launch_marker + "\r";
    hand_over("ORBSORT.EXE", tail, "Command line too long - please execute ORBSORT from DOS",
              reindex_missing);
}
