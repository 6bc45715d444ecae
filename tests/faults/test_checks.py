"""The fault driver's checks on made-up runs: each broken promise is found,
and each outcome that keeps the promises passes, so that "0 violations"
means the runs were sound, not that a check looked away."""

import unittest

import run_faults
from run_faults import Scenario, picture, violations

OLD = picture(4, 3, 1)
NEW = picture(4, 3, 2)
ROW = 4 * 3


def mixed_rows(*sources):
    """A 4x3 picture whose header and rows come from the pictures given."""
    out = sources[0][:18]
    for index, source in enumerate(sources):
        out += source[18 + index * ROW:18 + (index + 1) * ROW]
    return out


def run(code=2, stdout=b"\n\nOutput Write error !\n\n", stderr=b"", files=None,
        hit="write 3 fd 4 work/frame.tga"):
    return {"code": code, "stdout": stdout, "stderr": stderr, "hit": hit,
            "files": files if files is not None else {"in.tga": OLD}, "counts": {}}


class ChecksTest(unittest.TestCase):

    def classes(self, scenario, fault, result, baseline):
        return sorted({c for c, _ in violations(scenario, fault, baseline, result)})

    def test_new_picture(self):
        scenario = Scenario("s", [], {"in.tga": OLD})
        baseline = run(0, b"Done\n", files={"in.tga": OLD, "out.tga": NEW})
        temporary = ".out.tga.pavola-AbC123"
        cases = [
            ("write:3:EIO", run(), []),
            ("write:3:EIO", run(files={"in.tga": OLD, "out.tga": NEW}), []),
            ("write:3:EIO", run(files={"in.tga": OLD, "out.tga": NEW[:30]}), ["torn-picture"]),
            ("write:3:EIO", run(files={"in.tga": OLD, temporary: b""}), ["temporary-left"]),
            ("write:3:KILL", run(-9, b"", files={"in.tga": OLD, temporary: b""}), []),
            ("write:3:KILL", run(-9, b"", files={"in.tga": OLD, temporary: b"",
                                                 ".out.tga.pavola-XyZ789": b""}),
             ["temporary-left"]),
            ("write:3:KILL", run(2), ["not-killed"]),
            ("read:1:EIO", run(files={"in.tga": NEW}), ["input-changed"]),
            ("read:1:EIO", run(files={"in.tga": OLD, "OUT.TGA": NEW}), ["torn-picture"]),
            ("write:3:EIO", run(0, b"Done\n", files={"in.tga": OLD, "out.tga": OLD}),
             ["exit0-picture"]),
            ("write:3:EIO", run(0, b"Do", files={"in.tga": OLD, "out.tga": NEW}), ["exit0-stdout"]),
            ("write:3:EIO", run(stdout=b"Read input file\n"), ["exit2-silent"]),
            ("write:3:EIO", run(1), ["exit-code"]),
            ("write:3:EIO", run(-11), ["crash"]),
            ("write:3:EIO", run(stderr=b"==1==ERROR: AddressSanitizer: heap-buffer-overflow\n"),
             ["sanitizer"]),
            ("write:3:EIO", run(stderr=b"Segmentation fault\n"), ["stderr"]),
            ("write:3:EIO", run(hit=""), ["not-reached"]),
            ("write:3:EINTR", run(), ["not-retried"]),
            ("read:3:SHORT", run(), ["not-retried"]),
        ]
        for fault, result, expected in cases:
            with self.subTest(fault=fault, result=result):
                self.assertEqual(self.classes(scenario, fault, result, baseline), expected)

    def test_console(self):
        scenario = Scenario("s", [], {"in.tga": OLD})
        baseline = run(0, b"Done\n", files={"in.tga": OLD, "out.tga": NEW})
        console = "write 1 fd 1 stdout"
        note = b"pavola: messages could not be written\n"
        cases = [
            # Not retried by the C library: exit 2 is right, with the picture whole.
            ("write:1:EINTR", run(2, b"", note, {"in.tga": OLD, "out.tga": NEW}, console), []),
            ("write:1:EIO", run(2, b"", note, {"in.tga": OLD}, console), ["exit2-picture"]),
            ("write:1:EIO", run(2, b"", b"", {"in.tga": OLD, "out.tga": NEW}, console),
             ["exit2-silent"]),
            ("write:1:EIO", run(0, b"", b"", {"in.tga": OLD, "out.tga": NEW}, console),
             ["exit0-stdout"]),
        ]
        for fault, result, expected in cases:
            with self.subTest(fault=fault, result=result):
                self.assertEqual(self.classes(scenario, fault, result, baseline), expected)

    def test_merge_in_place(self):
        scenario = Scenario("s", [], {"frame.tga": OLD}, in_place=["frame.tga"])
        baseline = run(0, b"Done\n", files={"frame.tga": NEW})
        torn = bytearray(NEW)
        torn[18 + ROW + 2] = OLD[18 + ROW + 2]
        cases = [
            (mixed_rows(OLD, NEW, OLD), []),
            (mixed_rows(NEW, OLD, NEW), []),
            (bytes(torn), ["torn-picture"]),
            (OLD + b"\0", ["torn-picture"]),
        ]
        for now, expected in cases:
            with self.subTest(now=now):
                result = run(files={"frame.tga": now})
                self.assertEqual(self.classes(scenario, "write:3:EIO", result, baseline),
                                 expected)

    def test_overwritten_in_place(self):
        old, new = OLD + b"tail of the old one", NEW
        self.assertTrue(run_faults.overwritten_mix(old, new, new[:20] + old[20:]))
        self.assertTrue(run_faults.overwritten_mix(old, new, new))
        self.assertFalse(run_faults.overwritten_mix(old, new, b""))
        self.assertFalse(run_faults.overwritten_mix(old, new, new[:20] + b"\0" * (len(old) - 20)))


if __name__ == "__main__":
    unittest.main()
