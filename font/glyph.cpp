// The orbglyph program: command line, files, the build, and the return to
// the font utilities menu program.
//
// Run:  started -> (no argument: usage) -> files open -> header and
// definitions read -> font written into a new file in the font file's
// directory -> that file put in place of the font file -> ended, status 0.
// Any failure after the files are open deletes the new file, so an
// earlier font file of that name is left exactly as it was; the status is
// then -1 (255). Started from the menu program (launch_marker among the
// arguments), the run always ends by naming TYPEDESK.EXE to the program
// switch and waiting for a key.
#include <cstdio>
#include <cstring>

#include "font/font.h"
#include "frame/abort.h"
#include "frame/handover.h"
#include "frame/mem.h"
#include "platform/ascii.h"
#include "platform/dos.h"
#include "platform/kbd.h"
#include "ui/dir.h"

namespace
{

const char MENU_PROGRAM[] = "TYPEDESK.EXE";
const char MENU_TAIL[] = "/M:I\r";
const int TEMP_TRIES = 1000;

void out_of_memory_notice(MemCaller caller)
{
    (void)caller; // both allocation operations show the same message
    fnt_print("\n\a*** Out of memory -- must exit *** (press any key) *** \n");
    kbd_read();
}

// A file name as the run shows and uses it: upper case, and leading to the
// file that the name as given leads to (each entry named by its DOS name:
// of the twins x.fd and X.FD, x.fd shows as its alias).
char *shown_path(const char *name)
{
    return mem_copy_text(dos_shown_path(name).c_str());
}

// The font file's name: the root with its last component (after the last
// '\', '/' or drive colon) cut at its first "." (a leading "." of that
// component is not taken as one), then ".TXT", as shown_path gives it. The
// directories named in the root keep their dots: C:\MAPS.OLD\SERIF gives
// C:\MAPS.OLD\SERIF.TXT.
char *output_path(const char *root)
{
    HeldText cut(mem_copy_text(root));
    char *last = cut.p;
    for (char *p = cut.p; *p; p++)
        if (*p == '\\' || *p == '/' || *p == ':')
            last = p + 1;
    if (last[0]) {
        char *dot = strchr(last + 1, '.');
        if (dot)
            *dot = 0;
    }
    HeldText path(dir_join(nullptr, cut.p, ".TXT"));
    return shown_path(path.p);
}

// Creates a new scratch file in the directory of path (GLYPH000.TMP,
// GLYPH001.TMP, ... whichever does not exist yet): should a signal end the
// run, it is removed. 1 with out->handle, out->temp_path and out->id set,
// 0 when no file could be made.
int create_temp(FontOutput *out, const char *path)
{
    size_t dir_len = 0;
    for (size_t i = 0; path[i]; i++)
        if (path[i] == '\\' || path[i] == '/' || path[i] == ':')
            dir_len = i + 1;
    if (dir_len > 0xFFFF - 13) // no host path is this long
        return 0;
    char *temp = static_cast<char *>(mem_alloc((uint16_t)(dir_len + 13)));
    memcpy(temp, path, dir_len);
    for (int i = 0; i < TEMP_TRIES; i++) {
        snprintf(temp + dir_len, 13, "GLYPH%03d.TMP", i);
        int handle = FNT_NO_FILE;
        int rc = dos_create_scratch(temp, &handle, &out->id);
        if (rc == DOS_OK) {
            out->handle = handle;
            out->temp_path = temp;
            out->failed = 0;
            return 1;
        }
        if (rc != DOS_EEXIST)
            break;
    }
    mem_free(temp);
    return 0;
}

// Closes the new font file and deletes it.
void discard_output(FontOutput *out)
{
    if (out->handle != FNT_NO_FILE) {
        // The file goes anyway; a failed close changes nothing for the user.
        (void)dos_close(out->handle);
        out->handle = FNT_NO_FILE;
    }
    if (out->temp_path) {
        // Nothing more can be done about a new file that cannot be deleted;
        // a name that is no longer the new file is left as it is.
        (void)dos_delete_own(out->temp_path, &out->id);
        mem_free(out->temp_path);
        out->temp_path = nullptr;
    }
}

// Closes the new font file and puts it in place of the font file. 1 on
// success; 0 after deleting it.
int install_output(FontOutput *out, const char *path)
{
    int rc = dos_close(out->handle);
    out->handle = FNT_NO_FILE;
    if (rc != DOS_OK || out->failed || dos_rename(out->temp_path, path) != DOS_OK) {
        discard_output(out);
        return 0;
    }
    mem_free(out->temp_path);
    out->temp_path = nullptr;
    return 1;
}

void close_input(FontInput *in)
{
    if (in->handle != FNT_NO_FILE) {
        // Read only: nothing is lost when the close fails.
        (void)dos_close(in->handle);
        in->handle = FNT_NO_FILE;
    }
}

// The description's file while fnt_open_files opens the rest: closed when
// the holder goes out of scope unless it was handed on. Read only: nothing
// is lost when the close fails.
struct HeldInput {
    int handle = FNT_NO_FILE;
    HeldInput() = default;
    HeldInput(const HeldInput &) = delete;
    HeldInput &operator=(const HeldInput &) = delete;
    ~HeldInput()
    {
        if (handle != FNT_NO_FILE)
            (void)dos_close(handle);
    }
};

// The font file must be one this run may write: an existing one must open
// for writing, and a new name must be one the host can create (a name with
// characters DOS refuses, a path too long), so that it is refused here and
// not only when the finished font is put in place.
int output_writable(const char *path)
{
    int handle = FNT_NO_FILE;
    if (!dos_exists(path)) {
        if (dos_create_new(path, &handle) != DOS_OK)
            return 0;
        // Only a test: the empty file goes again at once.
        (void)dos_close(handle);
        (void)dos_delete(path);
        return 1;
    }
    if (dos_open(path, DOS_WRITE, &handle) != DOS_OK)
        return 0;
    // Only a test; nothing was written.
    (void)dos_close(handle);
    return 1;
}

} // namespace

char *fnt_open_files(FontInput *in, const char *input_name, FontOutput *out, const char *root)
{
    fnt_input_file(in, FNT_NO_FILE);
    out->handle = FNT_NO_FILE;
    out->temp_path = nullptr;
    out->failed = 0;

    fnt_print("\n");
    HeldText input_path(shown_path(input_name));
    HeldText path(output_path(root));

    HeldInput input;
    if (dos_open(input_path.p, DOS_READ, &input.handle) != DOS_OK) {
        input.handle = FNT_NO_FILE;
        fnt_print("\aError:  unable to open input file %s.\n", input_path.p);
        return path.release();
    }
    // Two spellings of one name (x.txt and X.TXT, also where the host holds
    // both) and of one file (X.TXT and .\X, a link) are the same name.
    HeldText typed(mem_copy_text(input_name));
    ascii_upper_text(typed.p);
    if (strcmp(typed.p, path.p) == 0 || strcmp(input_path.p, path.p) == 0 ||
        (dos_exists(path.p) && dos_same_file(input_path.p, path.p))) {
        fnt_print("\aError:  input and output files have the same name: %s.\n", path.p);
        return path.release();
    }
    if (!output_writable(path.p) || !create_temp(out, path.p)) {
        fnt_print("\aError:  unable to open output file %s.\n", path.p);
        return path.release();
    }
    fnt_input_file(in, input.handle);
    input.handle = FNT_NO_FILE;
    fnt_print("Reading from text file: %s\n", input_path.p);
    fnt_print("Writing to font file: %s\n", path.p);
    return path.release();
}

int fnt_started_from_menu(int argc, char **argv)
{
    for (int i = 0; i < argc; i++)
        if (argv[i] && strstr(argv[i], launch_marker))
            return 1;
    return 0;
}

int fnt_main(int argc, char **argv)
{
    int status = -1;
    FontInput in;
    FontOutput out;
    fnt_input_file(&in, FNT_NO_FILE);
    out.handle = FNT_NO_FILE;
    out.temp_path = nullptr;
    out.failed = 0;
    char *path = nullptr;
    static FontTable table;
    memset(&table, 0, sizeof table);

    fnt_reset_reader();
    mem_set_failure_notice(out_of_memory_notice);
    try {
        if (argc < 2) {
            fnt_print("Usage:  ORBGLYPH text-file [font-file-root]\n");
        } else {
            const char *root = argc > 2 ? argv[2] : argv[1];
            path = fnt_open_files(&in, argv[1], &out, root);
            if (in.handle != FNT_NO_FILE && out.handle != FNT_NO_FILE) {
                int8_t spacing = 0;
                if (fnt_read_header(&in, &out, &spacing))
                    fnt_read_characters(&in, &table);
                else
                    fnt_error = 1;
                if (in.failed) {
                    HeldText input_path(shown_path(argv[1]));
                    fnt_print("\aError:  unable to read input file %s.\n", input_path.p);
                    fnt_error = 1;
                }
                if (fnt_error) {
                    discard_output(&out);
                } else {
                    fnt_write_font(&out, &table, spacing);
                    if (install_output(&out, path)) {
                        fnt_print("\nFont file %s successfully created\n", path);
                        status = 0;
                    } else {
                        fnt_print("\aError:  unable to write font file %s.\n", path);
                    }
                }
                close_input(&in);
            }
        }
    } catch (const AppAbort &) {
        close_input(&in);
        discard_output(&out);
    }
    fnt_free_table(&table);
    mem_free(path);

    if (fnt_started_from_menu(argc, argv)) {
        // Without TYPEDESK.EXE nothing is named; the key wait stays.
        (void)app_hand_over(MENU_PROGRAM, MENU_TAIL);
        fnt_print("\a\nPress any key to return to the Font File Utilities menu\n");
        kbd_read();
    }
    return status;
}
