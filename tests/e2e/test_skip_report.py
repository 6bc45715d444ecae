"""skip_report.py, which ctest runs after the tests: the reasons of the
skipped cases, read from ctest's log as unittest and GoogleTest print them."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "skip_report.py")

LOG = """\
1/3 Test: e2e.test_farm_slurm
Output:
setUpClass (test_farm_slurm.SlurmRenderFarm) ... skipped 'Slurm is not installed (no sbatch)'
<end of output>
2/3 Test: e2e.test_demo
Output:
test_drawn (test_demo.Demo.test_drawn) ... ok
test_rendered (test_demo.Demo.test_rendered) ... skipped 'POV-Ray is not installed'
test_other (test_demo.Demo.test_other) ... skipped 'POV-Ray is not installed'
<end of output>
3/3 Test: WindowedFile.Spans
Output:
[ RUN      ] WindowedFile.Spans
/src/tests/image/windowed_file_test.cpp:419: Skipped
the plain build loads no spans
[  SKIPPED ] WindowedFile.Spans (0 ms)
[  SKIPPED ] 1 test, listed below:
[  SKIPPED ] WindowedFile.Spans
<end of output>
"""


class SkipReport(unittest.TestCase):
    def report(self, files):
        with tempfile.TemporaryDirectory() as folder:
            for name, text in files.items():
                with open(os.path.join(folder, name), "w") as f:
                    f.write(text)
            proc = subprocess.run([sys.executable, SCRIPT, folder], capture_output=True,
                                  text=True, timeout=60)
        self.assertEqual((proc.returncode, proc.stderr), (0, ""))
        return proc.stdout

    def test_reasons_of_each_kind(self):
        self.assertEqual(self.report({"LastTest.log": LOG}), (
            "Why cases were skipped:\n"
            "  e2e.test_farm_slurm: Slurm is not installed (no sbatch) (1 case)\n"
            "  e2e.test_demo: POV-Ray is not installed (2 cases)\n"
            "  WindowedFile.Spans: the plain build loads no spans (1 case)\n"))

    def test_this_runs_log_before_the_last_ones(self):
        # While ctest runs the report, this run's log is still LastTest.log.tmp.
        self.assertEqual(self.report({"LastTest.log": LOG, "LastTest.log.tmp": "1/1 Test: x\n"}),
                         "")
        self.assertEqual(self.report({}), "")


if __name__ == "__main__":
    unittest.main()
