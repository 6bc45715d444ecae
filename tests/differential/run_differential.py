#!/usr/bin/env python3
"""Runs random cases with two pavola builds and compares everything each
leaves: standard output, standard error, exit code, and every file of its
scratch directory (names, kinds, permissions and bytes). Exit 0 when all
cases agree, 1 on any difference or hang (README.md in this folder)."""

import argparse
import multiprocessing
import os
import resource
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import case_maker  # noqa: E402
from scratch import compare_snapshots, snapshot, write_files  # noqa: E402

# Environment variables a sanitizer build reads, passed on unchanged.
PASSED_ON = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS")

settings = None  # the run's options, in every worker


def thread_control(threads_on, processor):
    """(environment, processors) that force the stage threads on or off:
    PAVOLA_STAGE_THREADS 8 or 1. For builds from before that variable, on
    also has the fault library fail the open of /proc/loadavg, so that the
    pool sees the machine idle and starts all the workers it may, and off
    lets the run use one processor, so that the pool starts none."""
    if not threads_on:
        return {"PAVOLA_STAGE_THREADS": "1"}, {processor}
    if not settings.fault_library:
        return {"PAVOLA_STAGE_THREADS": "8"}, None  # older builds: the machine's load
    return {"PAVOLA_STAGE_THREADS": "8", "LD_PRELOAD": settings.fault_library,
            "PAVOLA_FAULT": "open:1:EACCES@loadavg", "PAVOLA_FAULT_STDOUT": "0",
            "ASAN_OPTIONS": "verify_asan_link_order=0"}, None


def worker_processor():
    """The processor this worker holds its "off" runs to: workers spread
    over the processors, so that those runs do not queue on one."""
    processors = sorted(os.sched_getaffinity(0))
    return processors[os.getpid() % len(processors)]


def launch(binary, args, case, directory):
    """Runs one side of a case in `directory`: (outcome, stdout, stderr),
    outcome an exit code, -signal, or "timeout"."""
    extra_env, processors = thread_control(case.threads, worker_processor())
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    env.update((k, os.environ[k]) for k in PASSED_ON if k in os.environ)
    env.update(extra_env)
    limit = case.file_size_limit

    def prepare():
        if processors is not None:
            os.sched_setaffinity(0, processors)
        if limit is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    stdout = open("/dev/full", "wb") if case.stdout_full else subprocess.PIPE
    try:
        proc = subprocess.run([binary, *args], cwd=directory, env=env, stdin=subprocess.DEVNULL,
                              stdout=stdout, stderr=subprocess.PIPE, preexec_fn=prepare,
                              timeout=settings.timeout)
        return proc.returncode, proc.stdout or b"", proc.stderr
    except subprocess.TimeoutExpired as expired:
        return "timeout", expired.stdout or b"", expired.stderr or b""
    finally:
        if stdout is not subprocess.PIPE:
            stdout.close()


def run_case(seed):
    """Both sides of one case; returns (seed, description, differences,
    exit codes)."""
    case = case_maker.make_case(seed, settings.extra_switches)
    if settings.no_file_size_limits:
        case.file_size_limit = None
    root = os.path.join(settings.scratch, str(os.getpid()))
    work = os.path.join(root, "work")  # both sides run under one path
    shutil.rmtree(root, ignore_errors=True)
    results = {}
    for side, binary, args in (("reference", settings.reference, case.args),
                               ("candidate", settings.candidate, case.candidate_args)):
        os.makedirs(work)
        write_files(work, case.files)
        outcome, out, err = launch(binary, args, case, work)
        results[side] = (outcome, out, err, snapshot(work))
        os.rename(work, os.path.join(root, side))
    differences = compare_runs(results["reference"], results["candidate"])
    if differences and settings.keep:
        keep_case(case, root, results, differences)
    shutil.rmtree(root, ignore_errors=True)
    return seed, describe(case), differences, (results["reference"][0], results["candidate"][0])


def compare_runs(reference, candidate):
    differences = []
    for side, (outcome, _, _, _) in (("reference", reference), ("candidate", candidate)):
        if outcome == "timeout":
            differences.append("%s timed out after %g s" % (side, settings.timeout))
    if reference[0] != candidate[0]:
        differences.append("exit code: reference %s, candidate %s" % (reference[0], candidate[0]))
    for name, index in (("stdout", 1), ("stderr", 2)):
        if reference[index] != candidate[index]:
            differences.append(name + ": " + byte_difference(reference[index], candidate[index]))
    differences += compare_snapshots(reference[3], candidate[3], byte_difference)
    return differences


def byte_difference(a, b):
    at = next((i for i in range(min(len(a), len(b))) if a[i] != b[i]), min(len(a), len(b)))
    return "reference %d bytes, candidate %d, first difference at byte %d: %r / %r" % (
        len(a), len(b), at, a[max(0, at - 8):at + 24], b[max(0, at - 8):at + 24])


def describe(case):
    command = case.command()
    if case.candidate_args != case.args:
        command += "  (candidate: %s)" % case.command(case.candidate_args)
    for name in case.definitions:
        command += "\n  %s holds %r" % (name, case.files[name])
    return "%s: %s" % (case.conditions(), command)


def keep_case(case, root, results, differences):
    """The case's files before the run, each side's directory after it, its
    console bytes, and how to repeat it."""
    kept = os.path.join(settings.keep, "case-" + case.seed)
    shutil.rmtree(kept, ignore_errors=True)
    os.makedirs(kept)
    write_files(os.path.join(kept, "fixtures"), case.files)
    for side in ("reference", "candidate"):
        shutil.move(os.path.join(root, side), os.path.join(kept, side))
        outcome, out, err, _ = results[side]
        code = b"%s\n" % str(outcome).encode()
        for name, data in (("stdout", out), ("stderr", err), ("exit", code)):
            with open(os.path.join(kept, "%s.%s" % (side, name)), "wb") as f:
                f.write(data)
    with open(os.path.join(kept, "case.txt"), "w") as f:
        f.write("case %s\n%s\n\n%s\n" % (case.seed, describe(case), "\n".join(differences)))
    with open(os.path.join(kept, "repeat.sh"), "w") as f:
        f.write(repeat_script(case))


def repeat_script(case):
    extra_env, processors = thread_control(case.threads, 0)
    env = " ".join("%s=%s" % (k, shlex.quote(v)) for k, v in sorted(extra_env.items()))
    wrap = "taskset -c 0 " if processors is not None else ""
    if case.file_size_limit is not None:
        wrap += "prlimit --fsize=%d " % case.file_size_limit
    redirect = " >/dev/full" if case.stdout_full else ""
    lines = ["#!/bin/sh",
             "# Repeats case %s: sh repeat.sh BINARY DIRECTORY [candidate]" % case.seed,
             "# (the directory is made afresh from fixtures/)",
             "set -e",
             'binary=$(realpath "$1"); here=$(dirname "$(realpath "$0")")',
             'rm -rf "$2"; cp -a "$here/fixtures" "$2"; cd "$2"',
             'if [ "$3" = candidate ]; then',
             "  exec env -i PATH=\"$PATH\" %s %s\"$binary\" %s%s" % (
                 env, wrap, " ".join(shlex.quote(a) for a in case.candidate_args), redirect),
             "fi",
             "exec env -i PATH=\"$PATH\" %s %s\"$binary\" %s%s" % (
                 env, wrap, " ".join(shlex.quote(a) for a in case.args), redirect), ""]
    return "\n".join(lines)


def repeat_command(arguments, seed):
    words = [sys.argv[0], "--reference", arguments.reference, "--candidate",
             arguments.candidate, "--case", seed]
    if arguments.extra_switches:
        words += ["--extra-switches", " ".join(arguments.extra_switches)]
    if arguments.fault_library_given:
        words += ["--fault-library", arguments.fault_library]
    if arguments.no_file_size_limits:
        words.append("--no-file-size-limits")
    return " ".join(shlex.quote(w) for w in words)


def case_seeds(arguments):
    if arguments.case:
        return arguments.case
    return ["%d.%d" % (arguments.seed, i) for i in range(arguments.cases)]


def parse(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--reference", required=True, help="the build before the change")
    parser.add_argument("--candidate", required=True, help="the build with the change")
    parser.add_argument("--cases", type=int, default=5000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--keep", help="keep the directories of differing cases here")
    parser.add_argument("--case", action="append",
                        help="run only this case (a seed as printed, S.N); may be repeated")
    parser.add_argument("--extra-switches", default="",
                        help="arguments only the candidate knows, e.g. '/FT /A': each is "
                             "added at random to half of the candidate's command lines")
    parser.add_argument("--fault-library",
                        help="libfault_injection.so, to force the threads on (default: "
                             "beside the candidate, else beside the reference)")
    parser.add_argument("--no-file-size-limits", action="store_true",
                        help="run every case without its file-size limit (builds whose "
                             "windows differ in size fail at different rows under one)")
    parser.add_argument("--timeout", type=float, default=60.0, help="seconds a run may take")
    arguments = parser.parse_args(argv)
    arguments.reference = os.path.abspath(arguments.reference)
    arguments.candidate = os.path.abspath(arguments.candidate)
    arguments.extra_switches = shlex.split(arguments.extra_switches)
    arguments.fault_library_given = arguments.fault_library is not None
    if arguments.fault_library is None:
        for binary in (arguments.candidate, arguments.reference):
            beside = os.path.join(os.path.dirname(binary), "libfault_injection.so")
            if os.path.exists(beside):
                arguments.fault_library = beside
                break
    elif arguments.fault_library:
        arguments.fault_library = os.path.abspath(arguments.fault_library)
    if arguments.keep:
        arguments.keep = os.path.abspath(arguments.keep)
    return arguments


def initialise(arguments):
    global settings
    settings = arguments


def main(argv):
    arguments = parse(argv)
    for binary in (arguments.reference, arguments.candidate):
        if not os.access(binary, os.X_OK):
            sys.exit("run_differential: %s is not an executable" % binary)
    seeds = case_seeds(arguments)
    arguments.scratch = tempfile.mkdtemp(prefix="pavola-differential-")
    started = time.monotonic()
    found, exits = [], {}
    try:
        with multiprocessing.Pool(max(1, arguments.jobs), initialise, (arguments,)) as pool:
            for seed, description, differences, outcomes in pool.imap_unordered(
                    run_case, seeds, chunksize=4):
                exits[outcomes[0]] = exits.get(outcomes[0], 0) + 1
                if differences:
                    found.append((seed, description, differences))
    finally:
        shutil.rmtree(arguments.scratch, ignore_errors=True)
    elapsed = time.monotonic() - started
    codes = ", ".join("%s: %d" % (k, exits[k]) for k in sorted(exits, key=str))
    threads = "threads forced on and off" if arguments.fault_library else \
        "threads off or left to the machine's load (no fault library)"
    print("differential: %d cases, %d differing, %.1f s, %d jobs, %s; reference exit codes %s"
          % (len(seeds), len(found), elapsed, arguments.jobs, threads, codes))
    found.sort(key=lambda f: [int(part) for part in f[0].split(".") if part.isdigit()])
    for seed, description, differences in found:
        print("\ncase %s: %s" % (seed, description))
        for line in differences:
            print("  " + line)
        print("  repeat: " + repeat_command(arguments, seed))
        if arguments.keep:
            print("  kept in %s" % os.path.join(arguments.keep, "case-" + seed))
    return 1 if found else 0


if __name__ == "__main__":
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)  # quiet when piped into head
    sys.exit(main(sys.argv[1:]))
