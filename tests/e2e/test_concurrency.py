"""Runs at once on one picture. A merge in place holds an exclusive lock on
the picture while it runs and waits for another's, so merges started
together give what they give one after the other; a replacement waits for a
merge before it takes the picture's place, and a merge that waited goes into
the picture found then; a plain create never waits; bands merged at once
onto a frame that does not exist yet all arrive."""

import ctypes
import errno
import fcntl
import os
import select
import signal
import subprocess
import time
import unittest

from pavola_e2e import PAVOLA, PavolaTestCase, gradient, picture, pixels_of, tga_bytes
from test_examples import HEIGHT, WIDTH, band_bytes, frame_rows

WAITING = b"pavola: waiting for OUT.TGA, locked by another program\n"


class MergesAtOnce(PavolaTestCase):
    """Merges into one picture hold an exclusive lock on it while they run,
    so runs started together give what they give one after the other."""

    WIDTH, HEIGHT, BANDS = 2000, 2000, 4

    def start(self, *args):
        return subprocess.Popen([PAVOLA, *args], cwd=self.dir, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)

    def finish(self, proc):
        out, err = proc.communicate(timeout=120)
        self.assertEqual(err, b"")
        self.assertEqual(proc.returncode, 0, out[-200:])
        self.assertTrue(out.endswith(b"Done !         \n\n"), out[-200:])

    def band_runs(self, output):
        rows = self.HEIGHT // self.BANDS
        return [("/IBAND%d.TGA" % i, "/O" + output, "/M", "/YO%d" % (i * rows + 1))
                for i in range(self.BANDS)]

    def test_concurrent_merges_equal_sequential(self):
        rows = self.HEIGHT // self.BANDS
        for i in range(self.BANDS):
            self.write("BAND%d.TGA" % i, picture(self.WIDTH, rows, seed=40 * i + 1))
        frame = picture(self.WIDTH, self.HEIGHT)
        self.write("SERIAL.TGA", frame)
        for args in self.band_runs("SERIAL.TGA"):
            self.finish(self.start(*args))
        serial = self.read("SERIAL.TGA")
        self.assertNotEqual(serial, frame)
        for attempt in range(8):
            with self.subTest(attempt=attempt):
                self.write("FRAME.TGA", frame)
                procs = [self.start(*args) for args in self.band_runs("FRAME.TGA")]
                for proc in procs:
                    self.finish(proc)
                self.assertEqual(self.read("FRAME.TGA"), serial)

    def test_merge_waits_for_the_lock(self):
        # While we hold the lock, a merge must not touch the picture; what we
        # write meanwhile stays, and the merge lands after we let go.
        frame = picture(8, 8)
        self.write("FRAME.TGA", frame)
        self.write("BAND.TGA", picture(8, 2, seed=9))
        with open(self.path("FRAME.TGA"), "r+b") as f:
            fcntl.lockf(f, fcntl.LOCK_EX)
            proc = self.start("/IBAND.TGA", "/OFRAME.TGA", "/M", "/YO1")
            time.sleep(0.5)
            self.assertIsNone(proc.poll(), "the merge did not wait for the lock")
            f.seek(18 + 8 * 3 * 6)
            f.write(b"\x11" * 8 * 3 * 2)
            f.flush()
            fcntl.lockf(f, fcntl.LOCK_UN)
            self.finish(proc)
        expected = bytearray(frame)
        expected[18 + 8 * 3 * 6:18 + 8 * 3 * 8] = b"\x11" * 8 * 3 * 2
        expected[18:18 + 8 * 3 * 2] = picture(8, 2, seed=9)[18:]
        self.assertEqual(self.read("FRAME.TGA"), bytes(expected))


    def test_a_plain_create_does_not_wait_and_arguments_stay_as_typed(self):
        frame = picture(8, 8)
        self.write("FRAME.TGA", frame)
        self.write("band.tga", picture(8, 2, seed=9))
        with open(self.path("FRAME.TGA"), "r+b") as f:
            fcntl.lockf(f, fcntl.LOCK_EX)
            # A plain create looks at the picture read-only: it ends at once.
            proc = self.start("/Iband.tga", "/OFRAME.TGA")
            out, _ = proc.communicate(timeout=10)
            self.assertEqual(proc.returncode, 2)
            self.assertTrue(out.endswith(b"File FRAME.TGA exist, use /R to replace or /M to merge"
                                         b"\n\n"), out)
            proc = self.start("/Iband.tga", "/OFRAME.TGA", "/m", "/yo1")
            time.sleep(0.5)
            self.assertIsNone(proc.poll(), "the merge did not wait for the lock")
            with open("/proc/%d/cmdline" % proc.pid, "rb") as c:
                self.assertEqual(c.read().split(b"\0")[1:-1],
                                 [b"/Iband.tga", b"/OFRAME.TGA", b"/m", b"/yo1"])
            fcntl.lockf(f, fcntl.LOCK_UN)
            self.finish(proc)

    def test_bands_merged_at_once_onto_a_missing_frame_all_arrive(self):
        width, height, bands = 300, 64, 8
        frame = gradient(width, height)
        step = height // bands
        for n in range(bands):
            self.write("B%d.TGA" % n, tga_bytes(width, height, frame))
        for attempt in range(5):
            if os.path.exists(self.path("FRAME.TGA")):
                os.remove(self.path("FRAME.TGA"))
            runs = [subprocess.Popen(
                [PAVOLA, "/IB%d.TGA" % n, "/OFRAME.TGA", "/M",
                 "/YI%d" % (n * step + 1), "/HI%d" % step], cwd=self.dir,
                stdout=subprocess.PIPE) for n in range(bands)]
            outs = [(run.communicate()[0], run.returncode) for run in runs]
            for out, code in outs:
                self.assertEqual(code, 0, out)
            self.assertEqual(pixels_of(self.read("FRAME.TGA"), width), frame)
            self.assertEqual(sorted(os.listdir(self.dir))[0], "B0.TGA")
            self.assertEqual(len(os.listdir(self.dir)), bands + 1)

    def test_bands_merged_at_once_into_one_frame(self):
        # The frame is created from its first band; the other bands are then
        # merged into it all at the same time, as the README suggests.
        bands = [(first, first + 1) for first in range(1, HEIGHT + 1, 2)]
        rows = frame_rows(7)
        for first, last in bands:
            self.write("band%02d.tga" % first, band_bytes(rows, first, last))
        code, out = self.run_pavola("/Iband01.tga", "/OFRAME.TGA", "/M", "/YI1", "/HI2")
        self.assertEqual(code, 0, out)
        jobs = "".join("/Iband%02d.tga /OFRAME.TGA /M /YI%d /HI2\n" % (first, first)
                       for first, _ in bands[1:])
        for attempt in range(3):
            proc = subprocess.run(
                ["xargs", "-L", "1", "-P", str(len(bands)), os.path.abspath(PAVOLA)],
                cwd=self.dir, input=jobs.encode(), stdout=subprocess.PIPE, timeout=120)
            self.assertEqual(proc.returncode, 0, proc.stdout)
            self.assertEqual(self.read("FRAME.TGA"), tga_bytes(WIDTH, HEIGHT, rows),
                             "attempt %d" % attempt)


class ReplaceWaitsForTheLock(PavolaTestCase):
    """A picture merged in place is replaced only after the merge."""

    def test_replace_waits_for_a_merge_in_place(self):
        # A merge takes the lock while the replacement is being written
        # (held still as it starts): the old picture stays until it lets go.
        old = picture(8, 8)
        self.write("OUT.TGA", old)
        self.write("IN.TGA", picture(2000, 2000, seed=2))
        proc = subprocess.Popen([PAVOLA, "/IIN.TGA", "/OOUT.TGA", "/R"], cwd=self.dir,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        while proc.poll() is None and len(os.listdir(self.dir)) < 3:
            pass
        proc.send_signal(signal.SIGSTOP)
        with open(self.path("OUT.TGA"), "r+b") as f:
            fcntl.lockf(f, fcntl.LOCK_EX)
            proc.send_signal(signal.SIGCONT)
            time.sleep(0.5)
            self.assertIsNone(proc.poll(), "the replacement did not wait for the lock")
            self.assertEqual(self.read("OUT.TGA"), old)
            fcntl.lockf(f, fcntl.LOCK_UN)
            out, err = proc.communicate(timeout=60)
        # A machine slow enough to stretch the half second says it waited.
        self.assertIn(err, (b"", WAITING))
        self.assertEqual(proc.returncode, 0)
        self.assertEqual(self.read("OUT.TGA"), self.read("IN.TGA"))

    def test_a_replacement_that_waits_says_so(self):
        # After a second of waiting, one line on stderr while it waits on.
        self.write("OUT.TGA", picture(8, 8))
        self.write("IN.TGA", picture(8, 8, seed=2))
        with open(self.path("OUT.TGA"), "r+b") as f:
            fcntl.lockf(f, fcntl.LOCK_EX)
            started = time.monotonic()
            proc = subprocess.Popen([PAVOLA, "/IIN.TGA", "/OOUT.TGA", "/R"], cwd=self.dir,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            ready, _, _ = select.select([proc.stderr], [], [], 30)
            said = os.read(proc.stderr.fileno(), 200) if ready else b""
            self.assertGreaterEqual(time.monotonic() - started, 1.0)
            self.assertEqual(said, WAITING)
            self.assertIsNone(proc.poll(), "the replacement did not wait for the lock")
            self.assertEqual(self.read("OUT.TGA"), picture(8, 8))
            fcntl.lockf(f, fcntl.LOCK_UN)
            out, err = proc.communicate(timeout=60)
        self.assertEqual((proc.returncode, err), (0, b""))
        self.assertTrue(out.endswith(b"Done !         \n\n"), out[-200:])
        self.assertEqual(self.read("OUT.TGA"), picture(8, 8, seed=2))

    def test_a_merge_that_waited_goes_into_the_new_picture(self):
        self.write("OUT.TGA", picture(8, 8))
        self.write("NEW.TGA", picture(8, 8, seed=4))
        self.write("BAND.TGA", picture(8, 2, seed=9))
        with open(self.path("OUT.TGA"), "r+b") as f:
            fcntl.lockf(f, fcntl.LOCK_EX)
            merge = subprocess.Popen([PAVOLA, "/IBAND.TGA", "/OOUT.TGA", "/M"], cwd=self.dir,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            time.sleep(0.3)
            os.rename(self.path("NEW.TGA"), self.path("OUT.TGA"))
            fcntl.lockf(f, fcntl.LOCK_UN)
            out, err = merge.communicate(timeout=60)
        self.assertEqual((merge.returncode, err), (0, b""))
        self.assertEqual(self.read("OUT.TGA"),
                         picture(8, 8, seed=4)[:18] + picture(8, 2, seed=9)[18:] +
                         picture(8, 8, seed=4)[18 + 48:])


RENAME_NOREPLACE = 1


def refuses_exclusive_steps(directory):
    """Whether the file system of `directory` refuses both hard links and
    RENAME_NOREPLACE, as the passthrough below is made to."""
    libc = ctypes.CDLL(None, use_errno=True)
    probe, other = os.path.join(directory, "probe"), os.path.join(directory, "other")
    with open(probe, "wb"):
        pass
    try:
        try:
            os.link(probe, other)
            return False
        except OSError:
            pass
        if libc.renameat2(-100, probe.encode(), -100, other.encode(), RENAME_NOREPLACE) == 0:
            return False
        return ctypes.get_errno() == errno.EINVAL
    finally:
        for name in (probe, other):
            if os.path.exists(name):
                os.remove(name)


class WithoutExclusiveRename(PavolaTestCase):
    """On a FUSE passthrough that refuses hard links and RENAME_NOREPLACE,
    runs that create one frame at once still never replace each other's:
    every band arrives."""

    def setUp(self):
        super().setUp()
        if not os.path.exists("/dev/fuse"):
            self.skipTest("no /dev/fuse here")
        if subprocess.run(["/usr/bin/python3", "-c", "import fusepy"],
                          stderr=subprocess.DEVNULL).returncode != 0:
            self.skipTest("Debian's python3-fusepy is not installed")
        self.root, self.mount = self.path("root"), self.path("mnt")
        os.mkdir(self.root)
        os.mkdir(self.mount)
        here = os.path.dirname(os.path.abspath(__file__))
        self.fuse = subprocess.Popen(["/usr/bin/python3", os.path.join(here, "fuse_passthrough.py"),
                                      self.root, self.mount], stderr=subprocess.PIPE)
        deadline = time.monotonic() + 20
        while not os.path.ismount(self.mount) and self.fuse.poll() is None:
            if time.monotonic() > deadline:
                break
            time.sleep(0.05)
        if not os.path.ismount(self.mount):
            self.fuse.kill()
            why = self.fuse.communicate()[1].decode(errors="replace").strip()
            self.skipTest("FUSE cannot be mounted here: %s" % (why[-200:] or "no reason given"))

    def tearDown(self):
        subprocess.run(["umount", self.mount], stderr=subprocess.DEVNULL)
        try:
            self.fuse.communicate(timeout=20)
        except subprocess.TimeoutExpired:
            self.fuse.kill()
            self.fuse.communicate()
        super().tearDown()

    def test_bands_merged_at_once_onto_a_missing_frame_all_arrive(self):
        self.assertTrue(refuses_exclusive_steps(self.mount))
        width, height, bands = 300, 64, 8
        frame = gradient(width, height)
        step = height // bands
        for n in range(bands):
            with open(os.path.join(self.mount, "B%d.TGA" % n), "wb") as f:
                f.write(tga_bytes(width, height, frame))
        target = os.path.join(self.mount, "FRAME.TGA")
        for attempt in range(5):
            with self.subTest(attempt=attempt):
                if os.path.exists(target):
                    os.remove(target)
                runs = [subprocess.Popen(
                    [PAVOLA, "/IB%d.TGA" % n, "/OFRAME.TGA", "/M",
                     "/YI%d" % (n * step + 1), "/HI%d" % step], cwd=self.mount,
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE) for n in range(bands)]
                for run in runs:
                    out, err = run.communicate(timeout=120)
                    self.assertEqual((run.returncode, err), (0, b""), out[-200:])
                with open(target, "rb") as f:
                    self.assertEqual(pixels_of(f.read(), width), frame)
                self.assertEqual(len(os.listdir(self.mount)), bands + 1)


if __name__ == "__main__":
    unittest.main()
