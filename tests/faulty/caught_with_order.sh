#!/bin/sh
# Runs signals-check's exploration of the signal events against one faulty
# variant several times in a row, and fails unless every run fails the
# variant and shows the order that breaks it ("order: ..."); then runs that
# order again with --replay several times, each of which must fail it again:
#   caught_with_order.sh SIGNALS_CHECK BIN_DIR PROGRAM CHECK_WORDS RUNS REPLAYS [MULTIPLIER]
# MULTIPLIER (default 1) is given as --timeout-multiplier, for a slow checker.
checker=$1
bin=$2
program=$3
words=$4
runs=$5
replays=$6
multiplier=${7:-1}

# The first "order: ..." line of a report, without its indent and label.
order_of() {
  printf '%s\n' "$1" | sed -n 's/^ *order: //p' | head -n 1
}

failed_on() {  # output, words
  printf '%s\n' "$1" | grep -F "FAIL  $program" | grep -qF "$2"
}

order=
run=1
while [ "$run" -le "$runs" ]; do
  output=$("$checker" --bin "$bin" --timeout-multiplier "$multiplier" --only "$words" "$program" 2>&1)
  status=$?
  order=$(order_of "$output")
  if [ "$status" -ne 1 ] || ! failed_on "$output" "$words" || [ -z "$order" ]; then
    printf 'run %s of %s: signals-check ended with status %s; a FAIL on "%s" with an order was expected\n' \
      "$run" "$runs" "$status" "$words"
    printf '%s\n' "$output"
    exit 1
  fi
  run=$((run + 1))
done
echo "caught in $runs of $runs runs: $program, $words; order: $order"

replay=1
while [ "$replay" -le "$replays" ]; do
  output=$("$checker" --bin "$bin" --timeout-multiplier "$multiplier" "$program" --replay "$order" 2>&1)
  status=$?
  if [ "$status" -ne 1 ] || ! failed_on "$output" "$words" || [ "$(order_of "$output")" != "$order" ]; then
    printf 'replay %s of %s of "%s": signals-check ended with status %s; a FAIL with the same order was expected\n' \
      "$replay" "$replays" "$order" "$status"
    printf '%s\n' "$output"
    exit 1
  fi
  replay=$((replay + 1))
done
echo "failed again in $replays of $replays replays"
