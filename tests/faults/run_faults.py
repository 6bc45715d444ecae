#!/usr/bin/env python3
"""Runs pavola with a fault at every failure point of a set of runs and checks
that no fault costs a byte or reports success: a picture is old or new (or,
merged in place, each row old or new), no temporary is left, inputs never
change, exit 0 only with the fault-free outputs, else exit 2 and a message."""

import argparse
import concurrent.futures
import fnmatch
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

KINDS = ["open", "read", "write", "fsync", "ftruncate", "rename", "unlink", "lock",
         "close", "copy_file_range"]
ERRORS = ["EIO", "ENOSPC", "EDQUOT", "EINTR", "EACCES"]
TRANSFERS = {"read", "write", "copy_file_range"}
# Calls that are retried: an interrupted one or a short transfer changes nothing.
RETRIED_EINTR = {"read", "write", "copy_file_range", "lock"}
TEMPORARY = re.compile(r"^\..*\.pavola-......$")
FATAL = re.compile(rb"\n\n[^\n]+\n\n\Z")
SANITIZER = re.compile(rb"AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|"
                       rb"runtime error:")

# The window of the build under test: ctest sets PAVOLA_WINDOW from the
# build's shape (cmake/program_shape.cmake); there is no default to go stale.
if "PAVOLA_WINDOW" not in os.environ:
    sys.exit("run_faults.py: set PAVOLA_WINDOW to the window size of the build under test")
WINDOW = int(os.environ["PAVOLA_WINDOW"])
FAST_WINDOW = 262144  # the window of a build with the fast paths

WIDE = 11000  # a row of 33000 bytes is longer than the 32760-byte window

# Violations the tool is known to have while their fixes are under way:
# (scenario, fault kind, action, what the fault hit, violation, why).
# Patterns are fnmatch patterns; they do not fail the run, and an entry no
# run matches any more is reported as stale, to be removed (see summary()).
EXPECTED = []


# ---- fixture pictures, written by the driver itself ----

def header(width, height, descriptor=0x20):
    return struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, width, height, 24,
                       descriptor)


def picture(width, height, seed=0, descriptor=0x20):
    """Rows that all differ, and differ with the seed."""
    base = bytes((i * 7 + seed) % 251 for i in range(251)) * (width * 3 // 251 + 2)
    body = b"".join(base[(y * 5 + seed) % 251:][:width * 3] for y in range(height))
    return header(width, height, descriptor) + body


def picture32(width, height, seed=0):
    """A 32-bit picture with alpha (8 attribute bits), top row first, whose
    rows all differ."""
    body = picture(width * 4 // 3 + 1, height, seed)[18:]
    row = width * 4
    head = bytearray(header(width, height, 0x28))
    head[16] = 32
    return bytes(head) + b"".join(body[y * (width * 4 // 3 + 1) * 3:][:row] for y in range(height))


def run_length_picture(width, height, seed=0):
    """A run-length picture (type 10) of stripes seven pixels wide, so that
    its rows hold run packets and raw ones, and packets that cross rows."""
    pixels = [bytes(((x // 7) * 3 + y + seed + c) % 256 for c in range(3))
              for y in range(height) for x in range(width)]
    out, at = bytearray(), 0
    while at < len(pixels):
        run = 1
        while run < 128 and at + run < len(pixels) and pixels[at + run] == pixels[at]:
            run += 1
        if run > 1:
            out += bytes((0x80 | (run - 1),)) + pixels[at]
        else:
            raw = 1
            while (raw < 128 and at + raw < len(pixels) and
                   (at + raw + 1 >= len(pixels) or pixels[at + raw + 1] != pixels[at + raw])):
                raw += 1
            out += bytes((raw - 1,)) + b"".join(pixels[at:at + raw])
        at += run if run > 1 else raw
    head = bytearray(header(width, height))
    head[2] = 10
    return bytes(head) + bytes(out)


def bottom_up(picture):
    """The same data as a picture stored bottom row first."""
    return picture[:17] + bytes([picture[17] & ~0x20]) + picture[18:]


def striped_run_length(width, height, seed=0):
    """A run-length picture of runs of seven pixels, longer than the decoder
    holds whole (2 MB): packets within rows, written quickly."""
    out = bytearray()
    for y in range(height):
        for x in range(0, width, 7):
            out += bytes((0x80 | (min(7, width - x) - 1), (x // 7 * 3 + y + seed) % 256,
                          (y + seed + 1) % 256, (x // 7 + 2) % 256))
    head = bytearray(header(width, height))
    head[2] = 10
    return bytes(head) + bytes(out)


class Scenario:
    def __init__(self, name, args, files, in_place=(), expect=("open", "read", "close"),
                 base_fault=None, overwritten=(), threads=None):
        self.name, self.args, self.files = name, args, files
        self.threads = threads         # PAVOLA_STAGE_THREADS, where the run needs them
        self.base_fault = base_fault   # a fault in every run, the counting one too
        self.in_place = set(in_place)  # outputs merged in place: checked row by row
        # Outputs rewritten in place from the front: new bytes, then old ones.
        self.overwritten = set(overwritten)
        self.expect = expect           # kinds the fault-free run must call


def scenarios():
    small = picture(6, 5, 1)
    # Frames taller than a window, so that the merges cross its edge.
    rows = max(6, WINDOW // (WIDE * 3) + 3)
    band = picture(WIDE - 10, rows - 3, 2)
    frame = picture(WIDE, rows, 3)
    frame_up = picture(WIDE, rows, 4, descriptor=0)
    # Full-width bands of more rows than a window holds, in a frame taller
    # still: each write-back of a window's rows must end where a row ends.
    # Rows of 3000 bytes, which no window size is a multiple of.
    full = 1000
    band_rows = WINDOW // (full * 3) + 4
    full_band = picture(full, band_rows, 8)
    full_frame = picture(full, band_rows + 9, 9)
    full_frame_up = picture(full, band_rows + 9, 10, descriptor=0)
    # Rows of 1428 bytes of packets, 2.57 MB in all; the band cut from it is
    # longer than 2 MB too.
    run_length = striped_run_length(2500, 1800, 14)
    writes = ("open", "read", "write", "close")
    new = writes + ("rename", "fsync")
    merge = writes + ("lock", "fsync")
    full_width = [
        Scenario("full-width-" + name, ["/Iband.tga", "/Oframe.tga", "/M", "/YO4", *switches],
                 {"band.tga": band_data, "frame.tga": frame_data}, in_place=["frame.tga"],
                 expect=merge)
        for name, band_data, frame_data, switches in (
            ("top-down", full_band, full_frame, []),
            ("bottom-up", full_band, full_frame_up, []),
            ("keyed", full_band, full_frame, ["/T0,0,0,1,40"]),
            ("keyed-bottom-up", full_band, full_frame_up, ["/T0,0,0"]),
            ("run-length", run_length_picture(full, band_rows, 11), full_frame, []),
            ("run-length-bottom-up", run_length_picture(full, band_rows, 12), full_frame_up,
             []),
            # Rows of 4000 bytes, rewritten in place in a 32-bit frame.
            ("32-bit", full_band, picture32(full, band_rows + 9, 13), []),
        )]
    return full_width + [
        Scenario("create", ["/Iwide.tga", "/Onew.tga", "/HO40"],
                 {"wide.tga": picture(WIDE, 3, 5)}, expect=new),
        # Rows of 65535 bytes, the longest, each across three windows.
        Scenario("create-widest", ["/Iwidest.tga", "/Onew.tga", "/XI2", "/YI2"],
                 {"widest.tga": picture(21845, 4, 7)}, expect=new),
        Scenario("replace", ["/Iin.tga", "/Oframe.tga", "/R"],
                 {"in.tga": small, "frame.tga": frame}, expect=new),
        # A directory that takes no temporary: the picture is replaced in place.
        Scenario("replace-in-place", ["/Iin.tga", "/Oframe.tga", "/R"],
                 {"in.tga": small, "frame.tga": frame}, expect=writes + ("fsync",),
                 base_fault="open:3:EACCES", overwritten=["frame.tga"]),
        Scenario("merge-top-down", ["/Iband.tga", "/Oframe.tga", "/M", "/XO5", "/YO3"],
                 {"band.tga": band, "frame.tga": frame}, in_place=["frame.tga"],
                 expect=merge),
        Scenario("merge-small", ["/Iin.tga", "/Oframe.tga", "/M", "/XO2", "/YO2"],
                 {"in.tga": small, "frame.tga": picture(8, 7, 6)}, in_place=["frame.tga"],
                 expect=merge),
        Scenario("merge-bottom-up", ["/Iband.tga", "/Oframe.tga", "/M", "/XO5", "/YO3"],
                 {"band.tga": band, "frame.tga": frame_up}, in_place=["frame.tga"],
                 expect=merge),
        Scenario("merge-missing-frame", ["/Iin.tga", "/Oframe.tga", "/M", "/WO9", "/HO8"],
                 {"in.tga": small}, expect=new),
        # The claim a killed first merge left: taken over, then put in place.
        Scenario("merge-missing-frame-claim-left", ["/Iin.tga", "/Oframe.tga", "/M", "/WO9",
                                                    "/HO8", "/XO3"],
                 {"in.tga": small, ".frame.tga.pavola-_merge": picture(4, 3, 17)},
                 expect=new + ("lock",)),
        Scenario("partial", ["/Iband.tga", "/Opart.tga", "/P", "/WO%d" % WIDE, "/HO%d" % (rows + 7),
                             "/YO4"], {"band.tga": band}, expect=new),
        Scenario("keyed-merge", ["/Iin.tga", "/Oframe.tga", "/M", "/T0,0,0,0.5,40",
                                 "/XO10990", "/YO2"],
                 {"in.tga": small, "frame.tga": frame}, in_place=["frame.tga"],
                 expect=merge),
        # Rows taken by the window load, through the colour threads.
        Scenario("merge-keyed-rows", ["/Iband.tga", "/Oframe.tga", "/M", "/T0,0,0,1,40", "/XO3"],
                 {"band.tga": band, "frame.tga": frame}, in_place=["frame.tga"],
                 expect=merge),
        Scenario("create-cyan", ["/Iframe.tga", "/Ocyan.tga", "/QC"], {"frame.tga": frame},
                 expect=new),
        # New pictures of more rows than a window holds: rows read straight
        # from the input into their places, and rows keyed there over black.
        Scenario("create-copy", ["/Iframe.tga", "/Onew.tga"], {"frame.tga": full_frame},
                 expect=new),
        Scenario("create-keyed", ["/Iframe.tga", "/Onew.tga", "/T0,0,0"],
                 {"frame.tga": full_frame}, expect=new),
        # Keyed over black by the stage threads, each batch's filled window
        # written back while the threads work on the next: three of them.
        Scenario("create-keyed-threads", ["/Iframe.tga", "/Onew.tga", "/T0,0,0,1,40"],
                 {"frame.tga": picture(full, 3 * band_rows, 17)}, expect=new, threads=4),
        # The output kinds: 32-bit rows (stored whole, or packed from 24-bit
        # ones), run-length rows encoded into the window, a partial picture
        # of them, and one that takes the over operator through the rows.
        Scenario("create-alpha", ["/Iframe.tga", "/Onew.tga", "/A", "/HO%d" % (rows + 2)],
                 {"frame.tga": frame}, expect=new),
        Scenario("create-alpha-copy", ["/Iin.tga", "/Onew.tga", "/A"],
                 {"in.tga": picture32(full, band_rows, 14)}, expect=new),
        Scenario("create-run-length", ["/Iframe.tga", "/Onew.tga", "/FC"],
                 {"frame.tga": run_length_picture(WIDE, rows, 15)}, expect=new),
        Scenario("create-run-length-alpha", ["/Iin.tga", "/Onew.tga", "/A", "/FC", "/G0.5"],
                 {"in.tga": picture32(full, band_rows, 16)}, expect=new),
        Scenario("partial-run-length", ["/Iband.tga", "/Opart.tga", "/P", "/FC",
                                        "/HO%d" % (rows + 7), "/YO4"],
                 {"band.tga": band}, expect=new),
        # A run-length input too long to be held whole, read into a new
        # picture (a narrow clip of it) before its end is known: whole, and
        # a band cut short that looks whole until its rows run out (the run
        # then begins again).
        Scenario("create-from-run-length", ["/Irl.tga", "/Onew.tga", "/WI100"],
                 {"rl.tga": run_length}, expect=new),
        Scenario("create-from-run-length-band", ["/Irl.tga", "/Onew.tga", "/WI100"],
                 {"rl.tga": run_length[:len(run_length) * 17 // 20]}, expect=new),
        # The same stored bottom row first: the new picture is written from
        # its last row up as the file is read (a fast build's way; the plain
        # window reads such a file back to front, in more calls than a
        # scenario can try).
        *([Scenario("create-from-run-length-bottom-up", ["/Irl.tga", "/Onew.tga", "/WI100"],
                    {"rl.tga": bottom_up(run_length)}, expect=new),
           Scenario("create-from-run-length-band-bottom-up", ["/Irl.tga", "/Onew.tga", "/WI100"],
                    {"rl.tga": bottom_up(run_length[:len(run_length) * 17 // 20])},
                    expect=new),
           Scenario("create-from-run-length-bottom-up-lower-left",
                    ["/Irl.tga", "/Onew.tga", "/WI100", "/L"], {"rl.tga": bottom_up(run_length)},
                    expect=new)] if WINDOW >= FAST_WINDOW else []),
        Scenario("lower-left", ["/Iin.tga", "/Oll.tga", "/L"], {"in.tga": small},
                 expect=new),
        Scenario("listing", ["/Iin.tga", "/C"], {"in.tga": small},
                 expect=("open", "read", "write", "close")),
        Scenario("header-report", ["/?", "/Iin.tga"], {"in.tga": small},
                 expect=("open", "read", "write", "close")),
        Scenario("help", ["--help"], {}, expect=("write",)),
        Scenario("version", ["--version"], {}, expect=("write",)),
        Scenario("definition-file", ["defs.txt"],
                 {"defs.txt": b"/Iin.tga /Odef.tga /XO2 /YO2\r\n/WO8 /HO7\n", "in.tga": small},
                 expect=new),
    ]


# ---- one run ----

class Run:
    """One run of pavola in a fresh directory, with a fault or without."""

    def __init__(self, options, scenario, fault=None):
        self.options, self.scenario, self.fault = options, scenario, fault

    def environment(self, scratch):
        env = dict(os.environ, LD_PRELOAD=preload(self.options))
        env["PAVOLA_FAULT_COUNT"] = os.path.join(scratch, "counts")
        env["PAVOLA_FAULT_LOG"] = os.path.join(scratch, "fault")
        env.pop("PAVOLA_FAULT", None)
        faults = [f for f in (self.scenario.base_fault, self.fault) if f]
        if faults:
            env["PAVOLA_FAULT"] = ",".join(faults)
        env.setdefault("ASAN_OPTIONS", "detect_leaks=1")
        if self.scenario.threads:
            env["PAVOLA_STAGE_THREADS"] = str(self.scenario.threads)
        return env

    def execute(self):
        scratch = tempfile.mkdtemp(prefix="pavola-fault-", dir=self.options.scratch)
        try:
            return self._execute(scratch)
        finally:
            if self.options.keep and self.fault:
                kept = os.path.join(self.options.keep, "%s-%s" % (
                    self.scenario.name, self.fault.replace(":", "-")))
                shutil.rmtree(kept, ignore_errors=True)
                shutil.move(scratch, kept)
            shutil.rmtree(scratch, ignore_errors=True)

    def _execute(self, scratch):
        work = os.path.join(scratch, "work")
        os.mkdir(work)
        for name, data in self.scenario.files.items():
            with open(os.path.join(work, name), "wb") as f:
                f.write(data)
        stdout_path = os.path.join(scratch, "stdout")
        with open(stdout_path, "wb") as out:
            try:
                proc = subprocess.run([self.options.pavola, *self.scenario.args], cwd=work,
                                      stdin=subprocess.DEVNULL, stdout=out,
                                      stderr=subprocess.PIPE, env=self.environment(scratch),
                                      timeout=self.options.timeout)
                code, stderr = proc.returncode, proc.stderr
            except subprocess.TimeoutExpired as e:
                code, stderr = "hang", e.stderr or b""
        return {"code": code, "stderr": stderr, "stdout": read(stdout_path),
                "files": {n: read(os.path.join(work, n)) for n in os.listdir(work)},
                "counts": read_counts(scratch), "hit": first_hit(scratch, self.fault)}


def preload(options):
    return ":".join(p for p in (options.preload_first, options.library) if p)


def read_counts(scratch):
    """The library's count of calls of each kind."""
    counts = {}
    for line in read(os.path.join(scratch, "counts")).decode().splitlines():
        kind, count = line.split()
        counts[kind] = int(count)
    return counts


def first_hit(scratch, fault):
    """The call `fault` hit as the library logged it ("write 3 fd 4 NAME"),
    the scratch path cut off."""
    if not fault:
        return ""
    kind, point, _ = fault.split(":")
    for line in read(os.path.join(scratch, "fault")).decode("utf-8", "replace").splitlines():
        if line.startswith("%s %s " % (kind, point)):
            return line.replace(scratch + "/", "")
    return ""


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except (FileNotFoundError, IsADirectoryError):
        return b""


def command_line(options, scenario, fault):
    """How to see the fault again: the driver on that one point (--keep
    leaves its directory), and the run itself there."""
    faults = ",".join(f for f in (scenario.base_fault, fault) if f)
    return "%s --scenario %s --point '%s' --keep DIR\n    (in DIR/*/work: PAVOLA_FAULT=%s " \
        "LD_PRELOAD=%s %s %s)" % (
            sys.argv[0], scenario.name, fault, faults, preload(options), options.pavola,
            " ".join("'%s'" % a for a in scenario.args))


# ---- the checks after a run with a fault ----

def target_of(hit):
    """What the faulted call touched: 'stdout', or a file's base name."""
    words = hit.split()
    if len(words) >= 4 and words[2] == "fd" and words[3] == "1":
        return "stdout"
    path = words[-1] if len(words) >= 3 else ""
    return os.path.basename(path) or path


def rows_of(data, width_from):
    """The header, the rows and any rest of a picture, with the row's bytes
    taken from `width_from`'s header (its width and bits per pixel)."""
    if len(width_from) < 18:
        return [data]
    row = struct.unpack_from("<H", width_from, 12)[0] * max(1, width_from[16] // 8) or 1
    body = data[18:]
    return [data[:18]] + [body[at:at + row] for at in range(0, len(body), row)]


def overwritten_mix(old, new, now):
    """Whether `now` is `new` written over `old` from the front and stopped
    somewhere: every byte the old or the new one, the length either's."""
    if len(now) not in (len(old), len(new)):
        return False
    block = 4096
    for at in range(0, len(now), block):
        got = now[at:at + block]
        if got in (old[at:at + block], new[at:at + block]):
            continue
        for i, byte in enumerate(got, at):
            if (i >= len(old) or old[i] != byte) and (i >= len(new) or new[i] != byte):
                return False
    return True


def check_picture(name, before, baseline, now, in_place, overwritten=False):
    """A picture is the old one (or absent) or the fault-free result; one
    merged in place may mix old and new rows, but no row of its own."""
    if now in (before, baseline):
        return None
    if now is None:
        return "%s vanished" % name
    if overwritten and before is not None and baseline is not None:
        if overwritten_mix(before, baseline, now):
            return None
        return "%s is no mix of the old and the new bytes (%d bytes)" % (name, len(now))
    if not in_place or before is None:
        return "%s is neither the old file nor the complete new one (%d bytes)" % (
            name, len(now))
    old, new, got = (rows_of(d, before) for d in (before, baseline, now))
    if len(got) != len(old) or len(old) != len(new):
        return "%s changed its length to %d bytes" % (name, len(now))
    for index, (o, n, g) in enumerate(zip(old, new, got)):
        if g not in (o, n):
            what = "header" if index == 0 else "row %d" % (index - 1)
            return "%s: %s is neither old nor new" % (name, what)
    return None


def violations(scenario, fault, baseline, result):
    """Every broken promise of one run, as (class, text) pairs."""
    kind, _, action = fault.split(":")
    code, stderr = result["code"], result["stderr"]
    if code == "hang":
        return [("hang", "no end within the timeout")]
    console = target_of(result["hit"]) == "stdout"
    found = []
    if SANITIZER.search(stderr):
        found.append(("sanitizer", "sanitizer report on stderr"))
    stray = [l for l in stderr.splitlines() if not l.startswith(b"pavola: ")]
    if stray and not found:
        found.append(("stderr", "stderr line not from pavola: %r" % stray[0][:120]))
    if not result["hit"]:
        # The fault-free run made this call: a run that does not is not
        # the same run, and proves nothing.
        found.append(("not-reached", "the faulted call was never made"))
    found += exit_violations(action, baseline, result, console)
    transparent = action == "SHORT" or (
        action == "EINTR" and kind in RETRIED_EINTR and not console)
    if transparent and code != 0:
        found.append(("not-retried", "%s not retried: exit %s" % (action, code)))
    found += file_violations(scenario, baseline, result, action, code, console)
    return found


def exit_violations(action, baseline, result, console):
    """Killed when a kill was due; exit 0 with the same console text; exit
    2 with a message: the fatal error's on standard output, or where that
    is what failed, a line on standard error."""
    code, stderr = result["code"], result["stderr"]
    if action == "KILL":
        return [] if code == -9 else [("not-killed", "exit %s where the kill was due" % code)]
    if code == 0:
        if result["stdout"] != baseline["stdout"]:
            return [("exit0-stdout", "exit 0 with other standard output")]
        return []
    if code == 2:
        message = FATAL.search(result["stdout"]) or console and any(
            l.startswith(b"pavola: ") for l in stderr.splitlines())
        return [] if message else [("exit2-silent", "exit 2 without a message")]
    if code < 0:
        return [("crash", "ended by signal %d" % -code)]
    return [("exit-code", "exit %s" % code)]


def file_violations(scenario, baseline, result, action, code, console):
    found = []
    before, after, now = scenario.files, baseline["files"], result["files"]
    # A temporary left by an earlier run counts only once this one changed it.
    temporaries = [n for n in now if TEMPORARY.match(n) and now[n] != before.get(n)]
    if len(temporaries) > (1 if action == "KILL" else 0):
        found.append(("temporary-left", "temporary left: %s" % ", ".join(temporaries)))
    for name in sorted(set(before) | set(after) | set(now)):
        if TEMPORARY.match(name):
            continue
        old, new, got = before.get(name), after.get(name), now.get(name)
        if old is not None and old == new:
            if got != old:
                found.append(("input-changed", "%s changed" % name))
            continue
        if code == 0 or (console and code == 2):
            if got != new:
                found.append(("exit%s-picture" % code, "exit %s but %s differs from the "
                              "fault-free result" % (code, name)))
            continue
        problem = check_picture(name, old, new, got, name in scenario.in_place,
                                name in scenario.overwritten)
        if problem:
            found.append(("torn-picture", problem))
    return found


# ---- the whole pass ----

def points(counts):
    for kind in KINDS:
        for n in range(1, counts.get(kind, 0) + 1):
            actions = ERRORS + (["SHORT"] if kind in TRANSFERS else []) + ["KILL"]
            if kind == "write":
                actions.append("ENOSPC+")  # the disk stays full
            if kind == "read":
                actions.append("EIO+")  # a bad block stays bad
            for action in actions:
                yield "%s:%d:%s" % (kind, n, action)


def expected_entry(scenario, fault, hit, violation):
    kind, _, action = fault.split(":")
    for entry in EXPECTED:
        values = (scenario, kind, action, target_of(hit), violation)
        if all(fnmatch.fnmatchcase(v, p) for v, p in zip(values, entry[:5])):
            return entry
    return None


def run_scenario(options, scenario, pool):
    baseline = Run(options, scenario).execute()
    problems = []
    notes = baseline["stderr"].splitlines()
    if baseline["code"] != 0 or not all(l.startswith(b"pavola: ") for l in notes):
        problems.append("fault-free run: exit %s, stderr %r" % (baseline["code"],
                                                                baseline["stderr"][:200]))
    for kind in scenario.expect:
        if not baseline["counts"].get(kind):
            problems.append("fault-free run made no %s call: is the library working?" % kind)
    if problems:
        return {"points": 0, "violations": [], "expected": [], "problems": problems}
    base = scenario.base_fault.rsplit(":", 1)[0] + ":" if scenario.base_fault else None
    faults = [f for f in points(baseline["counts"])
              if (not options.point or fnmatch.fnmatchcase(f, options.point)) and
              not (base and f.startswith(base))]
    runs = {f: pool.submit(Run(options, scenario, f).execute) for f in faults}
    report = {"points": len(faults), "violations": [], "expected": [], "problems": []}
    for fault in faults:
        result = runs[fault].result()
        for violation, text in violations(scenario, fault, baseline, result):
            entry = expected_entry(scenario.name, fault, result["hit"], violation)
            line = "%s [%s] %s: %s (hit: %s)\n    %s" % (
                scenario.name, fault, violation, text, result["hit"] or "nothing",
                command_line(options, scenario, fault))
            report["expected" if entry else "violations"].append((line, entry))
    return report


def probe(options, fault):
    """Runs the probe with `fault`: (exit code, {kind: (result, errno)},
    {kind: calls counted})."""
    scratch = tempfile.mkdtemp(prefix="pavola-fault-", dir=options.scratch)
    try:
        env = dict(os.environ, PAVOLA_FAULT=fault,
                   PAVOLA_FAULT_COUNT=os.path.join(scratch, "counts"),
                   LD_PRELOAD=preload(options),
                   ASAN_OPTIONS="verify_asan_link_order=0:detect_leaks=0")
        proc = subprocess.run([options.probe, scratch], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, timeout=60)
        said = {}
        for line in proc.stderr.decode(errors="replace").splitlines():
            words = line.split()
            if len(words) == 3 and words[0] in KINDS:
                said[words[0]] = (int(words[1]), int(words[2]))
        return proc.returncode, said, read_counts(scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def self_test(options):
    """The library counts one call of each kind the probe makes, fails the
    one it is told to (on the file it is told to), shortens transfers and
    kills: a library that injects nothing fails here. Answers the problems
    found."""
    problems = []
    code, said, counts = probe(options, "")
    if code != 0 or any(counts.get(k) != 1 or said.get(k, (-1,))[0] < 0 for k in KINDS):
        return ["fault-free probe: exit %s, results %r, counts %r" % (code, said, counts)]
    for kind in KINDS:
        _, said, _ = probe(options, "%s:1:EIO" % kind)
        if said.get(kind) != (-1, 5):
            problems.append("%s:1:EIO gave %r" % (kind, said.get(kind)))
    for kind in sorted(TRANSFERS):
        _, said, _ = probe(options, "%s:1:SHORT" % kind)
        if said.get(kind) != (5, 0):
            problems.append("%s:1:SHORT moved %r of 10 bytes" % (kind, said.get(kind)))
    for fault, expected in (("write:1:EIO@probe", (-1, 5)), ("write:1:EIO@elsewhere", (10, 0)),
                            ("rename:1:EIO@probed", (-1, 5))):
        _, said, _ = probe(options, fault)
        if said.get(fault.split(":")[0]) != expected:
            problems.append("%s gave %r" % (fault, said.get(fault.split(":")[0])))
    code, said, _ = probe(options, "close:1:KILL")
    if code != -9 or "close" in said:
        problems.append("close:1:KILL: exit %s" % code)
    return problems


def table(results):
    """Points tried and violations per scenario, and how many of those are
    known ones whose fixes are under way."""
    lines = ["| Scenario | Points tried | Violations | of them known |", "|---|---:|---:|---:|"]
    rows = [(name, r["points"], len(r["violations"]) + len(r["expected"]), len(r["expected"]))
            for name, r in results]
    rows.append(("**all**",) + tuple(sum(row[i] for row in rows) for i in (1, 2, 3)))
    for row in rows:
        lines.append("| %s | %d | %d | %d |" % row)
    return "\n".join(lines)


def summary(results, options):
    failed = False
    used = set()
    for name, report in results:
        for problem in report["problems"]:
            print("PROBLEM %s: %s" % (name, problem))
            failed = True
        for line, _ in report["violations"]:
            print("VIOLATION " + line)
            failed = True
        for line, entry in report["expected"]:
            used.add(entry)
            if options.verbose:
                print("expected (%s) %s" % (entry[5], line))
        print("%s: %d points, %d violations, %d expected" % (
            name, report["points"], len(report["violations"]), len(report["expected"])))
    if not options.point and not options.scenario:
        for entry in EXPECTED:
            if entry not in used:
                print("stale expectation (no longer seen, remove it): %r" % (entry,))
    total = sum(r["points"] for _, r in results)
    print("total: %d points tried, %d violations" % (
        total, sum(len(r["violations"]) for _, r in results)))
    if options.table:
        print()
        print(table(results))
    return failed


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    here = os.path.dirname(os.path.abspath(__file__))
    build = os.path.join(here, "..", "..", "build")
    parser.add_argument("--pavola", default=os.path.join(build, "pavola"))
    parser.add_argument("--library", default=os.path.join(build, "libfault_injection.so"))
    parser.add_argument("--probe", default=os.path.join(build, "fault_probe"))
    parser.add_argument("--preload-first", default="",
                        help="a library to preload before the fault library (ASan's)")
    parser.add_argument("--scenario", help="only scenarios matching this pattern")
    parser.add_argument("--point", help="only faults matching this pattern, e.g. 'write:3:*'")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 4)
    parser.add_argument("--timeout", type=float, default=60)
    parser.add_argument("--scratch", default=None, help="where the runs' directories go")
    parser.add_argument("--keep", help="leave each faulted run's directory in KEEP")
    parser.add_argument("--table", action="store_true", help="print the Markdown table")
    parser.add_argument("--verbose", action="store_true", help="list expected violations too")
    options = parser.parse_args()
    options.pavola = os.path.abspath(options.pavola)
    options.library = os.path.abspath(options.library)
    options.probe = os.path.abspath(options.probe)
    problems = self_test(options)
    for problem in problems:
        print("PROBLEM: the fault library does not work: " + problem)
    if problems:
        return 1
    chosen = [s for s in scenarios()
              if not options.scenario or fnmatch.fnmatchcase(s.name, options.scenario)]
    with concurrent.futures.ThreadPoolExecutor(options.jobs) as pool:
        results = [(s.name, run_scenario(options, s, pool)) for s in chosen]
    return 1 if summary(results, options) else 0


if __name__ == "__main__":
    sys.exit(main())
