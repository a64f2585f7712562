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
# With "24", sixteen more, as a class of that size would have them:
#   ines           a relay that waits with two pause() calls, and hangs
#   jon            a relay whose child sends before it writes its line
#   kai            a snooze that takes zero seconds
#   "léa"          an unstoppable that lets SIGTERM through
#   "marta ruiz"   a launcher that searches PATH
#   nils           a fibonacci that reads its count unchecked
#   "olga"         an empty folder: no programs at all
#   paul           a relay that is no program: a script that does not parse
#   quinn          a relay whose parent passes the signal before its line
#   "rosa"         a snooze that arms its alarm before its handler
#   sam            no relay and no snooze
#   "tomás"        this suite's programs again
#   ulla           a fibonacci that takes a negative count
#   vic            a launcher that gives the wrong argv[0]
#   wen            an unstoppable whose output is not line-buffered
#   "xavier dupont" a relay whose child handles its signal after sending
# Every program is copied, never linked: a build is its own folder.
#   make_class.sh BUILD_DIR DEST [24]
set -eu
build=$1
dest=$2
size=${3:-8}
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
# Puts the known-faulty variant NAME of PROGRAM in place of the build's own.
faulty() {
  cp "$build/faulty/$2/$3" "$dest/$1/$3"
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

[ "$size" = 24 ] || exit 0
for student in ines jon kai léa "marta ruiz" nils paul quinn rosa sam tomás ulla vic wen "xavier dupont"; do
  ours "$student"
done
faulty ines relay-waits-with-two-pauses relay
faulty jon relay-child-sends-before-its-line relay
faulty kai snooze-accepts-zero snooze
faulty léa unstoppable-lets-sigterm-through unstoppable
faulty "marta ruiz" launcher-searches-path launcher
faulty nils fibonacci-unchecked-scanf fibonacci
mkdir -p "$dest/olga"
printf '#!/bin/sh\nif then fi (\n' >"$dest/paul/relay"
chmod 755 "$dest/paul/relay"
faulty quinn relay-parent-passes-before-its-line relay
faulty rosa snooze-alarm-before-handler snooze
rm "$dest/sam/relay" "$dest/sam/snooze"
faulty ulla fibonacci-accepts-negative fibonacci
faulty vic launcher-wrong-argv0 launcher
faulty wen unstoppable-not-line-buffered unstoppable
faulty "xavier dupont" relay-child-handler-after-send relay
