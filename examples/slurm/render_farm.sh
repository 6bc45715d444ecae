#!/bin/bash
# Renders an animation (a POV-Ray or a Blender scene) on a Slurm cluster in
# horizontal bands and assembles each frame with pavola: one job array
# renders every missing band of every frame, a second one, started after
# it, assembles each frame. The same file is the jobs' batch script
# (--task render|assemble); --status shows how far a farm has come.

set -u
PROG=render_farm

usage() {
  cat <<'EOF'
usage: render_farm.sh --scene SCENE.pov|SCENE.blend [OPTION]...
       render_farm.sh --status --scene SCENE [OPTION]...

Renders the frames of an animation on a Slurm cluster, each frame in BANDS
horizontal bands, one band per task of one job array, then assembles each
frame from its bands with pavola, one frame per task of a second job array
that starts when the first has ended. The scene and the three directories
must be shared by all nodes under the same path. A .pov scene is rendered
with POV-Ray (+SR/+ER), a .blend scene with Blender's Cycles on the CPU (a
render border cropped to the band).

Options:
  --scene FILE        the POV-Ray or Blender scene, rendered from its own
                      directory (required)
  --frames FIRST-LAST the frames of the animation: POV-Ray's +KFI and +KFF,
                      or Blender's frame numbers (default 1-1); N alone
                      means 1-N
  --size WxH          the frame size in pixels, at most 21845x32767
                      (default 320x240)
  --bands N           bands per frame (default 4; see below for the most)
  --name NAME         frames are named NAME0001.tga and so on (default: the
                      scene's name without .pov or .blend)
  --bands-dir DIR     where the bands go, named NAME0001.FIRST-LAST.tga
                      (default bands)
  --frames-dir DIR    where the frames go (default frames)
  --log-dir DIR       the tasks' logs, render-JOB_TASK.out and
                      assemble-JOB_TASK.out (default logs)
  --partition NAME    the Slurm partition (default: the cluster's default)
  --sbatch OPTIONS    more options for both sbatch calls, split at blanks
                      (--sbatch '--time=30 --mem=2G'); may be repeated
  --povray-option OPT one more option for POV-Ray (+A0.3, +KC, +BS16); may
                      be repeated
  --povray PATH       POV-Ray on the nodes (default: povray from PATH)
  --blender PATH      Blender on the nodes (default: blender from PATH)
  --pavola PATH       pavola on the nodes (default: pavola from PATH)
  --alpha             keep the renderer's alpha: 32-bit bands (POV-Ray's +UA,
                      Blender's transparent film) assembled into 32-bit
                      frames with pavola's /A
  --compress          run-length bands (POV-Ray's +FC, Blender's TARGA) and
                      frames (assembled uncompressed, then copied once with
                      pavola's /FC); pavola then runs where the script is
                      started too (see below)
  --status            submit nothing: show, per frame, the bands rendered,
                      failed and missing and whether the frame is
                      assembled, then a total (give the run's options)
  --help              this text

POV-Ray renders in square blocks of 32 pixels (+BS sets another size) and
anti-aliases each block on its own, so bands are cut where blocks begin:
they then give exactly the pixels of a render of the whole frame. With
K = ceil(H/S) block rows of S pixels in a frame H rows high, band b of B
covers block rows b*K/B to (b+1)*K/B-1 (whole numbers), that is rows
S*floor(b*K/B)+1 to S*floor((b+1)*K/B), the last ending at H; B is at most
K (a smaller +BS allows more bands). Radiosity and jittered area lights
differ between any two renders, so no split makes them exact.

A Blender band b of B covers rows b*H/B+1 to (b+1)*H/B. Blender's band
script, blender_band.py in the directory above this script's, renders it
with Cycles on the CPU and sets the dither to 0 (its noise is drawn anew
for each render, so a band's would differ from the whole frame's); it
refuses a scene whose denoising, adaptive sampling or compositor nodes
take in neighbouring pixels, which a band cut from the frame lacks.

The script gives POV-Ray the frame size, rows, frames, file type (+FT, or
+FC with --compress), alpha (+UA with --alpha, else none), display (-D)
and output itself: a --povray-option that sets one of those (+FC, +UA, +W,
+SR and so on, or their INI names) is refused; an INI file given as an
option is not looked into.

Whatever is already done is skipped: a frame already whole in the frames
directory (a TGA of the frame's size and of the run's kind: 24-bit, or with
--alpha 32-bit with 8 attribute bits; uncompressed, or run-length with
--compress) is neither rendered nor assembled again, a band already
rendered completely (of the run's bits; with --compress compressed or not)
is not rendered again, so after a failure the same command redoes only
what is missing. An uncompressed file is whole when it is as long as its
header says; a run-length one when pavola's header report (pavola /?
/IFILE) finds every row in it, so with --compress the script runs pavola
where it is started too, not only on the nodes (give --pavola a path that
works in both places). A band and a frame are flushed to disk and renamed
into place only once they are complete, so a crash or a power cut leaves no
file or a whole one under their names.

The second array depends on the whole first one with afterany, and each of
its tasks checks the bands of its own frame: a frame whose bands are not all
there (one of its band tasks failed) is not assembled, its assemble task
fails, and its log names each missing band and the log of the band's task,
or says that the task never ran. No frame with black rows is written, and
the other frames are assembled all the same. The logs are
LOGDIR/render-JOB_TASK.out (task = frame offset times bands plus band) and
LOGDIR/assemble-JOB_TASK.out (task = frame offset).

It prints what it submitted, for instance:
  bands: 5 to render as job 41 (1 already rendered)
  frames: 2 to assemble as job 42 after job 41 (0 already there)
or "none to render" and "none to assemble". The exit code is 0 when the
jobs were submitted (or nothing was left to do, or the status was shown), 1
when sbatch failed, 2 for a wrong option. Slurm's MaxArraySize (1001 by
default) bounds the number of frames times bands of one call: split longer
animations into several calls with --frames.
EOF
}

fail_usage() {
  echo "$PROG: $1" >&2
  echo "$PROG: try --help" >&2
  exit 2
}

# Settings, with their defaults.
scene='' frame_first=1 frame_last=1 width=320 height=240 bands=4 name=''
banddir=bands framedir=frames logdir=logs partition=''
povray=povray blender=blender pavola=pavola task='' after='' status=''
blender_band='' sbatch_opts=() povray_opts=() alpha='' compress=''

parse_options() {
  while [ $# -gt 0 ]; do
    case $1 in
      --help | -h) usage; exit 0 ;;
      --status) status=1; shift; continue ;;
      --alpha) alpha=1; shift; continue ;;
      --compress) compress=1; shift; continue ;;
    esac
    [ $# -ge 2 ] || fail_usage "$1 needs a value, or is unknown"
    case $1 in
      --scene) scene=$2 ;;
      --frames) parse_frames "$2" ;;
      --size) parse_size "$2" ;;
      --bands) bands=$2 ;;
      --name) name=$2 ;;
      --bands-dir) banddir=$2 ;;
      --frames-dir) framedir=$2 ;;
      --log-dir) logdir=$2 ;;
      --partition) partition=$2 ;;
      --sbatch) read -r -a more <<<"$2"; sbatch_opts+=("${more[@]}") ;;
      --povray-option) povray_opts+=("$2") ;;
      --povray) povray=$2 ;;
      --blender) blender=$2 ;;
      --blender-band) blender_band=$2 ;;
      --pavola) pavola=$2 ;;
      --task) task=$2 ;;
      --after) after=$2 ;;
      *) fail_usage "unknown option $1" ;;
    esac
    shift 2
  done
}

is_count() {
  case $1 in '' | *[!0-9]*) return 1 ;; esac
  [ "$1" -ge 1 ]
}

parse_frames() {
  case $1 in
    *-*) frame_first=${1%%-*} frame_last=${1#*-} ;;
    *) frame_first=1 frame_last=$1 ;;
  esac
  is_count "$frame_first" && is_count "$frame_last" &&
    [ "$frame_last" -ge "$frame_first" ] || fail_usage "--frames wants FIRST-LAST, not $1"
}

parse_size() {
  width=${1%%x*} height=${1#*x}
  is_count "$width" && is_count "$height" || fail_usage "--size wants WxH, not $1"
  # pavola writes rows of at most 21845 pixels, and names rows with 16-bit
  # signed switches (/YI, /HI, /YO, /HO).
  [ "$width" -le 21845 ] && [ "$height" -le 32767 ] ||
    fail_usage "--size: a frame pavola assembles is at most 21845x32767, not $1"
}

# The renderer, from the scene's name: sets `renderer` and the default name.
scene_kind() {
  case $scene in
    *.pov | *.POV) renderer=povray ;;
    *.blend | *.BLEND) renderer=blender ;;
    *) fail_usage "--scene wants a POV-Ray scene (.pov) or a Blender one (.blend), not $scene" ;;
  esac
}

# What a --povray-option would change of the script's own, or nothing.
# POV-Ray reads its switches in any case, with + or -, and INI keys too.
povray_option_conflict() {
  local opt=${1^^}
  case $opt in
    OUTPUT_FILE_TYPE=* | [+-]F*) echo "the bands' file type: the script writes them with +FT, or +FC with --compress" ;;
    OUTPUT_ALPHA=* | [+-]UA*) echo "the bands' alpha: the script renders 24-bit bands, or with --alpha 32-bit ones with +UA" ;;
    WIDTH=* | HEIGHT=* | [+-][WH] | [+-][WH][0-9.]*) echo "the frame size: give it with --size" ;;
    START_ROW=* | END_ROW=* | [+-][SE]R*) echo "the band's rows, which the script sets for each band" ;;
    START_COLUMN=* | END_COLUMN=* | [+-][SE]C*) echo "the band's columns: a band is as wide as its frame" ;;
    INITIAL_FRAME=* | FINAL_FRAME=* | SUBSET_START_FRAME=* | SUBSET_END_FRAME=* | \
      [+-]KFI* | [+-]KFF* | [+-][SE]F*) echo "the frames: give them with --frames" ;;
    DISPLAY=* | [+-]D*) echo "the display, which the nodes do without (-D)" ;;
    INPUT_FILE_NAME=* | [+-]I*) echo "the scene: give it with --scene" ;;
    OUTPUT_FILE_NAME=* | [+-]O*) echo "the bands' names, which the script chooses" ;;
  esac
}

# POV-Ray's render block size: the last +BS (or Render_Block_Size) given.
block_size=32
find_block_size() {
  local opt value
  for opt in "${povray_opts[@]}"; do
    case ${opt^^} in
      [+-]BS*) value=${opt:3} ;;
      RENDER_BLOCK_SIZE=*) value=${opt#*=} ;;
      *) continue ;;
    esac
    is_count "$value" && [ "$value" -ge 4 ] ||
      fail_usage "--povray-option $opt: a render block size is a whole number of at least 4"
    block_size=$value
  done
}

check_settings() {
  local opt conflict most
  [ -n "$scene" ] || fail_usage "--scene is required"
  scene_kind
  for opt in "${povray_opts[@]}"; do
    [ "$renderer" = povray ] || fail_usage "--povray-option $opt: the scene is not a POV-Ray scene"
    conflict=$(povray_option_conflict "$opt")
    [ -z "$conflict" ] || fail_usage "--povray-option $opt would change $conflict"
  done
  find_block_size
  if [ "$renderer" = povray ]; then
    block_rows=$(((height + block_size - 1) / block_size))
    most=$block_rows
  else
    most=$height
  fi
  if ! is_count "$bands" || [ "$bands" -gt "$most" ]; then
    [ "$renderer" = povray ] &&
      fail_usage "--bands wants 1 to $most (the frame's rows of POV-Ray blocks of $block_size; a smaller +BS allows more), not $bands"
    fail_usage "--bands wants 1 to the height ($height), not $bands"
  fi
  [ -n "$name" ] || { name=${scene##*/}; name=${name%.*}; }
  case $name in */*) fail_usage "--name must not hold a /" ;; esac
  set_kinds
}

# What bands and frames are: uncompressed 24-bit TGA files, or with --alpha
# 32-bit ones (8 attribute bits), with --compress run-length ones. The
# renderer is asked for the same, and frames are merged with /A for alpha.
set_kinds() {
  picture_bits=24 picture_type=2 band_types=2 povray_kind=(+FT) blender_kind=() alpha_switch=()
  if [ -n "$alpha" ]; then
    picture_bits=32 povray_kind+=(+UA) blender_kind+=(--alpha) alpha_switch=(/A)
  fi
  if [ -n "$compress" ]; then
    picture_type=10 band_types='2 10' povray_kind[0]=+FC blender_kind+=(--compress)
    command -v -- "$pavola" >/dev/null ||
      fail_usage "--compress: cannot run $pavola here, which tells when a run-length band or frame is whole: give --pavola"
  fi
}

# The rows of band $1 (from 0): sets row_first and row_last, counted from 1.
band_rows() {
  if [ "$renderer" = povray ]; then
    # Whole block rows: the block row a band starts at, then its pixel row.
    row_first=$((($1 * block_rows / bands) * block_size + 1))
    row_last=$(((($1 + 1) * block_rows / bands) * block_size))
    [ "$row_last" -le "$height" ] || row_last=$height
  else
    row_first=$(($1 * height / bands + 1))
    row_last=$((($1 + 1) * height / bands))
  fi
}

frame_name() { printf '%s%04d' "$name" "$1"; }
band_file() { echo "$banddir/$(frame_name "$1").$row_first-$row_last.tga"; }

# The rows a band file holds: POV-Ray writes the whole frame's size (black
# outside the band), Blender's cropped border just the band.
band_height() {
  if [ "$renderer" = povray ]; then echo "$height"; else echo $((row_last - row_first + 1)); fi
}

# True for a TGA $1 of $2 x $3 pixels, of an image type among $4 and of
# picture_bits (with 8 attribute bits for 32), that holds them all: an
# uncompressed file by its length, a run-length one by pavola's report,
# which decodes every row and says "Partial file size" when rows are missing.
tga_complete() {
  local file=$1 want_width=$2 want_height=$3 types=" $4 " report
  [ -f "$file" ] || return 1
  # shellcheck disable=SC2046 # the 18 header bytes, one word each
  set -- $(od -An -tu1 -N18 -- "$file")
  [ $# -eq 18 ] || return 1
  local id=$1 map=$2 type=$3 entries=$(($6 + 256 * $7)) entry_bits=$8
  local w=$((${13} + 256 * ${14})) h=$((${15} + 256 * ${16})) bits=${17} skip
  case $types in *" $type "*) ;; *) return 1 ;; esac
  [ "$bits" -eq "$picture_bits" ] && [ "$w" -eq "$want_width" ] &&
    [ "$h" -eq "$want_height" ] || return 1
  [ "$bits" -eq 24 ] || [ $((${18} % 16)) -eq 8 ] || return 1
  if [ "$type" -eq 10 ]; then
    report=$("$pavola" /? "/I$file" 2>/dev/null) || return 1
    ! printf '%s\n' "$report" | tr '\r' '\n' | grep -q '^Partial file size'
    return
  fi
  skip=$((18 + id))
  [ "$map" -eq 0 ] || skip=$((skip + entries * ((entry_bits + 7) / 8)))
  [ "$(stat -c %s -- "$file")" -ge $((skip + w * h * bits / 8)) ]
}

# A band may be uncompressed, or with --compress run-length too (either
# gives the frame the same pixels); a frame is of the kind asked.
band_complete() { tga_complete "$1" "$width" "$(band_height)" "$band_types"; }
frame_complete() { tga_complete "$1" "$width" "$height" "$picture_type"; }

# Moves a finished file $1 to $2 so that after a crash or a power cut the
# name holds the whole file or is as before: its bytes reach the disk before
# the rename, and the rename before the next step.
durable_rename() {
  sync -- "$1" && mv -f -- "$1" "$2" && sync -- "$(dirname -- "$2")"
}

say_failure() { echo "$PROG: $*" >&2; }

# What a task has half made, removed when Slurm cancels or times it out.
scratch=()
trap '[ ${#scratch[@]} -eq 0 ] || rm -rf -- "${scratch[@]}"; exit 143' TERM INT

# --- The tasks, run by Slurm on the nodes ---

# Renders the band into directory $1: POV-Ray on the frame's grid, or
# Blender through its band script.
render_band() {
  local work=$1 frame=$2
  if [ "$renderer" = povray ]; then
    (cd "$(dirname "$scene")" && "$povray" "${povray_opts[@]}" "+I$scene" \
       "+W$width" "+H$height" "${povray_kind[@]}" -D "+KFI$frame_first" "+KFF$frame_last" \
       "+SF$frame" "+EF$frame" "+SR$row_first" "+ER$row_last" "+O$work/band")
  else
    (cd "$(dirname "$scene")" && "$blender" -b "$scene" --python-exit-code 2 \
       --python "$blender_band" -o "$work/band#" -x 1 -f "$frame" \
       -- "$width" "$height" "$row_first" "$row_last" "${blender_kind[@]}")
  fi
}

# One band of one frame: task number = frame offset * bands + band.
render_task() {
  local id=$SLURM_ARRAY_TASK_ID frame out work code
  frame=$((frame_first + id / bands))
  band_rows $((id % bands))
  out=$(band_file "$frame")
  echo "$(frame_name "$frame") rows $row_first-$row_last on $(hostname)"
  if band_complete "$out"; then
    echo "already rendered: $out"
    return 0
  fi
  # The renderer writes into a directory of the task's own; the band gets
  # its name only when it is complete, so a killed render leaves no band.
  work=$(mktemp -d "$banddir/.render-XXXXXX") || return 1
  scratch=("$work")
  render_band "$work" "$frame"
  code=$?
  set -- "$work"/*.tga
  if [ "$code" -ne 0 ]; then
    say_failure "$(frame_name "$frame") rows $row_first-$row_last: $renderer failed (exit $code)"
  elif [ $# -ne 1 ] || ! band_complete "$1"; then
    say_failure "$(frame_name "$frame") rows $row_first-$row_last: $renderer wrote no complete picture"
    code=1
  else
    durable_rename "$1" "$out" && echo "rendered: $out"
    code=$?
  fi
  rm -rf -- "$work"
  return "$code"
}

# Says which bands of frame $1 are missing; false when any is.
check_bands() {
  local frame=$1 band missing=0 file log
  for ((band = 0; band < bands; band++)); do
    band_rows "$band"
    file=$(band_file "$frame")
    band_complete "$file" && continue
    missing=1
    if [ -z "$after" ]; then
      say_failure "$(frame_name "$frame"): band $file is missing or incomplete"
      continue
    fi
    log=$logdir/render-${after}_$(((frame - frame_first) * bands + band)).out
    if [ -f "$log" ]; then
      say_failure "$(frame_name "$frame"): band $file is missing or incomplete; its render log: $log"
    else
      say_failure "$(frame_name "$frame"): band $file is missing or incomplete;" \
        "its render task never ran (there is no $log)"
    fi
  done
  return "$missing"
}

# The pavola switches that put band $1 of the current rows into the frame:
# a full-size band names its rows, a cropped one where they go and, for the
# frame's first band, the frame's size.
band_switches() {
  if [ "$renderer" = povray ]; then
    echo "/YI$row_first /HI$((row_last - row_first + 1))"
  elif [ "$1" -eq 0 ]; then
    echo "/YO$row_first /WO$width /HO$height"
  else
    echo "/YO$row_first"
  fi
}

# Runs pavola with the switches given; when it fails, shows what it printed
# and says so for frame $1 and file $2, the two first arguments.
pavola_step() {
  local fname=$1 file=$2 log
  shift 2
  log=$("$pavola" "$@") && return 0
  printf '%s\n' "$log" | tr '\r' '\n' | sed '/^$/d' >&2
  say_failure "$fname: pavola failed on $file"
  return 1
}

# One frame: every band must be there; they are merged into a temporary
# beside the frame (with /A for alpha, kept uncompressed so that each merge
# goes in place), which is renamed to the frame when the last is in. With
# --compress a last /R /FC copy of it is what gets the frame's name.
assemble_task() {
  local frame=$((frame_first + SLURM_ARRAY_TASK_ID)) fname out partial packed band replace=/R
  fname=$(frame_name "$frame")
  out=$framedir/$fname.tga
  if frame_complete "$out"; then
    echo "$fname: already there"
    return 0
  fi
  if ! check_bands "$frame"; then
    say_failure "$fname: not assembled, since bands are missing"
    return 1
  fi
  partial=$framedir/.$fname.assembling-$SLURM_JOB_ID.tga
  packed=$framedir/.$fname.compressing-$SLURM_JOB_ID.tga
  scratch=("$partial" "$packed")
  for ((band = 0; band < bands; band++)); do
    band_rows "$band"
    # shellcheck disable=SC2046 # the switches, split at blanks
    if ! pavola_step "$fname" "$(band_file "$frame")" "/I$(band_file "$frame")" \
           "/O$partial" /M $replace "${alpha_switch[@]}" $(band_switches "$band"); then
      rm -f -- "$partial"
      return 1
    fi
    replace=
  done
  if [ -n "$compress" ]; then
    if ! pavola_step "$fname" "$partial" "/I$partial" "/O$packed" /R /FC "${alpha_switch[@]}"; then
      rm -f -- "$partial" "$packed"
      return 1
    fi
    rm -f -- "$partial"
    partial=$packed
  fi
  durable_rename "$partial" "$out" || return 1
  echo "$fname: assembled from $bands bands"
}

# --- Progress, from the band and frame directories and the logs ---

# Reads every task log: "KEY JOB STATE LOG" lines, KEY being "NAME0001
# rows 1-32" for a band and "NAME0001" for a frame, STATE failed or ok.
scan_logs() {
  local logs
  shopt -s nullglob
  logs=("$logdir"/render-*_*.out "$logdir"/assemble-*_*.out)
  shopt -u nullglob
  [ ${#logs[@]} -gt 0 ] || return 0
  awk -v prog="$PROG: " '
    function flush() { if (key != "") print key "\t" job "\t" state "\t" file; key = "" }
    FNR == 1 {
      flush(); file = FILENAME; job = FILENAME
      sub(/.*-/, "", job); sub(/_.*/, "", job); state = "running"
      band = FILENAME ~ /\/render-[^\/]*$/
      if (band && $2 == "rows" && $4 == "on") key = $1 " rows " $3
    }
    band && /^(rendered|already rendered): / { state = "ok" }
    index($0, prog) == 1 || / CANCELLED AT / { state = "failed" }
    !band && index($0, prog) == 1 && key == "" { key = substr($2, 1, length($2) - 1) }
    !band && / assembled from / && key == "" { key = substr($1, 1, length($1) - 1); state = "ok" }
    END { flush() }' "${logs[@]}" 2>/dev/null
}

show_status() {
  local -A newest_job=() newest_state=() newest_log=()
  local key job state log frame band fname rendered failed missing line
  local frames_done=0 total_rendered=0 total_failed=0 total_missing=0
  while IFS=$'\t' read -r key job state log; do
    [ -z "${newest_job[$key]:-}" ] || [ "$job" -ge "${newest_job[$key]}" ] || continue
    newest_job[$key]=$job newest_state[$key]=$state newest_log[$key]=$log
  done < <(scan_logs)
  for ((frame = frame_first; frame <= frame_last; frame++)); do
    fname=$(frame_name "$frame")
    if frame_complete "$framedir/$fname.tga"; then
      echo "$fname: assembled"
      frames_done=$((frames_done + 1)) total_rendered=$((total_rendered + bands))
      continue
    fi
    rendered=0 failed='' missing=0
    for ((band = 0; band < bands; band++)); do
      band_rows "$band"
      key="$fname rows $row_first-$row_last"
      if band_complete "$(band_file "$frame")"; then
        rendered=$((rendered + 1))
      elif [ "${newest_state[$key]:-}" = failed ]; then
        failed+=", rows $row_first-$row_last: ${newest_log[$key]}"
        total_failed=$((total_failed + 1))
      else
        missing=$((missing + 1))
      fi
    done
    total_rendered=$((total_rendered + rendered)) total_missing=$((total_missing + missing))
    line="$fname: $rendered of $bands bands rendered"
    [ -z "$failed" ] || line+=", failed ${failed#, }"
    [ "$missing" -eq 0 ] || line+=", $missing missing"
    if [ "${newest_state[$fname]:-}" = failed ]; then
      line+="; assembly failed: ${newest_log[$fname]}"
    else
      line+="; not assembled"
    fi
    echo "$line"
  done
  local frames=$((frame_last - frame_first + 1))
  echo "total: $frames_done of $frames frames assembled ($((frames_done * 100 / frames)) %);" \
    "$total_rendered of $((frames * bands)) bands rendered, $total_failed failed," \
    "$total_missing missing"
}

# --- Submitting, on the login node ---

absolute() { case $1 in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }

# A program named with a path is found from any directory; a bare name is
# looked up in the nodes' PATH.
program() { case $1 in */*) absolute "$1" ;; *) echo "$1" ;; esac; }

# The numbers given, in increasing order, as sbatch's array list: 0-3,5,7-8.
array_list() {
  local list='' start=$1 end=$1 n
  shift
  for n in "$@" ''; do
    if [ -n "$n" ] && [ "$n" -eq $((end + 1)) ]; then
      end=$n
      continue
    fi
    [ "$start" -eq "$end" ] && list+=",$start" || list+=",$start-$end"
    start=$n end=$n
  done
  echo "${list#,}"
}

# The options that the tasks are given: the same settings, absolute paths.
task_args=()
make_task_args() {
  task_args=(--scene "$scene" --frames "$frame_first-$frame_last"
    --size "${width}x$height" --bands "$bands" --name "$name"
    --bands-dir "$banddir" --frames-dir "$framedir" --log-dir "$logdir"
    --povray "$povray" --blender "$blender" --pavola "$pavola")
  [ -z "$blender_band" ] || task_args+=(--blender-band "$blender_band")
  [ -z "$alpha" ] || task_args+=(--alpha)
  [ -z "$compress" ] || task_args+=(--compress)
  local opt
  for opt in "${povray_opts[@]}"; do task_args+=(--povray-option "$opt"); done
}

# Sets `todo_frames` (offsets) and `todo_bands` (task numbers), and counts
# what is done in `frames_done` and `bands_done`.
find_work() {
  local frame band
  todo_frames=() todo_bands=() frames_done=0 bands_done=0
  for ((frame = frame_first; frame <= frame_last; frame++)); do
    if frame_complete "$framedir/$(frame_name "$frame").tga"; then
      frames_done=$((frames_done + 1))
      continue
    fi
    todo_frames+=($((frame - frame_first)))
    for ((band = 0; band < bands; band++)); do
      band_rows "$band"
      if band_complete "$(band_file "$frame")"; then
        bands_done=$((bands_done + 1))
      else
        todo_bands+=($(((frame - frame_first) * bands + band)))
      fi
    done
  done
}

# sbatch for one array: $1 = job name, $2 = task list, the rest for sbatch.
submit_array() {
  local jobname=$1 list=$2 kind=${1##*-} out
  shift 2
  out=$(sbatch --parsable --job-name="$jobname" --array="$list" \
          --chdir="$logdir" --output="$logdir/$kind-%A_%a.out" ${partition:+--partition="$partition"} \
          "${sbatch_opts[@]}" "$@") || return 1
  echo "${out%%;*}"
}

# A Blender scene is checked here when Blender is at hand, so that a scene
# whose bands could not give its whole render fails before anything runs.
check_blender_scene() {
  [ "$renderer" = blender ] || return 0
  [ -f "$blender_band" ] || fail_usage "no band script $blender_band for Blender scenes"
  command -v "$blender" >/dev/null || return 0
  local report
  report=$("$blender" -b "$scene" --python-exit-code 2 --python "$blender_band" \
             -- "$width" "$height" --check 2>&1) && return 0
  printf '%s\n' "$report" | grep '^blender_band: ' >&2
  fail_usage "the scene $scene cannot be rendered in bands as it is"
}

submit() {
  local list band_job='' frame_job
  mkdir -p -- "$banddir" "$framedir" "$logdir" || exit 1
  find_work
  if [ ${#todo_bands[@]} -gt 0 ]; then
    list=$(array_list "${todo_bands[@]}")
    band_job=$(submit_array "$name-render" "$list" "$self" --task render "${task_args[@]}") ||
      { say_failure "sbatch failed for the band renders"; exit 1; }
    echo "bands: ${#todo_bands[@]} to render as job $band_job ($bands_done already rendered)"
  else
    echo "bands: none to render ($bands_done already rendered)"
  fi
  if [ ${#todo_frames[@]} -eq 0 ]; then
    echo "frames: none to assemble ($frames_done already there)"
    return 0
  fi
  list=$(array_list "${todo_frames[@]}")
  frame_job=$(submit_array "$name-assemble" "$list" \
      ${band_job:+--dependency=afterany:$band_job} \
      "$self" --task assemble ${band_job:+--after "$band_job"} "${task_args[@]}") ||
    { say_failure "sbatch failed for the frames"; exit 1; }
  echo "frames: ${#todo_frames[@]} to assemble as job $frame_job${band_job:+ after job $band_job}" \
    "($frames_done already there)"
}

parse_options "$@"
check_settings
case $task in
  render) render_task; exit ;;
  assemble) assemble_task; exit ;;
  '') ;;
  *) fail_usage "unknown task $task" ;;
esac
scene=$(absolute "$scene") banddir=$(absolute "$banddir")
framedir=$(absolute "$framedir") logdir=$(absolute "$logdir")
povray=$(program "$povray") blender=$(program "$blender") pavola=$(program "$pavola")
if [ -n "$status" ]; then
  show_status
  exit 0
fi
[ -f "$scene" ] || fail_usage "no scene $scene"
self=$(absolute "$0")
[ -n "$blender_band" ] || blender_band=$(cd "$(dirname "$self")/.." && pwd)/blender_band.py
blender_band=$(absolute "$blender_band")
check_blender_scene
make_task_args
submit
