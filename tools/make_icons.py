#!/usr/bin/env python3
"""Draws the application icon and writes the bundle icons.

Standard library only, so it runs anywhere Python does. The output is the same
bytes on every run; rerun it after changing the drawing and commit the files.

Usage: tools/make_icons.py [OUTPUT_DIR]   (default: icons/ beside tools/)
"""

import math
import struct
import sys
import zlib
from pathlib import Path

# Gradient from the top-left corner to the bottom-right one.
GRADIENT_FROM = (99, 91, 255)
GRADIENT_TO = (20, 184, 166)
GLYPH = (255, 255, 255)

# Two opposed arrows, in units of the icon's side: the conversion glyph.
STROKE = 0.085
ARROWS = [
    # shaft, then the two strokes of the head
    ((0.27, 0.37), (0.71, 0.37)),
    ((0.73, 0.37), (0.61, 0.25)),
    ((0.73, 0.37), (0.61, 0.49)),
    ((0.73, 0.63), (0.29, 0.63)),
    ((0.27, 0.63), (0.39, 0.51)),
    ((0.27, 0.63), (0.39, 0.75)),
]


def rounded_square_distance(x, y, margin, radius):
    """Signed distance to a rounded square filling [margin, 1 - margin]."""
    half = 0.5 - margin
    qx = abs(x - 0.5) - (half - radius)
    qy = abs(y - 0.5) - (half - radius)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def segment_distance(x, y, a, b):
    ax, ay = a
    bx, by = b
    dx, dy = bx - ax, by - ay
    t = ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)
    t = min(max(t, 0.0), 1.0)
    return math.hypot(x - (ax + t * dx), y - (ay + t * dy))


def render(size):
    """RGBA bytes, rows from the top, 4 bytes a pixel."""
    samples = 4 if size <= 128 else 3
    # Small icons get less margin: every pixel counts at 16 and 32.
    margin = 0.03 if size <= 32 else 0.06
    radius = 0.22 * (1 - 2 * margin)
    half_stroke = STROKE / 2
    pixels = bytearray()
    step = 1.0 / (size * samples)
    for row in range(size):
        for col in range(size):
            covered = 0
            glyph = 0
            for sy in range(samples):
                y = (row * samples + sy + 0.5) * step
                for sx in range(samples):
                    x = (col * samples + sx + 0.5) * step
                    if rounded_square_distance(x, y, margin, radius) > 0:
                        continue
                    covered += 1
                    if any(segment_distance(x, y, a, b) <= half_stroke for a, b in ARROWS):
                        glyph += 1
            if covered == 0:
                pixels += b"\0\0\0\0"
                continue
            t = ((col + 0.5) + (row + 0.5)) / (2 * size)
            base = [f + (to - f) * t for f, to in zip(GRADIENT_FROM, GRADIENT_TO)]
            share = glyph / covered
            rgb = [round(b + (g - b) * share) for b, g in zip(base, GLYPH)]
            alpha = round(255 * covered / (samples * samples))
            pixels += bytes(rgb + [alpha])
    return bytes(pixels)


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def encode_png(size, rgba):
    """8-bit RGBA, not interlaced, every row with filter type 0, one IDAT."""
    stride = size * 4
    raw = b"".join(b"\0" + rgba[row * stride:(row + 1) * stride] for row in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (
        b"\x89PNG\r\n\x1a\n"
        + png_chunk(b"IHDR", header)
        + png_chunk(b"IDAT", zlib.compress(raw, 9))
        + png_chunk(b"IEND", b"")
    )


def encode_ico(pngs):
    """ICO whose entries are PNG images; `pngs` maps size to PNG bytes."""
    sizes = sorted(pngs)
    header = struct.pack("<HHH", 0, 1, len(sizes))
    offset = len(header) + 16 * len(sizes)
    entries = b""
    images = b""
    for size in sizes:
        data = pngs[size]
        side = 0 if size >= 256 else size  # 0 stands for 256
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        images += data
        offset += len(data)
    return header + entries + images


# icns types that hold PNG data, with their pixel size.
ICNS_TYPES = [
    (b"icp4", 16),
    (b"icp5", 32),
    (b"ic11", 32),  # 16 pt at 2x
    (b"icp6", 64),
    (b"ic12", 64),  # 32 pt at 2x
    (b"ic07", 128),
    (b"ic08", 256),
    (b"ic13", 256),  # 128 pt at 2x
]


def encode_icns(pngs):
    body = b"".join(kind + struct.pack(">I", 8 + len(pngs[size])) + pngs[size] for kind, size in ICNS_TYPES)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def main(argv):
    out = Path(argv[1]) if len(argv) > 1 else Path(__file__).resolve().parent.parent / "icons"
    out.mkdir(parents=True, exist_ok=True)
    pngs = {}
    for size in (16, 32, 48, 64, 128, 256):
        rgba = render(size)
        assert len(rgba) == size * size * 4
        pngs[size] = encode_png(size, rgba)
    files = {
        "32x32.png": pngs[32],
        "128x128.png": pngs[128],
        "128x128@2x.png": pngs[256],
        "icon.icns": encode_icns(pngs),
        "icon.ico": encode_ico({size: pngs[size] for size in (16, 32, 48, 256)}),
    }
    for name, data in files.items():
        (out / name).write_bytes(data)
        print(f"{out / name}: {len(data)} bytes")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
