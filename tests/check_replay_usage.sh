#!/bin/sh
# How signals-check takes an order to replay that it cannot use:
#   check_replay_usage.sh SIGNALS_CHECK
# Without exactly one program it is a usage error (status 2), and so is an
# order it cannot read, said with how an order is written.
checker=$1

"$checker" --replay 'parent held before sigsuspend#1' >/dev/null 2>&1
status=$?
if [ "$status" -ne 2 ]; then
  echo "--replay without a program: status $status, 2 expected"
  exit 1
fi
"$checker" relay snooze --replay 'parent held before sigsuspend#1' >/dev/null 2>&1
status=$?
if [ "$status" -ne 2 ]; then
  echo "--replay with two programs: status $status, 2 expected"
  exit 1
fi
output=$("$checker" relay --replay 'parent waits a little' 2>&1)
status=$?
case $output in
*"the order cannot be read"*) ;;
*) status=0 ;;
esac
if [ "$status" -ne 2 ]; then
  echo "--replay of an order that cannot be read: status $status, 2 and the reason expected"
  printf '%s\n' "$output"
  exit 1
fi
echo "usage errors and unreadable orders are refused"
