"""Shared pieces of the end-to-end suites: tiny TGA fixtures written by the
tests themselves, and running the built pavola in a scratch directory."""

import os
import struct
import subprocess
import sys
import tempfile
import unittest

PAVOLA = os.environ.get("PAVOLA", os.path.join(
    os.path.dirname(__file__), "..", "..", "build", "pavola"))


def tga_header(width, height, x_origin=0, y_origin=0, descriptor=0x20,
               image_type=2, bits=24, id_length=0, color_map_type=0):
    return struct.pack("<BBBHHBHHHHBB", id_length, color_map_type, image_type,
                       0, 0, 0, x_origin, y_origin, width, height, bits,
                       descriptor)


def tga_bytes(width, height, pixels=None, fill=(0, 0, 0), **header):
    """A 24-bit picture; `pixels` is a list of rows of (r, g, b) in stored
    order, else every pixel is `fill`."""
    if pixels is None:
        pixels = [[fill] * width for _ in range(height)]
    body = bytearray()
    for row in pixels:
        for r, g, b in row:
            body += bytes((b, g, r))
    return tga_header(width, height, **header) + bytes(body)


def picture(width, height, seed=0, low=0, **header):
    """A 24-bit picture whose rows all differ, and differ with the seed; its
    bytes run from `low` to `low` + 250 (1 keeps every pixel off black)."""
    base = bytes(range(low, low + 251)) * (width * 3 // 251 + 2)
    body = b"".join(base[(y * 7 + seed) % 251:][:width * 3] for y in range(height))
    return tga_header(width, height, **header) + body


def pixels_of(data, width):
    """The stored rows of a 24-bit TGA's bytes as lists of (r, g, b)."""
    body = data[18:]
    rows = []
    for at in range(0, len(body) - width * 3 + 1, width * 3):
        row = body[at:at + width * 3]
        rows.append([(row[i + 2], row[i + 1], row[i])
                     for i in range(0, len(row), 3)])
    return rows


def gradient(width, height):
    """Rows of distinct colours, so that any misplaced pixel shows."""
    return [[((x * 37 + y * 11) % 256, (x * 5 + y * 53) % 256,
              (x * 71 + y * 3 + 1) % 256) for x in range(width)]
            for y in range(height)]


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

    def assertFatal(self, args, message, before=b""):
        """The run ends with exit code 2 and exactly this fatal message."""
        code, out = self.run_pavola(*args)
        self.assertEqual(out, before + b"\n\n" + message + b"\n\n")
        self.assertEqual(code, 2)
