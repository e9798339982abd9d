#!/usr/bin/env bash
# orbswitch with stand-in programs: chains, argument passing without any
# shell, case-insensitive lookup in the current directory, refusals (a
# request that is not a regular file among them), names shown escaped,
# exit statuses, and cleaning up the request.
#   tests/e2e/orbswitch.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd)
sw=$build/orbswitch
[ -x "$sw" ] || { echo "FAIL: $sw is missing" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/orbswitch_e2e.XXXXXX")
trap 'chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# Each case runs in a fresh directory with its own request directory.
export LOG TMPDIR
new_case() {
    dir=$work/$1
    mkdir -p "$dir/tmp"
    cd "$dir" || exit 1
    LOG=$dir/log
    TMPDIR=$dir/tmp
    : >"$LOG"
}

# A stand-in program: logs its name and arguments (one per line) to $LOG,
# runs the extra shell text given, then exits with status $2.
stand_in() { # FILE STATUS [EXTRA]
    cat >"$1" <<EOF
#!/bin/sh
{ echo "== $1 \$#"; for a in "\$@"; do printf '%s\n' "\$a"; done; } >>"\$LOG"
${3:-}
exit $2
EOF
    chmod +x "$1"
}

# A first program that names the next one by writing the request itself.
requester() { # FILE STATUS REQUEST-PRINTF-FORMAT
    stand_in "$1" "$2" "printf '$3' >\"\$ORB_SWITCH_REQUEST\""
}

run() { # expected status, then the orbswitch arguments
    local want=$1
    shift
    "$sw" "$@" 2>"$dir/stderr"
    status=$?
    [ "$status" = "$want" ] || fail "$case: status $status, expected $want ($(cat "$dir/stderr"))"
}

expect_log() {
    local want
    want=$(printf '%s\n' "$@")
    [ "$(cat "$LOG")" = "$want" ] || fail "$case: log differs:
--- got
$(cat "$LOG")
--- expected
$want"
}

expect_clean() {
    [ -z "$(ls -A "$TMPDIR")" ] || fail "$case: left behind in TMPDIR: $(ls -A "$TMPDIR")"
}

# 1. A tail that looks like shell syntax reaches the program as words, and
# nothing but the named program runs. The name is looked up without regard
# to case (orbhub.exe on disk); the last program's status is the result.
case=shell_syntax
new_case $case
echo keep >x
stand_in y 0 'touch "$LOG.y-ran"' # would run if anything evaluated $(y)
requester first 3 'ORBHUB.EXE\0a "b c" ;rm x $(y)\r'
stand_in orbhub.exe 5
PATH=$dir:$PATH run 5 ./first
expect_log "== first 0" "== orbhub.exe 5" "a" "b c" ";rm" "x" '$(y)'
[ -f x ] && [ "$(cat x)" = keep ] || fail "$case: file x was touched"
[ ! -e "$LOG.y-ran" ] || fail "$case: y was run"
expect_clean

# 2. A chain of three, with the request directory private and the first
# program's arguments passed as given; each request is consumed once.
case=chain
new_case $case
requester first 0 'ORBLOAD.EXE\0MAP OUT \001\002\003 /B:C:\\BND\\TOWNS\r'
stand_in OrbLoad.Exe 0 "printf 'ORBHUB.EXE\\0/M:M\\r' >\"\$ORB_SWITCH_REQUEST\"
stat -c %a \"\$(dirname \"\$ORB_SWITCH_REQUEST\")\" >>\"\$LOG\""
stand_in ORBHUB.EXE 0
run 0 ./first "one arg" '' "*"
expect_log "== first 3" "one arg" "" "*" "== OrbLoad.Exe 4" "MAP" "OUT" \
    "$(printf '\001\002\003')" '/B:C:\BND\TOWNS' "700" "== ORBHUB.EXE 1" "/M:M"
expect_clean

# 3. The exact name wins over other case variants.
case=exact_first
new_case $case
requester first 0 'OrbHub.exe\0\r'
stand_in orbhub.exe 0
stand_in OrbHub.exe 0
stand_in ORBHUB.EXE 0
run 0 ./first
expect_log "== first 0" "== OrbHub.exe 0"

# 4. Refusals: a missing program, one that is not executable, a directory,
# and names that would leave the current directory. Status 127, a message,
# and nothing else runs.
for bad in missing noexec directory slash dotdot backslash; do
    case=refuse_$bad
    new_case $case
    mkdir sub
    stand_in sub/ORBHUB.EXE 0
    stand_in ORBHUB.EXE 0
    case $bad in
    missing) name=ORBSORT.EXE ;;
    noexec) name=ORBDUMP.EXE && stand_in orbdump.exe 0 && chmod -x orbdump.exe ;;
    directory) name=MAPS && mkdir maps ;;
    slash) name=sub/ORBHUB.EXE ;;
    dotdot) name=../$case/ORBHUB.EXE ;;
    backslash) name='sub\\ORBHUB.EXE' ;;
    esac
    requester first 0 "$name\\0\\r"
    run 127 ./first
    expect_log "== first 0"
    [ -s "$dir/stderr" ] || fail "$case: no message"
    grep -q orbswitch "$dir/stderr" || fail "$case: message without the command's name"
    expect_clean
done

# 5. No request: the first program's own status.
case=no_request
new_case $case
stand_in first 42
run 42 ./first
expect_log "== first 0"
expect_clean

# 6. A program killed by a signal: 128 + n, and its request is not
# followed.
case=signal
new_case $case
stand_in first 0 "printf 'ORBHUB.EXE\\0\\r' >\"\$ORB_SWITCH_REQUEST\"; kill -TERM \$\$"
stand_in ORBHUB.EXE 0
run 143 ./first
expect_log "== first 0"
expect_clean

# 7. The first program found through PATH, and a first program that cannot
# be run at all.
case=first_program
new_case $case
mkdir bin
stand_in bin/starter 6
PATH=$dir/bin:$PATH run 6 starter x
expect_log "== bin/starter 1" "x"
run 127 ./no-such-program
grep -q "no-such-program" "$dir/stderr" || fail "$case: no message naming the program"
expect_clean

# 8. Usage.
case=usage
new_case $case
run 2
grep -qi usage "$dir/stderr" || fail "$case: no usage text"

# 9. SIGTERM to orbswitch reaches the running program; the chain stops and
# the request directory goes.
case=term
new_case $case
stand_in first 0 "printf 'ORBHUB.EXE\\0\\r' >\"\$ORB_SWITCH_REQUEST\"
trap 'echo got-term >>\"\$LOG\"; exit 9' TERM
echo started >>\"\$LOG\"
i=0; while [ \$i -lt 100 ]; do sleep 0.1; i=\$((i+1)); done"
stand_in ORBHUB.EXE 0
"$sw" ./first 2>"$dir/stderr" &
pid=$!
for _ in $(seq 100); do grep -q started "$LOG" && break; sleep 0.05; done
kill -TERM $pid
wait $pid
status=$?
[ "$status" = 143 ] || fail "$case: status $status, expected 143"
expect_log "== first 0" "started" "got-term"
expect_clean

# 10. A request that is not a regular file (a FIFO would block the read)
# is refused at once; the request directory goes. A program name with an
# escape sequence is shown escaped.
case=fifo
new_case $case
stand_in first 0 'mkfifo "$ORB_SWITCH_REQUEST"'
stand_in ORBHUB.EXE 0
timeout 20 "$sw" ./first 2>"$dir/stderr"
status=$?
[ "$status" = 127 ] || fail "$case: status $status, expected 127 (124: it hung)"
expect_log "== first 0"
grep -q "not a regular file" "$dir/stderr" || fail "$case: no message ($(cat "$dir/stderr"))"
expect_clean

case=escaped_name
new_case $case
requester first 0 '\033]0;owned\007.EXE\0\r'
run 127 ./first
grep -qF '\x1B]0;owned\x07.EXE' "$dir/stderr" || fail "$case: name not escaped: $(cat -v "$dir/stderr")"
if grep -q "$(printf '\033')" "$dir/stderr"; then fail "$case: an escape reached the terminal"; fi
expect_clean

if [ $failures -ne 0 ]; then
    echo "orbswitch: $failures failure(s)" >&2
    exit 1
fi
echo "orbswitch: all cases passed"
