"""The example scripts: frames assembled from their bands in parallel, and
the README pictures."""

import os
import shutil
import struct
import subprocess
import unittest

from farm_frames import run_length, top_down_pixels
from pavola_e2e import PAVOLA, PavolaTestCase, gradient, tga_bytes, tga_header
from test_peers import has_imagemagick

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples")
WIDTH, HEIGHT = 9, 12
BLACK_ROW = [(0, 0, 0)] * WIDTH


def frame_rows(seed, alpha=False):
    """A frame of its own: every row and every frame differs. With alpha,
    pixels of (r, g, b, a), each row with a clear pixel (of a colour, not
    black), an opaque one and others between."""
    rows = [[((r + seed * 40) % 256, g, (b + seed) % 256) for r, g, b in row]
            for row in gradient(WIDTH, HEIGHT)]
    if alpha:
        rows = [[pixel + ((0, 255)[x] if x < 2 else (x * 47 + y * 29 + seed) % 256,)
                 for x, pixel in enumerate(row)] for y, row in enumerate(rows)]
    return rows


def picture_bytes(width, height, rows):
    """A 24-bit picture of (r, g, b) rows, or a 32-bit one (8 attribute
    bits) of (r, g, b, a) rows, stored top row first."""
    if len(rows[0][0]) == 3:
        return tga_bytes(width, height, rows)
    return tga_header(width, height, bits=32, descriptor=0x28) + bytes(
        byte for row in rows for r, g, b, a in row for byte in (b, g, r, a))


def band_bytes(rows, first, last):
    """A band as POV-Ray 3.7 writes it: the whole frame, black outside the
    rows first to last (counted from 1), opaque black when it has alpha."""
    black = BLACK_ROW if len(rows[0][0]) == 3 else [(0, 0, 0, 255)] * WIDTH
    return picture_bytes(WIDTH, HEIGHT, [row if first - 1 <= y < last else black
                                         for y, row in enumerate(rows)])


class ExampleScriptCase(PavolaTestCase):
    def run_script(self, name, *args, env=None, timeout=300):
        """Runs an example with PAVOLA set to the built binary, unless `env`
        sets it (None: unset)."""
        env = {**os.environ, "PAVOLA": os.path.abspath(PAVOLA), **(env or {})}
        env = {k: v for k, v in env.items() if v is not None}
        proc = subprocess.run(
            ["/bin/sh", os.path.join(EXAMPLES, name), *args], cwd=self.dir, env=env,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
        return proc.returncode, proc.stdout.decode(), proc.stderr.decode()

    def write_bands(self, frames, bands, alpha=False, packed=False):
        """POV-Ray's bands of the frames: with +UA (alpha) and +FC (packed)."""
        os.makedirs(self.path("bands"), exist_ok=True)
        for frame in frames:
            rows = frame_rows(frame, alpha)
            for first, last in bands:
                data = band_bytes(rows, first, last)
                self.write("bands/shot%04d.%d-%d.tga" % (frame, first, last),
                           run_length(data) if packed else data)


class AssembleFrames(ExampleScriptCase):
    BANDS = [(1, 4), (5, 9), (10, 12)]

    def test_frames_assembled_in_parallel(self):
        self.write_bands(range(1, 6), self.BANDS)
        self.write("bands/notes.tga", b"not a band")
        os.makedirs(self.path("frames"))
        # A frame left by an earlier run, of another size, is replaced.
        self.write("frames/shot0003.tga", tga_bytes(2, 2, fill=(9, 9, 9)))
        code, out, err = self.run_script("assemble_frames.sh", "-j", "4", "bands", "frames")
        self.assertEqual(code, 0, out + err)
        self.assertEqual(sorted(out.splitlines()),
                         ["shot%04d: 3 bands" % n for n in range(1, 6)])
        self.assertIn("skipping notes.tga", err)
        self.assertEqual(sorted(os.listdir(self.path("frames"))),
                         ["shot%04d.tga" % n for n in range(1, 6)])
        for n in range(1, 6):
            with self.subTest(frame=n):
                self.assertEqual(self.read("frames/shot%04d.tga" % n),
                                 tga_bytes(WIDTH, HEIGHT, frame_rows(n)))

    def test_failed_frame_is_reported_and_the_others_assembled(self):
        self.write_bands(range(1, 4), self.BANDS)
        self.write("bands/shot0002.5-9.tga", b"\0" * 18 + b"not a picture")
        # A band reaching past the frame's last row.
        self.write("bands/shot0003.10-13.tga", band_bytes(frame_rows(3), 10, 12))
        os.makedirs(self.path("frames"))
        self.write("frames/shot0002.tga", b"earlier frame")
        code, out, _ = self.run_script("assemble_frames.sh", "-j", "3", "bands", "frames")
        self.assertEqual(code, 1, out)
        self.assertEqual(sorted(out.splitlines()), [
            "shot0001: 3 bands",
            "shot0002: failed on shot0002.5-9.tga (exit 2): "
            "This TGA header is not handled !",
            "shot0003: row 13 missing: shot0003.10-13.tga holds rows 1 to 12",
        ])
        # The failed frames leave what was there, and no temporaries.
        self.assertEqual(sorted(os.listdir(self.path("frames"))),
                         ["shot0001.tga", "shot0002.tga"])
        self.assertEqual(self.read("frames/shot0002.tga"), b"earlier frame")
        self.assertEqual(self.read("frames/shot0001.tga"),
                         tga_bytes(WIDTH, HEIGHT, frame_rows(1)))


    def test_bands_that_miss_rows_fail_their_frame(self):
        full = frame_rows(1)
        cut = band_bytes(full, 10, 12)[:18 + WIDTH * 3 * 10 + 7]  # a copy cut short
        partial = tga_bytes(WIDTH, HEIGHT, full[4:9], y_origin=4)  # older POV-Ray's band
        cases = [
            ("a band missing", {"shot0001.5-9.tga": None}, "shot0001: rows 5 to 9 missing"),
            ("misnamed, short of a row", {"shot0001.5-9.tga": None,
                                          "shot0001.5-8.tga": band_bytes(full, 5, 9)},
             "shot0001: row 9 missing"),
            ("misnamed, overlapping", {"shot0001.5-9.tga": None,
                                       "shot0001.3-9.tga": band_bytes(full, 3, 9)},
             "shot0001: rows 3 to 4 in two bands"),
            ("a copy cut short", {"shot0001.10-12.tga": cut},
             "shot0001: rows 11 to 12 missing: shot0001.10-12.tga holds rows 1 to 10"),
            ("a partial band cut short", {"shot0001.5-9.tga": partial[:-WIDTH * 3]},
             "shot0001: row 9 missing: shot0001.5-9.tga holds rows 5 to 8"),
            # Its last row's packet cut in the middle.
            ("a run-length copy cut short", {"shot0001.10-12.tga":
                                             run_length(band_bytes(full, 10, 12))[:-10]},
             "shot0001: row 12 missing: shot0001.10-12.tga holds rows 1 to 11"),
            ("another size", {"shot0001.10-12.tga": tga_bytes(WIDTH, HEIGHT + 1)},
             "shot0001: the bands differ in size: 9x12 shot0001.1-4.tga, "
             "9x13 shot0001.10-12.tga, 9x12 shot0001.5-9.tga"),
            ("a partial band", {"shot0001.5-9.tga": partial}, "shot0001: 3 bands"),
            ("named .TGA", {"shot0001.5-9.tga": None,
                            "shot0001.5-9.TGA": band_bytes(full, 5, 9)}, "shot0001: 3 bands"),
        ]
        for label, changes, line in cases:
            with self.subTest(label):
                shutil.rmtree(self.path("bands"), ignore_errors=True)
                shutil.rmtree(self.path("frames"), ignore_errors=True)
                self.write_bands([1], self.BANDS)
                for name, data in changes.items():
                    if data is None:
                        os.remove(self.path("bands/" + name))
                    else:
                        self.write("bands/" + name, data)
                code, out, err = self.run_script("assemble_frames.sh", "bands", "frames")
                self.assertEqual(out, line + "\n", err)
                ok = line.endswith(": 3 bands")
                self.assertEqual(code, 0 if ok else 1)
                self.assertEqual(os.listdir(self.path("frames")), ["shot0001.tga"] if ok else [])
                if ok:
                    self.assertEqual(self.read("frames/shot0001.tga"),
                                     tga_bytes(WIDTH, HEIGHT, full))

    def test_band_and_frame_kinds(self):
        # Bands of 24 or 32 bits, uncompressed or run-length; frames 24-bit
        # or with --alpha 32-bit with the bands' alpha, with --compress
        # run-length. Two frames at once, so the options reach each job.
        cases = [  # label, bands with alpha, bands run-length, options
            ("run-length bands", False, True, ()),
            ("alpha", True, False, ("--alpha",)),
            ("run-length frames", False, False, ("--compress",)),
            ("alpha and run-length throughout", True, True, ("--alpha", "--compress")),
        ]
        for label, alpha, packed, options in cases:
            with self.subTest(label):
                shutil.rmtree(self.path("bands"), ignore_errors=True)
                shutil.rmtree(self.path("frames"), ignore_errors=True)
                self.write_bands([1, 2], self.BANDS, alpha, packed)
                code, out, err = self.run_script("assemble_frames.sh", "-j", "2", *options,
                                                 "bands", "frames")
                self.assertEqual((code, sorted(out.splitlines())),
                                 (0, ["shot0001: 3 bands", "shot0002: 3 bands"]), err)
                self.assertEqual(sorted(os.listdir(self.path("frames"))),
                                 ["shot0001.tga", "shot0002.tga"])
                for n in (1, 2):
                    frame = self.read("frames/shot%04d.tga" % n)
                    want = picture_bytes(WIDTH, HEIGHT, frame_rows(n, alpha))
                    if "--compress" not in options:
                        self.assertEqual(frame, want, "frame %d" % n)
                        continue
                    self.assertEqual((frame[2], frame[16], frame[17] & 0x0F),
                                     (10, 32, 8) if alpha else (10, 24, 0))
                    self.assertEqual(top_down_pixels(frame), top_down_pixels(want),
                                     "frame %d" % n)

    def test_failed_compression_leaves_no_frame(self):
        self.write_bands([1], self.BANDS)
        self.write("pavola", ('#!/bin/sh\ncase " $* " in *" /FC "*) printf "\\n\\nOutput '
                              'Write error !\\n\\n"; exit 2 ;; esac\nexec "%s" "$@"\n'
                              % os.path.abspath(PAVOLA)).encode())
        os.chmod(self.path("pavola"), 0o755)
        code, out, err = self.run_script("assemble_frames.sh", "--compress", "--frame",
                                         "bands", "frames", "shot0001",
                                         env={"PAVOLA": self.path("pavola")})
        self.assertEqual((code, out), (1, "shot0001: failed on the /FC copy of "
                                          "shot0001.assembling.tga (exit 2): "
                                          "Output Write error !\n"), err)
        self.assertEqual(os.listdir(self.path("frames")), [])

    def test_temporary_of_a_killed_run_is_removed_first(self):
        self.write_bands([2], self.BANDS)
        os.makedirs(self.path("frames"))
        self.write("frames/shot0002.assembling.tga", tga_bytes(2, 2, fill=(9, 9, 9)))
        self.write("frames/.shot0002.assembling.tga.pavola-Ab12Cd", b"half a picture")
        self.write("frames/shot0002.compressing.tga", tga_bytes(2, 2, fill=(9, 9, 9)))
        self.write("frames/.shot0002.compressing.tga.pavola-Ef34Gh", b"half a picture")
        code, out, err = self.run_script("assemble_frames.sh", "--frame", "bands", "frames",
                                         "shot0002")
        self.assertEqual((code, out), (0, "shot0002: 3 bands\n"), err)
        self.assertEqual(os.listdir(self.path("frames")), ["shot0002.tga"])
        self.assertEqual(self.read("frames/shot0002.tga"), tga_bytes(WIDTH, HEIGHT, frame_rows(2)))

    def test_no_bands_is_said_plainly(self):
        os.makedirs(self.path("bands"))
        self.write("bands/shot0001.tga", tga_bytes(WIDTH, HEIGHT))
        code, out, err = self.run_script("assemble_frames.sh", "bands", "frames")
        self.assertEqual((code, out), (1, ""))
        self.assertIn("no band files named FRAME.FIRST-LAST.tga in bands", err)
        self.assertNotIn("usage", err)

    def test_help_and_wrong_calls(self):
        code, out, err = self.run_script("assemble_frames.sh", "--help")
        self.assertEqual((code, err), (0, ""))
        self.assertTrue(out.startswith("usage: assemble_frames.sh [-j JOBS] [--size WxH] "
                                       "[--alpha] [--compress] BANDDIR OUTDIR\n"), out)
        self.assertIn("--frame      assemble the one frame FRAME\n", out)
        for args in (["bands"], ["--bogus", "bands", "frames"], ["--size", "9", "b", "f"],
                     ["-j", "x", "b", "f"], ["--frame", "bands", "frames"]):
            with self.subTest(args=args):
                code, out, err = self.run_script("assemble_frames.sh", *args)
                self.assertEqual((code, out), (2, ""))
                self.assertIn("usage: ", err)

    def test_frame_reaches_the_disk_before_its_name(self):
        # The file renamed is the last one written: the run-length copy
        # with --compress.
        self.write_bands([1], self.BANDS)
        os.makedirs(self.path("bin"))
        for tool in ("sync", "mv"):
            self.write("bin/" + tool, b'#!/bin/sh\necho "${0##*/} $*" >>"$CALL_LOG"\n'
                                      b'exec /bin/${0##*/} "$@"\n')
            os.chmod(self.path("bin/" + tool), 0o755)
        for options, temporary in (((), "assembling"), (("--compress",), "compressing")):
            with self.subTest(options=options):
                shutil.rmtree(self.path("frames"), ignore_errors=True)
                code, out, err = self.run_script(
                    "assemble_frames.sh", *options, "--frame", "bands", "frames", "shot0001",
                    env={"PATH": self.path("bin") + os.pathsep + os.environ["PATH"],
                         "CALL_LOG": self.path("calls")})
                self.assertEqual((code, out), (0, "shot0001: 3 bands\n"), err)
                self.assertEqual(self.read("calls").decode().splitlines(), [
                    "sync frames/shot0001.%s.tga" % temporary,
                    "mv -f frames/shot0001.%s.tga frames/shot0001.tga" % temporary,
                    "sync frames"])
                self.assertEqual(os.listdir(self.path("frames")), ["shot0001.tga"])
                os.remove(self.path("calls"))

    def test_cropped_bands_take_the_frame_size(self):
        full = frame_rows(1)

        def cropped(first, last, width=WIDTH):
            return tga_bytes(width, last - first + 1, [row[:width] for row in full[first - 1:last]])
        cases = [  # label, size given, band files changed, line printed
            ("cropped bands", "9x12", {"shot0001.%d-%d.tga" % b: cropped(*b) for b in self.BANDS},
             "shot0001: 3 bands"),
            ("one cropped", "9x12", {"shot0001.5-9.tga": cropped(5, 9)}, "shot0001: 3 bands"),
            ("full-size, sized", "9x12", {}, "shot0001: 3 bands"),
            ("no size", None, {"shot0001.5-9.tga": cropped(5, 9)},
             "shot0001: shot0001.5-9.tga holds only its band's rows (9x5): "
             "give the frame's size with --size WxH"),
            ("cropped too narrow", "9x12", {"shot0001.5-9.tga": cropped(5, 9, 8)},
             "shot0001: shot0001.5-9.tga is 8x5, not a band of the frames' 9x12"),
            ("another size", "9x13", {},
             "shot0001: shot0001.1-4.tga is 9x12, not the frames' 9x13"),
            ("cropped, cut short", "9x12", {"shot0001.5-9.tga": cropped(5, 9)[:-WIDTH * 3]},
             "shot0001: row 9 missing: shot0001.5-9.tga holds rows 5 to 8"),
        ]
        for label, size, changes, line in cases:
            with self.subTest(label):
                shutil.rmtree(self.path("bands"), ignore_errors=True)
                shutil.rmtree(self.path("frames"), ignore_errors=True)
                self.write_bands([1], self.BANDS)
                for name, data in changes.items():
                    self.write("bands/" + name, data)
                code, out, err = self.run_script(
                    "assemble_frames.sh", *(["--size", size] if size else []), "bands", "frames")
                self.assertEqual(out, line + "\n", err)
                ok = line.endswith(": 3 bands")
                self.assertEqual(code, 0 if ok else 1)
                self.assertEqual(os.listdir(self.path("frames")), ["shot0001.tga"] if ok else [])
                if ok:
                    self.assertEqual(self.read("frames/shot0001.tga"),
                                     tga_bytes(WIDTH, HEIGHT, full))

    def test_report_it_cannot_read_fails_the_frame(self):
        # pavola's header report as a build that printed 16-bit counts
        # signed gave it, or with no size: never taken as a whole band.
        self.write_bands([1], self.BANDS)
        reports = {
            "a negative row count": "Partial file size: [9x-65436] at coord XY: 1,5",
            "a negative position": "Partial file size: [9x5] at coord XY: 1,-25535",
            "no size": "BAND.TGA\r\n\r\nTga type 2 (Uncompressed RGB)",
        }
        for label, report in reports.items():
            with self.subTest(label):
                shutil.rmtree(self.path("frames"), ignore_errors=True)
                size_line = "" if label == "no size" else "BAND.TGA [9x12x24]\n"
                self.write("pavola", ('#!/bin/sh\ncase $1 in "/?") printf "%%s\\n" "%s" "%s";'
                                      ' exit 0 ;; esac\nexec "%s" "$@"\n'
                                      % (size_line.strip(), report, os.path.abspath(PAVOLA))
                                      ).encode())
                os.chmod(self.path("pavola"), 0o755)
                code, out, err = self.run_script("assemble_frames.sh", "bands", "frames",
                                                 env={"PAVOLA": self.path("pavola")})
                self.assertEqual(code, 1, out + err)
                self.assertRegex(out, r"^shot0001: cannot read the header report of "
                                      r"shot0001\.\d+-\d+\.tga: ")
                self.assertEqual(os.listdir(self.path("frames")), [])

    def test_frame_taller_than_32767_rows(self):
        # /YI, /HI, /YO and /HO count up to 32767, so bands of a 4 x 40100
        # frame past that row go in as partial files of just their rows, with
        # no switch; a full-size or cropped one there is refused. (A report
        # that printed those counts signed cannot be read: refused too.)
        rows = [[(y % 251, y // 251, 7)] * 4 for y in range(40100)]
        partial = {"tall.1-40000.tga": tga_bytes(4, 40100, rows[:40000]),
                   "tall.40001-40100.tga": tga_bytes(4, 40100, rows[40000:], y_origin=40000)}
        full_size = tga_bytes(4, 40100, [row if y >= 40000 else [(0, 0, 0)] * 4
                                         for y, row in enumerate(rows)])
        cases = [  # label, band files, size given, line printed
            ("partial bands", partial, None, "tall: 2 bands"),
            ("a full-size band past row 32767", dict(partial, **{
                "tall.40001-40100.tga": full_size}), None,
             "tall: tall.40001-40100.tga cannot be selected: /YI and /HI count rows up to "
             "32767 (a partial band file of just its rows needs neither)"),
            ("a cropped band past row 32767", dict(partial, **{
                "tall.40001-40100.tga": tga_bytes(4, 100, rows[40000:])}), "4x40100",
             "tall: tall.40001-40100.tga cannot be placed: /YO and /HO count rows up to 32767"),
        ]
        for label, files, size, line in cases:
            with self.subTest(label):
                shutil.rmtree(self.path("bands"), ignore_errors=True)
                shutil.rmtree(self.path("frames"), ignore_errors=True)
                os.makedirs(self.path("bands"))
                for name, data in files.items():
                    self.write("bands/" + name, data)
                code, out, err = self.run_script(
                    "assemble_frames.sh", *(["--size", size] if size else []), "bands", "frames")
                if "cannot read the header report" in out:
                    self.assertRegex(out, r"^tall: cannot read the header report of "
                                          r"tall\.\d+-\d+\.tga: Partial file size: "
                                          r"\[4x-?\d+\] at coord XY: 1,-?\d+\n$")
                    self.assertEqual(code, 1)
                    continue
                self.assertEqual(out, line + "\n", err)
                ok = line.endswith(" bands")
                self.assertEqual(code, 0 if ok else 1)
                self.assertEqual(os.listdir(self.path("frames")), ["tall.tga"] if ok else [])
                if ok:
                    self.assertEqual(self.read("frames/tall.tga"), tga_bytes(4, 40100, rows))

def png_size(data):
    """Width and height from a PNG's header chunk."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    return struct.unpack(">II", data[16:24])


@unittest.skipUnless(has_imagemagick(), "ImageMagick is not installed")
class ReadmePictures(ExampleScriptCase):
    PICTURES = ["band2", "difference", "frame", "keyed", "negative", "red"]

    def test_pictures_drawn_and_rendered(self):
        renderers = [("drawn", "/nonexistent/povray")]
        if shutil.which("povray"):
            renderers.append(("rendered", "povray"))
        for label, povray in renderers:
            with self.subTest(renderer=label):
                code, out, err = self.run_script("make_readme_pictures.sh", label,
                                                 env={"POVRAY": povray})
                self.assertEqual(code, 0, out + err)
                self.assertIn("pavola /Iband2.tga /Oframe.tga /M /YI41 /HI40\n", out)
                self.assertRegex(out, r"Difference status: \d+ pixels \(\d+\.\d %\) "
                                      r"are different\n")
                self.assertEqual(sorted(os.listdir(self.path(label))),
                                 [name + ".png" for name in self.PICTURES])
                pictures = {name: self.read("%s/%s.png" % (label, name))
                            for name in self.PICTURES}
                for name, data in pictures.items():
                    self.assertEqual(png_size(data), (160, 120), name)
                self.assertEqual(len(set(pictures.values())), len(self.PICTURES))

    def test_pavola_from_path_or_a_relative_name(self):
        # Unset, the binary is found in PATH; a relative name is read from
        # where the script was started, though the script changes directory.
        os.makedirs(self.path("bin"))
        os.symlink(os.path.abspath(PAVOLA), self.path("bin/pavola"))
        cases = [("unset", {"PAVOLA": None, "PATH": self.path("bin") + os.pathsep
                            + os.environ["PATH"]}),
                 ("relative", {"PAVOLA": "bin/pavola"})]
        for label, env in cases:
            with self.subTest(pavola=label):
                env["POVRAY"] = "/nonexistent/povray"
                code, out, err = self.run_script("make_readme_pictures.sh", label,
                                                 env=env, timeout=60)
                self.assertEqual(code, 0, out + err)
                self.assertEqual(len(os.listdir(self.path(label))), len(self.PICTURES))

    def test_missing_pavola_is_named(self):
        code, _, err = self.run_script("make_readme_pictures.sh", "out",
                                       env={"PAVOLA": None, "PATH": "/nonexistent"},
                                       timeout=60)
        self.assertEqual(code, 2)
        self.assertIn("pavola not found", err)


if __name__ == "__main__":
    unittest.main()
