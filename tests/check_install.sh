#!/bin/sh
# Installs the build tree $1 into a fresh prefix and checks that each program
# and its manual page are there.
prefix=$(mktemp -d) || exit 1
trap 'rm -rf "$prefix"' EXIT
cmake --install "$1" --prefix "$prefix" >/dev/null || exit 1
for program in unstoppable relay snooze launcher fibonacci; do
  [ -x "$prefix/bin/$program" ] || { echo "missing bin/$program"; exit 1; }
  [ -f "$prefix/share/man/man1/$program.1" ] || { echo "missing share/man/man1/$program.1"; exit 1; }
done
