"""Daemons that a farm test starts for itself: each runs as a child of the
test, its pid is kept, and stop_all() ends every one of them, whatever
happened, within a few seconds. The test's own hard deadline is here too."""

import ctypes
import os
import signal
import socket
import subprocess
import time

PR_SET_PDEATHSIG = 1


def free_ports(count):
    """Ports on 127.0.0.1 that nothing listens on now."""
    socks = [socket.socket() for _ in range(count)]
    try:
        for s in socks:
            s.bind(("127.0.0.1", 0))
        return [s.getsockname()[1] for s in socks]
    finally:
        for s in socks:
            s.close()


def _die_with_parent():
    # A daemon whose test is killed outright goes with it.
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


class DeadlineExceeded(Exception):
    pass


class Daemons:
    """The daemons of one test, in the order they were started."""

    def __init__(self, log_dir):
        self.log_dir = log_dir
        self.procs = []

    def start(self, name, argv, env=None):
        """Starts a daemon in the foreground; its environment names the
        test's directory, as that of every process it starts will."""
        env = dict(env or os.environ, PAVOLA_FARM_TEST=self.log_dir)
        log = open(os.path.join(self.log_dir, name + ".out"), "wb")
        proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=log,
                                stderr=subprocess.STDOUT, env=env,
                                preexec_fn=_die_with_parent)
        log.close()
        self.procs.append((name, proc))
        return proc

    def check_running(self):
        for name, proc in self.procs:
            if proc.poll() is not None:
                raise RuntimeError("%s exited with %s; its log: %s" % (
                    name, proc.returncode, self.log(name)))

    def log(self, name):
        with open(os.path.join(self.log_dir, name + ".out"), "rb") as f:
            return f.read().decode(errors="replace")[-2000:]

    def stop_all(self, grace=5):
        """SIGTERM to each, last started first; SIGKILL after the grace."""
        for _, proc in reversed(self.procs):
            if proc.poll() is None:
                proc.terminate()
        end = time.monotonic() + grace
        for _, proc in reversed(self.procs):
            try:
                proc.wait(timeout=max(0.1, end - time.monotonic()))
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()


def leftover_pids(marker, grace=5):
    """The processes still there `grace` seconds after the daemons were
    stopped, whose environment holds `marker`; each is then killed."""
    end = time.monotonic() + grace
    while True:
        left = pids_with_environ(marker)
        if not left or time.monotonic() > end:
            break
        time.sleep(0.1)
    for pid in left:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    return left


def pids_with_environ(marker):
    """The processes whose environment holds `marker` (the test's own
    temporary directory), this one excepted."""
    found = []
    needle = marker.encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open("/proc/%s/environ" % entry, "rb") as f:
                if needle in f.read():
                    found.append(int(entry))
        except OSError:
            pass
    return found


class Deadline:
    """A hard limit for a whole test: past it, SIGALRM raises
    DeadlineExceeded in the test, whose cleanups then stop everything.
    SIGTERM and SIGHUP do the same at once."""

    def __init__(self, seconds):
        self.end = time.monotonic() + seconds
        self.seconds = seconds

    SIGNALS = (signal.SIGALRM, signal.SIGTERM, signal.SIGHUP)

    def __enter__(self):
        # A test stopped from outside also ends through its cleanups.
        def expired(signum, frame):
            if signum == signal.SIGALRM:
                raise DeadlineExceeded("the test ran past its %d s" % self.seconds)
            raise DeadlineExceeded("the test was stopped by signal %d" % signum)
        self.old = {sig: signal.signal(sig, expired) for sig in self.SIGNALS}
        signal.alarm(self.seconds)
        return self

    def __exit__(self, *exc):
        signal.alarm(0)
        for sig, handler in self.old.items():
            signal.signal(sig, handler)
        return False

    def left(self):
        return self.end - time.monotonic()
