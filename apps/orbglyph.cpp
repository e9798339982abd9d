// orbglyph: builds a font file from a font description.
//   orbglyph text-file [font-file-root]
#include "font/font.h"
#include "frame/cli.h"
#include "platform/term.h"

namespace
{

const char USAGE[] = "Usage: orbglyph TEXT-FILE [FONT-FILE-ROOT]\n"
                     "       orbglyph --help | --version\n"
                     "Builds a stroke-font file from a font description (a text file).\n"
                     "\n"
                     "  TEXT-FILE       the font description; its name is taken without regard\n"
                     "                  to case (roman.fd reads ROMAN.FD)\n"
                     "  FONT-FILE-ROOT  the font file's path without extension; the font file\n"
                     "                  is ROOT.TXT (default: TEXT-FILE up to its first '.')\n"
                     "  --help          show this help\n"
                     "  --version       show the version\n"
                     "\n"
                     "Paths are DOS paths: drive C: is the host's root directory, ORB_DRIVE_A=DIR\n"
                     "(any letter) makes DIR another drive. A failed build leaves an earlier font\n"
                     "file of that name as it was.\n"
                     "Exit status: 0 when the font file was made, 255 otherwise.\n";

} // namespace

// A result of 0 or more from cli_answer is an exit status and ends the program before the terminal
// is touched; a negative one means the build goes ahead. term_end runs only once term_init has
// succeeded, so a new exit path after that point must call it too.
int main(int argc, char **argv)
{
    int answered = cli_answer(argc, argv, "orbglyph", USAGE);
    if (answered >= 0)
        return answered;
    if (term_init(TERM_CONSOLE) != 0)
        return 255;
    int status = fnt_main(argc, argv);
    term_end();
    // Keeps the low byte, the part of an exit status a POSIX parent sees: -1 becomes 255, the
    // failure status USAGE promises.
    return status & 0xFF;
}
