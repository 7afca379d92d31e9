"""Writes olvo-helper's tray icon: a blue disc with a white lens ring, at 16, 20, 24, 32 and 48 pixels.

    make_icon.py <output.ico>

Drawn by code at build time (32-bit images with alpha, smoothed edges), so no picture is kept in the tree.
"""
import math
import struct
import sys

SIZES = (16, 20, 24, 32, 48)
BLUE = (0x2B, 0x6C, 0xE0)
WHITE = (0xFF, 0xFF, 0xFF)


def coverage(distance, edge):
    """How much of a pixel at `distance` from the centre lies inside a circle of radius `edge`."""
    return max(0.0, min(1.0, edge - distance + 0.5))


def pixel(size, x, y):
    centre = size / 2.0
    d = math.hypot(x + 0.5 - centre, y + 0.5 - centre)
    outer = size / 2.0 - 0.5
    disc = coverage(d, outer)
    ring_out = coverage(d, size * 0.30)
    ring_in = coverage(d, size * 0.30 - max(1.5, size / 12.0))
    white = max(0.0, ring_out - ring_in) + coverage(d, size * 0.08)
    white = min(1.0, white)
    r, g, b = (round(BLUE[i] * (1 - white) + WHITE[i] * white) for i in range(3))
    return b, g, r, round(255 * disc)


def image(size):
    rows = []
    for y in reversed(range(size)):  # DIBs store the bottom row first
        rows.append(b"".join(struct.pack("4B", *pixel(size, x, y)) for x in range(size)))
    colour = b"".join(rows)
    mask_row = ((size + 31) // 32) * 4
    mask = b"\0" * (mask_row * size)  # alpha decides; the mask shows everything
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(colour) + len(mask), 0, 0, 0, 0)
    return header + colour + mask


def main():
    images = [image(s) for s in SIZES]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip(SIZES, images):
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(images)
    with open(sys.argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
