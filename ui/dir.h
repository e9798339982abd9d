// Directory prompt and file lists.
//
// A directory text is a NUL-terminated DOS path of at most 131 characters
// in a 132-byte buffer owned by the caller.
#pragma once

// A new text (mem_alloc; the caller frees it with mem_free): directory, a
// backslash unless the directory already ends with one, root, ext. Each
// argument may be null and is then left out (no backslash either when the
// directory is null).
char *dir_join(const char *directory, const char *root, const char *ext);
