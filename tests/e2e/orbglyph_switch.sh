#!/usr/bin/env bash
# orbglyph through the program switch: started with the launch marker it
# names TYPEDESK.EXE with "/M:I", which runs only after the key; without the
# marker nothing is handed over and no key is awaited. Also the exit status
# and the exact console bytes of a plain run.
#   orbglyph_switch.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
glyph=$build/orbglyph
switch=$build/orbswitch
if [ ! -x "$glyph" ]; then
    echo "FAIL: $glyph not built"
    exit 1
fi

work=$(mktemp -d /tmp/orbglyph_e2e.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}

# The marker's bytes, from the one place that defines them.
marker_src=$(sed -n 's/.*launch_marker\[4\] = "\([^"]*\)".*/\1/p' "$src/frame/marker.cpp")
[ -n "$marker_src" ] || fail "launch_marker not found in frame/marker.cpp"
marker=$(printf '%b' "$marker_src")

cd "$work"
cp "$src/examples/roman.fd" ROMAN.FD

# A plain run: the status and the console bytes of the parts that do not
# list the characters.
out=$("$glyph" ROMAN.FD; echo "status $?")
case "$out" in
*"status 0") ;;
*) fail "plain build: $out" ;;
esac
head=$(printf '\nReading from text file: ROMAN.FD\nWriting to font file: ROMAN.TXT\n\nBuilding font:  Hershey Roman Simplex\nSpacing:  0\n\n  Key     Width\n')
[ "${out:0:${#head}}" = "$head" ] || fail "plain build console: $(printf '%s' "$out" | head -12 | cat -A)"
case "$out" in
*$'\nFont file ROMAN.TXT successfully created\nstatus 0') ;;
*) fail "plain build end: $(printf '%s' "$out" | tail -3 | cat -A)" ;;
esac
[ -f ROMAN.TXT ] || fail "ROMAN.TXT not written"
"$glyph" >usage.out
[ $? -eq 255 ] || fail "usage: status not 255"
printf 'Usage:  ORBGLYPH text-file [font-file-root]\n' | cmp -s - usage.out || fail "usage text"
printf 'Bad\n2\nA 0,0 5;\n' >BAD.FD
cp ROMAN.TXT BAD.TXT
"$glyph" bad.fd >bad.out
[ $? -eq 255 ] || fail "failed build: status not 255"
printf '\nReading from text file: BAD.FD\nWriting to font file: BAD.TXT\n\nBuilding font:  Bad\nSpacing:  2\n\n  Key     Width\n   A      \n\aError on line 3:\n   Expecting a \047,\047 when \047;\047 encountered.\n' |
    cmp -s - bad.out ||
    fail "failed build console: $(cat -A bad.out)"
cmp -s ROMAN.TXT BAD.TXT || fail "failed build changed the earlier font file"
ls | grep -qi '\.tmp$' && fail "a temporary file was left behind"

if [ ! -x "$switch" ]; then
    echo "SKIP: $switch not built yet (the hand-over part)"
    exit 0
fi

# The menu program's stand-in logs its arguments.
cat >TYPEDESK.EXE <<'STUB'
#!/bin/sh
printf '%s\n' "$@" >typedesk.log
STUB
chmod +x TYPEDESK.EXE

# With the marker: the prompt appears, nothing runs before the key.
mkfifo keys
timeout 20 "$switch" "$glyph" ROMAN.FD "$marker" <keys >menu.out 2>&1 &
run=$!
exec 3>keys   # holds the key pipe open: the wait sees no key yet
for _ in $(seq 50); do
    grep -q 'Press any key to return to the Font File Utilities menu' menu.out && break
    sleep 0.1
done
grep -q 'Press any key to return to the Font File Utilities menu' menu.out ||
    fail "no menu prompt: $(cat -A menu.out)"
sleep 0.5
[ -e typedesk.log ] && fail "TYPEDESK.EXE ran before the key was pressed"
printf 'k' >&3
exec 3>&-
wait $run
status=$?
[ $status -eq 0 ] || fail "run through the switch: status $status"
[ -f typedesk.log ] || fail "TYPEDESK.EXE was not started"
[ "$(cat typedesk.log)" = "/M:I" ] || fail "TYPEDESK.EXE arguments: $(cat -A typedesk.log)"
tail -c 58 menu.out | cmp -s - <(printf '\a\nPress any key to return to the Font File Utilities menu\n') ||
    fail "menu prompt bytes: $(tail -c 70 menu.out | cat -A)"
rm -f typedesk.log

# Without the marker: no hand-over and no key wait (standard input stays
# open and silent; a wait would run into the timeout).
exec 3<>keys  # open, never written
timeout 10 "$switch" "$glyph" ROMAN.FD <&3 >plain.out 2>&1
status=$?
exec 3>&-
[ $status -eq 0 ] || fail "run without the marker: status $status"
[ -e typedesk.log ] && fail "TYPEDESK.EXE ran without the marker"
grep -q 'Press any key' plain.out && fail "key prompt without the marker"

echo "PASS"
exit 0
