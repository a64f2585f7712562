#!/bin/sh
# A check that signals-check itself cannot start is not run, and the run
# goes on with the others to its report:
#   check_not_started.sh SIGNALS_CHECK BIN_DIR
# With TMPDIR at a folder no one can make a folder in (/proc), no check can
# have a folder of its own: each of the two asked for is reported not run,
# with why, and the build is incomplete (status 3), neither passed nor
# failed.
checker=$1
bin=$2

output=$(TMPDIR=/proc "$checker" --bin "$bin" --only 'failed handler installation is reported' \
  unstoppable snooze 2>&1)
status=$?
why="not run: signals-check could not start the check: making its folder"
skipped=$(printf '%s\n' "$output" | grep -c "^SKIP  ")
told=$(printf '%s\n' "$output" | grep -c "$why")
if [ "$status" -ne 3 ] || [ "$skipped" -ne 2 ] || [ "$told" -ne 2 ]; then
  printf 'status %s (3 expected), %s check(s) not run and %s told why (2 expected):\n' \
    "$status" "$skipped" "$told"
  printf '%s\n' "$output"
  exit 1
fi
echo "both checks reported not run, with why; the build incomplete"
