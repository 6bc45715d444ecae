"""The README's GNU parallel run over several hosts: assemble_frames.sh
--frame as one job per frame on two ssh logins, both reaching an sshd that
the test starts on 127.0.0.1, then --retry-failed for the failed frame."""

import os
import shutil
import subprocess
import tempfile
import unittest

from daemons import Deadline, leftover_pids
from pavola_e2e import PAVOLA, tga_bytes
from ssh_server import SshServer, missing_programs
from test_examples import HEIGHT, WIDTH, band_bytes, frame_rows

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples")
BANDS = [(1, 4), (5, 9), (10, 12)]

# The README's commands with the test's hosts and directory (PARALLEL_SSH
# gives ssh the test's client settings).
ASSEMBLE = """ls bands | sed 's/\\.[0-9]*-[0-9]*\\.tga$//' | sort -u |
  parallel -S 1/farm1,1/farm2 --wd "$WORK" --joblog assemble.log \\
    examples/assemble_frames.sh --frame bands frames {}"""
RETRY = """parallel --retry-failed -S 1/farm1,1/farm2 --wd "$WORK" --joblog assemble.log"""


def skip_reason():
    missing = missing_programs()
    if missing:
        return "sshd, ssh or GNU parallel is not installed (no %s): apt-get install " \
               "openssh-server openssh-client parallel" % ", ".join(missing)
    return None


@unittest.skipIf(skip_reason(), skip_reason())
class ParallelOverSsh(unittest.TestCase):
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
        env = dict(os.environ, WORK=self.work, HOME=self.root,
                   PARALLEL_SSH="ssh -F " + self.sshd.client_config)
        return subprocess.run(["sh", "-c", script], cwd=self.work, env=env,
                              capture_output=True, text=True, timeout=60)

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

            run = self.shell(ASSEMBLE)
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
            retry = self.shell(RETRY)
            self.assertEqual((retry.returncode, retry.stdout), (0, "shot0002: 3 bands\n"),
                             retry.stderr)
            self.assertEqual([(code, command[-8:]) for _, code, command in self.joblog()[3:]],
                             [(0, "shot0002")])
            for frame in (1, 2, 3):
                with open(os.path.join(self.work, "frames", "shot%04d.tga" % frame), "rb") as f:
                    self.assertEqual(f.read(), tga_bytes(WIDTH, HEIGHT, frame_rows(frame)),
                                     "frame %d" % frame)


if __name__ == "__main__":
    unittest.main()
