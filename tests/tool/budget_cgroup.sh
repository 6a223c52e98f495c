#!/bin/sh
# The default memory budget follows the memory cgroup a program runs in: as
# root, for each program a child of this process's own memory cgroup (v1's
# memory hierarchy, or v2's where its parent hands the memory controller
# down) is made with a limit, the program is run inside it on an 8 MiB
# corpus with GABBLOR_STAGES, and the budget it reports must come from the
# cgroup and lie within what the limit leaves (the limit less what a fresh
# cgroup holds beside the program); its text must be the text of the same
# seed outside. A child nested in it with a larger limit of its own gives
# the parent's. GABBLOR_MEMORY, set, is the budget inside as well. The
# cgroups are removed after.
# Usage: budget_cgroup.sh GABBLOR1 GABBLOR2 SAMPLES
set -u
gabblor1=$1
gabblor2=$2

skip() {
  echo "skipped: $*"
  exit 77
}
fail() {
  echo "FAIL: $*"
  status=1
}

[ "$(id -u)" = 0 ] || skip "not root: no memory cgroup can be made"
[ -r "$3/garden.txt" ] || { echo "no sample corpus in $3"; exit 1; }

# This process's folder in a hierarchy: $1 is v1 or v2.
cgroup_folder() {
  if [ "$1" = v1 ]; then
    path=$(awk -F: '$2 ~ /(^|,)memory(,|$)/ { print $3; exit }' /proc/self/cgroup)
    mount=$(awk '{ for (i = 7; i < NF && $i != "-"; i++) ; if ($(i + 1) == "cgroup" && $(i + 3) ~ /(^|,)memory(,|$)/) { print $4, $5; exit } }' /proc/self/mountinfo)
  else
    path=$(awk -F: '$1 == "0" && $2 == "" { print $3; exit }' /proc/self/cgroup)
    mount=$(awk '{ for (i = 7; i < NF && $i != "-"; i++) ; if ($(i + 1) == "cgroup2") { print $4, $5; exit } }' /proc/self/mountinfo)
  fi
  [ -n "$path" ] && [ -n "$mount" ] || return 1
  root=${mount%% *}
  top=${mount#* }
  [ "$root" = / ] && root=
  case $path in
    "$root"|"$root"/*) echo "$top${path#"$root"}" ;;
    *) echo "$top" ;;
  esac
}

limit_file=
for version in v1 v2; do
  folder=$(cgroup_folder $version) || continue
  if [ $version = v1 ]; then
    [ -d "$folder" ] || continue
    limit_file=memory.limit_in_bytes
    source="cgroup memory.limit_in_bytes"
  else
    grep -qw memory "$folder/cgroup.subtree_control" 2>/dev/null || continue
    limit_file=memory.max
    source="cgroup memory.max"
  fi
  break
done
[ -n "$limit_file" ] || skip "no memory controller: neither v1's memory hierarchy nor v2's memory handed down to children"

# A cgroup goes once no process is left in it; its children first.
cleanup() {
  for cg in "$folder"/gabblor_budget_$$_*; do
    [ -d "$cg" ] || continue
    rmdir "$cg/inner" 2>/dev/null
    rmdir "$cg" 2>/dev/null
  done
  rm -rf "$scratch"
}
scratch=$(mktemp -d)
trap cleanup EXIT
trap 'exit 1' INT TERM

# The limits are read for a corpus of 8 MiB or more: the samples, doubled
# until it is.
corpus=$scratch/corpus.txt
cat "$3"/garden.txt "$3"/harbour.txt >"$corpus"
while [ "$(wc -c <"$corpus")" -lt 8388608 ]; do
  cat "$corpus" "$corpus" >"$corpus.2" && mv "$corpus.2" "$corpus"
done

mib=1048576
limit=$((512 * mib))
# The most a fresh cgroup holds beside the program when it starts: the
# shell that moved into it and exec'd the program.
slack=$((16 * mib))
# A cgroup for each program, and one nested in it with a larger limit:
# what the kernel still charges a cgroup after a run ends counts against
# the next run's budget there.
make_cgroups() {
  cg=$folder/gabblor_budget_$$_$1
  mkdir "$cg" 2>/dev/null || skip "cannot make a cgroup in $folder"
  echo $limit >"$cg/$limit_file" || skip "cannot set $cg/$limit_file"
  mkdir "$cg/inner" && echo $((2 * limit)) >"$cg/inner/$limit_file" || skip "cannot make a nested cgroup in $cg"
}

# Runs $2 on the corpus in cgroup $1 ("" for none) with the environment
# after it; the text in $scratch/out, the error stream in $scratch/err.
run_in() {
  group=$1
  program=$2
  shift 2
  sh -c '[ -z "$1" ] || echo $$ >"$1/cgroup.procs" || exit 99; shift; exec env -u GABBLOR_MEMORY "$@"' sh "$group" \
    GABBLOR_SEED=36 GABBLOR_STAGES=1 "$@" "$program" "$corpus" "$scratch/out" >/dev/null 2>"$scratch/err"
}

# The budget's bytes and source from the error stream, as "BYTES SOURCE".
budget_of() {
  sed -n 's/^gabblor[12]: budget \([0-9]*\) bytes ([^)]*), from \(.*\)$/\1 \2/p' "$scratch/err"
}

status=0
for program in "$gabblor1" "$gabblor2"; do
  name=$(basename "$program")
  make_cgroups "$name"
  run_in "" "$program" || { fail "$name outside: status $?"; continue; }
  cp "$scratch/out" "$scratch/outside"
  for group in "$cg" "$cg/inner"; do
    where=${group#"$folder"/}
    run_in "$group" "$program" || { fail "$name in $where: status $?"; cat "$scratch/err"; continue; }
    cmp -s "$scratch/out" "$scratch/outside" || fail "$name in $where: not the text of the same seed outside"
    got=$(budget_of)
    bytes=${got%% *}
    from=${got#* }
    if [ -z "$got" ]; then
      fail "$name in $where: no budget line in: $(cat "$scratch/err")"
    elif [ "$from" != "$source" ]; then
      fail "$name in $where: budget from \"$from\", not \"$source\""
    elif [ "$bytes" -gt $limit ] || [ "$bytes" -lt $((limit - slack)) ]; then
      fail "$name in $where: budget $bytes bytes, not within $slack of the limit $limit"
    else
      echo "$name in $where: budget $bytes bytes, from $from"
    fi
  done
  run_in "$cg" "$program" GABBLOR_MEMORY=100M || fail "$name with GABBLOR_MEMORY: status $?"
  [ "$(budget_of)" = "$((100 * mib)) GABBLOR_MEMORY" ] || fail "$name with GABBLOR_MEMORY: $(budget_of)"

  # A build larger than the limit belongs here: a corpus several times the
  # cgroup's limit, built inside it with no GABBLOR_MEMORY, must end with
  # status 0 and the text of the unbounded build outside, its spill's
  # files gone after. It waits for the build that spills its records.
done
exit $status
