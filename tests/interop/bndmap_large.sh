#!/usr/bin/env bash
# bndmap on a large mapfile: 100,000 towns prepared into 1,000 states. The
# SVG holds every town and state once and stays a file a browser opens:
# smaller than 32 MB, rendered by rsvg-convert and, when it is installed,
# by headless Chromium, each to a picture of the size asked that is not
# blank. The times are printed as figures, not checked (only a generous
# limit ends a renderer that hangs).
#   bndmap_large.sh BUILD_DIR SOURCE_DIR [TOWNS STATES]
set -u
build=$(cd "${1:-build}" && pwd)
src=$(cd "${2:-.}" && pwd)
towns=${3:-100000}
states=${4:-1000}
for exe in bndmap prepbif bndbuild shpmake; do
    [ -x "$build/$exe" ] || { echo "SKIP: $build/$exe is not built"; exit 0; }
done
py=/usr/bin/python3
command -v rsvg-convert >/dev/null || { echo "FAIL: rsvg-convert is not installed"; exit 1; }
check="$src/tests/interop/bndview_check.py"
work=$(mktemp -d /tmp/orb-bndmap-large.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }

$py "$check" large "$towns" "$states" . || fail "large"
"$build/shpmake" states.txt states && "$build/shpmake" towns.txt towns || fail "shpmake"
"$build/bndbuild" -q -n NAME -i NUM states.shp STATE && "$build/bndbuild" -q -n NAME -i NUM towns.shp TOWN ||
    fail "bndbuild"
"$build/prepbif" BIG.BIF TOWN Town STATE State || fail "prepbif"

t=$(now)
"$build/bndmap" -q --size 1200x800 BIG.BIF big.svg TOWN STATE || fail "bndmap"
t_map=$(since "$t")
size=$(stat -c %s big.svg 2>/dev/null || echo 0)
paths=$(grep -c '^<path ' big.svg)
[ "$paths" = $((towns + states)) ] || fail "$paths paths for $towns towns and $states states"
[ "$size" -lt $((32 * 1024 * 1024)) ] || fail "the SVG has $size bytes"

t=$(now)
timeout 300 rsvg-convert -o big.png big.svg || fail "rsvg-convert"
t_rsvg=$(since "$t")
$py "$check" png big.png 1200 800 big.svg - >/dev/null || fail "rsvg-convert's picture"

chromium=$(command -v chromium || command -v chromium-browser || true)
t_chromium="-"
if [ -n "$chromium" ]; then
    profile=$(mktemp -d "$work/chromium.XXXXXX")
    sandbox=""
    [ "$(id -u)" = 0 ] && sandbox=--no-sandbox
    t=$(now)
    timeout 300 "$chromium" --headless --disable-gpu --disable-quic --no-first-run \
        --disable-background-networking --disable-component-update --disable-sync $sandbox \
        --user-data-dir="$profile" --hide-scrollbars --window-size=1200,800 \
        --screenshot="$work/chromium.png" "file://$work/big.svg" >/dev/null 2>&1 || fail "chromium"
    t_chromium=$(since "$t")
    $py "$check" png chromium.png 1200 800 big.svg - >/dev/null || fail "Chromium's picture"
fi

echo "FIGURES towns=$towns states=$states svg_bytes=$size bndmap_s=$t_map rsvg_s=$t_rsvg chromium_s=$t_chromium"
if [ $failures -ne 0 ]; then
    echo "bndmap_large.sh: $failures failure(s)"
    exit 1
fi
echo "bndmap_large.sh: passed"
