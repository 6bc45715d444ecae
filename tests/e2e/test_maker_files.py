"""Files as painting programs write them: GIMP stores a top-left picture with
its Y origin set to the height, Krita puts 4 attribute bits on a full byte of
alpha, GIMP's indexed pictures with alpha keep it in 32-bit map entries.
Hand-made twins of their headers run everywhere; the files GIMP and Krita
really write are checked too where they are installed, against the same
pixels and the twins' headers. And the report on bands far down a frame
taller than 32767 rows, whose rows and counts are 16-bit unsigned."""

import os
import shutil
import struct
import subprocess
import tempfile
import unittest
import zlib

from pavola_e2e import PavolaTestCase, tga_bytes, tga_header
from test_partial_info import DONE, description, extent_lines, writes

W, H = 3, 2
# What the programs are given to draw: (r, g, b, alpha), rows top to bottom.
DRAWN = [[(10, 20, 30, 255), (40, 50, 60, 0), (70, 80, 90, 255)],
         [(1, 2, 3, 255), (4, 5, 6, 255), (200, 100, 50, 0)]]
BACKGROUND = (9, 9, 9)
FOOTER = bytes(8) + b"TRUEVISION-XFILE.\0"

# Kind: (image type, bits a pixel, attribute bits, colour map entry bits).
KINDS = {
    "rgb": (2, 24, 0, 0), "rgba": (2, 32, 8, 0),
    "grey": (3, 8, 0, 0), "greya": (3, 16, 8, 0),
    "indexed": (1, 8, 0, 24), "indexeda": (1, 8, 0, 32),
}


def has_alpha(kind):
    return kind.endswith("a")


def colours(kind):
    """The pixels drawn in that kind: grey kinds take the red byte."""
    grey = kind.startswith("grey")
    return [[((r, r, r) if grey else (r, g, b), a if has_alpha(kind) else 255)
             for r, g, b, a in row] for row in DRAWN]


def merged(kind):
    """The picture a merge onto BACKGROUND makes (alpha is 0 or 255)."""
    return [[c if a == 255 else BACKGROUND for c, a in row] for row in colours(kind)]


def header(image_type, bits, descriptor, y_origin=0, color_map=(0, 0)):
    length, entry_bits = color_map
    return tga_header(W, H, y_origin=y_origin, descriptor=descriptor, image_type=image_type,
                      bits=bits, color_map=(0, length, entry_bits) if length else None)


def stored_pixels(kind):
    """Each row's stored bytes (top to bottom) and the colour map's bytes."""
    image_type, bits, attribute_bits, entry_bits = KINDS[kind]
    drawn = colours(kind)
    if entry_bits:
        opaque = sorted({c for row in drawn for c, a in row if a == 255})
        entries = b"".join(bytes((b, g, r)) + (b"\xff" if entry_bits == 32 else b"")
                           for r, g, b in opaque)
        if has_alpha(kind):
            entries += bytes(4)  # the clear entry
        rows = [bytes(opaque.index(c) if a == 255 else len(opaque) for c, a in row)
                for row in drawn]
        return rows, entries, len(opaque) + has_alpha(kind)
    rows = []
    for row in drawn:
        data = bytearray()
        for c, a in row:
            if image_type == 3:
                data += bytes((c[0], a)) if bits == 16 else bytes((c[0],))
            else:
                data += bytes((c[2], c[1], c[0])) + (bytes((a,)) if bits == 32 else b"")
        rows.append(bytes(data))
    return rows, b"", 0


def gimp_twin(kind, rle, top):
    """What GIMP writes: a top-left picture has the height as its Y origin;
    run-length rows here are one raw packet each, then GIMP's footer."""
    image_type, bits, attribute_bits, entry_bits = KINDS[kind]
    rows, entries, length = stored_pixels(kind)
    if not top:
        rows = rows[::-1]
    if rle:
        rows = [bytes((W - 1,)) + row for row in rows]
    head = header(image_type + (8 if rle else 0), bits, attribute_bits | (0x20 if top else 0),
                  H if top else 0, (length, entry_bits))
    return head + entries + b"".join(rows) + FOOTER


def krita_twin(descriptor=0x24):
    """Krita's RGBA export: 32 bits, top row first, 4 attribute bits."""
    rows, _, _ = stored_pixels("rgba")
    return header(2, 32, descriptor) + b"".join(rows)


def all_twins():
    return {(kind, rle, top): gimp_twin(kind, rle, top)
            for kind in KINDS for rle in (False, True) for top in (True, False)}


class MakerFileCase(PavolaTestCase):
    def assertMergesAs(self, data, meant):
        """`data` merged onto a BACKGROUND picture gives `meant`."""
        self.write("in.tga", data)
        self.write("frame.tga", tga_bytes(W, H, fill=BACKGROUND))
        code, out = self.run_pavola("/Iin.tga", "/Oframe.tga", "/M")
        self.assertEqual(code, 0, out)
        self.assertNotIn(b"Partial", out)
        self.assertEqual(self.read("frame.tga"), tga_bytes(W, H, meant))


class HandMadeTwins(MakerFileCase):
    def test_every_kind_gimp_writes(self):
        for (kind, rle, top), data in all_twins().items():
            with self.subTest(kind=kind, rle=rle, top=top):
                self.assertMergesAs(data, merged(kind))

    def test_krita_alpha(self):
        # With no attribute bits the fourth byte is still no alpha.
        opaque = [[c for c, _ in row] for row in colours("rgba")]
        for descriptor, meant in ((0x24, merged("rgba")), (0x20, opaque)):
            with self.subTest(descriptor=descriptor):
                self.assertMergesAs(krita_twin(descriptor), meant)

    def test_a_map_with_no_alpha_at_all_is_opaque(self):
        # 32-bit entries whose alpha bytes were all left 0.
        rows, entries, length = stored_pixels("indexed")
        clear = b"".join(entries[i:i + 3] + b"\0" for i in range(0, len(entries), 3))
        data = header(1, 8, 0x20, H, (length, 32)) + clear + b"".join(rows)
        self.assertMergesAs(data, [[c for c, _ in row] for row in colours("indexed")])

    def test_top_left_picture_is_whole(self):
        # Described with its origin as it stands, and not measured as a
        # band; copied whole without a clip.
        self.write("gimp.tga", gimp_twin("rgb", False, True))
        code, out = self.run_pavola("/?", "/Igimp")
        self.assertEqual(out, description(b"GIMP.TGA", W, H, org=b"1,3"))
        self.assertEqual(code, 0)
        code, out = self.run_pavola("/Igimp", "/Ocopy")
        self.assertEqual(out, b"Read input file [3x2] GIMP.TGA\n"
                         b"Creating a new Output file COPY.TGA\n"
                         b"Saving full picture [3x2]\n" + writes(range(2)) + DONE)
        self.assertEqual(code, 0)
        self.assertEqual(self.read("copy.tga"), tga_bytes(W, H, merged("rgb")))
        code, out = self.run_pavola("/Igimp", "/Oclip", "/XI2", "/YI2", "/WI2", "/HI1")
        self.assertEqual(code, 0, out)
        self.assertEqual(self.read("clip.tga"), tga_bytes(2, 1, [merged("rgb")[1][1:]]))

    def test_merge_onto_a_top_left_picture(self):
        # The frame's rows are where its whole height puts them; its
        # header is written back with the origin at 0, its footer stays.
        frame = gimp_twin("rgb", False, True)
        self.write("frame.tga", frame)
        self.write("in.tga", tga_bytes(2, 1, fill=(100, 110, 120)))
        code, out = self.run_pavola("/Iin", "/Oframe", "/M", "/XO2", "/YO2")
        self.assertEqual(code, 0, out)
        meant = merged("rgb")
        meant[1][1:3] = [(100, 110, 120)] * 2
        self.assertEqual(self.read("frame.tga"), tga_bytes(W, H, meant) + FOOTER)

    def test_a_band_stays_partial(self):
        # Only the bottom row stored, at Y origin 1: measured and merged
        # as a band, and no merge onto it.
        rows, _, _ = stored_pixels("rgb")
        band = header(2, 24, 0x20, 1) + rows[1]
        self.write("band.tga", band)
        code, out = self.run_pavola("/?", "/Iband")
        self.assertEqual(out, description(b"BAND.TGA", W, H, org=b"1,2")
                         + extent_lines([1], 3, 1, 1, 2))
        self.assertEqual(code, 0)
        self.write("frame.tga", tga_bytes(W, H, fill=BACKGROUND))
        code, out = self.run_pavola("/Iband", "/Oframe", "/M")
        self.assertEqual(code, 0, out)
        self.assertIn(b"Partial Pov file detected [3x1] at X:1, Y:2\n", out)
        self.assertEqual(self.read("frame.tga"),
                         tga_bytes(W, H, [[BACKGROUND] * W, merged("rgb")[1]]))
        self.assertFatal(["/Iframe", "/Oband", "/M"], b"Can not merge on a partial output file",
                         before=b"Read input file [3x2] FRAME.TGA\n")


class TallFrameBands(PavolaTestCase):
    def test_report_counts_rows_past_32767(self):
        cases = [
            # height, Y origin, rows stored, switches, XY Org, the band's place
            (40000, 33000, 100, (), b"1,33001", (1, 33001)),
            (40000, 32760, 10, (), b"1,32761", (1, 32761)),  # across 32767
            (65535, 65532, 3, ("/Z",), b"0,65532", (0, 65532)),
        ]
        for height, origin, rows, switches, org, (x, y) in cases:
            with self.subTest(height=height, origin=origin):
                self.write("band.tga", tga_header(4, height, y_origin=origin)
                           + b"\1" * (12 * rows))
                code, out = self.run_pavola("/?", "/Iband", *switches)
                self.assertEqual(out, description(b"BAND.TGA", 4, height, org=org)
                                 + extent_lines(range(origin, origin + rows), 4, rows, x, y))
                self.assertEqual(code, 0)


def run_program(args, cwd, home, timeout):
    """Runs a painting program under its own X server and home directory."""
    env = dict(os.environ, HOME=home)
    proc = subprocess.run(["xvfb-run", "-a", *args], cwd=cwd, env=env, capture_output=True,
                          timeout=timeout)
    if proc.returncode != 0:
        raise AssertionError("%s failed: %s" % (args[0], proc.stderr.decode(errors="replace")))


def gimp_script(names):
    """Script-Fu that draws DRAWN in every kind and saves each as `names`
    says. The TGA plug-in takes its origin only from its last values."""
    def put(channels):
        out = []
        for y, row in enumerate(DRAWN):
            for x, (r, g, b, a) in enumerate(row):
                values = {1: (r,), 2: (r, a), 3: (r, g, b), 4: (r, g, b, a)}[channels]
                out.append("(gimp-drawable-set-pixel layer %d %d %d (vector %s))"
                           % (x, y, channels, " ".join(map(str, values))))
        return " ".join(out)
    made = {"rgb": ("RGB", "RGB-IMAGE", 3, ""), "rgba": ("RGB", "RGBA-IMAGE", 4, ""),
            "grey": ("GRAY", "GRAY-IMAGE", 1, ""), "greya": ("GRAY", "GRAYA-IMAGE", 2, ""),
            "indexed": ("RGB", "RGB-IMAGE", 3, "indexed"),
            "indexeda": ("RGB", "RGBA-IMAGE", 4, "indexed")}
    lines = ["""(define (save img name rle top)
  (gimp-procedural-db-set-data "file-tga-save" 8 (vector rle 0 0 0 (if top 0 1) 0 0 0))
  (file-tga-save RUN-WITH-LAST-VALS img (car (gimp-image-get-active-drawable img))
                 name name rle (if top 0 1)))"""]
    for kind, (base, layer_type, channels, convert) in made.items():
        saves = " ".join('(save img "%s" %d %s)' % (names[(kind, rle, top)], rle,
                                                    "#t" if top else "#f")
                         for rle in (0, 1) for top in (True, False))
        lines.append(
            "(let* ((img (car (gimp-image-new %d %d %s)))"
            " (layer (car (gimp-layer-new img %d %d %s \"l\" 100 LAYER-MODE-NORMAL))))"
            " (gimp-image-insert-layer img layer 0 0) %s %s %s)"
            % (W, H, base, W, H, layer_type, put(channels),
               "(gimp-image-convert-indexed img CONVERT-DITHER-NONE CONVERT-PALETTE-GENERATE"
               " 256 FALSE FALSE \"\")" if convert else "", saves))
    lines.append("(gimp-quit 0)")
    return "\n".join(lines)


def png(rows):
    """An 8-bit RGBA PNG of `rows` of (r, g, b, a)."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    raw = b"".join(b"\0" + bytes(v for px in row for v in px) for row in rows)
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", len(rows[0]), len(rows), 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


needs_xvfb = unittest.skipUnless(shutil.which("xvfb-run"), "xvfb-run is not installed")


@needs_xvfb
@unittest.skipUnless(shutil.which("gimp"), "GIMP is not installed")
class GimpFiles(MakerFileCase):
    @classmethod
    def setUpClass(cls):
        cls._work = tempfile.TemporaryDirectory(prefix="pavola-gimp-")
        where = cls._work.name
        names = {key: "%s-%d-%d.tga" % (key[0], key[1], key[2]) for key in all_twins()}
        run_program(["gimp", "-i", "-d", "-f", "-b", gimp_script(names)], where, where, 120)
        cls.files = {}
        for key, name in names.items():
            with open(os.path.join(where, name), "rb") as f:
                cls.files[key] = f.read()

    @classmethod
    def tearDownClass(cls):
        cls._work.cleanup()

    def test_every_kind_gimp_writes(self):
        twins = all_twins()
        for (kind, rle, top), data in self.files.items():
            with self.subTest(kind=kind, rle=rle, top=top):
                self.assertEqual(data[:18], twins[(kind, rle, top)][:18], "the twin's header")
                self.assertMergesAs(data, merged(kind))


@needs_xvfb
@unittest.skipUnless(shutil.which("krita"), "Krita is not installed")
class KritaFiles(MakerFileCase):
    def test_rgba_export(self):
        self.write("drawn.png", png(DRAWN))
        home = tempfile.mkdtemp(prefix="pavola-krita-")
        try:
            run_program(["krita", "drawn.png", "--export", "--export-filename", "krita.tga"],
                        self.dir, home, 300)
        finally:
            shutil.rmtree(home)
        data = self.read("krita.tga")
        self.assertEqual(data[:18], krita_twin()[:18], "the twin's header")
        self.assertMergesAs(data, merged("rgba"))


if __name__ == "__main__":
    unittest.main()
