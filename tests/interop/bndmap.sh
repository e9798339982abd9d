#!/usr/bin/env bash
# bndmap on mapfiles prepared by prepbif (the library's Prepare, as the
# menu runs it):
# - the demo's counties in states, and random towns (some with holes) in
#   six states, one of them with a lake, some towns in no state: the SVG,
#   parsed, draws every boundary of the coloured level once, in the group of
#   the parent its .BIF row has by RECNUM and COUNT (rows read by dbfread),
#   the lost ones hatched and listed in the legend, the upper level's
#   outlines on top; --level 2 draws the highest level in one colour;
# - rendered to PNG by rsvg-convert, and by headless Chromium when it is
#   installed: the size asked, not blank, as many fill colours as parents;
# - a damaged or foreign .BIF, a damaged set, a set of another level, the
#   wrong number of sets, a level that is not there: a clear message,
#   status 1, no output, an older output as it was;
# - examples/demo-map.svg is the picture scripts/demo-map makes now.
#   bndmap.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "${1:-build}" && pwd)
src=$(cd "${2:-.}" && pwd)
for exe in bndmap prepbif bndbuild shpmake; do
    [ -x "$build/$exe" ] || { echo "SKIP: $build/$exe is not built"; exit 0; }
done
py=/usr/bin/python3
for need in rsvg-convert $py; do
    command -v "$need" >/dev/null || { echo "FAIL: $need is not installed"; exit 1; }
done
$py -c 'import dbfread' 2>/dev/null || { echo "FAIL: python3-dbfread missing"; exit 1; }
check="$src/tests/interop/bndview_check.py"
work=$(mktemp -d /tmp/orb-bndmap.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
chromium=$(command -v chromium || command -v chromium-browser || true)
# render SVG PNG W H: rsvg-convert, and Chromium into PNG.chromium.png.
render() {
    rsvg-convert -o "$2" "$1" || fail "rsvg-convert $1"
    [ -n "$chromium" ] || return 0
    local profile sandbox=""
    profile=$(mktemp -d "$work/chromium.XXXXXX")
    [ "$(id -u)" = 0 ] && sandbox=--no-sandbox
    timeout 120 "$chromium" --headless --disable-gpu --disable-quic --no-first-run \
        --disable-background-networking --disable-component-update --disable-sync $sandbox \
        --user-data-dir="$profile" --hide-scrollbars --window-size="$3,$4" \
        --screenshot="$2.chromium.png" "file://$work/$1" >/dev/null 2>&1 ||
        fail "chromium could not render $1"
}
# picture SVG W H PARENTS: both renderings checked.
picture() {
    render "$1" "$1.png" "$2" "$3"
    $py "$check" png "$1.png" "$2" "$3" "$1" "$4" >/dev/null || fail "rsvg-convert: $1"
    if [ -n "$chromium" ]; then
        $py "$check" png "$1.png.chromium.png" "$2" "$3" "$1" "$4" >/dev/null || fail "chromium: $1"
    fi
}

# ---- The demo's mapfile -------------------------------------------------------
"$src/scripts/demo-data" "$work/demo" "$build" >/dev/null || fail "demo-data"
"$build/prepbif" CITY.BIF demo/BOUNDS/COUNTY County demo/BOUNDS/STATE State || fail "prepbif"
"$build/bndmap" -q --size 700x420 CITY.BIF city.svg demo/BOUNDS/COUNTY demo/BOUNDS/STATE ||
    fail "bndmap of the demo"
printf '%s\n' Ashby\|101 Birch\|102 Carrow\|103 Dunmore\|104 Elston\|105 Fairfax\|106 \
    Glenwood\|107 Hartley\|108 Ironside\|109 Juniper\|110 Kestrel\|111 Larkspur\|112 \
    Seagull\|199 >counties.txt
out=$($py "$check" svg city.svg CITY.BIF 1 counties.txt 2) || fail "demo map: $out"
[ "$out" = "13 boundaries drawn, 1 lost, 2 parents" ] || fail "demo map: $out"
grep -q '<g class="lost" fill="url(#lost)">' city.svg || fail "no hatched group"
picture city.svg 700 420 2
"$build/bndmap" -q --level 2 --size 400x300 CITY.BIF states.svg demo/BOUNDS/COUNTY demo/BOUNDS/STATE ||
    fail "bndmap --level 2"
printf '%s\n' Westmark\|1 Eastvale\|2 >states.txt
out=$($py "$check" svg states.svg CITY.BIF 2 states.txt 0) || fail "states map: $out"
grep -q '<g class="plain"' states.svg || fail "the highest level is not drawn plain"

# ---- Random towns in states ----------------------------------------------------
$py "$check" towns 77 states.txt towns.txt towns-names.txt || fail "towns"
"$build/shpmake" states.txt states && "$build/shpmake" towns.txt towns || fail "shpmake"
"$build/bndbuild" -q -n NAME -i NUM states.shp STATE && "$build/bndbuild" -q -n NAME -i NUM towns.shp TOWN ||
    fail "bndbuild"
"$build/prepbif" TOWNS.BIF TOWN Town STATE State || fail "prepbif of the towns"
"$build/bndmap" -q --size 900x500 TOWNS.BIF towns.svg TOWN STATE || fail "bndmap of the towns"
out=$($py "$check" svg towns.svg TOWNS.BIF 1 towns-names.txt 6) || fail "towns map: $out"
case "$out" in
"42 boundaries drawn, "[2-9]" lost, 6 parents" | "42 boundaries drawn, "[1-9][0-9]" lost, 6 parents") ;;
*) fail "towns map: $out" ;;
esac
picture towns.svg 900 500 6

# ---- Refusals -------------------------------------------------------------------
sets="demo/BOUNDS/COUNTY demo/BOUNDS/STATE"
head -c 500 CITY.BIF >CUT.BIF
# Row 17 (Eastvale) with RECNUM 65535.
$py - CITY.BIF FAR.BIF <<'PY' || fail "FAR.BIF"
import struct, sys
b = bytearray(open(sys.argv[1], "rb").read())
header, length = struct.unpack_from("<HH", b, 8)
struct.pack_into("<i", b, header + 16 * length + 1 + 48, 65535)
open(sys.argv[2], "wb").write(b)
PY
mkdir -p bad && cp demo/BOUNDS/STATE.* bad/ && head -c 400 demo/BOUNDS/STATE.BDY >bad/STATE.BDY
"$build/prepbif" NONE.BIF || fail "prepbif without levels"
echo "an older picture" >old.svg
cp old.svg old.keep
while IFS='|' read -r args message; do
    rm -f err out.svg
    # shellcheck disable=SC2086 # the arguments are words
    "$build/bndmap" -q $args 2>err
    status=$?
    [ $status = 1 ] || fail "bndmap $args: status $status, 1 expected"
    grep -qF "$message" err || fail "bndmap $args: message '$(cat err)' lacks '$message'"
    [ -e out.svg ] && fail "bndmap $args: out.svg was written"
done <<EOF
CUT.BIF out.svg $sets|bndmap: CUT.BIF is damaged: row
FAR.BIF out.svg $sets|bndmap: FAR.BIF is damaged: row 17 (Eastvale) names rows 65535 to 65540 as its children
NONE.BIF out.svg $sets|NONE.BIF was prepared without boundary files
demo/BOUNDS/STATE.BDT out.svg $sets|is not a boundary information file: its fields are NAME C 40, NUMBER N 11
MISSING.BIF out.svg $sets|MISSING.BIF: no such file
CITY.BIF out.svg demo/BOUNDS/STATE demo/BOUNDS/COUNTY|demo/BOUNDS/STATE is not the boundary set of level 1 (County) of CITY.BIF
CITY.BIF out.svg TOWN STATE|TOWN is not the boundary set of level 1 (County)
CITY.BIF out.svg demo/BOUNDS/COUNTY|CITY.BIF was prepared with 2 levels (County, State): name 2 boundary sets, lowest first (1 given)
--level 3 CITY.BIF out.svg $sets|no level 3: CITY.BIF has levels 1 to 2 (County, State)
CITY.BIF out.svg demo/BOUNDS/COUNTY bad/STATE|bad/STATE.BDY is damaged: the outline of "Westmark"
CITY.BIF old.svg demo/BOUNDS/COUNTY bad/STATE|bad/STATE.BDY is damaged
EOF
cmp -s old.svg old.keep || fail "a failed bndmap changed the older old.svg"
ls | grep -q '\.part-' && fail "temporary files left: $(ls | grep '\.part-')"
"$build/bndmap" --size 10x10 CITY.BIF out.svg $sets 2>/dev/null
[ $? = 2 ] || fail "--size 10x10 is not a usage error"
[ "$("$build/bndmap" --version)" = "bndmap $(sed -n 's/^project(orb VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")" ] ||
    fail "--version: $("$build/bndmap" --version)"
"$build/bndmap" --help | grep -q '^usage: bndmap' || fail "--help"

# ---- The README's picture ---------------------------------------------------------
if [ -x "$src/scripts/demo-map" ]; then
    ORB_BUILD_DIR="$build" "$src/scripts/demo-map" --built "$work/demo-map.svg" >/dev/null ||
        fail "scripts/demo-map"
    cmp -s "$work/demo-map.svg" "$src/examples/demo-map.svg" ||
        fail "examples/demo-map.svg is not what scripts/demo-map makes now (run scripts/demo-map examples/demo-map.svg)"
fi

if [ $failures -ne 0 ]; then
    echo "bndmap.sh: $failures failure(s)"
    exit 1
fi
echo "bndmap.sh: passed${chromium:+ (rsvg-convert and Chromium)}"
