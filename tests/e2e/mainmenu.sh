#!/usr/bin/env bash
# orbutil's main menu in a real 80x25 terminal: started by orbswitch with
# /m:e it draws its frame and banner, opens the menu on Export, moves with
# Down and Up and, on Esc, hands over to ORBHUB.EXE with "/M:M X". Started
# without a switch it draws no banner and hands over with "/M:M".
#   mainmenu.sh BUILD_DIR SOURCE_DIR
set -u
. "$(dirname "$0")/lib/common.sh" "$@"
e2e_need orbswitch orbutil
if ! command -v tmux >/dev/null; then
    echo "SKIP: tmux is not installed"
    exit 0
fi
e2e_workdir mainmenu
# The stand-in main menu program logs its arguments, one per line.
e2e_hub_standin

wait_for_text() { tmux_wait_text "$1" 30; }

wait_for_file() {
    local i
    for i in $(seq 300); do
        [ -e "$1" ] && return 0
        sleep 0.1
    done
    return 1
}

capture() { tmux_capture >"$work/$1"; }

# check SCREEN_FILE ROW COL TEXT: TEXT at that column of that row.
check_at() {
    if ! python3 - "$work/$1" "$2" "$3" "$4" <<'PY'; then
import sys
path, row, col, text = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
rows = open(path, encoding="utf-8").read().split("\n")
line = rows[row] if row < len(rows) else ""
line = line.ljust(80)
got = line[col:col + len(text)]
if got != text:
    print(f"row {row} col {col}: want {text!r}, got {got!r}")
    print(f"row {row}: {line!r}")
    sys.exit(1)
PY
        fail "$1: '$4' not at column $3 of row $2"
    fi
}

# The programs run in the work directory, where ORBHUB.EXE lies.
cd "$work" || exit 1
start() {
    rm -f "$work/hub.log"
    tmux_start mainmenu "$build/orbswitch" "$build/orbutil" "$1"
}

stop() { tmux_kill; }

# Run 1: /m:e
start /m:e
if ! wait_for_text "Mapfile Utilities"; then
    fail "the menu did not appear"
    capture run1.txt
    cat "$work/run1.txt"
    exit 1
fi
sleep 0.3
capture run1.txt
top="╔$(printf '═%.0s' $(seq 78))╗"
bottom="╚$(printf '═%.0s' $(seq 78))╝"
check_at run1.txt 0 0 "$top"
check_at run1.txt 1 0 "║ Cartova Version 3.0"
check_at run1.txt 1 61 "Mapfile Utilities ║"
check_at run1.txt 2 0 "║"
check_at run1.txt 2 79 "║"
check_at run1.txt 3 0 "$bottom"
check_at run1.txt 21 10 "Select a menu option or press ESC to return to the Main menu"
check_at run1.txt 22 0 "$top"
check_at run1.txt 24 0 "$bottom"
check_at run1.txt 5 53 "╔══════════╗"
check_at run1.txt 6 53 "║ Create   ║"
check_at run1.txt 8 53 "║ Export   ║"
check_at run1.txt 11 53 "║ Re-index ║"
check_at run1.txt 12 53 "╚══════════╝"
check_at run1.txt 23 0 "║"
check_at run1.txt 23 24 "Convert a mapfile to a text file"
check_at run1.txt 23 79 "║"
# The current line is dark grey on light grey (background 47), the others
# plain; the main prompt is bright white (97).
tmux_capture_attrs >"$work/run1-attr.txt"
sed -n 9p "$work/run1-attr.txt" | grep -q '47m Export' ||
    fail "Export is not highlighted: $(sed -n 9p "$work/run1-attr.txt" | cat -v)"
sed -n 7p "$work/run1-attr.txt" | grep -q '47m' &&
    fail "Create is highlighted too: $(sed -n 7p "$work/run1-attr.txt" | cat -v)"
sed -n 22p "$work/run1-attr.txt" | grep -q '97mSelect a menu option' ||
    fail "the prompt is not bright white: $(sed -n 22p "$work/run1-attr.txt" | cat -v)"

tmux_keys Down
wait_for_text "Delete an existing mapfile" || fail "Down did not move to Delete"
capture run1-down.txt
check_at run1-down.txt 23 27 "Delete an existing mapfile"
check_at run1-down.txt 21 0 "$(printf '%80s' '')"  # the first key cleared the prompt
tmux_keys Up
wait_for_text "Convert a mapfile to a text file" || fail "Up did not move back to Export"
tmux_keys Escape
if wait_for_file "$work/hub.log"; then
    printf '/M:M\nX\n' | cmp -s - "$work/hub.log" ||
        fail "ORBHUB.EXE got: $(tr '\n' ' ' <"$work/hub.log")"
else
    fail "ORBHUB.EXE was not started"
fi
status=$(tmux_wait_exit 30)
[ "$status" = 0 ] || fail "run 1 ended with status $status"
stop

# Run 2: an argument that is not a switch.
start x
if wait_for_text "Mapfile Utilities"; then
    sleep 0.3
    capture run2.txt
    grep -q "Cartova" "$work/run2.txt" && fail "run 2 drew the banner"
    grep -q "╗" <(head -1 "$work/run2.txt") && fail "run 2 drew the top box"
    check_at run2.txt 1 61 "Mapfile Utilities"
    check_at run2.txt 6 53 "║ Create   ║"
    check_at run2.txt 23 30 "Create a new mapfile"
    tmux_keys Escape
    if wait_for_file "$work/hub.log"; then
        printf '/M:M\n' | cmp -s - "$work/hub.log" ||
            fail "ORBHUB.EXE got: $(tr '\n' ' ' <"$work/hub.log")"
    else
        fail "ORBHUB.EXE was not started in run 2"
    fi
else
    fail "run 2: the menu did not appear"
fi
stop

# Run 3: no argument at all: exit status 255, nothing drawn, one line on
# standard error that says how the program is started.
"$build/orbutil" </dev/null >"$work/run3.out" 2>"$work/run3.err"
status=$?
[ $status -eq 255 ] || fail "orbutil without arguments ended with $status"
[ -s "$work/run3.out" ] && fail "orbutil without arguments wrote: $(head -c 200 "$work/run3.out")"
[ "$(wc -l <"$work/run3.err")" = 1 ] && grep -q '/M:C' "$work/run3.err" ||
    fail "orbutil without arguments said: $(head -c 200 "$work/run3.err")"

e2e_finish mainmenu
