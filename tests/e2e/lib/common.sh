# The shared start and end of the end-to-end scripts that run on
# tests/e2e/lib/tmux.sh. Source it with the script's own arguments (build
# directory, source directory); it sets $build and $src, sources tmux.sh
# and defines:
#   e2e_need EXE...      print SKIP and exit 0 unless these are built
#   e2e_workdir NAME     $work: a new temporary directory; at exit the tmux
#                        session is ended and $work removed
#   fail TEXT            report a failure and count it
#   e2e_hub_standin      $work/ORBHUB.EXE, which logs its arguments one per
#                        line to $work/hub.log
#   e2e_create ROOT      in orbutil's main menu (Create highlighted): Create
#                        the mapfile ROOT in the directory offered, with the
#                        empty description
#   e2e_finish NAME      report the count and exit 1 after any failure
build=$(cd "${1:-build}" && pwd)
src=$(cd "${2:-.}" && pwd)
. "$src/tests/e2e/lib/tmux.sh"

e2e_need() {
    local exe
    for exe in "$@"; do
        if [ ! -x "$build/$exe" ]; then
            echo "SKIP: $build/$exe is not built yet"
            exit 0
        fi
    done
}

e2e_cleanup() {
    tmux_kill
    [ -n "${work:-}" ] && rm -rf "$work"
}

e2e_workdir() {
    work=$(mktemp -d "/tmp/orb-$1.XXXXXX")
    trap e2e_cleanup EXIT
}

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

e2e_hub_standin() {
    cat >"$work/ORBHUB.EXE" <<STANDIN
#!/bin/sh
printf '%s\n' "\$@" >"$work/hub.log"
STANDIN
    chmod +x "$work/ORBHUB.EXE"
}

e2e_create() {
    tmux_keys Enter
    tmux_wait_text "Directory in which to create mapfile:" || fail "no create directory question"
    tmux_keys Enter
    tmux_wait_text "Enter root file name:" || fail "no root question"
    tmux_type "$1"
    tmux_keys Enter
    tmux_wait_text "Enter map description:" || fail "no description question"
    tmux_keys Enter
    tmux_wait_row 21 "Mapfile created" || fail "no 'Mapfile created'"
}

e2e_finish() {
    if [ "$failures" -ne 0 ]; then
        echo "$1: $failures failure(s)"
        exit 1
    fi
    echo "$1: passed"
}
