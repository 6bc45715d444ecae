"""Pictures past 2 GiB, up to 21845 x 65535 (4.3 GB), on sparse files: rows
near the end are read, a band is merged past byte 2^31 and near 2^32, and a
file one byte short of its claimed size is partial. Positions stay 16-bit
numbers, so the rows past 32767 are reached in pictures stored bottom row
first, whose top rows are stored last."""

import os
import unittest

from pavola_e2e import PavolaTestCase, tga_header

WIDTH, HEIGHT = 21845, 65535
ROW = WIDTH * 3
FULL = 18 + ROW * HEIGHT  # 4294836243 bytes
FRAME_HEIGHT = HEIGHT  # the frames merged into are the tallest too
FRAME = FULL


class LargeFiles(PavolaTestCase):

    def sparse(self, name, length, rows=(), height=HEIGHT):
        """A sparse picture stored bottom row first, `length` bytes long,
        with (stored row, bytes) written at their places."""
        try:
            with open(self.path(name), "wb") as f:
                f.write(tga_header(WIDTH, height, descriptor=0))
                f.truncate(length)
                for row, data in rows:
                    f.seek(18 + row * ROW)
                    f.write(data)
        except OSError:
            self.skipTest("no sparse files of 4.3 GB here")

    def bytes_at(self, name, at, count):
        with open(self.path(name), "rb") as f:
            f.seek(at)
            return f.read(count)

    def test_rows_near_the_end_are_read(self):
        last = bytes(range(256)) * (ROW // 256) + bytes(ROW % 256)
        self.sparse("BIG.TGA", FULL, [(HEIGHT - 2, last[::-1]), (HEIGHT - 1, last)])
        code, out = self.run_pavola("/IBIG.TGA", "/XI21801", "/YI1", "/WI45", "/HI2",
                                    "/OOUT.TGA")
        self.assertEqual(code, 0, out[-200:])
        self.assertEqual(self.read("OUT.TGA"),
                         tga_header(45, 2) + last[-135:] + last[::-1][-135:])

    def test_band_merged_past_two_and_near_four_gigabytes(self):
        self.sparse("FRAME.TGA", FRAME, height=FRAME_HEIGHT)
        band = bytes(range(1, 241)) * 5  # 400 pixels, 4 rows of 100
        self.write("BAND.TGA", tga_header(100, 4) + band)
        # Frame rows 1 to 4 are stored last, up to 65 KB short of 2^32; rows
        # 32766 to 32769 lie around byte 2^31, and row 32767 crosses it.
        for y in (1, 32766):
            with self.subTest(y=y):
                code, out = self.run_pavola("/IBAND.TGA", "/OFRAME.TGA", "/M", "/XO21701",
                                            "/YO%d" % y)
                self.assertEqual(code, 0, out[-200:])
                for k in range(4):
                    start = 18 + (FRAME_HEIGHT - y - k) * ROW
                    self.assertEqual(self.bytes_at("FRAME.TGA", start + 21700 * 3, 300),
                                     band[k * 300:(k + 1) * 300])
                    self.assertEqual(self.bytes_at("FRAME.TGA", start, 65100), bytes(65100))
                below = 18 + (FRAME_HEIGHT - y - 4) * ROW
                self.assertEqual(self.bytes_at("FRAME.TGA", below, ROW), bytes(ROW))
        self.assertEqual(os.path.getsize(self.path("FRAME.TGA")), FRAME)

    def test_a_file_one_byte_short_is_partial(self):
        self.write("BAND.TGA", tga_header(2, 2) + bytes(12))
        for length, partial in ((FRAME - 1, True), (FRAME, False)):
            with self.subTest(length=length):
                self.sparse("FRAME.TGA", length, height=FRAME_HEIGHT)
                code, out = self.run_pavola("/IBAND.TGA", "/OFRAME.TGA", "/M")
                if partial:
                    self.assertEqual(code, 2)
                    self.assertTrue(out.endswith(b"\n\nCan not merge on a partial output file\n\n"))
                else:
                    self.assertEqual(code, 0, out[-200:])


if __name__ == "__main__":
    unittest.main()
