#!/bin/bash
# Renders a POV-Ray animation on a Slurm cluster in horizontal bands and
# assembles each frame with pavola: one job array renders every missing band
# of every frame, a second one, started after it, assembles each frame.
# The same file is the jobs' batch script (--task render|assemble).

set -u
PROG=render_farm

usage() {
  cat <<'EOF'
usage: render_farm.sh --scene SCENE.pov [OPTION]...

Renders the frames of a POV-Ray animation on a Slurm cluster, each frame in
BANDS horizontal bands (+SR/+ER), one band per task of one job array, then
assembles each frame from its bands with pavola, one frame per task of a
second job array that starts when the first has ended. The scene and the
three directories must be shared by all nodes under the same path.

Options:
  --scene FILE        the POV-Ray scene, rendered from its own directory
                      (required)
  --frames FIRST-LAST the frames of the animation, POV-Ray's +KFI and +KFF
                      (default 1-1); N alone means 1-N
  --size WxH          the frame size in pixels (default 320x240)
  --bands N           bands per frame (default 4, at most the height)
  --name NAME         frames are named NAME0001.tga and so on (default: the
                      scene's name without .pov)
  --bands-dir DIR     where the bands go, named NAME0001.FIRST-LAST.tga
                      (default bands)
  --frames-dir DIR    where the frames go (default frames)
  --log-dir DIR       the tasks' logs, render-JOB_TASK.out and
                      assemble-JOB_TASK.out (default logs)
  --partition NAME    the Slurm partition (default: the cluster's default)
  --sbatch OPTIONS    more options for both sbatch calls, split at blanks
                      (--sbatch '--time=30 --mem=2G'); may be repeated
  --povray-option OPT one more option for POV-Ray (+A0.3, +KC); may be
                      repeated
  --povray PATH       POV-Ray on the nodes (default: povray from PATH)
  --pavola PATH       pavola on the nodes (default: pavola from PATH)
  --help              this text

Band b of B covers rows b*H/B+1 to (b+1)*H/B of a frame H rows high.
Whatever is already done is skipped: a frame already in the frames
directory is neither rendered nor assembled again, a band already rendered
completely is not rendered again, so after a failure the same command
redoes only what is missing. A band is written under its name only once
POV-Ray has finished it, and a frame only once all its bands are merged.

The second array depends on the whole first one with afterany, and each of
its tasks checks the bands of its own frame: a frame whose bands are not all
there (one of its band tasks failed) is not assembled, its assemble task
fails, and its log names each missing band and the log of the band's task.
No frame with black rows is written, and the other frames are assembled
all the same. The logs are LOGDIR/render-JOB_TASK.out (task = frame offset
times bands plus band) and LOGDIR/assemble-JOB_TASK.out (task = frame
offset).

It prints what it submitted, for instance:
  bands: 5 to render as job 41 (1 already rendered)
  frames: 2 to assemble as job 42 after job 41 (0 already there)
or "none to render" and "none to assemble". The exit code is 0 when the
jobs were submitted (or nothing was left to do), 1 when sbatch failed, 2
for a wrong option. Slurm's MaxArraySize (1001 by default) bounds the
number of frames times bands of one call: split longer animations into
several calls with --frames.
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
povray=povray pavola=pavola task='' after=''
sbatch_opts=() povray_opts=()

parse_options() {
  while [ $# -gt 0 ]; do
    case $1 in --help | -h) usage; exit 0 ;; esac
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
}

check_settings() {
  [ -n "$scene" ] || fail_usage "--scene is required"
  is_count "$bands" && [ "$bands" -le "$height" ] ||
    fail_usage "--bands wants 1 to the height ($height), not $bands"
  [ -n "$name" ] || { name=${scene##*/}; name=${name%.pov}; }
  case $name in */*) fail_usage "--name must not hold a /" ;; esac
}

# The rows of band $1 (from 0): sets row_first and row_last, counted from 1.
band_rows() {
  row_first=$(($1 * height / bands + 1))
  row_last=$((($1 + 1) * height / bands))
}

frame_name() { printf '%s%04d' "$name" "$1"; }
band_file() { echo "$banddir/$(frame_name "$1").$row_first-$row_last.tga"; }

# True for a 24-bit TGA of the frame's size that holds all its pixels.
band_complete() {
  [ -f "$1" ] || return 1
  # shellcheck disable=SC2046 # the 18 header bytes, one word each
  set -- "$1" $(od -An -tu1 -N18 -- "$1")
  [ $# -eq 19 ] || return 1
  local id=$2 type=$4 w=$((${14} + 256 * ${15})) h=$((${16} + 256 * ${17})) bits=${18}
  [ "$type" -eq 2 ] && [ "$bits" -eq 24 ] && [ "$w" -eq "$width" ] &&
    [ "$h" -eq "$height" ] &&
    [ "$(stat -c %s -- "$1")" -ge $((18 + id + w * h * 3)) ]
}

say_failure() { echo "$PROG: $*" >&2; }

# What a task has half made, removed when Slurm cancels or times it out.
scratch=''
trap '[ -z "$scratch" ] || rm -rf -- "$scratch"; exit 143' TERM INT

# --- The tasks, run by Slurm on the nodes ---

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
  # POV-Ray writes into a directory of the task's own; the band gets its
  # name only when it is complete, so a killed render leaves no band.
  work=$(mktemp -d "$banddir/.render-XXXXXX") || return 1
  scratch=$work
  (cd "$(dirname "$scene")" && "$povray" "${povray_opts[@]}" "+I$scene" \
     "+W$width" "+H$height" +FT -D "+KFI$frame_first" "+KFF$frame_last" \
     "+SF$frame" "+EF$frame" "+SR$row_first" "+ER$row_last" "+O$work/band")
  code=$?
  set -- "$work"/*.tga
  if [ "$code" -ne 0 ]; then
    say_failure "$(frame_name "$frame") rows $row_first-$row_last: povray failed (exit $code)"
  elif [ $# -ne 1 ] || ! band_complete "$1"; then
    say_failure "$(frame_name "$frame") rows $row_first-$row_last: povray wrote no complete picture"
    code=1
  else
    mv -f -- "$1" "$out" && echo "rendered: $out"
    code=$?
  fi
  rm -rf -- "$work"
  return "$code"
}

# Says which bands of frame $1 are missing; false when any is.
check_bands() {
  local frame=$1 band missing=0 file
  for ((band = 0; band < bands; band++)); do
    band_rows "$band"
    file=$(band_file "$frame")
    band_complete "$file" && continue
    missing=1
    if [ -n "$after" ]; then
      say_failure "$(frame_name "$frame"): band $file is missing or incomplete;" \
        "its render log: $logdir/render-${after}_$(((frame - frame_first) * bands + band)).out"
    else
      say_failure "$(frame_name "$frame"): band $file is missing or incomplete"
    fi
  done
  return "$missing"
}

# One frame: every band must be there; they are merged into a temporary
# beside the frame, which is renamed to the frame when the last is in.
assemble_task() {
  local frame=$((frame_first + SLURM_ARRAY_TASK_ID)) fname out partial band log replace=/R
  fname=$(frame_name "$frame")
  out=$framedir/$fname.tga
  if [ -e "$out" ]; then
    echo "$fname: already there"
    return 0
  fi
  if ! check_bands "$frame"; then
    say_failure "$fname: not assembled, since bands are missing"
    return 1
  fi
  partial=$framedir/.$fname.assembling-$SLURM_JOB_ID.tga
  scratch=$partial
  for ((band = 0; band < bands; band++)); do
    band_rows "$band"
    if ! log=$("$pavola" "/I$(band_file "$frame")" "/O$partial" /M $replace \
                 "/YI$row_first" "/HI$((row_last - row_first + 1))"); then
      rm -f -- "$partial"
      printf '%s\n' "$log" | tr '\r' '\n' | sed '/^$/d' >&2
      say_failure "$fname: pavola failed on $(band_file "$frame")"
      return 1
    fi
    replace=
  done
  mv -f -- "$partial" "$out" || return 1
  echo "$fname: assembled from $bands bands"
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
    --povray "$povray" --pavola "$pavola")
  local opt
  for opt in "${povray_opts[@]}"; do task_args+=(--povray-option "$opt"); done
}

# Sets `todo_frames` (offsets) and `todo_bands` (task numbers), and counts
# what is done in `frames_done` and `bands_done`.
find_work() {
  local frame band
  todo_frames=() todo_bands=() frames_done=0 bands_done=0
  for ((frame = frame_first; frame <= frame_last; frame++)); do
    if [ -e "$framedir/$(frame_name "$frame").tga" ]; then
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
povray=$(program "$povray") pavola=$(program "$pavola")
[ -f "$scene" ] || fail_usage "no scene $scene"
self=$(absolute "$0")
make_task_args
submit
