#!/usr/bin/env python3
"""Draws an orbglyph font file as an SVG sheet of all its characters.

    fontsheet.py [--columns N] [--sample TEXT] FONT.TXT [OUT.svg]

One cell per character, space (32) to tilde (126), in rows of 16: the
strokes, the baseline, the origin and the width as thin lines, and the
character, its code and its width as a label. Below the cells a sample
line is set with the font (each character advances by its width plus the
font's spacing). The sheet goes to OUT.svg, or to standard output.

Font file layout (numbers little-endian):
    0    32   header: descriptor, then the bytes 0, 13, 10, 26, then zeros
    32   480  96 directory entries of 5 bytes: 4-byte offset of the stroke
              data, 1-byte signed width; entry 95 carries the spacing
    512  ...  stroke data: pairs of signed bytes x, y; FFh FFh ends a stroke

A file that breaks the layout is refused with a message naming the fault;
smaller oddities (a header without its end bytes, a stroke left open) are
reported on standard error and drawn as far as they go.
"""

import argparse
import sys
from xml.sax.saxutils import escape

# The release of the project (project VERSION in CMakeLists.txt).
VERSION = "3.0.0"

HEADER = 32
ENTRIES = 96
DATA = HEADER + ENTRIES * 5
FIRST_KEY = 32
KEYS = 95


class FontError(Exception):
    pass


def s8(b):
    return b - 256 if b > 127 else b


def read_font(data, warn):
    """(descriptor, spacing, glyphs); glyphs are (width, strokes) for the
    95 characters, each stroke a list of (x, y)."""
    if len(data) < DATA:
        raise FontError(f"{len(data)} bytes: a font file has at least {DATA}")
    end = data.find(b"\0", 0, 29)
    if end < 0:
        warn("the header holds no descriptor end (a 0 within the first 29 bytes)")
        end = 28
    # Control characters cannot stand in an SVG text: shown as "?".
    descriptor = "".join(c if ord(c) >= 32 else "?" for c in data[:end].decode("cp437"))
    if data[end:end + 4] != b"\0\r\n\x1a":
        warn("the descriptor is not followed by the bytes 0, 13, 10, 26")
    offsets = []
    widths = []
    for k in range(ENTRIES):
        e = data[HEADER + 5 * k:HEADER + 5 * k + 5]
        offsets.append(int.from_bytes(e[:4], "little"))
        widths.append(s8(e[4]))
    for k in range(ENTRIES):
        if offsets[k] < DATA or offsets[k] > len(data):
            raise FontError(f"entry {k}: offset {offsets[k]} outside the stroke data "
                            f"({DATA}..{len(data)})")
        if k and offsets[k] < offsets[k - 1]:
            raise FontError(f"entry {k}: offset {offsets[k]} before entry {k - 1}'s")
    if offsets[-1] != len(data):
        warn(f"entry 95's offset {offsets[-1]} is not the file length {len(data)}")
    glyphs = []
    for k in range(KEYS):
        chunk = data[offsets[k]:offsets[k + 1]]
        if len(chunk) % 2:
            raise FontError(f"entry {k}: {len(chunk)} bytes of stroke data, not whole points")
        strokes = []
        points = []
        for i in range(0, len(chunk), 2):
            if chunk[i] == 0xFF and chunk[i + 1] == 0xFF:
                strokes.append(points)
                points = []
            else:
                points.append((s8(chunk[i]), s8(chunk[i + 1])))
        if points:
            warn(f"character {FIRST_KEY + k}: the last stroke is not closed")
            strokes.append(points)
        glyphs.append((widths[k], strokes))
    return descriptor, widths[95], glyphs


def char_label(code):
    return escape(chr(code)) if code != 32 else "space"


def sheet(descriptor, spacing, glyphs, columns, sample):
    # One scale for every cell: the cell holds the font's whole extent.
    xs = [0] + [w for w, _ in glyphs]
    ys = [0]
    for w, strokes in glyphs:
        for s in strokes:
            xs.extend(x for x, _ in s)
            ys.extend(y for _, y in s)
    x_lo, x_hi = min(xs), max(xs)
    y_lo, y_hi = min(ys), max(ys)
    span = max(x_hi - x_lo, y_hi - y_lo, 1)
    cell = 96.0            # drawing area of a cell, in SVG units
    pad = 8.0
    label_h = 14.0
    scale = cell / span
    cw = cell + 2 * pad
    ch = cell + 2 * pad + label_h
    rows = (KEYS + columns - 1) // columns
    title_h = 40.0
    sample_h = (y_hi - y_lo) * scale * 0.5 + 40 if sample else 0
    width = columns * cw
    height = title_h + rows * ch + sample_h

    out = []
    out.append('<?xml version="1.0" encoding="UTF-8"?>')
    out.append(f'<svg xmlns="http://www.w3.org/2000/svg" width="{width:g}" '
               f'height="{height:g}" viewBox="0 0 {width:g} {height:g}">')
    out.append(f"<title>{escape(descriptor)}</title>")
    out.append("<style>"
               ".cell{fill:none;stroke:#ccc;stroke-width:1}"
               ".guide{fill:none;stroke:#9bd;stroke-width:0.6}"
               ".stroke{fill:none;stroke:#000;stroke-width:1.6;stroke-linecap:round;"
               "stroke-linejoin:round}"
               ".dot{fill:#000}"
               "text{font-family:monospace;font-size:10px;fill:#555}"
               ".head{font-size:14px;fill:#000}"
               "</style>")
    out.append('<rect width="100%" height="100%" fill="#fff"/>')
    out.append(f'<text class="head" x="{pad:g}" y="24">{escape(descriptor)} '
               f'(spacing {spacing})</text>')

    def strokes_svg(strokes, ox, oy, s):
        parts = []
        for stroke in strokes:
            pts = [(ox + x * s, oy - y * s) for x, y in stroke]
            if len(pts) == 1:
                parts.append(f'<circle class="dot" cx="{pts[0][0]:.2f}" cy="{pts[0][1]:.2f}" '
                             f'r="1.2"/>')
            else:
                text = " ".join(f"{x:.2f},{y:.2f}" for x, y in pts)
                parts.append(f'<polyline class="stroke" points="{text}"/>')
        return parts

    for k, (w, strokes) in enumerate(glyphs):
        code = FIRST_KEY + k
        col = k % columns
        row = k // columns
        x0 = col * cw
        y0 = title_h + row * ch
        ox = x0 + pad + (0 - x_lo) * scale      # the glyph's origin
        oy = y0 + label_h + pad + y_hi * scale  # its baseline
        out.append(f'<g class="glyph" id="char-{code}" data-code="{code}" data-width="{w}" '
                   f'data-strokes="{len(strokes)}">')
        out.append(f"<title>{char_label(code)} ({code}), width {w}</title>")
        out.append(f'<rect class="cell" x="{x0:g}" y="{y0:g}" width="{cw:g}" height="{ch:g}"/>')
        out.append(f'<text x="{x0 + 3:g}" y="{y0 + 11:g}">{char_label(code)}</text>')
        out.append(f'<text x="{x0 + cw - 3:g}" y="{y0 + 11:g}" text-anchor="end">'
                   f"{code} w{w}</text>")
        top = y0 + label_h
        bottom = y0 + ch
        out.append(f'<line class="guide" x1="{x0:g}" y1="{oy:.2f}" x2="{x0 + cw:g}" '
                   f'y2="{oy:.2f}"/>')
        for gx in (ox, ox + w * scale):
            out.append(f'<line class="guide" x1="{gx:.2f}" y1="{top:g}" x2="{gx:.2f}" '
                       f'y2="{bottom:g}"/>')
        out.extend(strokes_svg(strokes, ox, oy, scale))
        out.append("</g>")

    if sample:
        s = scale * 0.5
        x = pad
        base = title_h + rows * ch + 10 + y_hi * s
        out.append('<g class="sample">')
        for c in sample:
            code = ord(c)
            if not FIRST_KEY <= code < FIRST_KEY + KEYS:
                continue
            w, strokes = glyphs[code - FIRST_KEY]
            out.extend(strokes_svg(strokes, x, base, s))
            x += (w + spacing) * s
        out.append("</g>")
    out.append("</svg>")
    return "\n".join(out) + "\n"


def main(argv):
    ap = argparse.ArgumentParser(description="Draw an orbglyph font file as an SVG sheet.")
    ap.add_argument("font", help="the font file (e.g. ROMAN.TXT)")
    ap.add_argument("out", nargs="?", help="the SVG to write (default: standard output)")
    ap.add_argument("--columns", type=int, default=16, help="cells per row (default 16)")
    ap.add_argument("--sample", default="The quick brown fox jumps over the lazy dog 0123456789",
                    help="text set below the cells ('' for none)")
    ap.add_argument("--version", action="version", version=f"fontsheet {VERSION}")
    args = ap.parse_args(argv)
    if args.columns < 1:
        print("fontsheet: --columns must be at least 1", file=sys.stderr)
        return 1

    def warn(msg):
        print(f"fontsheet: {args.font}: {msg}", file=sys.stderr)

    try:
        with open(args.font, "rb") as f:
            data = f.read()
        descriptor, spacing, glyphs = read_font(data, warn)
    except OSError as e:
        print(f"fontsheet: cannot read {args.font}: {e.strerror}", file=sys.stderr)
        return 1
    except FontError as e:
        print(f"fontsheet: {args.font}: {e}", file=sys.stderr)
        return 1
    svg = sheet(descriptor, spacing, glyphs, args.columns, args.sample)
    if args.out:
        with open(args.out, "w", encoding="utf-8") as f:
            f.write(svg)
    else:
        sys.stdout.write(svg)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
