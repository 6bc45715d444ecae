"""demo.sh as a new user runs it: in a copy of the source tree, on a machine
where CMake finds no GoogleTest."""

import os
import shutil
import subprocess
import tempfile
import unittest

from pavola_e2e import pixels_of
from test_peers import has_imagemagick

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


def hidden_gtest_env(scratch):
    """An environment in which every CMake run of a new build folder fails
    to find GoogleTest, as on a machine without libgtest-dev."""
    toolchain = os.path.join(scratch, "no-gtest.cmake")
    with open(toolchain, "w") as f:
        f.write("set(CMAKE_DISABLE_FIND_PACKAGE_GTest ON)\n")
    return dict(os.environ, CMAKE_TOOLCHAIN_FILE=toolchain)


class Demo(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._scratch = tempfile.TemporaryDirectory(prefix="pavola-demo-")
        cls.tree = os.path.join(cls._scratch.name, "pavola")
        shutil.copytree(SOURCE, cls.tree, symlinks=True,
                        ignore=shutil.ignore_patterns("build*", "out", ".git"))
        cls.env = hidden_gtest_env(cls._scratch.name)

    @classmethod
    def tearDownClass(cls):
        cls._scratch.cleanup()

    def run_demo(self, povray):
        proc = subprocess.run(["bash", os.path.join(self.tree, "demo.sh")],
                              cwd=self._scratch.name, env=dict(self.env, POVRAY=povray),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=900)
        out = proc.stdout.decode()
        self.assertEqual(proc.returncode, 0, out + proc.stderr.decode())
        self.assertIn("Merged frame: out/FRAME.TGA\n", out)
        if has_imagemagick():
            self.assertIn("As PNG: out/FRAME.png\n", out)
            self.assertTrue(os.path.isfile(os.path.join(self.tree, "out", "FRAME.png")))
        with open(os.path.join(self.tree, "out", "FRAME.TGA"), "rb") as f:
            return out, f.read()

    def test_gtest_is_hidden(self):
        # Without this the demo's own test could pass on this machine only.
        proc = subprocess.run(["cmake", "-S", self.tree, "-B",
                               os.path.join(self._scratch.name, "build-with-tests")],
                              env=self.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=300)
        self.assertNotEqual(proc.returncode, 0)
        self.assertIn(b"GTest", proc.stdout)

    def test_drawn_bands_merged_and_logo_keyed(self):
        out, frame = self.run_demo("/nonexistent/povray")
        self.assertIn("POV-Ray not found", out)
        # Its own build folder, without the tests; the README's stays free.
        self.assertTrue(os.path.isfile(os.path.join(self.tree, "build-demo", "pavola")))
        self.assertFalse(os.path.exists(os.path.join(self.tree, "build-demo", "pavola_tests")))
        self.assertFalse(os.path.exists(os.path.join(self.tree, "build")))
        rows = pixels_of(frame, 320)
        self.assertEqual(len(rows), 240)
        for x, y in [(0, 0), (319, 79), (5, 80), (200, 239), (250, 170)]:
            with self.subTest(x=x, y=y):
                want = (x * 255 // 320, y * 255 // 240, (x + y) * 255 // 560)[::-1]
                self.assertEqual(rows[y][x], want)
        self.assertEqual(rows[190][270], (255, 255, 255))  # the logo's square

    @unittest.skipUnless(shutil.which("povray"), "POV-Ray is not installed")
    def test_rendered_bands_compared_with_the_whole_render(self):
        out, frame = self.run_demo("povray")
        # Anti-aliased bands on POV-Ray's block grid give the whole render.
        self.assertIn("  Difference status: Pictures are identical\n", out)
        self.assertIn("+A0.3", out)
        self.assertEqual(len(pixels_of(frame, 320)), 240)
        # The bands are of the scene: not black where a band meets the next.
        self.assertNotEqual(set(pixels_of(frame, 320)[64]), {(0, 0, 0)})


if __name__ == "__main__":
    unittest.main()
