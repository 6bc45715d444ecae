"""The colour stages shared among threads give the bytes of one thread: each
run is made twice, once with the threads forced on (the machine's load is
not read, so idle processors are assumed) and once held to one processor
(no thread beside the one that reads and writes), and both leave the same
console output, notes, exit code and files, after the same number of
calls of each kind on the files (the fault library counts them): what a
run reads and writes never depends on the threads. The pictures are taller
than a window, so that runs of rows reach across several window loads."""

import os
import struct
import subprocess
import unittest

from pavola_e2e import PAVOLA, PavolaTestCase, picture, tga_header

FAULTS = os.environ.get("PAVOLA_FAULTS", "")
PROCESSORS = sorted(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else []
WIDTH, HEIGHT = 600, 200  # 360 KB of rows


def alpha_picture(width, height, black_rows=0, run_length=False):
    """32-bit rows of every opacity; the first `black_rows` opaque black."""
    rows = []
    for y in range(height):
        if y < black_rows:
            rows.append(b"\0\0\0\xff" * width)
            continue
        rows.append(b"".join(
            bytes(((x * 7 + y) % 256, (x + y * 3) % 256, (x * y) % 256,
                   255 if x % 5 == 0 else (x * 13 + y * 5) % 256)) for x in range(width)))
    header = tga_header(width, height, image_type=10 if run_length else 2, bits=32,
                        descriptor=0x28)
    if not run_length:
        return header + b"".join(rows)
    packets = bytearray()
    for row in rows:  # raw packets of at most 128 pixels
        for at in range(0, width, 128):
            count = min(128, width - at)
            packets.append(count - 1)
            packets += row[at * 4:(at + count) * 4]
    return header + bytes(packets)


@unittest.skipUnless(os.path.exists(FAULTS), "no fault-injection library")
@unittest.skipUnless(len(PROCESSORS) > 1, "one processor: no threads to compare")
class StageThreads(PavolaTestCase):

    def run_twice(self, args, files):
        """(exit code, stdout, stderr, calls, files left) with and without
        threads."""
        results = []
        counts = os.path.join(self.dir, "..", os.path.basename(self.dir) + ".counts")
        env = dict(os.environ, LD_PRELOAD=FAULTS, PAVOLA_FAULT="open:1:EACCES@loadavg",
                   PAVOLA_FAULT_COUNT=counts, PAVOLA_FAULT_STDOUT="0",
                   ASAN_OPTIONS="verify_asan_link_order=0")
        for threaded in (True, False):
            for name, data in files.items():
                self.write(name, data)

            def one_processor():
                os.sched_setaffinity(0, {PROCESSORS[0]})
            proc = subprocess.run([PAVOLA, *args], cwd=self.dir, env=env,
                                  preexec_fn=None if threaded else one_processor,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
            with open(counts) as f:
                calls = f.read()
            os.remove(counts)
            left = {name: self.read(name) for name in sorted(os.listdir(self.dir))}
            results.append((proc.returncode, proc.stdout, proc.stderr, calls, left))
            for name in os.listdir(self.dir):
                os.remove(self.path(name))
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


if __name__ == "__main__":
    unittest.main()
