#!/bin/sh
# Runs signals-check against one correct implementation several times in a
# row and fails unless every run passes it (notes on advice, and checks not
# run, are allowed):
#   passes_every_time.sh SIGNALS_CHECK BIN_DIR PROGRAM RUNS
checker=$1
bin=$2
program=$3
runs=$4

run=1
while [ "$run" -le "$runs" ]; do
  output=$("$checker" --bin "$bin" "$program" 2>&1)
  status=$?
  if [ "$status" -ne 0 ]; then
    printf 'run %s of %s: signals-check ended with status %s on %s\n' "$run" "$runs" "$status" "$bin"
    printf '%s\n' "$output"
    exit 1
  fi
  run=$((run + 1))
done
printf '%s\n' "$output" | tail -n 2
echo "passed in $runs of $runs runs: $bin"
