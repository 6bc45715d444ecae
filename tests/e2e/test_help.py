"""The help screens: every text byte for byte, the key waits between the
screens (from a file, a pipe and a terminal), the terminal modes given back
however the program ends, exit code 1; and the plain --help and --version."""

import fcntl
import os
import pty
import re
import select
import signal
import subprocess
import termios
import time
import unittest

from pavola_e2e import PAVOLA, PavolaTestCase

HERE = os.path.dirname(os.path.abspath(__file__))
PAUSE = b"[PAUSE - press a key]"
CLEAR = b"\x1b[H\x1b[2J"
USAGE = b"Usage: PAVOLA [def file] /iFile.TGA /[options]\n"
LOGO_CHARS = set(" \u2588\u2580\u2584\u258c\u2590")
TITLE_PATTERN = re.compile(
    rb"PAVOLA (\d+\.\d+) - 24-bit TGA picture mixer "
    rb"\(([A-Z][a-z]{2} [ 1-3]\d \d{4})\)\n")

SWITCHES_PAGE = (
    b"/?              This help screen\n"
    b"/?name          Info about any TGA file\n"
    b"/Iname          Input file (24 bit TGA).\n"
    b"/Oname          Output file (24 bit TGA). Default to %s\n"
    b"/XInum          Input picture at X coord: num\n"
    b"/YInum          Input picture at Y coord: num\n"
    b"/WInum          Input picture width: num\n"
    b"/HInum          Input picture height: num\n"
    b"/XOnum          Output picture at X coord: num. Default to Input X coord\n"
    b"/YOnum          Output picture at Y coord: num. Default to Input Y coord\n"
    b"/WOnum          Output picture width: num. Default to Input Width\n"
    b"/HOnum          Output picture height: num. Default to Input Height\n"
    b"/M              Merge Input picture on Output\n"
    b"/P              Create a partial picture (same as Pov's output)\n"
    b"/R              Replace (Overwrite) an existing file\n"
    b"/Crange         Only print color Input value. Default range=255\n"
    b"/Sspace         Color Space of printed color. Can be RGB (default) or CMYK\n"
    b"/Qcolor         write only one primary color : R, G, B, C, M, Y, or K\n"
    b"/N              Negate output values (printed or saved in file)\n"
    b"/Z              Positions /XI /YI /XO /YO start from 0 (1 by default)\n")

KEYING_PAGE = (
    b"/Gnum           Global transparent definition (0.0 to 1.0, default 0.0)\n"
    b"/Tr,g,b[,p[,d]] Transparent color definition\n"
    b"                 r,g,b : red green blue color composante from 0 to 255\n"
    b"                 p     : transparency value from 0.0 to 1.0 (default 1.0)\n"
    b"                 d     : diffuse value = max distance where the nearest colors\n"
    b"                         to \"r,g,b\" fall from \"p\" to 0 (default 0)\n"
    b"                 This parameter can be repeated more than one time (with\n"
    b"                 different colors\n"
    b"/Ur,g,b[,p[,d]] Opaque color definition\n"
    b"                 r,g,b : red green blue color composante from 0 to 255\n"
    b"                 p     : transparency level forced to \"r,g,b\" color \n"
    b"                         (default 1.0)\n"
    b"                 d     : diffuse value = max distance where the nearest\n"
    b"                         transparency levels to \"p\" fall from \"r,g,b\"\n"
    b"                         to the original color.\n"
    b"                 This parameter can be repeated more than one time (with\n"
    b"                 different transparency levels\n")

OUTPUT_PAGE = (
    b"/D[r,g,b]       Keep only different colors and replace equal ones by\n"
    b"                [r,g,b] value (default 0,0,0).\n"
    b"/L              Save output file with origin at lower left-hand corner\n"
    b"                (default = upper left-hand corner).\n")


def project_version():
    with open(os.path.join(HERE, "..", "..", "CMakeLists.txt")) as f:
        major, minor = re.search(r"project\(pavola VERSION (\d+)\.(\d+)",
                                 f.read()).groups()
    return ("%s.%s" % (major, minor)).encode()


def split_logo(out):
    """The logo lines at the head of the first screen, and the rest."""
    if not out.startswith(b"\n\n\n"):
        return [], out
    lines = out[3:].split(b"\n", 16)
    return lines[:16], lines[16] if len(lines) > 16 else b""


def screens(logo, title, output_name):
    """The four screens as printed, without the clearing."""
    head = title + b"\n" + USAGE + b"\n"
    return [b"\n\n\n" + b"".join(line + b"\n" for line in logo) + b"\n"
            + title + b"\n" + PAUSE,
            head + SWITCHES_PAGE % output_name + PAUSE,
            head + KEYING_PAGE + PAUSE,
            head + OUTPUT_PAGE]


class HelpTestCase(PavolaTestCase):

    def run_help(self, *args, stdin=subprocess.DEVNULL):
        """Runs pavola with stdin from /dev/null or the given bytes."""
        proc = subprocess.run(
            [PAVOLA, *args], cwd=self.dir, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, timeout=30,
            **({"input": stdin} if isinstance(stdin, bytes) else {"stdin": stdin}))
        self.assertEqual(proc.stderr, b"", "pavola wrote to stderr")
        return proc.returncode, proc.stdout

    def title_of(self, out):
        """The title line that begins `out`, checked for version and date."""
        match = TITLE_PATTERN.match(out)
        self.assertIsNotNone(match, out[:100])
        self.assertEqual(match.group(1), project_version())
        return match.group(0)

    def expected_screens(self, out, output_name):
        """The four screens `out` must hold; the logo and the title are taken
        from `out` after their own checks."""
        logo, rest = split_logo(out)
        self.assertEqual(len(logo), 16, out[:100])
        for line in logo:
            text = line.decode("utf-8")
            self.assertLessEqual(len(text), 78, text)
            self.assertLessEqual(set(text), LOGO_CHARS, text)
        self.assertEqual(max(len(line.decode("utf-8")) for line in logo), 78)
        self.assertGreater(sum(line.count("\u2588".encode()) for line in logo), 300)
        self.assertTrue(rest.startswith(b"\n"), rest[:100])
        return screens(logo, self.title_of(rest[1:]), output_name)


class HelpScreensTest(HelpTestCase):

    def test_screens_from_file_and_pipe(self):
        CASES = [
            # arguments, stdin, default output name shown
            ((), subprocess.DEVNULL, b"DATA.TGA"),
            ((), b"abc", b"DATA.TGA"),                 # one key per pause
            ((), b"k", b"DATA.TGA"),                   # input ends early
            ((), b"abcdefgh", b"DATA.TGA"),            # keys left over
            (("/?",), subprocess.DEVNULL, b"DATA.TGA"),
            (("/?", "/OOUT.TGA"), b"", b"OUT.TGA"),
            (("/OOUT.TGA", "/?"), subprocess.DEVNULL, b"OUT.TGA"),
            (("-?", "+oout.tga"), b"", b"OUT.TGA"),    # letters shown upper case
        ]
        for args, stdin, output_name in CASES:
            with self.subTest(args=args, stdin=stdin):
                code, out = self.run_help(*args, stdin=stdin)
                self.assertEqual(out, b"".join(self.expected_screens(out, output_name)))
                self.assertEqual(out.count(PAUSE), 3)
                self.assertEqual(code, 1)

    def test_help_switch_in_definition_file(self):
        CASES = [
            # definition file, arguments around its name, output name shown
            (b"/?", (), b"DATA.TGA"),
            (b"/?\n", ("/ONAMED.TGA",), b"NAMED.TGA"),
            (b"/ofile.tga /?", (), b"FILE.TGA"),
        ]
        for text, args, output_name in CASES:
            with self.subTest(text=text, args=args):
                self.write("help.def", text)
                code, out = self.run_help(*args, "help.def")
                self.assertEqual(out, b"".join(self.expected_screens(out, output_name)))
                self.assertEqual(code, 1)

    def test_waits_for_each_key_with_the_screen_shown(self):
        """Each screen reaches the pipe before its key is read, and the next
        one only after it."""
        with subprocess.Popen([PAVOLA], cwd=self.dir, stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE) as proc:
            out = b""
            for pauses in range(1, 4):
                out = read_until(proc.stdout.fileno(), out, pauses)
                self.assertTrue(out.endswith(PAUSE))
                self.assertIsNone(proc.poll())
                proc.stdin.write(b"\n")
                proc.stdin.flush()
            out += proc.stdout.read()
            self.assertEqual(proc.wait(timeout=30), 1)
            self.assertEqual(proc.stderr.read(), b"")
        self.assertEqual(out, b"".join(self.expected_screens(out, b"DATA.TGA")))


def read_until(fd, out, pauses, timeout=30):
    """Reads `fd` onto `out` until it holds `pauses` pause lines."""
    while out.count(PAUSE) < pauses:
        ready, _, _ = select.select([fd], [], [], timeout)
        if not ready:
            raise AssertionError("no pause line %d in %r" % (pauses, out[-200:]))
        try:
            data = os.read(fd, 4096)
        except OSError:  # a terminal whose other side has closed
            data = b""
        if not data:
            raise AssertionError("output ended before pause line %d" % pauses)
        out += data
    return out


class TerminalTest(HelpTestCase):
    """pavola on a pseudo terminal that is its controlling terminal."""

    def setUp(self):
        super().setUp()
        self.master, self.slave = pty.openpty()
        self.addCleanup(os.close, self.master)
        self.addCleanup(os.close, self.slave)
        self.modes = termios.tcgetattr(self.slave)

    def start(self, *args):
        def take_terminal():
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)
        proc = subprocess.Popen([PAVOLA, *args], cwd=self.dir, stdin=self.slave,
                                stdout=self.slave, stderr=subprocess.PIPE,
                                start_new_session=True, preexec_fn=take_terminal)
        self.addCleanup(proc.stderr.close)
        self.addCleanup(proc.wait)
        self.addCleanup(proc.kill)
        return proc

    def wait_for_raw_modes(self):
        """Waits until the key wait has switched off echo and lines."""
        deadline = time.monotonic() + 10
        while termios.tcgetattr(self.slave)[3] & (termios.ECHO | termios.ICANON):
            if time.monotonic() > deadline:
                self.fail("the terminal never left line mode")
            time.sleep(0.01)

    def drain(self, out):
        """What is left on the terminal once the program has ended."""
        while select.select([self.master], [], [], 0)[0]:
            data = os.read(self.master, 4096)
            if not data:
                break
            out += data
        return out

    def expected_on_terminal(self, out, output_name):
        plain = out.replace(CLEAR, b"").replace(b"\r\n", b"\n")
        return b"".join(CLEAR + screen.replace(b"\n", b"\r\n")
                        for screen in self.expected_screens(plain, output_name))

    def test_screens_on_terminal(self):
        """Each screen is cleared first; a key needs no line end, is not
        echoed, and a key of several bytes (an arrow, an accented letter)
        releases one screen: the wait after it finds the terminal raw again."""
        proc = self.start("/?", "/Oterm.tga")
        out = b""
        for pauses, key in enumerate([b"\x1b[A", b"\xc3\xa9", b"x"], 1):
            out = read_until(self.master, out, pauses)
            self.wait_for_raw_modes()
            os.write(self.master, key)
        self.assertEqual(proc.wait(timeout=30), 1)
        out = self.drain(out)
        self.assertEqual(out, self.expected_on_terminal(out, b"TERM.TGA"))
        self.assertEqual(termios.tcgetattr(self.slave), self.modes)
        self.assertEqual(proc.stderr.read(), b"")

    def test_signal_while_waiting_restores_terminal(self):
        CASES = [
            # how the signal comes, the signal
            (b"\x03", signal.SIGINT),   # Ctrl-C on the terminal
            (None, signal.SIGTERM),
            (None, signal.SIGHUP),
        ]
        for key, sig in CASES:
            with self.subTest(sig=sig):
                proc = self.start()
                read_until(self.master, b"", 1)
                self.wait_for_raw_modes()
                if key is None:
                    proc.send_signal(sig)
                else:
                    os.write(self.master, key)
                self.assertEqual(proc.wait(timeout=30), -sig)
                self.assertEqual(termios.tcgetattr(self.slave), self.modes)
                self.drain(b"")

    def test_key_waits_without_terminal_input(self):
        """Output on the terminal, input from /dev/null: the screens are
        still cleared and the run ends without a key."""
        proc = subprocess.run([PAVOLA], cwd=self.dir, stdin=subprocess.DEVNULL,
                              stdout=self.slave, stderr=subprocess.PIPE,
                              timeout=30)
        self.assertEqual(proc.returncode, 1)
        out = self.drain(b"")
        self.assertEqual(out.count(CLEAR), 4)
        self.assertEqual(out, self.expected_on_terminal(out, b"DATA.TGA"))


class PlainHelpTest(HelpTestCase):

    def test_help_and_version(self):
        code, version = self.run_help("--version")
        self.assertEqual(code, 0)
        title = self.title_of(version)
        self.assertEqual(version, title)
        code, out = self.run_help("--help")
        # The screens' "/?name" is a form the switches refuse: the text
        # shows the form that works, and the output kinds follow the pages.
        switches = (SWITCHES_PAGE % b"DATA.TGA").replace(
            b"/?name          Info about any TGA file\n",
            b"pavola /? /Iname Info about any TGA file\n")
        self.assertNotEqual(switches, SWITCHES_PAGE % b"DATA.TGA")
        kinds = (b"/A              Output keeps alpha: 32 bits a pixel (B, G, R, A), "
                 b"8 attribute bits\n"
                 b"/Fkind          Output file kind: T uncompressed (default), "
                 b"C run-length compressed\n")
        self.assertEqual(out, title + b"\n" + USAGE + b"\n" + switches + KEYING_PAGE
                         + OUTPUT_PAGE + kinds)
        self.assertEqual(code, 0)


if __name__ == "__main__":
    unittest.main()
