#!/usr/bin/env bash
# What the full-screen programs make of the terminal they are given, read
# from the bytes the terminal receives (a pseudo-terminal, tests/e2e/lib/
# ptyrun.py):
#   - a terminal that cannot place the cursor (TERM=dumb, a printing
#     terminal) and an unknown or missing TERM are refused with a message,
#     and nothing is drawn;
#   - in a locale whose character set is not UTF-8 (C) the boxes come from
#     the terminal's line-drawing set and other characters outside ASCII as
#     their nearest ASCII: not one byte above 7Fh reaches the terminal;
#   - in a UTF-8 locale the same screens go out as UTF-8.
#   terminals.sh BUILD_DIR SOURCE_DIR
set -u
. "$(dirname "$0")/lib/common.sh" "$@"
e2e_need orbutil dialogprobe
e2e_workdir terminals
ptyrun=$src/tests/e2e/lib/ptyrun.py
cd "$work" || exit 1

# A printing terminal: it has no cursor addressing and says it prints.
mkdir "$work/terminfo"
cat >"$work/printer.src" <<'EOF'
printer|a printing terminal,
	hc, os, cols#132, bel=^G, cr=\r, cud1=\n, ind=\n,
EOF
tic -o "$work/terminfo" "$work/printer.src" || fail "tic cannot compile the printing terminal"

# refused NAME TERM MESSAGE [ENV...]: orbutil /M:C is refused with MESSAGE
# (status 1) and sends nothing but that message.
refused() {
    local name=$1 term=$2 msg=$3
    shift 3
    local status=0
    python3 "$ptyrun" --timeout 5 --env TERM="$term" "$@" "$work/$name.out" -- \
        "$build/orbutil" /M:C || status=$?
    [ "$status" = 1 ] || fail "$name: status $status, expected 1"
    grep -qF "$msg" "$work/$name.out" || fail "$name: no message: $(cat -v "$work/$name.out")"
    # One line of text and its line end: no escape sequence at all.
    if LC_ALL=C grep -q $'\033' "$work/$name.out"; then
        fail "$name: something was drawn: $(cat -v "$work/$name.out")"
    fi
    [ "$(wc -l <"$work/$name.out")" = 1 ] || fail "$name: more than one line: $(cat -v "$work/$name.out")"
}
refused dumb dumb 'The terminal type "dumb" cannot place the cursor'
refused printer printer 'The terminal type "printer" cannot place the cursor' \
    --env TERMINFO="$work/terminfo"
refused unknown no-such-terminal 'Cannot use the terminal type "no-such-terminal"'
refused unset '' 'TERM is not set'

# The same refusal for the other full-screen program.
status=0
python3 "$ptyrun" --timeout 5 --env TERM=dumb "$work/probe-dumb.out" -- \
    "$build/dialogprobe" "$work/probe.log" || status=$?
[ "$status" = 1 ] || fail "dialogprobe on dumb: status $status"
grep -qF 'cannot place the cursor' "$work/probe-dumb.out" || fail "dialogprobe on dumb: no message"

# high_bytes FILE: how many bytes above 7Fh the file holds.
high_bytes() {
    LC_ALL=C tr -d '\000-\177' <"$1" | wc -c
}

# The main menu in the C locale on an xterm: every box from the
# line-drawing set (switched on with smacs, off with rmacs), the frame
# pieces as its letters, and nothing above 7Fh.
smacs=$(tput -T xterm smacs)
rmacs=$(tput -T xterm rmacs)
python3 "$ptyrun" --env TERM=xterm --env LANG=C --env LC_ALL=C --env LC_CTYPE= \
    --expect "Mapfile Utilities" --send '\x1b' "$work/menu-c.out" -- "$build/orbutil" /M:C ||
    fail "orbutil in the C locale: status $?"
[ "$(high_bytes "$work/menu-c.out")" = 0 ] ||
    fail "C locale: $(high_bytes "$work/menu-c.out") bytes above 7Fh reached the terminal"
grep -qF "${smacs}" "$work/menu-c.out" || fail "C locale: the line-drawing set was never switched on"
grep -qF "${rmacs}" "$work/menu-c.out" || fail "C locale: the line-drawing set was never switched off"
# With the cursor movements and colours taken out: the top left corner
# and the double line drawn as the set's corner and line, the side lines
# as its vertical line.
plain=$(sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' "$work/menu-c.out")
case "$plain" in *"${smacs}lq"*) ;; *) fail "C locale: the frame's corner is not the set's" ;; esac
case "$plain" in *"${smacs}x${rmacs}"*) ;; *) fail "C locale: the frame's side is not the set's" ;; esac
grep -qaF "Create" "$work/menu-c.out" || fail "C locale: the menu's items are missing"

# Other characters outside ASCII: the entry field of the dialog probe
# shows its initial text, here code page 437 bytes (e acute, u diaeresis,
# the smiley): nearest ASCII in the C locale, the characters themselves in
# a UTF-8 locale.
initial=$'\x82t\x82 \x81ber \x01'
python3 "$ptyrun" --env TERM=xterm --env LANG=C --env LC_ALL=C --env LC_CTYPE= \
    --expect "Type a name" --send '\r' --expect "Pick an item" --send '\x1b' \
    "$work/probe-c.out" -- "$build/dialogprobe" "$work/probe.log" "$initial" ||
    fail "dialogprobe in the C locale: status $?"
[ "$(high_bytes "$work/probe-c.out")" = 0 ] ||
    fail "C locale: $(high_bytes "$work/probe-c.out") bytes above 7Fh in the dialog"
grep -qaF "ete uber ?" "$work/probe-c.out" || fail "C locale: the initial text is not shown as 'ete uber ?'"

python3 "$ptyrun" --env TERM=xterm --env LANG=C.UTF-8 --env LC_ALL= --env LC_CTYPE= \
    --expect "Type a name" --send '\r' --expect "Pick an item" --send '\x1b' \
    "$work/probe-utf8.out" -- "$build/dialogprobe" "$work/probe.log" "$initial" ||
    fail "dialogprobe in a UTF-8 locale: status $?"
grep -qaF "été über ☺" "$work/probe-utf8.out" || fail "UTF-8: the initial text is not 'été über ☺'"

# The main menu in a UTF-8 locale: the boxes as UTF-8, no line-drawing set.
python3 "$ptyrun" --env TERM=xterm --env LANG=C.UTF-8 --env LC_ALL= --env LC_CTYPE= \
    --expect "Mapfile Utilities" --send '\x1b' "$work/menu-utf8.out" -- "$build/orbutil" /M:C ||
    fail "orbutil in a UTF-8 locale: status $?"
for piece in ╔ ═ ╗ ║ ╚ ╝; do
    grep -qaF "$piece" "$work/menu-utf8.out" || fail "UTF-8: no $piece"
done
grep -qF "${smacs}" "$work/menu-utf8.out" && fail "UTF-8: the line-drawing set was used"

e2e_finish terminals
