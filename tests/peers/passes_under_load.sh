#!/bin/sh
# Runs signals-check against one correct implementation on a small, busy
# machine: signals-check and everything it starts pinned to two CPUs, with
# a busy loop on each of them, several times in a row. Every run must pass
# (status 0): a slow machine may leave parts of checks not checked, and the
# report must then say so, but it never fails a correct program:
#   passes_under_load.sh SIGNALS_CHECK BIN_DIR PROGRAM RUNS
checker=$1
bin=$2
program=$3
runs=$4

# The first two CPUs this test may use.
allowed=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/$$/status)
cpus=$(echo "$allowed" | tr ',' '\n' | while IFS=- read -r first last; do seq "$first" "${last:-$first}"; done |
  head -n 2 | paste -sd, -)
loops=
for cpu in $(echo "$cpus" | tr ',' ' '); do
  taskset -c "$cpu" sh -c 'while :; do :; done' &
  loops="$loops $!"
done
trap 'kill $loops 2>/dev/null' EXIT INT TERM

run=1
while [ "$run" -le "$runs" ]; do
  output=$(taskset -c "$cpus" "$checker" --bin "$bin" "$program" 2>&1)
  status=$?
  if [ "$status" -ne 0 ]; then
    printf 'run %s of %s on CPUs %s beside two busy loops: signals-check ended with status %s on %s\n' \
      "$run" "$runs" "$cpus" "$status" "$bin"
    printf '%s\n' "$output"
    exit 1
  fi
  run=$((run + 1))
done
printf '%s\n' "$output" | grep -E '^(weak verdict|for a full verdict|[0-9]+ passed)'
echo "passed in $runs of $runs runs on CPUs $cpus beside two busy loops: $bin"
