"""The console as a run sees it: closed standard descriptors, a full disk
behind standard output, a reader that goes away. Runs whose product is text
fail when the text could not be written; runs that write a picture finish
it and then say that their messages were lost."""

import os
import subprocess
import unittest

from pavola_e2e import PAVOLA, PavolaTestCase, gradient, tga_bytes


class ConsoleCase(PavolaTestCase):

    def setUp(self):
        super().setUp()
        self.write("IN.TGA", tga_bytes(40, 30, gradient(40, 30)))

    def run_into(self, stdout, *args):
        """Runs pavola with standard output on `stdout`; (code, stderr)."""
        proc = subprocess.run([PAVOLA, *args], cwd=self.dir, stdin=subprocess.DEVNULL,
                              stdout=stdout, stderr=subprocess.PIPE, timeout=60)
        return proc.returncode, proc.stderr

    def expected_copy(self):
        code, _ = self.run_pavola("/IIN.TGA", "/OREF.TGA")
        self.assertEqual(code, 0)
        return self.read("REF.TGA")


class ClosedDescriptors(ConsoleCase):

    def test_messages_never_land_in_the_picture(self):
        # Tall enough that the progress lines fill the console buffer.
        self.write("IN.TGA", tga_bytes(2, 8000, fill=(1, 2, 3)))
        expected = self.expected_copy()
        self.write("FRAME.TGA", tga_bytes(2, 8000))
        for args, name in ((("/IIN.TGA", "/OOUT.TGA"), "OUT.TGA"),
                           (("/IIN.TGA", "/OFRAME.TGA", "/M"), "FRAME.TGA")):
            with self.subTest(args=args):
                proc = subprocess.run(["sh", "-c", 'exec "$0" "$@" <&- >&- 2>&-', PAVOLA, *args],
                                      cwd=self.dir, timeout=60)
                self.assertEqual(proc.returncode, 0)
                self.assertEqual(self.read(name), expected)


class TextProducts(ConsoleCase):
    """/C, /? with a picture, the help screens, --help and --version."""

    CASES = [
        (("/IIN.TGA", "/C"), 0),
        (("/?", "/IIN.TGA"), 0),
        (("/?",), 1),
        (("--help",), 0),
        (("--version",), 0),
    ]

    def test_full_disk_is_a_failure(self):
        for args, code in self.CASES:
            with self.subTest(args=args):
                self.assertEqual(self.run_into(subprocess.DEVNULL, *args), (code, b""))
                with open("/dev/full", "wb") as full:
                    got, err = self.run_into(full, *args)
                self.assertEqual(got, 2)
                self.assertTrue(err.startswith(b"pavola: standard output could not be written"),
                                err)
                self.assertEqual(err.count(b"\n"), 1, err)

    def test_a_closed_pipe_ends_a_listing(self):
        self.write("BIG.TGA", tga_bytes(400, 300, fill=(1, 2, 3)))
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            code, err = self.run_into(write_end, "/IBIG.TGA", "/C")
        finally:
            os.close(write_end)
        self.assertEqual(code, 2)
        self.assertIn(b"Broken pipe", err)


class PictureRuns(ConsoleCase):

    def test_picture_is_finished_before_the_failure_is_told(self):
        expected = self.expected_copy()
        self.write("FRAME.TGA", tga_bytes(40, 30))
        read_end, write_end = os.pipe()
        os.close(read_end)
        cases = [("/dev/full", ("/IIN.TGA", "/OOUT.TGA"), "OUT.TGA"),
                 ("pipe", ("/IIN.TGA", "/OFRAME.TGA", "/M"), "FRAME.TGA")]
        try:
            for where, args, name in cases:
                with self.subTest(where=where):
                    with open("/dev/full", "wb") as full:
                        code, err = self.run_into(full if where == "/dev/full" else write_end,
                                                  *args)
                    self.assertEqual(code, 2)
                    self.assertTrue(err.startswith(b"pavola: the picture is complete"), err)
                    self.assertEqual(self.read(name), expected)
        finally:
            os.close(write_end)


if __name__ == "__main__":
    unittest.main()
