"""TGA files that no one here made: Pillow, ImageMagick, netpbm and POV-Ray
write every kind they can, pavola copies each into a new picture, and the
copy must hold what Pillow decodes from the same file (colours with alpha
laid over black by it). A POV-Ray sprite with alpha is merged onto a
picture, and compressed POV-Ray bands are put together into their frame."""

import math
import os
import shutil
import struct
import subprocess
import tempfile
import unittest
from fractions import Fraction

from pavola_e2e import PavolaTestCase, gradient, import_pillow, pixels_of, tga_bytes
from test_peers import has_imagemagick, povray

Image = import_pillow()

needs_pillow = unittest.skipUnless(Image is not None, "Pillow is not installed")

W, H = 7, 5


def over(colour, alpha, beneath):
    """A colour of opacity `alpha` over `beneath`, as pavola blends it."""
    if alpha == 255:
        return tuple(colour)
    a = 1.0 - 1.0 * alpha / 255.0
    w = 1.0 - a
    return tuple(math.floor(Fraction(i) * Fraction(w) + Fraction(o) * Fraction(a))
                 for i, o in zip(colour, beneath))


def pillow_rows(path):
    """The picture Pillow decodes, rows top to bottom, over black."""
    im = Image.open(path)
    im.load()
    if im.mode == "P":
        im = im.convert("RGBA" if im.palette.mode == "RGBA" else "RGB")
    if im.mode == "LA":
        im = im.convert("RGBA")
    width, height = im.size
    data = list(im.getdata())
    if im.mode == "RGBA":
        data = [over(px[:3], px[3], (0, 0, 0)) for px in data]
    else:
        data = [tuple(px[:3]) if isinstance(px, tuple) else (px, px, px) for px in data]
    return [data[y * width:(y + 1) * width] for y in range(height)]


def source_picture():
    """An RGBA picture with every alpha from clear to opaque in it."""
    im = Image.new("RGBA", (W, H))
    im.putdata([(r, g, b, (x * 40 + y * 30) % 256 if (x + y) % 3 else 255)
                for y, row in enumerate(gradient(W, H)) for x, (r, g, b) in enumerate(row)])
    return im


class PeerFileCase(PavolaTestCase):
    def assertCopiesAsPillowDecodes(self, name):
        code, out = self.run_pavola("/I" + name, "/Ocopy.tga", "/R")
        self.assertEqual(code, 0, out)
        copy = self.read("copy.tga")
        meant = pillow_rows(self.path(name))
        width, height = len(meant[0]), len(meant)
        self.assertEqual(copy[:18], tga_bytes(width, height)[:18])
        self.assertEqual(pixels_of(copy, width), meant)


@needs_pillow
class PillowFiles(PeerFileCase):
    def test_every_mode_pillow_writes(self):
        src = source_picture()
        pictures = {"RGB": src.convert("RGB"), "RGBA": src, "L": src.convert("L"),
                    "LA": src.convert("LA"), "P": src.convert("RGB").quantize(16)}
        for mode, im in pictures.items():
            for rle in (False, True):
                for orientation in (-1, 1):
                    with self.subTest(mode=mode, rle=rle, orientation=orientation):
                        im.save(self.path("pil.tga"), rle=rle, orientation=orientation,
                                id_section=b"written by Pillow" if orientation > 0 else b"")
                        self.assertCopiesAsPillowDecodes("pil.tga")


@needs_pillow
@unittest.skipUnless(has_imagemagick(), "ImageMagick is not installed")
class ImageMagickFiles(PeerFileCase):
    def convert(self, source, *args):
        proc = subprocess.run(["convert", source, *args, "im.tga"], cwd=self.dir,
                              capture_output=True, timeout=60)
        self.assertEqual(proc.returncode, 0, proc.stderr)

    def test_every_kind_imagemagick_writes(self):
        src = source_picture()
        src.save(self.path("rgba.png"))
        src.convert("RGB").save(self.path("rgb.png"))
        cases = [
            ("rgb.png", []), ("rgb.png", ["-compress", "RLE"]),
            ("rgb.png", ["-orient", "TopLeft"]),
            ("rgb.png", ["-orient", "TopLeft", "-compress", "RLE"]),
            ("rgb.png", ["-depth", "5"]),
            ("rgb.png", ["-type", "Grayscale"]),
            ("rgb.png", ["-type", "Grayscale", "-compress", "RLE"]),
            ("rgb.png", ["-type", "Palette"]), ("rgb.png", ["-type", "Palette", "-compress", "RLE"]),
            ("rgba.png", []), ("rgba.png", ["-compress", "RLE"]),
            ("rgba.png", ["-type", "GrayscaleAlpha"]),
        ]
        for source, args in cases:
            with self.subTest(source=source, args=args):
                self.convert(source, *args)
                self.assertCopiesAsPillowDecodes("im.tga")

    def test_imagemagick_6_labels_top_first_rows_bottom_up(self):
        # Without -orient TopLeft ImageMagick 6 stores the top row first
        # and says the rows are stored bottom row first: pavola, like Pillow,
        # believes the header and the copy comes out upside down.
        src = source_picture().convert("RGB")
        src.save(self.path("rgb.png"))
        top_down = [list(src.getdata())[y * W:(y + 1) * W] for y in range(H)]
        for args, meant in (([], top_down[::-1]), (["-orient", "TopLeft"], top_down)):
            with self.subTest(args=args):
                self.convert("rgb.png", *args)
                code, out = self.run_pavola("/Iim.tga", "/Ocopy.tga", "/R")
                self.assertEqual(code, 0, out)
                self.assertEqual(pixels_of(self.read("copy.tga"), W), meant)


def ppm_rows(data):
    """The rows of a binary PPM, scaled to 8 bits as floor(v * 255 / maxval)."""
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    width, height, maxval = (int(f) for f in fields[1:])
    body = data[at + 1:]
    values = [v * 255 // maxval for v in body[:width * height * 3]]
    px = [tuple(values[i:i + 3]) for i in range(0, len(values), 3)]
    return [px[y * width:(y + 1) * width] for y in range(height)]


@needs_pillow
@unittest.skipUnless(shutil.which("ppmtotga"), "netpbm is not installed")
class NetpbmFiles(PeerFileCase):
    def ppmtotga(self, source, *options):
        with open(self.path(source), "rb") as f, open(self.path("pbm.tga"), "wb") as out:
            proc = subprocess.run(["ppmtotga", *options], stdin=f, stdout=out,
                                  stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(proc.returncode, 0, proc.stderr)

    def test_every_kind_ppmtotga_writes(self):
        src = source_picture().convert("RGB")
        src.save(self.path("rgb.ppm"))
        many = Image.new("RGB", (W * 8, H * 8))  # more than 256 colours
        many.putdata([(x * 4, y * 6, (x * y) % 256) for y in range(H * 8) for x in range(W * 8)])
        many.save(self.path("many.ppm"))
        src.convert("L").save(self.path("grey.pgm"))
        cases = [("rgb.ppm", []), ("rgb.ppm", ["-norle"]), ("rgb.ppm", ["-rgb"]),
                 ("rgb.ppm", ["-rgb", "-norle"]), ("rgb.ppm", ["-cmap"]),
                 ("many.ppm", []), ("grey.pgm", ["-mono"]), ("grey.pgm", ["-mono", "-norle"])]
        for source, options in cases:
            with self.subTest(source=source, options=options):
                self.ppmtotga(source, *options)
                self.assertCopiesAsPillowDecodes("pbm.tga")

    @unittest.skipUnless(shutil.which("tgatoppm"), "tgatoppm is not installed")
    def test_fifteen_bit_colour_maps(self):
        # Pillow reads no 15-bit map entries; netpbm's own reader is the
        # reference for the maps ppmtotga -cmap16 writes.
        source_picture().convert("RGB").save(self.path("rgb.ppm"))
        for options in (["-cmap16"], ["-cmap16", "-norle"]):
            with self.subTest(options=options):
                self.ppmtotga("rgb.ppm", *options)
                proc = subprocess.run(["tgatoppm", "pbm.tga"], cwd=self.dir,
                                      capture_output=True, timeout=60)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                code, out = self.run_pavola("/Ipbm.tga", "/Ocopy.tga", "/R")
                self.assertEqual(code, 0, out)
                self.assertEqual(pixels_of(self.read("copy.tga"), W), ppm_rows(proc.stdout))


# A sphere half see-through in front of nothing: with +UA its alpha runs
# from clear (the background) through partial to opaque.
SPRITE = """
camera { location <0, 1.5, -4> look_at <0, 0.6, 0> }
light_source { <3, 5, -3> color rgb 1 }
sphere { <0, 0.8, 0>, 0.8 pigment { color rgbt <0.2, 0.9, 0.3, 0.4> } finish { phong 0.8 } }
sphere { <0.9, 0.5, -0.5>, 0.4 pigment { color rgb <0.9, 0.2, 0.1> } }
plane { y, 0 pigment { checker color rgb 1 color rgb <0.8, 0.1, 0.1> } }
"""
SPRITE_W, SPRITE_H = 40, 30
BANDS = [(1, 9), (10, 22), (23, 30)]


def sprite(directory, output, *options):
    return povray(directory, "sprite.pov", output, SPRITE_W, SPRITE_H, *options)


@needs_pillow
@unittest.skipUnless(shutil.which("povray"), "povray is not installed")
class PovrayFiles(PeerFileCase):
    @classmethod
    def setUpClass(cls):
        cls._renders = tempfile.TemporaryDirectory(prefix="pavola-pov-")
        where = cls._renders.name
        with open(os.path.join(where, "sprite.pov"), "w") as f:
            f.write(SPRITE)
        cls.renders = {flags: sprite(where, "r.tga", *flags)
                       for flags in (("+FT",), ("+FC",), ("+FT", "+UA"), ("+FC", "+UA"))}
        cls.bands = [sprite(where, "band.tga", "+FC", "+SR%d" % first, "+ER%d" % last)
                     for first, last in BANDS]

    @classmethod
    def tearDownClass(cls):
        cls._renders.cleanup()

    def test_every_kind_povray_writes(self):
        for flags, data in self.renders.items():
            with self.subTest(flags=flags):
                self.write("pov.tga", data)
                self.assertCopiesAsPillowDecodes("pov.tga")

    def test_sprite_merged_by_its_alpha(self):
        sprite = self.renders[("+FT", "+UA")]
        self.assertEqual(sprite[16:18], b"\x20\x28")  # 32 bits, 8 of them alpha
        self.write("sprite.tga", sprite)
        im = Image.open(self.path("sprite.tga"))
        rgba = list(im.getdata())
        alphas = {px[3] for px in rgba}
        self.assertTrue({0, 255} <= alphas and len(alphas) > 2, "no partial alpha")
        beneath = gradient(SPRITE_W + 4, SPRITE_H + 3)
        self.write("scene.tga", tga_bytes(SPRITE_W + 4, SPRITE_H + 3, beneath))
        code, out = self.run_pavola("/Isprite.tga", "/Oscene.tga", "/M", "/XO3", "/YO2")
        self.assertEqual(code, 0, out)
        meant = [list(row) for row in beneath]
        for y in range(SPRITE_H):
            for x in range(SPRITE_W):
                px = rgba[y * SPRITE_W + x]
                meant[y + 1][x + 2] = over(px[:3], px[3], beneath[y + 1][x + 2])
        self.assertEqual(self.read("scene.tga"), tga_bytes(SPRITE_W + 4, SPRITE_H + 3, meant))

    def test_compressed_bands_make_the_whole_frame(self):
        for n in (2, 1, 3):
            first, last = BANDS[n - 1]
            self.write("band.tga", self.bands[n - 1])
            code, out = self.run_pavola("/Iband.tga", "/OFRAME.TGA", "/M", "/YI%d" % first,
                                        "/HI%d" % (last - first + 1), "/YO%d" % first)
            self.assertEqual(code, 0, out)
        whole = pillow_rows_of(self, self.renders[("+FC",)])
        frame = self.read("FRAME.TGA")
        self.assertEqual(frame[:18], tga_bytes(SPRITE_W, SPRITE_H)[:18])
        self.assertEqual(pixels_of(frame, SPRITE_W), whole)


def pillow_rows_of(case, data):
    case.write("whole.tga", data)
    return pillow_rows(case.path("whole.tga"))


if __name__ == "__main__":
    unittest.main()
