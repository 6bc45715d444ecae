"""The colour stages shared among threads give the bytes of one thread: each
run is made on many stage threads and on one (PAVOLA_STAGE_THREADS), and
both leave the same console output, notes, exit code and files, after the
same number of calls of each kind on the files (the fault library counts
them): what a run reads and writes never depends on the threads. The
pictures are taller than a window, so that batches of rows reach across
several window loads. Without the variable, the processors' load decides,
and a value that is no count is said on standard error (where the build
has threads)."""

import os
import resource
import subprocess
import unittest

from pavola_e2e import (MANY_THREADS, PAVOLA, STAGE_THREADS, PavolaTestCase, picture,
                        pixel_bytes, raw_packets, tga_header)

FAULTS = os.environ.get("PAVOLA_FAULTS", "")
# ctest says whether the build has the fast paths; the plain one has no threads.
THREADS_BUILT = os.environ.get("PAVOLA_FAST_PATHS", "1") == "1"
WIDTH, HEIGHT = 600, 200  # 360 KB of rows


def alpha_picture(width, height, black_rows=0, run_length=False):
    """32-bit rows of every opacity; the first `black_rows` opaque black."""
    pixels = [(0, 0, 0, 255) if y < black_rows else
              ((x * y) % 256, (x + y * 3) % 256, (x * 7 + y) % 256,
               255 if x % 5 == 0 else (x * 13 + y * 5) % 256)
              for y in range(height) for x in range(width)]
    data = pixel_bytes(pixels)
    header = tga_header(width, height, image_type=10 if run_length else 2, bits=32,
                        descriptor=0x28)
    return header + (raw_packets(data, 4, row_bytes=width * 4) if run_length else data)


@unittest.skipUnless(os.path.exists(FAULTS), "no fault-injection library")
class StageThreads(PavolaTestCase):

    def run_twice(self, args, files):
        """(exit code, stdout, stderr, calls, files left) on many threads and
        on one."""
        results = []
        counts = os.path.join(self.dir, "..", os.path.basename(self.dir) + ".counts")
        env = dict(os.environ, LD_PRELOAD=FAULTS, PAVOLA_FAULT_COUNT=counts,
                   PAVOLA_FAULT_STDOUT="0", ASAN_OPTIONS="verify_asan_link_order=0")
        for threads in (MANY_THREADS, 1):
            code, out, err, left = self.run_on_threads(args, files, threads, env=env)
            with open(counts) as f:
                calls = f.read()
            os.remove(counts)
            results.append((code, out, err, calls, left))
        return results

    def test_threads_leave_the_bytes_of_one_thread(self):
        frame = picture(WIDTH + 40, HEIGHT + 30, seed=3)
        band = picture(WIDTH, HEIGHT, seed=1)
        short = band[:len(band) * 2 // 3 + 5]
        row = (WIDTH + 40) * 3
        black_top = frame[:18] + bytes(row) + frame[18 + row:]
        cases = [  # arguments, files, a note on stderr
            (["/IIN.TGA", "/OOUT.TGA", "/M", "/T0,0,0,1,40", "/XO7", "/YO11"],
             {"IN.TGA": band, "OUT.TGA": frame}, b""),
            (["/IIN.TGA", "/OOUT.TGA", "/QC"], {"IN.TGA": band}, b""),
            (["/IIN.TGA", "/OOUT.TGA", "/QK", "/N", "/YI3"], {"IN.TGA": short}, b""),
            (["/IIN.TGA", "/OOUT.TGA", "/M", "/QY", "/T16,16,16,0.7,20", "/YO4"],
             {"IN.TGA": short, "OUT.TGA": frame}, b""),
            # Black rows that replace rows with content, but not the frame's
            # black first row: the check looks at each old row before its merge.
            (["/IIN.TGA", "/OOUT.TGA", "/M", "/XO20"],
             {"IN.TGA": alpha_picture(WIDTH, HEIGHT, black_rows=6), "OUT.TGA": black_top},
             b"pavola: input rows 1 to 6 are black in IN.TGA but not in OUT.TGA, which they "
             b"replace: a full-size band? select its rows with /YI7 /HI194\n"),
            (["/IIN.TGA", "/OOUT.TGA", "/M", "/T0,0,0,0.5,30", "/QM"],
             {"IN.TGA": alpha_picture(WIDTH, HEIGHT, run_length=True), "OUT.TGA": frame}, b""),
        ]
        for args, files, note in cases:
            with self.subTest(args=args):
                threaded, single = self.run_twice(args, files)
                self.assertEqual(threaded[0], 0, threaded[1][-300:])
                self.assertEqual(threaded[2], note)
                self.assertEqual(threaded[:4], single[:4])
                self.assertEqual(threaded[4].keys(), single[4].keys())
                for name in threaded[4]:
                    self.assertEqual(threaded[4][name], single[4][name], name)


class ThreadCount(PavolaTestCase):

    def test_without_a_count_the_load_decides_and_the_bytes_stay(self):
        band = picture(WIDTH, HEIGHT, seed=1)
        args = ["/IIN.TGA", "/OOUT.TGA", "/T0,0,0,1,40"]
        _, _, _, meant = self.run_on_threads(args, {"IN.TGA": band}, 1)
        env = {k: v for k, v in os.environ.items() if k != STAGE_THREADS}
        refused = b"PAVOLA_STAGE_THREADS=%s is not a number of threads from 1 up: " \
                  b"the processors' load decides"
        for value, notes in ((None, ()), ("many", [refused % b"many"]), ("0", [refused % b"0"])):
            notes = notes if THREADS_BUILT else ()
            with self.subTest(value=value):
                self.write("IN.TGA", band)
                code, out = self.run_pavola(
                    *args, env=env if value is None else dict(env, **{STAGE_THREADS: value}),
                    notes=notes)
                self.assertEqual(code, 0, out[-300:])
                self.assertEqual({n: self.read(n) for n in sorted(os.listdir(self.dir))}, meant)
                for name in os.listdir(self.dir):
                    os.remove(self.path(name))


def address_space(limit):
    """A child set-up that limits the address space to `limit` bytes."""
    return lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit))


class MemoryLimits(PavolaTestCase):
    """Under an address-space limit (ulimit -v) the workers' stacks must not
    take what the run needs after they start (the decoded rows of a batch):
    wherever the run passes on one thread, it passes on many, with the same
    bytes, having made as many workers as the limit leaves room for."""

    def setUp(self):
        super().setUp()
        try:
            subprocess.run([PAVOLA, "--version"], preexec_fn=address_space(64 << 20),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           check=True, timeout=60)
        except subprocess.CalledProcessError:
            self.skipTest("this build does not run under an address-space limit "
                          "(a sanitizer's shadow memory)")

    def test_workers_that_do_not_fit_are_left_out(self):
        # A narrow clip of wide rows: the batches' decoded rows, 64 of 4000
        # pixels, take 1 MB after the workers start.
        files = {"IN.TGA": alpha_picture(4000, 70, run_length=True)}
        args = ["/IIN.TGA", "/ONEW.TGA", "/T0,0,0,0.5,30", "/XI100", "/WI1000"]
        passed = 0
        for limit in range(6 << 20, 40 << 20, 512 << 10):
            single = self.run_on_threads(args, files, 1, preexec_fn=address_space(limit))
            if single[0] != 0:
                continue
            passed += 1
            with self.subTest(limit_kb=limit >> 10):
                many = self.run_on_threads(args, files, MANY_THREADS,
                                           preexec_fn=address_space(limit))
                self.assertEqual(many[0], 0, many[1][-200:])
                self.assertEqual(many[1:], single[1:])
        self.assertGreater(passed, 40)


if __name__ == "__main__":
    unittest.main()
