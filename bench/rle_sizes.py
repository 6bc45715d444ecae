#!/usr/bin/env python3
"""Sizes of run-length TGA files: pavola's row encoder against the image tools.

Writes the bench's pictures (tga_pictures.py) and a POV-Ray render, 24 and
32-bit, encodes each with pavola's TgaRleEncoder through bench/rle_encode.cpp,
has every peer that is installed write the same picture run-length
compressed, checks with Pillow that each file holds the source's pixels, and
prints a Markdown table of the bytes. It measures and never asserts.
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SYSTEM_PYTHON = "/usr/bin/python3"

try:
    from PIL import Image
except ImportError:  # Debian's Pillow belongs to the system's Python
    if os.path.exists(SYSTEM_PYTHON) and os.path.realpath(sys.executable) != SYSTEM_PYTHON:
        os.execv(SYSTEM_PYTHON, [SYSTEM_PYTHON] + sys.argv)
    Image = None

sys.path.insert(0, HERE)
from tga_pictures import write_alpha_picture, write_picture  # noqa: E402

# A frame of the kind a farm renders; with +UA the sky is clear.
POV_SCENE = """
camera { location <0, 1.5, -4> look_at <0, 0.6, 0> }
light_source { <3, 5, -3> color rgb 1 }
plane { y, 0 pigment { checker color rgb 1 color rgb <0.8, 0.1, 0.1> } }
sphere { <0, 0.8, 0>, 0.8 pigment { color rgb <0.2, 0.9, 0.3> } finish { phong 0.8 } }
sphere { <1.6, 0.4, 0.5>, 0.4 pigment { color rgbt <0.3, 0.4, 0.9, 0.5> } }
"""


def log(text):
    print(text, file=sys.stderr, flush=True)


def run(argv, cwd):
    proc = subprocess.run(argv, cwd=cwd, capture_output=True, timeout=1800)
    if proc.returncode != 0:
        raise RuntimeError(proc.stderr.decode(errors="replace").strip()[-300:])


def build_encoder(work):
    compiler = shutil.which("c++") or shutil.which("g++")
    binary = os.path.join(work, "rle_encode")
    run([compiler, "-O2", "-std=c++17", "-I", ROOT, "-DPAVOLA_FAST_PATHS=1",
         "-DPAVOLA_WINDOW_SIZE=262144", os.path.join(HERE, "rle_encode.cpp"),
         os.path.join(ROOT, "image", "tga_rle_encoder.cpp"),
         os.path.join(ROOT, "image", "tga_rle_encoder_sse2.cpp"), "-o", binary], work)
    return binary


def write_with_pillow(source, target):
    Image.open(source).save(target, compression="tga_rle")


# Each peer: (name, tool it needs, writer(source, target, work)).
PEERS = [
    ("ImageMagick", "convert", lambda s, t, w: run(
        ["convert", s, "-compress", "RLE", t], w)),
    ("GraphicsMagick", "gm", lambda s, t, w: run(
        ["gm", "convert", s, "-compress", "RLE", t], w)),
    ("Pillow", None, lambda s, t, w: write_with_pillow(s, t)),
    ("ffmpeg", "ffmpeg", lambda s, t, w: run(
        ["ffmpeg", "-v", "error", "-y", "-i", s, "-c:v", "targa", "-rle", "1", t], w)),
    ("OpenImageIO", "oiiotool", lambda s, t, w: run(
        ["oiiotool", s, "--compression", "rle", "-o", t], w)),
]


def peer_missing(tool):
    if tool is None:
        return Image is None
    if tool == "convert":  # a stand-in that is not ImageMagick does not count
        try:
            out = subprocess.run(["convert", "-version"], capture_output=True).stdout
        except OSError:
            return True
        return not out.startswith(b"Version: ImageMagick")
    return shutil.which(tool) is None


def pixels(path):
    """The picture's pixels as Pillow reads them, RGB or RGBA, top row first."""
    with Image.open(path) as img:
        alpha = img.mode in ("RGBA", "LA", "PA") or "transparency" in img.info
        return img.convert("RGBA" if alpha else "RGB").tobytes()


def kind(path):
    with open(path, "rb") as f:
        head = f.read(18)
    return "type %d, %d bits" % (head[2], head[16])


def pixel_data_bytes(path):
    """The bytes of a TGA file's pixels or packets alone: no header, id
    field, colour map, extension area or footer."""
    with open(path, "rb") as f:
        data = f.read()
    map_bytes = struct.unpack_from("<H", data, 5)[0] * ((data[7] + 7) // 8) if data[1] else 0
    start = 18 + data[0] + map_bytes
    width, height = struct.unpack_from("<HH", data, 12)
    size = (data[16] + 7) // 8
    if data[2] < 9:
        return width * height * size
    at, left = start, width * height
    while left > 0:
        count = (data[at] & 0x7F) + 1
        at += 1 + (size if data[at] & 0x80 else count * size)
        left -= count
    return at - start


def render(work, name, width, height, *options):
    with open(os.path.join(work, "scene.pov"), "w") as f:
        f.write(POV_SCENE)
    run(["povray", "+Iscene.pov", "+O" + name, "+W%d" % width, "+H%d" % height, "-A",
         "Display=off", "-V", "-GA", *options], work)
    return os.path.join(work, name)


def make_pictures(work, size):
    """(name, uncompressed source, POV-Ray's own run-length file or None)."""
    pictures = []
    for name, width, height, writer in [
            ("scene", size, size, lambda p, w, h: write_picture(p, w, h)),
            ("backdrop", size, size, lambda p, w, h: write_picture(p, w, h, "backdrop")),
            ("small", 100, 100, lambda p, w, h: write_picture(p, w, h)),
            ("wide", 21845, size // 10, lambda p, w, h: write_picture(p, w, h)),
            ("alpha", size, size, write_alpha_picture)]:
        path = os.path.join(work, name.upper() + ".TGA")
        writer(path, width, height)
        pictures.append(("%s %d × %d" % (name, width, height), path, None))
    if shutil.which("povray"):
        for label, extra in [("POV-Ray render", []), ("POV-Ray render +UA", ["+UA"])]:
            suffix = "A" if extra else ""
            plain = render(work, "pov%s.tga" % suffix.lower(), 1920, 1080, "+FT", *extra)
            packed = render(work, "povc%s.tga" % suffix.lower(), 1920, 1080, "+FC", *extra)
            pictures.append(("%s 1920 × 1080" % label, plain, packed))
    return pictures


def measure(picture, encoder, work):
    """Our size and each peer's, as text for the table, and the cases where
    a peer's file is smaller."""
    label, source, povray_file = picture
    ours = os.path.join(work, "ours.tga")
    run([encoder, source, ours], work)
    want = pixels(source) if Image else None
    ours_size = os.path.getsize(ours)
    ours_data = pixel_data_bytes(ours)
    row = ["%d / %d" % (ours_size, ours_data) +
           ("" if want is None or pixels(ours) == want else " (≠ pixels)")]
    smaller = []
    writers = [(name, tool, write) for name, tool, write in PEERS]
    if povray_file is not None:
        writers.append(("POV-Ray +FC", None, None))
    for name, tool, write in writers:
        target = povray_file
        if write is not None:
            if peer_missing(tool):
                row.append("not installed")
                continue
            target = os.path.join(work, "peer.tga")
            try:
                write(source, target, work)
            except (RuntimeError, OSError, ValueError) as error:
                row.append("fails: %s" % str(error).splitlines()[-1][:40])
                continue
        size = os.path.getsize(target)
        data = pixel_data_bytes(target)
        notes = []
        if kind(target) != kind(ours):
            notes.append(kind(target))
        if want is not None and pixels(target) != want:
            notes.append("≠ pixels")
        text = "%d / %d (%+.2f %%)" % (size, data, 100.0 * (data - ours_data) / ours_data)
        row.append(text + ("; " + ", ".join(notes) if notes else ""))
        if size < ours_size or data < ours_data:
            smaller.append("%s: %s, %d / %d bytes against %d / %d" %
                           (label, name, size, data, ours_size, ours_data))
    return row, smaller


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size", type=int, default=2000,
                        help="side of the square pictures (2000)")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="pavola-rle-")
    try:
        encoder = build_encoder(work)
        log("pictures in %s" % work)
        pictures = make_pictures(work, args.size)
        peers = [name for name, _, _ in PEERS]
        print("| picture | pavola | " + " | ".join(peers) + " | POV-Ray +FC |")
        print("|---" * (len(peers) + 3) + "|")
        all_smaller = []
        for picture in pictures:
            log("measuring " + picture[0])
            row, smaller = measure(picture, encoder, work)
            if len(row) == len(peers) + 1:
                row.append("")
            print("| %s | %s |" % (picture[0], " | ".join(row)))
            all_smaller += smaller
        print()
        print("Bytes of each file / of its pixel data alone (no header, id field, map,")
        print("extension area or footer); the difference of a peer's pixel data from")
        print("pavola's in per cent, its kind where it is not pavola's, and ≠ pixels where")
        print("Pillow reads other pixels from it than from the source.")
        if Image is None:
            print("Pillow is not installed: no pixels were compared.")
        print()
        print("Smaller than pavola's: " + ("; ".join(all_smaller) if all_smaller else "none."))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
