// The command tails of the launchers (launch.h), built from their answers
// by pure functions: no keys, no screen, no files. Each tail is a new text
// from mem_alloc that the caller frees (mem_free); out of memory takes the
// allocation's out-of-memory path. Shared by frame/launch.cpp and its tests.
#pragma once

// ORBDUMP.EXE: map exp MARK [" /B:" bnd] "\r"; bnd null: none.
char *launch_export_tail(const char *map, const char *exp, const char *bnd);

// The answers that make ORBLOAD.EXE's tail. bnd null: no boundary file;
// label and description empty: left out.
struct LaunchImportAnswers {
    const char *import_file;
    const char *map;
    const char *bnd;
    bool within_only;     // " /I"
    bool ignore_previous; // " /BI"
    const char *label;
    const char *description;
};

// ORBLOAD.EXE: imp map MARK [" /B:" bnd] [" /I"] [" /BI"]
// [" \"/L:" label "\""] [" \"/D:" description "\""] "\r", the double
// quotes of label and description left out (so that each quoted option
// stays one argument); a label or description of double quotes only
// counts as empty.
char *launch_import_tail(const LaunchImportAnswers *a);

// ORBSORT.EXE: map [" " bnd " " label] " " MARK "\r"; bnd null: none (the
// label is then not used).
char *launch_reindex_tail(const char *map, const char *bnd, const char *label);
