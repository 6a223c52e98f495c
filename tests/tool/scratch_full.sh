#!/bin/sh
# A scratch folder too small for a corpus past its memory budget: as root,
# on small file systems (tmpfs mounted with size=) given as GABBLOR_TMPDIR,
# each program
# - where the folder cannot hold the spill it predicts, says so in one line
#   naming the folder and how much is needed, status 1, before any spill is
#   written, the output file as it was;
# - where it holds the spill but not the model file made there beside it,
#   says so in the same line once the corpus is read;
# - where the corpus comes from a FIFO (no size known, so nothing to
#   predict) and the folder fills up while it spills, says so in one line
#   naming the folder, status 1, the output file and an existing kept model
#   (GABBLOR_MODEL) as they were.
# The file systems are left empty each time, and are unmounted after.
# Usage: scratch_full.sh GABBLOR1 GABBLOR2 SAMPLES WORK
set -u
gabblor1=$1
gabblor2=$2
samples=$3

skip() {
  echo "skipped: $*"
  exit 77
}
status=0
fail() {
  echo "FAIL: $*"
  status=1
}

[ "$(id -u)" = 0 ] || skip "not root: no file system can be mounted"
[ -r "$samples/garden.txt" ] || { echo "no sample corpus in $samples"; exit 1; }
mkdir -p "$4"
work=$(mktemp -d "$4/scratch_full.XXXXXX") || exit 1
mnt=$work/mnt
mkdir "$mnt"
cleanup() {
  umount "$mnt" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
mount -t tmpfs -o size=256k tmpfs "$mnt" 2>"$work/mount.err" ||
  skip "tmpfs cannot be mounted here: $(cat "$work/mount.err")"
umount "$mnt"

# 800,000 tokens of 5,000 words, in lines: some 4.7 MB, past a budget of 1M.
awk 'BEGIN { srand(7); for (i = 0; i < 800000; i++) printf "v%d%s", int(rand() * 5000), rand() < 0.1 ? "\n " : " " }' \
  >"$work/corpus"

# check_run NAME PATTERN STATUS: the run's status and its error stream,
# one line matching PATTERN (grep -E); the output file and the file system as
# they were.
check_run() {
  [ "$3" = 1 ] || fail "$1: status $3, not 1"
  [ "$(wc -l <"$work/err")" = 1 ] || fail "$1: not one line: $(cat "$work/err")"
  grep -qE "$2" "$work/err" || fail "$1: the line is \"$(cat "$work/err")\""
  [ "$(cat "$work/out")" = old ] || fail "$1: the output file was changed"
  [ -z "$(ls -A "$mnt")" ] || fail "$1: left in the scratch folder: $(ls -A "$mnt")"
}

for program in "$gabblor1" "$gabblor2"; do
  name=$(basename "$program")
  echo old >"$work/out"

  # The spill cannot fit.
  mount -t tmpfs -o size=256k tmpfs "$mnt" || { fail "$name: mount"; continue; }
  GABBLOR_TMPDIR=$mnt GABBLOR_MEMORY=1M "$program" "$work/corpus" "$work/out" >/dev/null 2>"$work/err"
  check_run "$name, no room for the spill" \
    "^$name: $mnt: the build of this corpus needs about [0-9.]+ MiB of temporary space there, and [0-9.]+ KiB are free" $?
  umount "$mnt"

  # The spill fits, the model file beside it does not: the folder is sized
  # between the two as the run foresees them, where they differ enough.
  GABBLOR_TMPDIR=$work GABBLOR_MEMORY=1M GABBLOR_STAGES=1 GABBLOR_SEED=1 "$program" "$work/corpus" "$work/roomy" \
    >/dev/null 2>"$work/stages"
  spill=$(sed -n 's/.*(predicted \([0-9]*\)), scratch peak predicted \([0-9]*\) bytes$/\1/p' "$work/stages")
  peak=$(sed -n 's/.*(predicted \([0-9]*\)), scratch peak predicted \([0-9]*\) bytes$/\2/p' "$work/stages")
  if [ -z "$spill" ] || [ -z "$peak" ]; then
    fail "$name: no spill line in $(cat "$work/stages")"
  elif [ $((peak * 10)) -gt $((spill * 12)) ]; then
    mount -t tmpfs -o size=$(((spill + peak) / 2 / 4096 * 4096)) tmpfs "$mnt" || { fail "$name: mount"; continue; }
    GABBLOR_TMPDIR=$mnt GABBLOR_MEMORY=1M "$program" "$work/corpus" "$work/out" >/dev/null 2>"$work/err"
    check_run "$name, no room for the model" \
      "^$name: $mnt: the build of this corpus needs about [0-9.]+ MiB of temporary space there, and [0-9.]+ MiB are free" $?
    umount "$mnt"
  else
    echo "note: $name: the model file ($peak bytes) takes little more than the spill ($spill): not run out of room"
  fi

  # The folder fills up while a corpus of no known size spills; a kept
  # model stays as it was.
  GABBLOR_MODEL=$work/model "$program" "$samples/garden.txt" "$work/kept" >/dev/null 2>&1 ||
    fail "$name: the kept model could not be made"
  cp "$work/model" "$work/model.before"
  mount -t tmpfs -o size=256k tmpfs "$mnt" || { fail "$name: mount"; continue; }
  rm -f "$work/feed"
  mkfifo "$work/feed"
  cat "$work/corpus" >"$work/feed" 2>/dev/null &
  GABBLOR_TMPDIR=$mnt GABBLOR_MEMORY=1M GABBLOR_MODEL=$work/model "$program" "$work/feed" "$work/out" \
    >/dev/null 2>"$work/err"
  ran=$?
  kill $! 2>/dev/null
  wait $! 2>/dev/null
  check_run "$name, the folder full while it spills" "^$name: $mnt: No space left on device$" $ran
  cmp -s "$work/model" "$work/model.before" || fail "$name: the kept model was changed"
  umount "$mnt"
  rm -f "$work/model" "$work/model.before" "$work/feed"
done
[ $status = 0 ] && echo "ok: the free space line, the full disk's line, nothing left"
exit $status
