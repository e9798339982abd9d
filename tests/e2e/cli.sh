#!/usr/bin/env bash
# The command lines every program and tool answers as Linux users expect:
#   - --help: the usage on standard output, nothing on standard error,
#     status 0; --version: the one line "NAME VERSION" with the project's
#     version, status 0; both also when more arguments follow;
#   - a usage error: the usage on standard error, the program's status;
#   - orbutil without an argument: status 255, one line on standard error
#     that says how it is started, and nothing drawn on the terminal;
#   - --help into a full disk (/dev/full): status 1.
#   cli.sh BUILD_DIR SOURCE_DIR
set -u
. "$(dirname "$0")/lib/common.sh" "$@"
e2e_need orbutil orbglyph orbswitch bndbuild shpmake bndexport bndmap prepbif orbdbfdump orbndxdump \
    dbftool dialogprobe termprobe orbstandin
e2e_workdir cli
cd "$work" || exit 1
version=$(sed -n 's/^project(orb VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")

# name|command: every program of the build and every tool in tools/.
programs="orbutil|$build/orbutil
orbglyph|$build/orbglyph
orbswitch|$build/orbswitch
bndbuild|$build/bndbuild
shpmake|$build/shpmake
bndexport|$build/bndexport
bndmap|$build/bndmap
prepbif|$build/prepbif
orbdbfdump|$build/orbdbfdump
orbndxdump|$build/orbndxdump
dbftool|$build/dbftool
dialogprobe|$build/dialogprobe
termprobe|$build/termprobe
orbstandin|$build/orbstandin
hershey2fd|python3 $src/tools/hershey/hershey2fd.py
fontsheet|python3 $src/tools/fontsheet/fontsheet.py
make_fuzz_seeds.sh|bash $src/tools/bndbuild/make_fuzz_seeds.sh
make_fuzz_seeds.sh|bash $src/tools/dbfdump/make_fuzz_seeds.sh
make_fuzz_seeds.sh|bash $src/tools/bndmap/make_fuzz_seeds.sh"

while IFS='|' read -r name cmd; do
    for extra in "" " more"; do
        $cmd --help$extra >"$work/out" 2>"$work/err"
        status=$?
        [ $status = 0 ] || fail "$name --help$extra: status $status"
        grep -qi "^usage: " "$work/out" || fail "$name --help$extra: no usage on standard output"
        [ -s "$work/err" ] && fail "$name --help$extra wrote to standard error: $(cat "$work/err")"
        $cmd --version$extra >"$work/out" 2>"$work/err"
        status=$?
        [ $status = 0 ] || fail "$name --version$extra: status $status"
        [ "$(cat "$work/out")" = "$name $version" ] ||
            fail "$name --version$extra says '$(cat "$work/out")', expected '$name $version'"
        [ -s "$work/err" ] && fail "$name --version$extra wrote to standard error: $(cat "$work/err")"
    done
    # Every usage names the program.
    $cmd --help 2>/dev/null | head -1 | grep -q "$name" || fail "$name: the usage does not name it"
done <<<"$programs"

# Usage errors: the status, and the usage (or the program's own line) on
# standard error.
while IFS='|' read -r name status want cmd; do
    $cmd >"$work/out" 2>"$work/err"
    got=$?
    [ "$got" = "$status" ] || fail "$cmd: status $got, expected $status"
    grep -qF -- "$want" "$work/err" "$work/out" || fail "$cmd: no '$want' in what it wrote"
done <<EOF
orbswitch|2|Usage: orbswitch PROGRAM|$build/orbswitch
shpmake|2|Usage: shpmake DESCRIPTION OUTPUT|$build/shpmake only-one
bndbuild|2|Usage: bndbuild|$build/bndbuild
bndexport|2|usage: bndexport|$build/bndexport
bndmap|2|usage: bndmap|$build/bndmap
prepbif|2|usage: prepbif|$build/prepbif
orbdbfdump|2|Usage: orbdbfdump|$build/orbdbfdump
orbndxdump|2|Usage: orbndxdump|$build/orbndxdump
dbftool|2|Usage: dbftool COMMAND|$build/dbftool
dbftool|2|Usage: dbftool COMMAND|$build/dbftool frobnicate x
orbglyph|255|Usage:  ORBGLYPH text-file [font-file-root]|$build/orbglyph
orbstandin|2|link it as ORBHUB.EXE|$build/orbstandin
EOF

# orbutil without an argument, on a terminal: status 255, one line on
# standard error, no escape sequence (nothing drawn).
python3 "$src/tests/e2e/lib/ptyrun.py" --env TERM=xterm "$work/noarg.out" -- "$build/orbutil"
status=$?
[ $status = 255 ] || fail "orbutil without an argument: status $status"
[ "$(cat "$work/noarg.out")" = "$(printf 'orbutil: started with a menu switch, as in "orbswitch orbutil /M:C" (orbutil --help tells more)\r')" ] ||
    fail "orbutil without an argument wrote: $(cat -v "$work/noarg.out")"
"$build/orbutil" >"$work/out" 2>"$work/err"
[ ! -s "$work/out" ] || fail "orbutil without an argument wrote to standard output"
[ "$(wc -l <"$work/err")" = 1 ] || fail "orbutil without an argument: not one line on standard error"

# Help that cannot be written is a failure.
if [ -w /dev/full ]; then
    for p in orbutil orbswitch orbdbfdump; do
        "$build/$p" --help >/dev/full 2>/dev/null
        status=$?
        [ $status = 1 ] || fail "$p --help into a full disk: status $status"
    done
fi

e2e_finish cli
