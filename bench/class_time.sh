#!/bin/sh
# What checking a class costs: one build against eight, each checked by two
# signals-checks (the one before a change and the one after), alternately,
# so that both see the same load. Each line: which, how many builds, wall
# seconds, process starts (fork, clone; threads too) and execs, CPU seconds,
# as perf counts them for the whole run.
#   class_time.sh OLD_SIGNALS_CHECK NEW_SIGNALS_CHECK PROGRAMS_DIR [ROUNDS]
# PROGRAMS_DIR holds the five programs; the class is eight copies of it
# (the same work in every build), checked at the default --jobs.
# Needs perf (linux-perf); run it on a machine as idle as can be, and say
# its load (uptime) with the figures.
set -eu
old=$1
new=$2
programs=$3
rounds=${4:-2}
class=$(mktemp -d)
trap 'rm -rf "$class"' EXIT
for name in ada brian chen dana emil fay gus hana; do
  mkdir "$class/$name"
  for program in unstoppable relay snooze launcher fibonacci; do
    cp "$programs/$program" "$class/$name/$program"
  done
done

measure() {
  which=$1
  checker=$2
  builds=$3
  shift 3
  set --
  for name in ada brian chen dana emil fay gus hana; do
    [ $# -lt $((builds * 2)) ] && set -- "$@" --bin "$class/$name"
  done
  start=$(date +%s.%N)
  perf stat -x, -e sched:sched_process_fork,sched:sched_process_exec,task-clock -o "$class/perf" -- \
    "$checker" "$@" >"$class/out" 2>&1 || true
  end=$(date +%s.%N)
  forks=$(grep sched_process_fork "$class/perf" | cut -d, -f1)
  execs=$(grep sched_process_exec "$class/perf" | cut -d, -f1)
  cpu=$(grep task-clock "$class/perf" | cut -d, -f1)
  verdicts=$(grep -c -E '^(PASS|FAIL|NOTE|SKIP)  ' "$class/out" || true)
  printf '%s %s build(s): %.1f s wall, %s forks, %s execs, %.1f s CPU, %s results; load %s\n' "$which" "$builds" \
    "$(echo "$end - $start" | bc)" "$forks" "$execs" "$(echo "$cpu / 1000" | bc -l)" "$verdicts" \
    "$(cut -d' ' -f1 /proc/loadavg)"
}

round=1
while [ "$round" -le "$rounds" ]; do
  measure old "$old" 1
  measure new "$new" 1
  measure old "$old" 8
  measure new "$new" 8
  round=$((round + 1))
done
