"""examples/slurm/render_farm.sh without a cluster: its tasks run as Slurm
would run them, with stand-ins for the renderers. A band is kept only when
the renderer wrote all of it, a frame is written only from all its bands
and taken as done only when it is whole and of the kind asked (--alpha,
--compress), bands are cut on POV-Ray's block grid, options the script
sets itself are refused, and --status reads what the directories and the
logs say."""

import os
import shutil
import subprocess
import unittest

from farm_frames import (make_blender_scene, render_whole_blender_frame, run_length,
                         top_down_pixels)
from pavola_e2e import PAVOLA, PavolaTestCase, tga_bytes, tga_header
from test_examples import HEIGHT, WIDTH, band_bytes, frame_rows, picture_bytes

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                      "..", "..", "examples", "slurm", "render_farm.sh")
# With +BS4 the 12 rows are three block rows of 4.
BANDS = [(1, 4), (5, 8), (9, 12)]

# Stands in for POV-Ray and Blender: writes $BAND_BYTES' file (or
# $BAND_DIR/FIRST-LAST.tga) as the picture it renders, and logs its
# arguments into $RENDER_CALLS when set.
FAKE_RENDERER = """\
#!/bin/sh
[ -z "$RENDER_CALLS" ] || echo "$*" >>"$RENDER_CALLS"
for arg; do
  case $arg in +O*) out=${arg#+O}1.tga ;; +SR*) first=${arg#+SR} ;; +ER*) last=${arg#+ER} ;; esac
done
case $0 in *blender) out=$(echo "$8" | tr '#' 1).tga first=${16} last=${17} ;; esac
[ -z "$BAND_BYTES" ] || cp "$BAND_BYTES" "$out"
[ -z "$BAND_DIR" ] || cp "$BAND_DIR/$first-$last.tga" "$out"
exit "${RENDER_EXIT:-0}"
"""

FAILING_PAVOLA = "#!/bin/sh\nprintf 'Read input file\\r\\n\\nOutput Write error !\\n'\nexit 2\n"

# Logs each call of sync and mv before it is made.
LOGGING = "#!/bin/sh\necho \"$(basename \"$0\") $*\" >>\"$CALL_LOG\"\nexec /bin/$(basename \"$0\") \"$@\"\n"

# pavola failing on its run-length copy alone.
NO_RUN_LENGTH_PAVOLA = """\
#!/bin/sh
case " $* " in *" /FC "*) printf 'Read input file\\r\\n\\nOutput Write error !\\n'; exit 2 ;; esac
exec "{pavola}" "$@"
"""


def with_attribute_bits(data, bits):
    """The picture with the attribute bits of its descriptor changed."""
    return data[:17] + bytes(((data[17] & 0xF0) | bits,)) + data[18:]


class FarmTaskCase(PavolaTestCase):
    def setUp(self):
        super().setUp()
        for sub in ("bands", "frames", "logs", "bin"):
            os.makedirs(self.path(sub))
        self.write("shot.pov", b"")
        self.write("shot.blend", b"")
        for name, text in (("povray", FAKE_RENDERER), ("blender", FAKE_RENDERER),
                           ("bad-pavola", FAILING_PAVOLA), ("bin/sync", LOGGING),
                           ("bin/mv", LOGGING)):
            self.write(name, text.encode())
            os.chmod(self.path(name), 0o755)

    def farm(self, *args, scene="shot.pov", size=(WIDTH, HEIGHT), bands=3, env=None,
             options=("--povray-option", "+BS4")):
        """Runs the script with the test's settings; (exit code, out, err)."""
        if scene.endswith(".blend"):
            options = ()
        proc = subprocess.run(
            ["bash", SCRIPT, "--scene", self.path(scene), "--frames", "1-2",
             "--size", "%dx%d" % size, "--bands", str(bands), *options,
             "--bands-dir", self.path("bands"), "--frames-dir", self.path("frames"),
             "--log-dir", self.path("logs"), "--povray", self.path("povray"),
             "--blender", self.path("blender"), "--blender-band", self.path("band.py"),
             *args],
            cwd=self.dir, capture_output=True, text=True, timeout=60,
            env=dict(os.environ, SLURM_JOB_ID="41", CALL_LOG=self.path("calls"),
                     **(env or {})))
        return proc.returncode, proc.stdout, proc.stderr

    def run_task(self, task, number, *more, pavola=None, **kwargs):
        env = dict(kwargs.pop("env", {}), SLURM_ARRAY_TASK_ID=str(number))
        return self.farm("--task", task, "--after", "40",
                         "--pavola", pavola or os.path.abspath(PAVOLA), *more, env=env,
                         **kwargs)

    def write_band(self, frame, first, last, cropped=False, alpha=False, packed=False):
        rows = frame_rows(frame, alpha)
        data = (picture_bytes(WIDTH, last - first + 1, rows[first - 1:last]) if cropped
                else band_bytes(rows, first, last))
        self.write("bands/shot%04d.%d-%d.tga" % (frame, first, last),
                   run_length(data) if packed else data)

    def write_cropped_bands(self, wrong=None):
        """The files the Blender stand-in copies for frame 1's five bands;
        `wrong` maps a band to the rows its file holds instead."""
        os.makedirs(self.path("cropped"))
        rows = frame_rows(1)
        for first, last in [(1, 2), (3, 4), (5, 7), (8, 9), (10, 12)]:
            held_first, held_last = (wrong or {}).get((first, last), (first, last))
            self.write("cropped/%d-%d.tga" % (first, last),
                       tga_bytes(WIDTH, held_last - held_first + 1,
                                 rows[held_first - 1:held_last]))

    def frame_bytes(self, frame):
        return tga_bytes(WIDTH, HEIGHT, frame_rows(frame))


class RenderTask(FarmTaskCase):
    def test_keeps_only_a_whole_band(self):
        whole = band_bytes(frame_rows(2), 5, 8)
        self.write("whole.tga", whole)
        self.write("short.tga", whole[:-40])
        self.write("other-size.tga", tga_bytes(WIDTH, HEIGHT + 1))
        cases = [  # picture written, renderer's exit code, error or None
            ("", "0", "shot0002 rows 5-8: povray wrote no complete picture"),
            (self.path("short.tga"), "0", "shot0002 rows 5-8: povray wrote no complete picture"),
            (self.path("other-size.tga"), "0",
             "shot0002 rows 5-8: povray wrote no complete picture"),
            (self.path("whole.tga"), "3", "shot0002 rows 5-8: povray failed (exit 3)"),
            (self.path("whole.tga"), "0", None),
        ]
        for picture, exit_code, error in cases:
            with self.subTest(picture=picture, exit=exit_code):
                # Task 4: frame 2 (the second), band 1 (the second).
                code, out, err = self.run_task(
                    "render", 4, env={"BAND_BYTES": picture, "RENDER_EXIT": exit_code})
                if error:
                    self.assertNotEqual(code, 0, out)
                    self.assertEqual(err, "render_farm: %s\n" % error)
                    self.assertEqual(os.listdir(self.path("bands")), [])
                else:
                    self.assertEqual((code, err), (0, ""), out)
                    self.assertEqual(os.listdir(self.path("bands")), ["shot0002.5-8.tga"])
                    self.assertEqual(self.read("bands/shot0002.5-8.tga"), whole)

    def test_keeps_a_band_of_the_kind_asked(self):
        # --alpha: 32-bit with 8 attribute bits; --compress: run-length too,
        # whole by pavola's report; the renderer is asked for that kind.
        plain = band_bytes(frame_rows(2), 5, 8)
        alpha = band_bytes(frame_rows(2, alpha=True), 5, 8)
        cases = [  # options, label, picture written, whether it is kept
            ((), "run-length", run_length(plain), False),
            (("--alpha",), "32-bit", alpha, True),
            (("--alpha",), "24-bit", plain, False),
            (("--alpha",), "32-bit cut short", alpha[:-1], False),
            (("--alpha",), "32-bit, no attribute bits", with_attribute_bits(alpha, 0), False),
            (("--compress",), "run-length", run_length(plain), True),
            (("--compress",), "run-length cut short", run_length(plain)[:-10], False),
            (("--compress",), "uncompressed", plain, True),
            (("--alpha", "--compress"), "run-length 32-bit", run_length(alpha), True),
            (("--alpha", "--compress"), "run-length 24-bit", run_length(plain), False),
        ]
        for options, label, picture, kept in cases:
            with self.subTest(options=options, picture=label):
                self.write("band.tga", picture)
                code, out, err = self.run_task(
                    "render", 4, *options,
                    env={"BAND_BYTES": self.path("band.tga"), "RENDER_CALLS": self.path("args")})
                kind = set(self.read("args").decode().split()) & {"+FT", "+FC", "+UA"}
                os.remove(self.path("args"))
                self.assertEqual(kind, {"+FC" if "--compress" in options else "+FT"} |
                                 ({"+UA"} if "--alpha" in options else set()))
                if not kept:
                    self.assertEqual((code, err), (1, "render_farm: shot0002 rows 5-8: povray "
                                                      "wrote no complete picture\n"), out)
                    self.assertEqual(os.listdir(self.path("bands")), [])
                    continue
                self.assertEqual((code, err), (0, ""), out)
                self.assertEqual(self.read("bands/shot0002.5-8.tga"), picture)
                os.remove(self.path("bands/shot0002.5-8.tga"))

        # Blender's band script is asked for the same, after the rows.
        os.makedirs(self.path("cropped"))
        self.write("cropped/1-2.tga", run_length(
            picture_bytes(WIDTH, 2, frame_rows(1, alpha=True)[:2])))
        code, out, err = self.run_task("render", 0, "--alpha", "--compress", scene="shot.blend",
                                       bands=6, env={"BAND_DIR": self.path("cropped"),
                                                     "RENDER_CALLS": self.path("args")})
        self.assertEqual((code, err), (0, ""), out)
        self.assertTrue(self.read("args").decode().endswith(
            " -- %d %d 1 2 --alpha --compress\n" % (WIDTH, HEIGHT)), self.read("args"))
        self.assertEqual(os.listdir(self.path("bands")), ["shot0001.1-2.tga"])

    def test_band_reaches_the_disk_before_its_name(self):
        self.write("whole.tga", band_bytes(frame_rows(1), 1, 4))
        code, out, err = self.run_task(
            "render", 0, env={"BAND_BYTES": self.path("whole.tga"),
                              "PATH": self.path("bin") + os.pathsep + os.environ["PATH"]})
        self.assertEqual((code, err), (0, ""), out)
        calls = [line.split() for line in self.read("calls").decode().splitlines()]
        band = self.path("bands/shot0001.1-4.tga")
        (work,) = [call[-1] for call in calls if call[0] == "sync"][:1]
        self.assertEqual(calls, [["sync", "--", work], ["mv", "-f", "--", work, band],
                                 ["sync", "--", self.path("bands")]])

    def test_bands_start_on_the_render_block_grid(self):
        cases = [  # size, bands, povray options, rows of each band
            ((320, 240), 3, (), ["1-64", "65-160", "161-240"]),
            ((320, 240), 3, ("+BS16",), ["1-80", "81-160", "161-240"]),
            ((64, 100), 4, ("+A0.3", "-bs24"), ["1-24", "25-48", "49-72", "73-100"]),
            ((64, 100), 2, ("+BS8", "Render_Block_Size=50"), ["1-50", "51-100"]),
            ((64, 33), 2, (), ["1-32", "33-33"]),
        ]
        for size, bands, povray, rows in cases:
            with self.subTest(size=size, bands=bands, povray=povray):
                options = [arg for opt in povray for arg in ("--povray-option", opt)]
                got = []
                for band in range(bands):
                    _, out, _ = self.run_task("render", band, size=size, bands=bands,
                                              options=options)
                    got.append(out.split()[2])
                self.assertEqual(got, rows)

    def test_blender_bands_are_cropped_borders(self):
        # Band b of 5 covers rows b*12/5+1 to (b+1)*12/5, in a file of just
        # those rows; the stand-in's file for rows 8-9 is a row too tall.
        self.write_cropped_bands({(8, 9): (8, 10)})
        for band in range(5):
            code, out, err = self.run_task("render", band, scene="shot.blend", bands=5,
                                           env={"BAND_DIR": self.path("cropped")})
            if out.split()[2] == "8-9":
                self.assertEqual((code, err), (1, "render_farm: shot0001 rows 8-9: "
                                                  "blender wrote no complete picture\n"))
            else:
                self.assertEqual((code, err), (0, ""), out)
        self.assertEqual(sorted(os.listdir(self.path("bands"))),
                         ["shot0001.%s.tga" % r for r in ("1-2", "10-12", "3-4", "5-7")])

    def test_options_the_script_sets_are_refused(self):
        cases = [  # option, what the message says it would change
            ("+FC", "the bands' file type"),
            ("-fn", "the bands' file type"),
            ("Output_File_Type=C", "the bands' file type"),
            ("+UA", "the bands' alpha"),
            ("output_alpha=on", "the bands' alpha"),
            ("+W640", "the frame size"),
            ("Height=100", "the frame size"),
            ("+SR10", "the band's rows"),
            ("+EC20", "the band's columns"),
            ("+KFF9", "the frames"),
            ("+SF2", "the frames"),
            ("+D", "the display"),
            ("+Iother.pov", "the scene"),
            ("+Oout", "the bands' names"),
        ]
        for option, what in cases:
            with self.subTest(option=option):
                code, out, err = self.farm("--status", options=("--povray-option", option))
                self.assertEqual((code, out), (2, ""))
                self.assertTrue(err.startswith("render_farm: --povray-option %s would change %s"
                                               % (option, what)), err)
        for options, message in [
                (("--povray-option", "+BS2"), "--povray-option +BS2: a render block size "
                                              "is a whole number of at least 4"),
                ((), "--bands wants 1 to 1 (the frame's rows of POV-Ray blocks of 32; "
                     "a smaller +BS allows more), not 3"),
                (("--size", "9x32768"), "--size: a frame pavola assembles is at most "
                                        "21845x32767, not 9x32768"),
                (("--alpha", "--povray-option", "+UA"),
                 "--povray-option +UA would change the bands' alpha: the script renders "
                 "24-bit bands, or with --alpha 32-bit ones with +UA"),
                (("--compress", "--povray-option", "+FC"),
                 "--povray-option +FC would change the bands' file type: the script writes "
                 "them with +FT, or +FC with --compress"),
                (("--povray-option", "+BS4", "--compress", "--pavola", "no/pavola"),
                 "--compress: cannot run no/pavola here, which tells when a run-length band "
                 "or frame is whole: give --pavola"),
                (("--povray-option", "+BS4", "--povray-option", "+WT2", "--povray-option",
                  "+A0.3", "--alpha"), None)]:
            with self.subTest(options=options):
                code, _, err = self.farm("--status", options=options)
                if message:
                    self.assertEqual((code, err), (2, "render_farm: %s\nrender_farm: try "
                                                      "--help\n" % message))
                else:
                    self.assertEqual((code, err), (0, ""))


class AssembleTask(FarmTaskCase):
    def test_frame_only_from_all_its_bands(self):
        for first, last in BANDS[:2]:
            self.write_band(1, first, last)
        code, out, err = self.run_task("assemble", 0)
        self.assertEqual((code, out), (1, ""))
        self.assertEqual(err, (
            "render_farm: shot0001: band %s/bands/shot0001.9-12.tga is missing or incomplete; "
            "its render task never ran (there is no %s/logs/render-40_2.out)\n"
            "render_farm: shot0001: not assembled, since bands are missing\n"
            % (self.dir, self.dir)))
        self.write("logs/render-40_2.out", b"shot0001 rows 9-12 on node1\n")
        code, out, err = self.run_task("assemble", 0)
        self.assertEqual((code, out), (1, ""))
        self.assertIn("shot0001.9-12.tga is missing or incomplete; its render log: "
                      "%s/logs/render-40_2.out\n" % self.dir, err)

        self.write_band(1, 9, 12)
        code, out, err = self.run_task("assemble", 0, pavola=self.path("bad-pavola"))
        self.assertEqual((code, out), (1, ""))
        self.assertEqual(err, "Read input file\nOutput Write error !\n"
                              "render_farm: shot0001: pavola failed on %s/bands/shot0001.1-4.tga\n"
                              % self.dir)
        self.assertEqual(os.listdir(self.path("frames")), [])

        code, out, err = self.run_task(
            "assemble", 0, env={"PATH": self.path("bin") + os.pathsep + os.environ["PATH"]})
        self.assertEqual((code, out, err), (0, "shot0001: assembled from 3 bands\n", ""))
        self.assertEqual(os.listdir(self.path("frames")), ["shot0001.tga"])
        self.assertEqual(self.read("frames/shot0001.tga"), self.frame_bytes(1))
        # On disk before its name, and the name on disk before the task ends.
        partial, frame = self.path("frames/.shot0001.assembling-41.tga"), self.path(
            "frames/shot0001.tga")
        self.assertEqual(self.read("calls").decode().splitlines(), [
            "sync -- " + partial, "mv -f -- %s %s" % (partial, frame),
            "sync -- " + self.path("frames")])

    def test_only_a_whole_frame_is_done(self):
        for first, last in BANDS:
            self.write_band(1, first, last)
        whole = self.frame_bytes(1)
        other = tga_bytes(WIDTH, HEIGHT, fill=(1, 2, 3))
        cases = [  # the frame found, whether it is taken as done
            (b"", False),
            (whole[:-1], False),
            (whole[:18], False),
            (tga_bytes(WIDTH, HEIGHT + 1), False),
            (tga_bytes(WIDTH, HEIGHT, image_type=10)[:18] + whole[18:], False),
            (other, True),
        ]
        for found, done in cases:
            with self.subTest(found=found[:20], size=len(found)):
                self.write("frames/shot0001.tga", found)
                code, out, err = self.run_task("assemble", 0)
                self.assertEqual((code, err), (0, ""))
                if done:
                    self.assertEqual(out, "shot0001: already there\n")
                    self.assertEqual(self.read("frames/shot0001.tga"), found)
                else:
                    self.assertEqual(out, "shot0001: assembled from 3 bands\n")
                    self.assertEqual(self.read("frames/shot0001.tga"), whole)

    def test_frame_of_the_kind_asked(self):
        # Bands with alpha merged with /A into a 32-bit frame of their own
        # bytes; with --compress the run-length copy is what is renamed
        # into place once on disk, and no temporary stays.
        for options, alpha in [(("--alpha",), True), (("--compress",), False),
                               (("--alpha", "--compress"), True)]:
            with self.subTest(options=options):
                for name in os.listdir(self.path("frames")):
                    os.remove(self.path("frames/" + name))
                for first, last in BANDS:
                    self.write_band(1, first, last, alpha=alpha, packed="--compress" in options)
                code, out, err = self.run_task(
                    "assemble", 0, *options,
                    env={"PATH": self.path("bin") + os.pathsep + os.environ["PATH"]})
                self.assertEqual((code, out, err), (0, "shot0001: assembled from 3 bands\n", ""))
                self.assertEqual(os.listdir(self.path("frames")), ["shot0001.tga"])
                frame = self.read("frames/shot0001.tga")
                want = picture_bytes(WIDTH, HEIGHT, frame_rows(1, alpha))
                temporary = self.path("frames/.shot0001.%s-41.tga" % (
                    "compressing" if "--compress" in options else "assembling"))
                if "--compress" in options:
                    self.assertEqual((frame[2], frame[16]), (10, 32 if alpha else 24))
                    self.assertEqual(top_down_pixels(frame), top_down_pixels(want))
                else:
                    self.assertEqual(frame, want)
                self.assertEqual(self.read("calls").decode().splitlines(), [
                    "sync -- " + temporary,
                    "mv -f -- %s %s" % (temporary, self.path("frames/shot0001.tga")),
                    "sync -- " + self.path("frames")])
                os.remove(self.path("calls"))

    def test_failed_compression_leaves_no_frame(self):
        for first, last in BANDS:
            self.write_band(1, first, last)
        self.write("no-fc-pavola", NO_RUN_LENGTH_PAVOLA.format(
            pavola=os.path.abspath(PAVOLA)).encode())
        os.chmod(self.path("no-fc-pavola"), 0o755)
        code, out, err = self.run_task("assemble", 0, "--compress",
                                       pavola=self.path("no-fc-pavola"))
        self.assertEqual((code, out), (1, ""))
        self.assertEqual(err, "Read input file\nOutput Write error !\n"
                              "render_farm: shot0001: pavola failed on "
                              "%s/frames/.shot0001.assembling-41.tga\n" % self.dir)
        self.assertEqual(os.listdir(self.path("frames")), [])

    def test_only_a_whole_frame_of_the_kind_asked_is_done(self):
        plain = tga_bytes(WIDTH, HEIGHT, fill=(1, 2, 3))
        alpha = picture_bytes(WIDTH, HEIGHT, frame_rows(3, alpha=True))
        cases = [  # options, label, the frame found, whether it is taken as done
            (("--alpha",), "32-bit", alpha, True),
            (("--alpha",), "24-bit", plain, False),
            (("--alpha",), "32-bit cut short", alpha[:-1], False),
            (("--alpha",), "32-bit, no attribute bits", with_attribute_bits(alpha, 0), False),
            (("--compress",), "run-length", run_length(plain), True),
            (("--compress",), "run-length cut short", run_length(plain)[:-2], False),
            (("--compress",), "run-length header alone", run_length(plain)[:18], False),
            (("--compress",), "uncompressed", plain, False),
            (("--alpha", "--compress"), "run-length 32-bit", run_length(alpha), True),
            (("--alpha", "--compress"), "run-length 24-bit", run_length(plain), False),
        ]
        for options, label, found, done in cases:
            with self.subTest(options=options, found=label):
                with_alpha = "--alpha" in options
                for first, last in BANDS:
                    self.write_band(1, first, last, alpha=with_alpha,
                                    packed="--compress" in options)
                self.write("frames/shot0001.tga", found)
                code, out, err = self.run_task("assemble", 0, *options)
                self.assertEqual((code, err), (0, ""))
                frame = self.read("frames/shot0001.tga")
                if done:
                    self.assertEqual((out, frame), ("shot0001: already there\n", found))
                    continue
                self.assertEqual(out, "shot0001: assembled from 3 bands\n")
                self.assertEqual(top_down_pixels(frame), top_down_pixels(
                    picture_bytes(WIDTH, HEIGHT, frame_rows(1, with_alpha))))
                self.assertEqual(frame[2], 10 if "--compress" in options else 2)

    def test_blender_frame_from_cropped_bands(self):
        self.write_cropped_bands()
        for first, last in [(1, 2), (3, 4), (5, 7), (8, 9), (10, 12)]:
            os.rename(self.path("cropped/%d-%d.tga" % (first, last)),
                      self.path("bands/shot0001.%d-%d.tga" % (first, last)))
        code, out, err = self.run_task("assemble", 0, scene="shot.blend", bands=5)
        self.assertEqual((code, out, err), (0, "shot0001: assembled from 5 bands\n", ""))
        self.assertEqual(self.read("frames/shot0001.tga"), self.frame_bytes(1))


class Status(FarmTaskCase):
    def test_bands_and_frames_from_the_directories_and_logs(self):
        self.write("frames/shot0001.tga", self.frame_bytes(1))
        self.write_band(2, 1, 4)
        self.write("bands/shot0002.5-8.tga", band_bytes(frame_rows(2), 5, 8)[:-3])
        logs = {  # the band of rows 9-12 failed once and runs again
            "render-41_4.out": "shot0002 rows 5-8 on node1\n"
                               "render_farm: shot0002 rows 5-8: povray failed (exit 3)\n",
            "render-41_5.out": "shot0002 rows 9-12 on node1\n"
                               "slurmstepd: error: *** JOB 45 ON node1 CANCELLED AT "
                               "2026-12-24T10:00:00 DUE TO TIME LIMIT ***\n",
            "render-50_5.out": "shot0002 rows 9-12 on node2\n",
            "render-41_3.out": "shot0002 rows 1-4 on node1\nrendered: somewhere\n",
            "assemble-42_1.out": "render_farm: shot0002: not assembled, since bands are "
                                 "missing\n",
        }
        for name, text in logs.items():
            self.write("logs/" + name, text.encode())
        code, out, err = self.farm("--status")
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(out, (
            "shot0001: assembled\n"
            "shot0002: 1 of 3 bands rendered, failed rows 5-8: {0}/logs/render-41_4.out, "
            "1 missing; assembly failed: {0}/logs/assemble-42_1.out\n"
            "total: 1 of 2 frames assembled (50 %); 4 of 6 bands rendered, 1 failed, "
            "1 missing\n").format(self.dir))

        # A frame cut short is not assembled; with no logs nothing failed.
        for name in logs:
            os.remove(self.path("logs/" + name))
        self.write("frames/shot0001.tga", self.frame_bytes(1)[:-1])
        code, out, err = self.farm("--status")
        self.assertEqual(out, "shot0001: 0 of 3 bands rendered, 3 missing; not assembled\n"
                              "shot0002: 1 of 3 bands rendered, 2 missing; not assembled\n"
                              "total: 0 of 2 frames assembled (0 %); 1 of 6 bands rendered, "
                              "0 failed, 5 missing\n")


    def test_run_length_bands_and_frames_by_their_report(self):
        self.write("frames/shot0001.tga", run_length(self.frame_bytes(1)))
        self.write_band(2, 1, 4, packed=True)
        self.write("bands/shot0002.5-8.tga", run_length(band_bytes(frame_rows(2), 5, 8))[:-10])
        self.write_band(2, 9, 12)  # uncompressed: a band all the same
        code, out, err = self.farm("--status", "--compress", "--pavola", os.path.abspath(PAVOLA))
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(out, "shot0001: assembled\n"
                              "shot0002: 2 of 3 bands rendered, 1 missing; not assembled\n"
                              "total: 1 of 2 frames assembled (50 %); 5 of 6 bands rendered, "
                              "0 failed, 1 missing\n")
        # An uncompressed frame is not what --compress asks for.
        self.write("frames/shot0001.tga", self.frame_bytes(1))
        _, out, _ = self.farm("--status", "--compress", "--pavola", os.path.abspath(PAVOLA))
        self.assertTrue(out.startswith("shot0001: 0 of 3 bands rendered, 3 missing; "
                                       "not assembled\n"), out)


@unittest.skipUnless(shutil.which("blender"), "Blender is not installed: apt-get install "
                     "--no-install-recommends blender")
class BlenderScene(FarmTaskCase):
    def test_scene_whose_bands_would_differ_is_refused_before_submitting(self):
        # Blender's start-up scene on Cycles: denoising and adaptive sampling on.
        subprocess.run(["blender", "-b", "--factory-startup", "--python-exit-code", "2",
                        "--python-expr", "import bpy; bpy.context.scene.render.engine = "
                        "'CYCLES'; bpy.ops.wm.save_as_mainfile(filepath='%s')"
                        % self.path("shot.blend")],
                       check=True, capture_output=True, timeout=120)
        band = os.path.join(os.path.dirname(SCRIPT), "..", "blender_band.py")
        code, out, err = self.farm("--blender", "blender", "--blender-band", band,
                                   scene="shot.blend")
        self.assertEqual((code, out), (2, ""))
        self.assertEqual([line.split(":")[0:2] for line in err.splitlines()], [
            ["blender_band", " denoising takes in neighbouring pixels, which a band lacks "
                             "at its edges"],
            ["blender_band", " adaptive sampling weighs neighbouring pixels, which a band "
                             "lacks at its edges"],
            ["render_farm", " the scene %s cannot be rendered in bands as it is"
             % self.path("shot.blend")],
            ["render_farm", " try --help"]])


    def test_alpha_run_length_bands_give_the_whole_render(self):
        # The band script's --alpha and --compress: 32-bit run-length bands
        # of a transparent film, which assemble into the whole RGBA render.
        make_blender_scene(self.path("cube.blend"), 32, 20)
        band_script = os.path.join(os.path.dirname(SCRIPT), "..", "blender_band.py")
        real = ("--alpha", "--compress", "--blender", "blender", "--blender-band", band_script)
        for task in ("render", 0), ("render", 1), ("render", 2), ("assemble", 0):
            code, out, err = self.run_task(*task, *real, scene="cube.blend", size=(32, 20))
            self.assertEqual(code, 0, out + err)
        with open(self.path("frames/cube0001.tga"), "rb") as f:
            frame = f.read()
        self.assertEqual((frame[2], frame[16]), (10, 32))
        whole = top_down_pixels(render_whole_blender_frame(self.path("cube.blend"), 1, True))
        self.assertTrue(top_down_pixels(frame) == whole, "the frame differs from the whole render")
        self.assertGreater(len({0, 255} & set(whole[3][3::4])), 1)
        self.assertGreater(len(set(whole[3][3::4]) - {0, 255}), 0)


if __name__ == "__main__":
    unittest.main()
