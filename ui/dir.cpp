// The directory prompt, its drive and directory checks, and the file lists
// (dir.h), and the file question that asks for both. dir_join lives in
// dir_join.cpp, shared with orbglyph.
//
// dir_prompt's loop:
//   ask "question / directory (ESC to quit)"  --Esc-->  abort 27
//     Yes -> dir_check(offered directory)
//     No  -> dir_enter_path (type a path) -> dir_check(typed path)
//   accepted -> copy back, return; refused -> offer the remembered one again.
#include "ui/dir.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "frame/abort.h"
#include "frame/list.h"
#include "frame/mem.h"
#include "platform/ascii.h"
#include "platform/dos.h"
#include "platform/kbd.h"
#include "ui/entry.h"
#include "ui/menu.h"
#include "ui/pick.h"
#include "ui/screen.h"

namespace
{

// The longest text the path field takes: the longest DOS path.
constexpr int DIR_PATH_FIELD = 67;

// Room for a current directory read back from the host layer, which may be
// longer than a directory text can hold; such a directory is refused.
constexpr size_t CWD_BUF = 1024;

// A file name found by dir_scan, in the temporary sorted list.
struct NameRecord {
    NameRecord *next;
    char name[13];
};

bool is_separator(char c)
{
    return c == '\\' || c == '/';
}

// The drive letter at the start of the text ("C:..."), upper-cased, or 0.
int drive_letter(const char *text)
{
    return text[0] && text[1] == ':' ? ascii_upper((unsigned char)text[0]) : 0;
}

void copy_dir(char *to, const char *from)
{
    snprintf(to, DIR_TEXT_SIZE, "%s", from);
}

void invalid_directory(const char *text)
{
    char msg[DIR_TEXT_SIZE + 40];
    snprintf(msg, sizeof msg, " *** INVALID DIRECTORY:  '%s' *** ", text);
    msg_error(msg);
}

// A diskette drive where files are only read: asks for the diskette and
// waits for one key (both bytes of an extended key).
void ask_for_diskette(const char *disk_name, int letter)
{
    char msg[120];
    if (disk_name)
        snprintf(msg, sizeof msg, " Insert %s diskette in drive %c and press a key ", disk_name,
                 letter);
    else
        snprintf(msg, sizeof msg, " Insert diskette in drive %c and press a key ", letter);
    msg_status(msg, attr_highlight);
    if (kbd_read() == KEY_EXTENDED)
        kbd_read();
    msg_clear();
}

// The sorted names of a scan, freed when the holder goes out of scope.
struct HeldNames {
    NameRecord *p = nullptr;
    HeldNames() = default;
    HeldNames(const HeldNames &) = delete;
    HeldNames &operator=(const HeldNames &) = delete;
    ~HeldNames()
    {
        while (p)
            mem_free(list_remove(&p, reinterpret_cast<const void *>(LIST_FIRST)));
    }
};

// A search of the DOS layer, closed when the holder goes out of scope.
struct HeldFind {
    DosFindData fd{};
    bool open = false;
    HeldFind() = default;
    HeldFind(const HeldFind &) = delete;
    HeldFind &operator=(const HeldFind &) = delete;
    ~HeldFind()
    {
        if (open)
            dos_find_close(&fd);
    }
};

} // namespace

void dir_prompt(int hard_disk_only, const char *question, const char *disk_name, char *directory)
{
    char local[DIR_TEXT_SIZE];
    copy_dir(local, directory);
    for (;;) {
        char ask[DIR_TEXT_SIZE + 200];
        snprintf(ask, sizeof ask, "%s\n  %s (ESC to quit)", question ? question : "", local);
        int answer = menu_ask_yes_no(0, 16, ask, nullptr, nullptr);
        msg_clear();
        int ok;
        if (answer == 1) {
            ok = dir_check(hard_disk_only, local, disk_name);
        } else if (answer == 0) {
            ok = dir_enter_path(hard_disk_only, local, disk_name);
        } else if (answer == APP_ABORT_ESC) {
            msg_clear();
            app_abort(APP_ABORT_ESC);
        } else {
            continue;
        }
        if (ok) {
            copy_dir(directory, local);
            msg_clear();
            return;
        }
        copy_dir(local, directory);
    }
}

int dir_enter_path(int hard_disk_only, char *directory, const char *disk_name)
{
    // A directory longer than the field (a remembered one deep in the host's
    // tree) is offered empty: cut to the field it would name another
    // directory, which Enter would then take.
    if (strlen(directory) > (size_t)DIR_PATH_FIELD)
        directory[0] = 0;
    int16_t rc = entry_prompt(0, 17, "Path:  ", "Enter a disk drive and/or a path name",
                              DIR_PATH_FIELD, directory);
    msg_clear();
    if (rc <= 0)
        return 0;
    ascii_upper_text(directory);
    return dir_check(hard_disk_only, directory, disk_name);
}

int dir_check(int hard_disk_only, char *directory, const char *disk_name)
{
    // The DOS split: drive, then the path up to and including the last
    // separator, then the name with its extension.
    int letter = drive_letter(directory);
    const char *rest = letter ? directory + 2 : directory;
    const char *last_sep = nullptr;
    for (const char *p = rest; *p; p++)
        if (is_separator(*p))
            last_sep = p;
    size_t path_len = last_sep ? (size_t)(last_sep - rest) + 1 : 0;
    const char *name = rest + path_len;
    bool drive_only = letter && path_len == 0 && *name == 0;
    if (*name == 0 && path_len > 0 && !(path_len == 1 && is_separator(rest[0])))
        directory[strlen(directory) - 1] = 0; // the trailing backslash of C:\MAPS\ .

    if (!letter) {
        if (dir_exists(directory))
            return 1;
        invalid_directory(directory);
        return 0;
    }

    if (letter == 'A' || letter == 'B') {
        if (hard_disk_only) {
            msg_error(" *** TARGET DIRECTORY MUST BE ON A HARD DISK *** ");
            return 0;
        }
        ask_for_diskette(disk_name, letter);
    }
    if (!dir_drive_valid(letter)) {
        char msg[40];
        snprintf(msg, sizeof msg, " *** INVALID DRIVE:  '%c' *** ", letter);
        msg_error(msg);
        return 0;
    }

    int saved = dos_get_drive();
    dos_set_drive(letter - 'A'); // accepted a moment ago by dir_drive_valid
    int ok;
    if (drive_only) {
        char cwd[CWD_BUF];
        ok = dos_get_cwd(0, cwd, sizeof cwd) == DOS_OK && strlen(cwd) < DIR_TEXT_SIZE;
        if (ok)
            copy_dir(directory, cwd);
        else
            invalid_directory(directory);
    } else {
        ok = dir_exists(directory);
        if (!ok)
            invalid_directory(directory);
    }
    dos_set_drive(saved);
    return ok;
}

int dir_exists(char *directory)
{
    // The drive whose current directory is tried: the one named in the
    // text, else the current drive (0).
    int letter = drive_letter(directory);
    int drive = 0;
    if (letter) {
        if (letter < 'A' || letter > 'Z')
            return 0;
        drive = letter - 'A' + 1;
    }
    char saved[CWD_BUF];
    if (dos_get_cwd(drive, saved, sizeof saved) != DOS_OK)
        return 0;
    if (directory[0] == 0 || dos_chdir(directory) != DOS_OK)
        return 0;
    char full[CWD_BUF];
    int ok = dos_get_cwd(drive, full, sizeof full) == DOS_OK && strlen(full) < DIR_TEXT_SIZE;
    if (ok)
        copy_dir(directory, full);
    // Back to where that drive was; it was current a moment ago, so this
    // fails only if it was removed meanwhile, and then nothing can be done.
    (void)dos_chdir(saved);
    return ok;
}

int dir_drive_valid(int letter)
{
    if (letter < 'A' || letter > 'Z')
        return 0;
    int saved = dos_get_drive();
    dos_set_drive(letter - 'A');
    int now = dos_get_drive();
    dos_set_drive(saved);
    return now == letter - 'A';
}

int dir_scan(PickList *list, const char *directory, const char *pattern)
{
    msg_status("WAIT...", ATTR_WAIT);
    // Out of memory part way: nothing is left behind.
    HeldText search(dir_join(directory, pattern, nullptr));
    HeldNames names;
    HeldFind find;
    int found = 0;
    if (dos_find_first(search.p, DOS_ATTR_NORMAL, &find.fd) == DOS_OK) {
        find.open = true;
        found = 1;
        do {
            NameRecord *rec = static_cast<NameRecord *>(mem_alloc(sizeof(NameRecord)));
            size_t n = strcspn(find.fd.name, ".");
            if (n > 12)
                n = 12;
            memcpy(rec->name, find.fd.name, n);
            rec->name[n] = 0;
            list_insert_sorted(&names.p, rec, offsetof(NameRecord, name), 12);
        } while (dos_find_next(&find.fd) == DOS_OK);
        find.open = false;
        dos_find_close(&find.fd);
    }
    while (names.p) {
        HeldBlock<NameRecord> rec(
            list_remove(&names.p, reinterpret_cast<const void *>(LIST_FIRST)));
        pick_add(list, rec->name);
    }
    msg_clear();
    return found;
}

void dir_add_if_exists(PickList *list, const char *directory, const char *root, const char *ext)
{
    HeldText path(dir_join(directory, root, ext));
    if (dos_exists(path.p)) {
        pick_add(list, path.p);
        // The list stays on the screen: a path too long for it is cut at
        // the right frame rather than pushing the frame off the screen.
        int need = (int)strlen(path.p) + 2;
        if (need > 80)
            need = 80;
        if (list->width < need) {
            list->width = (int16_t)need;
            list->col = (int16_t)((80 - need) / 2);
        }
    }
}

void dir_choose_file(const DirFileQuestion *q, char *root)
{
    for (;;) {
        dir_prompt(q->hard_disk_only, q->question, q->disk_name, q->directory);
        HeldPick list(pick_create(q->col, q->row, q->inner_width, q->inner_height, q->help));
        if (!dir_scan(list.p, q->directory, q->pattern)) {
            char msg[DIR_TEXT_SIZE + 64];
            snprintf(msg, sizeof msg, "%s%s", q->no_match, q->directory);
            msg_error(msg);
            continue;
        }
        pick_show(list.p);
        PickItem *item = pick_run(list.p);
        pick_close(list.p);
        if (item && item->text) {
            snprintf(root, DIR_ROOT_SIZE, "%s", item->text);
            if (root[0] != 0)
                return;
        }
    }
}

int16_t dir_enter_root(int col, int row, const char *label, const char *help, char *root)
{
    for (;;) {
        int16_t rc = entry_prompt(col, row, label, help, DIR_ROOT_SIZE - 1, root);
        if (rc <= 0 || root[0] == 0) {
            root[0] = 0;
            return rc < 0 ? -1 : 0;
        }
        ascii_upper_text(root);
        bool ok = true;
        for (const char *p = root; *p; p++)
            if (!dos_name_char_ok((unsigned char)*p))
                ok = false;
        if (ok)
            return rc;
        char msg[DIR_ROOT_SIZE + 40];
        snprintf(msg, sizeof msg, " *** INVALID FILE NAME:  '%s' *** ", root);
        msg_error(msg);
    }
}
