#!/bin/sh
# A correct relay too slow for the time a check has (each run starts 3.5 s
# late, as on a very busy machine) is passed, never failed: the check makes
# the runs it has time for, says how many it left as not checked, and the
# report ends by calling the verdict weak and saying what to do; the JUnit
# report says the same:
#   check_weak_verdict.sh SIGNALS_CHECK RELAY
checker=$1
relay=$2

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$relay" "$dir/relay.real"
# It waits and becomes the relay without a process of its own: every
# process a relay starts is counted as its children.
cat >"$dir/relay" <<'SCRIPT'
#!/usr/bin/python3
import os, sys, time
time.sleep(3.5)
os.execv(os.path.join(os.path.dirname(os.path.abspath(sys.argv[0])), "relay.real"), sys.argv)
SCRIPT
chmod 755 "$dir/relay"

output=$("$checker" --bin "$dir" --junit "$dir/report.xml" --only 'ctrl c has no effect on any' relay 2>&1)
status=$?
fail() {
  echo "$1"
  printf '%s\n' "$output"
  exit 1
}
[ "$status" -eq 0 ] || fail "signals-check ended with status $status, 0 expected"
printf '%s\n' "$output" | grep -q '^PASS  relay       ctrl c has no effect on any' || fail "no PASS for the check"
printf '%s\n' "$output" | grep -Eq '^      not checked: [0-9]+ of the 20 runs: the first [0-9]+ took the 30 s this check has$' ||
  fail "no count of the runs left"
printf '%s\n' "$output" | tail -n 2 | head -n 1 | grep -q '^weak verdict: 1 check(s) made fewer than half their runs' ||
  fail "no weak verdict among the last lines"
printf '%s\n' "$output" | tail -n 1 | grep -q -- '--timeout-multiplier' || fail "no word on what to do"
grep -q 'weak verdict: it made [0-9]* of its 20 runs' "$dir/report.xml" || fail "no weak verdict in the JUnit report"
echo "a slow correct relay passes with a weak verdict"
