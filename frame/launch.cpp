// The Import, Export and Re-index launchers of launch.h: their questions,
// and their command tails (launch_int.h).
#include "frame/launch.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "frame/abort.h"
#include "frame/app.h"
#include "frame/dirs.h"
#include "frame/handover.h"
#include "frame/launch_int.h"
#include "frame/mem.h"
#include "platform/ascii.h"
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

const DirFileQuestion questions[] = {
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

// Asks for a text in an entry field of the launchers. Esc aborts
// (APP_ABORT_ESC); an answer that is empty, or blanks only (the field
// trims them away), counts as no answer: text is then empty and the result
// false.
bool ask_text(const char *label, int max_len, char *text)
{
    int16_t rc = entry_prompt(ASK_COL, ASK_ROW, label, nullptr, max_len, text);
    if (rc < 0)
        app_abort(APP_ABORT_ESC);
    if (rc > 0 && text[0] != 0)
        return true;
    text[0] = 0;
    return false;
}

// Asks for a file root (dir_enter_root: upper case, refused and asked
// again when DOS cannot hold it). Esc aborts (APP_ABORT_ESC); false when
// no root was given (root is then empty).
bool ask_root(const char *label, char *root)
{
    int16_t rc = dir_enter_root(ASK_COL, ASK_ROW, label, nullptr, root);
    if (rc < 0)
        app_abort(APP_ABORT_ESC);
    return rc > 0;
}

// A label that goes into a command tail without quotes: a blank would
// split it and a double quote join it to the launch marker after it, and
// a control character has no place in it. 1 when it holds none of them;
// else 0 after " *** INVALID LABEL:  'label' *** ".
bool label_ok(const char *label)
{
    for (const char *p = label; *p; p++) {
        unsigned char c = (unsigned char)*p;
        if (c <= ' ' || c == '"' || c == 0x7f) {
            char msg[64];
            snprintf(msg, sizeof msg, " *** INVALID LABEL:  '%s' *** ", label);
            msg_error(msg);
            return false;
        }
    }
    return true;
}

void ask_yes_no_or_abort(const char *question, const char *yes, const char *no, int *answer)
{
    *answer = menu_ask_yes_no(ASK_COL, ASK_ROW, question, yes, no);
    if (*answer == 27)
        app_abort(APP_ABORT_ESC);
}

// One piece of a command tail: copied as it is, or with its double quotes
// left out (for an option that the tail wraps in double quotes).
struct TailPart {
    const char *text;
    bool drop_quotes = false;
};

size_t part_length(const TailPart &part)
{
    size_t n = 0;
    for (const char *p = part.text; *p; p++)
        n += !(part.drop_quotes && *p == '"');
    return n;
}

// The parts one after the other in a new block from mem_alloc, so that
// running out of memory here takes the out-of-memory path as every other
// allocation does. A tail is at most a few hundred characters (three
// paths and two short texts), far below the 16-bit size limit.
char *join_parts(std::initializer_list<TailPart> parts)
{
    size_t n = 0;
    for (const TailPart &part : parts)
        n += part_length(part);
    if (n > 0xFFFE)
        n = 0xFFFE;
    char *tail = static_cast<char *>(mem_alloc((uint16_t)(n + 1)));
    char *out = tail;
    for (const TailPart &part : parts)
        for (const char *p = part.text; *p && out < tail + n; p++)
            if (!(part.drop_quotes && *p == '"'))
                *out++ = *p;
    *out = 0;
    return tail;
}

// Hands the tail over and ends the program; or says why not and returns:
// too_long when the tail does not fit, missing() when the program file went
// away after the first look.
void hand_over(const char *program, char *tail_block, const char *too_long, void (*missing)(void))
{
    HeldText tail(tail_block);
    if ((int)strlen(tail.p) > LAUNCH_TAIL_MAX) {
        msg_error(too_long);
        return;
    }
    if (!app_hand_over(program, tail.p)) {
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

// The directory that no other equals when the current one cannot be read:
// every argument then gets its directory.
void read_cwd(char *cwd)
{
    if (dos_get_cwd(0, cwd, APP_DIR_SIZE) != DOS_OK)
        cwd[0] = 0;
}

// The start of Export and Import: with the program there (else the notice
// and false), the first file; the directory it lies in is where the
// launcher's new file goes too.
bool first_file(const char *program, const DirFileQuestion *q, char *root)
{
    if (!dos_exists(program)) {
        launch_not_installed();
        return false;
    }
    dir_choose_file(q, root);
    snprintf(app_target_dir, APP_DIR_SIZE, "%s", app_source_dir);
    return true;
}

} // namespace

char *launch_export_tail(const char *map, const char *exp, const char *bnd)
{
    return join_parts({{map},
                       {" "},
                       {exp},
                       {" "},
                       {launch_marker},
                       {bnd ? " /B:" : ""},
                       {bnd ? bnd : ""},
                       {"\r"}});
}

char *launch_import_tail(const LaunchImportAnswers *a)
{
    // A double quote inside would end the quoting and split the option.
    bool label = part_length({a->label, true}) > 0;
    bool description = part_length({a->description, true}) > 0;
    return join_parts({{a->import_file},
                       {" "},
                       {a->map},
                       {" "},
                       {launch_marker},
                       {a->bnd ? " /B:" : ""},
                       {a->bnd ? a->bnd : ""},
                       {a->within_only ? " /I" : ""},
                       {a->ignore_previous ? " /BI" : ""},
                       {label ? " \"/L:" : ""},
                       {label ? a->label : "", true},
                       {label ? "\"" : ""},
                       {description ? " \"/D:" : ""},
                       {description ? a->description : "", true},
                       {description ? "\"" : ""},
                       {"\r"}});
}

char *launch_reindex_tail(const char *map, const char *bnd, const char *label)
{
    return join_parts({{map},
                       {bnd ? " " : ""},
                       {bnd ? bnd : ""},
                       {bnd ? " " : ""},
                       {bnd ? label : ""},
                       {" "},
                       {launch_marker},
                       {"\r"}});
}

char *launch_argument(const char *directory, const char *root, const char *cwd)
{
    if (strcmp(directory, cwd) == 0)
        return dir_join(nullptr, root, nullptr);
    return dir_join(directory, root, nullptr);
}

void launch_not_installed(void)
{
    scr_beep_error();
    constexpr int n = (int)(sizeof not_installed_notice / sizeof not_installed_notice[0]);
    HeldPick list(pick_create(7, 4, 64, n, "Press any key to continue"));
    for (const char *line : not_installed_notice)
        pick_add(list.p, line);
    pick_show(list.p);
    (void)kbd_read(); // any key will do
    app_flush_keyboard();
    pick_close(list.p);
}

void launch_export(void)
{
    char map_root[DIR_ROOT_SIZE];
    if (!first_file("ORBDUMP.EXE", &questions[EXPORT_MAPFILE], map_root))
        return;

    char export_root[DIR_ROOT_SIZE];
    snprintf(export_root, sizeof export_root, "%s", map_root);
    for (;;) {
        dir_prompt(1, "Directory in which to create export file:", "export file", app_target_dir);
        if (!ask_root("Enter export file root:  ", export_root))
            continue;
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

    char cwd[APP_DIR_SIZE];
    read_cwd(cwd);
    HeldText map_arg(launch_argument(app_source_dir, map_root, cwd));
    HeldText export_arg(launch_argument(app_target_dir, export_root, cwd));

    int answer;
    ask_yes_no_or_abort("Do you wish only to export map data within a boundary?", nullptr, nullptr,
                        &answer);
    HeldText bnd_arg;
    if (answer == 1) {
        snprintf(app_boundary_dir, APP_DIR_SIZE, "%s", app_source_dir);
        char bnd_root[DIR_ROOT_SIZE];
        dir_choose_file(&questions[EXPORT_BOUNDARY], bnd_root);
        bnd_arg.p = launch_argument(app_boundary_dir, bnd_root, cwd);
    }

    hand_over("ORBDUMP.EXE", launch_export_tail(map_arg.p, export_arg.p, bnd_arg.p),
              "Command line too long - please execute ORBDUMP from DOS", launch_not_installed);
}

void launch_import(void)
{
    char import_root[DIR_ROOT_SIZE];
    if (!first_file("ORBLOAD.EXE", &questions[IMPORT_FILE], import_root))
        return;

    // The mapfile is offered under the import file's root, up to its first '.'.
    char map_root[DIR_ROOT_SIZE];
    snprintf(map_root, sizeof map_root, "%s", import_root);
    if (char *dot = strchr(map_root, '.'))
        *dot = 0;
    for (;;) {
        dir_prompt(1, "Directory in which to create mapfile:", "mapfile", app_target_dir);
        if (ask_root("Enter mapfile root name:  ", map_root))
            break;
    }

    char cwd[APP_DIR_SIZE];
    read_cwd(cwd);
    HeldText import_arg(launch_argument(app_source_dir, import_root, cwd));
    HeldText map_arg(launch_argument(app_target_dir, map_root, cwd));

    char description[28] = "";
    ask_text("Enter optional mapfile description:  ", 27, description);

    int answer;
    ask_yes_no_or_abort("Do you wish to specify a boundary file for assigning boundaries?", nullptr,
                        nullptr, &answer);
    bool with_boundary = answer == 1;
    bool within_only = false;
    char bnd_root[DIR_ROOT_SIZE] = "";
    char label[13] = "";
    if (with_boundary) {
        snprintf(app_boundary_dir, APP_DIR_SIZE, "%s", app_source_dir);
        dir_choose_file(&questions[IMPORT_BOUNDARY], bnd_root);
        ask_yes_no_or_abort("Process map data within boundaries only?",
                            "Only map data within boundaries will be processed",
                            "All map data will be processed", &answer);
        within_only = answer == 1;
        ask_text("Enter optional boundary category label for address matching:  ", 12, label);
    }
    ask_yes_no_or_abort("Ignore previous boundary definitions in import file?",
                        "Previous boundary definitions will be ignored",
                        "Previous boundary definitions will be preserved", &answer);
    HeldText bnd_arg;
    if (with_boundary)
        bnd_arg.p = launch_argument(app_boundary_dir, bnd_root, cwd);

    const LaunchImportAnswers answers = {
        import_arg.p, map_arg.p, bnd_arg.p, within_only, answer == 1, label, description,
    };
    hand_over("ORBLOAD.EXE", launch_import_tail(&answers),
              "Command line too long - please execute ORBLOAD from DOS", launch_not_installed);
}

void launch_reindex(void)
{
    if (!dos_exists("ORBSORT.EXE")) {
        reindex_missing();
        return;
    }
    scr_beep_error();
    int answer;
    {
        HeldPick warning(pick_create(7, 4, 64, 13, nullptr));
        for (const char *line : reindex_warning)
            pick_add(warning.p, line);
        pick_show(warning.p);
        answer = menu_ask_yes_no(23, 13, "Do you wish to continue?", nullptr, nullptr);
        pick_close(warning.p);
    }
    if (answer != 1)
        app_abort(APP_ABORT_ESC);

    char map_root[DIR_ROOT_SIZE];
    dir_choose_file(&questions[REINDEX_MAPFILE], map_root);
    HeldText map_arg(dir_join(app_source_dir, map_root, nullptr));
    snprintf(app_boundary_dir, APP_DIR_SIZE, "%s", app_source_dir);

    ask_yes_no_or_abort("Do you wish to specify a boundary file\n  with which to re-index mapfile?",
                        nullptr, nullptr, &answer);
    HeldText bnd_arg;
    char label[13] = "";
    if (answer == 1) {
        char bnd_root[DIR_ROOT_SIZE];
        dir_choose_file(&questions[REINDEX_BOUNDARY], bnd_root);
        bnd_arg.p = dir_join(app_boundary_dir, bnd_root, nullptr);
        bool typed;
        do
            typed = ask_text("Enter boundary category label for address matching:  ", 12, label);
        while (typed && !label_ok(label));
        if (!typed)
            snprintf(label, sizeof label, "%s", "Boundary");
    }

    hand_over("ORBSORT.EXE", launch_reindex_tail(map_arg.p, bnd_arg.p, label),
              "Command line too long - please execute ORBSORT from DOS", reindex_missing);
}
