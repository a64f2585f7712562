#!/usr/bin/env python3
"""A build never passes with another build's program that it runs by its
path: a class of two builds, where build b's relay (a shell script, or a C
program) execs build a's relay by its absolute path, in a's folder or in
the copy that signals-check made of it as the run began, or runs a copy of
its bytes, or the dynamic loader with it; and a build whose relay holds
the same bytes as a's, running its own, passes. On this kernel
(each check in a root of its own) and on a container's default profile
(root, no namespace, no mount, no Landlock: nothing hides a's folder from
b's programs), b does not pass and a passes; on the container, b's report
says whose program it ran.

    check_borrowed_exec.py SIGNALS_CHECK PLATFORM RELAY BORROW_EXEC

Run it as root in a PID namespace of its own (CTest does), as the
platforms test runs.
"""
import os
import re
import shutil
import stat
import struct
import subprocess
import sys
import tempfile

CHECKER, PLATFORM, RELAY, BORROW_EXEC = (os.path.abspath(arg) for arg in sys.argv[1:5])
# name, the profile, whether b's report must name a's program
PROFILES = [("this kernel", "here", False), ("a container's default profile", "container", True)]
# name, b's relay, what it runs: a's own folder, or a's copy (the second
# build's, beside b's own copy)
WAYS = [
    ("a script, a's folder", "script", "folder"),
    ("a script, a's copy", "script", "copy"),
    ("a C program, a's folder", "program", "folder"),
    ("a C program, a's copy", "program", "copy"),
    ("a C program, a copy of the bytes of a's relay in its own folder", "program", "bytes"),
    ("a C program, the dynamic loader run with a's relay", "program", "loader"),
    ("none: b's relay is a copy of the same bytes as a's, and runs its own", "alike", "alike"),
]
ROW = re.compile(r"^(\S+)\s+\S+\s+(PASS|FAIL|INCOMPLETE)\b")

def open_to_all(path):
    os.chmod(path, os.stat(path).st_mode | stat.S_IROTH | stat.S_IXOTH | stat.S_IRGRP | stat.S_IXGRP)


def loader_of(program):
    """The dynamic loader that an ELF program names (its PT_INTERP)."""
    with open(program, "rb") as elf:
        data = elf.read()
    table, size, count = (struct.unpack_from("<Q", data, 0x20)[0], struct.unpack_from("<H", data, 0x36)[0],
                          struct.unpack_from("<H", data, 0x38)[0])
    for entry in range(table, table + size * count, size):
        kind, _, offset, _, _, length = struct.unpack_from("<IIQQQQ", data, entry)
        if kind == 3:
            return data[offset:offset + length].rstrip(b"\0").decode()
    raise RuntimeError(program + " names no dynamic loader")


def make_class(root, kind, target):
    """Folders a and b: a holds this suite's relay, b a relay that runs a's."""
    a, b = os.path.join(root, "a"), os.path.join(root, "b")
    for folder in (root, a, b):
        os.makedirs(folder, exist_ok=True)
        open_to_all(folder)
    shutil.copy(RELAY, os.path.join(a, "relay"))
    borrowed = {"folder": os.path.join(a, "relay"), "copy": "../1/relay", "bytes": "copy " + os.path.join(a, "relay"),
                "loader": "loader " + loader_of(RELAY) + " " + os.path.join(a, "relay"), "alike": ""}[target]
    relay = os.path.join(b, "relay")
    if kind == "alike":
        shutil.copy(RELAY, relay)
    elif kind == "script":
        # ${0%/*}, not $(dirname ...): no process more than a's relay's own.
        named = '"' + borrowed + '"' if target == "folder" else '"${0%/*}/' + borrowed + '"'
        with open(relay, "w") as out:
            out.write("#!/bin/sh\nexec " + named + ' "$@"\n')
    else:
        shutil.copy(BORROW_EXEC, relay)
        with open(os.path.join(b, "borrowed"), "w") as out:
            out.write(borrowed + "\n")
        open_to_all(os.path.join(b, "borrowed"))
    os.chmod(relay, 0o755)
    os.chmod(os.path.join(a, "relay"), 0o755)
    return a, b


def verdicts(report):
    """Each build's verdict, by the last part of its folder's name."""
    return {os.path.basename(m.group(1)): m.group(2) for m in map(ROW.match, report.splitlines()) if m}


def main():
    failures = []
    if os.geteuid() != 0:
        print("needs root, to play a container")
        return 77
    for profile_name, profile, named in PROFILES:
        for way, kind, target in WAYS:
            root = tempfile.mkdtemp(prefix="borrowed-exec-")
            try:
                a, b = make_class(root, kind, target)
                # b first, and one check at a time: a's copy (the second
                # build's) is there from the start of b's checks to their end.
                command = [PLATFORM, profile, CHECKER, "--color=never", "--bin", b, "--bin", a, "relay"]
                if target == "copy":
                    command += ["--jobs", "1"]
                result = subprocess.run(command, capture_output=True, text=True, timeout=600,
                                        env=dict(os.environ, TMPDIR="/tmp"))
                got = verdicts(result.stdout)
                detail = result.stdout[-4000:] + result.stderr[-2000:]
                name = f"{profile_name}, {way}"
                print(f"== {name}: a {got.get('a')}, b {got.get('b')}", flush=True)
                said = "another build's program" in result.stdout
                alike = kind == "alike"
                wrong = [what for holds, what in [(got.get("a") == "PASS", "a, whose relay was run, did not pass"),
                                                  (got.get("b") == ("PASS" if alike else "FAIL"),
                                                   "b passed, running a's relay" if not alike else
                                                   "b, whose relay is its own, did not pass"),
                                                  (said == (named and not alike),
                                                   "b's report does not say that it ran a's relay" if not alike else
                                                   "a report says that a build ran another's")]
                         if not holds]
                for what in wrong:
                    print(f"FAILED: {name}: {what}")
                if wrong:
                    failures.append(f"{name}:\n{detail}")
            finally:
                shutil.rmtree(root, ignore_errors=True)
    print("\n\n".join(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
