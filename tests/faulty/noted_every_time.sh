#!/bin/sh
# Runs signals-check against one variant that makes a choice left open to
# the programs, several times in a row, and fails unless every run notes it
# on the advice check meant for it and passes it all the same:
#   noted_every_time.sh SIGNALS_CHECK BIN_DIR PROGRAM CHECK_WORDS RUNS
# CHECK_WORDS selects the check (--only) and must appear, in a line starting
# with "NOTE  PROGRAM", in the report of every run; each run must end with
# status 0.
checker=$1
bin=$2
program=$3
words=$4
runs=$5

run=1
while [ "$run" -le "$runs" ]; do
  output=$("$checker" --bin "$bin" --only "$words" "$program" 2>&1)
  status=$?
  noted=no
  while IFS= read -r line; do
    case $line in
    "NOTE  $program"*"$words"*) noted=yes ;;
    esac
  done <<END
$output
END
  if [ "$status" -ne 0 ] || [ "$noted" != yes ]; then
    printf 'run %s of %s: signals-check ended with status %s and %s note %s on "%s"\n' \
      "$run" "$runs" "$status" "$([ "$noted" = yes ] && echo did || echo did not)" "$program" "$words"
    printf '%s\n' "$output"
    exit 1
  fi
  run=$((run + 1))
done
echo "noted in $runs of $runs runs: $program, $words"
