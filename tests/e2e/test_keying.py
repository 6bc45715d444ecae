"""Transparency keying through the binary: /T, /U and /G, their key lines and
errors, and pictures whose pixels show the blend arithmetic."""

import unittest

from pavola_e2e import PavolaTestCase, pixels_of, tga_bytes


def key_line(kind, r, g, b, p=1.0, d=0.0):
    label = b"Add transparent color" if kind == "T" else b"Add opaque color     "
    return label + b": rgb %03d,%03d,%03d %f (diffuse %f)\n" % (r, g, b, p, d)


def merge_stdout(before, in_size, out_size, at=(1, 1)):
    """What a merge of IN.TGA onto an existing OUT.TGA prints."""
    (iw, ih), (ow, oh), (x, y) = in_size, out_size, at
    return (before
            + b"Read input file [%dx%d] IN.TGA\n" % (iw, ih)
            + b"Modify an existing Output file [%dx%d] OUT.TGA\n" % (ow, oh)
            + b"Merging picture [%dx%d] at X:%d, Y:%d in [%dx%d]\n"
            % (iw, ih, x, y, ow, oh)
            + b"".join(b"Write [%d]\r" % (y + k) for k in range(ih))
            + b"Done !         \n\n")


class KeyedMerge(PavolaTestCase):
    def merge(self, input_rows, output_rows, *keys, at=None):
        """Merges a picture of input_rows onto one of output_rows with the
        key switches; returns (stdout, the output's rows)."""
        in_size = (len(input_rows[0]), len(input_rows))
        out_size = (len(output_rows[0]), len(output_rows))
        self.write("IN.TGA", tga_bytes(*in_size, input_rows))
        self.write("OUT.TGA", tga_bytes(*out_size, output_rows))
        place = []
        if at is not None:
            place = ["/XO%d" % at[0], "/YO%d" % at[1]]
        code, out = self.run_pavola("/IIN.TGA", "/OOUT.TGA", "/M", *place, *keys)
        self.assertEqual(code, 0, out)
        return out, pixels_of(self.read("OUT.TGA"), out_size[0])

    def test_exact_key_lets_the_output_show(self):
        out, rows = self.merge([[(0, 0, 0), (10, 20, 30), (0, 0, 1)]],
                               [[(1, 2, 3), (4, 5, 6), (7, 8, 9)]], "/T0,0,0")
        self.assertEqual(out, merge_stdout(key_line("T", 0, 0, 0), (3, 1), (3, 1)))
        self.assertEqual(rows, [[(1, 2, 3), (10, 20, 30), (0, 0, 1)]])

    def test_fade_inside_and_at_the_distance(self):
        # Distances 0, 5 and 10 from black with diffuse 10: transparency
        # 1.0, 0.5 and no match (0.0).
        out, rows = self.merge([[(0, 0, 0), (0, 3, 4), (0, 6, 8)]],
                               [[(200, 100, 50)] * 3], "/T0,0,0,1,10")
        self.assertEqual(out, merge_stdout(key_line("T", 0, 0, 0, 1, 10),
                                           (3, 1), (3, 1)))
        self.assertEqual(rows, [[(200, 100, 50), (100, 51, 27), (0, 6, 8)]])

    def test_opaque_key_catches_what_a_transparent_key_decides(self):
        out, rows = self.merge([[(0, 0, 0), (10, 20, 30)]],
                               [[(1, 2, 3), (4, 5, 6)]], "/T0,0,0", "/U255,0,0")
        self.assertEqual(out, merge_stdout(
            key_line("T", 0, 0, 0) + key_line("U", 255, 0, 0), (2, 1), (2, 1)))
        self.assertEqual(rows, [[(255, 0, 0), (10, 20, 30)]])

    def test_global_level_with_opaque_key_paints_the_region(self):
        output_rows = [[(9, 9, 9)] * 4 for _ in range(3)]
        out, rows = self.merge([[(1, 2, 3), (250, 251, 252)]] * 2, output_rows,
                               "/G1", "/U0,0,255", at=(2, 2))
        self.assertEqual(out, merge_stdout(key_line("U", 0, 0, 255), (2, 2),
                                           (4, 3), at=(2, 2)))
        blue = (0, 0, 255)
        self.assertEqual(rows, [[(9, 9, 9)] * 4,
                                [(9, 9, 9), blue, blue, (9, 9, 9)],
                                [(9, 9, 9), blue, blue, (9, 9, 9)]])

    def test_global_level_mixes_and_truncates(self):
        cases = [("/G0.5", (100, 100, 100), (200, 200, 200), (150, 150, 150)),
                 ("/G0.3", (255, 255, 255), (255, 255, 255), (254, 254, 254)),
                 ("/G0.3", (100, 100, 100), (100, 100, 100), (99, 99, 99)),
                 ("/G1", (1, 2, 3), (4, 5, 6), (4, 5, 6)),
                 ("/G0", (1, 2, 3), (4, 5, 6), (1, 2, 3))]
        for switch, source, target, expected in cases:
            with self.subTest(switch=switch, source=source):
                out, rows = self.merge([[source]], [[target]], switch)
                self.assertEqual(out, merge_stdout(b"", (1, 1), (1, 1)))
                self.assertEqual(rows, [[expected]])

    def test_257th_key_is_refused_once(self):
        keys = ["/T0,0,%d" % i for i in range(256)] + ["/T9,9,9", "/T8,8,8"]
        out, rows = self.merge([[(9, 9, 9), (0, 0, 77), (8, 8, 8)]],
                               [[(1, 1, 1)] * 3], *keys)
        lines = b"".join(key_line("T", 0, 0, i) for i in range(256))
        abort = b"ABORT : More then 256 tranparent/opaque colors defined !!\n"
        self.assertEqual(out, merge_stdout(lines + abort, (3, 1), (3, 1)))
        self.assertEqual(rows, [[(9, 9, 9), (1, 1, 1), (8, 8, 8)]])


class KeySwitchErrors(PavolaTestCase):
    def test_bad_and_missing_values(self):
        cases = [
            (["/T0,0,0,1.5"], b"option /T: bad parameter value"),
            (["/T0,0,0,-0.1"], b"option /T: bad parameter value"),
            (["/T0,0,0,1,-1"], b"option /T: bad parameter value"),
            (["-U1,2,3,2"], b"option -U: bad parameter value"),
            (["+G1.01"], b"option +G: bad parameter value"),
            (["/G-0.5"], b"option /G: bad parameter value"),
            (["/G"], b"PARAM /G: must have a parameter value"),
            (["/T", "/IIN.TGA"], b"PARAM /T: must have a parameter value"),
            (["/IIN.TGA", "-U"], b"PARAM /U: must have a parameter value"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.assertFatal(args, message)

    def test_keys_before_the_error_are_printed(self):
        self.assertFatal(["/T1,2,3", "/U4,5,6,0.5,0.25", "/T0,0,0,2"],
                         b"option /T: bad parameter value",
                         before=key_line("T", 1, 2, 3)
                         + key_line("U", 4, 5, 6, 0.5, 0.25))


if __name__ == "__main__":
    unittest.main()
