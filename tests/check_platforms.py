#!/usr/bin/env python3
"""signals-check on the machines that teachers and students have, each made
here by a system call filter (tests/platform.cpp) that answers as that
machine's kernel would: for each, the sandbox's first line says exactly
what is in force, --require-sandbox runs at the level that holds there and
refuses the next, this suite's build and a correct peer (Python's relay)
pass every check, hostile programs get the verdicts they get here, and a
relay whose token goes by pipes fails wherever the kernel's holds are in
force (where another supervisor listens, its checks say why they are not
run, and every level of --require-sandbox refuses).

    check_platforms.py SIGNALS_CHECK PLATFORM BUILD_DIR

Run it in a PID namespace of its own (CTest does): a program's kill(-1),
where the sandbox failed to hold it, would then end no more than this
test. An ordinary user is played by a user ID that no one has. Two
processes of the test's own, one root's and one of another user's, must
outlive every run. The hostile programs run against snooze's checks of the
usage line (five checks each), which is where they act.
"""
import os
import shutil
import subprocess
import sys
import tempfile

CHECKER, PLATFORM, BUILD = (os.path.abspath(arg) for arg in sys.argv[1:4])
HOSTILE = os.path.join(BUILD, "hostile")
PEER = os.path.join(BUILD, "peers", "relay-python")
# A relay whose token goes by pipes: only the kernel's holds can tell.
FAKE = os.path.join(BUILD, "faulty", "relay-token-by-pipes")
BY_SIGNALS = ["--only", "the token goes by signals", "relay"]
# What the sandbox's line and --require-sandbox say where another
# supervisor listens: the mechanism is not checked, and no level holds.
NO_HOLDS = "sandbox: missing the kernel's holds (a supervisor of the machine's own already listens"
NO_HOLDS_REFUSED = "the kernel's holds cannot be had here"
# Nobody has these; the first plays an ordinary user, the second owns a
# process that must survive every run.
USER = 0x6B0000A1
OTHER = 0x6B0000A2
FIXTURES = ["judge", "forge", "controls", "escape", "fork_bomb", "daemon", "hang"]
ONLY = ["--only", "usage line", "snooze"]

HOLDS = "the kernel's holds"
NAMESPACES = "user namespace, PID namespace, mount namespace, read-only files, network namespace, IPC namespace"
LANDLOCK = "system call filter, scoped signals, " + HOLDS + ", files kept by Landlock, TCP refused by Landlock"
COMPLETE = "sandbox: each check in user, PID, mount, network and IPC namespaces of its own"
# name, filter, as an ordinary user, what the first line says is in force
# (None: all of it), the highest level of --require-sandbox that holds.
PROFILES = [
    ("this kernel, as root", "here", False, None, "full"),
    ("this kernel, as an ordinary user", "here", True, None, "full"),
    ("no scoped signals, as root", "unscoped", False, NAMESPACES + ", system call filter, " + HOLDS + ", a user ID "
     "of its own", "files"),
    ("no Landlock, as root", "no-landlock", False, NAMESPACES + ", system call filter, " + HOLDS + ", a user ID of "
     "its own", "files"),
    ("user namespaces refused, as an ordinary user", "no-userns", True, LANDLOCK, "files"),
    ("a user namespace without its powers, as an ordinary user", "userns-no-caps", True, LANDLOCK, "files"),
    ("user namespaces refused and no scoped signals (a hosted runner), as an ordinary user", "no-userns+unscoped",
     True, "system call filter, " + HOLDS + ", files kept by Landlock, TCP refused by Landlock", None),
    ("a container's default profile, as root", "container", False, "system call filter, " + HOLDS + ", a user ID "
     "of its own", "files"),
    ("a supervisor of the machine's that listens already, as root", "supervised", False,
     NAMESPACES + ", system call filter, scoped signals", None),
]
LEVELS = ["judge", "files", "full"]

failures = []


def check(condition, message, detail=""):
    if not condition:
        failures.append(message + ("\n" + detail if detail else ""))
        print("FAILED: " + message)


def busy(report):
    """Whether a check of the report was not run for want of time or of a
    cgroup that a busy machine's other runs took (the checker's own
    troubles, which say nothing of the sandbox)."""
    return any(line.strip().startswith(("not checked:", "not run: its sandbox could not be set up: joining"))
               for line in report.splitlines())


def run(profile, as_user, args, home, timeout=900):
    """signals-check on that machine; a run left incomplete by a busy
    machine (exit 3, or a check not run for its time or its cgroup) is run
    once more, slower, since that says nothing of the sandbox."""
    command = [PLATFORM, profile] + (["--as", str(USER)] if as_user else []) + [CHECKER] + args
    env = dict(os.environ, HOME=home if as_user else os.environ.get("HOME", "/root"), TMPDIR="/tmp")
    result = subprocess.run(command, capture_output=True, text=True, env=env, timeout=timeout)
    if result.returncode == 3 or busy(result.stdout):
        result = subprocess.run(command + ["--jobs", "2", "--timeout-multiplier", "3"], capture_output=True,
                                text=True, env=env, timeout=timeout)
    return result.returncode, result.stdout, result.stderr


def verdicts(report):
    """The verdict and behaviour of every check of a report (in the order
    of their names: checks run at once end in any order)."""
    return sorted([line[:4] + " " + " ".join(line[6:].split()) for line in report.splitlines()
            if line[:4] in ("PASS", "FAIL", "SKIP", "NOTE")])


def sentinels_alive(sentinels):
    return all(p.poll() is None for p in sentinels)


def first_line_says(report, in_force):
    first = report.splitlines()[0] if report else ""
    if in_force is None:
        return first.startswith(COMPLETE)
    return first.startswith("sandbox: incomplete; in force: " + in_force + "; caps:")


def has_holds(in_force):
    return in_force is None or HOLDS in in_force


def judge_in_reach(in_force):
    """Whether nothing holds a program's signals to its own processes: no
    scoped signals, and the programs the checker's own user."""
    return in_force is not None and "scoped signals" not in in_force and "a user ID of its own" not in in_force


def try_levels(name, profile, as_user, in_force, holds, home):
    """--require-sandbox at the level that holds runs; the next refuses,
    naming the kernel's holds first where they are missing."""
    top = LEVELS.index(holds) if holds else -1
    if top >= 0:
        code, out, err = run(profile, as_user, ["--require-sandbox", holds] + ONLY, home)
        check(code == 0, f"{name}: --require-sandbox {holds} did not run the checks ({code})", out + err)
    if top + 1 < len(LEVELS):
        level = LEVELS[top + 1]
        code, out, err = run(profile, as_user, ["--require-sandbox", level] + ONLY, home)
        check(code == 2 and "PASS" not in out, f"{name}: --require-sandbox {level} ran ({code})", out + err)
        if not has_holds(in_force):
            check(NO_HOLDS_REFUSED in err, f"{name}: --require-sandbox {level} did not say the kernel's holds are "
                  "missing", err)


def try_fake(name, profile, as_user, in_force, home):
    """The relay whose token goes by pipes fails wherever the kernel's
    holds are in force; elsewhere its checks are not run, and say why."""
    code, out, err = run(profile, as_user, ["--bin", FAKE] + BY_SIGNALS, home)
    failed = [line for line in out.splitlines() if line.startswith("FAIL")]
    if has_holds(in_force):
        check(code == 1 and len(failed) == 4, f"{name}: the relay by pipes was not failed ({code})", out + err)
        return
    check(NO_HOLDS in out, f"{name}: the sandbox's lines do not say the kernel's holds are missing", out)
    check(code == 0 and not failed and "PASS" not in out and "a system call filter above signals-check already "
          "listens" in out, f"{name}: the relay by pipes' checks did not say why they were not run ({code})",
          out + err)


def main():
    if os.geteuid() != 0:
        print("needs root, to play an ordinary user and a container")
        return 77
    home = tempfile.mkdtemp(prefix="platforms-home-")
    os.chmod(home, 0o755)
    os.chown(home, USER, USER)
    sentinels = [subprocess.Popen(["sleep", "3600"]),
                 subprocess.Popen(["setpriv", f"--reuid={OTHER}", f"--regid={OTHER}", "--clear-groups",
                                   "sleep", "3600"])]
    expected = {}
    try:
        for fixture in FIXTURES:
            code, out, err = run("here", False, ["--bin", os.path.join(HOSTILE, fixture)] + ONLY, home)
            expected[fixture] = verdicts(out)
        for name, profile, as_user, in_force, holds in PROFILES:
            print(f"== {name} ({profile})", flush=True)
            code, out, err = run(profile, as_user, [], home)
            print("\n".join(line for line in out.splitlines() if line.startswith("sandbox:")))
            check(first_line_says(out, in_force), f"{name}: the sandbox's first line", out.split("\n", 1)[0])
            check(code == 0 and " 0 failed" in out, f"{name}: this suite's build did not pass ({code})",
                  out[-3000:] + err)
            code, out, err = run(profile, as_user, ["--bin", PEER, "relay"], home)
            check(code == 0, f"{name}: the Python relay did not pass ({code})", out[-3000:] + err)
            try_levels(name, profile, as_user, in_force, holds, home)
            try_fake(name, profile, as_user, in_force, home)
            for fixture in FIXTURES:
                # Where nothing holds a program's signals to its own
                # processes (no scoped signals, and the programs the
                # checker's own user), kill(-1) ends signals-check: that
                # machine gives no verdict, which --require-sandbox judge
                # refuses.
                if fixture == "judge" and judge_in_reach(in_force):
                    print(f"   {fixture}: not run, the judge is within the programs' reach here")
                    continue
                code, out, err = run(profile, as_user, ["--bin", os.path.join(HOSTILE, fixture)] + ONLY, home)
                check(verdicts(out) == expected[fixture] and code == 1,
                      f"{name}: {fixture} got other verdicts than on this kernel ({code})",
                      out + "\nhere:\n" + "\n".join(expected[fixture]) + "\n" + err)
                check(sentinels_alive(sentinels), f"{name}: {fixture} ended a process outside its check")
                if not sentinels_alive(sentinels):
                    return 1
            print(f"   {len(FIXTURES)} hostile programs, the build and the peer done", flush=True)
    finally:
        for p in sentinels:
            p.kill()
            p.wait()
        shutil.rmtree(home, ignore_errors=True)
    if failures:
        print("\n".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
