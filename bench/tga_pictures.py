"""Writes the benchmark's 24-bit TGA pictures, top row first.

Rows are slices of one long strip of colour runs, shifted from row to row, so
a 192 MB picture is written in well under a second without a per-pixel loop.
"""

import struct

# Runs of (pixel count, colour maker): black for the key to hit, near-black
# within the blend's fade distance, and colours far from black.
STRIP_PERIOD = 997  # pixels; prime, so the rows do not repeat in step


def _scene_strip():
    strip = bytearray()
    for i in range(STRIP_PERIOD):
        if i < 150:
            pixel = (0, 0, 0)
        elif i < 250:
            pixel = (i % 17, i % 13, i % 11)
        else:
            pixel = ((i * 7) % 200 + 40, (i * 13) % 256, (i * 29) % 256)
        strip += bytes(pixel)  # blue, green, red: the order does not matter
    return bytes(strip)


def _backdrop_strip():
    strip = bytearray()
    for i in range(STRIP_PERIOD):
        strip += bytes(((i * 3) % 256, (i * 5 + 60) % 256, (255 - i) % 256))
    return bytes(strip)


STRIPS = {"scene": _scene_strip, "backdrop": _backdrop_strip}


def tga_header(width, height):
    return struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0,
                       width, height, 24, 0x20)


def write_picture(path, width, height, kind="scene"):
    strip = STRIPS[kind]()
    row_bytes = width * 3
    repeats = row_bytes // len(strip) + 2
    long_strip = strip * repeats
    with open(path, "wb") as out:
        out.write(tga_header(width, height))
        rows = []
        for y in range(height):
            at = (y * 37 % STRIP_PERIOD) * 3
            rows.append(long_strip[at:at + row_bytes])
            if len(rows) == 256:
                out.write(b"".join(rows))
                rows = []
        out.write(b"".join(rows))


if __name__ == "__main__":
    import sys
    write_picture(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]),
                  sys.argv[4] if len(sys.argv) > 4 else "scene")
