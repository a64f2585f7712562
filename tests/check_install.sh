#!/bin/sh
# Installs the build tree $1 into a fresh prefix and checks that each program
# and its manual page are there, and that the installed signals-check finds
# its checks and the installed programs.
prefix=$(mktemp -d) || exit 1
trap 'rm -rf "$prefix"' EXIT
cmake --install "$1" --prefix "$prefix" >/dev/null || exit 1
for program in unstoppable relay snooze launcher fibonacci signals-check; do
  [ -x "$prefix/bin/$program" ] || { echo "missing bin/$program"; exit 1; }
  [ -f "$prefix/share/man/man1/$program.1" ] || { echo "missing share/man/man1/$program.1"; exit 1; }
done
for file in checks libfault.so worker_stub; do
  [ -f "$prefix/libexec/signals-check/$file" ] || { echo "missing libexec/signals-check/$file"; exit 1; }
done
out=$("$prefix/bin/signals-check" --only "is printed with the name as typed" snooze) || { printf '%s\n' "$out"; exit 1; }
printf '%s\n' "$out" | grep -q '^4 passed, 0 failed$' || { printf '%s\n' "$out"; exit 1; }
