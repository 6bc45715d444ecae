"""Shared pieces of the end-to-end suites: tiny TGA fixtures written by the
tests themselves (tga_fixtures), and running the built pavola in a scratch
directory, also on a chosen number of stage threads."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

# The fixture writers live in tga_fixtures; every suite takes them from here.
from tga_fixtures import (gradient, picture, pixel_bytes, pixels_of,  # noqa: F401
                          raw_packets, rows_bytes, rows_of, run_packets, tga_bytes,
                          tga_header)

PAVOLA = os.environ.get("PAVOLA", os.path.join(
    os.path.dirname(__file__), "..", "..", "build", "pavola"))

# The environment variable that sets how many threads share the colour
# stages, the one that reads and writes counted; it changes no byte, only
# who does the work. MANY_THREADS is the most that take part.
STAGE_THREADS = "PAVOLA_STAGE_THREADS"
MANY_THREADS = 8


def traced(args, cwd, input_name):
    """Runs pavola under strace: (exit code, bytes read from `input_name`,
    whether a temporary was emptied to begin again)."""
    with tempfile.NamedTemporaryFile(prefix="strace-", delete=False) as f:
        log = f.name
    # The leak check of a sanitizer build cannot run under ptrace.
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
    proc = subprocess.run(["strace", "-f", "-qq", "-o", log, "-e",
                           "trace=openat,close,read,pread64,ftruncate", PAVOLA, *args],
                          cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                          timeout=60)
    fds, temporaries, read, emptied = set(), set(), 0, False
    with open(log) as f:
        for line in f:
            call = re.match(r"\d+\s+(\w+)\((\d+|AT_FDCWD, \"([^\"]*)\")?.*= (-?\d+)", line)
            if not call:
                continue
            name, first, path, result = call.groups()
            result = int(result)
            if name == "openat" and result >= 0:
                if os.path.basename(path or "") == input_name:
                    fds.add(result)
                elif ".pavola-" in (path or ""):
                    temporaries.add(result)
            elif name == "close" and first:
                fds.discard(int(first))
            elif name in ("read", "pread64") and first and int(first) in fds and result > 0:
                read += result
            elif (name == "ftruncate" and first and int(first) in temporaries and
                  re.search(r"ftruncate\(\d+, 0\)", line)):  # emptied, not cut to length
                emptied = True
    os.remove(log)
    return proc.returncode, read, emptied


def import_pillow():
    """Pillow's Image module, or None. Debian's python3-pil also serves an
    interpreter of the same version installed elsewhere (pyenv, say)."""
    try:
        from PIL import Image
        return Image
    except ImportError:
        pass
    debian = "/usr/lib/python3/dist-packages"
    try:
        system = subprocess.run(
            ["/usr/bin/python3", "-c", "import sys; print(sys.version_info[:2])"],
            capture_output=True, text=True, timeout=60).stdout.strip()
    except (OSError, subprocess.SubprocessError):
        return None
    if system != str(sys.version_info[:2]) or not os.path.isdir(os.path.join(debian, "PIL")):
        return None
    sys.path.append(debian)
    try:
        from PIL import Image
        return Image
    except ImportError:
        return None


NOBODY = 65534


def as_unprivileged():
    """A child set-up that runs it as nobody when we are root, so that
    permission bits stop it; None for a normal user, whom they stop
    already."""
    if os.geteuid() != 0:
        return None

    def drop():
        os.setgroups([])
        os.setgid(NOBODY)
        os.setuid(NOBODY)
    return drop


def unprivileged_pavola_missing():
    """Why pavola cannot be run as nobody here (a build in a private
    directory, a machine without setuid), or None when it can."""
    drop = as_unprivileged()
    if drop is None:
        return None
    try:
        subprocess.run([PAVOLA, "--version"], preexec_fn=drop, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True, timeout=60)
    except (OSError, subprocess.SubprocessError):
        return "cannot run pavola as nobody here"
    return None


class PavolaTestCase(unittest.TestCase):
    """Each test runs in a fresh scratch directory."""

    def setUp(self):
        self._dir = tempfile.TemporaryDirectory(prefix="pavola-e2e-")
        self.dir = self._dir.name

    def tearDown(self):
        self._dir.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def run_pavola(self, *args, stdin=b"", env=None, preexec_fn=None, notes=()):
        """Runs pavola with the arguments; returns (exit code, stdout bytes).
        Standard error must hold exactly the `notes`, a line each."""
        proc = subprocess.run([PAVOLA, *args], cwd=self.dir, input=stdin,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              env=env, preexec_fn=preexec_fn, timeout=60)
        self.assertEqual(proc.stderr, b"".join(b"pavola: %s\n" % n for n in notes),
                         "what pavola wrote to stderr")
        return proc.returncode, proc.stdout

    def run_on_threads(self, args, files, threads, env=None, preexec_fn=None):
        """Writes `files` afresh and runs pavola on `threads` stage threads;
        returns (exit code, stdout, stderr, {name: bytes} of every file left)
        and empties the directory for the next run."""
        for name, data in files.items():
            self.write(name, data)
        proc = subprocess.run([PAVOLA, *args], cwd=self.dir,
                              env=dict(env or os.environ, **{STAGE_THREADS: str(threads)}),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              preexec_fn=preexec_fn, timeout=60)
        left = {name: self.read(name) for name in sorted(os.listdir(self.dir))}
        for name in left:
            os.remove(self.path(name))
        return proc.returncode, proc.stdout, proc.stderr, left

    def assertFatal(self, args, message, before=b""):
        """The run ends with exit code 2 and exactly this fatal message."""
        code, out = self.run_pavola(*args)
        self.assertEqual(out, before + b"\n\n" + message + b"\n\n")
        self.assertEqual(code, 2)
