"""TGA files as the end-to-end suites write them: the 18-byte header, pixels
in their stored byte order (blue, green, red, then alpha), run-length
packets, and the pictures made of them. The one place these bytes are
packed; pavola_e2e passes every name on."""

import struct


def tga_header(width, height, x_origin=0, y_origin=0, descriptor=0x20,
               image_type=2, bits=24, id_length=0, color_map_type=None, color_map=None):
    """The 18 bytes. `color_map` is (first entry, length, entry bits); it
    makes the colour-map type 1 unless `color_map_type` says otherwise."""
    first, length, entry_bits = color_map or (0, 0, 0)
    if color_map_type is None:
        color_map_type = 1 if color_map else 0
    return struct.pack("<BBBHHBHHHHBB", id_length, color_map_type, image_type,
                       first, length, entry_bits, x_origin, y_origin, width, height,
                       bits, descriptor)


def pixel_bytes(pixels):
    """The stored bytes of (r, g, b) or (r, g, b, a) pixels, one after the
    other."""
    out = bytearray()
    for p in pixels:
        out += bytes((p[2], p[1], p[0], *p[3:]))
    return bytes(out)


def rows_bytes(rows):
    """The stored bytes of rows of pixels, in the order given."""
    return pixel_bytes(p for row in rows for p in row)


def rows_of(pixels, width):
    """A flat list of pixels cut into rows of `width`."""
    return [pixels[at:at + width] for at in range(0, len(pixels), width)]


def tga_bytes(width, height, pixels=None, fill=(0, 0, 0), **header):
    """A picture of rows of pixels in stored order, else of every pixel
    `fill`: 24-bit for (r, g, b) pixels; 32-bit with 8 alpha bits for
    (r, g, b, a) ones, unless the header's fields say otherwise."""
    if pixels is None:
        pixels = [[fill] * width for _ in range(height)]
    if any(len(p) == 4 for row in pixels[:1] for p in row[:1]):
        header.setdefault("bits", 32)
        header.setdefault("descriptor", 0x28)
    return tga_header(width, height, **header) + rows_bytes(pixels)


def picture(width, height, seed=0, low=0, **header):
    """A 24-bit picture whose rows all differ, and differ with the seed; its
    bytes run from `low` to `low` + 250 (1 keeps every pixel off black)."""
    base = bytes(range(low, low + 251)) * (width * 3 // 251 + 2)
    body = b"".join(base[(y * 7 + seed) % 251:][:width * 3] for y in range(height))
    return tga_header(width, height, **header) + body


def pixels_of(data, width):
    """The stored rows of a 24-bit TGA's bytes as lists of (r, g, b)."""
    body = data[18:]
    rows = []
    for at in range(0, len(body) - width * 3 + 1, width * 3):
        row = body[at:at + width * 3]
        rows.append([(row[i + 2], row[i + 1], row[i])
                     for i in range(0, len(row), 3)])
    return rows


def gradient(width, height):
    """Rows of distinct colours, so that any misplaced pixel shows."""
    return [[((x * 37 + y * 11) % 256, (x * 5 + y * 53) % 256,
              (x * 71 + y * 3 + 1) % 256) for x in range(width)]
            for y in range(height)]


def raw_packets(data, size, most=128, row_bytes=None):
    """Run-length data of raw packets only: `data` the stored pixel bytes,
    `size` bytes a pixel, packets of at most `most` pixels that run on
    across rows, or, given `row_bytes`, end where each row does."""
    out = bytearray()
    for row_at in range(0, len(data), row_bytes or len(data) or 1):
        row = data[row_at:row_at + row_bytes] if row_bytes else data
        for at in range(0, len(row), most * size):
            chunk = row[at:at + most * size]
            out += bytes((len(chunk) // size - 1,)) + chunk
    return bytes(out)


def run_packets(data, size):
    """Run-length data where equal neighbours become run packets (of at most
    128), each pixel without an equal neighbour a run of one."""
    items = [data[i:i + size] for i in range(0, len(data), size)]
    out = bytearray()
    i = 0
    while i < len(items):
        n = 1
        while i + n < len(items) and n < 128 and items[i + n] == items[i]:
            n += 1
        out += bytes((0x80 | (n - 1),)) + items[i]
        i += n
    return bytes(out)
