#!/usr/bin/env python3
"""signals-check as a teacher uses it: many builds in one run, the table, the
page, the JSON and the spreadsheet, runs merged with --summary (also when
some files cannot be taken), an interrupted run, how far a run has got, and
the command-line conventions (--help, --version, colour, usage errors).

    check_teacher.py CASE SIGNALS_CHECK OURS CORRECT FAULTY SLOW

OURS, CORRECT and FAULTY are folders with a relay: this suite's, a correct
one written another way, and one with the classic two-pause race, which the
check below fails every time. SLOW holds an unstoppable that restarts its
period, whose check fails it after some seconds, longer than ours takes.
"""
import csv
import fcntl
import json
import os
import pty
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import xml.etree.ElementTree as ET

CASE, CHECKER, OURS, CORRECT, FAULTY, SLOW = sys.argv[1:7]
# One check of one program keeps each run short: the faulty relay hangs
# there, and is ended by the check as soon as it has.
CHECK = ["relay", "--only", "comes first (sigusr1 before parent handlers)"]
# A check that runs a few seconds, and longer for SLOW than for ours.
LONG = ["unstoppable", "--only", "ctrl c does not restart the period"]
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
    # A wide terminal: the progress line is cut to the terminal's width.
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 250, 0, 0))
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


def row(rows, build, cells, result, score):
    """Whether the table has the row of a build, its cells, result and score."""
    return any(re.fullmatch(rf"{re.escape(build)}\s+{cells}\s+{result}\s+{score}", line) for line in rows)


def three_builds(folder):
    """One run over three builds: the table, the page, the JSON and the spreadsheet."""
    page_file, json_file, csv_file = f"{folder}/t.html", f"{folder}/t.json", f"{folder}/t.csv"
    status, out, err = run(["--bin", OURS, "--bin", CORRECT, "--bin", FAULTY, "--json", json_file,
                            "--html", page_file, "--csv", csv_file] + CHECK)
    if status != 1:
        fail(f"three builds, one faulty: status {status}, 1 expected", out + err)
    rows = table(out).splitlines()
    # One check of weight 3, of a run limited by --only: partial scores.
    for build, result, score in ((OURS, "PASS", "3/3 100% partial"), (CORRECT, "PASS", "3/3 100% partial"),
                                 (FAULTY, "FAIL", "0/3 0% partial")):
        if not row(rows, build, r"\S+", result, re.escape(score)):
            fail(f"no row for {build} with {result} and {score}", out)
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
    if faulty["score"] != {"passed": 0, "applies": 3, "percent": 0, "partial": faulty["partial"]} or \
            not faulty["partial"].startswith("only relay, the checks with ") or not results["complete"] or \
            faulty["program_points"] != {"relay": {"passed": 0, "applies": 3}} or check["weight"] != 3:
        fail("the JSON's score or completeness is wrong", json.dumps(results, indent=1))
    # What to fix first: its one failure, a hang, under its cause, on the
    # terminal, in the JSON and on the page.
    causes = faulty["causes"]
    if len(causes) != 1 or not causes[0]["cause"].startswith("relay hangs") or \
            causes[0]["checks"] != [check["check"]] or causes[0]["hint"] != check["hint"] or \
            "what to fix first, most basic first (1 cause of the failures above):" not in out.splitlines() or \
            "1. " + causes[0]["cause"] not in out.splitlines():
        fail("the faulty build's failure is not under its cause", json.dumps(causes, indent=1) + "\n" + out)
    if check["id"] != "relay: " + check["check"]:
        fail(f"a check's id is not in the programs' words: {check['id']}")
    # Each replay names the folder as it was given, never where it lay.
    for check in (c for build in builds.values() for c in build["checks"]):
        if "replay" in check and not check["replay"].startswith(f"signals-check --bin {FAULTY} "):
            fail(f"a replay command names another folder: {check['replay']}")

    with open(csv_file, "rb") as sheet:
        if not sheet.read().startswith(b"\xef\xbb\xbf"):
            fail("the spreadsheet has no byte-order mark")
    with open(csv_file, newline="", encoding="utf-8-sig") as sheet:
        cells = list(csv.reader(sheet))
    names = [os.path.basename(folder.rstrip("/")) for folder in (OURS, CORRECT, FAULTY)]
    if names[0] == "bin":
        names[0] = os.path.basename(os.path.dirname(OURS.rstrip("/")))
    if [line[:3] for line in cells] != [["name", "build", "verdict"]] + \
            [[name, build, verdict] for name, build, verdict in zip(names, (OURS, CORRECT, FAULTY),
                                                                    ("pass", "pass", "fail"))] \
            or cells[0][8:10] != ["relay points", "relay of"] or [line[8:10] for line in cells[1:]] != \
            [["3", "3"], ["3", "3"], ["0", "3"]] or len(cells[0]) != 11 or not cells[0][10].startswith("relay: ") \
            or not cells[0][10].endswith(CHECK[2]) or [line[10] for line in cells[1:]] != ["pass", "pass", "fail"] \
            or not all(line[6].startswith("only relay") for line in cells[1:]):
        fail("the spreadsheet is not a row per student with its points and a column per check", json.dumps(cells))

    root = page(page_file)
    whole = text(root)
    for needed in (OURS, CORRECT, FAULTY, "the relay completes whichever signal comes first (sigusr1 before parent handlers)",
                   check["hint"], "What to fix first", causes[0]["cause"]):
        if " ".join(needed.split()) not in whole:
            fail(f"the page does not show {needed!r}")
    # Self-contained: nothing to fetch; a script of its own at most, and the
    # rows are all in the page without it.
    for element in root.iter():
        if element.tag in (f"{XHTML}link", f"{XHTML}img", f"{XHTML}iframe", f"{XHTML}object") or element.get("src") \
                or re.search(r"https?:|url\(", element.text or "") or "http" in (element.get("href") or ""):
            fail(f"the page needs more than itself: <{element.tag}>")
    scripts = list(root.iter(f"{XHTML}script"))
    if len(scripts) > 1 or any(len(script.text or "") > 4000 for script in scripts):
        fail("the page holds more than a small script of its own")
    rows = [[text(td) for td in tr] for tr in section(root, "tbody").iter(f"{XHTML}tr")]
    if [cells[:2] for cells in rows] != [["PASS", "3/3 100% partial"], ["PASS", "3/3 100% partial"],
                                         ["FAIL", "0/3 0% partial"]]:
        fail(f"the page's rows do not start with each build's verdict and score: {rows}")
    if root.find(f".//{XHTML}meta[@name='viewport']") is None:
        fail("the page has no viewport for a phone")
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
    # Advice, and a check that cannot apply, are left out of the score, and
    # so of each program's cell, which counts what the page's does.
    for build, cell, score in ((CORRECT, "0/0", "0/0 100% partial"), (OURS, "0/0", "0/0 100% partial")):
        if not row(rows, build, re.escape(cell), "PASS", re.escape(score)):
            fail(f"no row for {build} with {cell} and {score}", out)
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
    # The same table, but that a merge made without a key says so.
    said = "unsigned: no key checked these merged results (--key FILE does): anyone could have written them\n"
    if not table(merged).endswith(said):
        fail("--summary without a key did not say that its results are unsigned", merged)
    if table(merged)[:-len(said)] != table(one):
        fail("--summary gave another table than the run over the same builds", merged + "\n---\n" + one)
    run_page, merged_page = page(f"{folder}/t.html"), page(f"{folder}/s.html")
    for part in (section(run_page, "table"), chart(run_page)):
        other = section(merged_page, "table") if part.tag.endswith("table") else chart(merged_page)
        if text(part) != text(other):
            fail("--summary gave another page than the run", text(part) + "\n---\n" + text(other))
    # Its own JSON merges again to the very same page, but for the command
    # that made it, which the page ends with.
    status, _, err = run(["--summary", f"{folder}/s.json", "--html", f"{folder}/again.html"])
    def made(path):
        whole = open(path, encoding="utf-8").read()
        command = re.search(r"<code>signals-check --summary [^<]*</code>", whole)
        if command is None:
            fail(f"{path} does not say the command that made it")
        return whole.replace(command[0], "")
    if status != 1 or made(f"{folder}/s.html") != made(f"{folder}/again.html"):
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
    refused(folder)


def refused(folder):
    """Files --summary cannot take are refused, each named, and the page of
    the others is written all the same, with them named at its top."""
    good = json.load(open(f"{folder}/a.json", encoding="utf-8"))
    tampered = {
        "checks-deleted.json": lambda d: [b.pop("checks") for b in d["builds"]],
        "checks-emptied.json": lambda d: [b.update(checks=[]) for b in d["builds"]],
        "version-99.json": lambda d: d.update(format_version=99),
        # The same builds as a.json, which comes first.
        "twice.json": lambda d: None,
    }
    files = [f"{folder}/a.json", f"{folder}/b.json"]
    for name, change in tampered.items():
        record = json.loads(json.dumps(good))
        change(record)
        with open(f"{folder}/{name}", "w", encoding="utf-8") as out:
            json.dump(record, out)
        files.append(f"{folder}/{name}")
    page_file = f"{folder}/refused.html"
    status, out, err = run(["--summary"] + files + ["--html", page_file])
    if status != 2:
        fail(f"--summary with refused files: status {status}, 2 expected", out + err)
    rows = table(out).splitlines()
    if not row(rows, OURS, r"\S+", "PASS", r"\S+ \S+ partial") or \
            not row(rows, FAULTY, r"\S+", "FAIL", r"\S+ \S+ partial") or \
            "3 build(s): 2 passed, 1 failed; 4 file(s) refused, their builds not in the table" not in rows:
        fail("the table is not that of the files taken", out)
    root = page(page_file)
    alert = next((div for div in root.iter(f"{XHTML}div") if div.get("id") == "refused"), None)
    if alert is None or list(root.iter()).index(alert) > list(root.iter()).index(section(root, "table")):
        fail("the refused files are not named at the top of the page")
    for name, why in (("checks-deleted.json", 'no "checks"'), ("checks-emptied.json", "a build without checks"),
                      ("version-99.json", "format_version 99"), ("twice.json", "also in " + f"{folder}/a.json")):
        if f"{folder}/{name}" not in err or why not in text(alert) or name not in text(alert):
            fail(f"{name} is not refused, or not named with why ({why})", err + "\n" + text(alert))


def interrupt(folder):
    """Ctrl+C in the second build, checked one check at a time: the table of
    every build, those not checked to the end INCOMPLETE, and 130; the files
    say the run is incomplete, and their summary never passes."""
    json_file, page_file = f"{folder}/i.json", f"{folder}/i.html"
    process = subprocess.Popen([CHECKER, "--bin", OURS, "--bin", FAULTY, "--bin", CORRECT, "--jobs", "1",
                                "--json", json_file, "--html", page_file] + CHECK,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, bufsize=0, start_new_session=True)
    output = ""
    try:
        deadline = time.monotonic() + 60
        # In a log each build's report comes when it is done: the first's,
        # and then the second build runs, alone (--jobs 1).
        while "[build 1 of 3 checked; " not in output:
            if time.monotonic() > deadline or process.poll() is not None:
                fail("the first build never ended", output)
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
    rows = table(output).splitlines()
    if not row(rows, OURS, r"\S+", "PASS", re.escape("3/3 100% partial")) or \
            not row(rows, FAULTY, "-", "INCOMPLETE", "not checked") or \
            not row(rows, CORRECT, "-", "INCOMPLETE", "not checked") or \
            "3 build(s): 1 passed, 0 failed, 2 incomplete (a required check could not run, or the run was " \
            "interrupted)" not in rows:
        fail("the table is not that of every build, those not checked incomplete", output)
    # The faulty build's check may or may not have started when Ctrl+C came.
    said = [re.fullmatch(r"incomplete: interrupted by SIGINT: (\d) check\(s\) ended unfinished, (\d) not started; "
                         r"2 build\(s\) not checked", line) for line in rows]
    if not any(match and int(match[1]) + int(match[2]) == 2 for match in said):
        fail("the table is not marked incomplete", output)
    results = json.load(open(json_file, encoding="utf-8"))
    if results["complete"] or results["not_checked"] != [FAULTY, CORRECT] or results["interrupted"] != "SIGINT":
        fail("the JSON does not say the run is incomplete", json.dumps(results, indent=1))
    root = page(page_file)
    if not any(div.get("id") == "incomplete" for div in root.iter(f"{XHTML}div")) or \
            text(root).count("INCOMPLETE") < 2:
        fail("the page does not say the run is incomplete", text(root))
    status, out, err = run(["--summary", json_file])
    if status != 3 or "2 incomplete" not in out or "PASS" not in out:
        fail(f"--summary of an interrupted run: status {status}, 3 expected", out + err)


def progress(folder):
    """How far a run has got: on a terminal, a line that names the build and
    the check running, drawn again in place; elsewhere, or with TERM=dumb, a
    plain line as each build's report ends; --quiet, none. On a terminal the
    reports come in the order of the builds, though the faulty build's
    check, first, ends last; in a log, each as soon as its build is done."""
    args = ["--bin", SLOW, "--bin", OURS] + LONG
    base = {k: v for k, v in os.environ.items() if k not in ("NO_COLOR", "TERM")}
    status, out = on_pty(args, dict(base, TERM="xterm"))
    if status != 1 or not re.search(r"\[[01] of 2 builds checked; now \S+ unstoppable .*left\]", out) or "\r" not in out:
        fail(f"no line on a terminal naming the build and check running: status {status}", repr(out))
    lines = re.sub(r"\x1b\[[0-9;]*m", "", out).replace("\r\n", "\n").split("\n")
    first, second = lines.index(f"build 1 of 2: {SLOW}"), lines.index(f"build 2 of 2: {OURS}")
    if not first < next(i for i, line in enumerate(lines) if "FAIL  unstoppable" in line) < second:
        fail("the reports are not in the order of the builds", out)
    for where, outcome in (("dumb terminal", on_pty(args, dict(base, TERM="dumb"))),
                           ("pipe", run(args, env=dict(base, TERM="xterm"))[:2])):
        status, out = outcome
        lines = out.replace("\r\n", "\n").split("\n")
        plain = [line for line in lines if line.startswith("[")]
        if status != 1 or "\r" in out.replace("\r\n", "\n") or len(plain) != 2 or \
                not plain[0].startswith("[build 2 of 2 checked; 1 of 2 done") or \
                plain[1] != "[build 1 of 2 checked; 2 of 2 done]":
            fail(f"{where}: not a plain line per build as each is done: status {status}", repr(out))
        if not lines.index(f"build 2 of 2: {OURS}") < lines.index(plain[0]) < lines.index(f"build 1 of 2: {SLOW}") \
                < next(i for i, line in enumerate(lines) if "FAIL  unstoppable" in line) < lines.index(plain[1]):
            fail(f"{where}: the reports do not come as their builds are done", out)
    status, out = on_pty(args + ["--quiet"], dict(base, TERM="xterm"))
    if status != 1 or "\r" in out.replace("\r\n", "\n") or re.search(r"^\[", out, re.M):
        fail(f"--quiet: a line on how far the run has got: status {status}", repr(out))


def unusable(folder):
    """A program that is there but cannot run is said as what it is, and the
    build fails; the others are checked."""
    build = f"{folder}/unusable"
    os.makedirs(f"{build}/relay")
    shutil.copy(os.path.join(OURS, "snooze"), f"{build}/snooze")
    os.chmod(f"{build}/snooze", 0o644)
    status, out, err = run(["--bin", build, "relay", "snooze", "fibonacci", "--only", "with status one"])
    for said in ("FAIL  relay       is not a regular file: ", "FAIL  snooze      is not executable: ",
                 "FAIL  fibonacci   is missing: no file "):
        if said not in out:
            fail(f"no line {said!r}: status {status}", out + err)
    if status != 1:
        fail(f"a build with programs that cannot run: status {status}, 1 expected", out + err)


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
        # A mistake in the command is never a build that failed, nor a run
        # that passed.
        (["--bin", f"{folder}/nonexistent/bin"], 2, "", "no such folder"),
        (["--bin", __file__, "relay"], 2, "", "not a folder"),
        (["--bin", OURS, "--only", "nonexistent"], 2, "", "matches no check"),
        # --only takes the words in any case, and a near miss is named.
        (["--bin", OURS, "--list", "--only", "CTRL C Has No Effect"], 0, "ctrl c has no effect on any", ""),
        (["--bin", OURS, "--only", "ctrl c has no efect"], 2, "",
         "did you mean 'ctrl c has no effect on any of the three processes'?"),
        # An order it cannot read is a mistake in the command too.
        (["--bin", OURS, "relay", "--replay", "parent waits a little"], 2, "", "the order cannot be read"),
        # The same build twice, however written, is refused before any check.
        (["--bin", OURS, "--bin", OURS + "/", "relay"], 2, "", "the same folder as --bin"),
    ]
    for args, expected, out_has, err_has in cases:
        status, out, err = run(args)
        if status != expected or out_has not in out or err_has not in err or (expected == 2 and out) or \
                (expected == 0 and err):
            fail(f"{args}: status {status}, {expected} expected", f"stdout: {out}\nstderr: {err}")
        if args == ["--version"] and out != out_has:
            fail(f"--version printed {out!r}")
    # A file asked for that cannot be written is a usage error, said before
    # any check runs.
    unwritable = f"{folder}/nonexistent/results"
    for option in ["--junit", "--json", "--html", "--csv"]:
        status, out, err = run(["--bin", OURS, option, unwritable] + QUICK)
        if status != 2 or f"cannot write {unwritable}" not in err or out:
            fail(f"{option} to a folder that does not exist: status {status}, 2 expected before the run",
                 f"stdout: {out}\nstderr: {err}")


def roster(folder):
    """A roster names the students expected: one without results is listed
    as such and fails, on the terminal, the page, the spreadsheet and the
    JSON, and so again in their summary; the exit status says so."""
    names = f"{folder}/roster.txt"
    absent = "Zo\u00eb Absent"
    with open(names, "w", encoding="utf-8") as out:
        out.write(f"\ufeff# the class\n{os.path.basename(CORRECT.rstrip('/'))}\n\n  {absent}  \n")
    files = {kind: f"{folder}/r.{kind}" for kind in ("json", "html", "csv")}
    status, out, err = run(["--bin", CORRECT, "--roster", names] + sum(([f"--{k}", f] for k, f in files.items()), [])
                           + CHECK)
    rows = table(out).splitlines()
    if status != 1 or not row(rows, absent, "-", "FAIL", "no results") or \
            "2 build(s): 1 passed, 1 failed (1 with no results)" not in rows:
        fail(f"a student without results: status {status}, 1 and a row of theirs expected", out + err)
    results = json.load(open(files["json"], encoding="utf-8"))
    if results["no_results"] != [absent]:
        fail("the JSON does not name the student without results", json.dumps(results, indent=1))
    with open(files["csv"], newline="", encoding="utf-8-sig") as sheet:
        if not any(line[:3] == [absent, absent, "no results"] for line in csv.reader(sheet)):
            fail("the spreadsheet has no row for the student without results")
    rows = [[text(td) for td in tr] for tr in section(page(files["html"]), "tbody").iter(f"{XHTML}tr")]
    if not any(cells[:2] == ["FAIL", "no results"] and absent in cells for cells in rows):
        fail(f"the page has no row for the student without results: {rows}")
    status, out, err = run(["--summary", files["json"]])
    if status != 1 or not row(table(out).splitlines(), absent, "-", "FAIL", "no results"):
        fail(f"--summary of a run with a student without results: status {status}, 1 expected", out + err)
    # The roster given to --summary counts the students of every file.
    status, out, err = run(["--summary", files["json"], "--roster", names])
    if status != 1 or out.count(absent) != 1:
        fail(f"--summary --roster: status {status}, the student once expected", out + err)


def pages(folder):
    """--html-dir: the class page and each build's own, which names no other
    build; every page says the version, the options and the sandbox, and
    the grid's rows carry the builds' names."""
    version = re.search(r"project\(signals VERSION (\S+)",
                        open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "CMakeLists.txt")).read())[1]
    where = f"{folder}/pages"
    status, out, err = run(["--bin", OURS, "--bin", FAULTY, "--html-dir", where] + CHECK)
    if status != 1:
        fail(f"--html-dir: status {status}, 1 expected", out + err)
    sandbox = next(line for line in out.splitlines() if line.startswith("sandbox: "))
    written = sorted(os.listdir(where))
    own = {OURS: os.path.basename(os.path.dirname(OURS.rstrip("/"))) if OURS.rstrip("/").endswith("/bin")
           else os.path.basename(OURS.rstrip("/")), FAULTY: os.path.basename(FAULTY.rstrip("/"))}
    if written != sorted(["index.html"] + [f"{name}.html" for name in own.values()]):
        fail(f"--html-dir wrote {written}")
    for file, shows, hides in (("index.html", [OURS, FAULTY], []),
                               (f"{own[OURS]}.html", [OURS], [FAULTY]),
                               (f"{own[FAULTY]}.html", [FAULTY], [OURS])):
        root = page(f"{where}/{file}")
        whole = text(root)
        about = next((e for e in root.iter(f"{XHTML}footer") if e.get("id") == "about"), None)
        if about is None or f"signals-check {version}" not in text(about) or "--html-dir" not in text(about) or \
                " ".join(sandbox.split()) not in text(about):
            fail(f"{file} does not say the version, the options and the sandbox", whole)
        if any(name not in whole for name in shows) or any(name in whole for name in hides):
            fail(f"{file} does not show {shows} alone", whole)
        strips = [text(span) for span in root.iter(f"{XHTML}span") if span.get("class") == "who"]
        if not strips or set(strips) != set(shows):
            fail(f"{file}: the grid's rows are not named by their builds: {strips}")


def timeline(folder):
    """The order that makes the faulty relay wait for ever, replayed: drawn
    as a timeline with box-drawing characters in a UTF-8 locale, in ASCII
    under TERM=dumb, and on the page as SVG, from the same record."""
    order = ["--bin", FAULTY, "relay", "--replay", "parent held after fork#1"]
    base = {k: v for k, v in os.environ.items() if k not in ("LC_ALL", "LC_CTYPE", "LANG", "TERM")}
    for term, shapes in (("xterm", ["\u25c6", "\u2717", "\u2502"]), ("dumb", ["*", "X", "|"])):
        status, out, err = run(order + ["--json", f"{folder}/t-{term}.json"], env=dict(base, LANG="C.UTF-8", TERM=term))
        lines = out.splitlines()
        at = next((i for i, line in enumerate(lines) if line.startswith("      timeline: parent ")), None)
        if status != 1 or at is None:
            fail(f"TERM={term}: no timeline of the failing order: status {status}", out + err)
        rows = lines[at + 1:at + 8]
        picture = "\n".join(rows)
        if not rows[0].strip().startswith(shapes[0] + " ") or "parent held after fork#1" not in rows[0] or \
                not any(row.strip().startswith(shapes[1] + " ") and "waits for ever" in row for row in rows) or \
                shapes[2] not in picture or (term == "dumb" and not picture.isascii()):
            fail(f"TERM={term}: the timeline is not drawn as expected", picture)
    status, out, err = run(["--summary", f"{folder}/t-dumb.json", "--html", f"{folder}/t.html"])
    svg = next((e for e in page(f"{folder}/t.html").iter("{http://www.w3.org/2000/svg}svg")
                if e.get("class") == "timeline"), None)
    if svg is None or "parent held after fork#1" not in text(svg) or "waits for ever" not in text(svg):
        fail("the page has no timeline of the failing order")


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
     "conventions": conventions, "colour": colour, "roster": roster, "pages": pages, "timeline": timeline, "progress": progress, "unusable": unusable}[CASE](folder)
print(f"{CASE}: as expected")
