#!/usr/bin/env python3
"""How true the progress line's estimate of the time left is: runs
signals-check on a pseudo-terminal, as a person watching it would, reads
each progress line as it is drawn, and, once the run has ended, sets each
estimate beside the time that was really left then. From the first build
checked on, it says how often the estimate was within 2x of the real time
left, and the lowest and highest ratio, with a line per ten per cent of
the run; where less than 10 s was left, "less than 5 s" and "about 5 s"
count as right.
    estimate_log.py [--log FILE] -- SIGNALS_CHECK ARGS...
"""
import os
import pty
import re
import select
import sys
import time

LINE = re.compile(rb"\[(\d+) of (\d+) builds checked[^\]]*?; (less than 5 s left|about (\d+) (s|min) left)\]")


def watch(command):
    """(seconds since start, builds checked, estimate in s) of each line drawn, and the run's length."""
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp(command[0], command)
    began = time.monotonic()
    seen, pending = [], b""
    while True:
        ready, _, _ = select.select([fd], [], [], 1)
        if not ready:
            continue
        try:
            chunk = os.read(fd, 1 << 16)
        except OSError:
            break
        if not chunk:
            break
        now = time.monotonic() - began
        pending += chunk
        for match in LINE.finditer(pending):
            if match.group(4) is None:
                left = 2.5
            else:
                left = int(match.group(4)) * (60 if match.group(5) == b"min" else 1)
            # The line is drawn again with each line of the report: one
            # estimate a quarter of a second is enough.
            if not seen or now - seen[-1][0] >= 0.25:
                seen.append((now, int(match.group(1)), left))
        pending = pending[-400:]
    os.waitpid(pid, 0)
    return seen, time.monotonic() - began


def main():
    args = sys.argv[1:]
    log = None
    if args[:1] == ["--log"]:
        log, args = args[1], args[2:]
    if args[:1] == ["--"]:
        args = args[1:]
    seen, total = watch(args)
    rows, good = [], 0
    for at, done, left in seen:
        if done < 1:
            continue
        real = total - at
        ratio = left / real if real > 0 else float("inf")
        right = 0.5 <= ratio <= 2 or (real < 10 and left <= 5)
        good += right
        rows.append((at, done, left, real, ratio, right))
    if log:
        with open(log, "w", encoding="utf-8") as out:
            for row in rows:
                out.write("%.1f s: %d done, estimate %.0f s, real %.1f s, ratio %.2f%s\n" %
                          (row[0], row[1], row[2], row[3], row[4], "" if row[5] else "  (outside 2x)"))
    print("run: %.1f s; %d estimates after the first build, %d within 2x (%.0f %%)" %
          (total, len(rows), good, 100.0 * good / max(1, len(rows))))
    judged = [r for r in rows if r[3] >= 10]
    if judged:
        print("ratio where 10 s or more was left: lowest %.2f, highest %.2f" %
              (min(r[4] for r in judged), max(r[4] for r in judged)))
    for tenth in range(10):
        part = [r for r in rows if tenth / 10 <= r[0] / total < (tenth + 1) / 10]
        if part:
            print("%3d-%3d %%: ratio %.2f to %.2f" % (tenth * 10, tenth * 10 + 10, min(r[4] for r in part),
                                                       max(r[4] for r in part)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
