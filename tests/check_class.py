#!/usr/bin/env python3
"""A class of 24 checked in one run, as a teacher grades one: each failing
build opens with the cause a teacher would name first, each racy relay's
page draws its race, every student gets a page of their own, and the roster
lists the student who handed in nothing.

    check_class.py SIGNALS_CHECK BUILD_DIR MAKE_CLASS
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

CHECKER, BUILD, MAKE_CLASS = sys.argv[1:4]
SVG = "{http://www.w3.org/2000/svg}svg"
ABSENT = "yara"  # on the roster, no folder

# build -> (program, the first cause as a teacher names it, its evidence)
# as patterns; program None: any
FIRST_CAUSE = {
    "chen": ("relay", r"^relay hangs", r"waits for ever"),
    "dana": ("snooze", r"^snooze hangs", r"waits for ever"),
    "emil": ("unstoppable", r"^unstoppable: ctrl c does not restart the period", r"greeting came"),
    "fay": ("launcher", r"^launcher is missing", r""),
    "gus": ("fibonacci", r"^fibonacci is not executable", r""),
    "hana": ("relay", r"^relay's output is not what it must write", r"lines were not"),
    "ines": ("relay", r"^relay hangs", r"waits for ever"),
    "jon": ("relay", r"^relay's output is not what it must write", r"\blines?\b"),
    "kai": ("snooze", r'^snooze accepts "0"', r'given "0"'),
    "l\u00e9a": ("unstoppable", r"^unstoppable does not end as it must", r"killed by SIGTERM"),
    "marta ruiz": ("launcher", r"^launcher does not end as it must", r"exit status"),
    "nils": ("fibonacci", r"unset count is never used", r"never read"),
    "olga": (None, r"^\w+ is missing", r""),  # all five are: any of them first
    "paul": ("relay", r"^relay does not run: .*Syntax error: .*unexpected", r"exit status 2"),
    "quinn": ("relay", r"^relay's output is not what it must write", r"\blines?\b"),
    "rosa": ("snooze", r"^snooze does not end as it must", r"SIGALRM"),
    "sam": ("relay", r"^relay is missing", r""),
    "ulla": ("fibonacci", r"^fibonacci does not end as it must", r"exit status"),
    "vic": ("launcher", r"^launcher: becomes worker", r"first argument"),
    "wen": ("unstoppable", r"^unstoppable's output is not what it must write", r"in the file"),
    "xavier dupont": ("relay", r"^relay's output is not what it must write", r"\blines?\b"),
}
# build -> its first cause's one hint, as a pattern: the one that fits
# that cause, not that of a check it broke
FIRST_HINT = {
    "emil": r"sleep\(\) returns",
    "wen": r"line-buffered",
    "kai": r"return 1",
    "paul": r"run it by hand",
    "hana": r"write exactly the lines",
}
PASSING = {"ada", "brian", "tom\u00e1s"}
RACY_RELAYS = {"chen", "ines", "jon", "quinn", "xavier dupont"}
EVERY_PROGRAM = ["unstoppable", "relay", "snooze", "launcher", "fibonacci"]


def fail(message, output=""):
    sys.exit(f"{message}\n{output}".rstrip())


def page(path):
    """A page as XML, and its text: any fault of form fails here."""
    root = ET.parse(path).getroot()
    return root, " ".join("".join(root.itertext()).split())


def run_class(folder):
    """The class laid out, with its roster, checked in one run."""
    subprocess.run(["sh", MAKE_CLASS, BUILD, f"{folder}/class", "24"], check=True)
    names = sorted(os.listdir(f"{folder}/class"))
    if len(names) != 24:
        fail(f"the class has {len(names)} builds, 24 expected: {names}")
    with open(f"{folder}/roster.txt", "w", encoding="utf-8") as roster:
        roster.write("\n".join(names + [ABSENT]) + "\n")
    bins = sum((["--bin", f"{folder}/class/{name}"] for name in names), [])
    done = subprocess.run([CHECKER, "--quiet", "--jobs", "4", "--roster", f"{folder}/roster.txt",
                           "--json", f"{folder}/class.json", "--html-dir", f"{folder}/pages"] + bins,
                          capture_output=True, text=True, timeout=1500)
    if done.returncode != 1:
        fail(f"the class: status {done.returncode}, 1 expected", done.stdout + done.stderr)
    return names, done.stdout, json.load(open(f"{folder}/class.json", encoding="utf-8"))


def first_causes(results):
    """Every failing build's first cause, program, words and evidence, as the table has it."""
    builds = {os.path.basename(b["folder"].rstrip("/")): b for b in results["builds"]}
    wrong = []
    for name, build in sorted(builds.items()):
        if name in PASSING:
            if build["verdict"] != "pass":
                wrong.append(f"{name}: {build['verdict']}, pass expected")
            continue
        if build["verdict"] != "fail" or not build["causes"]:
            wrong.append(f"{name}: {build['verdict']} without a cause, fail expected")
            continue
        program, words, evidence = FIRST_CAUSE[name]
        cause = build["causes"][0]
        said = f"{name}: {cause['program']}: {cause['cause']} ({cause['evidence']}; hint: {cause['hint']})"
        if program not in (None, cause["program"]) or not re.search(words, cause["cause"]) or \
                not re.search(evidence, cause["evidence"]) or not re.search(FIRST_HINT.get(name, ""), cause["hint"]):
            wrong.append(said)
    if wrong:
        fail("first causes a teacher would not name first:\n  " + "\n  ".join(wrong))
    olga = [(c["program"], c["cause"]) for c in builds["olga"]["causes"][:5]]
    if sorted(program for program, _ in olga) != sorted(EVERY_PROGRAM) or \
            not all(cause.startswith(f"{program} is missing") for program, cause in olga):
        fail(f"the empty folder does not open with its five missing programs: {olga}")


def own_pages(folder, names):
    """One page per student, naming no other; each racy relay's draws its race."""
    written = sorted(os.listdir(f"{folder}/pages"))
    if written != sorted(["index.html"] + [f"{name}.html" for name in names]):
        fail(f"--html-dir wrote {written}")
    for name in names:
        root, whole = page(f"{folder}/pages/{name}.html")
        others = [other for other in names if other != name and
                  re.search(rf"(?<!\w){re.escape(other)}(?!\w)", whole)]
        if name not in whole or others:
            fail(f"{name}.html names {others} (and itself: {name in whole})")
        drawn = [svg for svg in root.iter(SVG) if svg.get("class") == "timeline"]
        if name in RACY_RELAYS and not any("held" in "".join(svg.itertext()) for svg in drawn):
            fail(f"{name}.html draws no timeline of its relay's race")


def roster_lists_the_absent(folder, stdout, results):
    rows = [line for line in stdout.splitlines() if line.startswith(ABSENT + " ")]
    if results["no_results"] != [ABSENT] or len(rows) != 1 or "no results" not in rows[0] or \
            "25 build(s): 3 passed, 22 failed (1 with no results)" not in stdout:
        fail(f"the roster's student without results is not listed: {results['no_results']}", stdout)
    _, index = page(f"{folder}/pages/index.html")
    if ABSENT not in index:
        fail("the class page does not list the student without results")


def main():
    with tempfile.TemporaryDirectory() as folder:
        names, stdout, results = run_class(folder)
        first_causes(results)
        own_pages(folder, names)
        roster_lists_the_absent(folder, stdout, results)


main()
