#!/usr/bin/env bash
# bndexport against GDAL and back through bndbuild:
# - the demo's sample sets and random boundaries of several parts with
#   holes (coordinates in hundredths, built with -s 100), exported as a
#   shapefile and as GeoJSON: ogrinfo reads both and counts the features;
#   the GeoJSON holds the original rings (within the scale's rounding),
#   names, numbers and label points, parts as polygons and holes inside
#   them; the shapefile, built again by bndbuild, gives the same .BDY, .BDG
#   and .BDA byte for byte, and so does the GeoJSON taken to a shapefile by
#   ogr2ogr;
# - names in code page 437 reach GDAL as the same letters from both outputs;
# - a damaged or missing set: a clear message, status 1, no output file and
#   an older output as it was; a bad command line: status 2.
#   bndexport.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "${1:-build}" && pwd)
src=$(cd "${2:-.}" && pwd)
for exe in bndexport bndbuild shpmake; do
    [ -x "$build/$exe" ] || { echo "SKIP: $build/$exe is not built"; exit 0; }
done
for need in ogrinfo ogr2ogr /usr/bin/python3; do
    command -v "$need" >/dev/null || { echo "FAIL: $need is not installed"; exit 1; }
done
py=/usr/bin/python3
check="$src/tests/interop/bndview_check.py"
work=$(mktemp -d /tmp/orb-bndexport.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
features() { # file -> feature count as ogrinfo reads it
    ogrinfo -ro -al -so "$1" 2>/dev/null | sed -n 's/^Feature Count: //p'
}
same_set() { # root root what
    local e
    for e in BDY BDG BDA; do
        cmp -s "$1.$e" "$2.$e" || fail "$3: .$e differs"
    done
}

# ---- The demo's sets --------------------------------------------------------
"$src/scripts/demo-data" "$work/demo" "$build" >/dev/null || fail "demo-data"
for set in COUNTY STATE; do
    lower=$(echo "$set" | tr A-Z a-z)
    "$build/bndexport" -q "demo/BOUNDS/$set" "$lower.shp" || fail "$set: export to .shp"
    "$build/bndexport" -q "demo/BOUNDS/$set" "$lower.geojson" || fail "$set: export to .geojson"
    want=$([ $set = COUNTY ] && echo 13 || echo 2)
    [ "$(features "$lower.shp")" = "$want" ] || fail "$set: ogrinfo counts $(features "$lower.shp") shapes"
    [ "$(features "$lower.geojson")" = "$want" ] || fail "$set: ogrinfo counts $(features "$lower.geojson") features"
    "$build/bndbuild" -q -n NAME -i NUMBER "$lower.shp" "B$set" || fail "$set: bndbuild of the export"
    same_set "demo/BOUNDS/$set" "B$set" "$set through a shapefile"
done
# Eastvale and its lake: one polygon with one hole.
$py - state.geojson <<'PY' || fail "Eastvale is not one polygon with a hole"
import json, sys
f = [f for f in json.load(open(sys.argv[1]))["features"] if f["properties"]["NAME"] == "Eastvale"][0]
assert f["geometry"]["type"] == "Polygon" and len(f["geometry"]["coordinates"]) == 2, f["geometry"]
assert f["properties"]["NUMBER"] == 2
PY

# ---- Random boundaries with holes, at a scale of 100 --------------------------
$py "$check" polygons 4242 60 rand.txt rand.json || fail "polygons"
"$build/shpmake" rand.txt rand || fail "shpmake"
"$build/bndbuild" -q -s 100 -n NAME -i NUM rand.shp RAND || fail "bndbuild"
"$build/bndexport" -q -s 100 RAND rand-out.geojson || fail "export to .geojson"
"$build/bndexport" -q -s 100 RAND rand-out.shp || fail "export to .shp"
$py "$check" geojson rand-out.geojson rand.json 100 >/dev/null || fail "the GeoJSON differs"
[ "$(features rand-out.geojson)" = 60 ] || fail "ogrinfo counts $(features rand-out.geojson) GeoJSON features"
[ "$(features rand-out.shp)" = 60 ] || fail "ogrinfo counts $(features rand-out.shp) shapes"
"$build/bndbuild" -q -s 100 -n NAME -i NUMBER rand-out.shp BACK || fail "bndbuild of the shapefile"
same_set RAND BACK "random boundaries through a shapefile"
ogr2ogr -f "ESRI Shapefile" -lco ENCODING=CP437 via.shp rand-out.geojson 2>/dev/null ||
    fail "ogr2ogr of the GeoJSON"
"$build/bndbuild" -q -s 100 -n NAME -i NUMBER via.shp VIA || fail "bndbuild of the GeoJSON's shapefile"
same_set RAND VIA "random boundaries through GeoJSON"

# Code page 437 names: both outputs give GDAL the same letters.
want=$(printf 'Caf\xc3\xa9 \xce\x98')
for f in rand-out.geojson rand-out.shp; do
    ogrinfo -ro -al "$f" 2>/dev/null | grep -qF "NAME (String) = $want" ||
        fail "$f: GDAL does not read the name $want"
done
# Label points in the shapefile's units, as in the GeoJSON.
ogrinfo -ro -al rand-out.shp 2>/dev/null | grep -q 'LABEL_X (Real) = [0-9]*\.[0-9]' ||
    fail "the shapefile's label points are not in hundredths"

# ---- Refusals -----------------------------------------------------------------
cp RAND.BDG CUT.BDG && cp RAND.BDA CUT.BDA && head -c 3000 RAND.BDY >CUT.BDY
cp RAND.BDY WORD.BDY && cp RAND.BDG WORD.BDG && cp RAND.BDA WORD.BDA
printf '\307' | dd of=WORD.BDY bs=1 seek=128 conv=notrunc 2>/dev/null
echo "an older file" >old.geojson
cp old.geojson old.keep
while IFS='|' read -r set out message; do
    rm -f err
    "$build/bndexport" -q "$set" "$out" 2>err
    status=$?
    [ $status = 1 ] || fail "$set to $out: status $status, 1 expected"
    grep -qF "$message" err || fail "$set to $out: message '$(cat err)' lacks '$message'"
    case "$out" in
    old.geojson) cmp -s old.geojson old.keep || fail "$set: the older $out was changed" ;;
    *) ls "${out%.*}".* >/dev/null 2>&1 && fail "$set: an output $out was left" ;;
    esac
done <<'EOF'
CUT|cut.geojson|bndexport: CUT.BDY is damaged: the outline of
CUT|cut.shp|bndexport: CUT.BDY is damaged
WORD|word.shp|WORD.BDY is not a boundary file (format word 199 at offset 128, not 200)
NONE|none.geojson|NONE.BDY is missing
CUT|old.geojson|CUT.BDY is damaged
RAND|nodir/x.shp|cannot write nodir/x.shp: there is no directory nodir
EOF
ls | grep -q '\.part-' && fail "temporary files left: $(ls | grep '\.part-')"
"$build/bndexport" RAND out.kml 2>/dev/null
[ $? = 2 ] || fail "an output that is neither .geojson nor .shp is not a usage error"
"$build/bndexport" -s 0 RAND out.shp 2>/dev/null
[ $? = 2 ] || fail "scale 0 is not a usage error"
[ "$("$build/bndexport" --version)" = "bndexport $(sed -n 's/^project(orb VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")" ] ||
    fail "--version: $("$build/bndexport" --version)"
"$build/bndexport" --help | grep -q '^usage: bndexport' || fail "--help"

if [ $failures -ne 0 ]; then
    echo "bndexport.sh: $failures failure(s)"
    exit 1
fi
echo "bndexport.sh: passed"
