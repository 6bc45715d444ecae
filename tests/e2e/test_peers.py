"""pavola against real peers: POV-Ray renders a frame whole and in bands and
pavola merges the bands back into the frame; ImageMagick reads what pavola
writes, stored top row first and bottom row first."""

import os
import shutil
import struct
import subprocess
import tempfile
import unittest

from pavola_e2e import PavolaTestCase, gradient, tga_bytes


def has_imagemagick():
    # A stand-in `convert` that is not ImageMagick must not count.
    if not shutil.which("convert"):
        return False
    try:
        proc = subprocess.run(["convert", "-version"], capture_output=True, timeout=60)
    except (OSError, subprocess.SubprocessError):
        return False
    return proc.returncode == 0 and proc.stdout.startswith(b"Version: ImageMagick")


WIDTH, HEIGHT = 64, 48
ROW_BYTES = WIDTH * 3
PIXEL_BYTES = ROW_BYTES * HEIGHT
# Bands of uneven heights, as +SR and +ER take them (rows counted from 1).
BANDS = [(1, 13), (14, 30), (31, 48)]

# A background that is nowhere black, so that the extent scan of a partial
# band finds its full width.
SCENE = """
camera { location <0, 1.5, -4> look_at <0, 0.6, 0> }
light_source { <3, 5, -3> color rgb 1 }
background { color rgb <0.1, 0.2, 0.4> }
plane { y, 0 pigment { checker color rgb 1 color rgb <0.8, 0.1, 0.1> } }
sphere { <0, 0.8, 0>, 0.8 pigment { color rgb <0.2, 0.9, 0.3> } finish { phong 0.8 } }
"""


def povray(directory, scene, output, width, height, *options):
    """Renders `scene` in `directory` with antialiasing off and no display;
    the file's bytes."""
    proc = subprocess.run(
        ["povray", "+I" + scene, "+O" + output, "+W%d" % width, "+H%d" % height,
         "-A", "Display=off", "-V", "-GA", *options],
        cwd=directory, capture_output=True, timeout=120)
    if proc.returncode != 0:
        raise AssertionError("povray failed: " + proc.stderr.decode(errors="replace"))
    with open(os.path.join(directory, output), "rb") as f:
        return f.read()


def render(directory, output, *extra):
    """The scene as an uncompressed TGA."""
    return povray(directory, "scene.pov", output, WIDTH, HEIGHT, "+FT", *extra)


def header_fields(data):
    """xOrigin, yOrigin, width, height, bits per pixel, descriptor."""
    return struct.unpack("<HHHHBB", data[8:18])


def old_style_partial(band, first, last):
    """A band as older POV-Ray versions wrote it: the Y origin names the
    band's first row, and the file ends after its last row."""
    head = bytearray(band[:18])
    struct.pack_into("<H", head, 10, first - 1)
    rows = band[18 + (first - 1) * ROW_BYTES:18 + last * ROW_BYTES]
    return bytes(head) + rows


@unittest.skipUnless(shutil.which("povray"), "povray is not installed")
class PovrayBands(PavolaTestCase):
    """The bands are rendered once; each test merges copies of them."""

    @classmethod
    def setUpClass(cls):
        cls._renders = tempfile.TemporaryDirectory(prefix="pavola-pov-")
        where = cls._renders.name
        with open(os.path.join(where, "scene.pov"), "w") as f:
            f.write(SCENE)
        cls.full = render(where, "full.tga")
        cls.bands = [render(where, "band%d.tga" % n, "+SR%d" % first, "+ER%d" % last)
                     for n, (first, last) in enumerate(BANDS, 1)]

    @classmethod
    def tearDownClass(cls):
        cls._renders.cleanup()

    def assertIsTheFullRender(self, frame):
        self.assertEqual(header_fields(frame), (0, 0, WIDTH, HEIGHT, 24, 0x20))
        self.assertEqual(len(frame), 18 + PIXEL_BYTES)
        self.assertEqual(frame[18:], self.full[18:18 + PIXEL_BYTES])

    def test_band_files_hold_the_whole_frame(self):
        # What the merges below rely on: POV-Ray 3.7 writes a band as a full
        # picture (whole-frame header, origin 0,0, top row first), black
        # outside the band, with a TGA 2.0 footer after the pixels.
        self.assertEqual(header_fields(self.full), (0, 0, WIDTH, HEIGHT, 24, 0x20))
        self.assertEqual(self.full[:3], b"\0\0\2")
        for (first, last), band in zip(BANDS, self.bands):
            with self.subTest(band=(first, last)):
                self.assertEqual(band[:18], self.full[:18])
                self.assertGreater(len(band), 18 + PIXEL_BYTES)
                self.assertTrue(band.endswith(b"TRUEVISION-XFILE.\0"))
                for row in range(HEIGHT):
                    stored = band[18 + row * ROW_BYTES:18 + (row + 1) * ROW_BYTES]
                    if first - 1 <= row < last:
                        self.assertEqual(stored, self.full[18 + row * ROW_BYTES:
                                                          18 + (row + 1) * ROW_BYTES])
                    else:
                        self.assertEqual(stored, bytes(ROW_BYTES), "row %d" % row)

    def test_full_size_bands_merge_with_clip_switches(self):
        # The middle band comes first and creates the frame; the others are
        # merged into it in place.
        for n in (2, 1, 3):
            first, last = BANDS[n - 1]
            self.write("band%d.tga" % n, self.bands[n - 1])
            code, out = self.run_pavola("/Iband%d.tga" % n, "/OFRAME.TGA", "/M",
                                        "/YI%d" % first, "/HI%d" % (last - first + 1),
                                        "/YO%d" % first)
            self.assertEqual(code, 0, out)
            opening = (b"Creating a new Output file FRAME.TGA\n" if n == 2 else
                       b"Modify an existing Output file [64x48] FRAME.TGA\n")
            self.assertIn(opening + b"Merging picture [64x%d] at X:1, Y:%d in [64x48]\n"
                          % (last - first + 1, first), out)
        self.assertIsTheFullRender(self.read("FRAME.TGA"))

    def test_old_style_partial_bands_merge_without_clip_switches(self):
        # The partial test and the extent scan find each band's rows.
        for n, (first, last) in enumerate(BANDS, 1):
            self.write("part%d.tga" % n, old_style_partial(self.bands[n - 1], first, last))
            code, out = self.run_pavola("/Ipart%d.tga" % n, "/OFRAME.TGA", "/M")
            self.assertEqual(code, 0, out)
            self.assertIn(b"Partial Pov file detected [64x%d] at X:1, Y:%d\n"
                          % (last - first + 1, first), out)
        self.assertIsTheFullRender(self.read("FRAME.TGA"))


def flipped(rows):
    return list(reversed(rows))


def negated(rows):
    return [[(255 - r, 255 - g, 255 - b) for r, g, b in row] for row in rows]


def clip(rows, x, y, width, height):
    """The clip at 1-based column x, row y."""
    return [row[x - 1:x - 1 + width] for row in rows[y - 1:y - 1 + height]]


def placed(rows, x, y, width, height, canvas_width, canvas_height):
    """The clip at its own place on a black canvas."""
    canvas = [[(0, 0, 0)] * canvas_width for _ in range(canvas_height)]
    for k, row in enumerate(clip(rows, x, y, width, height)):
        canvas[y - 1 + k][x - 1:x - 1 + width] = row
    return canvas


@unittest.skipUnless(has_imagemagick(), "ImageMagick is not installed")
class ImageMagickReadsOutput(PavolaTestCase):
    PICTURE = gradient(7, 5)

    def magick_rows(self, name, width):
        """The picture as ImageMagick sees it, rows top to bottom. ImageMagick
        keeps a TGA's rows in stored order and applies the stored origin
        only on -auto-orient."""
        proc = subprocess.run(["convert", name, "-auto-orient", "-depth", "8", "rgb:-"],
                              cwd=self.dir, capture_output=True, timeout=60)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        data = proc.stdout
        return [[tuple(data[at + i:at + i + 3]) for i in range(0, width * 3, 3)]
                for at in range(0, len(data), width * 3)]

    def test_outputs_in_either_row_order(self):
        p = self.PICTURE
        cases = [
            # (input stored top row first, switches, picture meant, its width)
            (True, [], p, 7),
            (True, ["/L"], p, 7),
            (False, [], p, 7),
            (False, ["/L"], p, 7),
            (True, ["/XI2", "/YI2", "/WI4", "/HI3"], clip(p, 2, 2, 4, 3), 4),
            (False, ["/XI2", "/YI2", "/WI4", "/HI3", "/L"], clip(p, 2, 2, 4, 3), 4),
            (True, ["/N", "/L"], negated(p), 7),
            (True, ["/M", "/XI3", "/YI2", "/WI3", "/HI2"], placed(p, 3, 2, 3, 2, 7, 5), 7),
            (False, ["/M", "/XI3", "/YI2", "/WI3", "/HI2", "/L"],
             placed(p, 3, 2, 3, 2, 7, 5), 7),
        ]
        for top_down, switches, meant, width in cases:
            with self.subTest(top_down=top_down, switches=switches):
                stored = p if top_down else flipped(p)
                self.write("in.tga", tga_bytes(7, 5, stored,
                                               descriptor=0x20 if top_down else 0))
                self.assertEqual(self.magick_rows("in.tga", 7), p)
                code, out = self.run_pavola("/Iin.tga", "/Oout.tga", "/R", *switches)
                self.assertEqual(code, 0, out)
                self.assertEqual(self.magick_rows("out.tga", width), meant)


if __name__ == "__main__":
    unittest.main()
