"""The colour stages (/D, /Q, /N) and the colour value listing (/C, /S):
the exact console bytes, the exit code and the pixels written."""

import os
import unittest

from pavola_e2e import PavolaTestCase, gradient, pixels_of, tga_bytes

DONE = b"Done !         \n\n"


def rows_written(first, count):
    return b"".join(b"Write [%d]\r" % (first + r) for r in range(count))


def new_picture_run(width, height, before=b"", negate=False, notice=b"",
                    status=b""):
    """The whole stdout of a run writing IN.TGA as the new picture OUT.TGA."""
    return (before + b"Read input file [%dx%d] IN.TGA\n" % (width, height)
            + (b"Negate color values\n" if negate else b"")
            + b"Creating a new Output file OUT.TGA\n"
            + b"Saving full picture [%dx%d]\n" % (width, height)
            + notice + rows_written(1, height) + status + DONE)


def merge_run(width, height, before=b"", status=b""):
    """The whole stdout of merging IN.TGA over the same-sized OUT.TGA."""
    return (before + b"Read input file [%dx%d] IN.TGA\n" % (width, height)
            + b"Modify an existing Output file [%dx%d] OUT.TGA\n"
            % (width, height)
            + b"Merging picture [%dx%d] at X:1, Y:1 in [%dx%d]\n"
            % (width, height, width, height)
            + rows_written(1, height) + status + DONE)


def listing_run(width, height, lines, negate=False):
    return (b"Read input file [%dx%d] IN.TGA\n" % (width, height)
            + (b"Negate color values\n" if negate else b"") + lines)


class ColourTestCase(PavolaTestCase):
    def write_input(self, pixels):
        self.write("IN.TGA", tga_bytes(len(pixels[0]), len(pixels), pixels))

    def output_pixels(self, width):
        return pixels_of(self.read("OUT.TGA"), width)


class DifferenceTest(ColourTestCase):
    def test_difference_colour_is_read_and_printed_at_once(self):
        cases = [
            ([], b"color_diff = 0,0,0\n"),
            (["/D255"], b"color_diff = 255,0,0\n"),
            (["/D300,-1"], b"color_diff = 44,255,0\n"),
            (["/D1,2,3,4"], b"color_diff = 1,2,3\n"),
            # each /D starts again from black
            (["/D1,2,3", "/D9"],
             b"color_diff = 1,2,3\ncolor_diff = 9,0,0\n"),
        ]
        self.write_input([[(0, 0, 0)]])
        for args, lines in cases:
            with self.subTest(args=args):
                if os.path.exists(self.path("OUT.TGA")):
                    os.remove(self.path("OUT.TGA"))
                if not args:
                    args = ["/D"]
                code, out = self.run_pavola("/IIN", "/OOUT", *args)
                self.assertEqual(code, 0)
                self.assertEqual(out, new_picture_run(
                    1, 1, before=lines, status=b"Difference status: "
                    b"Pictures are identical\n"))

    def test_status_counts_pixels_of_the_whole_output(self):
        width, height = 640, 480
        base = [[(x % 256, y % 256, 77) for x in range(width)]
                for y in range(height)]
        cases = [
            (0, b"Pictures are identical\n"),
            (1, b"1 pixels (0.0 %) are different\n"),
            (154, b"154 pixels (0.1 %) are different\n"),
        ]
        for differing, status in cases:
            with self.subTest(differing=differing):
                changed = [list(row) for row in base]
                for i in range(differing):
                    x, y = (i * 7) % width, (i * 3) % height
                    r, g, b = changed[y][x]
                    changed[y][x] = (r, g, (b + 1) % 256)
                self.write_input(changed)
                self.write("OUT.TGA", tga_bytes(width, height, base))
                code, out = self.run_pavola("/IIN", "/OOUT", "/M", "/D")
                self.assertEqual(code, 0)
                self.assertEqual(out, merge_run(
                    width, height, before=b"color_diff = 0,0,0\n",
                    status=b"Difference status: " + status))

    def test_equal_pixels_take_the_difference_colour(self):
        self.write_input([[(1, 2, 3), (4, 5, 6), (7, 8, 9)]])
        self.write("OUT.TGA", tga_bytes(3, 1, [[(1, 2, 3), (4, 5, 7),
                                                (7, 8, 9)]]))
        code, out = self.run_pavola("/IIN", "/OOUT", "/M", "/D10,20,30")
        self.assertEqual(code, 0)
        self.assertEqual(out, merge_run(
            3, 1, before=b"color_diff = 10,20,30\n",
            status=b"Difference status: 1 pixels (33.3 %) are different\n"))
        self.assertEqual(self.output_pixels(3),
                         [[(10, 20, 30), (4, 5, 6), (10, 20, 30)]])

    def test_marked_pixels_are_negated_too(self):
        # The new picture is black, so the black input pixel is the equal one.
        self.write_input([[(0, 0, 0), (200, 10, 30)]])
        code, out = self.run_pavola("/IIN", "/OOUT", "/D", "/N")
        self.assertEqual(code, 0)
        self.assertEqual(out, new_picture_run(
            2, 1, before=b"color_diff = 0,0,0\n", negate=True,
            status=b"Difference status: 1 pixels (50.0 %) are different\n"))
        self.assertEqual(self.output_pixels(2),
                         [[(255, 255, 255), (55, 245, 225)]])


class PrimaryColourTest(ColourTestCase):
    NOTICES = {
        "R": b"Saving only RED primary color (from RGB)\n",
        "G": b"Saving only GREEN primary color (from RGB)\n",
        "B": b"Saving only BLUE primary color (from RGB)\n",
        "C": b"Saving only CYAN primary color (from CMYK)\n",
        "M": b"Saving only MAGENTA primary color (from CMYK)\n",
        "Y": b"Saving only YELLOW primary color (from CMYK)\n",
        "K": b"Saving only BLACK primary color (from CMYK)\n",
    }

    def run_stage(self, pixel, *args):
        self.write_input([[pixel]])
        if os.path.exists(self.path("OUT.TGA")):
            os.remove(self.path("OUT.TGA"))
        code, out = self.run_pavola("/IIN", "/OOUT", *args)
        self.assertEqual(code, 0, out)
        return out, self.output_pixels(1)[0][0]

    def test_pixel_results_and_notices(self):
        cases = [
            ((200, 10, 30), ["/QR"], "R", (200, 200, 200)),
            ((200, 10, 30), ["/QR", "/N"], "R", (55, 55, 55)),
            ((200, 10, 30), ["/N"], None, (55, 245, 225)),
            ((200, 10, 30), ["/QG"], "G", (10, 10, 10)),
            ((200, 10, 30), ["/QB", "/N"], "B", (225, 225, 225)),
            # 255 x 0.98039... taken as long double stays below 250
            ((5, 5, 5), ["/QK"], "K", (249, 249, 249)),
            ((5, 5, 5), ["/qk"], "K", (249, 249, 249)),
            ((255, 0, 0), ["/QM"], "M", (255, 255, 255)),
            ((255, 0, 0), ["/QC", "/N"], "C", (255, 255, 255)),
            ((51, 102, 153), ["/QC"], "C", (170, 170, 170)),
            ((51, 102, 153), ["/QY"], "Y", (0, 0, 0)),
            # a later /Q replaces an earlier one
            ((200, 10, 30), ["/QG", "/QR"], "R", (200, 200, 200)),
        ]
        for pixel, args, letter, expected in cases:
            with self.subTest(pixel=pixel, args=args):
                out, result = self.run_stage(pixel, *args)
                self.assertEqual(result, expected)
                notice = self.NOTICES[letter] if letter else b""
                self.assertEqual(out, new_picture_run(
                    1, 1, negate="/N" in args, notice=notice))

    def test_cmyk_choices_give_grey_pixels(self):
        pixels = gradient(16, 4)
        self.write_input(pixels)
        for letter in "CMYK":
            with self.subTest(letter=letter):
                code, _ = self.run_pavola("/IIN", "/OOUT", "/R", "/Q" + letter)
                self.assertEqual(code, 0)
                for row in self.output_pixels(16):
                    for r, g, b in row:
                        self.assertEqual((r, r), (g, b))

    def test_unknown_primary_colours(self):
        self.write_input([[(0, 0, 0)]])
        must = b"Unknown primary color : must be R G B C M Y or K"
        cases = [
            (["/Q"], must),
            (["/QRG"], must),
            (["/QX"], b"Unknown color quadri: X"),
            (["/Qx"], b"Unknown color quadri: X"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.assertFatal(["/IIN", "/OOUT", *args], message)
                self.assertFalse(os.path.exists(self.path("OUT.TGA")))


class ListingTest(ColourTestCase):
    ORANGE = (255, 128, 0)

    def listing(self, pixels, *args):
        self.write_input(pixels)
        code, out = self.run_pavola("/IIN", *args)
        self.assertEqual(code, 0, out)
        self.assertFalse(os.path.exists(self.path("DATA.TGA")))
        return out

    def test_lines_of_one_pixel(self):
        cases = [
            (self.ORANGE, ["/C"], b"XY: 1,1 = RGB [255] [128] [0]\n"),
            (self.ORANGE, ["/C", "/S"], b"XY: 1,1 = RGB [255] [128] [0]\n"),
            (self.ORANGE, ["/C", "/SRGB"], b"XY: 1,1 = RGB [255] [128] [0]\n"),
            (self.ORANGE, ["/C", "/SCMYK"],
             b"XY: 1,1 = CMYK [0] [127] [255] [0]\n"),
            (self.ORANGE, ["/C", "/Scmyk"],
             b"XY: 1,1 = CMYK [0] [127] [255] [0]\n"),
            (self.ORANGE, ["/C", "/Z"], b"XY: 0,0 = RGB [255] [128] [0]\n"),
            ((0, 128, 1), ["/C1"], b"XY: 1,1 = RGB [0] [0.502] [0.0039]\n"),
            ((255, 128, 1), ["/C1"], b"XY: 1,1 = RGB [1] [0.502] [0.0039]\n"),
            (self.ORANGE, ["/C100"], b"XY: 1,1 = RGB [100] [50.1961] [0]\n"),
            (self.ORANGE, ["/C0"], b"XY: 1,1 = RGB [255] [128] [0]\n"),
            (self.ORANGE, ["/C100", "/C"],
             b"XY: 1,1 = RGB [100] [50.1961] [0]\n"),
            ((0, 0, 0), ["/C", "/SCMYK"],
             b"XY: 1,1 = CMYK [0] [0] [0] [255]\n"),
            # a negative range is used as it is, also on zero
            (self.ORANGE, ["/C-1"], b"XY: 1,1 = RGB [-1] [-0.502] [-0]\n"),
            # difference and primary colour do not touch the listing
            (self.ORANGE, ["/C", "/QK", "/D1"],
             b"XY: 1,1 = RGB [255] [128] [0]\n"),
        ]
        for pixel, args, line in cases:
            with self.subTest(args=args):
                out = self.listing([[pixel]], *args)
                before = b"color_diff = 1,0,0\n" if "/D1" in args else b""
                self.assertEqual(out, before + listing_run(1, 1, line))

    def test_negated_listing(self):
        cases = [
            (["/C", "/N"], b"XY: 1,1 = RGB [0] [127] [255]\n"),
            (["/C", "/N", "/SCMYK"], b"XY: 1,1 = CMYK [255] [128] [0] [255]\n"),
        ]
        for args, line in cases:
            with self.subTest(args=args):
                out = self.listing([[self.ORANGE]], *args)
                self.assertEqual(out, listing_run(1, 1, line, negate=True))

    def test_clip_region_lists_rows_top_to_bottom(self):
        pixels = gradient(5, 4)
        out = self.listing(pixels, "/C", "/XI2", "/YI3", "/WI3", "/HI2")
        lines = b"".join(
            b"XY: %d,%d = RGB [%d] [%d] [%d]\n"
            % ((x + 1, y + 1) + pixels[y][x])
            for y in (2, 3) for x in (1, 2, 3))
        self.assertEqual(out, listing_run(5, 4, lines))
        self.assertEqual(lines.count(b"\n"), 6)

    def test_long_listing_keeps_every_line_in_order(self):
        # Far more lines than the writer gathers before it hands them on.
        pixels = gradient(300, 40)
        out = self.listing(pixels, "/C")
        lines = b"".join(
            b"XY: %d,%d = RGB [%d] [%d] [%d]\n"
            % ((x + 1, y + 1) + pixels[y][x])
            for y in range(40) for x in range(300))
        self.assertEqual(out, listing_run(300, 40, lines))

    def test_existing_output_is_left_alone(self):
        self.write("OUT.TGA", b"not a picture")
        out = self.listing([[self.ORANGE]], "/OOUT", "/C")
        self.assertEqual(out, listing_run(
            1, 1, b"XY: 1,1 = RGB [255] [128] [0]\n"))
        self.assertEqual(self.read("OUT.TGA"), b"not a picture")

    def test_unknown_colour_space(self):
        self.write_input([[(0, 0, 0)]])
        for value in ("HSV", "hsv", "RGBA"):
            with self.subTest(value=value):
                message = b"Unknown color space: " + value.upper().encode()
                self.assertFatal(["/IIN", "/C", "/S" + value], message)


if __name__ == "__main__":
    unittest.main()
