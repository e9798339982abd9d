#!/usr/bin/env bash
# The example font: the converter makes examples/roman.fd from the Hershey
# font, orbglyph builds it without error into a font file that holds every
# definition of roman.fd, and its SVG sheet shows every character.
#   orbglyph_example.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
work=$(mktemp -d /tmp/orbglyph_example.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}
[ -x "$build/orbglyph" ] || fail "$build/orbglyph not built"

jhf=/usr/share/hershey-fonts/rowmans.jhf
if [ -f "$jhf" ]; then
    python3 "$src/tools/hershey/hershey2fd.py" "$jhf" "$work/made.fd" 2>"$work/conv.err" ||
        fail "converter: $(cat "$work/conv.err")"
    cmp -s "$work/made.fd" "$src/examples/roman.fd" ||
        fail "examples/roman.fd is not what tools/hershey/hershey2fd.py makes of $jhf"
else
    echo "note: $jhf missing, converter not checked"
fi

cd "$work"
cp "$src/examples/roman.fd" roman.fd
"$build/orbglyph" roman.fd >build.out
status=$?
[ $status -eq 0 ] || fail "orbglyph status $status: $(cat -A build.out)"
grep -q $'\a' build.out && fail "bell in the console output: $(cat -A build.out)"
[ -f ROMAN.TXT ] || fail "ROMAN.TXT not written"

# The font file against the font description roman.fd, both read
# independently here.
python3 - roman.fd ROMAN.TXT build.out <<'PY' || exit 1
import re, sys
desc = open(sys.argv[1], "rb").read().decode("ascii").split("\n")
font = open(sys.argv[2], "rb").read()
console = open(sys.argv[3], "rb").read().decode("ascii")
def s8(b): return b - 256 if b > 127 else b
def fail(m):
    print("FAIL: " + m); sys.exit(1)
descriptor, spacing = desc[0], int(desc[1])
defs = {}
current = None
for line in desc[2:]:
    if not line:
        continue
    if not line.startswith("    "):
        current = line[0]
        defs[current] = line[1:]
    else:
        defs[current] += " " + line
if len(defs) != 95 or sorted(defs) != [chr(c) for c in range(32, 127)]:
    fail(f"the description defines {len(defs)} characters, not the 95 keyboard characters")
if font[:len(descriptor)] != descriptor.encode() or font[len(descriptor):len(descriptor) + 4] != b"\0\r\n\x1a":
    fail("header")
if any(font[len(descriptor) + 4:32]):
    fail("header padding")
offs = [int.from_bytes(font[32 + 5 * k:36 + 5 * k], "little") for k in range(96)]
widths = [s8(font[36 + 5 * k]) for k in range(96)]
if offs[0] != 512 or offs[95] != len(font) or widths[95] != spacing:
    fail("directory ends")
lines = []
for k in range(95):
    body = defs[chr(32 + k)]
    m = re.match(r"\s*(-?\d+);(.*);\s*$", body)
    if not m:
        fail(f"definition of {chr(32 + k)!r} has no leading width")
    width = int(m.group(1))
    data = b""
    for stroke in filter(None, (s.strip() for s in m.group(2).split(";"))):
        for p in stroke.split():
            x, y = (int(v) for v in p.split(","))
            data += bytes([x & 0xFF, y & 0xFF])
        data += b"\xff\xff"
    if widths[k] != width or font[offs[k]:offs[k + 1]] != data:
        fail(f"character {chr(32 + k)!r}: width {widths[k]} / data differ from the description")
    lines.append("   %c       %3d\n" % (chr(32 + k), width))
want = ("\nReading from text file: ROMAN.FD\nWriting to font file: ROMAN.TXT\n"
        f"\nBuilding font:  {descriptor}\nSpacing:  {spacing}\n\n  Key     Width\n"
        + "".join(lines) + "\nFont file ROMAN.TXT successfully created\n")
if console != want:
    fail("console output differs")
PY

# The sheet: one cell per character, with the strokes of the font file.
python3 "$src/tools/fontsheet/fontsheet.py" ROMAN.TXT roman.svg 2>sheet.err ||
    fail "fontsheet: $(cat sheet.err)"
[ -s sheet.err ] && fail "fontsheet warned: $(cat sheet.err)"
python3 - roman.svg ROMAN.TXT <<'PY' || exit 1
import sys
import xml.etree.ElementTree as ET
ns = {"s": "http://www.w3.org/2000/svg"}
root = ET.parse(sys.argv[1]).getroot()
font = open(sys.argv[2], "rb").read()
offs = [int.from_bytes(font[32 + 5 * k:36 + 5 * k], "little") for k in range(96)]
cells = root.findall(".//s:g[@class='glyph']", ns)
codes = [int(g.get("data-code")) for g in cells]
if codes != list(range(32, 127)):
    print(f"FAIL: the sheet has cells for {len(codes)} characters, not 32..126"); sys.exit(1)
for g, k in zip(cells, range(95)):
    data = font[offs[k]:offs[k + 1]]
    strokes = sum(1 for i in range(0, len(data), 2) if data[i:i + 2] == b"\xff\xff")
    drawn = len(g.findall("s:polyline", ns)) + len(g.findall("s:circle", ns))
    if drawn != strokes or (k > 0 and drawn == 0):
        print(f"FAIL: character {32 + k}: {drawn} strokes drawn, the font has {strokes}")
        sys.exit(1)
PY

# A file that breaks the layout is refused with a message, not drawn.
head -c 600 ROMAN.TXT >short.txt
python3 "$src/tools/fontsheet/fontsheet.py" short.txt bad.svg 2>bad.err && fail "fontsheet drew a cut file"
grep -q 'outside the stroke data' bad.err || fail "fontsheet message: $(cat bad.err)"

echo "PASS"
exit 0
