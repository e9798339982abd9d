#!/usr/bin/env bash
# Prepare from the main menu in a real 80x25 terminal: two boundary files
# (towns in states) made by shpmake and bndbuild from shapefiles, a mapfile
# made with Create, then Prepare with both levels; the new .BIF is read by
# Python's dbfread and by GDAL and its rows compared with the expected ones
# (a town in no state, a state without towns).
#   prepare.sh BUILD_DIR SOURCE_DIR
set -u
. "$(dirname "$0")/lib/common.sh" "$@"
e2e_need orbswitch orbutil bndbuild shpmake
e2e_workdir prepare
e2e_hub_standin
mkdir "$work/BOUNDS" "$work/MAPS"

# Three states in a row (the third holds no town) and five towns, one of
# them far from every state.
"$build/shpmake" - "$work/states" <<'EOF' || fail "shpmake states"
field NAME C 20
field NUM N 6
record North 10
ring 0 0 0 100 100 100 100 0 0 0
record South 20
ring 100 0 100 100 200 100 200 0 100 0
record Empty 30
ring 300 0 300 100 400 100 400 0 300 0
EOF
"$build/shpmake" - "$work/towns" <<'EOF' || fail "shpmake towns"
field NAME C 20
field NUM N 6
record Dale 4
ring 70 70 70 80 80 80 80 70 70 70
record Ashford 1
ring 10 10 10 20 20 20 20 10 10 10
record Cedar 3
ring 150 40 150 60 170 60 170 40 150 40
record Brook 2
ring 40 10 40 30 60 30 60 10 40 10
record Lonely 5
ring 1000 1000 1000 1010 1010 1010 1010 1000 1000 1000
EOF
"$build/bndbuild" -q -n NAME -i NUM "$work/states.shp" "$work/BOUNDS/STATE" || fail "bndbuild states"
"$build/bndbuild" -q -n NAME -i NUM "$work/towns.shp" "$work/BOUNDS/TOWN" || fail "bndbuild towns"

cd "$work/MAPS"
tmux_start prepare env LANG=C.UTF-8 "$build/orbswitch" "$build/orbutil" /M:C
tmux_wait_text "Mapfile Utilities" || fail "no main menu"

# Create the mapfile CITY in the current directory.
e2e_create city

# Prepare: the mapfile, Yes to overwriting its .BIF.
tmux_keys p
tmux_wait_text "Directory in which mapfile is located:" || fail "no mapfile directory question"
tmux_keys Enter
tmux_wait_text "CITY" || fail "CITY not listed"
tmux_keys Enter
tmux_wait_text "and will be overwritten.  Confirm:" || fail "no overwrite question"
tmux_keys Enter
tmux_wait_text "Do you wish to specify any boundary files?" || fail "no first boundary question"
tmux_keys Enter
tmux_wait_text "Directory in which lowest order boundary file is located" || fail "no town directory question"
tmux_keys n
tmux_wait_text "Path:" || fail "no path field"
tmux_keys M-d
tmux_type '..\BOUNDS'
tmux_keys Enter
tmux_wait_text "TOWN" || fail "boundary files not listed"
tmux_keys Down Enter
tmux_wait_text "Enter boundary category label for address matching:" || fail "no label question"
tmux_type "Town"
tmux_keys Enter
tmux_wait_text "Do you wish to specify additional boundary files?" || fail "no second boundary question"
tmux_keys Enter
tmux_wait_text "Directory in which next highest order boundary file is located:" || fail "no state directory question"
tmux_keys Enter
tmux_wait_text "STATE" || fail "boundary files not listed again"
tmux_keys Enter
tmux_wait_text "Enter boundary category label for address matching:" || fail "no second label question"
tmux_type "State"
tmux_keys Enter
tmux_wait_text "Do you wish to specify additional boundary files?" || fail "no third boundary question"
tmux_keys n
tmux_wait_row 21 "Mapfile prepared for address matching" 20 || fail "no completion message"

# Leave the program.
tmux_keys Escape
status=$(tmux_wait_exit 10) || fail "orbutil did not end"
[ "${status:-}" = 0 ] || fail "exit status ${status:-none}"

ls "$work/MAPS" | grep -q '^FN' && fail "temporary files left: $(ls "$work/MAPS")"
[ -f "$work/MAPS/CITY.BIF" ] || fail "no CITY.BIF"

# Version, level rows (State, then Town), the towns grouped by state number
# (Lonely in none first), then the states.
expected='Cartova Ver 2.00 Boundary Info File|0|2|2
State|0|3|9
Town|0|5|4
Lonely|5|0|0
Ashford|1|0|0
Brook|2|0|0
Dale|4|0|0
Cedar|3|0|0
Empty|30|0|5
North|10|3|5
South|20|1|8'

got=$(/usr/bin/python3 - "$work/MAPS/CITY.BIF" <<'PY'
import sys, struct
from dbfread import DBF
t = DBF(sys.argv[1], raw=True)
assert [f.name for f in t.fields] == ["NAME", "NUMBER", "COUNT", "RECNUM"], t.fields
for r in t:
    n = r["NAME"].split(b"\0")[0].decode("ascii")
    v = [struct.unpack("<i", r[f])[0] for f in ("NUMBER", "COUNT", "RECNUM")]
    print("|".join([n] + [str(x) for x in v]))
PY
) || fail "dbfread cannot read CITY.BIF"
[ "$got" = "$expected" ] || fail "rows read by dbfread differ:
$got"

# GDAL sees the same eleven rows and names.
ln -s "$work/MAPS/CITY.BIF" "$work/city_bif.dbf"
names=$(ogrinfo -ro -al -q "$work/city_bif.dbf" 2>&1 | sed -n 's/^ *NAME (String) = //p')
want=$(printf '%s\n' "$expected" | cut -d'|' -f1)
[ "$names" = "$want" ] || fail "names read by ogrinfo differ:
$names"

[ $failures -ne 0 ] && tmux_capture >&2
e2e_finish prepare.sh
