#!/bin/sh
# Makes the pictures of the README's Examples section: a frame rendered in
# three bands and merged, a sprite keyed over it, the difference of the two,
# one primary colour and the negative, each converted to PNG.
#
# Usage: make_readme_pictures.sh OUTDIR
#
# The frame and the sprite are rendered with POV-Ray when it is installed,
# else drawn by a small Python program in the same form (band files of the
# whole frame's size, black outside the band, as POV-Ray 3.7 writes them).
# Needs ImageMagick's convert for the PNGs. PAVOLA and POVRAY name the
# binaries (default: pavola and povray from PATH).

set -eu
[ $# -eq 1 ] || { echo "usage: $0 OUTDIR" >&2; exit 2; }
PAVOLA=${PAVOLA:-pavola}
POVRAY=${POVRAY:-povray}

# A binary named by a path is made absolute before the work directory is
# entered; a bare name is looked up in PATH now.
absolute_command() {
  case $1 in
    */*) [ -x "$1" ] && printf '%s/%s\n' "$(cd "$(dirname "$1")" && pwd)" "${1##*/}" ;;
    *) command -v "$1" ;;
  esac
}
PAVOLA=$(absolute_command "$PAVOLA") ||
  { echo "$0: pavola not found (set PAVOLA to the built binary)" >&2; exit 2; }
POVRAY=$(absolute_command "$POVRAY") || POVRAY=
examples=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$1"
out=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

W=160
H=120
BANDS="1-40 41-80 81-120"

render_with_povray() {
  cp "$examples/scene.pov" frame.pov
  cat >sprite.pov <<'POV'
camera { location <0, 0, -4> look_at <0, 0, 0> angle 40 }
light_source { <-3, 4, -5> color rgb 1 }
background { color rgb 0 }
torus { 0.9, 0.35 rotate x * 70 pigment { color rgb <1, 0.8, 0.1> }
        finish { ambient 0.3 phong 0.6 } }
POV
  n=0
  for rows in $BANDS; do
    n=$((n + 1))
    "$POVRAY" +Iframe.pov +Oband$n.tga +W$W +H$H -A +FT -D -V -GA \
      +SR"${rows%-*}" +ER"${rows#*-}" 2>/dev/null
  done
  "$POVRAY" +Isprite.pov +Osprite.tga +W48 +H48 -A +FT -D -V -GA 2>/dev/null
}

draw_with_python() {
  # shellcheck disable=SC2086  # one argument per band
  python3 - "$W" "$H" $BANDS <<'PY'
import struct, sys

W, H = int(sys.argv[1]), int(sys.argv[2])
bands = [tuple(int(v) for v in b.split("-")) for b in sys.argv[3:]]

def tga(width, height, rows):
    head = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0,
                       width, height, 24, 0x20)
    return head + b"".join(bytes(c for r, g, b in row for c in (b, g, r))
                           for row in rows)

def frame_pixel(x, y):
    horizon = H * 55 // 100
    dx, dy = x - W * 3 // 10, y - H * 6 // 10
    if dx * dx + dy * dy < (H // 4) ** 2:  # a lit ball
        shade = max(0.3, 1 - ((dx + 8) ** 2 + (dy + 8) ** 2) / (H // 3) ** 2)
        return (int(230 * shade), int(50 * shade), int(40 * shade))
    if y < horizon:  # sky, lighter towards the horizon
        t = y / horizon
        return (int(60 + 180 * t), int(110 + 130 * t), 220)
    z = (H - horizon) * 40 // (y - horizon + 4)  # the checker floor
    cx = (x - W // 2) * z // 200
    return (235, 230, 215) if (cx // 8 + z // 8) % 2 else (60, 75, 115)

frame = [[frame_pixel(x, y) for x in range(W)] for y in range(H)]
black = [(0, 0, 0)] * W
for n, (first, last) in enumerate(bands, 1):
    rows = [frame[y] if first - 1 <= y < last else black for y in range(H)]
    open(f"band{n}.tga", "wb").write(tga(W, H, rows))

def sprite_pixel(x, y):
    d = ((x - 23.5) ** 2 + ((y - 23.5) * 2.2) ** 2) ** 0.5
    if 12 <= d <= 22:  # a tilted yellow ring on black
        return (255, int(170 + 4 * (d - 12)), 30)
    return (0, 0, 0)

open("sprite.tga", "wb").write(
    tga(48, 48, [[sprite_pixel(x, y) for x in range(48)] for y in range(48)]))
PY
}

# Shows each command as the README gives it, and the difference status;
# stops with pavola's message when a run fails.
run_pavola() {
  echo "pavola $*"
  if ! log=$("$PAVOLA" "$@"); then
    printf '%s\n' "$log" | sed '/^$/d' | tail -n 1 >&2
    exit 1
  fi
  printf '%s\n' "$log" | tr '\r' '\n' | grep 'Difference status' || true
}

if [ -n "$POVRAY" ]; then
  echo "rendering the frame in bands with POV-Ray"
  render_with_povray
else
  echo "POV-Ray not found: drawing the frame and the sprite"
  draw_with_python
fi

n=0
for rows in $BANDS; do
  n=$((n + 1))
  first=${rows%-*}
  run_pavola /Iband$n.tga /Oframe.tga /M /YI"$first" /HI$((${rows#*-} - first + 1))
done
echo "cp frame.tga keyed.tga"
cp frame.tga keyed.tga
run_pavola /Isprite.tga /Okeyed.tga /M /XO100 /YO18 /T0,0,0
echo "cp frame.tga difference.tga"
cp frame.tga difference.tga
run_pavola /Ikeyed.tga /Odifference.tga /M /D255,255,255
run_pavola /Iframe.tga /Ored.tga /QR
run_pavola /Iframe.tga /Onegative.tga /N

for picture in band2 frame keyed difference red negative; do
  convert "$picture.tga" -auto-orient -strip "$out/$picture.png"
done
echo "pictures in $out"
