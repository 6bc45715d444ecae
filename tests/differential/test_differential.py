"""The differential tester finds what it is there to find: a build agrees
with itself on every case, and a candidate that changes one byte of each
picture it writes is caught, kept and repeated from its seed."""

import os
import re
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, "run_differential.py")
PAVOLA = os.environ.get("PAVOLA", os.path.join(HERE, "..", "..", "build", "pavola"))
FAULTS = os.environ.get("PAVOLA_FAULTS", "")
CASES = "40"

# A candidate that runs pavola, then flips the last byte of every file the
# run wrote or changed.
BROKEN = textwrap.dedent("""\
    #!%s
    import os, subprocess, sys

    def files():
        found = {}
        for top, _, names in os.walk("."):
            for name in names:
                path = os.path.join(top, name)
                if os.path.isfile(path) and not os.path.islink(path):
                    with open(path, "rb") as f:
                        found[path] = f.read()
        return found

    before = files()
    code = subprocess.run([%r, *sys.argv[1:]]).returncode
    for path, data in files().items():
        if data and before.get(path) != data:
            with open(path, "r+b") as f:
                f.seek(len(data) - 1)
                f.write(bytes((data[-1] ^ 1,)))
    sys.exit(code)
""")


class Differential(unittest.TestCase):

    def run_tool(self, candidate, *more):
        arguments = [sys.executable, TOOL, "--reference", PAVOLA, "--candidate", candidate,
                     "--cases", CASES, "--seed", "7", "--jobs", "4", *more]
        if FAULTS:
            arguments += ["--fault-library", FAULTS]
        proc = subprocess.run(arguments, capture_output=True, timeout=600)
        return proc.returncode, proc.stdout.decode(), proc.stderr.decode()

    def test_one_build_agrees_with_itself(self):
        code, out, err = self.run_tool(PAVOLA)
        self.assertEqual((code, err), (0, ""), out)
        self.assertRegex(out, r"^differential: %s cases, 0 differing, " % CASES)
        self.assertEqual(out.count("\n"), 1, out)

    def test_a_changed_byte_is_found_kept_and_repeated(self):
        with tempfile.TemporaryDirectory() as scratch:
            broken = os.path.join(scratch, "broken")
            with open(broken, "w") as f:
                f.write(BROKEN % (sys.executable, os.path.abspath(PAVOLA)))
            os.chmod(broken, 0o755)
            keep = os.path.join(scratch, "kept")
            code, out, err = self.run_tool(broken, "--keep", keep)
            self.assertEqual((code, err), (1, ""), out)
            seeds = re.findall(r"^case (7\.\d+): ", out, re.M)
            self.assertTrue(seeds, out)
            self.assertRegex(out, r"^differential: %s cases, %d differing, " % (CASES, len(seeds)))
            self.assertRegex(out, r"file \S+: reference (\d+) bytes, candidate \1, first "
                                  r"difference at byte \d+")
            self.assertEqual(sorted(os.listdir(keep)), sorted("case-" + s for s in seeds))
            kept = os.path.join(keep, "case-" + seeds[0])
            for name in ("case.txt", "repeat.sh", "fixtures", "reference", "candidate",
                         "reference.stdout", "candidate.stderr"):
                self.assertTrue(os.path.exists(os.path.join(kept, name)), name)

            again, repeated, _ = self.run_tool(broken, "--case", seeds[0])
            self.assertEqual(again, 1, repeated)
            first = out.split("\ncase %s: " % seeds[0])[1].split("\n  repeat: ")[0]
            self.assertIn("case %s: %s\n  repeat: " % (seeds[0], first), repeated)


if __name__ == "__main__":
    unittest.main()
