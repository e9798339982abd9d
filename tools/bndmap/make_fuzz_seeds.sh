#!/bin/bash
# Remakes the seeds of the map tools' fuzz target (fuzz/bndview_bndmap.cpp)
# in fuzz/corpus/bndmap/: small sets built by shpmake and bndbuild, each
# prepared by prepbif with itself as every level, packed into the target's
# input layout, and damaged copies of them.
#   tools/bndmap/make_fuzz_seeds.sh BUILD_DIR [SOURCE_DIR]
set -euo pipefail
case "${1:-}" in
--help)
    cat <<'EOF'
Usage: make_fuzz_seeds.sh BUILD_DIR [SOURCE_DIR]
Remakes the seeds of the map tools' fuzz target in fuzz/corpus/bndmap/ from
sets built with the shpmake, bndbuild and prepbif of BUILD_DIR.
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
out="$src/fuzz/corpus/bndmap"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
cd "$work"

# Squares in a row (one with a hole, one stored open), and a grid.
cat >row.txt <<'EOF'
field NAME C 20
field NO N 6
record Ashby 1
ring 0 0 0 10 10 10 10 0 0 0
record Birch 2
ring 10 0 10 10 20 10 20 0 10 0
ring 12 2 18 2 18 8 12 8 12 2
record "3rd Ward" 3
ring 20 0 20 10 30 10 30 0
EOF
{
    echo "field NAME C 20"
    echo "field NO N 6"
    for i in 0 1 2; do
        for j in 0 1 2; do
            x=$((i * 10)) y=$((j * 10))
            echo "record \"Cell $i$j\" $((10 + i * 3 + j))"
            echo "ring $x $y $x $((y + 10)) $((x + 10)) $((y + 10)) $((x + 10)) $y $x $y"
        done
    done
} >grid.txt
for s in row grid; do
    "$build/shpmake" $s.txt $s
    "$build/bndbuild" -q -n NAME -i NO $s "${s^^}"
done
"$build/prepbif" ROW1.BIF ROW Town
"$build/prepbif" ROW2.BIF ROW Town ROW State
"$build/prepbif" GRID3.BIF GRID Cell GRID Block GRID Zone

python3 - "$out" <<'EOF'
import struct, sys
out = sys.argv[1]

def load(root, bif):
    return [open(root + e, 'rb').read() for e in ('.BDY', '.BDG', '.BDA')] + [open(bif, 'rb').read()]

def pack(name, parts):
    head = b''.join(struct.pack('<H', len(p)) for p in parts)
    open(out + '/' + name, 'wb').write(head + b''.join(parts))

def poke(data, at, fmt, value):
    b = bytearray(data)
    struct.pack_into(fmt, b, at, value)
    return bytes(b)

row1, row2, grid3 = load('ROW', 'ROW1.BIF'), load('ROW', 'ROW2.BIF'), load('GRID', 'GRID3.BIF')
pack('row-one-level', row1)
pack('row-two-levels', row2)
pack('grid-three-levels', grid3)

bdy, bdg, bda, bif = row2
# .BIF rows follow the header (its length at offset 8), 53 bytes each: the
# flag byte, NAME 40, NUMBER, COUNT, RECNUM.
def row_at(n, field):
    header = struct.unpack_from('<H', bif, 8)[0]
    return header + (n - 1) * 53 + 1 + {'NUMBER': 40, 'COUNT': 44, 'RECNUM': 48}[field]

pack('row-levels-999', [bdy, bdg, bda, poke(bif, row_at(1, 'COUNT'), '<i', 999)])
pack('row-level-start-off', [bdy, bdg, bda, poke(bif, row_at(3, 'RECNUM'), '<i', 5)])
pack('row-children-far', [bdy, bdg, bda, poke(bif, row_at(7, 'RECNUM'), '<i', 1 << 30)])
pack('row-children-many', [bdy, bdg, bda, poke(bif, row_at(7, 'COUNT'), '<i', 0x7FFFFFFF)])
pack('row-number-changed', [bdy, bdg, bda, poke(bif, row_at(5, 'NUMBER'), '<i', 77)])
pack('row-bif-cut', [bdy, bdg, bda, bif[:300]])
pack('row-bdy-cut', [bdy[:420], bdg, bda, bif])
pack('row-rings-9', [poke(bdy, 256 + 76, '<h', 9), bdg, bda, bif])
pack('row-bad-index', [bdy, bdg, poke(bda, 16, '<H', 7), bif])
EOF
echo "seeds written to $out"
