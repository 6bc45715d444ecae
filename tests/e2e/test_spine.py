"""The run end to end: switches, definition files, the output decision,
geometry, messages and the bytes written."""

import os
import unittest

from pavola_e2e import PavolaTestCase, gradient, pixels_of, tga_bytes, tga_header

DONE = b"Done !         \n\n"


def writes(rows, base=1):
    return b"".join(b"Write [%d]\r" % (r + base) for r in rows)


class CreateAndMerge(PavolaTestCase):
    def setUp(self):
        super().setUp()
        self.pixels = gradient(4, 3)
        self.write("IN.TGA", tga_bytes(4, 3, self.pixels))

    def test_new_picture_copies_the_input_with_every_message(self):
        code, out = self.run_pavola("/IIN.TGA", "/OOUT.TGA")
        self.assertEqual(out, b"Read input file [4x3] IN.TGA\n"
                         b"Creating a new Output file OUT.TGA\n"
                         b"Saving full picture [4x3]\n" + writes(range(3)) + DONE)
        self.assertEqual(code, 0)
        self.assertEqual(self.read("OUT.TGA"), self.read("IN.TGA"))

    def test_clip_of_the_input_with_zero_based_positions(self):
        code, out = self.run_pavola("/iin", "/oout", "/Z", "/XI1", "/YI1", "/WI2", "/HI2")
        self.assertEqual(code, 0)
        self.assertIn(b"Saving full picture [2x2]\nWrite [0]\rWrite [1]\r", out)
        self.assertEqual(pixels_of(self.read("out.tga"), 2),
                         [row[1:3] for row in self.pixels[1:3]])

    def test_merge_rewrites_only_the_target_rows(self):
        old = gradient(6, 5)
        old_bytes = tga_bytes(6, 5, [[(255 - r, g, b) for r, g, b in row] for row in old])
        self.write("OUT.TGA", old_bytes)
        code, out = self.run_pavola("/IIN.TGA", "/OOUT.TGA", "/M", "/XO3", "/YO2",
                                    "/XI2", "/WI2", "/HI2")
        self.assertEqual(out, b"Read input file [4x3] IN.TGA\n"
                         b"Modify an existing Output file [6x5] OUT.TGA\n"
                         b"Merging picture [2x2] at X:3, Y:2 in [6x5]\n"
                         + writes([1, 2]) + DONE)
        self.assertEqual(code, 0)
        new = self.read("OUT.TGA")
        expected = pixels_of(old_bytes, 6)
        for k in range(2):
            expected[1 + k][2:4] = self.pixels[k][1:3]
        self.assertEqual(pixels_of(new, 6), expected)
        self.assertEqual(new[:18], old_bytes[:18])

    def test_merge_onto_a_missing_picture_makes_it_the_input_size(self):
        code, out = self.run_pavola("/IIN.TGA", "/ONEW.TGA", "/M", "/WI2", "/HI1",
                                    "/XO3", "/YO3")
        self.assertEqual(out, b"Read input file [4x3] IN.TGA\n"
                         b"Creating a new Output file NEW.TGA\n"
                         b"Merging picture [2x1] at X:3, Y:3 in [4x3]\n"
                         + writes(range(3)) + DONE)
        black = (0, 0, 0)
        self.assertEqual(pixels_of(self.read("NEW.TGA"), 4),
                         [[black] * 4, [black] * 4, [black, black] + self.pixels[0][:2]])

    def test_partial_output_stores_only_the_target_rows(self):
        code, out = self.run_pavola("/IIN.TGA", "/OPART.TGA", "/P", "/YI2", "/HI2")
        self.assertEqual(out, b"Read input file [4x3] IN.TGA\n"
                         b"Creating a new Output file PART.TGA\n"
                         b"Saving Partial picture [4x3] at X:1, Y:2\n"
                         + writes([1, 2]) + DONE)
        data = self.read("PART.TGA")
        self.assertEqual(data[:18], tga_header(4, 3, x_origin=0, y_origin=1))
        self.assertEqual(pixels_of(data, 4), self.pixels[1:3])

    def test_lower_left_origin_stores_the_rows_bottom_first(self):
        code, out = self.run_pavola("/IIN.TGA", "/OOUT.TGA", "/L")
        self.assertIn(b"Saving full picture [4x3]\nOutput origin at lower left-hand corner\n", out)
        data = self.read("OUT.TGA")
        self.assertEqual(data[17], 0)
        self.assertEqual(pixels_of(data, 4), self.pixels[::-1])

    def test_bottom_up_input_reads_in_picture_order(self):
        self.write("UP.TGA", tga_bytes(4, 3, self.pixels[::-1], descriptor=0))
        self.run_pavola("/IUP.TGA", "/OOUT.TGA")
        self.assertEqual(pixels_of(self.read("OUT.TGA"), 4), self.pixels)


class ShortInput(PavolaTestCase):
    """An input row the file does not hold whole leaves its output row as it
    was, even where the part the clip takes is there; narrow rows and rows
    long enough to be read past the file window alike. (The clip is given
    whole, so the short file is not taken for a partial one.)"""

    def test_missing_rows_keep_the_output_rows(self):
        for width in (5, 6000):
            frame = tga_bytes(width, 4, fill=(9, 8, 7))
            # Row 0 whole, row 1 cut after its first pixels, rows 2 and 3 missing.
            short = tga_bytes(width, 4, gradient(width, 4))[:18 + width * 3 + 6]
            whole = ["/XI1", "/YI1", "/WI%d" % width, "/HI4"]
            left = ["/XI1", "/YI1", "/WI1", "/HI4"]
            for switches in (["/M"] + whole, ["/M", "/N"] + whole, ["/M"] + left,
                             ["/R"] + whole):
                with self.subTest(width=width, switches=switches):
                    self.write("IN.TGA", short)
                    self.write("OUT.TGA", frame)
                    code, out = self.run_pavola("/IIN.TGA", "/OOUT.TGA", *switches)
                    self.assertEqual(code, 0, out[-200:])
                    kept = frame if "/M" in switches else tga_bytes(width, 4)
                    data = self.read("OUT.TGA")
                    self.assertEqual(len(data), len(kept))
                    row = 18 + width * 3
                    self.assertTrue(data[row:] == kept[row:])
                    self.assertFalse(data[18:row] == kept[18:row])

class OutputDecision(PavolaTestCase):
    """Every row of the table of /M, /P, /R and an existing output."""

    def test_table(self):
        old = tga_bytes(2, 2, fill=(9, 9, 9))
        exist = b"File OUT.TGA exist, use /R to replace or /M to merge"
        cases = [  # switches, output exists, outcome
            ([], False, "create"), ([], True, exist),
            (["/R"], False, "create"), (["/R"], True, "create"),
            (["/P"], False, "partial"), (["/P"], True, exist),
            (["/P", "/R"], True, "partial"),
            (["/M"], False, "merge-new"), (["/M"], True, "modify"),
            (["/M", "/R"], True, "merge-new"),
        ]
        for switches, exists, outcome in cases:
            with self.subTest(switches=switches, exists=exists):
                self.write("IN.TGA", tga_bytes(2, 2, fill=(1, 2, 3)))
                if exists:
                    self.write("OUT.TGA", old)
                elif os.path.exists(self.path("OUT.TGA")):
                    os.remove(self.path("OUT.TGA"))
                code, out = self.run_pavola("/IIN.TGA", "/OOUT.TGA", "/WI1", *switches)
                if isinstance(outcome, bytes):
                    self.assertEqual(code, 2)
                    self.assertTrue(out.endswith(b"\n\n" + outcome + b"\n\n"))
                    self.assertEqual(self.read("OUT.TGA"), old)
                    continue
                self.assertEqual(code, 0, out)
                made = self.read("OUT.TGA")
                first = {"create": b"Creating", "partial": b"Creating",
                         "merge-new": b"Creating", "modify": b"Modify"}[outcome]
                self.assertIn(b"\n" + first, out)
                if outcome == "create":
                    self.assertEqual(made, tga_bytes(1, 2, fill=(1, 2, 3)))
                elif outcome == "partial":
                    self.assertEqual(made, tga_bytes(2, 2, [[(1, 2, 3), (0, 0, 0)]] * 2))
                elif outcome == "merge-new":
                    self.assertEqual(made, tga_bytes(2, 2, [[(1, 2, 3), (0, 0, 0)]] * 2))
                else:
                    self.assertEqual(made, tga_bytes(2, 2, [[(1, 2, 3), (9, 9, 9)]] * 2))
                self.assertEqual(sorted(os.listdir(self.dir)), ["IN.TGA", "OUT.TGA"])


class Messages(PavolaTestCase):
    def setUp(self):
        super().setUp()
        self.write("IN.TGA", tga_bytes(4, 3, gradient(4, 3)))

    def test_fatal_errors(self):
        read = b"Read input file [4x3] IN.TGA\n"
        cases = [
            (["/M"], b"No input file defined."),
            (["/M", "/P", "/INONE"], b"Can not use both /M and /P"),
            (["/inone"], b"Can not open TGA file <NONE.TGA>"),
            (["/I."], b"Can not open TGA file <.>"),
            (["/IIN.TGA", "/S"], b"/S switch can't be used without /C"),
            (["/INONE", "/S"], b"Can not open TGA file <NONE.TGA>"),
            (["/IIN.TGA", "/OIN"], b"Input and Output names can not be identical !"),
            (["/Iin.tga", "/O./in.TGA"], b"Input and Output names can not be identical !"),
            (["/IIN.TGA", "/XI6"], b"Input clip region Width overflow"),
            (["/IIN.TGA", "/XI4", "/WI2"], b"Input clip region Width overflow"),
            (["/IIN.TGA", "/YI2", "/HI3"], b"Input clip region Height overflow"),
            (["/IIN.TGA", "/XO2"], b"Output clip region Width overflow"),
            (["/IIN.TGA", "/YO2"], b"Output clip region Height overflow"),
            (["/IIN.TGA", "/WO3"], b"Output clip region Width overflow"),
            (["/IIN.TGA", "/XI1", "/XO32768"], b"Output clip region Width overflow"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                code, out = self.run_pavola(*args)
                self.assertEqual(code, 2)
                self.assertTrue(out.endswith(b"\n\n" + message + b"\n\n"), out)
                self.assertFalse(os.path.exists(self.path("DATA.TGA")))

    def test_clip_just_past_the_last_column_is_empty(self):
        self.assertFatal(["/IIN.TGA", "/XI5", "/WO1"], b"Input clip region holds no pixels",
                         before=b"Read input file [4x3] IN.TGA\n")

    def test_unsupported_input_and_output(self):
        # The fatal message names the file; stderr says what stands in the way.
        self.write("ODD.TGA", tga_header(2, 2, image_type=32) + b"\0" * 12)
        why = (b"ODD.TGA: image type 32 is not a TGA kind that is read",)
        code, out = self.run_pavola("/IODD.TGA", notes=why)
        self.assertEqual((code, out), (2, b"\n\nTGA format file <ODD.TGA> is unknown\n\n"))
        code, out = self.run_pavola("/IIN.TGA", "/OODD.TGA", "/M", notes=why)
        self.assertTrue(out.endswith(b"\n\nTGA format file <ODD.TGA> is unknown\n\n"))

    def test_existing_picture_keeps_its_size_and_order(self):
        self.write("OUT.TGA", tga_bytes(5, 5))
        self.assertFatal(["/IIN.TGA", "/OOUT.TGA", "/M", "/WO4"],
                         b"Can not change size of an existing Output TGA file",
                         before=b"Read input file [4x3] IN.TGA\n")
        code, out = self.run_pavola("/IIN.TGA", "/OOUT.TGA", "/M", "/WO5", "/HO5")
        self.assertEqual(code, 0)
        self.assertFatal(["/IIN.TGA", "/OOUT.TGA", "/M", "/L"],
                         b"Can not change origin of an existing Output TGA file",
                         before=b"Read input file [4x3] IN.TGA\n")
        self.write("UP.TGA", tga_bytes(5, 5, descriptor=0))
        code, out = self.run_pavola("/IIN.TGA", "/OUP.TGA", "/M", "/L", "/XO2")
        self.assertEqual(code, 0)
        rows = pixels_of(self.read("UP.TGA"), 5)
        self.assertEqual(rows[4][1:5], gradient(4, 3)[0])  # picture row 0 stored last
        self.assertEqual(self.read("UP.TGA")[17], 0)

    def test_short_output_counts_as_existing(self):
        self.write("OUT.TGA", b"\0" * 10)
        code, out = self.run_pavola("/IIN.TGA", "/OOUT.TGA")
        self.assertTrue(out.endswith(b"File OUT.TGA exist, use /R to replace or /M to merge\n\n"))
        code, out = self.run_pavola("/IIN.TGA", "/OOUT.TGA", "/M")
        self.assertEqual(code, 2)
        self.assertEqual(self.read("OUT.TGA"), b"\0" * 10)
        code, out = self.run_pavola("/IIN.TGA", "/OOUT.TGA", "/R")
        self.assertEqual(code, 0)
        self.assertEqual(self.read("OUT.TGA"), self.read("IN.TGA"))


class Switches(PavolaTestCase):
    def test_switch_errors(self):
        cases = [
            (["-k"], b"Unknown Pavola option : -K\nUse -? for help."),
            (["/M5"], b"Unknown Pavola option : /5\nUse /? for help."),
            (["+M:"], b"Unknown Pavola option : +:\nUse +? for help."),
            (["/?NAME"], b"Unknown Pavola option : /E\nUse /? for help."),
            (["/I", "/OBAR"], b"PARAM /I: must have a string name"),
            (["/O"], b"PARAM /O: must have a string name"),
            (["/X"], b"PARAM /X: must have a parameter value"),
            (["/XA5"], b"PARAM /X: syntax error"),
            (["/WI0", "/Z"], b"PARAM /WI: value must be >=1"),
            (["/HO-3"], b"PARAM /HO: value must be >=1"),
            (["/WO21846"], b"PARAM /WO: value must be <=21845"),
            (["/XI"], b"PARAM /XI: value must be >=1"),
            (["/XO0"], b"PARAM /XO: value must be >=1"),
            (["/YI-2", "/Z"], b"PARAM /YI: value must be >=0"),
            (["/I" + "A" * 256], b"PARAM /I: name too long (259 characters at most)"),
            (["/O" + "A" * 260], b"PARAM /O: name too long (259 characters at most)"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.assertFatal(args, message)

    def test_positions_after_z_anywhere_and_minus_one_as_not_given(self):
        self.write("IN.TGA", tga_bytes(3, 2, gradient(3, 2)))
        for args in (["/XI0", "/Z"], ["/Z", "/XI0"], ["/XI65535"], ["/XI-1"]):
            with self.subTest(args=args):
                code, out = self.run_pavola("/IIN.TGA", "/OO.TGA", "/R", *args)
                self.assertEqual(code, 0, out)
                self.assertIn(b"Saving full picture [3x2]", out)
        code, out = self.run_pavola("/IIN.TGA", "/OO.TGA", "/R", "/XI-32768")
        self.assertTrue(out.endswith(b"\n\nInput clip region Width overflow\n\n"))

    def test_lower_case_groups_and_values_from_the_next_argument(self):
        self.write("in.tga", tga_bytes(3, 2, gradient(3, 2)))
        code, out = self.run_pavola("-mi", "in", "+o", "out", "/x", "o2")
        self.assertIn(b"Read input file [3x2] IN.TGA\nCreating a new Output file OUT.TGA\n"
                      b"Merging picture [3x2] at X:2, Y:1 in [3x2]", out)
        self.assertTrue(out.endswith(b"\n\nOutput clip region Width overflow\n\n"))
        self.assertFalse(os.path.exists(self.path("out.tga")))


class DefinitionFiles(PavolaTestCase):
    def setUp(self):
        super().setUp()
        self.write("in.tga", tga_bytes(3, 2, gradient(3, 2)))

    def test_tokens_separators_and_order(self):
        self.write("run.def", b"/Iin.tga\t/OOUT.TGA\r\n  words are skipped /MP\xff/XO2 \x80/WO4\x1a/N")
        code, out = self.run_pavola("/R", "run.def", "/XO1")
        self.assertEqual(code, 0, out)
        # /MP sets only merge; /XO1 after the file wins; /N after Ctrl-Z is never read.
        self.assertIn(b"Creating a new Output file OUT.TGA\nMerging picture [3x2] at X:1, Y:1 in [4x2]\n", out)
        self.assertNotIn(b"Negate", out)

    def test_last_token_without_line_end_and_token_values(self):
        self.write("A.DEF", b"/iin.tga /Oout /M5")
        code, out = self.run_pavola("a.def")
        self.assertEqual(code, 0, out)
        self.assertIn(b"Merging picture", out)

    def test_definition_file_errors(self):
        self.write("lone.def", b"/Iin.tga /\n")
        self.write("long.def", b"/I" + b"x" * 258)
        self.write("ok.def", b"/I" + b"x" * 255)
        os.mkdir(self.path("dir.def"))
        # A picture named by mistake: no switch of it applies.
        self.write("band.tga", tga_bytes(2, 2, fill=(47, 73, 77)))
        self.write("late.def", b"/Iin.tga /N " + b"x " * 5000 + b"\x00")
        os.symlink("/dev/zero", self.path("zero.def"))
        cases = [
            (["none.def"], b"Can not open argument file NONE.DEF"),
            (["dir.def"], b"Can not open argument file DIR.DEF"),
            (["lone.def"], b"Unknown Pavola option : /"),
            (["long.def"], b"Token too long in argument file LONG.DEF"),
            (["ok.def"], b"Can not open TGA file <" + b"X" * 255 + b".TGA>"),
            (["/", "/M"], b"Can not open argument file /M"),
            (["band.tga"], b"Argument file BAND.TGA is not a text file"),
            (["zero.def"], b"Argument file ZERO.DEF is not a text file"),
            (["late.def"], b"Argument file LATE.DEF is not a text file"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.assertFatal(args, message)

    def test_empty_arguments_are_skipped(self):
        code, out = self.run_pavola("", "/Iin.tga", "", "/OX.TGA")
        self.assertEqual(code, 0, out)


class FileNames(PavolaTestCase):
    def test_names_are_found_regardless_of_case_and_created_as_typed(self):
        os.mkdir(self.path("Shots"))
        self.write("Shots/frame.tga", tga_bytes(2, 2, fill=(5, 6, 7)))
        code, out = self.run_pavola("/ISHOTS/FRAME", "/OShots/Copy")
        self.assertEqual(code, 0, out)
        self.assertIn(b"Read input file [2x2] SHOTS/FRAME.TGA\n"
                      b"Creating a new Output file SHOTS/COPY.TGA\n", out)
        self.assertEqual(sorted(os.listdir(self.path("Shots"))), ["Copy.tga", "frame.tga"])
        code, out = self.run_pavola("/Ishots\\frame", "/OSHOTS/NEW")
        self.assertEqual(code, 0, out)
        self.assertIn("NEW.TGA", os.listdir(self.path("Shots")))
        # An existing picture is found in any case too: it exists.
        code, out = self.run_pavola("/Ishots/frame", "/Oshots/COPY.TGA")
        self.assertTrue(out.endswith(b"File SHOTS/COPY.TGA exist, use /R to replace or /M to merge\n\n"))


    def test_replace_takes_the_file_found(self):
        self.write("IN.TGA", tga_bytes(2, 2, fill=(5, 6, 7)))
        self.write("frame.tga", tga_bytes(3, 3))
        code, out = self.run_pavola("/IIN.TGA", "/OFRAME.TGA", "/R")
        self.assertEqual(code, 0, out)
        self.assertEqual(sorted(os.listdir(self.dir)), ["IN.TGA", "frame.tga"])
        self.assertEqual(self.read("frame.tga"), self.read("IN.TGA"))

    def test_directory_as_output_cannot_be_opened(self):
        self.write("IN.TGA", tga_bytes(2, 2))
        os.mkdir(self.path("OUT.TGA"))
        for extra in ([], ["/R"], ["/M"]):
            with self.subTest(extra=extra):
                self.assertFatal(["/IIN.TGA", "/OOUT.TGA", *extra],
                                 b"Can not open TGA file <OUT.TGA>",
                                 before=b"Read input file [2x2] IN.TGA\n")

    def test_control_characters_are_shown_as_question_marks(self):
        self.write("IN.TGA", tga_bytes(2, 2))
        self.write("x\x07y.tga", tga_bytes(2, 2))
        cases = [(["/Ia\x1b[2Jb"], b"", b"Can not open TGA file <A?[2JB.TGA>"),
                 (["/IIN.TGA", "/Ox\x07y"], b"Read input file [2x2] IN.TGA\n",
                  b"File X?Y.TGA exist, use /R to replace or /M to merge"),
                 (["no\x1b]0;x\x07"], b"", b"Can not open argument file NO?]0;X?")]
        for args, before, message in cases:
            with self.subTest(args=args):
                self.assertFatal(args, message, before=before)


class NamedPipes(PavolaTestCase):
    def test_a_pipe_without_writer_does_not_hold_the_run(self):
        os.mkfifo(self.path("PIPE.TGA"))
        os.mkfifo(self.path("PIPE.DEF"))
        self.assertFatal(["/IPIPE.TGA"], b"Can not open TGA file <PIPE.TGA>")
        self.assertFatal(["PIPE.DEF"], b"No input file defined.")


if __name__ == "__main__":
    unittest.main()
