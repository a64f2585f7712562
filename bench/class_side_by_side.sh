#!/bin/sh
# A class in one run against the same builds as separate signals-checks
# started together, on the same CPUs, alternately, so that both see the
# same load. Each line: which, wall seconds, the load (uptime) as it began;
# "one" also says when the first build's report came, piped, and by when
# half of them had.
#   class_side_by_side.sh SIGNALS_CHECK CLASS_DIR CPUS [ROUNDS] [OUT_DIR]
# CLASS_DIR holds a folder per build (tests/make_class.sh makes one); CPUS
# as taskset takes them ("0-7", "0,1"). OUT_DIR keeps each run's output and
# JSON (one.N.txt, one.N.json, separate.N/), for comparing verdicts.
set -eu
checker=$1
class=$2
cpus=$3
rounds=${4:-3}
out=${5:-$(mktemp -d)}
mkdir -p "$out"

now() { date +%s.%N; }
load() { cut -d' ' -f1 /proc/loadavg; }

one() {
  set --
  for build in "$class"/*/; do
    set -- "$@" --bin "${build%/}"
  done
  begin=$(now)
  before=$(load)
  # Each line stamped as it comes: the first build's report, against the end.
  taskset -c "$cpus" "$checker" --json "$out/one.$round.json" "$@" 2>&1 |
    while IFS= read -r line; do printf '%s %s\n' "$(now)" "$line"; done >"$out/one.$round.txt" || true
  end=$(now)
  # The first report (an empty folder's comes at once) and the middle one.
  reports=$(grep -c ' \[build [0-9]* of [0-9]* checked' "$out/one.$round.txt" || true)
  first=$(grep -m1 ' \[build [0-9]* of [0-9]* checked' "$out/one.$round.txt" | cut -d' ' -f1)
  middle=$(grep ' \[build [0-9]* of [0-9]* checked' "$out/one.$round.txt" | sed -n "$(((reports + 1) / 2))p" |
    cut -d' ' -f1)
  printf 'one       %6.1f s wall, first report at %5.1f s, half of them by %5.1f s; load %s\n' \
    "$(echo "$end - $begin" | bc)" "$(echo "${first:-$end} - $begin" | bc)" "$(echo "${middle:-$end} - $begin" | bc)" \
    "$before"
}

separate() {
  mkdir -p "$out/separate.$round"
  begin=$(now)
  before=$(load)
  n=0
  for build in "$class"/*/; do
    n=$((n + 1))
    taskset -c "$cpus" "$checker" --json "$out/separate.$round/$n.json" --bin "${build%/}" \
      >"$out/separate.$round/$n.txt" 2>&1 &
  done
  wait
  end=$(now)
  printf 'separate  %6.1f s wall; load %s\n' "$(echo "$end - $begin" | bc)" "$before"
}

round=1
while [ "$round" -le "$rounds" ]; do
  one
  separate
  round=$((round + 1))
done
