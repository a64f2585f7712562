#!/usr/bin/env bash
# Builds the programs, signals-check and the tests, and runs every test
# (cmake --workflow --preset default). First it installs the Debian packages
# that the tests need and this machine lacks: with apt-get as root, or through
# sudo where sudo needs no password. Where it can do neither, it prints the
# one command to run and exits with status 1 before building anything, so a
# run is never half a run.
set -euo pipefail
cd "$(dirname "$0")"

# Each package and what needs it.
needed=(
  cmake make g++             # the build
  bsdutils                   # script: the programs on a terminal of their own
  libgtest-dev               # the tests, and signals-check's checks
  nlohmann-json3-dev         # signals-check's results
  libssl-dev                 # signals-check's signed results (HMAC-SHA256)
  libseccomp-dev             # signals-check's sandbox and holds
  libbenchmark-dev           # the benchmarks
  groff-base                 # the manual pages' tests
  patch                      # the known-faulty variants
  dpkg-dev                   # dpkg-shlibdeps: the Debian package's dependencies
  python3                    # the teacher's, page and recipes tests
  golang-go                  # the Go peers
  valgrind                   # fibonacci's unset count, under memcheck
  chromium fonts-dejavu-core # the class page in a real browser
)

missing=()
for package in "${needed[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done

if ((${#missing[@]})); then
  if ! command -v apt-get >/dev/null; then
    echo "test.sh: missing: ${missing[*]}; this machine has no apt-get: install them, then run bash test.sh again" >&2
    exit 1
  fi
  if [ "$(id -u)" -eq 0 ]; then
    as_root=()
  elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
    as_root=(sudo -n)
  else
    printf 'test.sh: missing: %s; install them with\n\n  sudo apt-get update && sudo apt-get install -y --no-install-recommends %s\n\nthen run bash test.sh again\n' \
      "${missing[*]}" "${missing[*]}" >&2
    exit 1
  fi
  echo "test.sh: installing ${missing[*]}"
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

cmake --workflow --preset default
