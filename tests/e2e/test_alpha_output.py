"""Pictures that keep alpha (/A, and merges into 32-bit pictures): the four
rules of laying an input pixel over an output pixel, byte for byte on small
hand-made pictures, the merges a 32-bit frame takes and refuses, and the
same bytes with and without the stage threads."""

import os
import random
import subprocess
import unittest

from pavola_e2e import PAVOLA, PavolaTestCase, tga_header

FAULTS = os.environ.get("PAVOLA_FAULTS", "")
PROCESSORS = sorted(os.sched_getaffinity(0))


def bgra(pixels):
    """Stored bytes of (r, g, b, a) pixels."""
    return b"".join(bytes((b, g, r, a)) for r, g, b, a in pixels)


def bgr(pixels):
    return b"".join(bytes((b, g, r)) for r, g, b in pixels)


def rgba_picture(pixels, width=None, **header):
    """A 32-bit picture with 8 attribute bits, top row first."""
    width = width or len(pixels)
    return tga_header(width, len(pixels) // width, bits=32, descriptor=0x28, **header) + bgra(
        pixels)


def rgb_picture(pixels, width=None, **header):
    width = width or len(pixels)
    return tga_header(width, len(pixels) // width, **header) + bgr(pixels)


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
        keyed = rgb_picture(colours)
        with_alpha = rgba_picture([c + (a,) for c, a in zip(colours, (0, 1, 128, 254, 255))])
        for band, options in ((keyed, ("/T0,0,0,1,40",)), (keyed, ("/G0.3",)),
                              (keyed, ("/U5,3,2,0.2,20", "/T90,90,90,0.7")),
                              (with_alpha, ()), (with_alpha, ("/G0.5",))):
            with self.subTest(options=options, alpha=band is with_alpha):
                twin = self.merge(band, rgb_picture(under), *options)
                frame = self.merge(band, rgba_picture([c + (255,) for c in under]), *options)
                self.assertEqual(frame[18:], bgra(
                    [(p[2], p[1], p[0], 255) for p in zip(*[iter(twin[18:])] * 3)]))

    def test_an_empty_output_takes_the_input_as_it_is(self):
        pixels = [(9, 8, 7, 0), (200, 100, 50, 1), (1, 2, 3, 128), (4, 5, 6, 255)]
        self.write("BAND.TGA", rgba_picture(pixels))
        code, out = self.run_pavola("/IBAND.TGA", "/OOUT.TGA", "/A")
        self.assertEqual(code, 0, out)
        self.assertEqual(self.read("OUT.TGA"), rgba_picture(pixels))
        # A sprite on black keyed into real transparency, and a half key.
        self.write("SPRITE.TGA", rgb_picture([(0, 0, 0), (10, 20, 30), (1, 1, 1)]))
        for key, first in (("/T0,0,0", 0), ("/T0,0,0,0.5", 128)):
            with self.subTest(key=key):
                code, out = self.run_pavola("/ISPRITE.TGA", "/OOUT.TGA", "/A", "/R", key)
                self.assertEqual(code, 0, out)
                self.assertEqual(self.read("OUT.TGA")[18:],
                                 bgra([(0, 0, 0, first), (10, 20, 30, 255), (1, 1, 1, 255)]))

    def test_a_new_picture_is_transparent_black_outside_the_target(self):
        self.write("BAND.TGA", rgb_picture([(1, 2, 3)]))
        code, out = self.run_pavola("/IBAND.TGA", "/OOUT.TGA", "/A", "/WO3", "/HO2", "/XO2",
                                    "/YO2")
        self.assertEqual(code, 0, out)
        self.assertEqual(self.read("OUT.TGA")[18:],
                         bytes(4 * 4) + bgra([(1, 2, 3, 255)]) + bytes(4))

    def test_a_fully_transparent_input_pixel_leaves_the_output_as_it_was(self):
        under = [(10, 20, 30, 100), (40, 50, 60, 1), (70, 80, 90, 254)]
        for band, options in ((rgb_picture([(0, 0, 0)] * 3), ("/T0,0,0",)),
                              (rgb_picture([(9, 9, 9)] * 3), ("/G1",)),
                              (rgba_picture([(9, 9, 9, 0)] * 3), ())):
            with self.subTest(options=options):
                frame = self.merge(band, rgba_picture(under), *options)
                self.assertEqual(frame, rgba_picture(under))

    def test_other_pixels_follow_the_over_operator(self):
        cases = [((255, 0, 0, 128), (0, 0, 0, 128)), ((10, 200, 30, 1), (250, 5, 60, 254)),
                 ((0, 0, 0, 254), (255, 255, 255, 1)), ((17, 34, 51, 77), (68, 85, 102, 99)),
                 ((255, 255, 255, 255), (0, 0, 0, 3))]
        frame = self.merge(rgba_picture([c for c, _ in cases]),
                           rgba_picture([u for _, u in cases]))
        self.assertEqual(frame[18:], bgra([over(c[:3], c[3], u[:3], u[3]) for c, u in cases]))
        self.assertEqual(over((255, 0, 0), 128, (0, 0, 0), 128), (170, 0, 0, 192))
        # A key's transparency first makes the opacity byte: 0.5 of 255 is 128.
        frame = self.merge(rgb_picture([(40, 40, 40)]), rgba_picture([(200, 0, 0, 100)]),
                           "/T40,40,40,0.5")
        self.assertEqual(frame[18:], bgra([over((40, 40, 40), 128, (200, 0, 0), 100)]))

    def test_colour_stages_leave_alpha_to_the_blend(self):
        pixels = [(200, 100, 50, 0), (10, 20, 30, 128), (0, 0, 0, 255)]
        self.write("BAND.TGA", rgba_picture(pixels))
        for option, colour in (("/N", lambda r, g, b: (255 - r, 255 - g, 255 - b)),
                               ("/QG", lambda r, g, b: (g, g, g))):
            with self.subTest(option=option):
                code, out = self.run_pavola("/IBAND.TGA", "/OOUT.TGA", "/A", "/R", option)
                self.assertEqual(code, 0, out)
                self.assertEqual(self.read("OUT.TGA")[18:],
                                 bgra([colour(*p[:3]) + (p[3],) for p in pixels]))


class AlphaMerges(PavolaTestCase):

    def test_a_32_bit_frame_stays_32_bit_without_a(self):
        head = tga_header(2, 1, bits=32, descriptor=0x28, id_length=3, color_map_type=1) + (
            b"ID!")
        # A colour map of two 24-bit entries lies between the id and the pixels.
        head = bytearray(head)
        head[5:8] = bytes((2, 0, 24))
        frame = bytes(head) + b"\7" * 6 + bgra([(1, 1, 1, 0), (2, 2, 2, 50)])
        self.write("FRAME.TGA", frame)
        self.write("BAND.TGA", rgb_picture([(9, 8, 7)]))
        code, out = self.run_pavola("/IBAND.TGA", "/OFRAME.TGA", "/M", "/XO2")
        self.assertEqual(code, 0, out)
        self.assertEqual(self.read("FRAME.TGA"),
                         frame[:-8] + bgra([(1, 1, 1, 0), (9, 8, 7, 255)]))

    def test_a_with_a_frame_without_alpha_is_refused(self):
        frame = rgb_picture([(1, 2, 3)] * 2)
        self.write("FRAME.TGA", frame)
        self.write("BAND.TGA", rgb_picture([(9, 8, 7)]))
        self.assertFatal(["/IBAND.TGA", "/OFRAME.TGA", "/M", "/A"],
                         b"Can not merge into TGA file <FRAME.TGA>: it has no alpha to keep, "
                         b"use /R to replace it",
                         before=b"Read input file [1x1] BAND.TGA\n")
        self.assertEqual(self.read("FRAME.TGA"), frame)

    def test_bands_assembled_into_a_new_frame_are_their_own_bytes(self):
        rows = [[(x * 40, y * 60, 7, (x * 70 + y * 30) % 256) for x in range(5)]
                for y in range(4)]
        for y in range(4):
            band = tga_header(5, 4, y_origin=y, bits=32, descriptor=0x28) + bgra(rows[y])
            self.write("BAND%d.TGA" % y, band)
            code, out = self.run_pavola("/IBAND%d.TGA" % y, "/OFRAME.TGA", "/M", "/A")
            self.assertEqual(code, 0, out)
        self.assertEqual(self.read("FRAME.TGA"),
                         rgba_picture([p for row in rows for p in row], width=5))


@unittest.skipUnless(os.path.exists(FAULTS), "no fault-injection library")
@unittest.skipUnless(len(PROCESSORS) > 1, "one processor: no threads to compare")
class AlphaThreads(PavolaTestCase):

    def run_both(self, args, files):
        """The files left with the stage threads forced on, and on one
        processor."""
        results = []
        for threaded in (True, False):
            for name, data in files.items():
                self.write(name, data)
            env = dict(os.environ, ASAN_OPTIONS="verify_asan_link_order=0")
            if threaded:
                # No load to count: every processor may take a worker.
                env.update(LD_PRELOAD=FAULTS, PAVOLA_FAULT="open:1:EACCES@loadavg",
                           PAVOLA_FAULT_STDOUT="0")
            proc = subprocess.run(
                [PAVOLA, *args], cwd=self.dir, env=env, capture_output=True, timeout=60,
                preexec_fn=None if threaded else lambda: os.sched_setaffinity(0, {PROCESSORS[0]}))
            self.assertEqual(proc.returncode, 0, proc.stdout[-300:])
            results.append({n: self.read(n) for n in sorted(os.listdir(self.dir))})
        return results

    def test_the_over_is_the_same_on_any_number_of_threads(self):
        rng = random.Random(7)
        width, height = 1500, 24

        def noise(alpha):
            return [(rng.randrange(256), rng.randrange(256), rng.randrange(256),
                     rng.choice((0, 255, rng.randrange(256))) if alpha else 255)
                    for _ in range(width * height)]
        band, frame = rgba_picture(noise(True), width), rgba_picture(noise(True), width)
        for options in ((), ("/T0,0,0,1,60",), ("/QC",), ("/G0.4", "/N")):
            with self.subTest(options=options):
                threaded, single = self.run_both(
                    ["/IBAND.TGA", "/OFRAME.TGA", "/M", *options],
                    {"BAND.TGA": band, "FRAME.TGA": frame})
                self.assertEqual(threaded, single)


if __name__ == "__main__":
    unittest.main()
