#!/bin/sh
# Assembles the band renders of many frames into whole frames, several
# frames at a time, with pavola and xargs -P.
#
# Usage: assemble_frames.sh [-j JOBS] BANDDIR OUTDIR
#        assemble_frames.sh --frame BANDDIR OUTDIR FRAME
#
# Each band file in BANDDIR is named FRAME.FIRST-LAST.tga: FRAME names its
# frame, FIRST and LAST are the band's rows counted from 1, the values given
# to POV-Ray's +SR and +ER (shot0007.81-160.tga). POV-Ray 3.7 writes such a
# band as a file of the whole frame's size, black outside the band, so the
# rows are named to pavola with /YI and /HI.
#
# The bands of one frame are merged one after the other into a temporary
# OUTDIR/FRAME.assembling.tga, which becomes OUTDIR/FRAME.tga when the last
# band is in: a frame that fails leaves OUTDIR/FRAME.tga as it was. JOBS
# frames (default: the number of processors) are assembled at once. The
# exit code is 0 when every frame was assembled, 1 otherwise. PAVOLA names
# the binary (default: pavola from PATH). The second form assembles one
# frame, as one job of another runner (GNU parallel, a farm's scheduler).

set -u
PAVOLA=${PAVOLA:-pavola}

usage() {
  echo "usage: $0 [-j JOBS] BANDDIR OUTDIR" >&2
  echo "       $0 --frame BANDDIR OUTDIR FRAME" >&2
  exit 2
}

# The band's row range and frame name: sets `frame`, `first` and `last`
# for a name FRAME.FIRST-LAST.tga, or fails.
split_band_name() {
  name=${1##*/}
  name=${name%.tga}
  range=${name##*.}
  frame=${name%.*}
  first=${range%-*}
  last=${range#*-}
  [ "$frame" != "$name" ] || return 1
  case $range in *-*) ;; *) return 1 ;; esac
  case $first in '' | *[!0-9]*) return 1 ;; esac
  case $last in '' | *[!0-9]*) return 1 ;; esac
  [ "$first" -ge 1 ] && [ "$last" -ge "$first" ]
}

# One frame: merge its bands into the temporary frame, then rename it.
# The first band replaces any temporary a killed run left behind.
assemble_frame() {
  banddir=$1 outdir=$2 want=$3
  partial=$outdir/$want.assembling.tga
  replace=/R
  count=0
  for band in "$banddir/$want".*-*.tga; do
    if ! split_band_name "$band" || [ "$frame" != "$want" ]; then
      continue
    fi
    log=$("$PAVOLA" "/I$band" "/O$partial" /M $replace \
            "/YI$first" "/HI$((last - first + 1))")
    code=$?
    if [ "$code" -ne 0 ]; then
      rm -f "$partial"
      # The fatal message is the last non-empty line pavola printed.
      message=$(printf '%s\n' "$log" | tr '\r' '\n' | sed '/^$/d' | tail -n 1)
      echo "$want: failed on ${band##*/} (exit $code): $message"
      return 1
    fi
    replace=
    count=$((count + 1))
  done
  if [ "$count" -eq 0 ]; then
    echo "$want: no bands"
    return 1
  fi
  mv -f "$partial" "$outdir/$want.tga" || return 1
  echo "$want: $count bands"
}

if [ "${1:-}" = --frame ]; then
  [ $# -eq 4 ] || usage
  assemble_frame "$2" "$3" "$4"
  exit
fi

jobs=$(nproc 2>/dev/null || echo 2)
while getopts j: opt; do
  case $opt in
    j) jobs=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
[ $# -eq 2 ] || usage
banddir=$1 outdir=$2
mkdir -p "$outdir" || exit 1

# One job per frame; the frame names go to xargs NUL-separated.
for band in "$banddir"/*.tga; do
  [ -e "$band" ] || continue
  if split_band_name "$band"; then
    printf '%s\n' "$frame"
  else
    echo "skipping ${band##*/}: not named FRAME.FIRST-LAST.tga" >&2
  fi
done | sort -u | tr '\n' '\0' |
  xargs -0 -n 1 -P "$jobs" sh "$0" --frame "$banddir" "$outdir" || exit 1
