"""Rows past 32767 in the run's own messages: positions are 16-bit numbers,
and the messages show them as such, never as negative ones."""

import unittest

from pavola_e2e import PavolaTestCase, tga_header

HEIGHT = 40001


class TallPositions(PavolaTestCase):

    def test_a_band_merged_past_32767_is_shown_there(self):
        # Positions past 32767 come from a band's origin (the switches take
        # 0 to 32767); counted from 0 here.
        self.write("FRAME.TGA", tga_header(1, HEIGHT) + bytes(3 * HEIGHT))
        self.write("BAND.TGA", tga_header(1, HEIGHT, y_origin=40000) + b"\x01\x02\x03")
        code, out = self.run_pavola("/IBAND.TGA", "/OFRAME.TGA", "/M", "/Z")
        self.assertEqual(code, 0, out[-300:])
        self.assertIn(b"Partial Pov file detected [1x1] at X:0, Y:40000\n", out)
        self.assertIn(b"Merging picture [1x1] at X:0, Y:40000 in [1x40001]\n", out)
        self.assertIn(b"Write [40000]\r", out)
        self.assertEqual(self.read("FRAME.TGA")[18 + 3 * 40000:], b"\x01\x02\x03")

    def test_a_band_found_past_32767_is_shown_there(self):
        # A band of one row at the frame's row 40001 (40000 from 0): the
        # file stops after it.
        band = tga_header(1, HEIGHT, y_origin=40000) + b"\x01\x02\x03"
        self.write("BAND.TGA", band)
        code, out = self.run_pavola("/IBAND.TGA", "/OPART.TGA", "/P")
        self.assertEqual(code, 0, out[-300:])
        self.assertIn(b"Partial Pov file detected [1x1] at X:1, Y:40001\n", out)
        self.assertIn(b"Saving Partial picture [1x40001] at X:1, Y:40001", out)
        self.assertIn(b"Write [40001]\r", out)
        self.assertEqual(self.read("PART.TGA"), band)


if __name__ == "__main__":
    unittest.main()
