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
  {
    for pid in "${pids[@]}"; do kill -KILL "$pid" || true; done
    wait || true
  } 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Waits up to $3 seconds for file $1 to hold $2 lines matching $4.
wait_lines() {
  local end=$((SECONDS + $3))
  local count
  until count=$(grep -c -- "$4" "$1"); [ "${count:-0}" -ge "$2" ]; do
    [ $SECONDS -lt $end ] || fail "expected $2 line(s) '$4' within $3 s"
    sleep 0.1
  done
}

# The tour needs only what builds and shows the programs; the tests' own
# packages (GoogleTest, groff) are not looked for. Each entry: a command and
# the Debian package that brings it.
missing=() packages=()
for need in cmake:cmake make:make script:bsdutils; do
  command -v "${need%%:*}" >/dev/null || { missing+=("${need%%:*}"); packages+=("${need#*:}"); }
done
command -v "${CXX:-c++}" >/dev/null || command -v g++ >/dev/null || command -v clang++ >/dev/null ||
  { missing+=("a C++ compiler"); packages+=(g++); }
if ((${#missing[@]})); then
  list=$(printf '%s, ' "${missing[@]}")
  fail "missing: ${list%, }; on Debian: apt-get install ${packages[*]}"
fi

# Only the five programs and the sample worker (the target programs), on
# every CPU. build/ is configured without the tests; cmake --workflow
# --preset default turns them back on.
jobs=$(nproc 2>/dev/null || echo 2)
say "Building (cmake --preset tour, cmake --build --preset tour --parallel $jobs)"
cmake --preset tour >/dev/null
cmake --build --preset tour --parallel "$jobs" >/dev/null
bin=$PWD/build/bin

# ---------------------------------------------------------------- unstoppable
say "unstoppable: greets with its PID every 5 s; every blockable signal but SIGINT is blocked"
# It runs on a terminal of its own (script), so that the tour can press
# Ctrl+C on that terminal: the ^C byte goes in through fd 3.
log=$work/unstoppable.log
mkfifo "$work/keys"
script -qfec "$bin/unstoppable" /dev/null <"$work/keys" >"$log" 2>&1 &
terminal=$!
pids+=("$terminal")
exec 3>"$work/keys"
tail -n +1 -f "$log" &
pids+=("$!")
wait_lines "$log" 1 3 "Ciao, io sono un processo in esecuzione"
pid=$(sed -n 's/^Ciao, io sono un processo in esecuzione (\([0-9]*\)).*/\1/p' "$log")
pids+=("$pid")

for press in 1 2; do
  sleep 1
  say "Ctrl+C number $press: it answers and runs on"
  printf '\003' >&3
  wait_lines "$log" "$press" 3 "Ctrl+C non mi puo' fermare!"
done

say "kill -TERM $pid: blocked, so it stays pending and nothing happens"
kill -TERM "$pid"
wait_lines "$log" 2 8 "Ciao, io sono un processo in esecuzione ($pid)"
kill -0 "$pid" 2>/dev/null || fail "unstoppable ended on SIGTERM"
grep '^ShdPnd' "/proc/$pid/status" | sed 's/^/    pending signals (hex mask): /'

say "kill -KILL $pid: SIGKILL cannot be blocked, and it ends the program"
kill -KILL "$pid"
set +e; wait "$terminal"; status=$?; set -e
kill -0 "$pid" 2>/dev/null && fail "unstoppable survived SIGKILL"
echo "    ended by SIGKILL (status $status)"
exec 3>&-

# ---------------------------------------------------------------------- relay
say "relay: a token goes parent -> children -> parent with SIGUSR1 and SIGUSR2"
out=$("$bin/relay") || fail "relay ended with status $?"
printf '%s\n' "$out"
[ "$(printf '%s\n' "$out" | wc -l)" -eq 6 ] || fail "relay wrote other than six lines"
[ "$(tail -n 1 <<<"$out")" = "Both the child processes are terminated" ] || fail "relay: the closing line is not last"

# --------------------------------------------------------------------- snooze
say "snooze 2: arms the alarm timer for 2 s and waits for SIGALRM"
start=$SECONDS
out=$("$bin/snooze" 2) || fail "snooze 2 ended with status $?"
printf '%s\n' "$out"
[ "$out" = "Che bella dormita!" ] || fail "snooze 2 wrote '$out'"
[ $((SECONDS - start)) -ge 1 ] || fail "snooze 2 woke too soon"

say "snooze with no argument: the usage line and status 1"
set +e; out=$("$bin/snooze"); status=$?; set -e
printf '%s\n    status %s\n' "$out" "$status"
[[ $status -eq 1 && $out == "Usage: $bin/snooze seconds" ]] || fail "snooze usage error"

# ------------------------------------------------------------------- launcher
for run in 1 2; do
  say "launcher, run $run (from build/bin): becomes ./worker with two numbers 0-99, keeping its PID"
  out=$(cd "$bin" && sh -c 'echo "launcher PID $$"; exec ./launcher') || fail "launcher ended with status $?"
  printf '%s\n' "$out"
  pid=$(sed -n 's/^launcher PID //p' <<<"$out")
  grep -q "^worker (PID $pid)" <<<"$out" || fail "worker did not keep the launcher's PID"
  grep -Eq '^worker \(PID [0-9]+\) started with 3 arguments: "\./worker" "[0-9]{1,2}" "[0-9]{1,2}"$' <<<"$out" ||
    fail "launcher did not hand over as expected"
done

say "launcher where there is no ./worker: exec fails and says why"
set +e; (cd "$work" && "$bin/launcher"); status=$?; set -e
echo "    status $status"
[ "$status" -eq 1 ] || fail "launcher without worker: status $status"

# ------------------------------------------------------------------ fibonacci
say "fibonacci with 10 on standard input"
out=$(echo 10 | "$bin/fibonacci") || fail "fibonacci 10 ended with status $?"
printf '%s\n' "$out"
[ "$(tail -n 1 <<<"$out")" = "0 1 1 2 3 5 8 13 21 34 " ] || fail "fibonacci 10: wrong series"

say "fibonacci with -1: only the prompt, status 1"
set +e; out=$(echo -1 | "$bin/fibonacci"); status=$?; set -e
printf '%s\n    status %s\n' "$out" "$status"
[ "$status" -eq 1 ] || fail "fibonacci -1: status $status"

say "Tour complete: every program behaved as shown."
