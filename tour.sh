#!/usr/bin/env bash
# A guided tour of the programs: builds them, then runs each one with a line
# of narration before every step. It checks what it shows, so it exits
# non-zero if any program misbehaves, and it leaves no process behind.
set -euo pipefail
cd "$(dirname "$0")"

if [ -t 1 ]; then mark=$'\e[1;36m' plain=$'\e[0m'; else mark='' plain=''; fi
say() { printf '\n%s==> %s%s\n' "$mark" "$*" "$plain"; }
fail() { printf '%sTOUR FAILED: %s%s\n' "$mark" "$*" "$plain" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Waits up to $3 seconds for file $1 to hold $2 lines matching $4.
wait_lines() {
  local end=$((SECONDS + $3))
  until [ "$(grep -c -- "$4" "$1" || true)" -ge "$2" ]; do
    [ $SECONDS -lt $end ] || fail "expected $2 line(s) '$4' within $3 s"
    sleep 0.1
  done
}

say "Building (cmake --preset default, cmake --build --preset default)"
cmake --preset default >/dev/null
cmake --build --preset default >/dev/null
bin=$PWD/build/bin

# ---------------------------------------------------------------- unstoppable
say "unstoppable: greets with its PID every 5 s; every blockable signal but SIGINT is blocked"
log=$work/unstoppable.log
"$bin/unstoppable" >"$log" &
pid=$!
pids+=("$pid")
tail -n +1 -f "$log" &
pids+=("$!")
wait_lines "$log" 1 3 "Ciao, io sono un processo in esecuzione ($pid)"

for press in 1 2; do
  sleep 1
  say "Ctrl+C number $press (kill -INT $pid, which is what Ctrl+C sends): it answers and runs on"
  kill -INT "$pid"
  wait_lines "$log" "$press" 3 "Ctrl+C non mi puo' fermare!"
done

say "kill -TERM $pid: blocked, so it stays pending and nothing happens"
kill -TERM "$pid"
wait_lines "$log" 2 8 "Ciao, io sono un processo in esecuzione ($pid)"
kill -0 "$pid" 2>/dev/null || fail "unstoppable ended on SIGTERM"
grep '^ShdPnd' "/proc/$pid/status" | sed 's/^/    pending signals (hex mask): /'

say "kill -KILL $pid: SIGKILL cannot be blocked, and it ends the program"
kill -KILL "$pid"
set +e; { wait "$pid"; } 2>/dev/null; status=$?; set -e
[ "$status" -eq 137 ] || fail "unstoppable: status $status, expected 137 (SIGKILL)"
echo "    ended by SIGKILL (shell status $status)"

say "Tour complete: every program behaved as shown."
