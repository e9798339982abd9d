// dialogprobe LOG [INITIAL]: shows an entry field (label "Name:  ", 20
// characters, INITIAL as its text) and then a pick list of twelve lines
// ITEM01 to ITEM12 in a real terminal, and writes what they returned to
// LOG, one line each:
//   entry <result> [<text>]
//   pick <index> <text>        or   pick none
// Exit status 0, or 1 when the terminal could not be set up or LOG could
// not be written.
#include <cstdio>
#include <cstring>

#include "frame/abort.h"
#include "frame/cli.h"
#include "platform/term.h"
#include "ui/entry.h"
#include "ui/pick.h"
#include "ui/screen.h"

namespace
{

int run(FILE *log, const char *initial)
{
    scr_clear_screen();
    scr_put_text(2, 1, "Dialog probe", attr_chosen);
    scr_hide_cursor();

    char text[21];
    snprintf(text, sizeof text, "%s", initial);
    int16_t rc = entry_prompt(0, 17, "Name:  ", "Type a name", 20, text);
    fprintf(log, "entry %d [%s]\n", rc, text);
    fflush(log);

    PickList *list = pick_create(30, 5, 10, 5, "Pick an item");
    for (int i = 1; i <= 12; i++) {
        char item[16];
        snprintf(item, sizeof item, "ITEM%02d", i);
        pick_add(list, item);
    }
    pick_show(list);
    PickItem *chosen = pick_run(list);
    if (chosen)
        fprintf(log, "pick %d %s\n", chosen->index, chosen->text);
    else
        fprintf(log, "pick none\n");
    pick_close(list);
    pick_free(list);
    return fflush(log) == 0 ? 0 : 1;
}

const char USAGE[] = "Usage: dialogprobe LOG [INITIAL]\n"
                     "       dialogprobe --help | --version\n"
                     "A test probe of the terminal dialogs: shows an entry field (\"Name:  \", 20\n"
                     "characters, INITIAL as its text), then a pick list ITEM01 to ITEM12, and\n"
                     "writes what they returned to LOG, one line each:\n"
                     "  entry RESULT [TEXT]\n"
                     "  pick INDEX TEXT  or  pick none\n"
                     "Exit status: 0; 1 when the terminal could not be set up or LOG could not\n"
                     "be written.\n";

} // namespace

int main(int argc, char **argv)
{
    int answered = cli_answer(argc, argv, "dialogprobe", USAGE);
    if (answered >= 0)
        return answered;
    if (argc < 2) {
        fputs(USAGE, stderr);
        return 1;
    }
    FILE *log = fopen(argv[1], "w");
    if (!log) {
        perror(argv[1]);
        return 1;
    }
    if (term_init(TERM_SCREEN) != 0) {
        fclose(log);
        return 1;
    }
    int status;
    try {
        status = run(log, argc > 2 ? argv[2] : "");
    } catch (const AppAbort &a) {
        fprintf(log, "abort %d\n", a.code);
        status = 1;
    }
    term_end();
    if (fclose(log) != 0)
        status = 1;
    return status;
}
