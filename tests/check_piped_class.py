#!/usr/bin/env python3
"""A class checked in one run with its output piped, as a CI log has it:
each build's report comes whole as soon as that build is done, the builds
done one after another over the run, those given first first; not every
report together at the run's end. Each line is read as it comes, against
a deadline.

    check_piped_class.py SIGNALS_CHECK BUILD_DIR MAKE_CLASS
"""
import os
import re
import select
import signal
import subprocess
import sys
import tempfile
import time

CHECKER, BUILD, MAKE_CLASS = sys.argv[1:4]
DEADLINE = 900  # seconds for the whole run, however busy the machine
HEADING = re.compile(r"^build (\d+) of (\d+): (.*)$")
DONE = re.compile(r"^\[build (\d+) of (\d+) checked; (\d+) of \d+ done")


def fail(message, output=""):
    """Fails with the message and the last lines of the output."""
    tail = "\n".join(output.splitlines()[-40:])
    sys.exit(f"{message}\n{tail}".rstrip())


def read_piped(command):
    """Each line of the run's output with the time it came, and the run's
    length; the run and all it started are ended if it overruns."""
    began = time.monotonic()
    run = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
    lines, pending = [], b""
    try:
        while True:
            left = DEADLINE - (time.monotonic() - began)
            if left <= 0:
                fail("the class was not checked within its deadline",
                     b"".join(text for _, text in lines).decode(errors="replace"))
            ready, _, _ = select.select([run.stdout], [], [], left)
            if not ready:
                continue
            chunk = os.read(run.stdout.fileno(), 1 << 16)
            if not chunk:
                break
            pending += chunk
            *whole, pending = pending.split(b"\n")
            lines += [(time.monotonic() - began, line + b"\n") for line in whole]
        run.wait(timeout=max(1, DEADLINE - (time.monotonic() - began)))
    finally:
        if run.poll() is None:
            os.killpg(run.pid, signal.SIGKILL)
            run.wait()
    return [(at, text.decode()) for at, text in lines], time.monotonic() - began, run.returncode


def reports(lines):
    """(when its last line came, build number) of each build's report, in
    the order they came; each must be whole, its heading first."""
    found, current = [], None
    for at, text in lines:
        text = text.rstrip("\n")
        if (heading := HEADING.match(text)):
            current = int(heading.group(1))
        elif (done := DONE.match(text)):
            if current != int(done.group(1)):
                fail(f"build {done.group(1)}'s report ends under build {current}'s heading",
                     "".join(t for _, t in lines))
            found.append((at, current))
            current = None
    return found


def main():
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run(["sh", MAKE_CLASS, BUILD, f"{folder}/class"], check=True)
        names = sorted(os.listdir(f"{folder}/class"))
        bins = sum((["--bin", f"{folder}/class/{name}"] for name in names), [])
        lines, total, status = read_piped([CHECKER, "--jobs", "4"] + bins)
    output = "".join(text for _, text in lines)
    if status != 1:
        fail(f"the class: status {status}, 1 expected", output)
    came = reports(lines)
    if sorted(build for _, build in came) != list(range(1, len(names) + 1)):
        fail(f"reports of builds {[build for _, build in came]}, one of each of {len(names)} expected", output)
    timing = ", ".join(f"build {build} at {at:.1f} s" for at, build in came) + f"; the run ended at {total:.1f} s"
    # Each report as its build is done: the first well before the end, and
    # the others over the run, not all within its last moments.
    first, last = came[0][0], came[-1][0]
    if first > total * 0.6 or last - first < total / 3:
        fail(f"the reports come all together at the end: {timing}", output)
    # The builds given first are done first: the first given before the last.
    order = [build for _, build in came]
    if order.index(1) > order.index(len(names)):
        fail(f"the last build given was done before the first: {timing}", output)
    print(timing)


main()
