"""Merges started together into a frame that does not exist yet: one run
makes the frame, the others wait for it and merge into it in place, so the
frame is written whole once between them. They meet at the temporary
".NAME.pavola-_merge", under its lock; one a killed run left is taken over."""

import fcntl
import os
import re
import subprocess
import tempfile
import time
import unittest

from pavola_e2e import PAVOLA, PavolaTestCase, picture

CLAIM = ".FRAME.TGA.pavola-_merge"
TEMPORARY = re.compile(r"^\..*\.pavola-......$")
WAITING = b"pavola: waiting for FRAME.TGA, which another run is making\n"


class FirstMerges(PavolaTestCase):
    # A frame large enough that the first run is still writing it when the
    # others arrive; bands of a few rows, so that one frame more would show.
    WIDTH, HEIGHT, BANDS, ROWS = 1500, 1200, 8, 4

    def band_args(self, n):
        return ["/IB%d.TGA" % n, "/OFRAME.TGA", "/M", "/YO%d" % (n * 150 + 1),
                "/WO%d" % self.WIDTH, "/HO%d" % self.HEIGHT]

    def setUp(self):
        super().setUp()
        for n in range(self.BANDS):
            self.write("B%d.TGA" % n, picture(self.WIDTH, self.ROWS, seed=n + 1))

    def run_alone(self, n):
        proc = subprocess.run([PAVOLA, *self.band_args(n)], cwd=self.dir,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        self.assertEqual((proc.returncode, proc.stderr), (0, b""))
        return proc.stdout

    def serial(self):
        """The frame merged one band after another, and each run's console
        text as the run that makes the frame and as a merge into it."""
        making = []
        for n in range(self.BANDS):
            making.append(self.run_alone(n))
            os.remove(self.path("FRAME.TGA"))
        # Band 0 merged again over itself: the same frame, as a merge.
        self.run_alone(0)
        merging = [self.run_alone(n) for n in range(self.BANDS)]
        frame = self.read("FRAME.TGA")
        os.remove(self.path("FRAME.TGA"))
        return frame, making, merging

    def written_at_once(self):
        """Starts every band's run at the same moment; returns their console
        texts, and the bytes they wrote to files between them (what each
        handed to write calls, its console text taken off)."""
        consoles = [(tempfile.TemporaryFile(), tempfile.TemporaryFile())
                    for _ in range(self.BANDS)]
        runs = [subprocess.Popen([PAVOLA, *self.band_args(n)], cwd=self.dir,
                                 stdout=consoles[n][0], stderr=consoles[n][1])
                for n in range(self.BANDS)]
        results, written = [], 0
        for run, (stdout, stderr) in zip(runs, consoles):
            # The count of a run that has ended, read before it is reaped.
            os.waitid(os.P_PID, run.pid, os.WEXITED | os.WNOWAIT)
            with open("/proc/%d/io" % run.pid) as io:
                counts = dict(line.split(": ") for line in io.read().splitlines())
            run.wait()
            out, err = (f.seek(0) or f.read() for f in (stdout, stderr))
            stdout.close()
            stderr.close()
            self.assertEqual(run.returncode, 0, out[-200:])
            self.assertIn(err, (b"", WAITING))
            written += int(counts["wchar"]) - len(out) - len(err)
            results.append(out)
        return results, written

    def test_runs_at_once_write_one_frame_and_give_the_serial_result(self):
        frame, making, merging = self.serial()
        frame_bytes = 18 + self.WIDTH * self.HEIGHT * 3
        band_bytes = self.WIDTH * self.ROWS * 3
        self.assertEqual(len(frame), frame_bytes)
        for attempt in range(3):
            with self.subTest(attempt=attempt):
                if os.path.exists(self.path("FRAME.TGA")):
                    os.remove(self.path("FRAME.TGA"))
                outs, written = self.written_at_once()
                # One frame, and each other run its band and its header.
                self.assertGreaterEqual(written, frame_bytes)
                self.assertLessEqual(written, frame_bytes + (self.BANDS - 1) * (band_bytes + 18))
                self.assertEqual(self.read("FRAME.TGA"), frame)
                self.assertEqual(sorted(os.listdir(self.dir)),
                                 sorted(["FRAME.TGA"] + ["B%d.TGA" % n for n in range(8)]))
                makers = [n for n, out in enumerate(outs) if out == making[n]]
                self.assertEqual(len(makers), 1, [out[:120] for out in outs])
                for n, out in enumerate(outs):
                    if n not in makers:
                        self.assertEqual(out, merging[n])

    def test_a_merge_waits_for_the_run_making_the_frame_and_merges_into_it(self):
        # We stand in for the run that makes the frame: its claim is ours and
        # locked; the merge must wait, then go into the frame we put in place.
        made = picture(self.WIDTH, self.HEIGHT, seed=30)
        with open(self.path(CLAIM), "w+b") as claim:
            fcntl.lockf(claim, fcntl.LOCK_EX)
            run = subprocess.Popen([PAVOLA, *self.band_args(2)], cwd=self.dir,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            time.sleep(1.5)
            self.assertIsNone(run.poll(), "the merge did not wait for the claim")
            self.assertFalse(os.path.exists(self.path("FRAME.TGA")))
            claim.write(made)
            claim.flush()
            os.rename(self.path(CLAIM), self.path("FRAME.TGA"))
        out, err = run.communicate(timeout=60)
        self.assertEqual((run.returncode, err), (0, WAITING), out[-200:])
        self.assertIn(b"Modify an existing Output file [1500x1200] FRAME.TGA\n", out[:200])
        self.assertNotIn(b"Creating", out)
        expected = bytearray(made)
        row = self.WIDTH * 3
        expected[18 + 300 * row:18 + 304 * row] = picture(self.WIDTH, self.ROWS, seed=3)[18:]
        self.assertEqual(self.read("FRAME.TGA"), bytes(expected))
        self.assertEqual([n for n in os.listdir(self.dir) if TEMPORARY.match(n)], [])

    def test_a_claim_left_by_a_killed_run_is_taken_over_and_removed(self):
        frame = self.run_alone(0) and self.read("FRAME.TGA")
        os.remove(self.path("FRAME.TGA"))
        for left in (b"", b"\x07" * 5000, picture(9, 9)):
            with self.subTest(left=len(left)):
                if os.path.exists(self.path("FRAME.TGA")):
                    os.remove(self.path("FRAME.TGA"))
                self.write(CLAIM, left)
                code, out = self.run_pavola(*self.band_args(0))
                self.assertEqual(code, 0, out[-200:])
                self.assertIn(b"Creating a new Output file FRAME.TGA\n", out[:200])
                self.assertEqual(self.read("FRAME.TGA"), frame)
                self.assertEqual([n for n in os.listdir(self.dir) if TEMPORARY.match(n)], [])

    def test_a_claim_found_beside_a_frame_made_meanwhile_is_removed(self):
        # A run that takes no claim (/R) made the frame while a claim was
        # left: the merge that waited for that claim goes into the frame.
        made = picture(self.WIDTH, self.HEIGHT, seed=31)
        with open(self.path(CLAIM), "w+b") as claim:
            fcntl.lockf(claim, fcntl.LOCK_EX)
            run = subprocess.Popen([PAVOLA, *self.band_args(1)], cwd=self.dir,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            time.sleep(0.3)
            self.write("FRAME.TGA", made)
        out, err = run.communicate(timeout=60)
        self.assertEqual(run.returncode, 0, out[-200:])
        self.assertIn(b"Modify an existing Output file", out[:200])
        row = self.WIDTH * 3
        expected = bytearray(made)
        expected[18 + 150 * row:18 + 154 * row] = picture(self.WIDTH, self.ROWS, seed=2)[18:]
        self.assertEqual(self.read("FRAME.TGA"), bytes(expected))
        self.assertEqual([n for n in os.listdir(self.dir) if TEMPORARY.match(n)], [])


if __name__ == "__main__":
    unittest.main()
