#!/usr/bin/env bash
# What test.sh does on machines that lack some of its packages:
#   check_setup.sh TEST_SH
# It runs TEST_SH with stand-ins for dpkg-query, apt-get, sudo, id and cmake
# first on PATH, one case a row, and reads what each stand-in was asked.
set -u
test_sh=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The stand-ins log their arguments to $work/log; each case says, through
# the environment, which packages are missing, whose user runs test.sh and
# whether sudo asks for a password.
mkdir "$work/bin"
cat >"$work/bin/dpkg-query" <<'EOF'
#!/bin/sh
for package; do :; done
case " $MISSING " in *" $package "*) exit 1 ;; esac
printf 'install ok installed'
EOF
cat >"$work/bin/apt-get" <<'EOF'
#!/bin/sh
echo "apt-get $*" >>"$LOG"
EOF
cat >"$work/bin/sudo" <<'EOF'
#!/bin/sh
[ "$SUDO" = without-password ] || exit 1
[ "$1" = -n ] && shift
[ "$1" = true ] && exit 0
echo "sudo" >>"$LOG"
exec "$@"
EOF
cat >"$work/bin/id" <<'EOF'
#!/bin/sh
echo "$USER_ID"
EOF
cat >"$work/bin/cmake" <<'EOF'
#!/bin/sh
echo "cmake $*" >>"$LOG"
EOF
chmod +x "$work/bin/"*

# case | missing packages | user id | sudo | status | what the log must hold, in order
cases=(
  "nothing missing|                          |0   |absent          |0|cmake --workflow --preset default"
  "root installs   |nlohmann-json3-dev chromium|0   |absent          |0|apt-get update;apt-get install -y --no-install-recommends nlohmann-json3-dev chromium;cmake --workflow --preset default"
  "sudo installs   |libseccomp-dev            |1000|without-password|0|sudo;apt-get update;sudo;apt-get install -y --no-install-recommends libseccomp-dev;cmake --workflow --preset default"
  "no way to root  |golang-go                 |1000|with-password   |1|"
)

trim() { local s=$1; s=${s#"${s%%[![:space:]]*}"}; printf '%s' "${s%"${s##*[![:space:]]}"}"; }

failures=0
for row in "${cases[@]}"; do
  IFS='|' read -r name missing user sudo status expected <<<"$row"
  name=$(trim "$name") missing=$(trim "$missing") user=$(trim "$user") sudo=$(trim "$sudo")
  : >"$work/log"
  output=$(PATH="$work/bin:$PATH" LOG="$work/log" MISSING="$missing" USER_ID="$user" SUDO="$sudo" \
           bash "$test_sh" 2>&1)
  got=$?
  log=$(paste -sd ';' "$work/log")
  if [ "$got" -ne "$status" ] || [ "$log" != "$expected" ]; then
    printf '%s: status %s (%s expected)\n  asked: %s\n  expected: %s\n  printed: %s\n' \
      "$name" "$got" "$status" "$log" "$expected" "$output"
    failures=$((failures + 1))
  fi
  # Where it cannot install, it says the one command that would, and builds nothing.
  if [ "$status" -ne 0 ]; then
    case $output in
    *"sudo apt-get update && sudo apt-get install -y --no-install-recommends $missing"*) ;;
    *) printf '%s: the command to run is not printed:\n%s\n' "$name" "$output"; failures=$((failures + 1)) ;;
    esac
  fi
done
exit $((failures != 0))
