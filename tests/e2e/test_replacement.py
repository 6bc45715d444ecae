"""How a new or replaced picture takes its place: written in place where
its directory may not be written, and ended by any signal that ends a
process (test_concurrency.py has the replacement that waits for a merge)."""

import os
import random
import resource
import signal
import subprocess
import sys
import time
import unittest

import pavola_e2e
from pavola_e2e import (PAVOLA, PavolaTestCase, as_unprivileged,
                        unprivileged_pavola_missing)

def picture(width, height, seed=0):
    """No pixel is black, so that black can only come from the run."""
    return pavola_e2e.picture(width, height, seed, low=1)


IN_PLACE = (b"LOCKED/OUT.TGA is written in place, as its directory is not writable: "
            b"a run that fails leaves it part old, part new")

class InPlace(PavolaTestCase):
    """A directory the run may not write (as root the child runs as
    nobody): the picture is written over the old file itself."""

    def setUp(self):
        super().setUp()
        if os.geteuid() != 0:
            self.skipTest("needs root to run a child as nobody")
        missing = unprivileged_pavola_missing()
        if missing:
            self.skipTest(missing)
        os.chmod(self.dir, 0o755)
        for sub in ("LOCKED", "OPEN"):
            os.mkdir(self.path(sub))
            os.chmod(self.path(sub), 0o777)
        self.write("IN.TGA", picture(600, 500))

    def run_as_nobody(self, *args, locked=True, notes=()):
        os.chmod(self.path("LOCKED"), 0o555 if locked else 0o777)
        try:
            return self.run_pavola(*args, preexec_fn=as_unprivileged(), notes=notes)
        finally:
            os.chmod(self.path("LOCKED"), 0o777)

    def test_written_in_place_as_into_a_new_file(self):
        # Rows stored bottom row first are written from the end of the file
        # back; the black beside the input must not come from the old file,
        # larger than the new one and than the file window.
        old = picture(800, 800, seed=3)
        runs = [["/R"], ["/R", "/L", "/WO700", "/HO600", "/XO51", "/YO51"],
                ["/R", "/T1,2,3,0.5,40", "/WO610", "/XO2"], ["/R", "/P", "/XI3", "/YI4"]]
        for switches in runs:
            with self.subTest(switches=switches):
                results = []
                for locked in (False, True):
                    self.write("LOCKED/OUT.TGA", old)
                    os.chmod(self.path("LOCKED/OUT.TGA"), 0o666)
                    code, out = self.run_as_nobody("/IIN.TGA", "/OLOCKED/OUT.TGA", *switches,
                                                   locked=locked,
                                                   notes=[IN_PLACE] if locked else [])
                    self.assertEqual(code, 0, out[-200:])
                    results.append((out, self.read("LOCKED/OUT.TGA")))
                self.assertEqual(results[0], results[1])
                self.assertEqual(sorted(os.listdir(self.path("LOCKED"))), ["OUT.TGA"])

    def test_a_run_that_fails_leaves_the_old_bytes_and_length(self):
        old = picture(80, 80, seed=3)
        self.write("LOCKED/OUT.TGA", old)
        os.chmod(self.path("LOCKED/OUT.TGA"), 0o666)
        code, out = self.run_as_nobody("/IIN.TGA", "/OLOCKED/OUT.TGA", "/R", "/XO5", "/WO602")
        self.assertEqual(code, 2)
        self.assertTrue(out.endswith(b"\n\nOutput clip region Width overflow\n\n"), out[-200:])
        self.assertEqual(self.read("LOCKED/OUT.TGA"), old)



class EndingSignals(PavolaTestCase):
    """Every signal that ends a process by default, caught while the
    temporary is there, removes it and ends the run as that signal."""

    def setUp(self):
        super().setUp()
        self.write("IN.TGA", picture(3000, 3000))
        self.before = picture(30, 30)
        self.write("OUT.TGA", self.before)

    def interrupt(self, sig, ignored=False):
        def child():
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
            if ignored:
                signal.signal(sig, signal.SIG_IGN)
        # A sanitizer's own handlers would take the fault signals.
        handlers = ":".join("%s=0" % name for name in (
            "handle_segv", "handle_sigbus", "handle_abort", "handle_sigill",
            "handle_sigfpe", "handle_sigtrap"))
        env = dict(os.environ, ASAN_OPTIONS=handlers, UBSAN_OPTIONS=handlers)
        proc = subprocess.Popen([PAVOLA, "/IIN.TGA", "/OOUT.TGA", "/R"], cwd=self.dir,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                preexec_fn=child, env=env)
        # Caught while the temporary is there, held still, then signalled.
        while proc.poll() is None and len(os.listdir(self.dir)) < 3:
            pass
        if proc.poll() is None:
            proc.send_signal(signal.SIGSTOP)
            proc.send_signal(sig)
            proc.send_signal(signal.SIGCONT)
        proc.communicate(timeout=60)
        return proc.returncode

    def test_each_ending_signal_removes_the_temporary(self):
        signals = [signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM, signal.SIGVTALRM,
                   signal.SIGPROF, signal.SIGXCPU, signal.SIGIO, signal.SIGPWR, signal.SIGSYS,
                   signal.SIGSEGV, signal.SIGABRT, signal.SIGBUS, signal.SIGTRAP,
                   signal.SIGRTMIN, signal.SIGRTMAX, signal.SIGINT, signal.SIGQUIT,
                   signal.SIGTERM, signal.SIGHUP]
        for sig in signals:
            with self.subTest(signal=sig):
                self.assertEqual(self.interrupt(sig), -sig, "ended otherwise, or before it")
                self.assertEqual(self.read("OUT.TGA"), self.before)
                self.assertEqual(sorted(os.listdir(self.dir)), ["IN.TGA", "OUT.TGA"])

    def test_an_ignored_signal_stays_ignored(self):
        for sig in (signal.SIGUSR1, signal.SIGALRM):
            with self.subTest(signal=sig):
                self.write("OUT.TGA", self.before)
                self.assertEqual(self.interrupt(sig, ignored=True), 0)
                self.assertEqual(self.read("OUT.TGA"), self.read("IN.TGA"))
                self.assertEqual(sorted(os.listdir(self.dir)), ["IN.TGA", "OUT.TGA"])


class SignalledMerges(PavolaTestCase):
    """SIGINT, SIGTERM and SIGHUP at random times during merges in place of
    full-width bands: each ends the run as the signal does (or comes too
    late), and every row of the frame is old or new, never torn.
    PAVOLA_SIGNAL_TRIES sets the tries for each signal and merge (300 by
    hand; a few in the suite)."""

    WIDTH, HEIGHT, BAND = 2000, 1200, 1000
    TRIES = int(os.environ.get("PAVOLA_SIGNAL_TRIES", "6"))

    def setUp(self):
        super().setUp()
        self.old = picture(self.WIDTH, self.HEIGHT, seed=3)
        self.write("BAND.TGA", picture(self.WIDTH, self.BAND, seed=8))

    def merge(self, switches, delay=None, sig=None):
        self.write("FRAME.TGA", self.old)
        proc = subprocess.Popen([PAVOLA, "/IBAND.TGA", "/OFRAME.TGA", "/M", "/YO101", *switches],
                                cwd=self.dir, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)
        if sig is not None:
            time.sleep(delay)
            proc.send_signal(sig)
        _, err = proc.communicate(timeout=60)
        self.assertEqual(err, b"")
        return proc.returncode, self.read("FRAME.TGA")

    def rows(self, data):
        row = self.WIDTH * 3
        return [data[:18]] + [data[18 + r * row:18 + (r + 1) * row] for r in range(self.HEIGHT)]

    def test_no_signal_tears_a_row(self):
        random.seed(25)
        for switches in ([], ["/T0,0,0,1,40"]):
            took = []
            for _ in range(3):
                started = time.monotonic()
                code, new = self.merge(switches)
                took.append(time.monotonic() - started)
                self.assertEqual(code, 0)
            old_rows, new_rows = self.rows(self.old), self.rows(new)
            for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
                ended = 0
                for attempt in range(self.TRIES):
                    with self.subTest(switches=switches, signal=sig, attempt=attempt):
                        code, now = self.merge(switches, random.uniform(0, min(took)), sig)
                        self.assertIn(code, (0, -sig))
                        ended += code == -sig
                        self.assertEqual(len(now), len(self.old))
                        torn = [index - 1 for index, (o, n, g) in
                                enumerate(zip(old_rows, new_rows, self.rows(now)))
                                if g not in (o, n)]
                        self.assertEqual(torn, [], "rows neither old nor new")
                if self.TRIES >= 20:
                    # Signals came during the merge, not only after it.
                    print("%s %s: %d of %d ended by the signal, no row torn" % (
                        " ".join(switches) or "plain", sig.name, ended, self.TRIES),
                        file=sys.stderr)
                    self.assertGreater(ended, self.TRIES // 4, (switches, sig))


if __name__ == "__main__":
    unittest.main()
