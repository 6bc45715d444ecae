"""Reads that fail: an I/O error on any read of a picture (its header, input
rows, output rows of a merge, the partial-picture scan, the listing) ends the
run with a message naming the file and the reason on standard error, and
nothing read after it reaches a file. Interrupted and short transfers are
carried on and change nothing. The faults come from a preloaded library."""

import os
import subprocess
import unittest

from pavola_e2e import PAVOLA, PavolaTestCase, picture

FAULTS = os.environ.get("PAVOLA_FAULTS", "")
SIDE = 1000  # 3 MB: many window loads, whatever their size


def rows_of(data, width):
    return [data[18 + r * width * 3:][:width * 3] for r in range((len(data) - 18) // (width * 3))]


@unittest.skipUnless(os.path.exists(FAULTS), "no fault-injection library")
class ReadFaults(PavolaTestCase):

    def run_faulty(self, args, call, path, skip=0, kind="EIO", times=1):
        """Runs with `times` calls of `call` on the file `path` faulted after
        `skip` of them (-1: every one from there on)."""
        kind = {"pread": "read", "pwrite": "write"}[call], "SHORT" if kind == "short" else kind
        if times == -1:
            faults = ["%s:%d:%s+@%s" % (kind[0], skip + 1, kind[1], path)]
        else:
            faults = ["%s:%d:%s@%s" % (kind[0], skip + 1 + i, kind[1], path) for i in range(times)]
        env = dict(os.environ, LD_PRELOAD=FAULTS, PAVOLA_FAULT=",".join(faults),
                   PAVOLA_FAULT_STDOUT="0", ASAN_OPTIONS="verify_asan_link_order=0")
        proc = subprocess.run([PAVOLA, *args], cwd=self.dir, env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=60)
        return proc.returncode, proc.stdout, proc.stderr

    def assertReadError(self, result, name):
        code, out, err = result
        self.assertEqual(code, 2, out[-200:])
        self.assertTrue(out.endswith(b"\n\nRead error in TGA file <%s>\n\n" % name), out[-200:])
        self.assertEqual(err, b"pavola: %s: Input/output error\n" % name)

    def test_each_read_that_fails_ends_the_run(self):
        self.write("IN.TGA", picture(SIDE, SIDE))
        # A band of the frame's bottom half, its first rows stored.
        self.write("BAND.TGA", picture(SIDE, SIDE, y_origin=SIDE // 2)[:18 + SIDE * 3 * 400])
        cases = [  # arguments, the file that fails, reads let through first
            (["/IIN.TGA", "/ONEW.TGA"], "IN.TGA", 0),          # the header
            (["/IIN.TGA", "/ONEW.TGA"], "IN.TGA", 1),          # input rows
            (["/IBAND.TGA", "/ONEW.TGA"], "BAND.TGA", 1),      # the extent scan
            (["/IIN.TGA", "/C"], "IN.TGA", 1),                 # the listing
            (["/IBAND.TGA", "/?"], "BAND.TGA", 0),             # the header report
            (["/IBAND.TGA", "/?"], "BAND.TGA", 1),             # its extent scan
            (["/IIN.TGA", "/OOLD.TGA", "/M"], "OLD.TGA", 0),   # the output's header
        ]
        for args, failing, skip in cases:
            with self.subTest(args=args, skip=skip):
                self.write("OLD.TGA", picture(SIDE, SIDE, seed=5))
                self.assertReadError(self.run_faulty(args, "pread", failing, skip, times=-1),
                                     failing.encode())
                self.assertEqual(sorted(os.listdir(self.dir)), ["BAND.TGA", "IN.TGA", "OLD.TGA"])
                self.assertEqual(self.read("OLD.TGA"), picture(SIDE, SIDE, seed=5))

    def test_merge_stops_at_a_failed_read(self):
        # One failed read of either picture in the middle of a merge: the
        # rows merged before it are in place, every other row is as it was.
        width, height = 600, SIDE  # 1.8 MB: more than one window
        old = picture(SIDE, height, seed=9)
        band = picture(width, height, seed=1)
        merged = [row[:300] + new + row[300 + width * 3:]
                  for row, new in zip(rows_of(old, SIDE), rows_of(band, width))]
        for failing in ("OUT.TGA", "BAND.TGA"):
            with self.subTest(failing=failing):
                self.write("OUT.TGA", old)
                self.write("BAND.TGA", band)
                result = self.run_faulty(["/IBAND.TGA", "/OOUT.TGA", "/M", "/XO101"],
                                         "pread", failing, skip=1)
                self.assertReadError(result, failing.encode())
                after = self.read("OUT.TGA")
                self.assertEqual(after[:18], old[:18])
                rows = rows_of(after, SIDE)
                self.assertEqual(len(rows), height)
                done = sum(1 for r in range(height) if rows[r] == merged[r])
                self.assertLess(done, height)
                self.assertEqual(rows, merged[:done] + rows_of(old, SIDE)[done:])

    def test_interrupted_and_short_transfers_change_nothing(self):
        self.write("IN.TGA", picture(SIDE, SIDE))
        self.write("OLD.TGA", picture(SIDE, SIDE, seed=4))
        code, out = self.run_pavola("/IIN.TGA", "/OOLD.TGA", "/M", "/XI5", "/WI900", "/N")
        self.assertEqual(code, 0)
        expected = self.read("OLD.TGA")
        for call, failing in (("pread", "IN.TGA"), ("pread", "OLD.TGA"), ("pwrite", "OLD.TGA")):
            for kind in ("EINTR", "short"):
                with self.subTest(call=call, file=failing, kind=kind):
                    self.write("OLD.TGA", picture(SIDE, SIDE, seed=4))
                    # Every call comes up short, or the first few are interrupted.
                    times = -1 if kind == "short" else 3
                    result = self.run_faulty(["/IIN.TGA", "/OOLD.TGA", "/M", "/XI5", "/WI900",
                                              "/N"], call, failing, kind=kind, times=times)
                    self.assertEqual(result, (0, out, b""))
                    self.assertEqual(self.read("OLD.TGA"), expected)


if __name__ == "__main__":
    unittest.main()
