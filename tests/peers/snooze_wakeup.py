#!/usr/bin/python3
# snooze in Python on set_wakeup_fd: the wake-up pipe is set before the
# alarm is armed, so an alarm that rings before the wait leaves its byte
# in the pipe, and select finds it there.
import os
import re
import select
import signal
import sys


def seconds(text):
    """The number as atoi reads it, or None beyond an int."""
    found = re.match(r"[ \t\n\v\f\r]*([+-]?[0-9]+)", text)
    number = int(found.group(1)) if found else 0
    return number if -2**31 <= number < 2**31 else None


def main():
    if len(sys.argv) != 2:
        print(f"Usage: {sys.argv[0]} seconds")
        return 1
    number = seconds(sys.argv[1])
    if number is None or number <= 0:
        return 1
    reading, writing = os.pipe()
    os.set_blocking(writing, False)
    signal.set_wakeup_fd(writing)
    try:
        signal.signal(signal.SIGALRM, lambda sig, frame: None)
    except OSError as error:
        sys.stderr.write(f"change signal handler failed: {error.strerror}\n")
        return 1
    signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGALRM})
    signal.alarm(number)
    while True:
        select.select([reading], [], [])
        if signal.SIGALRM in os.read(reading, 64):
            break
    print("Che bella dormita!")
    return 0


if __name__ == "__main__":
    sys.exit(main())
