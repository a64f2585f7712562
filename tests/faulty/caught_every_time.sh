#!/bin/sh
# Runs signals-check against one faulty variant several times in a row and
# fails unless every run fails the variant on the check meant for it:
#   caught_every_time.sh SIGNALS_CHECK BIN_DIR PROGRAM CHECK_WORDS RUNS [nobody]
# With "nobody", signals-check runs as user 65534 (setpriv), which only root
# can do: run otherwise, it says so and ends with 77 (skipped), the run as
# this ordinary user being the test beside it.
# CHECK_WORDS selects the check (--only) and must appear, in a line starting
# with "FAIL  PROGRAM", in the report of every run; each run must also end
# with status 1. A check of advice never fails a build: its line starts with
# "NOTE  PROGRAM" instead, and the run, with nothing else asked, ends with 0.
checker=$1
bin=$2
program=$3
words=$4
runs=$5
as=

# Copies signals-check, its checks and the programs into a temporary folder
# that every user may enter, and runs from there: the build tree may lie in
# a folder that only its owner can enter (a clone in a private temporary
# folder, say). The folder is removed as the script ends, also on a failure
# or an interrupt.
run_within_reach() {
  copy=$(mktemp -d) || exit 1
  trap 'rm -rf "$copy"' EXIT
  trap 'exit 1' HUP INT TERM
  chmod 755 "$copy" && mkdir "$copy/bin" "$copy/programs" &&
    cp "$checker" "$copy/bin/" && cp -R "$(dirname "$checker")/../libexec" "$copy/" &&
    cp -R "$bin" "$copy/programs/" && cd "$copy" || exit 1
  checker=$copy/bin/$(basename "$checker")
  bin=$copy/programs/$(basename "$bin")
}

if [ "${6:-}" = nobody ]; then
  if [ "$(id -u)" -ne 0 ] || [ ! -x /usr/bin/setpriv ]; then
    echo "not run as nobody: the tests do not run as root (or there is no setpriv)"
    exit 77
  fi
  as="/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups --"
  run_within_reach
fi

run=1
while [ "$run" -le "$runs" ]; do
  output=$($as "$checker" --bin "$bin" --only "$words" "$program" 2>&1)
  status=$?
  caught=no
  while IFS= read -r line; do
    case $line in
    "FAIL  $program"*"$words"*) [ "$status" -eq 1 ] && caught=yes ;;
    "NOTE  $program"*"$words"*"[advice]") [ "$status" -eq 0 ] && caught=yes ;;
    esac
  done <<END
$output
END
  if [ "$caught" != yes ]; then
    printf 'run %s of %s: signals-check ended with status %s and did not catch %s on "%s"\n' \
      "$run" "$runs" "$status" "$program" "$words"
    printf '%s\n' "$output"
    exit 1
  fi
  run=$((run + 1))
done
echo "caught in $runs of $runs runs: $program, $words"
