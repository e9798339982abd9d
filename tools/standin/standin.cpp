// orbstandin: stand-ins for the product's programs that lie outside this
// project, so that a session of the mapfile utilities can be followed from
// start to end through orbswitch. It is installed (linked or copied) under
// the name of the program it stands in for, and acts by that name:
//
//   ORBHUB.EXE   the main menu: shows how it was started and offers the
//                Mapfile Utilities (M, also Enter) or Quit (Q, also Esc).
//                M hands over to ORBUTIL.EXE with /M:C, so orbutil draws its
//                own screen; Quit ends the session.
//   ORBLOAD.EXE  the import program, ORBDUMP.EXE the export program and
//                ORBSORT.EXE the re-index program: each shows the arguments
//                it was handed with their meaning and looks at the files
//                they name (the importer reads the import file and reports
//                it), waits for a key and hands over to ORBHUB.EXE.
//
// A stand-in writes no file. Paths in the arguments are DOS paths, found
// through the DOS layer as orbutil finds them (aliases, ORB_DRIVE_x).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frame/app.h"
#include "frame/cli.h"
#include "platform/dos.h"
#include "platform/kbd.h"
#include "platform/progswitch.h"
#include "platform/term.h"

namespace
{

const char USAGE[] = "Usage: orbstandin --help | --version\n"
                     "       ORBHUB.EXE [/M:x [X]]\n"
                     "       ORBLOAD.EXE | ORBDUMP.EXE | ORBSORT.EXE ARGUMENT...\n"
                     "Stand-ins for the Cartova programs around the mapfile utilities, for\n"
                     "trying a whole session: link orbstandin as ORBHUB.EXE, ORBLOAD.EXE,\n"
                     "ORBDUMP.EXE and ORBSORT.EXE, and orbutil as ORBUTIL.EXE, into the\n"
                     "directory where orbswitch runs them; it acts by the name it is started as.\n"
                     "\n"
                     "  ORBHUB.EXE   the main menu: M (or Enter) hands over to ORBUTIL.EXE /M:C,\n"
                     "               Q (or Esc) ends the session\n"
                     "  ORBLOAD.EXE  the import program: shows its arguments, reads the import\n"
                     "               file (the first argument, .ORX) and reports its lines\n"
                     "  ORBDUMP.EXE  the export program: shows its arguments and looks for the\n"
                     "               mapfile\n"
                     "  ORBSORT.EXE  the re-index program: shows its arguments and looks for the\n"
                     "               mapfile and the boundary file\n"
                     "The last three wait for a key and hand over to ORBHUB.EXE. A stand-in\n"
                     "writes no file.\n"
                     "Exit status: 0; 2 when started under another name.\n";

const char *const HUB = "ORBHUB.EXE";
const char *const UTILITIES = "ORBUTIL.EXE";
const char *const UTILITIES_TAIL = "/M:C\r";
const char *const BACK_TAIL = "/M:M X\r";
constexpr int MAX_SHOWN_LINES = 8; // of the import file
constexpr int SHOWN_WIDTH = 72;

bool same_ignoring_case(const char *a, const char *b)
{
    for (; *a && *b; a++, b++) {
        char x = *a >= 'a' && *a <= 'z' ? (char)(*a - 32) : *a;
        char y = *b >= 'a' && *b <= 'z' ? (char)(*b - 32) : *b;
        if (x != y)
            return false;
    }
    return *a == *b;
}

// A text as it can be printed: control characters as ^A, bytes above 7Eh
// as \xNN.
std::string shown(const std::string &text)
{
    std::string s;
    for (unsigned char c : text) {
        char buf[8];
        if (c < 0x20)
            snprintf(buf, sizeof buf, "^%c", c + '@');
        else if (c >= 0x7F)
            snprintf(buf, sizeof buf, "\\x%02X", c);
        else
            snprintf(buf, sizeof buf, "%c", c);
        s += buf;
    }
    return s;
}

// One key, both bytes of an extended one; the first byte is returned.
int read_key(void)
{
    int c = kbd_read();
    if (c == 0)
        kbd_read();
    return c;
}

// The host path of a DOS path, for the user to find the file.
std::string host_of(const std::string &dos)
{
    std::string host;
    return dos_to_host(dos.c_str(), &host) ? host : "(not found)";
}

// --- The sibling programs ---------------------------------------------------

// What the arguments of one program mean: the leading file arguments in
// order, then the launch marker, then the options.
struct Sibling {
    const char *name;     // "ORBLOAD"
    const char *title;    // what it stands in for
    const char *files[3]; // the meaning of the arguments before the marker
    void (*report)(const std::string files[3]);
};

const struct {
    const char *prefix;
    bool exact;
    const char *meaning;
} options[] = {
    {"/BI", true, "ignore previous boundary definitions"},
    {"/B:", false, "boundary file"},
    {"/I", true, "process map data within boundaries only"},
    {"/L:", false, "boundary category label"},
    {"/D:", false, "mapfile description"},
};

void report_file(const char *what, const std::string &path)
{
    printf("  %s %s: %s\n", what, path.c_str(), dos_exists(path.c_str()) ? "found" : "not found");
}

// The importer reads its import file and says what it holds: its size,
// its number of lines and the first few of them. The file is read in
// pieces, so that a large one costs no more memory than a small one.
void report_import(const std::string files[3])
{
    std::string path = files[0] + ".ORX";
    int h;
    if (files[0].empty() || dos_open(path.c_str(), DOS_READ, &h) != DOS_OK) {
        printf("The import file %s cannot be opened.\n", path.c_str());
        return;
    }
    std::vector<std::string> first(1); // the first lines, each cut to what is shown
    unsigned long long bytes = 0, lines = 0;
    bool open_line = false; // the last line read has no line end yet
    char buf[4096];
    uint32_t got;
    int rc;
    while ((rc = dos_read(h, buf, sizeof buf, &got)) == DOS_OK && got > 0) {
        bytes += got;
        for (uint32_t i = 0; i < got; i++) {
            open_line = buf[i] != '\n';
            if (!open_line) {
                lines++;
                if (first.size() <= MAX_SHOWN_LINES)
                    first.emplace_back();
            } else if (first.size() <= MAX_SHOWN_LINES && first.back().size() <= SHOWN_WIDTH) {
                first.back().push_back(buf[i]);
            }
        }
    }
    dos_close(h); // read only: nothing to lose
    lines += open_line;
    printf("The import file %s (%s)\nholds %llu bytes in %llu lines%s\n", path.c_str(),
           host_of(path).c_str(), bytes, lines, lines > 0 ? "; the first of them:" : ".");
    for (size_t n = 0; n < first.size() && n < lines && n < MAX_SHOWN_LINES; n++) {
        std::string line = first[n];
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        line = shown(line);
        if (line.size() > SHOWN_WIDTH)
            line = line.substr(0, SHOWN_WIDTH - 3) + "...";
        printf("  | %s\n", line.c_str());
    }
    if (rc != DOS_OK)
        printf("Reading it failed after %llu bytes.\n", bytes);
}

void report_export(const std::string files[3])
{
    report_file("mapfile header", files[0] + ".GEO");
    printf("  export file %s.ORX would be written here.\n", files[1].c_str());
}

void report_reindex(const std::string files[3])
{
    report_file("mapfile header", files[0] + ".GEO");
    if (!files[1].empty())
        report_file("boundary file", files[1] + ".BDY");
}

const Sibling siblings[] = {
    {"ORBLOAD", "the Cartova import program", {"import file", "mapfile", nullptr}, report_import},
    {"ORBDUMP", "the Cartova export program", {"mapfile", "export file", nullptr}, report_export},
    {"ORBSORT",
     "the Cartova re-index program",
     {"mapfile", "boundary file", "boundary category label"},
     report_reindex},
};

void show_arguments(const Sibling &s, int argc, char **argv, std::string files[3])
{
    printf("It was handed %d argument%s:\n", argc - 1, argc == 2 ? "" : "s");
    int nfile = 0;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        const char *meaning = nullptr;
        std::string value = shown(a);
        if (strcmp(a, launch_marker) == 0) {
            meaning = "mark: started by the product's programs";
        } else if (a[0] == '/') {
            for (const auto &o : options) {
                size_t n = strlen(o.prefix);
                if (o.exact ? same_ignoring_case(a, o.prefix) : strncmp(a, o.prefix, n) == 0) {
                    meaning = o.meaning;
                    if (!o.exact)
                        value = shown(a + n);
                    break;
                }
            }
        } else if (nfile < 3 && s.files[nfile] != nullptr) {
            files[nfile] = a;
            meaning = s.files[nfile++];
        }
        printf("  %-40s %s\n", meaning ? meaning : "(not expected here)", value.c_str());
    }
}

int run_sibling(const Sibling &s, int argc, char **argv)
{
    printf("\n%s.EXE, a stand-in for %s.\n", s.name, s.title);
    std::string files[3];
    show_arguments(s, argc, argv, files);
    s.report(files);
    printf("A stand-in changes no file.\n");
    printf("\nPress any key to return to the main menu.");
    read_key();
    printf("\n");
    if (!app_hand_over(HUB, BACK_TAIL))
        printf("%s is not in this directory: the session ends here.\n", HUB);
    return 0;
}

// --- The main menu -----------------------------------------------------------

int run_hub(int argc, char **argv)
{
    std::string args;
    for (int i = 1; i < argc; i++)
        args += std::string(i > 1 ? " " : "") + shown(argv[i]);
    printf("\nORBHUB.EXE, a stand-in for the Cartova main menu, started with: %s\n",
           args.empty() ? "(nothing)" : args.c_str());
    if (getenv(SW_REQUEST_ENV) == nullptr)
        printf("(Not started through orbswitch: a choice hands over to nothing.)\n");
    for (;;) {
        printf("\n    M  Mapfile Utilities\n    Q  Quit\n\nChoose M or Q (Enter: M): ");
        int c = read_key();
        if (c == 'q' || c == 'Q' || c == 27) {
            printf("Q\nThe session ends.\n");
            return 0;
        }
        if (c != 'm' && c != 'M' && c != 13) {
            printf("\a\n");
            continue;
        }
        printf("M\n");
        if (app_hand_over(UTILITIES, UTILITIES_TAIL)) {
            printf("Starting the Mapfile Utilities: %s %s\n", UTILITIES, "/M:C");
            return 0;
        }
        printf("%s is not in this directory: the Mapfile Utilities cannot be started.\n",
               UTILITIES);
    }
}

// The program's own name: the last component, without ".EXE".
std::string role_of(const char *argv0)
{
    const char *base = strrchr(argv0, '/');
    std::string name = base ? base + 1 : argv0;
    if (name.size() > 4 && same_ignoring_case(name.c_str() + name.size() - 4, ".EXE"))
        name.resize(name.size() - 4);
    return name;
}

} // namespace

int main(int argc, char **argv)
{
    int answered = cli_answer(argc, argv, "orbstandin", USAGE);
    if (answered >= 0)
        return answered;
    std::string role = role_of(argc > 0 ? argv[0] : "");
    const Sibling *sibling = nullptr;
    for (const auto &s : siblings)
        if (same_ignoring_case(role.c_str(), s.name))
            sibling = &s;
    bool hub = same_ignoring_case(role.c_str(), "ORBHUB");
    if (!hub && sibling == nullptr) {
        fprintf(stderr,
                "orbstandin: started as \"%s\"; link it as ORBHUB.EXE, ORBLOAD.EXE, "
                "ORBDUMP.EXE or ORBSORT.EXE (orbstandin --help tells more)\n",
                role.c_str());
        return 2;
    }
    if (term_init(TERM_CONSOLE) != 0)
        return 1;
    int status = hub ? run_hub(argc, argv) : run_sibling(*sibling, argc, argv);
    fflush(stdout);
    term_end();
    return status;
}
