#!/bin/sh
# Installs the build tree $1 into a fresh prefix and checks that each program
# and its manual page are there, and that the installed signals-check finds
# its checks and the installed programs. Then builds signals-check alone
# (SIGNALS_CHECKER_ONLY: no programs, no tests) from the sources $2 again
# with compiler $3 and the install's folders laid out another way, installs
# that, moves the whole install elsewhere, and checks that only
# signals-check's own files are there and that it still finds its checks and
# fault library, relative to itself.
#   check_install.sh BUILD_DIR SOURCE_DIR CXX_COMPILER
prefix=$(mktemp -d) || exit 1
other=$(mktemp -d) || exit 1
trap 'rm -rf "$prefix" "$other"' EXIT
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

# signals-check alone, in another layout: its whole build is what the
# install holds. Built without debugging information, which only slows the
# build down.
if ! { cmake -S "$2" -B "$other/build" -DCMAKE_CXX_COMPILER="$3" -DCMAKE_BUILD_TYPE= -DSIGNALS_CHECKER_ONLY=ON \
         -DSIGNALS_TESTS=OFF -DCMAKE_INSTALL_BINDIR=tools -DCMAKE_INSTALL_LIBEXECDIR=lib/odd &&
       cmake --build "$other/build" -j 2 &&
       cmake --install "$other/build" --prefix "$other/first"; } >"$other/log" 2>&1; then
  cat "$other/log"
  exit 1
fi
mv "$other/first" "$other/moved" || exit 1
for file in tools/signals-check lib/odd/signals-check/checks lib/odd/signals-check/libfault.so \
            share/man/man1/signals-check.1; do
  [ -f "$other/moved/$file" ] || { echo "missing $file in the other layout"; exit 1; }
done
for program in unstoppable relay snooze launcher fibonacci worker; do
  if [ -e "$other/moved/tools/$program" ] || [ -e "$other/build/bin/$program" ]; then
    echo "$program built or installed with signals-check alone"
    exit 1
  fi
done
[ ! -e "$other/moved/libexec" ] || { echo "libexec/ made in the other layout"; exit 1; }
# The fault checks need the fault library: they pass only if it is found.
out=$("$other/moved/tools/signals-check" --bin "$prefix/bin" --only "failed handler installation is reported" snooze) ||
  { printf '%s\n' "$out"; exit 1; }
printf '%s\n' "$out" | grep -q '^1 passed, 0 failed$' || { printf '%s\n' "$out"; exit 1; }
echo "installed and found in both layouts"
