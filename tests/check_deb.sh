#!/bin/sh
# Builds signals-check alone as the checker preset does, packs it with
# `cpack -G DEB`, and checks the package as a teacher would install it: it
# holds signals-check, its checks, its fault library and its manual page,
# under /usr, and nothing of the programs; it declares a dependency on the
# package of every shared library its binaries need; unpacked into a root
# of its own (dpkg-deb -x, so that nothing of this machine changes), it
# finds its checks there and passes this suite's build.
#   check_deb.sh SOURCE_DIR BUILD_DIR CXX_COMPILER
for tool in dpkg-deb dpkg-shlibdeps cpack; do
  command -v "$tool" >/dev/null || { echo "no $tool (Debian: apt-get install dpkg-dev cmake)"; exit 77; }
done
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
if ! { cmake -S "$1" -B "$work/build" -DCMAKE_CXX_COMPILER="$3" -DCMAKE_BUILD_TYPE= -DSIGNALS_CHECKER_ONLY=ON \
         -DSIGNALS_TESTS=OFF -DSIGNALS_BENCH=OFF &&
       cmake --build "$work/build" -j 2 &&
       (cd "$work/build" && cpack -G DEB); } >"$work/log" 2>&1; then
  cat "$work/log"
  exit 1
fi
deb=$(ls "$work/build"/signals-check_*.deb) || { echo "no package made"; exit 1; }
[ "$(dpkg-deb -f "$deb" Package)" = signals-check ] || { echo "the package is not signals-check"; exit 1; }
depends=$(dpkg-deb -f "$deb" Depends)
dpkg-deb -x "$deb" "$work/root" || exit 1
for file in usr/bin/signals-check usr/libexec/signals-check/checks usr/libexec/signals-check/libfault.so \
            usr/libexec/signals-check/worker_stub usr/share/man/man1/signals-check.1; do
  [ -f "$work/root/$file" ] || { echo "missing /$file in the package"; exit 1; }
done
for program in unstoppable relay snooze launcher fibonacci worker; do
  [ ! -e "$work/root/usr/bin/$program" ] || { echo "$program is in the package"; exit 1; }
done
# Every library the binaries load comes from a package named in Depends.
for binary in usr/bin/signals-check usr/libexec/signals-check/checks usr/libexec/signals-check/libfault.so; do
  for library in $(ldd "$work/root/$binary" | awk '/=> \// { print $3 }'); do
    package=$(dpkg -S "$(readlink -f "$library")" 2>/dev/null | head -n 1 | cut -d: -f1)
    [ -n "$package" ] || package=$(dpkg -S "$library" 2>/dev/null | head -n 1 | cut -d: -f1)
    [ -n "$package" ] || { echo "no package holds $library, which $binary loads"; exit 1; }
    printf '%s\n' "$depends" | tr ',' '\n' | grep -q "^ *$package\( \|$\)" ||
      { echo "$binary loads $library of $package, which Depends ($depends) does not name"; exit 1; }
  done
done
for package in libseccomp2 libstdc++6; do
  printf '%s\n' "$depends" | grep -q "$package" || { echo "Depends ($depends) does not name $package"; exit 1; }
done
out=$("$work/root/usr/bin/signals-check" --bin "$2/bin" --only "with status one" snooze) ||
  { printf '%s\n' "$out"; exit 1; }
printf '%s\n' "$out" | grep -q '^[1-9][0-9]* passed, 0 failed$' || { printf '%s\n' "$out"; exit 1; }
out=$("$work/root/usr/bin/signals-check" --bin "$2/bin" --only "failed handler installation is reported" snooze) ||
  { printf '%s\n' "$out"; exit 1; }
printf '%s\n' "$out" | grep -q '^1 passed, 0 failed$' || { printf '%s\n' "$out"; exit 1; }
echo "packed as $(basename "$deb"), depending on $depends; unpacked, it passes this suite's build"
