#!/usr/bin/env bash
# Create and Delete from the main menu in a real 80x25 terminal, as a user
# would: a new mapfile's five files are checked byte by byte and read by
# independent readers (GDAL, Python dbfread, Perl XBase::Index); then the
# mapfile is deleted again.
#   createdelete.sh BUILD_DIR SOURCE_DIR
set -u
. "$(dirname "$0")/lib/common.sh" "$@"
e2e_need orbswitch orbutil
e2e_workdir create
e2e_hub_standin
mkdir "$work/Street Maps 2024"

cd "$work"
tmux_start create env LANG=C.UTF-8 "$build/orbswitch" "$build/orbutil" /M:C
tmux_wait_text "Mapfile Utilities" || fail "no main menu"

# Create: Enter on Create, No on the directory, type the mapfile folder
# through its DOS alias, a lower-case root, a description.
tmux_keys Enter
tmux_wait_text "Directory in which to create mapfile:" || fail "no directory question"
tmux_keys n
tmux_wait_text "Path:" || fail "no path field"
tmux_keys M-d
tmux_type 'st8bac~1'
tmux_keys Enter
tmux_wait_text "Enter root file name:" || fail "no root question"
tmux_type "town"
tmux_keys Enter
tmux_wait_text "Enter map description:" || fail "no description question"
tmux_type "Town streets"
tmux_keys Enter
tmux_wait_row 21 "Mapfile created" || fail "no 'Mapfile created'"

maps="$work/Street Maps 2024"
for ext in GEO STR KEY LNK BIF; do
    [ -f "$maps/TOWN.$ext" ] || fail "TOWN.$ext not written"
done

# The bytes of the small files.
/usr/bin/python3 - "$maps" <<'PY' || fail "file bytes"
import sys, os
d = sys.argv[1]
geo = open(os.path.join(d, "TOWN.GEO"), "rb").read()
assert len(geo) == 164, len(geo)
assert geo[:15] == b"Town streets\0\r\n", geo[:15]
assert geo[15:30] == bytes(15)
assert geo[126:132] == bytes([0, 0x1A, 120, 0, 1, 0])
assert open(os.path.join(d, "TOWN.LNK"), "rb").read() == b"\x00\xff\xff"
PY

# Independent readers (Debian's Python, which has dbfread): Python dbfread ...
/usr/bin/python3 - "$maps" <<'PY' || fail "dbfread"
import sys, os
from dbfread import DBF
d = sys.argv[1]
streets = list(DBF(os.path.join(d, "TOWN.STR"), raw=True))
assert len(streets) == 1, streets
s = streets[0]
assert [f for f in s] == ["SPDIR", "SSDIR", "STYPE", "SNAME", "LIST"], list(s)
assert s["STYPE"] == b"\x2c" and s["SNAME"] == b"UNNAMED" + b" " * 13, s
assert s["LIST"] == b"\x01\x00\x00\x00", s
rows = list(DBF(os.path.join(d, "TOWN.BIF"), raw=True))
assert len(rows) == 1, rows
r = rows[0]
assert r["NAME"] == b"Cartova Ver 2.0 Boundary Info File" + bytes(6), r
assert r["NUMBER"] == bytes(4) and r["COUNT"] == bytes(4), r
assert r["RECNUM"] == b"\x02\x00\x00\x00", r
PY

# ... GDAL (which wants a .dbf name) ...
for ext in STR BIF; do
    ln -s "$maps/TOWN.$ext" "$work/town_$ext.dbf"
    out=$(ogrinfo -ro -al -q "$work/town_$ext.dbf" 2>&1)
    echo "$out" | grep -q "OGRFeature" || fail "ogrinfo cannot read TOWN.$ext: $out"
done
ogrinfo -ro -al -q "$work/town_STR.dbf" | grep -q "SNAME (String) = UNNAMED" ||
    fail "ogrinfo: no UNNAMED street"
ogrinfo -ro -al -q "$work/town_BIF.dbf" | grep -q "NAME (String) = Cartova Ver 2.0 Boundary Info File" ||
    fail "ogrinfo: no version row"

# ... and Perl XBase::Index walks the street name index.
perl -MXBase::Index -e '
    my $x = XBase::ndx->new($ARGV[0]) or die "cannot open the index\n";
    $x->prepare_select;
    my @k;
    while (my ($key, $rec) = $x->fetch) { push @k, [$key, $rec] }
    die "keys: " . scalar(@k) . "\n" unless @k == 1;
    die "record $k[0][1]\n" unless $k[0][1] == 1;
    die "key\n" unless $k[0][0] eq "\xff\xff\xff\xffUUNNAMED" . (" " x 13);
' "$maps/TOWN.KEY" || fail "XBase::Index"

# Delete: D, No on the directory question (the remembered one is shown
# already), pick TOWN, confirm.
tmux_keys d
tmux_wait_text "Directory in which mapfile is located:" || fail "no delete directory question"
tmux_wait_text 'ST8BAC~1' || fail "remembered directory not shown through its alias"
tmux_keys Enter
tmux_wait_text "Select a mapfile to delete" || fail "no mapfile picker"
tmux_keys Enter
tmux_wait_text "The above files will be deleted." || fail "no delete confirmation"
tmux_keys y
tmux_wait_row 21 "Mapfile deleted" || fail "no 'Mapfile deleted'"
for ext in GEO STR KEY LNK BIF; do
    [ -e "$maps/TOWN.$ext" ] && fail "TOWN.$ext still there"
done

tmux_keys Escape
status=$(tmux_wait_exit 10) || fail "orbutil did not end"
[ "${status:-}" = 0 ] || fail "exit status ${status:-none}"
grep -qx "/M:M" "$work/hub.log" 2>/dev/null || fail "ORBHUB.EXE not handed over to"

e2e_finish createdelete
