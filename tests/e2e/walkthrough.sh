#!/usr/bin/env bash
# The README's walk through the demo, in one session of scripts/demo in a
# real 80x25 terminal (tmux), screen by screen: Create, Prepare with two
# levels, Import, Export and Re-index (each handed over to its stand-in,
# which shows what it was handed and goes back to the main menu stand-in,
# from which M starts orbutil again), Delete, and Esc back to the main menu
# stand-in, whose Q ends the session. Then the workspace is kept by the
# next scripts/demo, and laid out afresh with --fresh.
#   walkthrough.sh BUILD_DIR SOURCE_DIR
set -u
. "$(dirname "$0")/lib/common.sh" "$@"
e2e_need orbswitch orbutil orbstandin bndbuild shpmake
e2e_workdir walkthrough
ws=$work/demo
marker='^A^B^C'

# step TEXT [KEY...]: waits for TEXT on the screen, then sends the keys
# (tmux key names). After a failed step the rest of the session is skipped.
broken=0
step() {
    local text=$1
    shift
    [ $broken -eq 0 ] || return 1
    if ! tmux_wait_text "$text" 20; then
        fail "'$text' did not appear"
        broken=1
        return 1
    fi
    sleep 0.1
    [ $# -eq 0 ] || tmux_keys "$@"
}
# type TEXT: literal text, then Enter.
type_enter() {
    [ $broken -eq 0 ] || return 1
    tmux_type "$1"
    tmux_keys Enter
}
# shows TEXT...: each TEXT is on the screen now.
shows() {
    [ $broken -eq 0 ] || return 1
    local t screen
    screen=$(tmux_capture)
    for t in "$@"; do
        printf '%s\n' "$screen" | grep -qF -- "$t" || fail "not on the screen: '$t'"
    done
}
# new_path DIR: No to the directory question, then the path field (filled
# with the offered directory, in overwrite mode) emptied with Alt+D and DIR
# typed.
new_path() {
    step "(ESC to quit)" n || return 1
    step "Path:" M-d
    type_enter "$1"
}
# back_to_utilities PROGRAM: the stand-in PROGRAM has shown its screen; a
# key hands over to the main menu stand-in, whose M starts orbutil again.
back_to_utilities() {
    step "Press any key to return to the main menu." x
    step "ORBHUB.EXE, a stand-in for the Cartova main menu, started with: /M:M X"
    step "Choose M or Q (Enter: M):" m
    step "Select a menu option or press ESC to return to the Main menu"
}

tmux_start walkthrough bash "$src/scripts/demo" --build "$build" --workspace "$ws"
step "Mapfile Utilities"
shows "Create a new mapfile"
[ -L "$ws/ORBHUB.EXE" ] && [ -f "$ws/MAPS/ROADS.ORX" ] && [ -f "$ws/BOUNDS/COUNTY.BDY" ] ||
    fail "the workspace is not laid out: $(ls -R "$ws" 2>&1)"

# 1. Create: the directory question offers the start directory.
tmux_keys Enter
step "Directory in which to create mapfile:"
tmux_capture | grep -q 'C:\\[^ ]* (ESC to quit)' || fail "the start directory is not offered"
new_path 'D:\MAPS'
step "Enter root file name:"
type_enter city
step "Enter map description:"
type_enter "Demo city"
step "Mapfile created"
for ext in GEO STR KEY LNK BIF; do
    [ -f "$ws/MAPS/CITY.$ext" ] || fail "CITY.$ext was not made"
done

# 2. Prepare: the mapfile in D:\MAPS, Yes to overwriting the .BIF that
# Create made, COUNTY (the lowest order) then STATE, then No.
step "Create a new mapfile" p
step "Directory in which mapfile is located:"
new_path 'D:\MAPS'
step "Select a mapfile to prepare" Enter
step 'D:\MAPS\CITY.BIF already exists' y
step "Do you wish to specify any boundary files?" y
step "Directory in which lowest order boundary file is located"
new_path 'D:\BOUNDS'
step "Select a boundary file"
shows COUNTY STATE
tmux_keys Enter
step "Enter boundary category label for address matching:"
type_enter County
step "Do you wish to specify additional boundary files?" y
step "Directory in which next highest order boundary file is located:"
shows 'D:\BOUNDS (ESC to quit)'
tmux_keys y
step "Select a boundary file" Down Enter
step "Enter boundary category label for address matching:"
type_enter State
step "Do you wish to specify additional boundary files?" n
step "Mapfile prepared for address matching"
# Version row, two level rows, 13 counties (the island among them), 2 states.
rows=$(python3 -c 'import struct,sys; print(struct.unpack_from("<I", open(sys.argv[1],"rb").read(), 4)[0])' \
    "$ws/MAPS/CITY.BIF" 2>&1)
[ "$rows" = 18 ] || fail "CITY.BIF holds $rows rows, expected 18"

# 3. Import: the remembered directory D:\MAPS lists ROADS; every option.
step "Mapfile prepared for address matching" i
step "Directory in which import file is located"
shows 'D:\MAPS (ESC to quit)'
tmux_keys y
step "Select a file to import"
shows ROADS
tmux_keys Enter
step "Directory in which to create mapfile:" y
step "Enter mapfile root name:"
shows "[ROADS   ]"
tmux_keys Enter
step "Enter optional mapfile description:"
type_enter "Main roads"
step "Do you wish to specify a boundary file for assigning boundaries?" y
step "Directory in which boundary file is located:"
new_path 'D:\BOUNDS'
step "Select a boundary file" Enter
step "Process map data within boundaries only?" y
step "Enter optional boundary category label for address matching:"
type_enter County
step "Ignore previous boundary definitions in import file?" n
step "ORBLOAD.EXE, a stand-in for the Cartova import program."
shows "import file                              D:\\MAPS\\ROADS" \
    "mapfile                                  D:\\MAPS\\ROADS" \
    "mark: started by the product's programs  $marker" \
    "boundary file                            D:\\BOUNDS\\COUNTY" \
    "process map data within boundaries only  /I" \
    "boundary category label                  County" \
    "mapfile description                      Main roads" \
    'The import file D:\MAPS\ROADS.ORX' "holds 440 bytes in 8 lines" \
    "| ; ROADS.ORX: a small sample import file of the demo workspace." \
    "| STREET  MAIN ST"
back_to_utilities

# 4. Export: a new run of orbutil offers the start directory again.
tmux_keys e
step "Directory in which mapfile is located:"
new_path 'D:\MAPS'
step "Select a mapfile to export" Enter
step "Directory in which to create export file:"
shows 'D:\MAPS (ESC to quit)'
tmux_keys y
step "Enter export file root:"
shows "[CITY    ]"
tmux_keys Enter
step "Do you wish only to export map data within a boundary?" n
step "ORBDUMP.EXE, a stand-in for the Cartova export program."
shows "mapfile                                  D:\\MAPS\\CITY" \
    "export file                              D:\\MAPS\\CITY" \
    'mapfile header D:\MAPS\CITY.GEO: found'
back_to_utilities

# 5. Re-index: the warning, the mapfile, a boundary file, the default label.
tmux_keys r
step "Do you wish to continue?" y
step "Directory in which mapfile is located:"
new_path 'D:\MAPS'
step "Select a mapfile to re-index" Enter
step "with which to re-index mapfile?" y
step "Directory in which boundary file is located:"
new_path 'D:\BOUNDS'
step "Select a boundary file" Down Enter
step "Enter boundary category label for address matching:" Enter
step "ORBSORT.EXE, a stand-in for the Cartova re-index program."
shows "mapfile                                  D:\\MAPS\\CITY" \
    "boundary file                            D:\\BOUNDS\\STATE" \
    "boundary category label                  Boundary" \
    'boundary file D:\BOUNDS\STATE.BDY: found'
back_to_utilities

# 6. Delete, then Esc to the main menu stand-in, and Q.
tmux_keys d
step "Directory in which mapfile is located:"
new_path 'D:\MAPS'
step "Select a mapfile to delete" Enter
step "The above files will be deleted." y
step "Mapfile deleted"
for ext in GEO STR KEY LNK BIF; do
    [ -e "$ws/MAPS/CITY.$ext" ] && fail "CITY.$ext is still there"
done
tmux_keys Escape
step "ORBHUB.EXE, a stand-in for the Cartova main menu, started with: /M:M X"
step "Choose M or Q (Enter: M):" q
step "The session ends."
status=$(tmux_wait_exit 10) || status=none
[ "$status" = 0 ] || fail "the session ended with status $status"
[ $failures -ne 0 ] && tmux_capture
tmux_kill

# The next scripts/demo keeps the workspace; --fresh lays it out anew.
touch "$ws/MAPS/MINE.GEO"
out=$(bash "$src/scripts/demo" --build "$build" --workspace "$ws" --no-run 2>&1) ||
    fail "scripts/demo --no-run failed: $out"
echo "$out" | grep -qF "Keeping the demo workspace $ws" || fail "no word of the kept workspace: $out"
[ -e "$ws/MAPS/MINE.GEO" ] || fail "the kept workspace lost a file"
out=$(bash "$src/scripts/demo" --build "$build" --workspace "$ws" --no-run --fresh 2>&1) ||
    fail "scripts/demo --fresh failed: $out"
echo "$out" | grep -qF "Laying out the demo workspace afresh" || fail "no word of the fresh workspace: $out"
[ -e "$ws/MAPS/MINE.GEO" ] && fail "--fresh kept an old file"
[ -f "$ws/MAPS/ROADS.ORX" ] || fail "--fresh did not lay out the sample import file"

e2e_finish walkthrough
