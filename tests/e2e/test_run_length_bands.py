"""Run-length inputs that may be bands. Whether the data ends before the last
pixel is known only at the end of its packets; a run into a file or a pipe
may go ahead before it knows, and must then print and write exactly what a
run on a terminal does, which walks the packets first. Each case runs both
ways and compares every byte: console, notes, exit code and files."""

import os
import pty
import resource
import select
import shutil
import signal
import subprocess
import tty
import unittest

from pavola_e2e import (PAVOLA, PavolaTestCase, rows_bytes, run_packets, tga_bytes,
                        tga_header, traced)

WIDTH = 600
HEIGHT = 1000


def random_row(y, width=WIDTH):
    """A row no packet shortens: 4 bytes a pixel stored."""
    return [((x * 97 + y * 31) % 251, (x * 13 + y * 89 + 7) % 253, (x * 57 + y * 5 + 3) % 255)
            for x in range(width)]


def rle(rows, width=WIDTH, height=HEIGHT):
    """A top-down run-length picture of `rows` (a band when they are fewer
    than `height`)."""
    return tga_header(width, height, image_type=10) + run_packets(rows_bytes(rows), 3)


def black_edged(first, end):
    """Rows with black columns at both sides, which the band's extent
    leaves out."""
    edge = [(0, 0, 0)] * 20
    return [edge + random_row(y)[20:-20] + edge for y in range(first, end)]


def bottom_up(picture):
    """The same packets as a picture stored bottom row first (GIMP's and
    Blender's way): its first stored row is its last."""
    return picture[:17] + bytes([picture[17] & ~0x20]) + picture[18:]


# Longer than a small run-length file that is held whole (2 MB), so that
# the run has to judge from the first rows.
WHOLE = rle([random_row(y) for y in range(HEIGHT)])
# Bands whose first rows suggest a whole picture: the run goes ahead, and
# finds the end of the data at a packet's end or in the middle of a row.
LOOKS_WHOLE = rle(black_edged(0, 960))
LOOKS_WHOLE_CUT = LOOKS_WHOLE[:-1000]  # a band whose render died
# A band that looks like one (a quarter of its frame): walked first.
LOOKS_A_BAND = rle([random_row(y) for y in range(HEIGHT)], height=HEIGHT * 4)

CASES = [
    ("whole", {"IN.TGA": WHOLE}, ["/IIN.TGA", "/OOUT.TGA"], None),
    ("whole, negated, replacing", {"IN.TGA": WHOLE, "OUT.TGA": tga_bytes(2, 2)},
     ["/IIN.TGA", "/OOUT.TGA", "/R", "/N"], None),
    ("band that looks whole", {"IN.TGA": LOOKS_WHOLE}, ["/IIN.TGA", "/OOUT.TGA"], None),
    ("band cut inside a row", {"IN.TGA": LOOKS_WHOLE_CUT}, ["/IIN.TGA", "/OOUT.TGA"], None),
    ("band that looks like one", {"IN.TGA": LOOKS_A_BAND}, ["/IIN.TGA", "/OOUT.TGA"], None),
    ("band as a partial picture, run-length",
     {"IN.TGA": LOOKS_WHOLE}, ["/IIN.TGA", "/OOUT.TGA", "/P", "/FC"], None),
    ("band keyed, kept with alpha, stored bottom row first",
     {"IN.TGA": LOOKS_WHOLE}, ["/IIN.TGA", "/OOUT.TGA", "/T0,0,0", "/A", "/L"], None),
    ("band with a clip given in part",
     {"IN.TGA": LOOKS_WHOLE}, ["/IIN.TGA", "/OOUT.TGA", "/XI10", "/WI50"], None),
    # Fatal errors before and among the rows, whose messages come after
    # those of the input's extent when it is a band.
    ("band onto a picture that exists", {"IN.TGA": LOOKS_WHOLE, "OUT.TGA": tga_bytes(2, 2)},
     ["/IIN.TGA", "/OOUT.TGA"], None),
    ("band placed past its width", {"IN.TGA": LOOKS_WHOLE}, ["/IIN.TGA", "/OOUT.TGA", "/XO5"],
     None),
    # Written in place: a device can have no temporary beside it.
    ("band into a device", {"IN.TGA": LOOKS_WHOLE, "OUT.TGA": "/dev/null"},
     ["/IIN.TGA", "/OOUT.TGA", "/R"], None),
    ("whole onto a full disk", {"IN.TGA": WHOLE}, ["/IIN.TGA", "/OOUT.TGA"], 300_000),
    ("band onto a full disk", {"IN.TGA": LOOKS_WHOLE}, ["/IIN.TGA", "/OOUT.TGA"], 300_000),
    # Stored bottom row first: read in its own order, the new picture
    # written from its last row up, whole rows straight or through the stages.
    ("whole, bottom row first", {"IN.TGA": bottom_up(WHOLE)}, ["/IIN.TGA", "/OOUT.TGA"], None),
    ("whole, bottom row first, keyed, with alpha", {"IN.TGA": bottom_up(WHOLE)},
     ["/IIN.TGA", "/OOUT.TGA", "/T0,0,0,1,40", "/A"], None),
    ("whole, bottom row first, placed in a larger picture", {"IN.TGA": bottom_up(WHOLE)},
     ["/IIN.TGA", "/OOUT.TGA", "/WO610", "/HO1010", "/XO4", "/YO3", "/QG"], None),
    ("band that looks whole, bottom row first", {"IN.TGA": bottom_up(LOOKS_WHOLE)},
     ["/IIN.TGA", "/OOUT.TGA"], None),
    ("band cut inside a row, bottom row first", {"IN.TGA": bottom_up(LOOKS_WHOLE_CUT)},
     ["/IIN.TGA", "/OOUT.TGA", "/N"], None),
    ("whole onto a full disk, bottom row first", {"IN.TGA": bottom_up(WHOLE)},
     ["/IIN.TGA", "/OOUT.TGA"], 300_000),
    ("whole, bottom row first, negated, stored so too", {"IN.TGA": bottom_up(WHOLE)},
     ["/IIN.TGA", "/OOUT.TGA", "/L", "/N"], None),
    ("whole, bottom row first, as a partial picture", {"IN.TGA": bottom_up(WHOLE)},
     ["/IIN.TGA", "/OOUT.TGA", "/P"], None),
    ("band that looks whole, bottom row first, keyed, with alpha, stored so too",
     {"IN.TGA": bottom_up(LOOKS_WHOLE)}, ["/IIN.TGA", "/OOUT.TGA", "/T0,0,0", "/A", "/L"], None),
]


def limited(limit):
    if limit is None:
        return None

    def child():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    return child


class RunLengthBands(PavolaTestCase):

    def run_once(self, args, files, limit, on_terminal):
        """(exit code, stdout, stderr, {name: bytes}) of one run on fresh
        files (a text names what a link points to); the directory is
        emptied after it."""
        for name, data in files.items():
            if isinstance(data, str):
                os.symlink(data, self.path(name))
            else:
                self.write(name, data)
        if on_terminal:
            code, out, err = self.run_on_terminal(args, limited(limit))
        else:
            proc = subprocess.run([PAVOLA, *args], cwd=self.dir, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, preexec_fn=limited(limit), timeout=60)
            code, out, err = proc.returncode, proc.stdout, proc.stderr
        left = {name: os.readlink(self.path(name)) if os.path.islink(self.path(name))
                else self.read(name) for name in sorted(os.listdir(self.dir))}
        for name in left:
            os.remove(self.path(name))
        return code, out, err, left

    def run_on_terminal(self, args, preexec_fn):
        """Standard output a terminal that passes every byte as it is."""
        master, slave = pty.openpty()
        tty.setraw(slave)
        proc = subprocess.Popen([PAVOLA, *args], cwd=self.dir, stdout=slave,
                                stderr=subprocess.PIPE, preexec_fn=preexec_fn)
        os.close(slave)
        out = bytearray()
        try:
            while True:
                ready, _, _ = select.select([master], [], [], 60)
                if not ready:
                    proc.kill()
                    self.fail("no output for a minute")
                try:
                    piece = os.read(master, 65536)
                except OSError:  # the terminal's last writer has gone
                    break
                if not piece:
                    break
                out += piece
        finally:
            os.close(master)
        err = proc.stderr.read()
        proc.stderr.close()
        return proc.wait(timeout=60), bytes(out), err

    def test_a_run_into_a_file_says_and_writes_what_one_on_a_terminal_does(self):
        for name, files, args, limit in CASES:
            with self.subTest(name):
                walked_first = self.run_once(args, files, limit, on_terminal=True)
                went_ahead = self.run_once(args, files, limit, on_terminal=False)
                self.assertEqual(went_ahead[0], walked_first[0], "exit code")
                self.assertEqual(went_ahead[1], walked_first[1], "console")
                self.assertEqual(went_ahead[2], walked_first[2], "notes")
                self.assertEqual(went_ahead[3], walked_first[3], "files")

    def test_cases_show_what_they_are_for(self):
        """The bands are bands, the whole picture is whole, and the fatal
        cases fail: the comparison above is not between two runs that
        never reached what they test."""
        for name, files, args, limit in CASES:
            with self.subTest(name):
                code, out, _, left = self.run_once(args, files, limit, on_terminal=False)
                self.assertEqual(b"Partial Pov file detected" in out, "band" in name)
                fatal = "exists" in name or "past" in name or "full disk" in name
                self.assertEqual(code, 2 if fatal else 0, out[-200:])
                if not fatal:
                    self.assertIn("OUT.TGA", left)


@unittest.skipIf(shutil.which("strace") is None, "strace is not installed")
class ReadOnce(PavolaTestCase):
    """What the going ahead is for: a whole picture's data is read once, and
    a band found out on the way has its picture begun again."""

    def test_a_whole_picture_is_read_once(self):
        pictures = [("top row first", WHOLE)]
        # The plain build's window reads one stored bottom row first from its end back.
        if int(os.environ.get("PAVOLA_WINDOW", 262144)) >= 262144:
            pictures.append(("bottom row first", bottom_up(WHOLE)))
        for label, picture in pictures:
            with self.subTest(label):
                self.write("IN.TGA", picture)
                code, read, emptied = traced(["/IIN.TGA", "/OOUT.TGA", "/R"], self.dir, "IN.TGA")
                self.assertEqual(code, 0)
                self.assertLessEqual(read, len(picture) * 1.05)
                self.assertFalse(emptied)

    def test_a_small_band_is_read_once_though_walked_and_scanned(self):
        band = rle(black_edged(0, 200))  # more than a window
        self.write("IN.TGA", band)
        self.write("FRAME.TGA", tga_bytes(WIDTH, HEIGHT))
        for args in (["/IIN.TGA", "/OOUT.TGA"], ["/IIN.TGA", "/OFRAME.TGA", "/M"]):
            with self.subTest(args[1]):
                code, read, _ = traced(args, self.dir, "IN.TGA")
                self.assertEqual(code, 0)
                self.assertLessEqual(read, len(band) * 1.05)

    def test_a_clip_given_whole_reads_only_its_rows(self):
        picture = rle([random_row(y) for y in range(400)], height=400)  # held whole
        self.write("IN.TGA", picture)
        code, read, _ = traced(["/IIN.TGA", "/OOUT.TGA", "/XI1", "/YI1", "/WI600", "/HI10"],
                               self.dir, "IN.TGA")
        self.assertEqual(code, 0)
        self.assertLess(read, len(picture) // 2)

    def test_a_band_that_looks_whole_begins_again(self):
        self.write("IN.TGA", LOOKS_WHOLE)
        code, read, emptied = traced(["/IIN.TGA", "/OOUT.TGA"], self.dir, "IN.TGA")
        self.assertEqual(code, 0)
        self.assertTrue(emptied)

    # The decoder takes 32 KB at a time: a smaller window's rows say nothing.
    @unittest.skipIf(int(os.environ.get("PAVOLA_WINDOW", 262144)) < 65536,
                     "the plain build's window holds no row to judge by")
    def test_a_band_that_looks_like_one_is_walked_first(self):
        self.write("IN.TGA", LOOKS_A_BAND)
        code, read, emptied = traced(["/IIN.TGA", "/OOUT.TGA"], self.dir, "IN.TGA")
        self.assertEqual(code, 0)
        self.assertFalse(emptied)


if __name__ == "__main__":
    unittest.main()
