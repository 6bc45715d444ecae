"""Random TGA files of every kind the tool reads or refuses, drawn from a
random.Random so that a seed gives the same bytes every time. Rows are
made of stretches (runs of one pixel value, random bytes, black), so that
key colours hit, run-length packets form and band edges show."""

import struct

TRUE_COLOUR, GREY, MAPPED = 2, 3, 1
RUN_LENGTH = 8  # added to the image type
FOOTER_SIGNATURE = b"TRUEVISION-XFILE.\0"
EXTENSION_SIZE = 495

# (image type, bits a pixel, weight): 24-bit true colour most often.
KINDS = [(2, 24, 30), (2, 32, 12), (2, 16, 6), (2, 15, 4), (3, 8, 6), (3, 16, 5),
         (1, 8, 8), (1, 16, 4)]
MAP_ENTRY_BITS = [15, 16, 24, 32]


def header(width, height, image_type=2, bits=24, descriptor=0x20, id_length=0,
           map_type=0, map_first=0, map_length=0, map_bits=0, x_origin=0, y_origin=0):
    return struct.pack("<BBBHHBHHHHBB", id_length, map_type, image_type, map_first,
                       map_length, map_bits, x_origin, y_origin, width, height, bits,
                       descriptor)


def pixel_size(bits):
    return (bits + 7) // 8


def random_value(rng, size, alpha_bits=0):
    """One stored pixel value: random bytes, and for alpha an opacity that
    is often one of the two ends."""
    value = bytearray(rng.randbytes(size))
    if alpha_bits == 8 and size == 4:
        value[3] = rng.choice((0, 255, 255, rng.randrange(256)))
    return bytes(value)


def row_stretches(rng, width, values, black, blank_row):
    """One row as stretches: ('run', value, n) or ('raw', bytes, n)."""
    if blank_row:
        return [("run", black, width)]
    size = len(black)
    stretches = []
    left = rng.randrange(width // 3 + 1) if rng.random() < 0.3 else 0
    right = rng.randrange((width - left) // 3 + 1) if rng.random() < 0.3 else 0
    if left:
        stretches.append(("run", black, left))
    todo = width - left - right
    longest = max(8, width // 4)
    while todo > 0:
        n = min(todo, 1 + int(rng.expovariate(1.0) * longest / 4))
        pick = rng.random()
        if pick < 0.55:
            stretches.append(("run", rng.choice(values), n))
        elif pick < 0.9:
            stretches.append(("raw", rng.randbytes(n * size), n))
        else:
            stretches.append(("run", black, n))
        todo -= n
    if right:
        stretches.append(("run", black, right))
    return stretches


def stored_bytes(rows):
    return b"".join(value * n if kind == "run" else value
                    for row in rows for kind, value, n in row)


def run_length_bytes(rng, rows, size, across_rows):
    """Packets of run and raw pixels; with `across_rows`, packets may run on
    from one row into the next, as some writers do."""
    streams = [[s for row in rows for s in row]] if across_rows else rows
    out = bytearray()
    for stream in streams:
        raw = bytearray()

        def flush_raw():
            at = 0
            count = len(raw) // size
            while at < count:
                n = min(count - at, rng.randint(1, 128))
                out.append(n - 1)
                out.extend(raw[at * size:(at + n) * size])
                at += n
            raw.clear()

        for kind, value, n in stream:
            if kind == "raw" or (n < 3 and rng.random() < 0.5):
                raw.extend(value if kind == "raw" else value * n)
                continue
            flush_raw()
            while n > 0:
                k = min(n, 128 if rng.random() < 0.8 else rng.randint(1, 128))
                out.append(0x80 | (k - 1))
                out.extend(value)
                n -= k
        flush_raw()
    return bytes(out)


def footer(rng, pixels_end, alpha_type):
    """A TGA 2.0 extension area (alpha type at byte 494) and footer."""
    extension = b""
    offset = 0
    if alpha_type is not None:
        area = bytearray(EXTENSION_SIZE)
        area[0:2] = struct.pack("<H", EXTENSION_SIZE if rng.random() < 0.9 else rng.randrange(600))
        if rng.random() < 0.3:
            area[2:43] = rng.randbytes(41)  # author name: any bytes
        area[494] = alpha_type
        extension = bytes(area)
        offset = pixels_end if rng.random() < 0.95 else rng.randrange(1 << 20)
    return extension + struct.pack("<II", offset, 0) + FOOTER_SIGNATURE


class Picture:
    """A random picture's bytes, and the colours its pixels show (to choose
    key colours that hit)."""

    def __init__(self, data, colours, width, height):
        self.data, self.colours, self.width, self.height = data, colours, width, height


def colour_of(value, bits, grey):
    """The (r, g, b) a stored value shows, as near as a key needs."""
    if grey:
        return (value[0],) * 3
    if bits in (15, 16):
        v = value[0] | value[1] << 8
        return tuple((v >> shift & 31) * 255 // 31 for shift in (10, 5, 0))
    return (value[2], value[1], value[0])


def random_picture(rng, width, height, kind=None, plain=False):
    """Any readable kind (or the plain 24-bit one when `plain`), with random
    layout bits, id field, colour map, footer and origin."""
    if plain:
        image_type, bits = 2, 24
    else:
        image_type, bits = kind or rng.choices([k[:2] for k in KINDS], [k[2] for k in KINDS])[0]
    mapped, grey = image_type == MAPPED, image_type == GREY
    size = pixel_size(bits)
    alpha_bits = {32: 8, 16: 1 if not grey else 8}.get(bits, 0)
    if not plain and rng.random() < 0.15:
        alpha_bits = rng.choice((0, 1, 8, rng.randrange(16)))
    descriptor = alpha_bits | (0x20 if plain or rng.random() < 0.6 else 0)
    if not plain and rng.random() < 0.12:
        descriptor |= 0x10  # rows stored right to left
    id_field = b""
    if not plain and rng.random() < 0.25:
        id_field = rng.randbytes(rng.choice((1, 3, rng.randrange(256))))
    colour_map, map_fields = b"", {}
    colours = []
    if mapped:
        map_bits = rng.choice(MAP_ENTRY_BITS)
        entry = pixel_size(map_bits)
        first = rng.choice((0, 0, 1, rng.randrange(300)))
        length = rng.randint(1, 256 if bits == 8 else 600)
        entries = [rng.randbytes(entry) for _ in range(length)]
        entries[0] = bytes(entry)  # one black entry
        colour_map = b"".join(entries)
        map_fields = dict(map_type=1, map_first=first, map_length=length, map_bits=map_bits)
        top = (1 << bits) - 1
        # Mostly indices inside the map, some outside it (they show black).
        indices = [min(top, first + rng.randrange(length)) for _ in range(rng.randint(1, 8))]
        indices += [rng.randrange(top + 1)]
        values = [struct.pack("<H", i)[:size] for i in indices]
        black = struct.pack("<H", first)[:size] if first <= top else bytes(size)
        colours = [colour_of(entries[i - first], map_bits, False)
                   for i in indices if first <= i < first + length]
    else:
        if not plain and rng.random() < 0.1:  # a map the pixels do not use
            map_bits = rng.choice(MAP_ENTRY_BITS)
            length = rng.randint(1, 20)
            colour_map = rng.randbytes(length * pixel_size(map_bits))
            map_fields = dict(map_type=1, map_first=rng.randrange(10), map_length=length,
                              map_bits=map_bits)
        values = [random_value(rng, size, alpha_bits) for _ in range(rng.randint(1, 8))]
        black = bytes(size)
        if bits == 32 and alpha_bits == 8:
            black = b"\0\0\0\xff"
        colours = [colour_of(v, bits, grey) for v in values]
    blank = set()
    if rng.random() < 0.3:  # black rows at the top or the bottom, as in a band
        edge = rng.randrange(height // 2 + 1)
        blank = set(range(edge)) if rng.random() < 0.5 else set(range(height - edge, height))
    rows = [row_stretches(rng, width, values, black, y in blank) for y in range(height)]
    run_length = not plain and rng.random() < 0.35
    if run_length:
        pixels = run_length_bytes(rng, rows, size, rng.random() < 0.4)
    else:
        pixels = stored_bytes(rows)
    x_origin = y_origin = 0
    if not plain and rng.random() < 0.08:
        x_origin = rng.choice((0, 1, rng.randrange(width + 2)))
        y_origin = rng.choice((0, 1, rng.randrange(height + 2)))
    head = header(width, height, image_type + (RUN_LENGTH if run_length else 0), bits,
                  descriptor, len(id_field), x_origin=x_origin, y_origin=y_origin, **map_fields)
    data = head + id_field + colour_map + pixels
    if not plain and rng.random() < (0.5 if alpha_bits == 8 else 0.15):
        alpha_type = rng.choice((None, 0, 2, 3, 3, 4, 4))
        data += footer(rng, len(data), alpha_type)
    return Picture(data, colours, width, height)


def band_picture(rng, width, height):
    """A band as a ray tracer writes it when it renders part of a frame:
    the whole frame's size in the header, top row first, the band's first
    row in the Y origin, and the file ends after the band's last row (or
    within it); columns outside the rendered ones black."""
    bits = 32 if rng.random() < 0.25 else 24
    size = pixel_size(bits)
    first = rng.randrange(height)
    count = rng.randint(0, height - first)
    left = rng.randrange(width)
    right = rng.randrange(left, width)
    values = [random_value(rng, size, 8 if bits == 32 else 0) for _ in range(4)]
    black = bytes(size)
    rows = []
    for _ in range(count):
        row = [("run", black, left)] if left else []
        row += [s for s in row_stretches(rng, right - left + 1, values, black, False)]
        if right + 1 < width:
            row.append(("run", black, width - right - 1))
        rows.append(row)
    y_origin = first if rng.random() < 0.8 else 0
    data = header(width, height, 2, bits, 0x20 | (8 if bits == 32 else 0), y_origin=y_origin)
    data += stored_bytes(rows)
    if rows and rng.random() < 0.3:
        data = data[:len(data) - rng.randint(1, width * size)]
    return Picture(data, [colour_of(v, bits, False) for v in values], width, height)


def refused_picture(rng, width, height):
    """A header the tool refuses as an input or cannot merge into."""
    image_type, bits, descriptor = rng.choice([
        (0, 24, 0x20), (32, 24, 0x20), (33, 8, 0x20), (2, 24, 0x60), (2, 24, 0xa0),
        (2, 8, 0x20), (3, 24, 0x20), (1, 24, 0x20), (2, 24, 0x2f), (12, 24, 0x20)])
    data = header(width, height, image_type, bits, descriptor)
    return Picture(data + rng.randbytes(width * height * 3), [], width, height)


def cut(rng, data):
    """The file cut short anywhere, the header included."""
    if rng.random() < 0.2:
        return data[:rng.randrange(18)]
    return data[:rng.randrange(18, len(data) + 1)]
