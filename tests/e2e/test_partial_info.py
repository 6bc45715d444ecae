"""Partial pictures (bands of a larger frame) and the /? report on TGA files:
the exact console bytes, the exit code, and that nothing is written."""

import os
import unittest

from pavola_e2e import PavolaTestCase, tga_bytes, tga_header

FATAL_HEADER = b"\n\nThis TGA header is not handled !\n\n"


def description(name, width, height, bits=24, image_type=b"2 (Uncompressed RGB)",
                org=b"1,1", id_field=b"no Identification Field",
                color_map=b"no Color Map", attribute_bits=0, corner=b"upper",
                storage=b"non-interleaved"):
    """The header lines of the report."""
    return (b"\n%s [%dx%dx%d]\n\n" % (name, width, height, bits)
            + b"Tga type " + image_type + b"\n"
            + b"XY Org: " + org + b"\n"
            + id_field + b"\n" + color_map + b"\n"
            + b"%d Attribute bits\n" % attribute_bits
            + b"Origine at " + corner + b" left-hand corner\n"
            + b"Data storage " + storage + b"\n")


def extent_lines(rows, width, height, x, y):
    """What a partial picture adds: the progress lines of the scanned rows
    (raw row numbers) and the size and place of its content."""
    return (b"\n" + b"".join(b"Analysing [%d]\r" % r for r in rows)
            + b"\rPartial file size: [%dx%d] at coord XY: %d,%d\n"
            % (width, height, x, y))


def band(width, rows, columns):
    """`rows` stored rows of black with one grey pixel per row, walking
    over `columns` (so that the first and the last of them are met)."""
    pixels = [[(0, 0, 0)] * width for _ in range(rows)]
    for r in range(rows):
        pixels[r][columns[r % len(columns)]] = (0, 0, 7)
    return pixels


class PartialDetection(PavolaTestCase):
    """Origin nonzero, or a file shorter than the full picture."""

    def test_length_and_origin(self):
        full = tga_bytes(4, 3, fill=(5, 6, 7))
        cases = [
            # name, file bytes, XY Org, what the partial scan adds
            ("exact length", full, b"1,1", b""),
            ("longer (footer)", full + b"TRUEVISION-XFILE.\0" * 2, b"1,1", b""),
            ("one byte short", full[:-1], b"1,1",
             extent_lines([0, 1], 4, 2, 1, 1)),
            ("header only", full[:18], b"1,1", extent_lines([], 4, 0, 1, 1)),
            ("x origin", tga_bytes(4, 3, fill=(5, 6, 7), x_origin=5), b"6,1",
             extent_lines([0, 1, 2], 4, 3, 1, 1)),
            # Every row there: a whole picture, whatever the Y origin says.
            ("y origin, every row stored",
             tga_bytes(4, 3, fill=(5, 6, 7), y_origin=2), b"1,3", b""),
        ]
        for name, data, org, scan in cases:
            with self.subTest(name):
                self.write("pic.tga", data)
                code, out = self.run_pavola("/?", "/Ipic")
                self.assertEqual(out, description(b"PIC.TGA", 4, 3, org=org) + scan)
                self.assertEqual(code, 0)
                self.assertEqual(os.listdir(self.dir), ["pic.tga"])

    def test_size_beyond_two_gigabytes(self):
        # 21845 x 40000 x 3 + 18 passes 2^31: a header-only file of that
        # size is still partial, with no rows.
        self.write("big.tga", tga_header(21845, 40000))
        code, out = self.run_pavola("/?", "/Ibig")
        self.assertEqual(out, description(b"BIG.TGA", 21845, 40000) +
                         b"\n\rPartial file size: [21845x0] at coord XY: 1,1\n")
        self.assertEqual(code, 0)


class ExtentScan(PavolaTestCase):
    """What the report measures of a partial picture."""

    def report(self, data, *switches):
        self.write("band.tga", data)
        return self.run_pavola("/?", "/Iband", *switches)

    def test_640_by_480_band(self):
        # Rows 100 to 149 stored, content from column 10 to column 600.
        pixels = band(640, 50, [300, 10, 45, 600, 599])
        data = tga_bytes(640, 480, pixels, y_origin=100)
        head = description(b"BAND.TGA", 640, 480, org=b"1,101")
        cases = [
            ("whole band", data, (), head
             + extent_lines(range(100, 150), 591, 50, 11, 101)),
            ("last row cut", data[:-5], (), head
             + extent_lines(range(100, 149), 591, 49, 11, 101)),
            ("counting from 0", data, ("/Z",),
             description(b"BAND.TGA", 640, 480, org=b"0,100")
             + extent_lines(range(100, 150), 591, 50, 10, 100)),
        ]
        for name, file_bytes, switches, expected in cases:
            with self.subTest(name):
                code, out = self.report(file_bytes, *switches)
                self.assertEqual(out, expected)
                self.assertEqual(code, 0)

    def test_shapes(self):
        cases = [
            # name, width, height, stored rows, header, extent lines
            ("all black: the full width", 9, 6, [[(0, 0, 0)] * 9] * 2,
             dict(y_origin=1), b"1,2", extent_lines([1, 2], 9, 2, 1, 2)),
            ("one pixel wide, black", 1, 5, [[(0, 0, 0)]] * 3,
             dict(y_origin=2), b"1,3", extent_lines([2, 3, 4], 1, 3, 1, 3)),
            ("one pixel wide, content", 1, 5, [[(1, 0, 0)]] * 3,
             dict(y_origin=2), b"1,3", extent_lines([2, 3, 4], 1, 3, 1, 3)),
            ("one blue byte in the last column", 5, 4,
             [[(0, 0, 0)] * 4 + [(0, 0, 1)]], dict(y_origin=3), b"1,4",
             extent_lines([3], 1, 1, 5, 4)),
            ("header only, y origin", 7, 20, [], dict(y_origin=5), b"1,6",
             extent_lines([], 7, 0, 1, 6)),
            ("rows past the height are not read", 6, 4,
             band(6, 2, [2]) + band(6, 1, [0]), dict(y_origin=2), b"1,3",
             extent_lines([2, 3], 1, 2, 3, 3)),
            # A file cut short holds the bottom rows, scanned bottom up.
            ("stored bottom row first, cut short", 6, 8, band(6, 3, [1, 4]),
             dict(descriptor=0), b"1,1", extent_lines([7, 6, 5], 4, 3, 2, 6)),
            # No column at all: an empty extent, not one starting left of
            # the picture.
            ("zero width", 0, 3, [], dict(x_origin=1), b"2,1",
             extent_lines([0, 1, 2], 0, 3, 1, 1)),
        ]
        for name, width, height, pixels, header, org, scan in cases:
            with self.subTest(name):
                corner = b"upper" if header.get("descriptor", 0x20) else b"lower"
                code, out = self.report(tga_bytes(width, height, pixels, **header))
                self.assertEqual(out, description(b"BAND.TGA", width, height,
                                                  org=org, corner=corner) + scan)
                self.assertEqual(code, 0)


class InfoReport(PavolaTestCase):
    """The description of any header, and which ones are refused."""

    def test_plain_picture(self):
        self.write("pic.tga", tga_bytes(3, 2, fill=(1, 2, 3)))
        self.write("pic.bmp", tga_bytes(2, 5, fill=(1, 2, 3), descriptor=0))
        cases = [
            (("/Ipic",), description(b"PIC.TGA", 3, 2)),
            (("/Ipic", "/Z"), description(b"PIC.TGA", 3, 2, org=b"0,0")),
            (("/Ipic.bmp",), description(b"PIC.BMP", 2, 5, corner=b"lower")),
            # Other switches are applied but change nothing, and no output
            # picture is made.
            (("/Ipic", "/Oout", "/M", "/XI2"), description(b"PIC.TGA", 3, 2)),
        ]
        for switches, expected in cases:
            with self.subTest(switches):
                code, out = self.run_pavola("/?", *switches)
                self.assertEqual(out, expected)
                self.assertEqual(code, 0)
                self.assertEqual(sorted(os.listdir(self.dir)), ["pic.bmp", "pic.tga"])

    def test_refused_headers_are_described_then_refused(self):
        cases = [
            # header fields, the description's own values, what stderr says
            (dict(descriptor=0x40), dict(corner=b"lower",
                                         storage=b"two-way (even/odd) interleaving"),
             b"interleaved rows (descriptor bits 6-7: 1)"),
            (dict(descriptor=0xA0), dict(storage=b"four way interleaving"),
             b"interleaved rows (descriptor bits 6-7: 2)"),
            (dict(descriptor=0xCF), dict(corner=b"lower", attribute_bits=15,
                                         storage=b"unknown"),
             b"interleaved rows (descriptor bits 6-7: 3)"),
            (dict(image_type=1, bits=8), dict(image_type=b"1 (Uncompressed color-mapped)",
                                              bits=8),
             b"a colour-mapped picture without a colour map"),
            (dict(bits=8), dict(bits=8), b"8 bits a pixel in a true-colour picture"),
            (dict(image_type=3, bits=24), dict(image_type=b"3 (Uncompressed black & white)"),
             b"24 bits a pixel in a grey picture"),
            (dict(color_map_type=2), dict(color_map=b"Color Map detected"),
             b"colour map type 2"),
            (dict(image_type=0), dict(image_type=b"0 (No image data included)"),
             b"image type 0: the file holds no picture"),
            (dict(image_type=32), dict(image_type=b"32 (Compressed color-mapped)"),
             b"image type 32 is not a TGA kind that is read"),
            (dict(image_type=33), dict(
                image_type=b"33 (Compressed color-mapped - 4pass quadtree-type)"),
             b"image type 33 is not a TGA kind that is read"),
            (dict(image_type=4), dict(image_type=b"4 (unknown type)"),
             b"image type 4 is not a TGA kind that is read"),
            (dict(image_type=255), dict(image_type=b"255 (unknown type)"),
             b"image type 255 is not a TGA kind that is read"),
        ]
        for header, shown, why in cases:
            with self.subTest(header):
                # Short of its pixels and off its origin: partial, but a
                # picture that is not read is never measured.
                self.write("odd.tga", tga_header(6, 4, x_origin=2, **header) + b"\1" * 9)
                code, out = self.run_pavola("/?", "/Iodd", notes=(b"ODD.TGA: " + why,))
                self.assertEqual(out, description(b"ODD.TGA", 6, 4, org=b"3,1", **shown)
                                 + FATAL_HEADER)
                self.assertEqual(code, 2)

    def test_every_kind_read_is_described_and_measured(self):
        # 6 x 4 pictures off their origin whose data holds one whole row:
        # each is described, then measured as a partial picture of 1 row.
        one_row = {1: b"\1" * 6, 2: b"\1\0" * 6, 3: b"\1" * 18, 4: b"\1" * 24}
        cases = [
            # header fields, the description's own values, the data
            (dict(image_type=10), dict(image_type=b"10 (Runlength encoded RGB)"),
             b"\x85\1\1\1\x80"),
            (dict(bits=32), dict(bits=32), one_row[4]),
            (dict(bits=32, descriptor=0x28), dict(bits=32, attribute_bits=8), one_row[4]),
            (dict(bits=16), dict(bits=16), one_row[2]),
            (dict(descriptor=0x30), {}, one_row[3]),  # stored right to left
            (dict(id_length=4), dict(id_field=b"Identification Field detected"),
             b"name" + one_row[3]),
            (dict(image_type=3, bits=8), dict(image_type=b"3 (Uncompressed black & white)",
                                              bits=8), one_row[1]),
            (dict(image_type=11, bits=16), dict(image_type=b"11 (Compressed black & white)",
                                                bits=16), b"\x85\1\1"),
        ]
        for header, shown, data in cases:
            with self.subTest(header):
                self.write("odd.tga", tga_header(6, 4, x_origin=2, **header) + data)
                code, out = self.run_pavola("/?", "/Iodd")
                self.assertEqual(out, description(b"ODD.TGA", 6, 4, org=b"3,1", **shown)
                                 + extent_lines([0], 6, 1, 1, 1))
                self.assertEqual(code, 0)

    def test_colour_mapped_pictures_are_described(self):
        # 8-bit indices into a map of two 24-bit entries from entry 5.
        header = tga_header(3, 1, color_map=(5, 2, 24), image_type=9, bits=8)
        self.write("map.tga", header + b"\0\0\1" + b"\2\0\0" + b"\x82\5")
        code, out = self.run_pavola("/?", "/Imap")
        self.assertEqual(out, description(b"MAP.TGA", 3, 1, bits=8,
                                          image_type=b"9 (Runlength encoded color-mapped)",
                                          color_map=b"Color Map detected"))
        self.assertEqual(code, 0)

    def test_supported_header_too_wide_ends_before_the_report(self):
        self.write("wide.tga", tga_header(32768, 2))
        self.assertFatal(["/?", "/Iwide"], b"Sorry: Can't handle Witdh > 21845")

    def test_files_that_cannot_be_opened(self):
        self.write("short.tga", tga_header(2, 2)[:17])
        self.assertFatal(["/?", "/Ishort"], b"Can not open TGA file <SHORT.TGA>")
        self.assertFatal(["/?", "/Imissing"], b"Can not open TGA file <MISSING.TGA>")
        self.assertEqual(os.listdir(self.dir), ["short.tga"])


DONE = b"Done !         \n\n"


def writes(rows):
    return b"".join(b"Write [%d]\r" % (r + 1) for r in rows)


def analysing(rows):
    return b"".join(b"Analysing [%d]\r" % r for r in rows)


class PartialInput(PavolaTestCase):
    """A run takes the measured band as the defaults of the input clip."""

    def setUp(self):
        super().setUp()
        # An 8 x 6 frame; the band holds rows 2 to 4, content in columns 2 to 5.
        self.band = [[(0, 0, 0)] * 8 for _ in range(3)]
        self.band[0][2] = (1, 2, 3)
        self.band[1][4] = (9, 9, 9)
        self.band[2][5] = (4, 5, 6)
        self.write("band.tga", tga_bytes(8, 6, self.band, y_origin=2))
        self.read_band = (b"Read input file [8x6] BAND.TGA\n" + analysing([2, 3, 4])
                          + b"Partial Pov file detected [4x3] at X:3, Y:3\n")

    def test_band_to_a_new_picture_of_its_content(self):
        code, out = self.run_pavola("/Iband", "/Oout")
        self.assertEqual(out, self.read_band + b"Creating a new Output file OUT.TGA\n"
                         b"Saving full picture [4x3]\n" + writes(range(3)) + DONE)
        self.assertEqual(code, 0)
        self.assertEqual(self.read("out.tga"),
                         tga_bytes(4, 3, [row[2:6] for row in self.band]))

    def test_bands_merged_into_a_frame(self):
        # The first band makes the frame, the next one is merged into it.
        lower = [[(0, 0, 0)] * 8]
        lower[0][0] = lower[0][7] = (7, 7, 7)
        self.write("lower.tga", tga_bytes(8, 6, lower, y_origin=5))
        code, out = self.run_pavola("/Iband", "/Oframe", "/M")
        self.assertEqual(out, self.read_band + b"Creating a new Output file FRAME.TGA\n"
                         b"Merging picture [4x3] at X:3, Y:3 in [8x6]\n"
                         + writes(range(6)) + DONE)
        self.assertEqual(code, 0)
        code, out = self.run_pavola("/Ilower", "/Oframe", "/M")
        self.assertEqual(out, b"Read input file [8x6] LOWER.TGA\n" + analysing([5])
                         + b"Partial Pov file detected [8x1] at X:1, Y:6\n"
                         b"Modify an existing Output file [8x6] FRAME.TGA\n"
                         b"Merging picture [8x1] at X:1, Y:6 in [8x6]\n"
                         + writes([5]) + DONE)
        self.assertEqual(code, 0)
        black = [(0, 0, 0)] * 8
        self.assertEqual(self.read("frame.tga"),
                         tga_bytes(8, 6, [black, black] + self.band + [lower[0]]))

    def test_given_clip_values_are_kept(self):
        # Only the missing ones come from the scan; with all four there is
        # neither scan nor notice.
        cases = [
            (("/XI4",), b"Partial Pov file detected [4x3] at X:4, Y:3\n", 3, 2),
            (("/XI2", "/YI3", "/WI2", "/HI2"), b"", 1, 2),
        ]
        for switches, notice, column, row in cases:
            with self.subTest(switches):
                scan = analysing([2, 3, 4]) if notice else b""
                code, out = self.run_pavola("/Iband", "/Oout", "/R", *switches)
                width = 4 if notice else 2
                height = 3 if notice else 2
                self.assertEqual(out, b"Read input file [8x6] BAND.TGA\n" + scan + notice
                                 + b"Creating a new Output file OUT.TGA\n"
                                 + b"Saving full picture [%dx%d]\n" % (width, height)
                                 + writes(range(height)) + DONE)
                self.assertEqual(code, 0)
                rows = [[(0, 0, 0)] * 8 for _ in range(6)]
                rows[2:5] = self.band
                self.assertEqual(self.read("out.tga"), tga_bytes(width, height, [
                    r[column:column + width] for r in rows[row:row + height]]))

    def test_bottom_up_band_merges_exactly_its_rows(self):
        # Rows 5 and 4 of a bottom-up 8 x 6 frame: the file lacks the rest.
        rows = [[(3, 4, 5)] * 8, [(6, 7, 8)] * 8]
        self.write("up.tga", tga_bytes(8, 6, rows, descriptor=0))
        frame = tga_bytes(8, 6, fill=(9, 9, 9))
        self.write("frame.tga", frame)
        code, out = self.run_pavola("/Iup", "/Oframe", "/M")
        self.assertEqual(out, b"Read input file [8x6] UP.TGA\n" + analysing([5, 4])
                         + b"Partial Pov file detected [8x2] at X:1, Y:5\n"
                         b"Modify an existing Output file [8x6] FRAME.TGA\n"
                         b"Merging picture [8x2] at X:1, Y:5 in [8x6]\n"
                         + writes([4, 5]) + DONE)
        self.assertEqual(code, 0)
        self.assertEqual(self.read("frame.tga"),
                         frame[:18 + 4 * 24] + tga_bytes(8, 2, rows[::-1])[18:])

    def test_runs_that_would_copy_nothing_fail(self):
        self.write("dead.tga", tga_header(8, 6, y_origin=2))
        self.write("in.tga", tga_bytes(2, 3, fill=(1, 1, 1)))
        dead = (b"Read input file [8x6] DEAD.TGA\n"
                b"Partial Pov file detected [8x0] at X:1, Y:3\n")
        cases = [(["/Idead", "/Oframe", "/M"], b"Partial picture DEAD.TGA holds no pixels", dead),
                 (["/Idead", "/C"], b"Partial picture DEAD.TGA holds no pixels", dead),
                 (["/Iin", "/Oout", "/XI3"], b"Input clip region holds no pixels",
                  b"Read input file [2x3] IN.TGA\n")]
        for args, message, before in cases:
            with self.subTest(args=args):
                self.assertFatal(args, message, before=before)
                self.assertEqual(sorted(os.listdir(self.dir)), ["band.tga", "dead.tga", "in.tga"])

    def test_partial_output_is_stored_top_down(self):
        self.write("in.tga", tga_bytes(8, 6, fill=(1, 1, 1)))
        self.assertFatal(["/Iin", "/Opl", "/P", "/L", "/YI5", "/HI2"],
                         b"Can not use both /P and /L")
        self.assertNotIn("pl.tga", os.listdir(self.dir))

    def test_no_merge_onto_a_partial_output(self):
        self.write("in.tga", tga_bytes(8, 6, fill=(1, 1, 1)))
        before = self.read("band.tga")
        for switches in [("/M",), ("/M", "/R")]:
            with self.subTest(switches):
                self.assertFatal(["/Iin", "/Oband", *switches],
                                 b"Can not merge on a partial output file",
                                 before=b"Read input file [8x6] IN.TGA\n")
                self.assertEqual(self.read("band.tga"), before)


if __name__ == "__main__":
    unittest.main()
