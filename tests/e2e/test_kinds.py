"""Inputs of every TGA kind, written here by hand: copied into new pictures
(always uncompressed 24-bit), blended by their alpha, merged in place into
pictures with an id field, refused as outputs that cannot be changed in
place, and measured when their data ends early."""

import struct
import unittest
from fractions import Fraction
import math

from pavola_e2e import (PavolaTestCase, gradient, raw_packets, rows_bytes, run_packets,
                        tga_bytes, tga_header)


def kind_header(width, height, image_type, bits, descriptor=0x20, id_length=0,
                color_map=None):
    """A header of any kind; color_map is (first, length, entry bits) or None."""
    return tga_header(width, height, image_type=image_type, bits=bits, descriptor=descriptor,
                      id_length=id_length, color_map=color_map)


def bgra(rows, alpha):
    """Rows of (r, g, b) with their alphas, stored."""
    return rows_bytes([[p + (a,) for p, a in zip(row, arow)] for row, arow in zip(rows, alpha)])


def new_picture(rows):
    """What a full copy writes: the header of a new picture, top row first."""
    return tga_bytes(len(rows[0]), len(rows), rows)


def blend(i, o, a):
    """One channel of the blend at transparency a, exactly."""
    w = 1.0 - a
    return math.floor(Fraction(i) * Fraction(w) + Fraction(o) * Fraction(a))


def alpha_transparency(alpha, a=0.0):
    return 1.0 - (1.0 - a) * alpha / 255.0


class Kinds(PavolaTestCase):
    W, H = 5, 4
    PIXELS = gradient(5, 4)

    def copy(self, data, *switches):
        self.write("in.tga", data)
        code, out = self.run_pavola("/Iin.tga", "/Oout.tga", "/R", *switches)
        self.assertEqual(code, 0, out)
        return self.read("out.tga")

    def test_every_kind_copies_to_its_24_bit_twin(self):
        w, h, p = self.W, self.H, self.PIXELS
        grey = [[(v, v, v) for v, _, _ in row] for row in p]
        grey_bytes = bytes(v for row in grey for v, _, _ in row)
        # A map of the 20 colours from entry 3; each pixel its own index.
        palette = rows_bytes(p)
        indices = bytes(3 + i for i in range(w * h))
        indices16 = b"".join(struct.pack("<H", 300 + i) for i in range(w * h))
        wide = [[tuple((c >> 3) * 255 // 31 for c in px) for px in row] for row in p]
        # The top bit is no colour.
        sixteen = b"".join(struct.pack("<H", 0x8000 | (r >> 3) << 10 | (g >> 3) << 5 | b >> 3)
                           for row in p for r, g, b in row)
        cases = [
            ("id field", tga_header(w, h, id_length=7) + b"a name!" + rows_bytes(p), p),
            ("unused colour map", kind_header(w, h, 2, 24, color_map=(0, 2, 24))
             + b"\1" * 6 + rows_bytes(p), p),
            ("bottom row first", tga_bytes(w, h, p[::-1], descriptor=0), p),
            ("right to left", kind_header(w, h, 2, 24, 0x30)
             + rows_bytes([row[::-1] for row in p]), p),
            ("16-bit", kind_header(w, h, 2, 16) + sixteen, wide),
            ("32-bit, no attribute bits", kind_header(w, h, 2, 32)
             + bgra(p, [[7] * w] * h), p),
            ("32-bit, opaque alpha", kind_header(w, h, 2, 32, 0x28)
             + bgra(p, [[255] * w] * h), p),
            ("grey", kind_header(w, h, 3, 8) + grey_bytes, grey),
            ("colour-mapped", kind_header(w, h, 1, 8, color_map=(3, 20, 24))
             + palette + indices, p),
            ("colour-mapped, 16-bit indices", kind_header(w, h, 1, 16, color_map=(300, 20, 24))
             + palette + indices16, p),
            ("run-length, raw packets across rows", kind_header(w, h, 10, 24)
             + raw_packets(rows_bytes(p), 3, most=3), p),
            ("run-length, bottom row first", kind_header(w, h, 10, 24, 0)
             + raw_packets(rows_bytes(p[::-1]), 3, most=3), p),
            ("run-length runs", kind_header(w, h, 10, 24) + run_packets(rows_bytes(grey), 3),
             grey),
            ("run-length grey", kind_header(w, h, 11, 8) + run_packets(grey_bytes, 1), grey),
            ("run-length colour-mapped", kind_header(w, h, 9, 8, color_map=(3, 20, 24))
             + palette + raw_packets(indices, 1, most=3), p),
        ]
        for name, data, meant in cases:
            with self.subTest(name):
                self.assertEqual(self.copy(data), new_picture(meant))

    def test_alpha_blends_onto_what_lies_beneath(self):
        w, h, p = self.W, self.H, self.PIXELS
        alpha = [[(x * 60 + y * 17) % 256 for x in range(w)] for y in range(h)]
        alpha[0][0], alpha[0][1] = 0, 255
        beneath = gradient(w + 2, h + 1)[::-1]
        sprite = kind_header(w, h, 2, 32, 0x28) + bgra(p, alpha)
        for switches, g in (((), 0.0), (("/G0.25",), 0.25)):
            with self.subTest(switches):
                self.write("frame.tga", tga_bytes(w + 2, h + 1, beneath))
                self.write("sprite.tga", sprite)
                code, out = self.run_pavola("/Isprite.tga", "/Oframe.tga", "/M",
                                            "/XO2", "/YO2", *switches)
                self.assertEqual(code, 0, out)
                meant = [list(row) for row in beneath]
                for y in range(h):
                    for x in range(w):
                        al = alpha[y][x]
                        a = g if al == 255 else alpha_transparency(al, g)
                        meant[y + 1][x + 1] = tuple(
                            blend(i, o, a) if a != 0.0 else i
                            for i, o in zip(p[y][x], beneath[y + 1][x + 1]))
                self.assertEqual(self.read("frame.tga"), tga_bytes(w + 2, h + 1, meant))

    def test_alpha_over_black_in_a_new_picture(self):
        # Grey and alpha, 16 bits: a new picture has black beneath.
        data = kind_header(3, 1, 3, 16, 0x28) + bytes((200, 255, 200, 128, 200, 0))
        self.assertEqual(self.copy(data), new_picture([[(200,) * 3, (100,) * 3, (0,) * 3]]))

    def test_premultiplied_alpha_adds_the_share_beneath(self):
        # The TGA 2.0 extension area says so (attributes type 4, byte 494).
        pixels = kind_header(2, 1, 2, 32, 0x28) + bytes((100, 100, 100, 128, 9, 9, 9, 0))
        extension = bytearray(495)
        extension[0:2] = struct.pack("<H", 495)
        extension[494] = 4
        footer = struct.pack("<II", len(pixels), 0) + b"TRUEVISION-XFILE.\0"
        self.write("frame.tga", tga_bytes(2, 1, [[(200, 200, 200), (50, 60, 70)]]))
        self.write("pre.tga", pixels + bytes(extension) + footer)
        code, out = self.run_pavola("/Ipre.tga", "/Oframe.tga", "/M")
        self.assertEqual(code, 0, out)
        a = alpha_transparency(128)
        over = math.floor(Fraction(100) + Fraction(200) * Fraction(a))
        self.assertEqual(self.read("frame.tga"),
                         tga_bytes(2, 1, [[(over,) * 3, (59, 69, 79)]]))

    def test_difference_and_listing_see_colours_only(self):
        w, h, p = self.W, self.H, self.PIXELS
        rgba = kind_header(w, h, 2, 32, 0x28) + bgra(p, [[9] * w] * h)
        self.write("twin.tga", tga_bytes(w, h, p))
        self.write("rgba.tga", rgba)
        _, twin_listing = self.run_pavola("/Itwin.tga", "/C")
        _, listing = self.run_pavola("/Irgba.tga", "/C")
        self.assertEqual(listing.replace(b"RGBA.TGA", b"TWIN.TGA"), twin_listing)
        code, out = self.run_pavola("/Irgba.tga", "/Otwin.tga", "/M", "/D")
        self.assertEqual(code, 0, out)
        self.assertIn(b"Pictures are identical\n", out)

    def test_merge_in_place_after_an_id_field_and_a_colour_map(self):
        head = kind_header(4, 3, 2, 24, id_length=3, color_map=(0, 2, 24)) + b"ID!" + b"\7" * 6
        frame = head + rows_bytes(gradient(4, 3))
        self.write("frame.tga", frame)
        self.write("band.tga", tga_bytes(2, 1, fill=(1, 2, 3)))
        code, out = self.run_pavola("/Iband.tga", "/Oframe.tga", "/M", "/XO2", "/YO3")
        self.assertEqual(code, 0, out)
        meant = gradient(4, 3)
        meant[2][1:3] = [(1, 2, 3)] * 2
        self.assertEqual(self.read("frame.tga"), head + rows_bytes(meant))

    def test_merge_onto_a_picture_that_cannot_change_in_place(self):
        self.write("band.tga", tga_bytes(2, 1, fill=(1, 2, 3)))
        for name, data in [
                ("run-length", kind_header(2, 2, 10, 24) + b"\x83\1\2\3"),
                ("32-bit", kind_header(2, 2, 2, 32) + b"\1" * 16),
                ("right to left", kind_header(2, 2, 2, 24, 0x30) + b"\1" * 12)]:
            with self.subTest(name):
                self.write("out.tga", data)
                code, out = self.run_pavola(
                    "/Iband.tga", "/Oout.tga", "/M",
                    notes=[b"OUT.TGA: only uncompressed 24-bit pictures, and 32-bit ones "
                           b"with alpha, stored left to right, are merged in place"])
                self.assertEqual(code, 2)
                self.assertEqual(out, b"Read input file [2x1] BAND.TGA\n\n\n"
                                 b"Can not merge into TGA file <OUT.TGA>: only uncompressed "
                                 b"24-bit pictures are merged in place, use /R to replace it"
                                 b"\n\n")
                self.assertEqual(self.read("out.tga"), data)
                code, out = self.run_pavola("/Iband.tga", "/Oout.tga", "/M", "/R")
                self.assertEqual(code, 0, out)

    def test_compressed_data_that_ends_early_is_partial(self):
        # Four packets of 3 pixels: rows 0 and 1 whole (5 pixels a row), row
        # 2 cut short: two rows measured.
        p = self.PIXELS
        data = kind_header(self.W, self.H, 10, 24) + raw_packets(rows_bytes(p), 3, most=3)
        cut = data[:18 + 4 * (1 + 3 * 3)]
        self.write("cut.tga", cut)
        code, out = self.run_pavola("/Icut.tga", "/Oout.tga")
        self.assertEqual(code, 0, out)
        self.assertIn(b"Partial Pov file detected [5x2] at X:1, Y:1\n", out)
        self.assertEqual(self.read("out.tga"), new_picture(p[:2]))
        code, out = self.run_pavola("/?", "/Icut.tga")
        self.assertTrue(out.endswith(b"\rPartial file size: [5x2] at coord XY: 1,1\n"), out)


if __name__ == "__main__":
    unittest.main()
