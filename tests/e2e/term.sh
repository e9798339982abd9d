#!/usr/bin/env bash
# The terminal presenter and the console key reader in a real terminal
# (tmux, 80x25): the picture, colours, cursor, every key the program uses,
# the Esc delay, a too small terminal, and a hand-over through orbswitch
# that finds the terminal restored. The program is tools/termprobe.
#   tests/e2e/term.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
probe=$build/termprobe
[ -x "$probe" ] || { echo "FAIL: $probe is missing" >&2; exit 1; }
command -v tmux >/dev/null || { echo "FAIL: tmux is not installed" >&2; exit 1; }
. "$src/tests/e2e/lib/tmux.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/term_e2e.XXXXXX")
trap 'tmux_kill; rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
log=$work/keys.log

expect_row() { # ROW TEXT: the row starts with TEXT
    local got
    got=$(tmux_row "$1")
    case "$got" in
    "$2"*) ;;
    *) fail "row $1 is '$got', expected it to start with '$2'" ;;
    esac
}

# Sends one key and waits until the probe shows what it got, as its
# next key (keys that reach the probe are counted; dropped ones are not).
nkeys=0
key() { # TMUX-KEY EXPECTED
    nkeys=$((nkeys + 1))
    tmux_keys "$1"
    tmux_wait_row 12 "KEY $nkeys: $2 " 5 || fail "key $1 did not arrive as $2"
}

# --- Screen mode ------------------------------------------------------------
: >"$log"
tmux_start term_screen "$probe" screen "$log"
tmux_wait_text "PROBE READY" || exit 1

bar=$(printf '═%.0s' $(seq 78))
expect_row 0 "╔${bar}╗"
expect_row 1 "║ PROBE READY"
expect_row 2 "║ BRIGHT  HIGHLIGHT  WAIT..."
expect_row 4 "║ ┌───┐"
expect_row 5 "║ │☺█░│"
expect_row 6 "║ └───┘"
expect_row 24 "╚${bar}╝"
case "$(tmux_row 1)" in *"   ║") ;; *) fail "right frame column missing" ;; esac

# Colours as the terminal got them: bright white, dark grey on light grey,
# blink. With 16 colours bright is its own colour (97, 90), with 8 it is
# bold (the lib picks tmux-256color when the system knows it).
attrs=$(tmux_capture_attrs | sed -n 3p)
e=$(printf '\033')
has_attr() { # TEXT PATTERN...: one of the patterns is right before TEXT
    local text=$1
    shift
    for p in "$@"; do
        case "$attrs" in *"$p$text"*) return 0 ;; esac
    done
    fail "$text is shown wrongly: $(printf '%s' "$attrs" | cat -v)"
}
has_attr BRIGHT "$e[97m" "$e[1m"
has_attr HIGHLIGHT "$e[90m$e[47m" "$e[47m$e[90m" "$e[1m$e[30m$e[47m"
has_attr WAIT... "$e[5m"

[ "$(tmux_cursor)" = "5 10 1" ] || fail "cursor is '$(tmux_cursor)', expected '5 10 1'"

# Every key the program uses, one at a time (Esc needs its delay before
# the next key, or the two would be Alt+key).
key Up 0,72
key Down 0,80
key Left 0,75
key Right 0,77
key Home 0,71
key End 0,79
key PPage 0,73
key NPage 0,81
key IC 0,82
key DC 0,83
key BTab 0,15
key M-d 0,32
key M-b 0,48
key M-e 0,18
key M-j 0,36
key M-k 0,37
key M-D 0,32
key BSpace 8
key C-h 8
key Enter 13
key C-j 13
key Tab 9
key Escape 27
key a 97
key F1 0,59
key Escape 27
key Escape 27

# Cursor shapes: hidden, then the insert cursor shows again.
key c 99
[ "$(tmux_cursor | cut -d' ' -f3)" = 0 ] || fail "cursor not hidden: $(tmux_cursor)"
key i 105
[ "$(tmux_cursor)" = "5 10 1" ] || fail "cursor not shown again: $(tmux_cursor)"

# Too small: a message, and keys typed meanwhile do nothing.
tmux_resize 60 20
tmux_wait_text "Please enlarge the terminal to at least 80x25" 5 ||
    fail "no message in a small terminal"
tmux_keys x
sleep 0.3
tmux_resize 80 25
tmux_wait_text "PROBE READY" 5 || fail "picture not back after enlarging"
expect_row 0 "╔${bar}╗"
expect_row 24 "╚${bar}╝"
key y 121

tmux_keys q
status=$(tmux_wait_exit 10) || status=timeout
[ "$status" = 0 ] || fail "screen probe ended with status $status"
want="0,72 0,80 0,75 0,77 0,71 0,79 0,73 0,81 0,82 0,83 0,15 0,32 0,48 0,18 0,36 0,37 0,32
8 8 13 13 9 27 97 0,59 27 27 99 105 121 113"
[ "$(tr '\n' ' ' <"$log")" = "$(echo $want) " ] ||
    fail "screen probe got keys: $(tr '\n' ' ' <"$log")"
tmux_kill

# --- Ctrl+C ends the program with the terminal put back --------------------
: >"$log"
tmux_start term_intr "$probe" screen "$log"
tmux_wait_text "PROBE READY" || exit 1
tmux_keys C-c
status=$(tmux_wait_exit 10) || status=timeout
[ "$status" = 130 ] || fail "Ctrl+C: status $status, expected 130"
# The terminal's own screen is back: what the probe printed before it took
# the terminal over, and none of the picture.
tmux_wait_text "termprobe: screen" 5 || fail "Ctrl+C: the alternate screen was not left"
if tmux_capture | grep -q "PROBE READY"; then fail "Ctrl+C: the picture stayed"; fi
[ ! -s "$log" ] || fail "Ctrl+C reached the program as a key: $(cat "$log")"
tmux_kill

# --- Console mode -----------------------------------------------------------
: >"$log"
tmux_start term_console "$probe" console "$log"
tmux_wait_text "CONSOLE READY" || exit 1
ckey() {
    tmux_keys "$1"
    tmux_wait_text "key $2" 5 || fail "console key $1 did not arrive as $2"
}
ckey Up 0,72
ckey M-d 0,32
ckey BSpace 8
ckey Enter 13
ckey Escape 27
ckey DC 0,83
ckey q 113
status=$(tmux_wait_exit 10) || status=timeout
[ "$status" = 0 ] || fail "console probe ended with status $status"
# Keys were not echoed: only the probe's own lines are there.
if tmux_capture | grep -q '\^\['; then fail "console echoed a key sequence"; fi
tmux_kill

# --- Hand-over through orbswitch ------------------------------------------
# The probe names ORBNEXT.EXE (orbnext.exe on disk) with a tail; the next
# program finds its arguments and a terminal in line mode with echo.
mkdir -p "$work/run"
cat >"$work/run/orbnext.exe" <<'EOF'
#!/bin/sh
{ echo "args $#"; for a in "$@"; do printf '%s\n' "$a"; done; stty -a; } >"$NEXT_LOG"
echo "NEXT RAN"
EOF
chmod +x "$work/run/orbnext.exe"
: >"$log"
cd "$work/run" || exit 1
tmux_start term_switch env NEXT_LOG="$work/next.log" \
    TMPDIR="$work" "$build/orbswitch" "$probe" screen "$log"
tmux_wait_text "PROBE READY" || exit 1
tmux_keys h
tmux_wait_text "NEXT RAN" 10 || fail "the named program did not run"
status=$(tmux_wait_exit 10) || status=timeout
[ "$status" = 0 ] || fail "orbswitch chain ended with status $status"
if [ -f "$work/next.log" ]; then
    [ "$(sed -n 1,4p "$work/next.log")" = "$(printf 'args 3\none\ntwo three\n\001\002\003')" ] ||
        fail "next program got: $(sed -n 1,4p "$work/next.log" | cat -v)"
    modes=$(sed -n '5,$p' "$work/next.log")
    for m in icanon echo icrnl isig; do
        echo "$modes" | grep -qw -- "$m" || fail "terminal not restored: $m is off"
    done
else
    fail "the next program wrote no log"
fi
[ -z "$(ls -d "$work"/orbswitch.* 2>/dev/null)" ] || fail "orbswitch left its request directory"
tmux_kill

if [ $failures -ne 0 ]; then
    echo "term: $failures failure(s)" >&2
    exit 1
fi
echo "term: all checks passed"
