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


def _rows_by_offset(strip, width, bytes_per_pixel):
    """The row that starts at each of the strip's pixel offsets; rows are
    these slices, as in write_picture."""
    long_strip = strip * (width * bytes_per_pixel // len(strip) + 2)
    row_bytes = width * bytes_per_pixel
    return lambda at: long_strip[at * bytes_per_pixel:at * bytes_per_pixel + row_bytes]


def _write_rows(out, row_at, height):
    rows = []
    for y in range(height):
        rows.append(row_at(y * 37 % STRIP_PERIOD))
        if len(rows) == 256:
            out.write(b"".join(rows))
            rows = []
    out.write(b"".join(rows))


def _run_length(row, size):
    """One row as run-length packets (none runs on into the next row)."""
    out = bytearray()
    count = len(row) // size
    i = 0
    while i < count:
        pixel = row[i * size:(i + 1) * size]
        n = 1
        while n < 128 and i + n < count and row[(i + n) * size:(i + n + 1) * size] == pixel:
            n += 1
        if n > 1:
            out += bytes((0x80 | (n - 1),)) + pixel
            i += n
            continue
        # A raw packet up to the next pair of equal pixels.
        start = i
        i += 1
        while i - start < 128 and i < count and not (
                i + 1 < count and row[i * size:(i + 1) * size]
                == row[(i + 1) * size:(i + 2) * size]):
            i += 1
        out += bytes((i - start - 1,)) + row[start * size:i * size]
    return bytes(out)


def write_rle_picture(path, width, height, descriptor=0x20):
    """The scene picture, run-length compressed (type 10); each of the
    strip's row offsets is compressed once. `descriptor` 0 stores it bottom
    row first (GIMP's and Blender's way)."""
    row_at = _rows_by_offset(_scene_strip(), width, 3)
    packed = {}

    def packed_at(at):
        if at not in packed:
            packed[at] = _run_length(row_at(at), 3)
        return packed[at]

    with open(path, "wb") as out:
        out.write(struct.pack("<BBBHHBHHHHBB", 0, 0, 10, 0, 0, 0, 0, 0,
                              width, height, 24, descriptor))
        _write_rows(out, packed_at, height)


def write_alpha_picture(path, width, height):
    """The scene picture with alpha, 32 bits (8 attribute bits): clear,
    opaque and every level between, in runs."""
    strip = bytearray()
    scene = _scene_strip()
    for i in range(STRIP_PERIOD):
        alpha = 0 if i < 100 else 255 if i < 500 else (i * 7) % 256
        strip += scene[i * 3:i * 3 + 3] + bytes((alpha,))
    with open(path, "wb") as out:
        out.write(struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0,
                              width, height, 32, 0x28))
        _write_rows(out, _rows_by_offset(bytes(strip), width, 4), height)


def write_mapped_picture(path, width, height):
    """8-bit indices into a map of 256 24-bit colours (type 1)."""
    palette = b"".join(bytes(((i * 3) % 256, (i * 5 + 60) % 256, 255 - i)) for i in range(256))
    strip = bytes((i * 7) % 256 for i in range(STRIP_PERIOD))
    with open(path, "wb") as out:
        out.write(struct.pack("<BBBHHBHHHHBB", 0, 1, 1, 0, 256, 24, 0, 0,
                              width, height, 8, 0x20))
        out.write(palette)
        _write_rows(out, _rows_by_offset(strip, width, 1), height)


def make_kind_pictures(directory, size):
    """The pictures of the other kinds that bench_cases.kind_cases reads."""
    import os
    write_rle_picture(os.path.join(directory, "RLE.TGA"), size, size)
    write_rle_picture(os.path.join(directory, "RLEUP.TGA"), size, size, descriptor=0)
    write_alpha_picture(os.path.join(directory, "ALPHA.TGA"), size, size)
    write_mapped_picture(os.path.join(directory, "MAP.TGA"), size, size)
    write_rle_picture(os.path.join(directory, "SMALLRLE.TGA"), 100, 100)
    write_rle_picture(os.path.join(directory, "WIDERLE.TGA"), 21845, size // 2)


if __name__ == "__main__":
    import sys
    write_picture(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]),
                  sys.argv[4] if len(sys.argv) > 4 else "scene")
