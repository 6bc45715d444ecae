"""The warning on standard error when a merge replaces rows with content by
black rows at the top or bottom of its clip, the sign of a full-size band
merged whole; the run itself is unchanged."""

import subprocess

from pavola_e2e import PAVOLA, PavolaTestCase, gradient, tga_bytes

W, H = 6, 12
BLACK = [(0, 0, 0)] * W


def band(rows, first, last):
    """The whole frame's size, black outside rows first to last (from 1)."""
    return [row if first - 1 <= y < last else BLACK for y, row in enumerate(rows)]


class BlackBandWarning(PavolaTestCase):
    def merge(self, frame_rows, input_rows, *switches):
        """Merges IN.TGA into FRAME.TGA; returns (stdout, stderr, frame rows)."""
        self.write("FRAME.TGA", tga_bytes(W, H, frame_rows))
        self.write("IN.TGA", tga_bytes(W, H, input_rows))
        proc = subprocess.run([PAVOLA, "/IIN.TGA", "/OFRAME.TGA", "/M", *switches],
                              cwd=self.dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=60)
        self.assertEqual(proc.returncode, 0, proc.stdout)
        return proc.stdout, proc.stderr.decode(), self.read("FRAME.TGA")

    def test_warnings(self):
        frame, black = gradient(W, H), [BLACK] * H
        lead = "pavola: input rows "
        hint = " are black in IN.TGA but not in FRAME.TGA, which they replace: " \
               "a full-size band? select its rows with "
        cases = [
            ("the middle band whole", frame, band(frame, 5, 8), [],
             lead + "1 to 4 and 9 to 12" + hint + "/YI5 /HI4\n"),
            ("the last band whole", frame, band(frame, 9, 12), [],
             lead + "1 to 8" + hint + "/YI9 /HI4\n"),
            # Rows 5 to 12 were black in the frame's bottom: only the top counts.
            ("the second band, the third not yet in", band(frame, 1, 4),
             band(frame, 5, 8), [], lead + "1 to 4" + hint + "/YI5 /HI4\n"),
            ("the first band whole", frame, band(frame, 1, 4), [],
             lead + "5 to 12" + hint + "/YI1 /HI4\n"),
            ("counted from 0", frame, band(frame, 5, 8), ["/Z"],
             lead + "0 to 3 and 8 to 11" + hint + "/YI4 /HI4\n"),
            ("a clip of the band", frame, band(frame, 5, 8), ["/YI3", "/HI8", "/YO3"],
             lead + "3 to 4 and 9 to 10" + hint + "/YI5 /HI4\n"),
            ("part of each row", frame, band(frame, 5, 8), ["/XI2", "/WI3", "/XO3"],
             lead + "1 to 4 and 9 to 12" + hint + "/YI5 /HI4\n"),
            ("an all-black input", frame, black, [],
             lead + "1 to 12 are all black in IN.TGA but not in FRAME.TGA, "
                    "which they replace\n"),
            ("the band's rows selected", frame, band(frame, 5, 8), ["/YI5", "/HI4"], ""),
            ("into a black frame", black, band(frame, 5, 8), [], ""),
            ("black keyed transparent", frame, band(frame, 5, 8), ["/T0,0,0"], ""),
            ("a difference merge", frame, band(frame, 5, 8), ["/D"], ""),
            ("black only inside the clip", frame,
             [frame[0]] + [BLACK] * (H - 2) + [frame[-1]], [], ""),
        ]
        for label, frame_rows, input_rows, switches, warning in cases:
            with self.subTest(label):
                out, err, _ = self.merge(frame_rows, input_rows, *switches)
                self.assertEqual(err, warning)
                # The console output and the merge are those of a run without
                # the warning: the same merge into a black frame says the same.
                if warning:
                    quiet_out, quiet_err, _ = self.merge(black, input_rows, *switches)
                    self.assertEqual((out, quiet_err), (quiet_out, ""))

    def test_the_merge_goes_on_as_without_the_warning(self):
        frame = gradient(W, H)
        _, err, merged = self.merge(frame, band(frame, 5, 8))
        self.assertTrue(err)
        self.assertEqual(merged, tga_bytes(W, H, band(frame, 5, 8)))


if __name__ == "__main__":
    import unittest
    unittest.main()
