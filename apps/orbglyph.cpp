// orbglyph: builds a font file from a font description.
//   orbglyph text-file [font-file-root]
#include "font/font.h"
#include "platform/term.h"

int main(int argc, char **argv)
{
    if (term_init(TERM_CONSOLE) != 0)
        return 255;
    int status = fnt_main(argc, argv);
    term_end();
    return status & 0xFF;
}
