"""How a new or replaced picture takes its place: written in place where
its directory may not be written, and ended by any signal that ends a
process (test_concurrency.py has the replacement that waits for a merge)."""

import os
import resource
import signal
import subprocess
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


if __name__ == "__main__":
    unittest.main()
