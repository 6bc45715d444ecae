"""What a merge of whole rows reads: the band once, straight into the
frame's window, and of the frame only its header. The frame's rows it
replaces are never read, nor a window of the band's filled and copied."""

import os
import shutil
import unittest

from pavola_e2e import PavolaTestCase, gradient, tga_bytes, traced

WIDTH, HEIGHT = 600, 1000
BAND_ROWS = 300  # more than a window: the rows go in several batches


@unittest.skipIf(shutil.which("strace") is None, "strace is not installed")
@unittest.skipIf(int(os.environ.get("PAVOLA_WINDOW", 262144)) < 262144,
                 "the plain build reads every row through its window")
class MergeReads(PavolaTestCase):
    def test_a_band_is_read_once_and_the_frame_not_at_all(self):
        frame = gradient(WIDTH, HEIGHT)
        rows = [[((x + y) % 251, (x * 3) % 253, (y * 7) % 255) for x in range(WIDTH)]
                for y in range(BAND_ROWS)]
        band = tga_bytes(WIDTH, BAND_ROWS, rows)
        self.write("BAND.TGA", band)
        args = ["/IBAND.TGA", "/OFRAME.TGA", "/M", "/YO101"]
        for name, most in (("BAND.TGA", len(band) + WIDTH * 3), ("FRAME.TGA", 18)):
            with self.subTest(name):
                self.write("FRAME.TGA", tga_bytes(WIDTH, HEIGHT, frame))
                code, read, _ = traced(args, self.dir, name)
                self.assertEqual(code, 0)
                # The band's first row is looked at once before its merge.
                self.assertLessEqual(read, most)
                self.assertEqual(self.read("FRAME.TGA"),
                                 tga_bytes(WIDTH, HEIGHT, frame[:100] + rows + frame[400:]))

    def test_black_rows_that_replace_content_are_read_once_too(self):
        """Once the black band check knows the band's black rows replace
        rows with content, it reads nothing more: they go in batches too."""
        frame = gradient(WIDTH, HEIGHT)
        rows = [[(0, 0, 0)] * WIDTH for _ in range(200)] + [
            [((x + y) % 251, 9, 77) for x in range(WIDTH)] for y in range(BAND_ROWS - 200)]
        band = tga_bytes(WIDTH, BAND_ROWS, rows)
        self.write("BAND.TGA", band)
        self.write("FRAME.TGA", tga_bytes(WIDTH, HEIGHT, frame))
        code, read, _ = traced(["/IBAND.TGA", "/OFRAME.TGA", "/M", "/YO101"], self.dir, "BAND.TGA")
        self.assertEqual(code, 0)
        self.assertLessEqual(read, len(band) + WIDTH * 3)
        self.assertEqual(self.read("FRAME.TGA"),
                         tga_bytes(WIDTH, HEIGHT, frame[:100] + rows + frame[400:]))


if __name__ == "__main__":
    unittest.main()
