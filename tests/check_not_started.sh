#!/bin/sh
# A check that signals-check itself cannot start is not run, and the run
# goes on with the others to its report:
#   check_not_started.sh SIGNALS_CHECK BIN_DIR
# TMPDIR is a file system of its own (tmpfs, in a mount namespace of the
# test's) with room for only so many files: the fewest with which
# signals-check can still copy the build leave none for a folder of each
# check. Then each of the two checks asked for is reported not run, with
# why, and the build is incomplete (status 3), neither passed nor failed.
checker=$1
bin=$2

build=$(mktemp -d)
trap 'rm -rf "$build"' EXIT
cp "$bin/unstoppable" "$bin/snooze" "$build/"
if [ "$(id -u)" -eq 0 ]; then unshare="unshare -m"; else unshare="unshare -rm"; fi

why="not run: signals-check could not start the check: making its folder"
files=1
while [ "$files" -le 32 ]; do
  # shellcheck disable=SC2016 # expanded by the inner shell
  output=$($unshare sh -c '
    room=$(mktemp -d) && mount -t tmpfs -o "nr_inodes=$1" tmpfs "$room" || exit 99
    TMPDIR=$room "$2" --bin "$3" --only "failed handler installation is reported" unstoppable snooze 2>&1
    status=$?; umount "$room"; rmdir "$room"; exit $status' sh "$files" "$checker" "$build")
  status=$?
  [ "$status" -eq 99 ] && { echo "no tmpfs of the test's own could be mounted"; exit 1; }
  case $output in
  *"cannot copy"* | *"copies of the builds"* | *"a copy of the builds"*) files=$((files + 1)); continue ;;
  esac
  skipped=$(printf '%s\n' "$output" | grep -c "^SKIP  ")
  told=$(printf '%s\n' "$output" | grep -c "$why")
  if [ "$status" -ne 3 ] || [ "$skipped" -ne 2 ] || [ "$told" -ne 2 ]; then
    printf 'room for %s files: status %s (3 expected), %s check(s) not run and %s told why (2 expected):\n' \
      "$files" "$status" "$skipped" "$told"
    printf '%s\n' "$output"
    exit 1
  fi
  echo "both checks reported not run, with why; the build incomplete"
  exit 0
done
echo "the build could not be copied with room for 32 files"
exit 1
