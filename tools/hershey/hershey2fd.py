#!/usr/bin/env python3
"""Converts a Hershey stroke font (.jhf) into an orbglyph font description.

    hershey2fd.py [--descriptor TEXT] [--spacing N] [--scale S] [--baseline Y]
                  FONT.jhf [OUT.fd]

The .jhf glyphs are taken in file order as the characters space (32) to
tilde (126); a font with fewer than 95 glyphs is refused. Hershey
coordinates are letters ('R' is 0) with y growing downward: the converter
flips y so that the font stands upright (y grows upward, the baseline is
y = 0), moves x so that the glyph's left margin is x = 0, and scales every
coordinate by one factor so that all points and widths fit into -128..127.
Without --scale the factor is the largest whole number that fits (or the
largest fraction, for a font too large for 1). Each character's width is
its Hershey advance (right margin minus left margin), given explicitly.

The description is written to OUT.fd, or to standard output. Lines are
kept short: a long definition continues on indented lines. Line ends are
plain line feeds (a carriage return would become part of the descriptor).
"""

import argparse
import math
import sys

# The release of the project (project VERSION in CMakeLists.txt).
VERSION = "3.0.0"

FIRST_KEY = 32
LAST_KEY = 126
KEYS = LAST_KEY - FIRST_KEY + 1
LINE_WIDTH = 76


class ConvertError(Exception):
    pass


def read_jhf(path):
    """The glyphs of a .jhf file: lists (left, right, strokes), each stroke
    a list of (x, y) in Hershey units."""
    try:
        with open(path, "rb") as f:
            text = f.read().decode("ascii")
    except (OSError, UnicodeDecodeError) as e:
        raise ConvertError(f"cannot read {path}: {e}")
    glyphs = []
    pos = 0
    n = len(text)
    while True:
        while pos < n and text[pos] in "\r\n":
            pos += 1
        if pos >= n:
            break
        head = text[pos:pos + 8]
        try:
            count = int(head[5:8])
        except ValueError:
            raise ConvertError(f"{path}: bad glyph header {head!r} (glyph {len(glyphs) + 1})")
        pos += 8
        # 2 * count characters of coordinate pairs; long glyphs may run on
        # over line ends, which are not part of the data.
        chars = []
        while len(chars) < 2 * count:
            if pos >= n:
                raise ConvertError(f"{path}: glyph {len(glyphs) + 1} ends early")
            c = text[pos]
            pos += 1
            if c not in "\r\n":
                chars.append(c)
        pairs = [(chars[i], chars[i + 1]) for i in range(0, len(chars), 2)]
        if not pairs:
            raise ConvertError(f"{path}: glyph {len(glyphs) + 1} has no margins")
        left = ord(pairs[0][0]) - ord("R")
        right = ord(pairs[0][1]) - ord("R")
        strokes = [[]]
        for a, b in pairs[1:]:
            if a == " " and b == "R":  # pen up
                strokes.append([])
            else:
                strokes[-1].append((ord(a) - ord("R"), ord(b) - ord("R")))
        glyphs.append((left, right, [s for s in strokes if s]))
    return glyphs


def fit_scale(glyphs, baseline):
    """The largest factor that keeps every point and width in -128..127."""
    pos = 1  # largest positive value to scale
    neg = 1  # largest magnitude of a negative value
    for left, right, strokes in glyphs:
        pos = max(pos, right - left)
        for stroke in strokes:
            for x, y in stroke:
                for v in (x - left, baseline - y):
                    if v > 0:
                        pos = max(pos, v)
                    elif v < 0:
                        neg = max(neg, -v)
    limit = min(127 / pos, 128 / neg)
    return float(math.floor(limit)) if limit >= 1 else limit


def convert(glyphs, scale, baseline):
    """Characters as (key, width, strokes) in description units."""
    out = []
    for i, (left, right, strokes) in enumerate(glyphs[:KEYS]):
        key = chr(FIRST_KEY + i)
        width = round((right - left) * scale)
        if not -128 <= width <= 127:
            raise ConvertError(f"width of {key!r} does not fit at scale {scale}")
        new_strokes = []
        for stroke in strokes:
            points = []
            for x, y in stroke:
                p = (round((x - left) * scale), round((baseline - y) * scale))
                if not all(-128 <= v <= 127 for v in p):
                    raise ConvertError(f"a point of {key!r} does not fit at scale {scale}")
                if p == (-1, -1):
                    # -1,-1 would be read as 0,0: move it by one unit.
                    p = (-1, 0)
                if not points or points[-1] != p:
                    points.append(p)
            new_strokes.append(points)
        out.append((key, width, new_strokes))
    return out


def description(descriptor, spacing, chars):
    lines = [descriptor, str(spacing)]
    for key, width, strokes in chars:
        items = [f"{width};"]
        for stroke in strokes:
            pts = [f"{x},{y}" for x, y in stroke]
            pts[-1] += ";"
            items.extend(pts)
        items[-1] += ";"
        line = key + " "
        for item in items:
            if len(line) + len(item) + 1 > LINE_WIDTH and line.strip():
                lines.append(line.rstrip())
                line = "    "
            line += item + " "
        lines.append(line.rstrip())
    return "\n".join(lines) + "\n"


def main(argv):
    ap = argparse.ArgumentParser(
        description="Convert a Hershey .jhf stroke font into an orbglyph font description.")
    ap.add_argument("jhf", help="the Hershey font, e.g. /usr/share/hershey-fonts/rowmans.jhf")
    ap.add_argument("out", nargs="?", help="the description to write (default: standard output)")
    ap.add_argument("--descriptor", default="Hershey Roman Simplex",
                    help="line 1 of the description (at most 28 characters)")
    ap.add_argument("--spacing", type=int, default=0,
                    help="character spacing, -128..127 (default 0: the Hershey widths "
                         "already hold the side bearings)")
    ap.add_argument("--scale", type=float, help="factor from Hershey units (default: fitted)")
    ap.add_argument("--baseline", type=int, default=9,
                    help="Hershey y of the baseline (default 9)")
    ap.add_argument("--version", action="version", version=f"hershey2fd {VERSION}")
    args = ap.parse_args(argv)
    try:
        if len(args.descriptor) > 28:
            raise ConvertError("the descriptor has more than 28 characters")
        if any(ord(c) < 32 or ord(c) > 126 for c in args.descriptor):
            raise ConvertError("the descriptor must be printable ASCII")
        if not -128 <= args.spacing <= 127:
            raise ConvertError("the spacing must lie in -128..127")
        glyphs = read_jhf(args.jhf)
        if len(glyphs) < KEYS:
            raise ConvertError(f"{args.jhf} has {len(glyphs)} glyphs; the keyboard needs {KEYS}")
        scale = args.scale if args.scale else fit_scale(glyphs[:KEYS], args.baseline)
        if scale <= 0:
            raise ConvertError("the scale must be positive")
        text = description(args.descriptor, args.spacing,
                           convert(glyphs, scale, args.baseline))
    except ConvertError as e:
        print(f"hershey2fd: {e}", file=sys.stderr)
        return 1
    data = text.encode("ascii")
    if args.out:
        with open(args.out, "wb") as f:
            f.write(data)
    else:
        sys.stdout.buffer.write(data)
    print(f"hershey2fd: {KEYS} characters at scale {scale:g}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
