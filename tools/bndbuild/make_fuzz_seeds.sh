#!/bin/bash
# Remakes the seeds of the boundary set fuzz targets (fuzz/geo_boundary.cpp
# and fuzz/geo_search.cpp) in fuzz/corpus/boundary/ and search/: sets built
# by shpmake and bndbuild, packed into the targets' input layout, and
# damaged copies of them.
#   tools/bndbuild/make_fuzz_seeds.sh BUILD_DIR [SOURCE_DIR]
set -euo pipefail
case "${1:-}" in
--help)
    cat <<'EOF'
Usage: make_fuzz_seeds.sh BUILD_DIR [SOURCE_DIR]
Remakes the seeds of the boundary set fuzz targets in fuzz/corpus/boundary/
and fuzz/corpus/search/ from sets built with the shpmake and bndbuild of
BUILD_DIR.
EOF
    exit 0
    ;;
--version)
    echo "make_fuzz_seeds.sh $(sed -n 's/^project(orb VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")"
    exit 0
    ;;
esac
build=$(cd "${1:?usage: make_fuzz_seeds.sh BUILD_DIR [SOURCE_DIR]}" && pwd)
src=$(cd "${2:-$(dirname "$0")/../..}" && pwd)
out="$src/fuzz/corpus/boundary"
out_search="$src/fuzz/corpus/search"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out" "$out_search"
cd "$work"

cat >towns.txt <<'EOF'
field NAME C 30
field NO N 8
record "West Square" 11
ring 0 0 0 10 10 10 10 0 0 0
record "east square" 12
ring 20 0 20 10 30 10 30 0
record Holed 13
ring 0 20 0 40 20 40 20 20 0 20
ring 5 25 15 25 15 35 5 35 5 25
record "1st U" 14
ring 40 0 40 30 70 30 70 0 60 0 60 20 50 20 50 0 40 0
EOF
{
    echo "field NAME C 20"
    echo "field NO N 6"
    for i in 0 1 2 3 4 5; do
        for j in 0 1 2 3 4; do
            x=$((i * 10)) y=$((j * 10))
            echo "record \"Cell $i $j\" $((100 + i * 5 + j))"
            echo "ring $x $y $x $((y + 10)) $((x + 10)) $((y + 10)) $((x + 10)) $y $x $y"
        done
    done
} >grid.txt
printf 'field NAME C 10\nfield NO N 4\n' >empty.txt

for s in towns grid empty; do
    "$build/shpmake" $s.txt $s
    "$build/bndbuild" -q -n NAME -i NO $s "${s^^}"
done
"$build/bndbuild" -q --no-bdt -n NAME -i NO towns NOTABLE

# pack NAME PARTS [points]: the four files behind their 16-bit lengths,
# then the points; the search target's copy has the allocation byte before
# the points (a shortage at the third allocation for every other seed).
python3 - "$out" "$out_search" <<'EOF'
import os, struct, sys
out, out_search = sys.argv[1], sys.argv[2]
seeds = [0]

def load(root):
    parts = []
    for ext in ('.BDY', '.BDG', '.BDA', '.BDT'):
        p = root + ext
        parts.append(open(p, 'rb').read() if os.path.exists(p) else None)
    return parts

def pack(name, parts, points=()):
    head = b''
    body = b''
    for i, p in enumerate(parts):
        if p is None:
            head += struct.pack('<H', 0xFFFF)
        else:
            head += struct.pack('<H', len(p))
            body += p
    tail = b''.join(struct.pack('<ii', x, y) for x, y in points)
    open(os.path.join(out, name), 'wb').write(head + body + tail)
    shortage = bytes([3 if seeds[0] % 2 else 0])
    seeds[0] += 1
    open(os.path.join(out_search, name), 'wb').write(head + body + shortage + tail)

def poke(data, at, fmt, value):
    b = bytearray(data)
    struct.pack_into(fmt, b, at, value)
    return bytes(b)

towns = load('TOWNS')
grid = load('GRID')
pack('towns', towns, [(5, 5), (10, 5), (55, 10), (10, 30), (45, 5)])
pack('grid', grid, [(5, 5), (10, 10), (59, 49), (60, 0)])
pack('empty', load('EMPTY'), [(0, 0)])
pack('no-table', load('NOTABLE'), [(5, 5)])

bdy, bdg, bda, bdt = grid
root = struct.unpack_from('<i', bdg, 130)[0]
node = struct.unpack_from('<i', bdg, root)[0]
pack('grid-cycle', [bdy, poke(bdg, node + 4, '<i', node), bda, bdt], [(5, 5)])
pack('grid-count-9', [bdy, poke(bdg, node + 2, '<h', 9), bda, bdt], [(5, 5)])
pack('grid-child-far', [bdy, poke(bdg, node + 4, '<i', 1 << 30), bda, bdt], [(5, 5)])
pack('grid-root-far', [bdy, poke(bdg, 130, '<i', 1 << 30), bda, bdt], [(5, 5)])
pack('grid-short-bdg', [bdy, bdg[:root + 40], bda, bdt], [(5, 5)])
bdy, bdg, bda, bdt = towns
pack('towns-word-199', [poke(bdy, 128, '<H', 199), bdg, bda, bdt], [(5, 5)])
pack('towns-rings-32767', [poke(bdy, 256 + 76, '<h', 32767), bdg, bda, bdt], [(5, 5)])
pack('towns-points-30000', [poke(bdy, 256 + 128, '<i', 30000), bdg, bda, bdt], [(5, 5)])
pack('towns-short-bdy', [bdy[:300], bdg, bda, bdt], [(5, 5)])
pack('towns-bad-index', [bdy, bdg, poke(bda, 16, '<H', 7), bdt], [(5, 5)])
pack('towns-bad-table', [bdy, bdg, bda, bdt[:20]], [(5, 5)])
EOF
echo "seeds written to $out and $out_search"
