#!/usr/bin/env bash
# Builds pavola and runs its main job on sample pictures it makes itself:
# three band renders of a frame are merged into one picture, and a logo is
# keyed over it with its black background transparent. Results go to out/.
set -euo pipefail
cd "$(dirname "$0")"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" >/dev/null
mkdir -p out
python3 - <<'PY'
import struct
W, H = 320, 240
def header(w, h, y_origin=0):
    return struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, y_origin, w, h, 24, 0x20)
def colour(x, y):
    return bytes(((x * 255 // W), (y * 255 // H), ((x + y) * 255 // (W + H))))
# Three bands as a ray tracer writes them: a full-frame header whose Y origin
# names the band's first row, and only the band's rows in the file.
for n, (top, bottom) in enumerate(((0, 80), (80, 160), (160, 240))):
    rows = b"".join(b"".join(colour(x, y) for x in range(W)) for y in range(top, bottom))
    open(f"out/band{n}.tga", "wb").write(header(W, H, top) + rows)
# A logo: a white square on black.
logo = b"".join(b"".join(b"\xff\xff\xff" if 16 <= x < 48 and 16 <= y < 48 else b"\0\0\0"
                         for x in range(64)) for y in range(64))
open("out/logo.tga", "wb").write(header(64, 64) + logo)
PY
cd out
rm -f FRAME.TGA
for n in 0 1 2; do ../build/pavola /Iband$n.tga /OFRAME.TGA /M; done
../build/pavola /Ilogo.tga /OFRAME.TGA /M /XO240 /YO160 /T0,0,0
echo "Merged frame: out/FRAME.TGA"
