#!/usr/bin/env python3
"""Records the file calls of a run with strace, builds the on-disk states a
power cut at any moment of it could leave (README.md in this folder says
which file-system model), and checks each against the promises: a named
picture is whole, a replaced one is old or new, and a run that exits 0 has
its outputs on disk."""

import argparse
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile

PAGE = 4096
TRACED = ("openat,open,creat,write,pwrite64,ftruncate,truncate,fsync,fdatasync,sync,syncfs,"
          "rename,renameat,renameat2,link,linkat,unlink,unlinkat,mkdir,mkdirat,rmdir,chdir,"
          "clone,clone3,fork,vfork")
O_CREAT, O_TRUNC, O_DIRECTORY = 0o100, 0o1000, 0o200000
AT_REMOVEDIR = 0x200
# Random mixes of the unsynced pages tried at each crash point, beside the
# two extremes (none of them on disk, all of them).
MIXES = 6


# ---- the cases: any command, its fixture files, what it promises ----

class Case:
    """A command run in a fresh directory holding `files` (name: bytes).
    `outputs` names what the run makes, each "new" (created or replaced
    whole: old or new in every state), or "in-place" (rewritten where it
    lies: its length and header stay, each byte old or new). Every other
    file of `files` is an input and must never change. `argv` may use
    {pavola} for the binary under test and {here} for the repository.
    Two more kinds: "bands" (bands merged at once into a frame no run had
    made: absent, or its length and header whole and each byte black or
    the finished one) and "temporary" (a leftover the run may take over:
    anything while it runs, gone once it exited 0)."""

    def __init__(self, name, argv, files, outputs):
        self.name, self.argv, self.files, self.outputs = name, argv, files, outputs


def header(width, height, descriptor=0x20):
    return struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, width, height, 24, descriptor)


def picture(width, height, seed=0):
    """Rows that all differ, and differ with the seed."""
    base = bytes((i * 7 + seed) % 251 for i in range(251)) * (width * 3 // 251 + 2)
    body = b"".join(base[(y * 5 + seed) % 251:][:width * 3] for y in range(height))
    return header(width, height) + body


# Stands in for POV-Ray: writes the picture it "renders" to its +O name
# (dd writes with write(2), which the model replays; cp and cat copy in the
# kernel).
RENDERER = b"""#!/bin/sh
for arg; do case $arg in +O*) out=${arg#+O}1.tga ;; esac; done
dd if=rendered.tga of="$out" bs=65536 status=none
"""


def cases():
    # Pictures of several pages, so that a write's pages can land apart.
    frame, band = picture(120, 60, 3), picture(120, 20, 5)
    return [
        Case("new-picture", ["{pavola}", "/IIN.TGA", "/ONEW.TGA"],
             {"IN.TGA": frame}, {"NEW.TGA": "new"}),
        Case("replace", ["{pavola}", "/IIN.TGA", "/OOUT.TGA", "/R"],
             {"IN.TGA": frame, "OUT.TGA": picture(50, 40, 9)}, {"OUT.TGA": "new"}),
        Case("merge-in-place", ["{pavola}", "/IBAND.TGA", "/OFRAME.TGA", "/M", "/YO21"],
             {"BAND.TGA": band, "FRAME.TGA": frame}, {"FRAME.TGA": "in-place"}),
        Case("merge-missing-frame", ["{pavola}", "/IBAND.TGA", "/OFRAME.TGA", "/M", "/YO21",
                                     "/WO120", "/HO60"],
             {"BAND.TGA": band}, {"FRAME.TGA": "new"}),
        # A temporary a killed first merge left behind: taken over.
        Case("merge-missing-frame-claim-left", ["{pavola}", "/IBAND.TGA", "/OFRAME.TGA", "/M",
                                                "/YO21", "/WO120", "/HO60"],
             {"BAND.TGA": band, ".FRAME.TGA.pavola-_merge": picture(30, 20, 8)},
             {"FRAME.TGA": "new", ".FRAME.TGA.pavola-_merge": "temporary"}),
        # Three first merges at once: one makes the frame, the others wait
        # for it and merge into it in place.
        Case("first-merges-at-once",
             ["sh", "-c", 'for n in 0 1 2; do "$0" /IB$n.TGA /OFRAME.TGA /M /YO$((n * 20 + 1)) '
              '/WO120 /HO60 & pids="$pids $!"; done; for p in $pids; do wait $p || exit 1; done',
              "{pavola}"],
             {"B0.TGA": band, "B1.TGA": picture(120, 20, 6), "B2.TGA": picture(120, 20, 7)},
             {"FRAME.TGA": "bands"}),
        # Rows beyond a window, written back in several calls.
        Case("merge-full-width", ["{pavola}", "/IBAND.TGA", "/OFRAME.TGA", "/M", "/YO21"],
             {"BAND.TGA": picture(1000, 150, 6), "FRAME.TGA": picture(1000, 200, 7)},
             {"FRAME.TGA": "in-place"}),
        Case("partial", ["{pavola}", "/IBAND.TGA", "/OPART.TGA", "/P", "/YO21", "/HO60"],
             {"BAND.TGA": band}, {"PART.TGA": "new"}),
        # The farm's frame step: three full-size bands (POV-Ray 3.7's, black
        # outside their rows) merged into a temporary, synced, renamed.
        Case("assemble-frame",
             ["env", "PAVOLA={pavola}", "bash", "{here}/examples/assemble_frames.sh", "--frame",
              "bands", "frames", "shot001"],
             {"bands/shot001.1-20.tga": frame, "bands/shot001.21-40.tga": picture(120, 60, 4),
              "bands/shot001.41-60.tga": picture(120, 60, 5), "frames/keep": b""},
             {"frames/shot001.tga": "new"}),
        # The farm's band step: a stand-in for POV-Ray writes the band, the
        # render task checks it, syncs it and moves it into the bands.
        Case("render-band",
             ["sh", "-c", "chmod +x povray && exec env SLURM_ARRAY_TASK_ID=0 SLURM_JOB_ID=41 "
              "bash \"$0\" --task render --after 40 --scene shot.pov --frames 1-1 "
              "--size 120x60 --bands 1 --povray-option +BS4 --bands-dir bands "
              "--frames-dir frames --log-dir logs --povray ./povray --pavola \"$1\"",
              "{here}/examples/slurm/render_farm.sh", "{pavola}"],
             {"povray": RENDERER, "shot.pov": b"", "rendered.tga": frame, "bands/keep": b"",
              "frames/keep": b"", "logs/keep": b""},
             {"bands/shot0001.1-60.tga": "new"}),
    ]


# ---- recording: strace's lines as operations on paths ----

LINE = re.compile(r"^(\d+)\s+(\w+)\((.*)\)\s+=\s+(-?\d+|0x[0-9a-f]+)(?:<(.*?)>)?")
FD = re.compile(r"^-?\d+<(.*?)>$")


def split_args(text):
    """strace's argument list, split at the commas outside strings and {}."""
    args, depth, quoted, escaped, start = [], 0, False, False, 0
    for i, c in enumerate(text):
        if quoted:
            if escaped:
                escaped = False
            elif c == "\\":
                escaped = True
            elif c == '"':
                quoted = False
            continue
        if c == '"':
            quoted = True
        elif c in "{[":
            depth += 1
        elif c in "}]":
            depth -= 1
        elif c == "," and depth == 0:
            args.append(text[start:i].strip())
            start = i + 1
    args.append(text[start:].strip())
    return args


def string(arg):
    """A C string as strace prints it ("a\\tb"), as text."""
    body = arg[1:arg.rindex('"')]
    return body.encode("latin-1").decode("unicode_escape")


def fd_path(arg):
    match = FD.match(arg)
    return match.group(1) if match else None


def joined(directory, name):
    return os.path.normpath(name if name.startswith("/") else os.path.join(directory, name))


def parse(trace_path):
    """The traced calls that touch files, in order, as operations:
    ("create"|"write"|"truncate"|"fsync"|"sync"|"rename"|"link"|"unlink"|
    "mkdir"|"rmdir", ...). Paths are absolute, as the calls named them."""
    ops, cwd, pending, last = [], {}, {}, None
    with open(trace_path, encoding="latin-1") as f:
        lines = f.read().splitlines()
    for raw in lines:
        if raw.startswith(" | "):  # a dump of the bytes the call before wrote
            if last is not None and last[0] == "write":
                hexes = raw[10:59].split()
                last[3].extend(int(h, 16) for h in hexes)
            continue
        match = re.match(r"^(\d+)\s+(.*)$", raw)
        if not match:
            continue
        pid, rest = match.groups()
        if rest.endswith("<unfinished ...>"):
            pending[pid] = rest[:-len("<unfinished ...>")]
            continue
        resumed = re.match(r"^<\.\.\. \w+ resumed>(.*)$", rest)
        if resumed:
            rest = pending.pop(pid, "") + resumed.group(1)
        last = None
        call = LINE.match(pid + " " + rest)
        if not call:
            continue
        _, name, text, result, returned = call.groups()
        result = int(result, 0)
        args = split_args(text)
        here = cwd.get(pid)
        for arg in args:  # AT_FDCWD shows the directory: -100</cwd>
            if arg.startswith("-100<"):
                here = cwd[pid] = fd_path(arg)
        if name in ("clone", "clone3", "fork", "vfork"):
            if result > 0:
                cwd[str(result)] = here
            continue
        if result < 0:
            continue
        if name == "chdir":
            cwd[pid] = joined(here or "/", string(args[0]))
        elif name in ("openat", "open", "creat"):
            flags = int(args[2 if name == "openat" else 1], 0) if name != "creat" else O_CREAT
            if returned and flags & O_CREAT and not flags & O_DIRECTORY:
                ops.append(("create", returned, bool(flags & O_TRUNC)))
            elif returned and flags & O_TRUNC:
                ops.append(("truncate", returned, 0))
        elif name in ("write", "pwrite64"):
            path = fd_path(args[0])
            if path and path.startswith("/") and not path.startswith(("/dev/", "/proc/")):
                at = int(args[3], 0) if name == "pwrite64" else None
                last = ["write", path, at, bytearray(), result]
                ops.append(last)
        elif name in ("ftruncate", "truncate"):
            path = fd_path(args[0]) if name == "ftruncate" else joined(here, string(args[0]))
            if path:
                ops.append(("truncate", path, int(args[1], 0)))
        elif name in ("fsync", "fdatasync"):
            path = fd_path(args[0])
            if path:
                ops.append(("fsync", path))
        elif name in ("sync", "syncfs"):
            ops.append(("sync",))
        elif name in ("rename", "renameat", "renameat2", "link", "linkat"):
            if name in ("rename", "link"):
                src, dst = joined(here, string(args[0])), joined(here, string(args[1]))
            else:
                src = joined(fd_path(args[0]) or here, string(args[1]))
                dst = joined(fd_path(args[2]) or here, string(args[3]))
            ops.append(("rename" if name.startswith("rename") else "link", src, dst))
        elif name in ("unlink", "unlinkat", "rmdir"):
            if name == "unlinkat":
                path = joined(fd_path(args[0]) or here, string(args[1]))
                removes_dir = int(args[2], 0) & AT_REMOVEDIR
            else:
                path, removes_dir = joined(here, string(args[0])), name == "rmdir"
            ops.append(("rmdir" if removes_dir else "unlink", path))
        elif name in ("mkdir", "mkdirat"):
            path = joined(here, string(args[0])) if name == "mkdir" else joined(
                fd_path(args[0]) or here, string(args[1]))
            ops.append(("mkdir", path))
    # The dumps belong to the write before them; a write at the file's
    # position (write(2), not pwrite) is placed when it is replayed.
    return [tuple(op[:3]) + (bytes(op[3]),) if op[0] == "write" else op for op in ops]


def record(case, pavola, scratch):
    """Runs the case under strace; (operations, exit code, files after)."""
    work = os.path.join(scratch, "work")
    os.mkdir(work)
    for name, data in case.files.items():
        path = os.path.join(work, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    here = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
    argv = [a.format(pavola=pavola, here=here) for a in case.argv]
    trace = os.path.join(scratch, "trace")
    # LeakSanitizer cannot run under ptrace; the fault and e2e suites have it.
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
    proc = subprocess.run(["strace", "-f", "-qq", "-y", "-X", "raw", "-e", "trace=" + TRACED,
                           "-e", "write=all", "-o", trace, *argv], cwd=work, env=env,
                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, timeout=300)
    after = {}
    for directory, _, names in os.walk(work):
        for name in names:
            path = os.path.join(directory, name)
            with open(path, "rb") as f:
                after[os.path.relpath(path, work)] = f.read()
    return parse(trace), proc.returncode, work, after, proc.stderr


# ---- the model: what a power cut may leave ----

class Inode:
    def __init__(self, data=b""):
        self.durable = bytes(data)    # the bytes and size on disk
        self.current = bytearray(data)
        self.pending = []             # ("write", at, bytes) / ("truncate", size) since
        self.sizes = []               # the sizes it took since the last sync

    def apply(self, op):
        if op[0] == "write":
            _, at, data = op
            if len(self.current) < at:
                self.current.extend(bytes(at - len(self.current)))
            self.current[at:at + len(data)] = data
        else:
            del self.current[op[1]:]
            self.current.extend(bytes(max(0, op[1] - len(self.current))))
        self.pending.append(op)
        self.sizes.append(len(self.current))

    def sync(self):
        self.durable, self.pending, self.sizes = bytes(self.current), [], []

    def crashed(self, chooser):
        """The bytes on disk after a power cut: the synced bytes, each page
        of each later write there or not as `chooser` says, and any size
        the file took since (delayed allocation: a size with no data
        behind it reads as zeros)."""
        data = bytearray(self.durable)
        for op in self.pending:
            if op[0] == "truncate":
                if chooser("truncate"):
                    del data[op[1]:]
                continue
            _, at, written = op
            for start in range(at - at % PAGE, at + len(written), PAGE):
                lo, hi = max(start, at), min(start + PAGE, at + len(written))
                if lo < hi and chooser("page"):
                    if len(data) < hi:
                        data.extend(bytes(hi - len(data)))
                    data[lo:hi] = written[lo - at:hi - at]
        size = chooser(("size", [len(self.durable)] + self.sizes))
        del data[size:]
        data.extend(bytes(size - len(data)))
        return bytes(data)


class Disk:
    """Files by path as the running program sees them, and the metadata
    operations (creations, renames, links, removals) in the order they
    were made, of which a power cut keeps a prefix: at least those made
    before the last sync of their directory."""

    def __init__(self, files):
        self.inodes = [Inode(data) for data in files.values()]
        self.initial = dict(zip(files, range(len(self.inodes))))
        self.names = dict(self.initial)
        self.dirs = {os.path.dirname(p) for p in files}
        self.meta = []       # (operation, path, path or inode)
        self.durableMeta = 0

    def inode(self, path):
        if path.endswith(" (deleted)"):
            return None
        return self.names.get(path)

    def replay(self, op):
        kind = op[0]
        if kind == "create":
            _, path, truncate = op
            if path in self.names:
                if truncate:
                    self.inodes[self.names[path]].apply(("truncate", 0))
                return
            self.inodes.append(Inode())
            self.names[path] = len(self.inodes) - 1
            self.meta.append(("name", path, self.names[path]))
        elif kind == "write":
            _, path, at, data = op
            ino = self.inode(path)
            if ino is not None:
                inode = self.inodes[ino]
                self.inodes[ino].apply(("write", len(inode.current) if at is None else at, data))
        elif kind == "truncate":
            ino = self.inode(op[1])
            if ino is not None:
                self.inodes[ino].apply(("truncate", op[2]))
        elif kind == "fsync":
            path = op[1]
            if path in self.dirs or path not in self.names:
                # A directory's sync keeps every metadata operation made in
                # it so far, and (in their order) all those before.
                touched = [i for i, m in enumerate(self.meta)
                           if os.path.dirname(m[1]) == path or
                           (m[0] in ("rename", "link") and os.path.dirname(m[2]) == path)]
                if touched:
                    self.durableMeta = max(self.durableMeta, touched[-1] + 1)
            else:
                self.inodes[self.names[path]].sync()
        elif kind == "sync":
            for inode in self.inodes:
                inode.sync()
            self.durableMeta = len(self.meta)
        elif kind in ("rename", "link"):
            _, src, dst = op
            if src in self.names:
                self.names[dst] = self.names[src]
                if kind == "rename":
                    del self.names[src]
                self.meta.append((kind, src, dst))
            elif src in self.dirs and kind == "rename":
                self.dirs.discard(src)
                self.dirs.add(dst)
                moved = {p: i for p, i in self.names.items() if p.startswith(src + "/")}
                for p, i in moved.items():
                    del self.names[p]
                    self.names[dst + p[len(src):]] = i
                self.meta.append(("rename", src, dst))
        elif kind == "unlink":
            if op[1] in self.names:
                del self.names[op[1]]
                self.meta.append(("unlink", op[1], None))
        elif kind == "mkdir":
            self.dirs.add(op[1])
            self.meta.append(("mkdir", op[1], None))
        elif kind == "rmdir":
            self.dirs.discard(op[1])
            self.meta.append(("rmdir", op[1], None))

    def names_after(self, count):
        """The names a power cut leaves when it keeps the first `count`
        metadata operations."""
        names = dict(self.initial)
        for kind, a, b in self.meta[:count]:
            if kind == "name":
                names[a] = b
            elif kind in ("rename", "link") and a in names:
                names[b] = names[a]
                if kind == "rename":
                    del names[a]
            elif kind == "rename":
                moved = {p: i for p, i in names.items() if p.startswith(a + "/")}
                for p, i in moved.items():
                    del names[p]
                    names[b + p[len(a):]] = i
            elif kind == "unlink":
                names.pop(a, None)
        return names


def choosers(seed):
    """Ways a power cut chooses what reached the disk: nothing since the
    last sync (the largest size kept), everything, and random mixes."""
    def nothing(what):
        return max(what[1]) if isinstance(what, tuple) else False

    def everything(what):
        return what[1][-1] if isinstance(what, tuple) else True
    yield "nothing synced", nothing
    yield "everything", everything
    rng = random.Random(seed)
    for n in range(MIXES):
        def mix(what, rng=rng):
            return rng.choice(what[1]) if isinstance(what, tuple) else rng.random() < 0.5
        yield "mix %d" % n, mix


# ---- the promises ----

def judge(case, work, old, new, names, contents, after_exit):
    """The broken promises of one crash state."""
    problems = []
    for name, kind in sorted(case.outputs.items()):
        path = os.path.join(work, name)
        got = contents(names[path]) if path in names else None
        before, final = old.get(name), new.get(name)
        shown = "missing" if got is None else "%d bytes" % len(got)
        if after_exit and got != final:
            problems.append("%s is not the finished picture though the run exited 0 (%s)" % (
                name, shown))
        if kind == "new" and got not in (before, final):
            problems.append("%s is neither the old picture nor the new one (%s)" % (name, shown))
        if kind == "bands" and got not in (None, final):
            # Bands merged at once into a frame no run had made: the frame
            # appears whole, its bands each black or arrived, byte by byte.
            if len(got) != len(final) or got[:18] != final[:18]:
                problems.append("%s is not whole (%s)" % (name, shown))
            elif any(g != 0 and g != f for g, f in zip(got[18:], final[18:])):
                problems.append("%s holds bytes neither black nor its bands'" % name)
        if kind == "temporary" and after_exit and got is not None:
            problems.append("%s is left though the run exited 0" % name)
        if kind == "in-place" and got not in (before, final):
            if got is None or len(got) != len(before) or got[:18] not in (before[:18],
                                                                        final[:18]):
                problems.append("%s is not whole (%s)" % (name, shown))
            elif any(g != b and g != f for g, b, f in zip(got, before, final)):
                problems.append("%s holds bytes neither old nor new" % name)
    for name, data in case.files.items():
        path = os.path.join(work, name)
        if name not in case.outputs and (path not in names or contents(names[path]) != data):
            problems.append("input %s changed" % name)
    return problems


def check(case, ops, code, work, after):
    """(states checked, problems) for a recorded run."""
    files = {os.path.join(work, n): d for n, d in case.files.items()}
    disk = Disk(files)
    disk.dirs.add(work)
    seen, problems, states = set(), [], 0
    for point in range(len(ops) + 1):
        if point > 0:
            disk.replay(ops[point - 1])
        after_exit = point == len(ops) and code == 0
        for count in range(disk.durableMeta, len(disk.meta) + 1):
            names = disk.names_after(count)
            for how, chooser in choosers(point * 1000 + count):
                cache = {}

                def contents(ino):
                    if ino not in cache:
                        cache[ino] = disk.inodes[ino].crashed(chooser)
                    return cache[ino]
                states += 1
                for problem in judge(case, work, case.files, after, names, contents,
                                     after_exit):
                    key = problem.split(" (")[0]
                    if key not in seen:
                        seen.add(key)
                        where = "after call %d of %d (%s%s)" % (
                            point, len(ops), describe(ops[point - 1]) if point else "none yet",
                            ", the last: the run exited 0" if after_exit else "")
                        problems.append("%s, %s, with %d of %d metadata operations and "
                                        "%s of the unsynced data" % (
                                            problem, where, count, len(disk.meta), how))
    # The replay must give what the run left, or the trace was misread.
    for name, data in after.items():
        path = os.path.join(work, name)
        if path in disk.names and bytes(disk.inodes[disk.names[path]].current) != data:
            problems.append("the replayed calls do not give %s as the run left it" % name)
    return states, problems


def describe(op):
    shown = [op[0]] + [os.path.basename(str(a)) if isinstance(a, str) else
                       "%d bytes" % len(a) if isinstance(a, bytes) else str(a) for a in op[1:]]
    return " ".join(shown)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--pavola", default=os.path.join(here, "..", "..", "build", "pavola"))
    parser.add_argument("--case", help="only the case of this name")
    parser.add_argument("--keep", help="leave each case's directory and trace in KEEP")
    options = parser.parse_args()
    if shutil.which("strace") is None:
        print("crash_states.py: skipped: strace is not installed (apt-get install strace)")
        return 0
    if subprocess.run(["strace", "-o", os.devnull, "true"], stderr=subprocess.DEVNULL).returncode:
        print("crash_states.py: skipped: strace cannot trace here (no ptrace)")
        return 0
    pavola = os.path.abspath(options.pavola)
    failed = False
    for case in cases():
        if options.case and case.name != options.case:
            continue
        scratch = tempfile.mkdtemp(prefix="pavola-crash-")
        try:
            ops, code, work, after, stderr = record(case, pavola, scratch)
            if code != 0:
                print("PROBLEM %s: the run exited %d: %r" % (case.name, code, stderr[-300:]))
                failed = True
                continue
            states, problems = check(case, ops, code, work, after)
            for problem in problems:
                print("VIOLATION %s: %s" % (case.name, problem))
            failed = failed or bool(problems)
            print("%s: %d calls, %d crash states, %d violations" % (
                case.name, len(ops), states, len(problems)))
        finally:
            if options.keep:
                shutil.rmtree(os.path.join(options.keep, case.name), ignore_errors=True)
                shutil.move(scratch, os.path.join(options.keep, case.name))
            shutil.rmtree(scratch, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
