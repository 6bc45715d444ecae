"""Pictures that keep alpha (/A, and merges into 32-bit pictures): the four
rules of laying an input pixel over an output pixel, byte for byte on small
hand-made pictures, the merges a 32-bit frame takes and refuses, and the
same bytes with and without the stage threads."""

import random
import unittest

from pavola_e2e import (MANY_THREADS, PavolaTestCase, pixel_bytes, rows_of, tga_bytes,
                        tga_header)


def picture_of(pixels, width=None):
    """A picture of (r, g, b) pixels, or of (r, g, b, a) ones with 8
    attribute bits, one row unless `width` is given, top row first."""
    width = width or len(pixels)
    return tga_bytes(width, len(pixels) // width, rows_of(pixels, width))


def over(source, s, dest, d):
    """The over operator in whole numbers, as the manual gives it."""
    win, wout = s * 255, d * (255 - s)
    total = win + wout
    colour = tuple((i * win + o * wout + total // 2) // total for i, o in zip(source, dest))
    return colour + ((total + 127) // 255,)


class AlphaRules(PavolaTestCase):

    def merge(self, band, frame, *options):
        self.write("BAND.TGA", band)
        self.write("FRAME.TGA", frame)
        code, out = self.run_pavola("/IBAND.TGA", "/OFRAME.TGA", "/M", *options)
        self.assertEqual(code, 0, out[-300:])
        return self.read("FRAME.TGA")

    def test_an_opaque_output_gets_what_its_24_bit_twin_gets(self):
        colours = [(200, 10, 30), (0, 0, 0), (5, 3, 2), (90, 90, 90), (255, 255, 255)]
        under = [(13, 200, 77), (40, 40, 40), (250, 1, 128), (0, 0, 0), (7, 8, 9)]
        keyed = picture_of(colours)
        with_alpha = picture_of([c + (a,) for c, a in zip(colours, (0, 1, 128, 254, 255))])
        for band, options in ((keyed, ("/T0,0,0,1,40",)), (keyed, ("/G0.3",)),
                              (keyed, ("/U5,3,2,0.2,20", "/T90,90,90,0.7")),
                              (with_alpha, ()), (with_alpha, ("/G0.5",))):
            with self.subTest(options=options, alpha=band is with_alpha):
                twin = self.merge(band, picture_of(under), *options)
                frame = self.merge(band, picture_of([c + (255,) for c in under]), *options)
                self.assertEqual(frame[18:], pixel_bytes(
                    [(p[2], p[1], p[0], 255) for p in zip(*[iter(twin[18:])] * 3)]))

    def test_an_empty_output_takes_the_input_as_it_is(self):
        pixels = [(9, 8, 7, 0), (200, 100, 50, 1), (1, 2, 3, 128), (4, 5, 6, 255)]
        self.write("BAND.TGA", picture_of(pixels))
        code, out = self.run_pavola("/IBAND.TGA", "/OOUT.TGA", "/A")
        self.assertEqual(code, 0, out)
        self.assertEqual(self.read("OUT.TGA"), picture_of(pixels))
        # A sprite on black keyed into real transparency, and a half key.
        self.write("SPRITE.TGA", picture_of([(0, 0, 0), (10, 20, 30), (1, 1, 1)]))
        for key, first in (("/T0,0,0", 0), ("/T0,0,0,0.5", 128)):
            with self.subTest(key=key):
                code, out = self.run_pavola("/ISPRITE.TGA", "/OOUT.TGA", "/A", "/R", key)
                self.assertEqual(code, 0, out)
                self.assertEqual(self.read("OUT.TGA")[18:],
                                 pixel_bytes([(0, 0, 0, first), (10, 20, 30, 255), (1, 1, 1, 255)]))

    def test_a_new_picture_is_transparent_black_outside_the_target(self):
        self.write("BAND.TGA", picture_of([(1, 2, 3)]))
        code, out = self.run_pavola("/IBAND.TGA", "/OOUT.TGA", "/A", "/WO3", "/HO2", "/XO2",
                                    "/YO2")
        self.assertEqual(code, 0, out)
        self.assertEqual(self.read("OUT.TGA")[18:],
                         bytes(4 * 4) + pixel_bytes([(1, 2, 3, 255)]) + bytes(4))

    def test_a_fully_transparent_input_pixel_leaves_the_output_as_it_was(self):
        under = [(10, 20, 30, 100), (40, 50, 60, 1), (70, 80, 90, 254)]
        for band, options in ((picture_of([(0, 0, 0)] * 3), ("/T0,0,0",)),
                              (picture_of([(9, 9, 9)] * 3), ("/G1",)),
                              (picture_of([(9, 9, 9, 0)] * 3), ())):
            with self.subTest(options=options):
                frame = self.merge(band, picture_of(under), *options)
                self.assertEqual(frame, picture_of(under))

    def test_other_pixels_follow_the_over_operator(self):
        cases = [((255, 0, 0, 128), (0, 0, 0, 128)), ((10, 200, 30, 1), (250, 5, 60, 254)),
                 ((0, 0, 0, 254), (255, 255, 255, 1)), ((17, 34, 51, 77), (68, 85, 102, 99)),
                 ((255, 255, 255, 255), (0, 0, 0, 3))]
        frame = self.merge(picture_of([c for c, _ in cases]),
                           picture_of([u for _, u in cases]))
        self.assertEqual(frame[18:], pixel_bytes([over(c[:3], c[3], u[:3], u[3]) for c, u in cases]))
        self.assertEqual(over((255, 0, 0), 128, (0, 0, 0), 128), (170, 0, 0, 192))
        # A key's transparency first makes the opacity byte: 0.5 of 255 is 128.
        frame = self.merge(picture_of([(40, 40, 40)]), picture_of([(200, 0, 0, 100)]),
                           "/T40,40,40,0.5")
        self.assertEqual(frame[18:], pixel_bytes([over((40, 40, 40), 128, (200, 0, 0), 100)]))

    def test_colour_stages_leave_alpha_to_the_blend(self):
        pixels = [(200, 100, 50, 0), (10, 20, 30, 128), (0, 0, 0, 255)]
        self.write("BAND.TGA", picture_of(pixels))
        for option, colour in (("/N", lambda r, g, b: (255 - r, 255 - g, 255 - b)),
                               ("/QG", lambda r, g, b: (g, g, g))):
            with self.subTest(option=option):
                code, out = self.run_pavola("/IBAND.TGA", "/OOUT.TGA", "/A", "/R", option)
                self.assertEqual(code, 0, out)
                self.assertEqual(self.read("OUT.TGA")[18:],
                                 pixel_bytes([colour(*p[:3]) + (p[3],) for p in pixels]))


class AlphaMerges(PavolaTestCase):

    def test_a_32_bit_frame_stays_32_bit_without_a(self):
        # A colour map of two 24-bit entries lies between the id and the pixels.
        head = tga_header(2, 1, bits=32, descriptor=0x28, id_length=3, color_map_type=1,
                          color_map=(0, 2, 24)) + b"ID!"
        frame = head + b"\7" * 6 + pixel_bytes([(1, 1, 1, 0), (2, 2, 2, 50)])
        self.write("FRAME.TGA", frame)
        self.write("BAND.TGA", picture_of([(9, 8, 7)]))
        code, out = self.run_pavola("/IBAND.TGA", "/OFRAME.TGA", "/M", "/XO2")
        self.assertEqual(code, 0, out)
        self.assertEqual(self.read("FRAME.TGA"),
                         frame[:-8] + pixel_bytes([(1, 1, 1, 0), (9, 8, 7, 255)]))

    def test_a_with_a_frame_without_alpha_is_refused(self):
        frame = picture_of([(1, 2, 3)] * 2)
        self.write("FRAME.TGA", frame)
        self.write("BAND.TGA", picture_of([(9, 8, 7)]))
        self.assertFatal(["/IBAND.TGA", "/OFRAME.TGA", "/M", "/A"],
                         b"Can not merge into TGA file <FRAME.TGA>: it has no alpha to keep, "
                         b"use /R to replace it",
                         before=b"Read input file [1x1] BAND.TGA\n")
        self.assertEqual(self.read("FRAME.TGA"), frame)

    def test_bands_assembled_into_a_new_frame_are_their_own_bytes(self):
        rows = [[(x * 40, y * 60, 7, (x * 70 + y * 30) % 256) for x in range(5)]
                for y in range(4)]
        for y in range(4):
            band = tga_header(5, 4, y_origin=y, bits=32, descriptor=0x28) + pixel_bytes(rows[y])
            self.write("BAND%d.TGA" % y, band)
            code, out = self.run_pavola("/IBAND%d.TGA" % y, "/OFRAME.TGA", "/M", "/A")
            self.assertEqual(code, 0, out)
        self.assertEqual(self.read("FRAME.TGA"),
                         picture_of([p for row in rows for p in row], width=5))


class AlphaThreads(PavolaTestCase):

    def run_both(self, args, files):
        """The files left on many stage threads, and on one."""
        results = []
        for threads in (MANY_THREADS, 1):
            code, out, _, left = self.run_on_threads(args, files, threads)
            self.assertEqual(code, 0, out[-300:])
            results.append(left)
        return results

    def test_the_over_is_the_same_on_any_number_of_threads(self):
        rng = random.Random(7)
        width, height = 1500, 24

        def noise(alpha):
            return [(rng.randrange(256), rng.randrange(256), rng.randrange(256),
                     rng.choice((0, 255, rng.randrange(256))) if alpha else 255)
                    for _ in range(width * height)]
        band, frame = picture_of(noise(True), width), picture_of(noise(True), width)
        for options in ((), ("/T0,0,0,1,60",), ("/QC",), ("/G0.4", "/N")):
            with self.subTest(options=options):
                threaded, single = self.run_both(
                    ["/IBAND.TGA", "/OFRAME.TGA", "/M", *options],
                    {"BAND.TGA": band, "FRAME.TGA": frame})
                self.assertEqual(threaded, single)


if __name__ == "__main__":
    unittest.main()
