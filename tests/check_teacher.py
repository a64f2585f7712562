#!/usr/bin/env python3
"""signals-check as a teacher uses it: many builds in one run, the table, the
page and the JSON, runs merged with --summary, and the command-line
conventions (--help, --version, colour, usage errors).

    check_teacher.py CASE SIGNALS_CHECK OURS CORRECT FAULTY

OURS, CORRECT and FAULTY are folders with a relay: this suite's, a correct
one written another way, and one with the classic two-pause race, which the
check below fails every time.
"""
import json
import os
import pty
import re
import select
import signal
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

CASE, CHECKER, OURS, CORRECT, FAULTY = sys.argv[1:6]
# One check of one program keeps each run short: the faulty relay hangs
# there, and is ended by the check after 5 s.
CHECK = ["relay", "--only", "comes first (sigusr1 before parent handlers)"]
QUICK = ["snooze", "--only", "is printed with the name as typed"]
XHTML = "{http://www.w3.org/1999/xhtml}"


def fail(message, output=""):
    print(message)
    if output:
        print(output)
    sys.exit(1)


def run(args, timeout=120, env=None):
    """Runs signals-check to its end: (status, stdout, stderr)."""
    done = subprocess.run([CHECKER] + args, capture_output=True, text=True, timeout=timeout, env=env)
    return done.returncode, done.stdout, done.stderr


def table(stdout):
    """The table at the end of a report, from its legend line on."""
    start = stdout.find("each program: ")
    if start < 0:
        fail("no table in the report", stdout)
    return stdout[start:]


def page(path):
    """The page, parsed as XML: any fault of form fails here."""
    try:
        return ET.parse(path).getroot()
    except ET.ParseError as error:
        fail(f"{path} does not parse: {error}")


def text(element):
    return " ".join("".join(element.itertext()).split())


def section(root, tag):
    found = root.find(f".//{XHTML}{tag}")
    if found is None:
        fail(f"the page has no <{tag}>")
    return found


def chart(root):
    for div in root.iter(f"{XHTML}div"):
        if div.get("class") == "chart":
            return div
    fail("the page has no chart of the checks failed most")


def on_pty(args, env, timeout=60):
    """Runs signals-check on a terminal of its own: (status, output)."""
    pid, fd = pty.fork()
    if pid == 0:
        os.execve(CHECKER, [CHECKER] + args, env)
    output, deadline = b"", time.monotonic() + timeout
    try:
        while time.monotonic() < deadline:
            ready, _, _ = select.select([fd], [], [], 0.5)
            if ready:
                try:
                    data = os.read(fd, 4096)
                except OSError:
                    break
                if not data:
                    break
                output += data
        else:
            fail("signals-check did not end on its terminal", output.decode(errors="replace"))
        return os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]), output.decode(errors="replace")
    finally:
        try:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
        except (ProcessLookupError, ChildProcessError):
            pass
        os.close(fd)


def three_builds(folder):
    """One run over three builds: the table, the page and the JSON."""
    page_file, json_file = f"{folder}/t.html", f"{folder}/t.json"
    status, out, err = run(["--bin", OURS, "--bin", CORRECT, "--bin", FAULTY, "--json", json_file,
                            "--html", page_file] + CHECK)
    if status != 1:
        fail(f"three builds, one faulty: status {status}, 1 expected", out + err)
    rows = table(out).splitlines()
    for build, result in ((OURS, "PASS"), (CORRECT, "PASS"), (FAULTY, "FAIL")):
        if not any(re.fullmatch(rf"{re.escape(build)}\s+\S+\s+{result}", row) for row in rows):
            fail(f"no row for {build} with {result}", out)
    if "    relay: the relay completes whichever signal comes first (sigusr1 before parent handlers)" not in rows:
        fail("the faulty build's failed check is not named under its row", out)
    if "3 build(s): 2 passed, 1 failed" not in rows:
        fail("no totals under the table", out)

    results = json.load(open(json_file, encoding="utf-8"))
    builds = {build["name"]: build for build in results["builds"]}
    if list(builds) != [OURS, CORRECT, FAULTY]:
        fail(f"the JSON holds {list(builds)}", json.dumps(results, indent=1))
    faulty = builds[FAULTY]
    if faulty["passed"] or not builds[OURS]["passed"] or not builds[CORRECT]["passed"]:
        fail("the JSON's verdicts are wrong", json.dumps(results, indent=1))
    check = faulty["checks"][0]
    if check["result"] != "fail" or not check["required"] or not check.get("reasons") or not check.get("hint"):
        fail("the faulty build's check lacks its result, reasons or hint", json.dumps(check, indent=1))
    if "hint" not in check["properties"] or check["ms"] <= 0:
        fail("the check's properties or time are missing", json.dumps(check, indent=1))
    if "relay: 0 passed, 1 failed, 0 not run, 0 note(s) on advice" not in out.splitlines():
        fail("the faulty build's report does not count its relay checks", out)
    if faulty["program_counts"] != {"relay": {"pass": 0, "fail": 1, "note": 0, "skip": 0}}:
        fail("the JSON does not count the faulty build's relay checks", json.dumps(faulty, indent=1))

    root = page(page_file)
    whole = text(root)
    for needed in (OURS, CORRECT, FAULTY, "the relay completes whichever signal comes first (sigusr1 before parent handlers)",
                   check["hint"]):
        if " ".join(needed.split()) not in whole:
            fail(f"the page does not show {needed!r}")
    # Self-contained: nothing to fetch, nothing to run.
    for element in root.iter():
        if element.tag in (f"{XHTML}script", f"{XHTML}link", f"{XHTML}img", f"{XHTML}iframe") or element.get("src"):
            fail(f"the page needs more than itself: <{element.tag}>")
    if "1 of 3" not in text(chart(root)):
        fail("the chart does not count the builds that failed the check", text(chart(root)))
    return out


def not_run(folder):
    """A check not run counts as such, per program, with its reason: the
    correct relay installs no SIGCHLD handler for the fault to fail."""
    json_file = f"{folder}/n.json"
    status, out, err = run(["--bin", CORRECT, "--bin", OURS, "relay", "--only", "(parent sigchld handler)",
                            "--json", json_file])
    if status != 0:
        fail(f"a check not run: status {status}, 0 expected", out + err)
    rows = table(out).splitlines()
    for build, cell in ((CORRECT, "0/0/1/0"), (OURS, "1/0/0/0")):
        if not any(re.fullmatch(rf"{re.escape(build)}\s+{cell}\s+PASS", row) for row in rows):
            fail(f"no row for {build} with {cell}", out)
    lines = out.splitlines()
    if "relay: 0 passed, 0 failed, 1 not run, 0 note(s) on advice" not in lines or \
            not any(line.strip().startswith("not run: ") for line in lines):
        fail("the report does not count the check not run, or not say why", out)
    builds = {build["name"]: build for build in json.load(open(json_file, encoding="utf-8"))["builds"]}
    skipped = builds[CORRECT]
    if skipped["program_counts"] != {"relay": {"pass": 0, "fail": 0, "note": 0, "skip": 1}} or \
            not skipped["checks"][0].get("skipped"):
        fail("the JSON does not count the check not run, or not say why", json.dumps(skipped, indent=1))


def summary(folder):
    """Two runs made apart, merged: the same table and page as one run."""
    one = three_builds(folder)
    status, out, err = run(["--bin", OURS, "--bin", CORRECT, "--json", f"{folder}/a.json"] + CHECK)
    if status != 0:
        fail(f"two correct builds: status {status}, 0 expected", out + err)
    status, out, err = run(["--bin", FAULTY, "--json", f"{folder}/b.json"] + CHECK)
    if status != 1:
        fail(f"the faulty build alone: status {status}, 1 expected", out + err)
    if "each program: " in out:
        fail("a run over one build printed a table", out)
    status, merged, err = run(["--summary", f"{folder}/a.json", f"{folder}/b.json", "--html", f"{folder}/s.html",
                               "--json", f"{folder}/s.json"])
    if status != 1:
        fail(f"--summary with a faulty build: status {status}, 1 expected", merged + err)
    if table(merged) != table(one):
        fail("--summary gave another table than the run over the same builds", merged + "\n---\n" + one)
    run_page, merged_page = page(f"{folder}/t.html"), page(f"{folder}/s.html")
    for part in (section(run_page, "table"), chart(run_page)):
        other = section(merged_page, "table") if part.tag.endswith("table") else chart(merged_page)
        if text(part) != text(other):
            fail("--summary gave another page than the run", text(part) + "\n---\n" + text(other))
    # Its own JSON merges again to the very same page.
    status, _, err = run(["--summary", f"{folder}/s.json", "--html", f"{folder}/again.html"])
    if status != 1 or open(f"{folder}/s.html").read() != open(f"{folder}/again.html").read():
        fail(f"--summary of --summary's JSON: status {status} or another page", err)
    status, out, err = run(["--summary", f"{folder}/a.json"])
    if status != 0:
        fail(f"--summary of passing builds: status {status}, 0 expected", out + err)
    # What it cannot read is an error, said on standard error.
    with open(f"{folder}/bad.json", "w") as bad:
        bad.write('{"format": "signals-check results", "builds": [')
    for files in (["bad.json"], ["missing.json"], []):
        status, out, err = run(["--summary"] + [f"{folder}/{name}" for name in files])
        if status != 2 or not err.startswith("signals-check: ") or out:
            fail(f"--summary {files}: status {status}, 2 and a reason on standard error expected", out + err)


def interrupt(folder):
    """Ctrl+C in the second build: the table of the first, marked incomplete, and 130."""
    process = subprocess.Popen([CHECKER, "--bin", OURS, "--bin", FAULTY, "--bin", CORRECT] + CHECK,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, bufsize=0, start_new_session=True)
    output = ""
    try:
        deadline = time.monotonic() + 60
        while f"build 2 of 3: {FAULTY}" not in output:
            if time.monotonic() > deadline or process.poll() is not None:
                fail("the second build never started", output)
            ready, _, _ = select.select([process.stdout], [], [], 0.5)
            if ready:
                output += os.read(process.stdout.fileno(), 4096).decode(errors="replace")
        os.killpg(process.pid, signal.SIGINT)  # as a terminal sends Ctrl+C
        rest, _ = process.communicate(timeout=30)
        output += rest.decode(errors="replace")
    finally:
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
    if process.returncode != 130:
        fail(f"interrupted: status {process.returncode}, 130 expected", output)
    rows = table(output)
    if OURS not in rows or f"{FAULTY} " in rows or CORRECT in rows or "1 build(s): 1 passed, 0 failed" not in rows:
        fail("the table is not the one of the builds that finished", output)
    if f"incomplete: interrupted by SIGINT while checking {FAULTY}; 1 build(s) not started" not in rows:
        fail("the table is not marked incomplete", output)


def conventions(folder):
    """--help, --version and usage errors, each where people look for them."""
    version = open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "CMakeLists.txt")).read()
    version = re.search(r"project\(signals VERSION (\S+)", version).group(1)
    cases = [
        (["--help"], 0, "usage: signals-check", ""),
        (["-h"], 0, "--summary FILE...", ""),
        (["--version"], 0, f"signals-check {version}\n", ""),
        (["--frobnicate"], 2, "", "unknown program or option: --frobnicate"),
        (["--color=sometimes"], 2, "", "--color takes auto, always or never"),
        (["--summary", f"{folder}/x.json", "--bin", OURS], 2, "", "--summary takes only"),
        (["--bin", OURS, "--bin", CORRECT, "--replay", "parent held before kill#1", "relay"], 2, "", "take one --bin"),
    ]
    for args, expected, out_has, err_has in cases:
        status, out, err = run(args)
        if status != expected or out_has not in out or err_has not in err or (expected == 2 and out) or \
                (expected == 0 and err):
            fail(f"{args}: status {status}, {expected} expected", f"stdout: {out}\nstderr: {err}")
        if args == ["--version"] and out != out_has:
            fail(f"--version printed {out!r}")


def colour(folder):
    """Colour on a terminal only, NO_COLOR honoured, --color overriding both."""
    base = {k: v for k, v in os.environ.items() if k != "NO_COLOR"}
    base["TERM"] = "xterm"
    green, red = "\033[32mPASS\033[0m", "\033[1;31mFAIL\033[0m"
    cases = [  # args, NO_COLOR, on a terminal, coloured
        ([], None, True, True),
        ([], "1", True, False),
        ([], "", True, True),
        ([], None, False, False),
        (["--color=never"], None, True, False),
        (["--color", "always"], None, False, True),
        (["--color=always"], "1", False, True),
        (["--color=auto"], "1", True, False),
    ]
    for args, no_color, terminal, coloured in cases:
        env = dict(base)
        if no_color is not None:
            env["NO_COLOR"] = no_color
        if terminal:
            status, out = on_pty(args + QUICK, env)
        else:
            status, out, _ = run(args + QUICK, env=env)
        if status != 0 or "4 passed, 0 failed" not in out:
            fail(f"{args} NO_COLOR={no_color!r}: status {status}", out)
        if (green in out) != coloured or (not coloured and "\033[" in out):
            fail(f"{args} NO_COLOR={no_color!r} {'terminal' if terminal else 'pipe'}: colour "
                 f"{'expected' if coloured else 'not expected'}", repr(out))
    # A failure is red, in a run over many builds and in its table too.
    status, out, _ = run(["--color=always", "--bin", FAULTY, "--bin", CORRECT] + CHECK)
    if status != 1 or red not in table(out):
        fail("no red FAIL in a run over many builds", repr(out))


with tempfile.TemporaryDirectory() as folder:
    {"three_builds": three_builds, "not_run": not_run, "summary": summary, "interrupt": interrupt,
     "conventions": conventions, "colour": colour}[CASE](folder)
print(f"{CASE}: as expected")
