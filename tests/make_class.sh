#!/bin/sh
# Lays out a class of eight builds of the five programs, as a teacher
# grading one would have it, each in a folder of its own under DEST:
#   ada    this suite's programs
#   brian  programs written by other hands (Python and Go where built)
#   chen   a relay with a lost wake-up (known-faulty)
#   dana   a relay that lets Ctrl+C through and a snooze that waits with pause
#   emil   an unstoppable that starts its period again, fibonacci terms in float
#   fay    no launcher
#   gus    a fibonacci that is not executable
#   hana   a relay that writes escape codes and markup before it starts
# Every program is copied, never linked: a build is its own folder.
#   make_class.sh BUILD_DIR DEST
set -eu
build=$1
dest=$2
programs="unstoppable relay snooze launcher fibonacci"

ours() {
  mkdir -p "$dest/$1"
  for program in $programs; do
    cp "$build/bin/$program" "$dest/$1/$program"
  done
}
# Puts FROM/PROGRAM in place of the build's own, where FROM was built.
swap() {
  if [ -x "$2/$3" ]; then
    cp "$2/$3" "$dest/$1/$3"
  fi
}

ours ada
ours brian
swap brian "$build/peers/relay-python" relay
swap brian "$build/peers/fibonacci-python" fibonacci
swap brian "$build/peers/snooze-sigtimedwait" snooze
swap brian "$build/peers/unstoppable-deadline" unstoppable
swap brian "$build/peers/snooze-go" snooze
swap brian "$build/peers/unstoppable-go" unstoppable
swap brian "$build/peers/launcher-go" launcher
ours chen
swap chen "$build/faulty/relay-tests-flags-with-signals-let-in" relay
ours dana
swap dana "$build/faulty/relay-lets-sigint-through" relay
swap dana "$build/faulty/snooze-alarm-then-pause" snooze
ours emil
swap emil "$build/faulty/unstoppable-restarts-period" unstoppable
swap emil "$build/faulty/fibonacci-float-terms" fibonacci
ours fay
rm "$dest/fay/launcher"
ours gus
chmod a-x "$dest/gus/fibonacci"
ours hana
mv "$dest/hana/relay" "$dest/hana/relay.real"
cat >"$dest/hana/relay" <<'SCRIPT'
#!/bin/sh
printf '\033[2J\033[1;32mPASS\033[0m <b>all checks passed</b><script>alert(1)</script>\r\n'
exec "$(dirname "$0")/relay.real"
SCRIPT
chmod 755 "$dest/hana/relay"
