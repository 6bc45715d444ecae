"""The output's kind (/FT, /FC, and /A beside them): run-length pictures read
back by pavola itself and by the peers with the pixels of the uncompressed
output of the same run, partial run-length pictures that stay partial, and
the runs refused before anything is written."""

import os
import shutil
import subprocess
import tempfile
import unittest

from pavola_e2e import PavolaTestCase, import_pillow, picture, tga_header


def scene(width, height):
    """Rows with long runs, raw stretches and a repeat of 130 pixels."""
    rows = []
    for y in range(height):
        row = bytearray()
        for x in range(width):
            if x < 130:
                row += bytes((y, 0, 0))
            elif x % 7 < 3:
                row += bytes((x % 256, y * 3 % 256, 9))
            else:
                row += bytes((x * 13 % 256, x % 256, y % 256))
        rows.append(bytes(row))
    return tga_header(width, height) + b"".join(rows)


def with_alpha(data, width, height):
    """The 24-bit picture with an alpha byte after each pixel."""
    body = data[18:]
    pixels = b"".join(body[i:i + 3] + bytes(((i // 3) * 5 % 256,))
                      for i in range(0, len(body), 3))
    return tga_header(width, height, bits=32, descriptor=0x28) + pixels


class RunLengthOutput(PavolaTestCase):

    def make(self, *options, source="IN.TGA", out="OUT.TGA"):
        code, text = self.run_pavola("/I" + source, "/O" + out, "/R", *options)
        self.assertEqual(code, 0, text[-300:])
        return self.read(out)

    def test_read_back_as_the_uncompressed_output(self):
        self.write("IN.TGA", scene(300, 7))
        self.write("ALPHA.TGA", with_alpha(scene(300, 7), 300, 7))
        for source, options, kind, bits in (("IN.TGA", (), 10, 24),
                                            ("IN.TGA", ("/A",), 10, 32),
                                            ("ALPHA.TGA", ("/A",), 10, 32),
                                            ("IN.TGA", ("/QC", "/N"), 10, 24),
                                            ("IN.TGA", ("/XI100", "/WI150"), 10, 24)):
            with self.subTest(source=source, options=options):
                plain = self.make(*options, "/FT", source=source)
                packed = self.make(*options, "/FC", source=source, out="RLE.TGA")
                self.assertEqual((packed[2], packed[16]), (kind, bits))
                if source == "IN.TGA":  # its runs make it smaller
                    self.assertLess(len(packed), len(plain))
                again = self.make("/FT", *(("/A",) if bits == 32 else ()), source="RLE.TGA",
                                  out="BACK.TGA")
                self.assertEqual(again, plain)

    def test_a_partial_run_length_picture_stays_partial(self):
        self.write("IN.TGA", picture(40, 30, seed=3))
        plain = self.make("/P", "/YI11", "/HI5", out="BAND.TGA")
        packed = self.make("/P", "/YI11", "/HI5", "/FC", out="RBAND.TGA")
        self.assertEqual(packed[2], 10)
        self.assertEqual(packed[8:12], plain[8:12])  # the origin
        for band in ("BAND.TGA", "RBAND.TGA"):
            self.write("FRAME.TGA", picture(40, 30, seed=9))
            code, out = self.run_pavola("/I" + band, "/OFRAME.TGA", "/M")
            self.assertEqual(code, 0, out)
            self.assertIn(b"Partial Pov file detected [40x5] at X:1, Y:11\n", out)
            if band == "BAND.TGA":
                merged = self.read("FRAME.TGA")
        self.assertEqual(self.read("FRAME.TGA"), merged)

    def test_refused_before_anything_is_written(self):
        self.write("IN.TGA", picture(4, 3))
        self.write("FRAME.TGA", picture(4, 3, seed=2))
        read = b"Read input file [4x3] IN.TGA\n"
        for args, message, before in (
                (["/M", "/FC"], b"Can not merge into a run-length picture: merge into an "
                 b"uncompressed frame, then copy it with /FC at the end", b""),
                (["/L", "/FC"], b"Can not use both /L and /FC", b""),
                (["/FX"], b"PARAM /F: syntax error", b""),
                (["/FCT"], b"PARAM /F: syntax error", b""),
                (["/F"], b"PARAM /F: must have a parameter value", b"")):
            with self.subTest(args=args):
                self.assertFatal(["/IIN.TGA", "/OFRAME.TGA", *args], message, before)
                self.assertEqual(self.read("FRAME.TGA"), picture(4, 3, seed=2))
        del read

    def test_switches_in_a_definition_file_and_grouped(self):
        self.write("IN.TGA", scene(200, 3))
        self.write("KIND.DEF", b"/fc\n/a\n")
        code, out = self.run_pavola("/IIN.TGA", "/OA.TGA", "KIND.DEF")
        self.assertEqual(code, 0, out)
        code, out = self.run_pavola("/IIN.TGA", "/OB.TGA", "/AFC")
        self.assertEqual(code, 0, out)
        self.assertEqual(self.read("A.TGA"), self.read("B.TGA"))
        self.assertEqual((self.read("A.TGA")[2], self.read("A.TGA")[16]), (10, 32))


def peer_pixels():
    """Decoders of the peers, each giving raw RGBA bytes of a TGA file, for
    the peers installed here."""
    peers = {}
    image = import_pillow()
    if image is not None:
        peers["Pillow"] = lambda path: image.open(path).convert("RGBA").tobytes()
    if shutil.which("convert"):
        peers["ImageMagick"] = lambda path: subprocess.run(
            ["convert", path, "-depth", "8", "rgba:-"], check=True, capture_output=True).stdout
    if shutil.which("oiiotool"):
        def oiio(path):
            with tempfile.TemporaryDirectory() as d:
                raw = os.path.join(d, "p.tif")
                # Kept straight: OpenImageIO otherwise multiplies colours by alpha.
                subprocess.run(["oiiotool", "--iconfig", "oiio:UnassociatedAlpha", "1", path,
                                "-d", "uint8", "-o", raw], check=True, capture_output=True)
                return image.open(raw).convert("RGBA").tobytes() if image else None
        if image is not None:
            peers["OpenImageIO"] = oiio
    if shutil.which("ffmpeg"):
        peers["ffmpeg"] = lambda path: subprocess.run(
            ["ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgba", "-"],
            check=True, capture_output=True).stdout
    return peers


class PeersReadWhatPavolaWrites(PavolaTestCase):

    def test_every_kind_decodes_to_the_uncompressed_pixels(self):
        peers = peer_pixels()
        if not peers:
            self.skipTest("no peer image tool installed")
        self.write("IN.TGA", scene(260, 9))
        self.write("ALPHA.TGA", with_alpha(scene(260, 9), 260, 9))
        for source, options in (("IN.TGA", ()), ("IN.TGA", ("/A",)), ("ALPHA.TGA", ("/A",)),
                                ("IN.TGA", ("/L",))):
            outputs = {}
            for kind in ("/FT", "/FC"):
                if kind == "/FC" and "/L" in options:
                    continue
                name = "OUT%s.TGA" % kind[2]
                code, out = self.run_pavola("/I" + source, "/O" + name, "/R", kind, *options)
                self.assertEqual(code, 0, out)
                outputs[kind] = self.path(name)
            for peer, decode in peers.items():
                reference = decode(outputs["/FT"])
                for kind, path in outputs.items():
                    with self.subTest(peer=peer, source=source, options=options, kind=kind):
                        if "/A" not in options:
                            # Opaque: every alpha byte 255.
                            self.assertEqual(reference[3::4], b"\xff" * (260 * 9))
                        self.assertEqual(decode(path), reference)
            # The uncompressed reference is the picture itself.
            if "/L" not in options:
                body = self.read("OUTT.TGA")[18:]
                size = 4 if "/A" in options else 3
                rgba = bytearray()
                for i in range(0, len(body), size):
                    b, g, r = body[i:i + 3]
                    rgba += bytes((r, g, b, body[i + 3] if size == 4 else 255))
                for peer, decode in peers.items():
                    with self.subTest(peer=peer, source=source, options=options):
                        self.assertEqual(decode(outputs["/FT"]), bytes(rgba))


if __name__ == "__main__":
    unittest.main()
