"""Faults that must never cost a picture: a full disk, a directory we may not
write, one file under two names, links, and broken
pictures, switches and definition files. A picture that existed before a run
is left byte for byte as it was, or changed exactly as asked; every failure
is one message and exit code 2, never a crash."""

import os
import resource
import signal
import stat
import subprocess
import unittest

from pavola_e2e import (NOBODY, PAVOLA, PavolaTestCase, as_unprivileged, picture, tga_bytes,
                        tga_header, unprivileged_pavola_missing)

WRITE_ERROR = b"\n\nOutput Write error !\n\n"
IDENTICAL = b"\n\nInput and Output names can not be identical !\n\n"


def size_limit(limit, ignore_signal=True, umask=None):
    """A child set-up that makes writes past `limit` bytes of a file fail
    (EFBIG), as a full disk does, without needing root."""
    def limit_child():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
        if ignore_signal:
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        if umask is not None:
            os.umask(umask)
    return limit_child


class ReliabilityCase(PavolaTestCase):

    def listing(self, directory=None):
        return sorted(os.listdir(directory or self.dir))

    def assertFailsWith(self, code, out, message):
        self.assertEqual(code, 2, out[-200:])
        self.assertTrue(out.endswith(message), out[-200:])
        self.assertNotIn(b"Done !", out)

    def assertDone(self, code, out):
        self.assertEqual(code, 0, out[-200:])
        self.assertTrue(out.endswith(b"Done !         \n\n"), out[-200:])


class FullDisk(ReliabilityCase):
    """A file-size limit stands in for a full disk. A picture small enough
    to stay in the file window fails when it is written back at close; a
    larger one fails in the middle of the rows."""

    SIZES = [(60, 60), (200, 200)]  # 10818 and 120018 bytes
    LIMIT = 4000

    def test_new_picture_leaves_nothing(self):
        for width, height in self.SIZES:
            with self.subTest(size=(width, height)):
                self.write("IN.TGA", picture(width, height))
                code, out = self.run_pavola("/IIN.TGA", "/OOUT.TGA",
                                            preexec_fn=size_limit(self.LIMIT))
                self.assertFailsWith(code, out, WRITE_ERROR)
                self.assertEqual(self.listing(), ["IN.TGA"])

    def test_failure_shows_where_the_window_is_written_back(self):
        # A new picture's rows fill the file window (W bytes) before it is
        # written back. With W + 7240 bytes allowed, the second window (from
        # byte W on) is the first that fails, written back while the row
        # that runs past byte 2W is written. With W = 32760 that is row 110
        # of 600 bytes, row 4 of 16383, or already row 1 of 65535.
        window = int(os.environ["PAVOLA_WINDOW"])  # set by ctest from the build
        for width in (200, 21845, 5461):
            row = width * 3
            rows = -(-(2 * window - 18) // row) - 1  # the rows written before
            height = 2 * window // row + 3
            with self.subTest(width=width, window=window):
                self.write("IN.TGA", picture(width, height))
                code, out = self.run_pavola("/IIN.TGA", "/OOUT.TGA",
                                            preexec_fn=size_limit(window + 7240))
                self.assertEqual(code, 2)
                progress = b"".join(b"Write [%d]\r" % (r + 1) for r in range(rows))
                self.assertTrue(out.endswith(b"]\n" + progress + WRITE_ERROR), out[-200:])
                self.assertEqual(self.listing(), ["IN.TGA"])

    def test_replaced_picture_is_unchanged(self):
        for width, height in self.SIZES:
            with self.subTest(size=(width, height)):
                self.write("IN.TGA", picture(width, height))
                before = picture(width, height, seed=99)
                self.write("OUT.TGA", before)
                os.chmod(self.path("OUT.TGA"), 0o640)
                code, out = self.run_pavola("/IIN.TGA", "/OOUT.TGA", "/R",
                                            preexec_fn=size_limit(self.LIMIT))
                self.assertFailsWith(code, out, WRITE_ERROR)
                self.assertEqual(self.read("OUT.TGA"), before)
                self.assertEqual(stat.S_IMODE(os.stat(self.path("OUT.TGA")).st_mode), 0o640)
                self.assertEqual(self.listing(), ["IN.TGA", "OUT.TGA"])

    def test_long_name_is_replaced_whole_or_not_at_all(self):
        # The temporary's name must still fit where the target's just does.
        name = "P" * 247 + ".TGA"
        self.write("IN.TGA", picture(200, 200))
        before = picture(200, 200, seed=5)
        self.write(name, before)
        code, out = self.run_pavola("/IIN.TGA", "/O" + name, "/R",
                                    preexec_fn=size_limit(self.LIMIT))
        self.assertFailsWith(code, out, WRITE_ERROR)
        self.assertEqual(self.read(name), before)
        self.assertEqual(self.listing(), sorted(["IN.TGA", name]))
        code, out = self.run_pavola("/IIN.TGA", "/O" + name, "/R")
        self.assertDone(code, out)
        self.assertEqual(self.read(name), picture(200, 200))
        self.assertEqual(self.listing(), sorted(["IN.TGA", name]))

    def test_merge_in_place_stops_cleanly(self):
        # The band lands past the limit, so none of it can be stored; the
        # rows above it and the file's length stay as they were.
        before = picture(200, 200, seed=7)
        self.write("OUT.TGA", before)
        self.write("BAND.TGA", picture(200, 100))
        code, out = self.run_pavola("/IBAND.TGA", "/OOUT.TGA", "/M", "/YO101",
                                    preexec_fn=size_limit(18 + 200 * 3 * 100))
        self.assertFailsWith(code, out, WRITE_ERROR)
        after = self.read("OUT.TGA")
        self.assertEqual(len(after), len(before))
        self.assertEqual(after[:18 + 600 * 100], before[:18 + 600 * 100])
        self.assertEqual(self.listing(), ["BAND.TGA", "OUT.TGA"])

    def test_merge_leaves_no_row_half_new_at_the_limit(self):
        # The limit falls inside row 10 of a full-width merge: the kernel
        # would store the write-back up to it and refuse the rest, leaving
        # that row half new. Every row is old or new, top-down and bottom-up.
        for descriptor in (0x20, 0x00):
            with self.subTest(descriptor=descriptor):
                before = bytearray(picture(100, 50, seed=11))
                before[17] = descriptor
                self.write("OUT.TGA", bytes(before))
                self.write("BAND.TGA", picture(100, 50, seed=12))
                code, out = self.run_pavola("/IBAND.TGA", "/OOUT.TGA", "/M",
                                            preexec_fn=size_limit(18 + 300 * 10 + 150))
                self.assertFailsWith(code, out, WRITE_ERROR)
                after, band = self.read("OUT.TGA"), picture(100, 50, seed=12)
                self.assertEqual(len(after), len(before))
                self.assertEqual(after[:18], bytes(before[:18]))
                for r in range(50):
                    # Stored row r of a frame stored bottom row first takes
                    # the band's (top-down) row 49 - r.
                    b = r if descriptor else 49 - r
                    self.assertIn(after[18 + 300 * r:][:300],
                                  (bytes(before[18 + 300 * r:][:300]), band[18 + 300 * b:][:300]),
                                  "stored row %d" % r)

    def test_merge_keeps_the_pixels_beside_the_band_after_a_lost_write(self):
        # A picture stored bottom row first is visited from its end down:
        # the windows past the limit fail to be written back, and the rows
        # read while they fail come out black. None of that black may reach
        # the part of the file below the limit, which can still be written.
        before = picture(200, 200, seed=3)
        before = before[:17] + b"\x00" + before[18:]  # lower left origin
        self.write("OUT.TGA", before)
        self.write("BAND.TGA", picture(50, 200))
        code, out = self.run_pavola("/IBAND.TGA", "/OOUT.TGA", "/M", "/XO51",
                                    preexec_fn=size_limit(60018))
        self.assertFailsWith(code, out, WRITE_ERROR)
        after = self.read("OUT.TGA")
        self.assertEqual(len(after), len(before))

        def beside_band(data):  # columns 0-49 and 100-199 of every row
            rows = [data[18 + r * 600:][:600] for r in range(200)]
            return b"".join(row[:150] + row[300:] for row in rows)
        self.assertEqual(beside_band(after), beside_band(before))

    def test_size_limit_signal_is_not_fatal(self):
        # With SIGXFSZ at its default the limit would kill the run and
        # leave its temporary behind.
        self.write("IN.TGA", picture(200, 200))
        before = picture(200, 200, seed=3)
        self.write("OUT.TGA", before)
        code, out = self.run_pavola("/IIN.TGA", "/OOUT.TGA", "/R",
                                    preexec_fn=size_limit(self.LIMIT, ignore_signal=False))
        self.assertFailsWith(code, out, WRITE_ERROR)
        self.assertEqual(self.read("OUT.TGA"), before)
        self.assertEqual(self.listing(), ["IN.TGA", "OUT.TGA"])


class Permissions(ReliabilityCase):
    """Replaced pictures keep their permission bits, new ones get 0666 less
    the umask; where no temporary can be made the file is written in place."""

    def test_replaced_picture_keeps_its_mode(self):
        self.write("IN.TGA", picture(5, 4))
        for mode in (0o600, 0o640, 0o604, 0o444, 0o751):
            with self.subTest(mode=oct(mode)):
                self.write("OUT.TGA", picture(3, 3))
                os.chmod(self.path("OUT.TGA"), mode)
                code, out = self.run_pavola("/IIN.TGA", "/OOUT.TGA", "/R",
                                            preexec_fn=size_limit(1 << 30, umask=0o077))
                if os.geteuid() != 0 and not mode & 0o200:
                    # Not ours to write: refused, untouched.
                    self.assertFailsWith(code, out, WRITE_ERROR)
                    self.assertEqual(self.read("OUT.TGA"), picture(3, 3))
                else:
                    self.assertDone(code, out)
                    self.assertEqual(self.read("OUT.TGA"), picture(5, 4))
                self.assertEqual(stat.S_IMODE(os.stat(self.path("OUT.TGA")).st_mode), mode)
                self.assertEqual(self.listing(), ["IN.TGA", "OUT.TGA"])
                os.chmod(self.path("OUT.TGA"), 0o644)
                os.unlink(self.path("OUT.TGA"))

    @unittest.skipUnless(os.geteuid() == 0, "needs root to give the file away")
    def test_replaced_picture_keeps_its_owner(self):
        self.write("IN.TGA", picture(5, 4))
        self.write("OUT.TGA", picture(3, 3))
        os.chown(self.path("OUT.TGA"), NOBODY, NOBODY)
        code, out = self.run_pavola("/IIN.TGA", "/OOUT.TGA", "/R")
        self.assertDone(code, out)
        info = os.stat(self.path("OUT.TGA"))
        self.assertEqual((info.st_uid, info.st_gid), (NOBODY, NOBODY))

    def test_new_picture_gets_ordinary_mode(self):
        self.write("IN.TGA", picture(5, 4))
        for umask, mode in ((0o022, 0o644), (0o077, 0o600), (0o002, 0o664), (0, 0o666)):
            with self.subTest(umask=oct(umask)):
                code, out = self.run_pavola("/IIN.TGA", "/OOUT.TGA",
                                            preexec_fn=size_limit(1 << 30, umask=umask))
                self.assertDone(code, out)
                self.assertEqual(stat.S_IMODE(os.stat(self.path("OUT.TGA")).st_mode), mode)
                os.unlink(self.path("OUT.TGA"))


class UnwritableDirectory(ReliabilityCase):
    """A directory the run may not write: as root the child runs as nobody,
    since permission bits do not stop root."""

    def setUp(self):
        super().setUp()
        missing = unprivileged_pavola_missing()
        if missing:
            self.skipTest(missing)
        self.drop = as_unprivileged()
        os.chmod(self.dir, 0o755)
        self.locked = self.path("locked")
        os.mkdir(self.locked)
        with open(os.path.join(self.locked, "IN.TGA"), "wb") as f:
            f.write(picture(6, 5))
        os.chmod(os.path.join(self.locked, "IN.TGA"), 0o444)
        os.mkdir(self.path("OPEN"))
        os.chmod(self.path("OPEN"), 0o777)

    def tearDown(self):
        os.chmod(self.locked, 0o755)
        super().tearDown()

    def run_locked(self, *args, notes=()):
        os.chmod(self.locked, 0o555)
        try:
            return self.run_pavola(*args, preexec_fn=self.drop, notes=notes)
        finally:
            os.chmod(self.locked, 0o755)

    def test_replace_writes_in_place(self):
        target = os.path.join(self.locked, "OUT.TGA")
        with open(target, "wb") as f:
            f.write(picture(2, 2))
        os.chmod(target, 0o666)
        code, out = self.run_locked(
            "/ILOCKED/IN.TGA", "/OLOCKED/OUT.TGA", "/R",
            notes=[b"LOCKED/OUT.TGA is written in place, as its directory is not writable: "
                   b"a run that fails leaves it part old, part new"])
        self.assertDone(code, out)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), picture(6, 5))
        self.assertEqual(stat.S_IMODE(os.stat(target).st_mode), 0o666)
        self.assertEqual(self.listing(self.locked), ["IN.TGA", "OUT.TGA"])

    def test_failed_checks_leave_the_picture_in_place(self):
        target = os.path.join(self.locked, "OUT.TGA")
        with open(target, "wb") as f:
            f.write(picture(60, 2))
        os.chmod(target, 0o666)
        code, out = self.run_locked("/ILOCKED/IN.TGA", "/OLOCKED/OUT.TGA", "/R", "/XO46",
                                    "/WO50")
        self.assertFailsWith(code, out, b"\n\nOutput clip region Width overflow\n\n")
        with open(target, "rb") as f:
            self.assertEqual(f.read(), picture(60, 2))

    def test_new_picture_cannot_be_created(self):
        code, out = self.run_locked("/ILOCKED/IN.TGA", "/OLOCKED/NEW.TGA")
        self.assertFailsWith(code, out, WRITE_ERROR)
        self.assertEqual(self.listing(self.locked), ["IN.TGA"])

    def test_inputs_are_opened_read_only(self):
        # Neither the picture nor the definition file may be written by the
        # child; the run still reads both, and both stay as they were.
        definition = os.path.join(self.locked, "RUN.DEF")
        with open(definition, "wb") as f:
            f.write(b"/ILOCKED/IN.TGA\n/OOPEN/OUT.TGA /N\n")
        os.chmod(definition, 0o444)
        code, out = self.run_locked("LOCKED/RUN.DEF")
        self.assertDone(code, out)
        self.assertIn(b"Negate color values\n", out)
        with open(os.path.join(self.locked, "IN.TGA"), "rb") as f:
            self.assertEqual(f.read(), picture(6, 5))
        with open(definition, "rb") as f:
            self.assertEqual(f.read(), b"/ILOCKED/IN.TGA\n/OOPEN/OUT.TGA /N\n")


class TwoNames(ReliabilityCase):
    """One file under two names is refused before anything is written."""

    def test_same_file_is_refused(self):
        original = picture(4, 3)
        self.write("PIC.TGA", original)
        os.mkdir(self.path("SUB"))
        os.symlink("PIC.TGA", self.path("LINK.TGA"))
        os.link(self.path("PIC.TGA"), self.path("HARD.TGA"))
        names = ["LINK.TGA", "HARD.TGA", "./SUB/../PIC.TGA"]
        for name in names:
            for switches in ([], ["/R"], ["/M"], ["/M", "/R"]):
                with self.subTest(name=name, switches=switches):
                    code, out = self.run_pavola("/IPIC.TGA", "/O" + name, *switches)
                    self.assertFailsWith(code, out, IDENTICAL)
                    self.assertEqual(self.read("PIC.TGA"), original)
                    self.assertEqual(self.listing(),
                                     ["HARD.TGA", "LINK.TGA", "PIC.TGA", "SUB"])
                    self.assertEqual(os.listdir(self.path("SUB")), [])

    def test_names_that_differ_in_a_control_character_are_two(self):
        # Both show as IN?.TGA, but they are compared as typed.
        self.write("IN\x01.TGA", picture(4, 3))
        code, out = self.run_pavola(b"/IIN\x01.TGA", b"/OIN\x02.TGA")
        self.assertDone(code, out)
        self.assertIn(b"Creating a new Output file IN?.TGA\n", out)
        self.assertEqual(self.read("IN\x02.TGA"), picture(4, 3))
        # Typed in another case, and without the extension, one name is one.
        code, out = self.run_pavola(b"/Iin\x01", b"/OIN\x01.TGA", b"/R")
        self.assertFailsWith(code, out, IDENTICAL)
        self.assertEqual(self.listing(), ["IN\x01.TGA", "IN\x02.TGA"])

    def test_link_as_output_is_followed(self):
        self.write("IN.TGA", picture(5, 4))
        os.mkdir(self.path("REAL"))
        self.write("REAL/PIC.TGA", picture(2, 2))
        os.chmod(self.path("REAL/PIC.TGA"), 0o640)
        os.symlink("REAL/PIC.TGA", self.path("LINK.TGA"))
        os.symlink("REAL/NEW.TGA", self.path("DANGLING.TGA"))
        cases = [("LINK.TGA", "REAL/PIC.TGA", ["/R"], 0o640),
                 ("DANGLING.TGA", "REAL/NEW.TGA", [], None)]
        for link, target, switches, mode in cases:
            with self.subTest(link=link):
                code, out = self.run_pavola("/IIN.TGA", "/O" + link, *switches)
                self.assertDone(code, out)
                self.assertTrue(os.path.islink(self.path(link)))
                self.assertEqual(self.read(target), picture(5, 4))
                if mode is not None:
                    self.assertEqual(stat.S_IMODE(os.stat(self.path(target)).st_mode), mode)
        self.assertEqual(self.listing(), ["DANGLING.TGA", "IN.TGA", "LINK.TGA", "REAL"])
        self.assertEqual(self.listing(self.path("REAL")), ["NEW.TGA", "PIC.TGA"])

    def test_device_is_written_in_place(self):
        self.write("IN.TGA", picture(5, 4))
        try:
            os.mknod(self.path("NULL.TGA"), stat.S_IFCHR | 0o666, os.makedev(1, 3))
        except OSError:
            self.skipTest("cannot make a device node here")
        code, out = self.run_pavola("/IIN.TGA", "/ONULL.TGA", "/R")
        self.assertDone(code, out)
        self.assertTrue(stat.S_ISCHR(os.stat(self.path("NULL.TGA")).st_mode))
        self.assertEqual(self.listing(), ["IN.TGA", "NULL.TGA"])


class BrokenInputs(ReliabilityCase):
    """No picture, switch or definition file makes the program crash: each
    run ends with exit code 0 or 1, or 2 and a message between blank lines."""

    def assertClean(self, args, stdin=b""):
        proc = subprocess.run([PAVOLA, *args], cwd=self.dir, input=stdin,
                              capture_output=True, timeout=60)
        code, out = proc.returncode, proc.stdout
        # A picture that is not read may be explained on stderr, one line.
        self.assertRegex(proc.stderr, rb"\A(pavola: [^\n]+\n)?\Z")
        self.assertIn(code, (0, 1, 2), out[-300:])
        if code == 2:
            self.assertRegex(out, rb"\n\n[^\n]+(\n[^\n]+)?\n\n\Z")
        return code, out

    def broken_pictures(self):
        full = tga_bytes(3, 4, fill=(1, 2, 3))
        return {
            "empty": b"",
            "cut in header": full[:17],
            "header only": full[:18],
            "cut mid-row": full[:18 + 3 * 3 + 4],
            "extra rows": full + b"\x07" * 100,
            "width 0": tga_header(0, 4) + b"\x05" * 30,
            "height 0": tga_header(3, 0) + b"\x05" * 30,
            "width 65535": tga_header(65535, 2) + b"\x05" * 30,
            "height 65535": tga_header(1, 65535, y_origin=3) + b"\x09" * 300,
            "both 65535": tga_header(65535, 65535, descriptor=0),
            "origin past the height": tga_header(3, 4, y_origin=9) + full[18:],
            "origin 65535": tga_header(3, 4, x_origin=65535, y_origin=65535) + full[18:],
            "lower-left, short": tga_header(3, 4, descriptor=0) + full[18:30],
            "32 bits": tga_header(30000, 2, bits=32) + b"\x00" * 50,
            "colour map": tga_header(3, 4, color_map_type=1) + full[18:],
            "id field": tga_header(3, 4, id_length=255) + full[18:],
            "interleaved": tga_header(3, 4, descriptor=0xE0) + full[18:],
            "type 10": tga_header(3, 4, image_type=10) + full[18:],
            "widest": tga_header(21845, 2) + b"\x01" * 70000,
            "tall thin": tga_bytes(1, 65535, fill=(4, 5, 6)),
        }

    def test_broken_pictures_as_input(self):
        runs = [[], ["/?"], ["/C"], ["/XI2", "/YI2"], ["/M", "/OFRAME.TGA"],
                ["/P", "/OPART.TGA", "/R"], ["/L", "/N", "/D", "/OFULL.TGA", "/R"]]
        self.write("FRAME.TGA", picture(4, 5))
        for name, data in self.broken_pictures().items():
            self.write("IN.TGA", data)
            for switches in runs:
                with self.subTest(picture=name, switches=switches):
                    self.assertClean(["/IIN.TGA", *switches])
                    self.assertEqual(self.read("IN.TGA"), data)

    def test_broken_pictures_as_output(self):
        self.write("IN.TGA", picture(3, 4))
        for name, data in self.broken_pictures().items():
            for switches in (["/M"], ["/M", "/XO2", "/YO3"], ["/R"], []):
                with self.subTest(picture=name, switches=switches):
                    self.write("OUT.TGA", data)
                    code, out = self.assertClean(["/IIN.TGA", "/OOUT.TGA", *switches])
                    if code != 0:
                        self.assertEqual(self.read("OUT.TGA"), data)
                    self.assertEqual(self.listing(), ["IN.TGA", "OUT.TGA"])

    def test_beyond_two_gigabytes(self):
        # The row that crosses byte 2^31 reads like any other.
        width, height = 21845, 65535
        row = width * 3
        try:
            with open(self.path("BIG.TGA"), "wb") as f:
                f.write(tga_header(width, height))
                f.truncate(2 ** 31 + 2 * row)
                f.seek(18 + 32767 * row)
                f.write(b"\x21" * row + b"\x42" * row)
        except OSError:
            self.skipTest("no sparse files here")
        code, out = self.run_pavola("/IBIG.TGA", "/XI1", "/YI32768", "/WI21845", "/HI2",
                                    "/OOUT.TGA")
        self.assertDone(code, out)
        self.assertEqual(self.read("OUT.TGA")[18:], b"\x21" * row + b"\x42" * row)

    def test_broken_switches(self):
        self.write("IN.TGA", picture(3, 4))
        long = "X" * 5000
        high = bytes(range(128, 256)).decode("latin-1")
        cases = [
            [""], ["", "/IIN.TGA"], ["/"], ["//"], ["-+"], ["/", "/IIN.TGA"],
            ["/I" + long], ["/O" + long, "/IIN.TGA"], ["/IIN.TGA", "/T" + long],
            ["/IIN.TGA", "/D" + "9" * 400], ["/IIN.TGA", "/G" + "1" * 400],
            ["/I" + high], ["/" + high], ["/IIN.TGA", "/T" + high],
            ["/IIN.TGA", "/XI" + "9" * 50], ["/IIN.TGA", "/XI65536"],
            ["/IIN.TGA", "/XI4294967297"], ["/IIN.TGA", "/WI65537"],
            ["/IIN.TGA", "/HO-65535"], ["/IIN.TGA", "/YO32768", "/HO40000"],
            ["/IIN.TGA", "/Z", "/XI-0", "/YI-32768"], ["/IIN.TGA", "/C99999999"],
            ["/IIN.TGA", "/C", "/S9"], ["/IIN.TGA", "/Q" + long], ["/IIN.TGA", "/T1,2,3,1e999"],
            ["/IIN.TGA", "/T1,2,3,0.5,-1e-400"], ["/IIN.TGA", "/Gnan"], ["/IIN.TGA", "/G-0"],
            ["/IIN.TGA", "/T,,,,,,"], ["/IIN.TGA", "/U0,0,0,0," + "9" * 320],
            ["/IIN.TGA", "/?"], ["/?" + long], ["/IIN.TGA", ":"], ["/IIN.TGA", "/:"],
            ["/IIN.TGA", "/IIN.TGA", "/OIN"], ["/IIN.TGA", "/O."], ["/IIN.TGA", "/O.", "/R"],
            ["/IIN.TGA", "/O" + "D/" * 120 + "X"],
        ]
        for args in cases:
            with self.subTest(args=[a[:40] for a in args]):
                self.assertClean([a.encode("latin-1") for a in args])
        for n in (255, 256, 300):
            with self.subTest(keys=n):
                self.assertClean(["/IIN.TGA", "/OK.TGA", "/R"] + ["/T%d,1,2" % i for i in range(n)])

    def test_broken_definition_files(self):
        self.write("IN.TGA", picture(3, 4))
        cases = {
            "empty": b"",
            "ctrl-z first": b"\x1a/IIN.TGA",
            "binary": bytes(range(256)) * 4,
            "long token": b"/I" + b"A" * 300,
            "token of 259": b"/I" + b"A" * 257,
            "lone switches": b"/ - + //",
            "nested name": b"/IIN.TGA OTHER.DEF",
            "no line end": b"/IIN.TGA /OX.TGA /R",
            "nul bytes": b"/IIN\x00.TGA\x00\x00/O\x00",
            "high bytes": b"/IIN.TGA\xff/N\x80/R\xfe/OX.TGA",
            "many keys": b"/IIN.TGA /OX.TGA /R " + b" ".join(b"/U%d,2,3" % i for i in range(400)),
        }
        for name, data in cases.items():
            with self.subTest(definition=name):
                self.write("RUN.DEF", data)
                self.assertClean(["RUN.DEF"])
                self.assertClean(["/IIN.TGA", "RUN.DEF", "/OY.TGA", "/R"])
                self.assertEqual(self.read("RUN.DEF"), data)
        self.assertClean(["MISSING.DEF"])
        os.mkdir(self.path("ADIR"))
        self.assertClean(["ADIR"])


if __name__ == "__main__":
    unittest.main()
