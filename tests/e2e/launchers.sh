#!/usr/bin/env bash
# The Import, Export and Re-index launchers in a real 80x25 terminal, run
# through orbswitch with stand-in ORBDUMP.EXE, ORBLOAD.EXE and ORBSORT.EXE
# that log the arguments they were started with, one per line:
#   - Export with a boundary file: mapfile, export file, the launch marker,
#     /B:boundary;
#   - Import with every option: the label and the description arrive as one
#     argument each, a double quote typed into the description left out;
#   - Re-index with a boundary file and the default label: every file
#     argument with its directory;
#   - missing programs: the not-installed notice and the Re-index message,
#     then the menu again, and Esc hands over to ORBHUB.EXE.
#   launchers.sh BUILD_DIR SOURCE_DIR
set -u
. "$(dirname "$0")/lib/common.sh" "$@"
e2e_need orbswitch orbutil
if ! command -v tmux >/dev/null; then
    echo "FAIL: tmux is not installed"
    exit 1
fi
e2e_workdir launchers

# The launch marker: the three control characters 01h 02h 03h.
marker=$'\001\002\003'

# Stand-ins: each logs its arguments, one per line, into NAME.log.
for prog in ORBHUB ORBDUMP ORBLOAD ORBSORT; do
    cat >"$work/$prog.EXE" <<STANDIN
#!/bin/sh
printf '%s\n' "\$@" >"$work/$prog.log"
STANDIN
    chmod +x "$work/$prog.EXE"
done
# The files offered by the pickers.
: >"$work/X.GEO"
: >"$work/ROADS.ORX"
: >"$work/TOWNS.BDY"

wait_for_file() {
    local i
    for i in $(seq 100); do
        [ -e "$1" ] && return 0
        sleep 0.1
    done
    return 1
}

# step TEXT [KEY...]: waits for TEXT on the screen, then sends the keys
# (tmux key names). After a failed step the rest of the run is skipped.
broken=0
step() {
    local text=$1
    shift
    [ $broken -eq 0 ] || return 1
    if ! tmux_wait_text "$text"; then
        fail "$run: '$text' did not appear"
        broken=1
        return 1
    fi
    sleep 0.1
    [ $# -eq 0 ] || tmux_keys "$@"
}

# Literal text, not key names.
type_text() {
    [ $broken -eq 0 ] || return 1
    tmux_type "$1"
}

# start NAME SWITCH: orbutil through orbswitch, in the work directory.
start() {
    run=$1
    broken=0
    rm -f "$work"/*.log
    cd "$work" || exit 1
    tmux_start launchers "$build/orbswitch" "$build/orbutil" "$2" || {
        echo "FAIL: tmux did not start"
        exit 1
    }
}

stop() { tmux_kill; }

# expect_args PROGRAM ARG...: PROGRAM.log holds exactly these arguments.
expect_args() {
    local prog=$1
    shift
    if ! wait_for_file "$work/$prog.log"; then
        fail "$run: $prog.EXE was not started"
        return
    fi
    sleep 0.2
    if ! printf '%s\n' "$@" | cmp -s - "$work/$prog.log"; then
        fail "$run: $prog.EXE got other arguments"
        echo "    want:"
        printf '%s\n' "$@" | od -c | sed 's/^/    /'
        echo "    got:"
        od -c "$work/$prog.log" | sed 's/^/    /'
    fi
}

# The chain ends with the stand-in's status, 0.
expect_status() {
    local status
    status=$(tmux_wait_exit 10) || status=none
    [ "$status" = 0 ] || fail "$run: ended with status $status"
}

# The DOS form of the work directory, as the directory question shows it.
dos_dir=

# Run 1: Export with a boundary file, everything in the start directory.
start export /m:e
step "Mapfile Utilities" Enter
if tmux_wait_text "Directory in which mapfile is located:"; then
    dos_dir=$(tmux_capture | grep -o 'C:\\[^ ]*' | head -1)
fi
step "Directory in which mapfile is located:" Enter
step "Select a mapfile to export" Enter
step "Directory in which to create export file:" Enter
step "Enter export file root:" Enter
step "Do you wish only to export map data within a boundary?" y
step "Directory in which boundary file is located:" Enter
step "Select a boundary file" Enter
if [ $broken -eq 0 ]; then
    expect_args ORBDUMP X X "$marker" /B:TOWNS
    expect_status
    [ -e "$work/ORBHUB.log" ] && fail "$run: ORBHUB.EXE ran after ORBDUMP.EXE"
fi
stop
[ -n "$dos_dir" ] || fail "the directory question showed no directory"

# Run 2: Import with a boundary file and every option. The double quote
# typed into the description is left out: kept, it would end the quoting
# and "pipes" would arrive as an argument of its own.
start import /m:i
step "Mapfile Utilities" Enter
step "Directory in which import file is located" Enter
step "Select a file to import" Enter
step "Directory in which to create mapfile:" Enter
step "Enter mapfile root name:" M-d
type_text "roads2"
tmux_keys Enter
step "Enter optional mapfile description:"
type_text '12" pipes'
tmux_keys Enter
step "Do you wish to specify a boundary file for assigning boundaries?" y
step "Directory in which boundary file is located:" Enter
step "Select a boundary file" Enter
step "Process map data within boundaries only?" y
step "Enter optional boundary category label for address matching:"
type_text "Town A"
tmux_keys Enter
step "Ignore previous boundary definitions in import file?" y
if [ $broken -eq 0 ]; then
    expect_args ORBLOAD ROADS ROADS2 "$marker" /B:TOWNS /I /BI "/L:Town A" "/D:12 pipes"
    expect_status
fi
stop

# Run 3: Re-index with a boundary file and an empty label.
start reindex /m:r
step "Mapfile Utilities" Enter
step "Do you wish to continue?" y
step "Directory in which mapfile is located:" Enter
step "Select a mapfile to re-index" Enter
step "with which to re-index mapfile?" y
step "Directory in which boundary file is located:" Enter
step "Select a boundary file" Enter
step "Enter boundary category label for address matching:" Enter
if [ $broken -eq 0 ]; then
    expect_args ORBSORT "$dos_dir\\X" "$dos_dir\\TOWNS" Boundary "$marker"
    expect_status
fi
stop

# Run 4: the programs are missing. Import shows the notice and comes back
# to the menu; Re-index shows its message; Esc then leaves to ORBHUB.EXE.
mkdir "$work/away"
mv "$work/ORBLOAD.EXE" "$work/ORBSORT.EXE" "$work/away/"
start missing /m:i
step "Mapfile Utilities" Enter
step "Import/Export Not Installed"
if [ $broken -eq 0 ]; then
    tmux_wait_row 23 "Press any key to continue" || fail "$run: the notice has no help line"
    tmux_keys x
fi
step "Convert a text file to a mapfile" r
step "Unable to access Mapfile Re-index Utility" Escape
if [ $broken -eq 0 ]; then
    tmux_capture | grep -q "Import/Export Not Installed" && fail "$run: the notice stayed on the screen"
    expect_args ORBHUB /M:M X
    expect_status
fi
[ -e "$work/ORBLOAD.log" ] || [ -e "$work/ORBSORT.log" ] && fail "$run: a missing program ran"
stop

e2e_finish launchers
