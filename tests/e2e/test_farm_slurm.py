"""examples/slurm/render_farm.sh on a real one-node Slurm cluster started
by the test: anti-aliased frames equal byte for byte to whole-frame
renders, a failed band that fails only its own frame, --status after it,
a rerun that redoes only what is missing, frames that keep alpha and are
compressed, and Blender bands."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

from daemons import Deadline, leftover_pids
from farm_frames import (SCENE, make_blender_scene, render_whole_blender_frame,
                         render_whole_frame, top_down_pixels)
from pavola_e2e import PAVOLA
from slurm_cluster import SlurmCluster, missing_programs

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                      "..", "..", "examples", "slurm", "render_farm.sh")
WIDTH, HEIGHT, FRAMES, BANDS = 64, 40, 2, 3
# Anti-aliased, in blocks of 16 rows: bands of rows 1-16, 17-32 and 33-40,
# where rows 1-13, 14-26 and 27-40 would differ from the whole render.
POVRAY_OPTIONS = ("+A0.3", "+BS16")

# A half-clear ball in the sky, across the line between the first two bands
# of blocks of 8 rows (rows 1-8 and 9-24): alpha between 0 and 255 there.
SKY_SCENE = SCENE + \
    "sphere { <-1.1, 1.5, 0.5>, 0.4 pigment { color rgb <0.3, 0.9, 0.3> transmit 0.5 } }\n"
SKY_OPTIONS = ("+A0.3", "+BS8")

# Fails the render of frame 2, rows 17 to 32, while the file `broken` is there.
POVRAY_WRAPPER = """\
#!/bin/sh
echo "$*" >>"{root}/povray-calls"
case " $* " in
  *" +SF2 "*" +SR17 "*) if [ -e "{root}/broken" ]; then echo broken >&2; exit 3; fi ;;
esac
exec povray "$@"
"""


def skip_reason():
    missing = missing_programs()
    if missing:
        return "Slurm is not installed (no %s): apt-get install munge slurmctld " \
               "slurmd slurm-client" % ", ".join(missing)
    if os.geteuid() != 0:
        return "a test cluster's slurmd runs as root"
    return None


class SlurmRenderFarm(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Skipped here, the whole suite shows as skipped in ctest.
        if skip_reason():
            raise unittest.SkipTest(skip_reason())

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="pavola-slurm-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.addCleanup(self.assert_nothing_left)
        self.cluster = SlurmCluster(self.root)
        self.addCleanup(self.cluster.stop)
        self.scene = self.write("shot.pov", SCENE)
        self.povray = self.write("povray", POVRAY_WRAPPER.format(root=self.root))
        os.chmod(self.povray, 0o755)

    def write(self, name, text):
        path = os.path.join(self.root, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def assert_nothing_left(self):
        self.assertEqual(leftover_pids(self.root), [],
                         "processes of the test cluster were left running")

    def submit(self, *more, scene=None, povray_options=POVRAY_OPTIONS):
        if scene is None or scene.endswith(".pov"):
            scene = scene or self.scene
            more = [arg for opt in povray_options for arg in ("--povray-option", opt)] + [
                "--povray", self.povray, *more]
        proc = subprocess.run(
            ["bash", SCRIPT, "--scene", scene, "--frames", "1-%d" % FRAMES,
             "--size", "%dx%d" % (WIDTH, HEIGHT), "--bands", str(BANDS),
             "--partition", "farm", "--sbatch", "--time=5",
             "--pavola", os.path.abspath(PAVOLA), *more],
            cwd=self.root, env=self.cluster.env, capture_output=True, text=True,
            timeout=60)
        self.assertEqual((proc.returncode, proc.stderr), (0, ""), proc.stdout)
        return proc.stdout

    def run_farm(self, deadline, bands_line, frames_line, *more, **submit):
        """Submits, checks what the script printed, waits for both arrays."""
        out = self.submit(*more, **submit)
        lines = out.splitlines()
        self.assertEqual(len(lines), 2, out)
        self.assertRegex(lines[0], bands_line)
        self.assertRegex(lines[1], frames_line)
        bands_job, frames_job = (re.search(r"job (\d+)", line) for line in lines)
        bands_job = bands_job and bands_job.group(1)
        frames_job = frames_job and frames_job.group(1)
        bands = self.cluster.wait_ended(bands_job, deadline) if bands_job else {}
        frames = self.cluster.wait_ended(frames_job, deadline) if frames_job else {}
        return bands, frames, bands_job

    def frame_path(self, n):
        return os.path.join(self.root, "frames", "shot%04d.tga" % n)

    def assert_frame_is_whole_render(self, n):
        """The frame's bytes are the whole render's, but for POV-Ray's footer."""
        with open(self.frame_path(n), "rb") as f:
            assembled = f.read()
        whole = render_whole_frame(self.scene, n, FRAMES, WIDTH, HEIGHT, POVRAY_OPTIONS)
        self.assertEqual(len(assembled), 18 + WIDTH * HEIGHT * 3)
        self.assertTrue(assembled == whole[:len(assembled)],
                        "frame %d differs from its whole render" % n)

    def status(self, scene=None):
        proc = subprocess.run(
            ["bash", SCRIPT, "--status", "--scene", scene or self.scene, "--frames",
             "1-%d" % FRAMES, "--size", "%dx%d" % (WIDTH, HEIGHT), "--bands", str(BANDS),
             *(() if scene else ("--povray-option", "+BS16"))],
            cwd=self.root, capture_output=True, text=True, timeout=30)
        self.assertEqual((proc.returncode, proc.stderr), (0, ""))
        return proc.stdout

    def read_log(self, name):
        with open(os.path.join(self.root, "logs", name)) as f:
            return f.read()

    def povray_calls(self):
        with open(os.path.join(self.root, "povray-calls")) as f:
            return len(f.read().splitlines())

    @unittest.skipUnless(shutil.which("povray"), "POV-Ray is not installed: apt-get install povray")
    def test_failed_band_then_rerun(self):
        with Deadline(120) as deadline:
            self.cluster.start()
            self.write("broken", "")
            bands, frames, bands_job = self.run_farm(
                deadline, r"^bands: 6 to render as job \d+ \(0 already rendered\)$",
                r"^frames: 2 to assemble as job \d+ after job \d+ \(0 already there\)$")
            # Task 4 is frame 2's band of rows 17 to 32.
            self.assertEqual(bands, {"0": "COMPLETED", "1": "COMPLETED", "2": "COMPLETED",
                                     "3": "COMPLETED", "4": "FAILED", "5": "COMPLETED"})
            self.assertEqual(frames, {"0": "COMPLETED", "1": "FAILED"})
            self.assertEqual(sorted(os.listdir(os.path.join(self.root, "frames"))),
                             ["shot0001.tga"])
            self.assert_frame_is_whole_render(1)
            self.assertIn("shot0002 rows 17-32: povray failed (exit 3)",
                          self.read_log("render-%s_4.out" % bands_job))
            frame_log = [name for name in os.listdir(os.path.join(self.root, "logs"))
                         if name.startswith("assemble-") and name.endswith("_1.out")]
            self.assertRegex(self.read_log(frame_log[0]),
                             r"render_farm: shot0002: band \S*/bands/shot0002\.17-32\.tga "
                             r"is missing or incomplete; "
                             r"its render log: \S*/logs/render-%s_4\.out\n"
                             r"render_farm: shot0002: not assembled" % bands_job)
            self.assertEqual(self.status(), (
                "shot0001: assembled\n"
                "shot0002: 2 of 3 bands rendered, failed rows 17-32: {0}/logs/render-{1}_4.out; "
                "assembly failed: {0}/logs/{2}\n"
                "total: 1 of 2 frames assembled (50 %); 5 of 6 bands rendered, 1 failed, "
                "0 missing\n").format(self.root, bands_job, frame_log[0]))

            # Its cause fixed, the rerun renders that band alone.
            os.remove(os.path.join(self.root, "broken"))
            calls = self.povray_calls()
            bands, frames, _ = self.run_farm(
                deadline, r"^bands: 1 to render as job \d+ \(2 already rendered\)$",
                r"^frames: 1 to assemble as job \d+ after job \d+ \(1 already there\)$")
            self.assertEqual((bands, frames), ({"4": "COMPLETED"}, {"1": "COMPLETED"}))
            self.assertEqual(self.povray_calls(), calls + 1)
            self.assert_frame_is_whole_render(2)

            self.assertEqual(self.submit(), "bands: none to render (0 already rendered)\n"
                                            "frames: none to assemble (2 already there)\n")

    @unittest.skipUnless(shutil.which("povray"), "POV-Ray is not installed: apt-get install povray")
    def test_alpha_and_run_length_frames(self):
        # +UA +FC bands, merged with /A and copied with /FC: each frame
        # decodes to the whole +UA render's pixels and alpha, and pavola
        # reads it back as that render's bytes.
        scene = self.write("sky.pov", SKY_SCENE)
        kinds = ("--alpha", "--compress", "--name", "shot")
        with Deadline(120) as deadline:
            self.cluster.start()
            bands, frames, _ = self.run_farm(
                deadline, r"^bands: 6 to render as job \d+ \(0 already rendered\)$",
                r"^frames: 2 to assemble as job \d+ after job \d+ \(0 already there\)$",
                *kinds, scene=scene, povray_options=SKY_OPTIONS)
            self.assertEqual(set(bands.values()) | set(frames.values()), {"COMPLETED"})
            for name in os.listdir(os.path.join(self.root, "bands")):
                with open(os.path.join(self.root, "bands", name), "rb") as f:
                    header = f.read(18)
                self.assertEqual((header[2], header[16], header[17] & 0x0F), (10, 32, 8), name)
            for n in (1, 2):
                with open(self.frame_path(n), "rb") as f:
                    assembled = f.read()
                self.assertEqual((assembled[2], assembled[16], assembled[17] & 0x0F), (10, 32, 8))
                whole = render_whole_frame(scene, n, FRAMES, WIDTH, HEIGHT, SKY_OPTIONS + ("+UA",))
                pixels = top_down_pixels(whole)
                self.assertTrue(top_down_pixels(assembled) == pixels,
                                "frame %d differs from its whole render" % n)
                self.assertGreater(len(set(pixels[3][3::4]) - {0, 255}), 0, "no alpha between")
                copy = os.path.join(self.root, "copy.tga")
                subprocess.run([PAVOLA, "/I" + self.frame_path(n), "/O" + copy, "/R", "/FT",
                                "/A"], check=True, stdout=subprocess.DEVNULL, timeout=30)
                with open(copy, "rb") as f:
                    copied = f.read()
                self.assertTrue(copied == whole[:18 + WIDTH * HEIGHT * 4],
                                "pavola's copy of frame %d differs from the whole render" % n)
            # The login node finds the compressed frames whole.
            self.assertEqual(self.submit(*kinds, scene=scene, povray_options=SKY_OPTIONS),
                             "bands: none to render (0 already rendered)\n"
                             "frames: none to assemble (2 already there)\n")

    @unittest.skipUnless(shutil.which("blender"), "Blender is not installed: apt-get "
                         "install --no-install-recommends blender")
    def test_blender_bands_give_the_whole_render(self):
        scene = os.path.join(self.root, "cube.blend")
        make_blender_scene(scene, WIDTH, HEIGHT)
        with Deadline(600) as deadline:
            self.cluster.start()
            bands, frames, _ = self.run_farm(
                deadline, r"^bands: 6 to render as job \d+ \(0 already rendered\)$",
                r"^frames: 2 to assemble as job \d+ after job \d+ \(0 already there\)$",
                scene=scene)
            self.assertEqual(set(bands.values()) | set(frames.values()), {"COMPLETED"})
            self.assertEqual(sorted(os.listdir(os.path.join(self.root, "bands"))),
                             ["cube%04d.%s.tga" % (n, rows) for n in (1, 2)
                              for rows in ("1-13", "14-26", "27-40")])
            for n in (1, 2):
                with open(os.path.join(self.root, "frames", "cube%04d.tga" % n), "rb") as f:
                    assembled = top_down_pixels(f.read())
                whole = top_down_pixels(render_whole_blender_frame(scene, n))
                self.assertTrue(assembled == whole, "frame %d differs from its whole render" % n)
            self.assertNotEqual(whole, top_down_pixels(render_whole_blender_frame(scene, 1)))
            self.assertTrue(self.status(scene).endswith(
                "total: 2 of 2 frames assembled (100 %); 6 of 6 bands rendered, 0 failed, "
                "0 missing\n"))


if __name__ == "__main__":
    unittest.main()
