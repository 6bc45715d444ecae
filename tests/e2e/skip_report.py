"""Run by ctest after the tests (CTEST_CUSTOM_POST_TEST): reads its log of
the run and prints, for each test that skipped cases, why, since ctest
itself shows only "Skipped" or "Passed". Always exits 0.

Usage: skip_report.py BUILD/Testing/Temporary"""

import os
import re
import sys

TEST = re.compile(r"^\d+/\d+ Test: (.+)$")
UNITTEST_SKIP = re.compile(r" \.\.\. skipped '(.*)'$")
# The line that ends a skipped case, not the summary's lines after it.
GTEST_SKIP = re.compile(r"^\[  SKIPPED \] \S+ \(\d+ ms\)$")


def skips(lines):
    """(test, reason) for every skipped case, in the log's order."""
    test, gtest_reason = None, None
    for line in lines:
        line = line.rstrip("\n")
        found = TEST.match(line)
        if found:
            test, gtest_reason = found.group(1), None
            continue
        found = UNITTEST_SKIP.search(line)
        if found and test:
            yield test, found.group(1)
        elif line.endswith(": Skipped"):
            gtest_reason = ""  # GoogleTest's message follows on the next line
        elif gtest_reason == "" and line:
            gtest_reason = line
        elif GTEST_SKIP.match(line) and test:
            yield test, gtest_reason or "no reason given"
            gtest_reason = None


def main():
    # ctest writes this run's log as LastTest.log.tmp and gives it its name
    # only after this report has run; LastTest.log then is the last run's.
    try:
        for name in ("LastTest.log.tmp", "LastTest.log"):
            path = os.path.join(sys.argv[1], name)
            if os.path.exists(path):
                break
        with open(path, errors="replace") as f:
            found = list(skips(f))
    except (IndexError, OSError):
        return
    reasons = {}
    for test, reason in found:
        counts = reasons.setdefault(test, {})
        counts[reason] = counts.get(reason, 0) + 1
    if reasons:
        print("Why cases were skipped:")
    for test, counts in reasons.items():
        for reason, count in counts.items():
            print("  %s: %s (%d case%s)" % (test, reason, count, "" if count == 1 else "s"))


main()
