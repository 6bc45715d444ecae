"""The README's GNU parallel run over several hosts: assemble_frames.sh
--frame as one job per frame on two ssh logins, both reaching an sshd that
the test starts on 127.0.0.1, then --resume-failed for the failed frame,
and for the frames of a run that was killed; and its run for bands that
keep alpha, into compressed frames."""

import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from daemons import Deadline, leftover_pids
from farm_frames import run_length, top_down_pixels
from pavola_e2e import PAVOLA, tga_bytes
from ssh_server import SshServer, missing_programs
from test_examples import HEIGHT, WIDTH, band_bytes, frame_rows, picture_bytes

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples")
BANDS = [(1, 4), (5, 9), (10, 12)]

# The README's commands with the test's hosts and directory (PARALLEL_SSH
# gives ssh the test's client settings).
ASSEMBLE = """ls bands | sed 's/\\.[0-9]*-[0-9]*\\.tga$//' | sort -u |
  parallel -S {hosts} --wd "$WORK" --joblog assemble.log \\
    examples/assemble_frames.sh --frame bands frames {{}}"""
RESUME = ASSEMBLE.replace("parallel ", "parallel --resume-failed ")
RETRY = """parallel --retry-failed -S {hosts} --wd "$WORK" --joblog assemble.log"""
ASSEMBLE_KINDS = """ls bands | sed 's/\\.[0-9]*-[0-9]*\\.tga$//' | sort -u |
  parallel -S {hosts} --wd "$WORK" --joblog assemble-alpha.log \\
    examples/assemble_frames.sh --frame --alpha --compress bands frames {{}}"""
HOSTS = "1/farm1,1/farm2"

# pavola as the hosts run it; the first assembly of frame 2 hangs until
# the test releases it, then fails without writing anything.
HANGING_PAVOLA = """\
#!/bin/sh
case " $* " in
  *" /Ibands/shot0002."*) if mkdir "{work}/hung" 2>/dev/null; then
      while [ ! -e "{work}/release" ]; do sleep 0.1; done; exit 1; fi ;;
esac
exec "{pavola}" "$@"
"""


def skip_reason():
    missing = missing_programs()
    if missing:
        return "sshd, ssh or GNU parallel is not installed (no %s): apt-get install " \
               "openssh-server openssh-client parallel" % ", ".join(missing)
    return None


class ParallelOverSsh(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Skipped here, the whole suite shows as skipped in ctest.
        if skip_reason():
            raise unittest.SkipTest(skip_reason())

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="pavola-ssh-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.addCleanup(self.assert_nothing_left)
        self.sshd = SshServer(self.root)
        self.addCleanup(self.sshd.stop)
        self.work = os.path.join(self.root, "shot")
        os.makedirs(os.path.join(self.work, "bands"))
        os.makedirs(os.path.join(self.work, "frames"))
        os.symlink(os.path.abspath(EXAMPLES), os.path.join(self.work, "examples"))

    def assert_nothing_left(self):
        self.assertEqual(leftover_pids(self.root), [],
                         "processes of the test's sshd were left running")

    def write_band(self, frame, first, last, data=None):
        path = os.path.join(self.work, "bands", "shot%04d.%d-%d.tga" % (frame, first, last))
        with open(path, "wb") as f:
            f.write(data if data is not None else band_bytes(frame_rows(frame), first, last))

    def shell(self, script):
        return subprocess.run(["sh", "-c", script], cwd=self.work, env=self.env(),
                              capture_output=True, text=True, timeout=60)

    def start_shell(self, script):
        """The script in a process group of its own, left running."""
        return subprocess.Popen(["sh", "-c", script], cwd=self.work, env=self.env(),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                start_new_session=True)

    def env(self):
        return dict(os.environ, WORK=self.work, HOME=self.root,
                    PARALLEL_SSH="ssh -F " + self.sshd.client_config)

    def joblog(self):
        """(host, exit value, command) of each job, in the order logged."""
        with open(os.path.join(self.work, "assemble.log")) as f:
            rows = [line.rstrip("\n").split("\t") for line in f][1:]
        return [(row[1], int(row[6]), row[8]) for row in rows]

    def test_failed_frame_retried_alone(self):
        with Deadline(60):
            self.sshd.start(env={"PAVOLA": os.path.abspath(PAVOLA)})
            for frame in (1, 2, 3):
                for first, last in BANDS:
                    self.write_band(frame, first, last)
            self.write_band(2, 5, 9, b"\0" * 18 + b"not a picture")

            run = self.shell(ASSEMBLE.format(hosts=HOSTS))
            self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
            lines = sorted(run.stdout.splitlines())
            self.assertEqual(lines[0::2], ["shot0001: 3 bands", "shot0003: 3 bands"])
            self.assertRegex(lines[1], r"^shot0002: .*shot0002\.5-9\.tga")
            jobs = self.joblog()
            self.assertEqual({host for host, _, _ in jobs}, {"farm1", "farm2"})
            self.assertEqual(sorted((command[-8:], code) for _, code, command in jobs),
                             [("shot0001", 0), ("shot0002", 1), ("shot0003", 0)])
            self.assertEqual(sorted(os.listdir(os.path.join(self.work, "frames"))),
                             ["shot0001.tga", "shot0003.tga"])

            # The band fixed, only the failed frame runs again.
            self.write_band(2, 5, 9)
            retry = self.shell(RESUME.format(hosts=HOSTS))
            self.assertEqual((retry.returncode, retry.stdout), (0, "shot0002: 3 bands\n"),
                             retry.stderr)
            self.assertEqual([(code, command[-8:]) for _, code, command in self.joblog()[3:]],
                             [(0, "shot0002")])
            for frame in (1, 2, 3):
                with open(os.path.join(self.work, "frames", "shot%04d.tga" % frame), "rb") as f:
                    self.assertEqual(f.read(), tga_bytes(WIDTH, HEIGHT, frame_rows(frame)),
                                     "frame %d" % frame)

    def test_alpha_run_length_frames(self):
        # Bands as POV-Ray's +UA +FC renders: 32-bit run-length frames of
        # the bands' pixels and alpha.
        with Deadline(60):
            self.sshd.start(env={"PAVOLA": os.path.abspath(PAVOLA)})
            for frame in (1, 2):
                for first, last in BANDS:
                    self.write_band(frame, first, last, run_length(
                        band_bytes(frame_rows(frame, alpha=True), first, last)))
            run = self.shell(ASSEMBLE_KINDS.format(hosts=HOSTS))
            self.assertEqual((run.returncode, sorted(run.stdout.splitlines())),
                             (0, ["shot0001: 3 bands", "shot0002: 3 bands"]), run.stderr)
            for frame in (1, 2):
                with open(os.path.join(self.work, "frames", "shot%04d.tga" % frame), "rb") as f:
                    data = f.read()
                self.assertEqual((data[2], data[16]), (10, 32))
                self.assertEqual(top_down_pixels(data), top_down_pixels(picture_bytes(
                    WIDTH, HEIGHT, frame_rows(frame, alpha=True))), "frame %d" % frame)

    def assert_frames(self, numbers):
        self.assertEqual(sorted(os.listdir(os.path.join(self.work, "frames"))),
                         ["shot%04d.tga" % n for n in numbers])
        for n in numbers:
            with open(os.path.join(self.work, "frames", "shot%04d.tga" % n), "rb") as f:
                self.assertEqual(f.read(), tga_bytes(WIDTH, HEIGHT, frame_rows(n)),
                                 "frame %d" % n)

    def test_killed_run_resumed(self):
        with Deadline(90):
            pavola = os.path.join(self.root, "pavola")
            with open(pavola, "w") as f:
                f.write(HANGING_PAVOLA.format(work=self.work, pavola=os.path.abspath(PAVOLA)))
            os.chmod(pavola, 0o755)
            self.sshd.start(env={"PAVOLA": pavola})
            for frame in (1, 2, 3):
                for first, last in BANDS:
                    self.write_band(frame, first, last)

            # One job at a time: frame 1 is done, frame 2 hangs, and the run
            # is killed outright before frame 3 starts.
            run = self.start_shell(ASSEMBLE.format(hosts="1/farm1"))
            while not os.path.isdir(os.path.join(self.work, "hung")):
                self.assertIsNone(run.poll(), "the run ended before frame 2 hung")
                time.sleep(0.05)
            os.killpg(run.pid, signal.SIGKILL)
            run.wait()
            open(os.path.join(self.work, "release"), "w").close()
            self.assertEqual([(code, command[-8:]) for _, code, command in self.joblog()],
                             [(0, "shot0001")])

            # --retry-failed reruns only the jobs logged as failed: none.
            retry = self.shell(RETRY.format(hosts=HOSTS))
            self.assertEqual((retry.returncode, retry.stdout), (0, ""), retry.stderr)
            self.assert_frames([1])

            resume = self.shell(RESUME.format(hosts=HOSTS))
            self.assertEqual(resume.returncode, 0, resume.stdout + resume.stderr)
            self.assertEqual(sorted(resume.stdout.splitlines()),
                             ["shot0002: 3 bands", "shot0003: 3 bands"])
            self.assertEqual(sorted(command[-8:] for _, _, command in self.joblog()),
                             ["shot0001", "shot0002", "shot0003"])
            self.assert_frames([1, 2, 3])


if __name__ == "__main__":
    unittest.main()
