"""How many bytes a command reads from one file: its run under strace, the
results of every read of a descriptor opened on that name, in any thread."""

import os
import re
import shutil
import subprocess
import tempfile

CALL = re.compile(r"^(\d+)\s+(?:<\.\.\. (\w+) resumed>|(\w+)\()(.*)$")
RESULT = re.compile(r"\)\s+=\s+(-?\d+)")
READS = {"read", "pread64", "readv", "preadv", "preadv2"}


def available():
    return shutil.which("strace") is not None


def bytes_read(argv, work, name):
    """Bytes `argv`, run in `work`, read from the file `name` there."""
    with tempfile.NamedTemporaryFile(prefix="strace-", dir=work) as log:
        subprocess.run(["strace", "-f", "-qq", "-o", log.name, "-e",
                        "trace=openat,open,close," + ",".join(sorted(READS))] + argv,
                       cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       check=False)
        with open(log.name, errors="replace") as f:
            return count(f, os.path.basename(name))


def count(lines, name):
    """The bytes read, in strace's `-f` log `lines`, from descriptors opened
    on `name` (and not closed since)."""
    open_fds = set()
    pending = {}  # pid -> (call, its arguments so far) of an unfinished call
    total = 0
    for line in lines:
        match = CALL.match(line.rstrip("\n"))
        if not match:
            continue
        pid, resumed, call, text = match.groups()
        if resumed:
            call, before = pending.pop(pid, (resumed, ""))
            text = before + text
        elif text.endswith("<unfinished ...>"):
            pending[pid] = (call, text[:-len("<unfinished ...>")])
            continue
        result = RESULT.search(text)
        value = int(result.group(1)) if result else -1
        first = text.split(",", 1)[0].strip()
        if call in ("openat", "open"):
            if value >= 0 and ('"%s"' % name in text or '/%s"' % name in text):
                open_fds.add(value)
        elif call == "close" and first.isdigit():
            open_fds.discard(int(first))
        elif call in READS and first.isdigit() and int(first) in open_fds and value > 0:
            total += value
    return total
