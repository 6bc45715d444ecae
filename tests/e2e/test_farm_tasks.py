"""The two tasks of examples/slurm/render_farm.sh run as Slurm would run
them, without a cluster: a band is kept only when POV-Ray wrote all of it,
and a frame is written only from all its bands."""

import os
import subprocess
import unittest

from pavola_e2e import PAVOLA, PavolaTestCase, tga_bytes
from test_examples import HEIGHT, WIDTH, band_bytes, frame_rows

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                      "..", "..", "examples", "slurm", "render_farm.sh")
BANDS = [(1, 4), (5, 8), (9, 12)]

# Stands in for POV-Ray: writes $BAND_BYTES' file as the picture it renders.
FAKE_POVRAY = """\
#!/bin/sh
for arg; do case $arg in +O*) out=${arg#+O} ;; esac; done
[ -z "$BAND_BYTES" ] || cp "$BAND_BYTES" "${out}1.tga"
exit "${POVRAY_EXIT:-0}"
"""

FAILING_PAVOLA = "#!/bin/sh\nprintf 'Read input file\\r\\n\\nOutput Write error !\\n'\nexit 2\n"


class FarmTasks(PavolaTestCase):
    def setUp(self):
        super().setUp()
        os.makedirs(self.path("bands"))
        os.makedirs(self.path("frames"))
        self.write("shot.pov", b"")
        for name, text in (("povray", FAKE_POVRAY), ("bad-pavola", FAILING_PAVOLA)):
            self.write(name, text.encode())
            os.chmod(self.path(name), 0o755)

    def run_task(self, task, number, pavola=None, **env):
        proc = subprocess.run(
            ["bash", SCRIPT, "--task", task, "--after", "40", "--scene", self.path("shot.pov"),
             "--frames", "1-2", "--size", "%dx%d" % (WIDTH, HEIGHT), "--bands", "3",
             "--bands-dir", self.path("bands"), "--frames-dir", self.path("frames"),
             "--log-dir", self.path("logs"), "--povray", self.path("povray"),
             "--pavola", pavola or os.path.abspath(PAVOLA)],
            cwd=self.dir, capture_output=True, text=True, timeout=60,
            env=dict(os.environ, SLURM_ARRAY_TASK_ID=str(number), SLURM_JOB_ID="41", **env))
        return proc.returncode, proc.stdout, proc.stderr

    def write_band(self, frame, first, last):
        self.write("bands/shot%04d.%d-%d.tga" % (frame, first, last),
                   band_bytes(frame_rows(frame), first, last))

    def test_render_keeps_only_a_whole_band(self):
        whole = band_bytes(frame_rows(2), 5, 8)
        self.write("whole.tga", whole)
        self.write("short.tga", whole[:-40])
        cases = [  # picture written, povray's exit code, error or None
            ("", "0", "shot0002 rows 5-8: povray wrote no complete picture"),
            (self.path("short.tga"), "0", "shot0002 rows 5-8: povray wrote no complete picture"),
            (self.path("whole.tga"), "3", "shot0002 rows 5-8: povray failed (exit 3)"),
            (self.path("whole.tga"), "0", None),
        ]
        for picture, exit_code, error in cases:
            with self.subTest(picture=picture, exit=exit_code):
                # Task 4: frame 2 (the second), band 1 (the second).
                code, out, err = self.run_task("render", 4, BAND_BYTES=picture,
                                               POVRAY_EXIT=exit_code)
                if error:
                    self.assertNotEqual(code, 0, out)
                    self.assertEqual(err, "render_farm: %s\n" % error)
                    self.assertEqual(os.listdir(self.path("bands")), [])
                else:
                    self.assertEqual((code, err), (0, ""), out)
                    self.assertEqual(os.listdir(self.path("bands")), ["shot0002.5-8.tga"])
                    self.assertEqual(self.read("bands/shot0002.5-8.tga"), whole)

    def test_frame_only_from_all_its_bands(self):
        for first, last in BANDS[:2]:
            self.write_band(1, first, last)
        code, out, err = self.run_task("assemble", 0)
        self.assertEqual((code, out), (1, ""))
        self.assertEqual(err, (
            "render_farm: shot0001: band %s/bands/shot0001.9-12.tga is missing or incomplete; "
            "its render log: %s/logs/render-40_2.out\n"
            "render_farm: shot0001: not assembled, since bands are missing\n"
            % (self.dir, self.dir)))

        self.write_band(1, 9, 12)
        code, out, err = self.run_task("assemble", 0, pavola=self.path("bad-pavola"))
        self.assertEqual((code, out), (1, ""))
        self.assertEqual(err, "Read input file\nOutput Write error !\n"
                              "render_farm: shot0001: pavola failed on %s/bands/shot0001.1-4.tga\n"
                              % self.dir)
        self.assertEqual(os.listdir(self.path("frames")), [])

        code, out, err = self.run_task("assemble", 0)
        self.assertEqual((code, out, err), (0, "shot0001: assembled from 3 bands\n", ""))
        self.assertEqual(os.listdir(self.path("frames")), ["shot0001.tga"])
        self.assertEqual(self.read("frames/shot0001.tga"),
                         tga_bytes(WIDTH, HEIGHT, frame_rows(1)))


if __name__ == "__main__":
    unittest.main()
