#!/bin/sh
# Assembles the band renders of many frames into whole frames, several
# frames at a time, with pavola and xargs -P; --frame assembles one frame,
# as one job of another runner (GNU parallel, a farm's scheduler).

set -u
PAVOLA=${PAVOLA:-pavola}

usage() {
  cat <<'EOF'
usage: assemble_frames.sh [-j JOBS] [--size WxH] [--alpha] [--compress] BANDDIR OUTDIR
       assemble_frames.sh --frame [--size WxH] [--alpha] [--compress] BANDDIR OUTDIR FRAME

Each band file in BANDDIR is named FRAME.FIRST-LAST.tga (or .TGA): FRAME
names its frame, FIRST and LAST are the band's rows counted from 1, the
values given to POV-Ray's +SR and +ER (shot0007.97-192.tga). POV-Ray 3.7
writes such a band as a file of the whole frame's size, black outside the
band, so its rows are named to pavola with /YI and /HI; a partial band file
of older versions goes in as it is. A band file of just its rows (a
Blender border render cropped to the band) is placed at its first row; the
frame's size then comes from --size. Bands may be uncompressed or run-length
(POV-Ray's +FC), 24-bit or 32-bit with alpha (POV-Ray's +UA). pavola's /YI, /HI, /YO and /HO count
rows up to 32767: past that row only partial band files can be used.

Before anything is merged, the bands of a frame are checked: each file must
hold the rows its name gives (pavola's header report tells how many rows a
file cut short still holds; a report that cannot be read fails the frame),
and together the bands must cover the frame's rows exactly once; otherwise
the frame fails with a line naming the rows that are missing or in two
bands. The bands are then merged one after the other into a temporary
OUTDIR/FRAME.assembling.tga, which is flushed to disk and renamed to
OUTDIR/FRAME.tga when the last band is in: a frame that fails, or a crash
or power cut, leaves OUTDIR/FRAME.tga as it was or whole. A frame is an
uncompressed 24-bit TGA; --alpha merges with pavola's /A, into a 32-bit
frame that keeps the bands' alpha; --compress copies the assembled frame
once with /FC into OUTDIR/FRAME.compressing.tga, which is the file renamed.

  -j JOBS      frames assembled at once (default: the number of processors)
  --size WxH   the frames' size: every band must be of it, and bands of
               just their rows are placed in a frame of that size
  --alpha      32-bit frames with the bands' alpha (bands rendered with +UA)
  --compress   run-length compressed frames
  --frame      assemble the one frame FRAME
  --help       this text

It prints one line per frame ("shot0007: 3 bands", or why it failed). The
exit code is 0 when every frame was assembled, 1 otherwise, 2 for a wrong
call. PAVOLA names the binary (default: pavola from PATH).
EOF
}

fail_usage() {
  [ -z "${1:-}" ] || echo "$0: $1" >&2
  echo "usage: $0 [-j JOBS] [--size WxH] [--alpha] [--compress] BANDDIR OUTDIR" >&2
  echo "       $0 --frame [--size WxH] [--alpha] [--compress] BANDDIR OUTDIR FRAME" >&2
  echo "       $0 --help" >&2
  exit 2
}

# The band's row range and frame name: sets `frame`, `first` and `last`
# for a name FRAME.FIRST-LAST.tga (or .TGA), or fails.
split_band_name() {
  name=${1##*/}
  case $name in
    *.tga) name=${name%.tga} ;;
    *.TGA) name=${name%.TGA} ;;
    *) return 1 ;;
  esac
  range=${name##*.}
  frame=${name%.*}
  first=${range%-*}
  last=${range#*-}
  [ "$frame" != "$name" ] && [ -n "$frame" ] || return 1
  case $range in *-*) ;; *) return 1 ;; esac
  case $first in '' | *[!0-9]*) return 1 ;; esac
  case $last in '' | *[!0-9]*) return 1 ;; esac
  [ "$first" -ge 1 ] && [ "$last" -ge "$first" ]
}

# "row 5" or "rows 5 to 9".
rows_text() {
  if [ "$1" -eq "$2" ]; then echo "row $1"; else echo "rows $1 to $2"; fi
}

# The last non-empty line pavola printed: its message after a failure.
last_line() {
  printf '%s\n' "$1" | tr '\r' '\n' | sed '/^$/d' | tail -n 1
}

# What a band file holds, from pavola's header report: sets `size` (the
# picture's WIDTHxHEIGHT) and `held_first`, `held_last` (its stored rows,
# counted from 1). A partial file, or one cut short, reports the extent of
# its whole rows; a report that cannot be read fails, never taken as whole.
read_band_header() {
  report=$("$PAVOLA" /? "/I$1")
  code=$?
  if [ "$code" -ne 0 ]; then
    echo "$want: failed on ${1##*/} (exit $code): $(last_line "$report")"
    return 1
  fi
  report=$(printf '%s\n' "$report" | tr '\r' '\n')
  size=$(printf '%s\n' "$report" |
           sed -n 's/.*\[\([0-9]*x[0-9]*\)x[0-9]*\]$/\1/p' | head -n 1)
  extent_line=$(printf '%s\n' "$report" | grep '^Partial file size' | head -n 1)
  extent=$(printf '%s\n' "$extent_line" |
             sed -n 's/^Partial file size: \[[0-9]*x\([0-9]*\)\] at coord XY: [0-9]*,\([0-9]*\)$/\1 \2/p')
  if [ -z "$size" ] || { [ -n "$extent_line" ] && [ -z "$extent" ]; }; then
    echo "$want: cannot read the header report of ${1##*/}:" \
      "$(printf '%s\n' "${extent_line:-$report}" | sed '/^$/d' | head -n 2 | paste -sd' ' -)"
    return 1
  fi
  if [ -n "$extent" ]; then
    held_first=${extent#* }
    held_last=$((held_first + ${extent% *} - 1))
  else
    held_first=1
    held_last=${size#*x}
  fi
}

# The band's picture against the frame: sets `frame_size` and `kind`, full
# (the frame's size) or cropped (just the band's rows, shifted to them).
band_kind() {
  kind=full frame_size=$size
  if [ "${size#*x}" -eq $((last - first + 1)) ] &&
     { [ "$first" -gt 1 ] || { [ -n "$want_size" ] && [ "$size" != "$want_size" ]; }; }; then
    if [ -z "$want_size" ]; then
      echo "$want: ${1##*/} holds only its band's rows ($size): give the frame's size with --size WxH"
      return 1
    fi
    if [ "${size%x*}" != "${want_size%x*}" ]; then
      echo "$want: ${1##*/} is $size, not a band of the frames' $want_size"
      return 1
    fi
    kind=cropped frame_size=$want_size
    held_first=$((held_first + first - 1)) held_last=$((held_last + first - 1))
  fi
  if [ -n "$want_size" ] && [ "$frame_size" != "$want_size" ] && [ "$kind" = full ]; then
    echo "$want: ${1##*/} is $size, not the frames' $want_size"
    return 1
  fi
}

# pavola's clip and placing switches are 16-bit signed: rows up to 32767.
MOST_ROWS=32767

# How the band is put into the frame, or the frame's line when it cannot
# be: a partial file that holds just the band's rows needs no switch, so it
# can lie past row 32767 (kind `partial`); a full-size band is named with
# /YI and /HI, a cropped one placed with /YO (and the frame sized by /HO).
check_reach() {
  if [ "$kind" = full ] && [ -n "$extent" ] && [ "$held_first" -eq "$first" ] &&
     [ "$held_last" -eq "$last" ]; then
    kind=partial
  elif [ "$kind" = full ] && { [ "$first" -gt $MOST_ROWS ] || [ $((last - first + 1)) -gt $MOST_ROWS ]; }; then
    echo "$want: ${1##*/} cannot be selected: /YI and /HI count rows up to $MOST_ROWS" \
      "(a partial band file of just its rows needs neither)"
    return 1
  elif [ "$kind" = cropped ] && { [ "$first" -gt $MOST_ROWS ] || [ "${frame_size#*x}" -gt $MOST_ROWS ]; }; then
    echo "$want: ${1##*/} cannot be placed: /YO and /HO count rows up to $MOST_ROWS"
    return 1
  fi
}

# Fails with the frame's line when the band file lacks rows of its name.
check_band_rows() {
  read_band_header "$1" || return 1
  band_kind "$1" || return 1
  gaps=
  if [ "$first" -lt "$held_first" ]; then
    gaps=", $(rows_text "$first" $((last < held_first - 1 ? last : held_first - 1)))"
  fi
  if [ "$last" -gt "$held_last" ]; then
    gaps="$gaps, $(rows_text $((first > held_last + 1 ? first : held_last + 1)) "$last")"
  fi
  [ -z "$gaps" ] && { check_reach "$1"; return; }
  if [ "$held_last" -lt "$held_first" ]; then held="no rows"; else
    held=$(rows_text "$held_first" "$held_last")
  fi
  echo "$want: ${gaps#, } missing: ${1##*/} holds $held"
  return 1
}

# The rows of a frame HEIGHT high that the sorted "FIRST LAST" lines on
# standard input miss or give twice, as one text; empty when they cover
# every row once.
coverage_problems() {
  awk -v height="$1" '
    function rows(a, b) { return a == b ? "row " a : "rows " a " to " b }
    function add(text) { out = out (out == "" ? "" : ", ") text }
    BEGIN { next_row = 1 }
    {
      if ($1 > next_row) add(rows(next_row, $1 - 1) " missing")
      if ($1 < next_row) add(rows($1, $2 < next_row - 1 ? $2 : next_row - 1) " in two bands")
      if ($2 + 1 > next_row) next_row = $2 + 1
    }
    END { if (next_row <= height) add(rows(next_row, height) " missing"); print out }'
}

# Checks each band of the frame against its file, then that the bands are
# of one size and cover the frame's rows exactly once; prints the frame's
# failure line otherwise. Sets `bands`, the band files one a line.
check_bands() {
  bands='' sizes='' ranges=
  for band in "$banddir/$want".*-*.tga "$banddir/$want".*-*.TGA; do
    [ -e "$band" ] && split_band_name "$band" && [ "$frame" = "$want" ] || continue
    check_band_rows "$band" || return 1
    bands="$bands$kind $band
"
    sizes="$sizes$frame_size ${band##*/}
"
    ranges="$ranges$first $last
"
  done
  if [ -z "$bands" ]; then
    echo "$want: no bands"
    return 1
  fi
  if [ "$(printf '%s' "$sizes" | cut -d' ' -f1 | sort -u | wc -l)" -ne 1 ]; then
    echo "$want: the bands differ in size: $(printf '%s' "$sizes" | paste -sd, - | sed 's/,/, /g')"
    return 1
  fi
  frame_size=$(printf '%s' "$sizes" | head -n 1 | cut -d' ' -f1)
  problems=$(printf '%s' "$ranges" | sort -n | coverage_problems "${frame_size#*x}")
  if [ -n "$problems" ]; then
    echo "$want: $problems"
    return 1
  fi
}

# One frame: check its bands, merge them into the temporary frame (kept
# uncompressed, so that each merge goes in place), compress it when asked,
# then rename it. Temporaries that a killed run left behind go first.
assemble_frame() {
  banddir=$1 outdir=$2 want=$3
  partial=$outdir/$want.assembling.tga
  packed=$outdir/$want.compressing.tga
  rm -f "$partial" "$outdir/.$want.assembling.tga.pavola-"* \
    "$packed" "$outdir/.$want.compressing.tga.pavola-"*
  check_bands || return 1
  count=0
  while read -r kind band; do
    [ -n "$band" ] || continue
    split_band_name "$band"
    case $kind in
      full) place="/YI$first /HI$((last - first + 1))" ;;
      partial) place= ;;
      # The first merge makes the frame, of the frame's size.
      *) place="/YO$first"
         [ "$count" -gt 0 ] || place="$place /WO${frame_size%x*} /HO${frame_size#*x}" ;;
    esac
    # shellcheck disable=SC2086 # the switches, split at blanks
    log=$("$PAVOLA" "/I$band" "/O$partial" /M $alpha $place)
    code=$?
    if [ "$code" -ne 0 ]; then
      rm -f "$partial"
      echo "$want: failed on ${band##*/} (exit $code): $(last_line "$log")"
      return 1
    fi
    count=$((count + 1))
  done <<BANDS
$bands
BANDS
  if [ -n "$compress" ]; then
    # shellcheck disable=SC2086 # /A or nothing
    log=$("$PAVOLA" "/I$partial" "/O$packed" /R /FC $alpha)
    code=$?
    rm -f "$partial"
    if [ "$code" -ne 0 ]; then
      rm -f "$packed"
      echo "$want: failed on the /FC copy of ${partial##*/} (exit $code): $(last_line "$log")"
      return 1
    fi
    partial=$packed
  fi
  # On disk before its name, and its name on disk before the frame is done.
  sync "$partial" && mv -f "$partial" "$outdir/$want.tga" && sync "$outdir" || return 1
  echo "$want: $count bands"
}

jobs=$(nproc 2>/dev/null || echo 2)
want_size='' one_frame='' alpha='' compress=''
while [ $# -gt 0 ]; do
  case $1 in
    --help | -h) usage; exit 0 ;;
    --frame) one_frame=1 ;;
    --alpha) alpha=/A ;;
    --compress) compress=1 ;;
    --size) [ $# -ge 2 ] || fail_usage "--size needs WxH"; want_size=$2; shift ;;
    -j) [ $# -ge 2 ] || fail_usage "-j needs a number"; jobs=$2; shift ;;
    -j*) jobs=${1#-j} ;;
    --) shift; break ;;
    -*) fail_usage "unknown option $1" ;;
    *) break ;;
  esac
  shift
done
case $want_size in
  '') ;;
  *x*[!0-9]* | *[!0-9]*x* | x* | *x) fail_usage "--size wants WxH, not $want_size" ;;
  *x*) ;;
  *) fail_usage "--size wants WxH, not $want_size" ;;
esac
case $jobs in '' | *[!0-9]*) fail_usage "-j wants a number, not $jobs" ;; esac

if [ -n "$one_frame" ]; then
  [ $# -eq 3 ] || fail_usage
  mkdir -p "$2" || exit 1
  assemble_frame "$1" "$2" "$3"
  exit
fi
[ $# -eq 2 ] || fail_usage
banddir=$1 outdir=$2
[ -d "$banddir" ] || { echo "$0: no band directory $banddir" >&2; exit 1; }
mkdir -p "$outdir" || exit 1

frames=$(
  for band in "$banddir"/*.tga "$banddir"/*.TGA; do
    [ -e "$band" ] || continue
    if split_band_name "$band"; then
      printf '%s\n' "$frame"
    else
      echo "skipping ${band##*/}: not named FRAME.FIRST-LAST.tga" >&2
    fi
  done | sort -u)
if [ -z "$frames" ]; then
  echo "$0: no band files named FRAME.FIRST-LAST.tga in $banddir" >&2
  exit 1
fi

# One job per frame; the frame names go to xargs NUL-separated.
printf '%s\n' "$frames" | tr '\n' '\0' |
  xargs -0 -n 1 -P "$jobs" sh "$0" --frame ${want_size:+--size "$want_size"} \
    ${alpha:+--alpha} ${compress:+--compress} "$banddir" "$outdir" || exit 1
