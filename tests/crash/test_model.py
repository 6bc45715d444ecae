"""The crash-state check on made-up calls: each broken promise is found and
each sound order of calls passes, so that "0 violations" means the runs
were sound, not that the model looked away; and strace's lines are read
as the calls they are."""

import os
import tempfile
import unittest

import crash_states
from crash_states import Case, check, parse, picture

WORK = "/w"
OLD, NEW = picture(40, 30, 1), picture(40, 30, 2)


def replayed(case, ops):
    """The files as the calls leave them, as the run would have."""
    disk = crash_states.Disk({os.path.join(WORK, n): d for n, d in case.files.items()})
    disk.dirs.add(WORK)
    for op in ops:
        disk.replay(op)
    return {os.path.relpath(p, WORK): bytes(disk.inodes[i].current)
            for p, i in disk.names.items()}


def run(case, ops, code=0, after=None):
    _, problems = check(case, ops, code, WORK, replayed(case, ops) if after is None else after)
    return sorted({p.split(", after call")[0].split(" (")[0] for p in problems})


class ModelTest(unittest.TestCase):

    def test_new_picture(self):
        case = Case("c", [], {}, {"N.TGA": "new"})
        tmp, target = WORK + "/.N.TGA.pavola-x", WORK + "/N.TGA"
        written = [("create", tmp, False), ("write", tmp, 0, NEW)]
        cases = [
            (written + [("rename", tmp, target)],
             ["N.TGA is neither the old picture nor the new one",
              "N.TGA is not the finished picture though the run exited 0"]),
            (written + [("fsync", tmp), ("rename", tmp, target)],
             ["N.TGA is not the finished picture though the run exited 0"]),
            (written + [("rename", tmp, target), ("fsync", WORK)],
             ["N.TGA is neither the old picture nor the new one",
              "N.TGA is not the finished picture though the run exited 0"]),
            (written + [("fsync", tmp), ("rename", tmp, target), ("fsync", WORK)], []),
            (written + [("sync",), ("rename", tmp, target), ("sync",)], []),
        ]
        for ops, expected in cases:
            with self.subTest(ops=[op[0] for op in ops]):
                self.assertEqual(run(case, ops), expected)

    def test_replaced_picture(self):
        case = Case("c", [], {"O.TGA": OLD}, {"O.TGA": "new"})
        tmp, target = WORK + "/.O.TGA.pavola-x", WORK + "/O.TGA"
        ops = [("create", tmp, False), ("write", tmp, 0, NEW), ("fsync", tmp),
               ("rename", tmp, target), ("fsync", WORK)]
        self.assertEqual(run(case, ops), [])
        # Written over the old file itself, as when no temporary is made.
        ops = [("write", target, 0, NEW[:3000]), ("write", target, 3000, NEW[3000:]),
               ("fsync", target)]
        self.assertEqual(run(case, ops), ["O.TGA is neither the old picture nor the new one"])

    def test_merge_in_place(self):
        case = Case("c", [], {"F.TGA": OLD}, {"F.TGA": "in-place"})
        target = WORK + "/F.TGA"
        rows = [("write", target, 0, NEW[:18]), ("write", target, 618, NEW[618:1818])]
        cases = [
            (rows, ["F.TGA is not the finished picture though the run exited 0"]),
            (rows + [("fsync", target)], []),
            # A length that changes, bytes that were never old or new.
            ([("write", target, len(OLD), b"\1" * 10), ("fsync", target)],
             ["F.TGA is not whole"]),
            ([("write", target, 700, b"\7" * 10)] + rows + [("fsync", target)],
             ["F.TGA holds bytes neither old nor new"]),
        ]
        for ops, expected in cases:
            with self.subTest(ops=[op[0] for op in ops]):
                self.assertEqual(run(case, ops), expected)

    def test_bands_at_once_and_a_temporary_taken_over(self):
        # The frame appears whole (black but for the first band), then the
        # other bands arrive in place; a leftover temporary is gone at exit.
        case = Case("c", [], {".F.TGA.pavola-_merge": b"left"},
                    {"F.TGA": "bands", ".F.TGA.pavola-_merge": "temporary"})
        tmp, claim, target = WORK + "/.F.TGA.pavola-x", WORK + "/.F.TGA.pavola-_merge", \
            WORK + "/F.TGA"
        first = NEW[:618] + bytes(len(NEW) - 618)
        made = [("create", tmp, False), ("rename", tmp, claim), ("write", claim, 0, first),
                ("fsync", claim), ("rename", claim, target), ("fsync", WORK)]
        merged = [("write", target, 618, NEW[618:]), ("fsync", target)]
        short = made[:2] + [("write", claim, 0, first[:1000])] + made[3:]
        cases = [
            (made + merged, []),
            (short + merged, ["F.TGA is not whole"]),
            (made + [("write", target, 700, b"\7" * 10)] + merged,
             ["F.TGA holds bytes neither black nor its bands'"]),
        ]
        for ops, expected in cases:
            with self.subTest(ops=[op[0] for op in ops]):
                self.assertEqual(run(case, ops, after={"F.TGA": NEW}), expected)
        kept = [("create", tmp, False), ("write", tmp, 0, NEW), ("fsync", tmp),
                ("rename", tmp, target), ("fsync", WORK)]
        self.assertEqual(run(case, kept), [".F.TGA.pavola-_merge is left though the run "
                                           "exited 0"])

    def test_inputs_stay(self):
        case = Case("c", [], {"IN.TGA": OLD}, {})
        self.assertEqual(run(case, [("write", WORK + "/IN.TGA", 0, b"x"), ("sync",)]),
                         ["input IN.TGA changed"])
        self.assertEqual(run(case, [("unlink", WORK + "/IN.TGA"), ("sync",)]),
                         ["input IN.TGA changed"])

    def test_strace_lines(self):
        lines = [
            '7  openat(-100</w>, "./.N.TGA.pavola-x", 0x800c2, 0600) = 4</w/.N.TGA.pavola-x>',
            # Bytes that print as a quote and a comma inside the string.
            '7  pwrite64(4</w/.N.TGA.pavola-x>, "\\",\\1"..., 3, 18) = 3',
            ' | 00000  22 2c 01                                          ",. |',
            '7  fsync(4</w/.N.TGA.pavola-x> <unfinished ...>',
            '8  openat(-100</w>, "IN.TGA", 0x80800) = 3</w/IN.TGA>',
            '7  <... fsync resumed>) = 0',
            '7  rename("./.N.TGA.pavola-x", "N.TGA") = 0',
            '7  renameat2(-100</w>, "a", 5</w/sub>, "b", 0x1) = -1 EEXIST (File exists)',
            '7  linkat(-100</w>, "c", -100</w>, "d", 0) = 0',
            '7  unlink("c") = 0',
            '7  fsync(4</w>) = 0',
        ]
        with tempfile.NamedTemporaryFile("w", delete=False) as f:
            f.write("\n".join(lines) + "\n")
        try:
            ops = parse(f.name)
        finally:
            os.remove(f.name)
        self.assertEqual(ops, [
            ("create", "/w/.N.TGA.pavola-x", False),
            ("write", "/w/.N.TGA.pavola-x", 18, b'",\1'),
            ("fsync", "/w/.N.TGA.pavola-x"),
            ("rename", "/w/.N.TGA.pavola-x", "/w/N.TGA"),
            ("link", "/w/c", "/w/d"),
            ("unlink", "/w/c"),
            ("fsync", "/w"),
        ])


if __name__ == "__main__":
    unittest.main()
