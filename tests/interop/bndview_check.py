#!/usr/bin/env python3
"""Inputs and checks of the boundary export and map tests
(tests/interop/bndexport.sh, tests/interop/bndmap.sh).

  polygons SEED COUNT DESC EXPECT   random boundaries of one to three parts, some
                                    with holes: a shpmake description (DESC) and
                                    the rings expected back (EXPECT, JSON)
  geojson FILE EXPECT SCALE         the GeoJSON holds exactly those boundaries
  towns SEED STATES TOWNS NAMES     random states (one with a lake) and towns with
                                    holes, some in no state: two shpmake
                                    descriptions and the towns' "name|number" list
  svg SVG BIF LEVEL NAMES UPPER     the SVG draws every boundary of NAMES once, in
                                    the group of the parent its .BIF row has on
                                    LEVEL (from 1), the lost ones hatched and
                                    listed, UPPER outlines on top; prints the
                                    count of parents
  png PNG WIDTH HEIGHT SVG PARENTS  the picture is WIDTH x HEIGHT, not blank, and
                                    shows exactly PARENTS of the SVG's fill colours
                                    (PARENTS "-": no count)
  large TOWNS STATES DIR            TOWNS square towns at random in a grid of
                                    STATES square states: two shpmake descriptions

Names travel in code page 437, as the boundary files hold them.
"""
import json
import math
import random
import re
import struct
import sys
import xml.etree.ElementTree as ET
import zlib

SVG = "{http://www.w3.org/2000/svg}"


def fail(text):
    print("FAIL: " + text)
    sys.exit(1)


# ---- Random boundaries ------------------------------------------------------

def star(rng, cx, cy, r_lo, r_hi, points, clockwise):
    # Evenly spread angles, a little shaken: no edge comes closer to the
    # centre than r_lo * cos(45 degrees) once there are six points or more.
    step = 2 * math.pi / points
    angles = [(j + rng.uniform(-0.25, 0.25)) * step for j in range(points)]
    ring = [(round(cx + rng.uniform(r_lo, r_hi) * math.cos(a), 2),
             round(cy + rng.uniform(r_lo, r_hi) * math.sin(a), 2)) for a in angles]
    if clockwise:
        ring.reverse()
    return ring + [ring[0]]


def desc_ring(ring):
    return "ring " + " ".join("%.2f %.2f" % p for p in ring)


def polygons(seed, count, desc_path, expect_path):
    rng = random.Random(int(seed))
    lines = ["field NAME C 30", "field NUM N 8"]
    expect = []
    cell = 0
    numbers = rng.sample(range(-500, 5000), int(count))
    for i in range(int(count)):
        name = "P%03d %s" % (i, "".join(rng.choice("abcdefghij") for _ in range(5)))
        if i == 1:
            name = "1st Ward"
        if i == 2:
            name = "Caf\x82 \xe9"  # code page 437: e acute, theta
        lines.append('record "%s" %d' % (name, numbers[i]))
        rings = []
        for _ in range(rng.randint(1, 3)):
            cx, cy = (cell % 30) * 100 + 50, (cell // 30) * 100 + 50
            cell += 1
            outer = star(rng, cx, cy, 32, 45, rng.randint(6, 12), True)
            rings.append(outer)
            if rng.random() < 0.5:
                rings.append(star(rng, cx, cy, 8, 16, rng.randint(3, 7), False))
        lines += [desc_ring(r) for r in rings]
        expect.append({"name": name.encode("latin-1").decode("cp437"), "number": numbers[i],
                       "rings": rings})
    open(desc_path, "wb").write(("\n".join(lines) + "\n").encode("latin-1"))
    json.dump(expect, open(expect_path, "w"))


def inside(rings, x, y):
    crossings = 0
    for r in rings:
        for (ax, ay), (bx, by) in zip(r, r[1:]):
            if (ay > y) != (by > y) and x < ax + (y - ay) * (bx - ax) / (by - ay):
                crossings += 1
    return crossings % 2 == 1


def geojson(path, expect_path, scale):
    scale = float(scale)
    got = json.load(open(path, encoding="utf-8"))
    expect = json.load(open(expect_path))
    features = got["features"]
    if got["type"] != "FeatureCollection" or len(features) != len(expect):
        fail("%s: %d features, %d expected" % (path, len(features), len(expect)))
    snap = lambda ring: [(round(x * scale), round(y * scale)) for x, y in ring]
    for f, e in zip(features, expect):
        p, g = f["properties"], f["geometry"]
        if p["NAME"] != e["name"] or p["NUMBER"] != e["number"]:
            fail("feature %r %r, expected %r %r" % (p["NAME"], p["NUMBER"], e["name"], e["number"]))
        polys = [g["coordinates"]] if g["type"] == "Polygon" else g["coordinates"]
        outers = sum(1 for r in e["rings"] if ring_area(r) < 0)  # clockwise in the input
        if g["type"] != ("Polygon" if outers == 1 else "MultiPolygon") or len(polys) != outers:
            fail("%s: %s of %d polygons for %d parts" % (e["name"], g["type"], len(polys), outers))
        rings = [r for poly in polys for r in poly]
        if sorted(map(snap, rings)) != sorted(map(snap, e["rings"])):
            fail("%s: rings differ" % e["name"])
        for poly in polys:  # every hole inside its outer ring
            for hole in poly[1:]:
                if not inside([poly[0]], *hole[0]):
                    fail("%s: a hole outside its polygon" % e["name"])
        if not inside(rings, p["LABEL_X"], p["LABEL_Y"]):
            fail("%s: label point outside" % e["name"])
    print("%d features as expected" % len(features))


def ring_area(r):
    return sum(ax * by - bx * ay for (ax, ay), (bx, by) in zip(r, r[1:])) / 2


# ---- Towns in states --------------------------------------------------------

def towns(seed, states_path, towns_path, names_path):
    rng = random.Random(int(seed))
    s = ["field NAME C 24", "field NUM N 6"]
    # Three by two states of 400 x 300; the middle one of the top row has a
    # lake (a hole) from 500,400 to 700,500.
    for k in range(6):
        x0, y0 = (k % 3) * 400, (k // 3) * 300
        s.append('record "State %c" %d' % ("ABCDEF"[k], 10 + k))
        s.append(desc_ring([(x0, y0), (x0, y0 + 300), (x0 + 400, y0 + 300), (x0 + 400, y0),
                            (x0, y0)]))
        if k == 4:
            s.append(desc_ring([(500, 400), (700, 400), (700, 500), (500, 500), (500, 400)]))
    open(states_path, "w").write("\n".join(s) + "\n")
    t = ["field NAME C 24", "field NUM N 6"]
    names = []
    spots = [(rng.uniform(30, 1170), rng.uniform(30, 570)) for _ in range(40)]
    spots += [(600, 450), (1400, 100)]  # in the lake; east of every state
    for i, (cx, cy) in enumerate(spots):
        name = "Town %02d %s" % (i, "".join(rng.choice("klmnopqrs") for _ in range(4)))
        number = 100 + i
        t.append('record "%s" %d' % (name, number))
        t.append(desc_ring(star(rng, cx, cy, 14, 22, rng.randint(6, 9), True)))
        if rng.random() < 0.4:
            t.append(desc_ring(star(rng, cx, cy, 3, 6, 4, False)))
        names.append("%s|%d" % (name, number))
    open(towns_path, "w").write("\n".join(t) + "\n")
    open(names_path, "w").write("\n".join(names) + "\n")


# ---- The map ----------------------------------------------------------------

def bif_rows(path):
    from dbfread import DBF
    rows = []
    for r in DBF(path, raw=True):
        name = r["NAME"].split(b"\0")[0].decode("cp437")
        rows.append((name,) + tuple(struct.unpack("<i", r[f])[0]
                                    for f in ("NUMBER", "COUNT", "RECNUM")))
    return rows


def svg(svg_path, bif_path, level, names_path, upper_count):
    level, upper_count = int(level), int(upper_count)
    rows = bif_rows(bif_path)
    n = rows[0][2]
    first = [rows[n - i][3] for i in range(n)]  # first row of each level, from 1
    end = first[1:] + [len(rows) + 1]
    lo, hi = first[level - 1], end[level - 1]
    # The parent row of every row of the level, by the rows one level up.
    parent = {}
    if level < n:
        for r in range(first[level], end[level]):
            _, _, count, recnum = rows[r - 1]
            for k in range(recnum, recnum + count):
                parent.setdefault(k, r)
    rows_of = {}
    for r in range(lo, hi):
        rows_of.setdefault((rows[r - 1][0], rows[r - 1][1]), []).append(r)
    want = sorted(tuple(line.rsplit("|", 1)) for line in open(names_path).read().split("\n") if line)
    want = sorted((a, int(b)) for a, b in want)

    root = ET.parse(svg_path).getroot()
    groups = {g.get("id"): g for g in root.iter(SVG + "g") if g.get("id")}
    drawn = []
    lost = 0
    for g in groups["boundaries"].findall(SVG + "g"):
        for p in g.findall(SVG + "path"):
            m = re.fullmatch(r"(.*) \((-?\d+)\)", p.find(SVG + "title").text)
            key = (m.group(1), int(m.group(2)))
            drawn.append(key)
            if int(p.get("data-number")) != key[1]:
                fail("%s: data-number %s" % (key, p.get("data-number")))
            parents = {parent.get(r) for r in rows_of.get(key, [])}
            cls = g.get("class")
            if cls == "parent":
                if int(g.get("data-row")) not in parents:
                    fail("%s drawn in row %s, its rows' parents are %s" % (key, g.get("data-row"),
                                                                           parents))
            elif cls == "lost":
                lost += 1
                if None not in parents:
                    fail("%s hatched as lost, its parents are %s" % (key, parents))
            elif cls != "plain" or level < n:
                fail("%s in a group %s" % (key, cls))
    if sorted(drawn) != want:
        fail("drawn boundaries differ from the set's: %d drawn, %d in the set" % (len(drawn), len(want)))
    if level < n:
        outlines = groups["outlines"].findall(SVG + "path")
        if len(outlines) != upper_count:
            fail("%d outlines, %d upper boundaries" % (len(outlines), upper_count))
        legend = [t.text for t in groups["legend"].iter(SVG + "text")]
        label = rows[n - level][0]
        if lost and not any(t == "not in any %s: %d" % (label, lost) for t in legend):
            fail("the legend does not list the %d lost boundaries: %s" % (lost, legend))
        for r in range(first[level], end[level]):
            text = "%s (%d): %d" % (rows[r - 1][0], rows[r - 1][1], rows[r - 1][2])
            if text not in legend:
                fail("the legend lacks %r" % text)
    print("%d boundaries drawn, %d lost, %d parents" % (len(drawn), lost,
                                                          end[level] - first[level] if level < n else 0))


def read_png(path):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        fail("%s is not a PNG" % path)
    at, idat = 8, b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            w, h, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or colour not in (2, 6) or interlace:
                fail("%s: PNG kind %d/%d/%d not read here" % (path, depth, colour, interlace))
            bpp = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    raw = zlib.decompress(idat)
    stride = w * bpp
    pixels = bytearray()
    prev = bytearray(stride)
    for y in range(h):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        if f == 1:
            for i in range(bpp, stride):
                line[i] = (line[i] + line[i - bpp]) & 0xFF
        elif f == 2:
            line = bytearray((a + b) & 0xFF for a, b in zip(line, prev))
        elif f == 3:
            for i in range(stride):
                left = line[i - bpp] if i >= bpp else 0
                line[i] = (line[i] + ((left + prev[i]) >> 1)) & 0xFF
        elif f == 4:
            for i in range(stride):
                a = line[i - bpp] if i >= bpp else 0
                b, c = prev[i], prev[i - bpp] if i >= bpp else 0
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        pixels += line
        prev = line
    counts = {}
    for i in range(0, len(pixels), bpp):
        key = bytes(pixels[i:i + 3])
        counts[key] = counts.get(key, 0) + 1
    return w, h, counts


def png(path, width, height, svg_path, parents):
    w, h, counts = read_png(path)
    if (w, h) != (int(width), int(height)):
        fail("%s is %dx%d, %sx%s asked" % (path, w, h, width, height))
    white = counts.get(b"\xff\xff\xff", 0)
    if white > 0.95 * w * h:
        fail("%s is blank (%d of %d pixels white)" % (path, white, w * h))
    if parents == "-":
        print("%s: %dx%d, %d of %d pixels not white" % (path, w, h, w * h - white, w * h))
        return
    root = ET.parse(svg_path).getroot()
    legend = [g for g in root.iter(SVG + "g") if g.get("id") == "legend"][0]
    palette = {r.get("fill") for r in legend.iter(SVG + "rect") if r.get("fill", "").startswith("#")}
    palette.discard("#c6dbef")  # the highest level's one colour
    shown = [c for c in palette if counts.get(bytes.fromhex(c[1:]), 0) >= 40]
    if len(shown) != int(parents) or len(palette) != int(parents):
        fail("%s shows %d of the %d fill colours, %s parents" % (path, len(shown), len(palette),
                                                                  parents))
    print("%s: %dx%d, %d fill colours" % (path, w, h, len(shown)))


def large(towns_count, states_count, out):
    rng = random.Random(5)
    states_count, towns_count = int(states_count), int(towns_count)
    gy = max(d for d in range(1, int(math.sqrt(states_count / 1.6)) + 2)
             if states_count % d == 0 and d * d * 1.6 <= states_count or d == 1)
    gx = states_count // gy
    cell = 10000
    square = lambda x, y, w: "ring %d %d %d %d %d %d %d %d %d %d\n" % (
        x, y, x, y + w, x + w, y + w, x + w, y, x, y)
    with open(out + "/states.txt", "w") as f:
        f.write("field NAME C 24\nfield NUM N 8\n")
        for k in range(gx * gy):
            f.write('record "S%04d" %d\n' % (k, k + 1) + square(k % gx * cell, k // gx * cell, cell))
    with open(out + "/towns.txt", "w") as f:
        f.write("field NAME C 24\nfield NUM N 8\n")
        for i in range(towns_count):
            x, y = rng.randrange(0, gx * cell - 300), rng.randrange(0, gy * cell - 300)
            f.write('record "Town%06d" %d\n' % (i, i + 1) + square(x, y, 250))


if __name__ == "__main__":
    commands = {"polygons": polygons, "geojson": geojson, "towns": towns, "svg": svg, "png": png,
                "large": large}
    if len(sys.argv) < 2 or sys.argv[1] not in commands:
        print(__doc__)
        sys.exit(2)
    commands[sys.argv[1]](*sys.argv[2:])
