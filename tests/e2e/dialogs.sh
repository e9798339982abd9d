#!/usr/bin/env bash
# The entry field and the pick list in a real 80x25 terminal (tmux): keys
# go in as the terminal's own escape sequences (arrows, Home, End, PgUp,
# PgDn, Ins, Del, Alt+D, Shift+Tab), the screen is read back after each
# step, and the results the dialogs returned are read from the probe's log.
#   dialogs.sh BUILD_DIR SOURCE_DIR
set -u
. "$(dirname "$0")/lib/common.sh" "$@"
e2e_need dialogprobe
probe="$build/dialogprobe"
if ! command -v tmux >/dev/null; then
    echo "SKIP: tmux is not installed"
    exit 0
fi
e2e_workdir dialogs

screen() { tmux_capture 2>/dev/null; }

wait_for_text() { tmux_wait_text "$1" 30 2>/dev/null; }

# at ROW COL TEXT: waits up to 30 s until TEXT stands at that column of that
# row; on timeout reports the row as it is.
at() {
    local i
    for i in $(seq 300); do
        screen >"$work/screen.txt"
        if python3 - "$work/screen.txt" "$1" "$2" "$3" <<'PY'; then
import sys
path, row, col, text = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
rows = open(path, encoding="utf-8").read().split("\n")
line = (rows[row] if row < len(rows) else "").ljust(80)
sys.exit(0 if line[col:col + len(text)] == text else 1)
PY
            return 0
        fi
        sleep 0.1
    done
    fail "want '$3' at column $2 of row $1, row is: '$(sed -n "$(($1 + 1))p" "$work/screen.txt")'"
    return 1
}

# The prompt line (row 21) once it shows TEXT, centred.
counter() {
    local text="$1" col=$(((80 - ${#1}) / 2))
    at 21 "$col" "$text"
}

key() { tmux_keys "$@"; }

# Types literal text.
type_text() { tmux_type "$1"; }


log="$work/probe.log"
tmux_start dialogs "$probe" "$log" hello

if ! wait_for_text "Type a name"; then
    screen
    if [ -n "$(tmux_wait_exit 0 2>/dev/null)" ] && [ ! -s "$log" ]; then
        echo "SKIP: the probe could not set up the terminal"
        exit 0
    fi
    fail "the entry field did not appear"
    exit 1
fi

# The field: a 3-row window at column 0, row 17; 7 + 20 + 6 = 33 wide.
field() { at 18 0 "║ Name:  [$(printf '%-20s' "$1")] ║"; }
at 17 0 "╔$(printf '═%.0s' $(seq 31))╗"
field "hello"
at 19 0 "╚$(printf '═%.0s' $(seq 31))╝"
at 23 34 "Type a name"

# Overwrite at the end and the start (End, Home).
key End
type_text "X"
field "helloX"
key Home
type_text "J"
field "JelloX"
# Right, then insert mode (Ins): the rest moves right.
key Right
key IC
type_text "ab"
field "JeablloX"
# Back to overwrite, Left, Del.
key IC
key Left
key DC
field "JealloX"
type_text "q"
field "JeaqloX"
# Left at the first cell stays; Backspace there deletes under the cursor.
key Home Left
key BSpace
field "eaqloX"
# Alt+D empties the field; blanks round the text are trimmed on Enter.
key M-d
field ""
type_text "  Zed  "
field "  Zed  "
key Enter

# The pick list: frame at column 30, row 5, 10 x 5 inside.
if wait_for_text "(Item 1 of 12)"; then
    at 5 30 "┌──────────┐"
    at 6 30 "│ITEM01    │"
    at 10 30 "│ITEM05    │"
    at 11 30 "└──────────┘"
    at 23 34 "Pick an item"
    # The window of the field is gone.
    at 18 0 "$(printf '%40s' '')"

    key NPage
    counter "(Item 6 of 12)"
    at 6 31 "ITEM06"
    key NPage
    counter "(Item 8 of 12)"
    at 10 31 "ITEM12"
    key End
    counter "(Item 12 of 12)"
    key PPage
    counter "(Item 7 of 12)"
    at 6 31 "ITEM03"
    key Up
    counter "(Item 6 of 12)"
    key BTab
    counter "(Item 5 of 12)"
    key Home
    counter "(Item 1 of 12)"
    at 6 31 "ITEM01"
    key Down Down Down Down
    counter "(Item 5 of 12)"
    key Down
    counter "(Item 6 of 12)"
    at 6 31 "ITEM02"   # scrolled up by one line
    at 10 31 "ITEM06"
    key Left
    counter "(Item 5 of 12)"
    key Right
    counter "(Item 6 of 12)"
    # The match string: the first item not below "item1" is ITEM10.
    type_text "/"
    at 12 28 "╔══════════════╗"
    at 23 31 "Enter match string"
    type_text "item1"
    at 13 28 "║ [item1     ] ║"
    key Enter
    counter "(Item 10 of 12)"
    at 6 31 "ITEM10"
    key Down
    counter "(Item 11 of 12)"
    key Enter
else
    fail "the pick list did not appear"
    screen
fi

if status=$(tmux_wait_exit 30); then
    [ "$status" = 0 ] || fail "the probe ended with status $status"
else
    fail "the probe did not end"
fi
printf 'entry 7 [Zed]\npick 11 ITEM11\n' | cmp -s - "$log" ||
    fail "the probe logged: $(tr '\n' '|' <"$log" 2>/dev/null)"

# Esc: the field returns -1 with an empty text, the list none.
tmux_start dialogs "$probe" "$log" abc
if wait_for_text "Type a name"; then
    key Escape
    if wait_for_text "(Item 1 of 12)"; then
        key Escape
    else
        fail "Esc: the pick list did not appear"
    fi
    tmux_wait_exit 30 >/dev/null || fail "Esc: the probe did not end"
    printf 'entry -1 []\npick none\n' | cmp -s - "$log" ||
        fail "Esc: the probe logged: $(tr '\n' '|' <"$log" 2>/dev/null)"
else
    fail "Esc: the entry field did not appear"
fi

e2e_finish dialogs
