#!/usr/bin/env bash
# Runs ended from outside, with the real programs: a fatal signal at the
# moment the new file is put in place (raised then by the interposer
# tests/raise_at_rename.so, loaded with LD_PRELOAD), and a file-size limit
# (ulimit -f). orbglyph, and orbutil's Prepare in a real 80x25 terminal,
# remove their temporary files, keep the earlier font file or .BIF, leave
# the terminal as it was, and under the limit report the refused write
# instead of being killed by SIGXFSZ.
#   ending.sh BUILD_DIR SOURCE_DIR
set -u
. "$(dirname "$0")/lib/common.sh" "$@"
e2e_need orbswitch orbutil orbglyph bndbuild shpmake tests/raise_at_rename.so
e2e_workdir ending
e2e_hub_standin
interposer="$build/tests/raise_at_rename.so"

# ---- orbglyph --------------------------------------------------------------
cd "$work"
cp "$src/examples/roman.fd" roman.fd
for sig in INT TERM HUP QUIT; do
    echo earlier >ROMAN.TXT
    (
        ulimit -c 0
        ORB_RAISE_AT_RENAME=$sig LD_PRELOAD="$interposer" exec "$build/orbglyph" roman.fd
    ) >glyph.out 2>&1
    status=$?
    [ "$status" = $((128 + $(kill -l "$sig"))) ] || fail "orbglyph SIG$sig: status $status"
    ls | grep -q '^GLYPH' && fail "orbglyph SIG$sig: temporary file left: $(ls)"
    [ "$(cat ROMAN.TXT)" = earlier ] || fail "orbglyph SIG$sig: earlier font file changed"
done

# (Its console output goes through a pipe, which the limit does not hold.)
echo earlier >ROMAN.TXT
(
    ulimit -f 1
    exec "$build/orbglyph" roman.fd
) 2>&1 | cat >glyph.out
status=${PIPESTATUS[0]}
[ "$status" = 255 ] || fail "orbglyph under ulimit -f: status $status"
grep -q 'unable to write font file ROMAN.TXT' glyph.out ||
    fail "orbglyph under ulimit -f: no message: $(cat -A glyph.out)"
ls | grep -q '^GLYPH' && fail "orbglyph under ulimit -f: temporary file left: $(ls)"
[ "$(cat ROMAN.TXT)" = earlier ] || fail "orbglyph under ulimit -f: earlier font file changed"

# ---- orbutil: a mapfile CITY and a boundary file of 30 towns --------------
mkdir "$work/MAPS"
{
    echo "field NAME C 20"
    echo "field NUM N 6"
    for i in $(seq 1 30); do
        x=$((i * 10))
        echo "record Town$i $i"
        echo "ring $x 0 $x 5 $((x + 5)) 5 $((x + 5)) 0 $x 0"
    done
} >towns.txt
"$build/shpmake" towns.txt towns || fail "shpmake"
"$build/bndbuild" -q -n NAME -i NUM towns.shp "$work/MAPS/TOWN" || fail "bndbuild"

cd "$work/MAPS"
tmux_start ending-create env LANG=C.UTF-8 "$build/orbswitch" "$build/orbutil" /M:C
tmux_wait_text "Mapfile Utilities" || fail "no main menu"
e2e_create city
tmux_keys Escape
tmux_wait_exit 10 >/dev/null || fail "orbutil did not end"
cp CITY.BIF created.bif

# Prepare with the town level, up to its end: the mapfile, Yes to the
# overwrite question, Yes to boundary files, the current directory, TOWN,
# the label, No to more.
prepare() {
    tmux_keys p
    tmux_wait_text "Directory in which mapfile is located:" || fail "$1: no mapfile question"
    tmux_keys Enter
    tmux_wait_text "CITY" || fail "$1: CITY not listed"
    tmux_keys Enter
    tmux_wait_text "and will be overwritten.  Confirm:" || fail "$1: no overwrite question"
    tmux_keys Enter
    tmux_wait_text "Do you wish to specify any boundary files?" || fail "$1: no boundary question"
    tmux_keys Enter
    tmux_wait_text "Directory in which lowest order boundary file is located" ||
        fail "$1: no town directory question"
    tmux_keys Enter
    tmux_wait_text "TOWN" || fail "$1: TOWN not listed"
    tmux_keys Enter
    tmux_wait_text "Enter boundary category label for address matching:" || fail "$1: no label"
    tmux_type "Town"
    tmux_keys Enter
    tmux_wait_text "Do you wish to specify additional boundary files?" ||
        fail "$1: no second boundary question"
    tmux_keys n
}

# A signal while the new .BIF is put in place.
for sig in TERM INT; do
    tmux_start "ending-$sig" env LANG=C.UTF-8 ORB_RAISE_AT_RENAME=$sig LD_PRELOAD="$interposer" \
        "$build/orbswitch" "$build/orbutil" /M:P
    tmux_wait_text "Mapfile Utilities" || fail "SIG$sig: no main menu"
    prepare "SIG$sig"
    status=$(tmux_wait_exit 20) || fail "SIG$sig: orbutil did not end"
    [ "${status:-}" = $((128 + $(kill -l "$sig"))) ] || fail "SIG$sig: exit status ${status:-none}"
    ls "$work/MAPS" | grep -q '^FN' && fail "SIG$sig: temporary files left: $(ls "$work/MAPS")"
    cmp -s CITY.BIF created.bif || fail "SIG$sig: CITY.BIF changed"
    # The terminal as it was: the program's picture is gone with its screen.
    if tmux_capture | grep -q "Mapfile Utilities"; then fail "SIG$sig: the picture stayed"; fi
done

# Under a file-size limit of 1 KB the temporary index cannot grow: Prepare
# ends with its message, the program goes on.
tmux_start ending-limit env LANG=C.UTF-8 bash -c 'ulimit -f 1; exec "$0" "$1" /M:P' \
    "$build/orbswitch" "$build/orbutil"
tmux_wait_text "Mapfile Utilities" || fail "limit: no main menu"
prepare limit
tmux_wait_row 21 "Error writing" 20 || fail "limit: no write error shown"
tmux_keys Escape
status=$(tmux_wait_exit 10) || fail "limit: orbutil did not end"
[ "${status:-}" = 0 ] || fail "limit: exit status ${status:-none}"
ls "$work/MAPS" | grep -q '^FN' && fail "limit: temporary files left: $(ls "$work/MAPS")"
cmp -s CITY.BIF created.bif || fail "limit: CITY.BIF changed"

[ $failures -ne 0 ] && tmux_capture >&2
e2e_finish ending.sh
