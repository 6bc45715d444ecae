#!/usr/bin/env bash
# Builds pavola (without its tests, in build-demo/) and runs its main job:
# a frame rendered in three bands is merged into one picture. With POV-Ray
# the bands are real renders, compared with a render of the whole frame;
# without it they are drawn here, and a logo is keyed over the frame.
# Results go to out/. POVRAY names the renderer (default: povray in PATH).
set -euo pipefail
cd "$(dirname "$0")"
echo "building pavola in build-demo/"
cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=Release -DPAVOLA_TESTS=OFF >/dev/null
cmake --build build-demo -j"$(nproc)" >/dev/null
PAVOLA=$PWD/build-demo/pavola
POVRAY=$(command -v "${POVRAY:-povray}" || true)
mkdir -p out
cd out
rm -f FRAME.TGA DIFFERENCE.TGA FRAME.png DIFFERENCE.png

# Runs pavola as shown; its console output is kept for a failure.
run_pavola() {
  echo "  pavola $*"
  if ! log=$("$PAVOLA" "$@"); then
    printf '%s\n' "$log" | tr '\r' '\n' | sed '/^$/d' | tail -n 1 >&2
    exit 1
  fi
}

render_bands() {
  cp ../examples/scene.pov scene.pov
  local opts=(+Iscene.pov +W320 +H240 +A0.3 +FT -D -V -GA) bands=(1-64 65-160 161-240) band
  # POV-Ray anti-aliases each 32 x 32 block of the frame on its own, so
  # bands that start where blocks start give the whole render's pixels.
  echo "rendering out/scene.pov with POV-Ray: three bands on its 32-row block grid, then the whole frame"
  for band in "${bands[@]}"; do
    echo "  povray ${opts[*]} +SR${band%-*} +ER${band#*-} +Oband${band%-*}.tga"
    "$POVRAY" "${opts[@]}" "+SR${band%-*}" "+ER${band#*-}" "+Oband${band%-*}.tga" 2>/dev/null
  done
  "$POVRAY" "${opts[@]}" +Owhole.tga 2>/dev/null
  # POV-Ray 3.7 writes each band at the whole frame's size, black outside
  # its rows, so the band's rows are selected with /YI and /HI.
  echo "merging the bands into out/FRAME.TGA"
  for band in "${bands[@]}"; do
    run_pavola "/Iband${band%-*}.tga" /OFRAME.TGA /M "/YI${band%-*}" "/HI$((${band#*-} - ${band%-*} + 1))"
  done
  echo "comparing the frame with the whole render (out/DIFFERENCE.TGA: white where equal)"
  cp whole.tga DIFFERENCE.TGA
  run_pavola /IFRAME.TGA /ODIFFERENCE.TGA /M /D255,255,255
  status=$(printf '%s\n' "$log" | tr '\r' '\n' | grep 'Difference status' || true)
  echo "  ${status:-Difference status: unknown}"
  case $status in
    *identical*) echo "  the assembled frame is the whole render, pixel for pixel" ;;
    *) echo "  bands on the block grid give the whole render's pixels: a scene with"
       echo "  radiosity or jittered area lights differs between any two renders" ;;
  esac
}

draw_bands() {
  echo "POV-Ray not found: drawing three bands as a ray tracer writes them"
  python3 - <<'PY'
import struct
W, H = 320, 240
def header(w, h, y_origin=0):
    return struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, y_origin, w, h, 24, 0x20)
def colour(x, y):
    return bytes(((x * 255 // W), (y * 255 // H), ((x + y) * 255 // (W + H))))
# Partial band files: a full-frame header whose Y origin names the band's
# first row, and only the band's rows in the file.
for n, (top, bottom) in enumerate(((0, 80), (80, 160), (160, 240))):
    rows = b"".join(b"".join(colour(x, y) for x in range(W)) for y in range(top, bottom))
    open(f"band{n}.tga", "wb").write(header(W, H, top) + rows)
# A logo: a white square on black.
logo = b"".join(b"".join(b"\xff\xff\xff" if 16 <= x < 48 and 16 <= y < 48 else b"\0\0\0"
                         for x in range(64)) for y in range(64))
open("logo.tga", "wb").write(header(64, 64) + logo)
PY
  echo "merging the bands into out/FRAME.TGA (each band file says where it goes)"
  for n in 0 1 2; do run_pavola /Iband$n.tga /OFRAME.TGA /M; done
  echo "keying the logo over the frame, its black background transparent"
  run_pavola /Ilogo.tga /OFRAME.TGA /M /XO240 /YO160 /T0,0,0
}

if [ -n "$POVRAY" ]; then render_bands; else draw_bands; fi

echo "Merged frame: out/FRAME.TGA"
if convert -version 2>/dev/null | grep -q '^Version: ImageMagick'; then
  for picture in FRAME DIFFERENCE; do
    if [ -f $picture.TGA ]; then
      convert $picture.TGA -auto-orient $picture.png
      echo "As PNG: out/$picture.png"
    fi
  done
  echo "Look at it with any image viewer, for instance: display out/FRAME.png"
else
  echo "Look at it with an image viewer that reads TGA (GIMP, eog), or install"
  echo "imagemagick and run the demo again for a PNG beside it"
fi
