#!/usr/bin/env bash
# Names as a user meets them, in a real 80x25 terminal:
#   - twin directories maps/ and MAPS/, each with a mapfile CITY: orbutil
#     started in maps/ shows it by its alias, and Delete removes maps/CITY.*
#     and leaves MAPS/CITY.* alone;
#   - roots that DOS cannot hold: Create refuses "a b" with a message and
#     asks again, and writes only the mended root; Export refuses x"y and
#     hands nothing over; Re-index refuses a label with a blank in it;
#   - orbglyph x.fd beside X.FD builds from x.fd; a font file root with a
#     directory part is cut at a "." only in its last component.
#   names.sh BUILD_DIR SOURCE_DIR
set -u
. "$(dirname "$0")/lib/common.sh" "$@"
e2e_need orbswitch orbutil orbglyph
e2e_workdir names

# wait_for TEXT [ROW]: TEXT on the screen (on ROW when given); a failure
# names the part of the run.
wait_for() {
    if [ $# -gt 1 ]; then
        tmux_wait_row "$2" "$1" || fail "$part: '$1' not on row $2"
    else
        tmux_wait_text "$1" || fail "$part: '$1' did not appear"
    fi
}

# --- Twin directories --------------------------------------------------
part=twins
mkdir "$work/maps" "$work/MAPS"
for ext in GEO STR KEY LNK BIF; do
    echo lower >"$work/maps/CITY.$ext"
    echo upper >"$work/MAPS/CITY.$ext"
done
cd "$work/maps" || exit 1
tmux_start names env LANG=C.UTF-8 "$build/orbutil" /M:D
wait_for "Mapfile Utilities"
tmux_keys Enter
wait_for "Directory in which mapfile is located:"
wait_for 'MAA119~1 (ESC to quit)'
tmux_capture | grep -qF '\MAPS (ESC' && fail "$part: the start directory shown as its twin"
tmux_keys Enter
wait_for "Select a mapfile to delete"
tmux_keys Enter
wait_for "The above files will be deleted."
wait_for 'MAA119~1\CITY.GEO'
tmux_keys y
wait_for "Mapfile deleted" 21
for ext in GEO STR KEY LNK BIF; do
    [ -e "$work/maps/CITY.$ext" ] && fail "$part: maps/CITY.$ext still there"
    [ "$(cat "$work/MAPS/CITY.$ext" 2>/dev/null)" = upper ] || fail "$part: MAPS/CITY.$ext lost"
done
tmux_keys Escape
tmux_wait_exit 10 >/dev/null || fail "$part: orbutil did not end"

# --- Typed roots and labels --------------------------------------------
part=roots
roots=$work/roots
mkdir "$roots"
for prog in ORBDUMP ORBSORT; do
    cat >"$roots/$prog.EXE" <<STANDIN
#!/bin/sh
printf '%s\n' "\$@" >"$roots/$prog.log"
STANDIN
    chmod +x "$roots/$prog.EXE"
done
: >"$roots/CITY.GEO"
: >"$roots/TOWNS.BDY"
cd "$roots" || exit 1
tmux_start names env LANG=C.UTF-8 "$build/orbswitch" "$build/orbutil" /M:C
wait_for "Mapfile Utilities"
# Create: "a b" is refused and asked again; the mended root is written.
tmux_keys Enter
wait_for "Directory in which to create mapfile:"
tmux_keys Enter
wait_for "Enter root file name:"
tmux_type "a b"
tmux_keys Enter
wait_for "*** INVALID FILE NAME:  'A B' ***" 21
wait_for "Enter root file name:"
tmux_row 18 | grep -qF '[A B' || fail "$part: the refused root is not in the field again: $(tmux_row 18)"
tmux_keys M-d
tmux_type "town"
tmux_keys Enter
wait_for "Enter map description:"
tmux_keys Enter
wait_for "Mapfile created" 21
for ext in GEO STR KEY LNK BIF; do
    [ -f "$roots/TOWN.$ext" ] || fail "$part: TOWN.$ext not written"
done
[ "$(find "$roots" -name '* *' | wc -l)" = 0 ] || fail "$part: a file with a blank was written"

# Export: a double quote in the root is refused; Esc leaves, nothing is
# handed over.
tmux_keys e
wait_for "Directory in which mapfile is located:"
tmux_keys Enter
wait_for "Select a mapfile to export"
tmux_keys Enter
wait_for "Directory in which to create export file:"
tmux_keys Enter
wait_for "Enter export file root:"
tmux_keys M-d
tmux_type 'x"y'
tmux_keys Enter
wait_for "*** INVALID FILE NAME:  'X\"Y' ***" 21
tmux_keys Escape
wait_for "Mapfile Utilities"
sleep 0.3
[ -e "$roots/ORBDUMP.log" ] && fail "$part: ORBDUMP.EXE was started"

# Re-index: a label with a blank is refused; the mended one is handed over
# as one argument.
tmux_keys r
wait_for "Do you wish to continue?"
tmux_keys y
wait_for "Directory in which mapfile is located:"
tmux_keys Enter
wait_for "Select a mapfile to re-index"
tmux_keys Enter
wait_for "with which to re-index mapfile?"
tmux_keys y
wait_for "Directory in which boundary file is located:"
tmux_keys Enter
wait_for "Select a boundary file"
tmux_keys Enter
wait_for "Enter boundary category label for address matching:"
tmux_type "a b"
tmux_keys Enter
wait_for "*** INVALID LABEL:  'a b' ***" 21
tmux_keys M-d
tmux_type "Town"
tmux_keys Enter
tmux_wait_exit 10 >/dev/null || fail "$part: the chain did not end"
if [ -f "$roots/ORBSORT.log" ]; then
    [ "$(wc -l <"$roots/ORBSORT.log")" = 4 ] || fail "$part: ORBSORT.EXE got $(wc -l <"$roots/ORBSORT.log") arguments"
    [ "$(sed -n 3p "$roots/ORBSORT.log")" = Town ] || fail "$part: label $(sed -n 3p "$roots/ORBSORT.log")"
else
    fail "$part: ORBSORT.EXE was not started"
fi

# --- orbglyph ----------------------------------------------------------
part=orbglyph
font=$work/font
mkdir -p "$font/maps.old/fonts" "$font/sub"
printf 'Lower\n2\nA 0,0 4,9 8,0;;\n' >"$font/x.fd"
printf 'Upper\n2\nB 0,0 0,9;;\n' >"$font/X.FD"

# glyph WHERE ARG...: orbglyph in the terminal, run in WHERE; waits for its
# end.
glyph() {
    cd "$1" || exit 1
    shift
    tmux_start names "$build/orbglyph" "$@"
    tmux_wait_exit 10 >/dev/null || fail "$part: orbglyph $* did not end"
}

glyph "$font" x.fd
tmux_capture | grep -qF 'Reading from text file: XAD8B~1.FD' ||
    fail "$part: x.fd not read by its own name: $(tmux_capture | grep Reading)"
wait_for "Font file X.TXT successfully created"
[ "$(head -c 5 "$font/X.TXT" 2>/dev/null)" = Lower ] || fail "$part: X.TXT not built from x.fd"

glyph "$font" x.fd 'maps.old\fonts\roman2'
wait_for 'Font file MAPS.OLD\FONTS\ROMAN2.TXT successfully created'
[ -f "$font/maps.old/fonts/ROMAN2.TXT" ] || fail "$part: maps.old/fonts/ROMAN2.TXT not written"

glyph "$font/sub" ../x.fd '..\maps.old\fonts\serif.v2'
wait_for 'Font file ..\MAPS.OLD\FONTS\SERIF.TXT successfully created'
[ -f "$font/maps.old/fonts/SERIF.TXT" ] || fail "$part: maps.old/fonts/SERIF.TXT not written"
[ -z "$(find "$font" -maxdepth 1 -iname 'maps.txt' -o -maxdepth 1 -name '..TXT')" ] ||
    fail "$part: a file named after the directory was written"

e2e_finish names
