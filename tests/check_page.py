#!/usr/bin/env python3
"""The class page in a real browser: headless Chromium renders the page of a
class of eight builds at 1280 and at 420 px, and the page must not scroll
sideways at either width, and at 1280 x 800 every build's verdict and score
must be in the first screen; so must two students' own pages (--html-dir),
which name no other build.

    check_page.py SIGNALS_CHECK CHROMIUM [--results FILE...] [--picture PNG]

The class is made up here from the checks signals-check lists: eight
builds as a teacher meets them (all passed; written another way, with
checks not run, notes and a weak verdict; failures with orders and hints;
a program missing; one not executable; a long folder name; what a program
wrote full of escape codes, markup and a line 6000 characters long), each
in a results file of its own, merged with --summary as CI merges them.
With --results, the page is made of those files instead (a real run's);
with --picture, a screenshot of the first screen at 1280 x 800 is written
there too (the README's picture).

How it measures: a copy of the page gets a script at its end that reads the
layout (the page's width against the viewport's; each verdict's and score's
box against the first screen, and what the browser shows at its middle).
The copy is shown in a frame of exactly the width and height measured (a
headless window is never narrower than 500 px, and leaves a page less than
its own height), and the script writes what it read into the page around
the frame, as JSON; Chromium's --dump-dom prints that page once it has
loaded, frame and scripts included, and the JSON is read back from it. A page made
wide on purpose must be found to scroll first, so that the measure is known
to be able to fail. Exits 77 (skipped) where no Chromium is installed.
"""
import html
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

SKIPPED = 77


def fail(message, detail=""):
    print(message)
    if detail:
        print(detail)
    sys.exit(1)


MEASURE = """
<script>
(function () {
  var doc = document.documentElement;
  var seen = {width: window.innerWidth, height: window.innerHeight, scrollWidth: doc.scrollWidth,
              clientWidth: doc.clientWidth, cells: [], wide: []};
  function box(cell) {
    var r = cell.getBoundingClientRect();
    var middle = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return {text: cell.textContent.trim(), top: r.top, bottom: r.bottom, left: r.left, right: r.right,
            shown: !!middle && (middle === cell || cell.contains(middle))};
  }
  var table = document.getElementById("class");
  if (table)
    Array.prototype.forEach.call(table.tBodies[0].rows, function (row) {
      seen.cells.push({verdict: box(row.cells[0]), score: box(row.cells[1])});
    });
  Array.prototype.forEach.call(document.body.querySelectorAll("*"), function (node) {
    var r = node.getBoundingClientRect();
    if (r.right > doc.clientWidth + 0.5 && seen.wide.length < 5)
      seen.wide.push(node.tagName + "." + node.className + " right " + Math.round(r.right));
  });
  var out = parent.document.createElement("pre");
  out.id = "measured";
  out.textContent = JSON.stringify(seen);
  parent.document.body.appendChild(out);
})();
</script>
"""


class Browser:
    def __init__(self, chromium, folder):
        self.chromium, self.folder, self.runs = chromium, folder, 0

    def run(self, url, width, height, extra):
        """Runs Chromium once on a fresh profile, with no network; its standard output."""
        self.runs += 1
        profile = os.path.join(self.folder, f"profile-{self.runs}")
        args = [self.chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--disable-extensions", "--mute-audio", f"--user-data-dir={profile}",
                f"--window-size={width},{height}"] + extra + [url]
        process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
        try:
            out, err = process.communicate(timeout=180)
        except subprocess.TimeoutExpired:
            fail("Chromium did not end within 180 s", " ".join(args))
        finally:
            # Chromium starts helpers of its own: all of them end here.
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            process.wait()
        if process.returncode != 0:
            fail(f"Chromium ended with status {process.returncode}", err.decode(errors="replace")[-3000:])
        return out.decode(errors="replace")

    def measure(self, page, width, height=800):
        """The layout of `page` in a viewport of width x height."""
        text = open(page, encoding="utf-8").read().replace("</body>", MEASURE + "</body>")
        # The page is shown in a frame of exactly that size: a headless
        # window is never narrower than 500 px, and leaves the page less
        # than its height.
        measured = os.path.join(self.folder, f"measured-{width}-{os.path.basename(page)}")
        with open(measured, "w", encoding="utf-8") as out:
            out.write('<!DOCTYPE html><html><head><style>body { margin: 0 } iframe { border: 0; display: block }'
                      f'</style></head><body><iframe width="{width}" height="{height}" srcdoc="'
                      + html.escape(text, quote=True) + '"></iframe></body></html>')
        dom = self.run("file://" + measured, max(width, 1280) + 100, height + 200, ["--dump-dom"])
        found = re.search(r'<pre id="measured">(.*?)</pre>', dom, re.S)
        if not found:
            fail(f"the page at {width} px was not measured", dom[-2000:])
        seen = json.loads(html.unescape(found.group(1)))
        if seen["width"] != width or seen["height"] != height:
            fail(f"the page was given {seen['width']} x {seen['height']}, not {width} x {height}")
        return seen

    def picture(self, page, path):
        self.run("file://" + os.path.abspath(page), 1280, 800, ["--hide-scrollbars", f"--screenshot={path}"])


def check_list(checker):
    """(required, program, words) of each check signals-check lists."""
    listed = subprocess.run([checker, "--list"], capture_output=True, text=True, timeout=60)
    checks = []
    for line in listed.stdout.splitlines():
        kind, program, words = re.match(r"(\S+)\s+(\S+)\s+(.*)", line).groups()
        checks.append((kind == "required", program, words))
    if len(checks) < 50:
        fail("signals-check listed too few checks", listed.stdout + listed.stderr)
    return checks


WILD = ("\x1b[2J\x1b[1;32mPASS\x1b[0m <b>all passed</b><script>alert(1)</script>\r\u202e"
        + "x" * 6000)


def build(name, checks, outcome, missing=None):
    """A build's record: each check's result from outcome(index, program, words, required)."""
    missing = missing or {}
    record = {"name": name, "bin": "/srv/grading/" + name, "folder": name, "host": "grader",
              "started": "2026-12-18T09:00:00Z", "ms": 12000, "complete": True,
              "programs": ["unstoppable", "relay", "snooze", "launcher", "fibonacci"],
              "missing": list(missing), "missing_reasons": missing, "required_asked": {}, "checks": []}
    for index, (required, program, words) in enumerate(checks):
        record["required_asked"][program] = record["required_asked"].get(program, 0) + required
        if program in missing:
            continue
        result, extra = outcome(index, program, words, required)
        check = {"id": f"{program}: {words}", "program": program, "check": words, "required": required,
                 "result": result, "ms": 40 + index, "properties": {}}
        check.update(extra)
        record["checks"].append(check)
    return record


WINDOW = ("wait with sigsuspend(), never pause(); the window: while parent held before sigsuspend#1 (between its "
          "sigprocmask#2 and its sigsuspend#1): child1 kill#1 (SIGUSR1), child1 pause#1, parent kill#1 (SIGUSR1), "
          "a signal reached parent and was handled, child2 signal#1 (SIGUSR1), child2 sigprocmask#1, child2 kill#1 "
          "(SIGUSR2), parent kill#2 (SIGUSR2), a signal reached parent and was handled")


def failing(when, reason="the relay did not end within 5.00 s", hint="wait with sigsuspend(), never pause()"):
    """An outcome that fails the checks for which when(program, words) holds."""
    def outcome(index, program, words, required):
        if not when(program, words):
            return "pass", {}
        if not required:
            return "note", {"reasons": [reason], "properties": {"advice": "a choice left open"}}
        return "fail", {"reasons": [reason], "hint": "wait with sigsuspend(), never pause(); see sigsuspend(2)",
                        "properties": {"hint": hint,
                                       "seen": 'stdout: "<child1> sending SIGUSR1 to parent"; stderr: nothing',
                                       "order": "parent held before sigsuspend#1"}}
    return outcome


def other_hands(index, program, words, required):
    if program == "relay" and index % 3 == 0:
        return "skip", {"skipped": ["not run: its interpreter installs handlers of its own"]}
    if not required and index % 4 == 0:
        return "note", {"reasons": ["refused nothing"], "properties": {"advice": "a choice left open"}}
    if words.startswith("ctrl c has no effect"):
        return "pass", {"weak": "it made 12 of its 50 runs in the time it had",
                        "properties": {"unchecked": "38 of the 50 runs", "coverage": "12 50 runs"}}
    return "pass", {}


def wild(index, program, words, required):
    if program != "relay":
        return "pass", {}
    return ("fail" if required else "note"), {"reasons": ["its output differs: line 1 was " + WILD],
                                              "properties": {"seen": "stdout: " + WILD}}


def made_up_class(checker, folder):
    """Eight results files, one per build, as CI jobs write them."""
    checks = check_list(checker)
    builds = [
        build("submissions/ada/bin", checks, lambda *a: ("pass", {})),
        build("submissions/brian/bin", checks, other_hands),
        build("submissions/chen/bin", checks, failing(lambda p, w: p == "relay" and w.startswith("every order"),
                                                      "the relay waits for ever: every process waits", WINDOW)),
        build("submissions/dana/bin", checks, failing(lambda p, w: "ctrl c" in w or w.startswith("an alarm"))),
        build("submissions/emil/bin", checks, failing(lambda p, w: p in ("unstoppable", "fibonacci") and "never" in w)),
        build("submissions/fay/bin", checks, lambda *a: ("pass", {}),
              {"launcher": "is missing: no file submissions/fay/bin/launcher"}),
        build("submissions/gus/bin", checks, lambda *a: ("pass", {}),
              {"fibonacci": "is not executable: submissions/gus/bin/fibonacci (chmod +x makes it so)"}),
        build("submissions/hana-maria-with-a-folder-name-far-longer-than-any-column-is-wide/bin", checks, wild),
    ]
    files = []
    for number, record in enumerate(builds, 1):
        path = os.path.join(folder, f"build-{number}.json")
        with open(path, "w", encoding="utf-8") as out:
            json.dump({"format": "signals-check results", "format_version": 3, "complete": True, "not_checked": [],
                       "builds": [record]}, out)
        files.append(path)
    return files


def check_page(browser, page, builds):
    for width in (1280, 420):
        seen = browser.measure(page, width)
        if seen["scrollWidth"] > seen["clientWidth"]:
            fail(f"at {width} px the page scrolls sideways: {seen['scrollWidth']} px wide in "
                 f"{seen['clientWidth']}", "\n".join(seen["wide"]))
        if len(seen["cells"]) != builds:
            fail(f"at {width} px the table has {len(seen['cells'])} rows, {builds} expected")
        if width != 1280:
            continue
        for row, cells in enumerate(seen["cells"], 1):
            for what, cell in cells.items():
                inside = cell["top"] >= 0 and cell["bottom"] <= seen["height"] and cell["left"] >= 0 and \
                    cell["right"] <= seen["width"]
                if not inside or not cell["shown"]:
                    fail(f"at 1280 x 800 the {what} of build {row} is not in the first screen", json.dumps(cell))
                # Text drawn in a font: without one, nothing would be wide
                # enough to overflow, and the measure would mean nothing.
                if cell["right"] - cell["left"] < 30:
                    fail(f"the {what} of build {row} is {cell['right'] - cell['left']} px wide: no font?")
        verdicts = [cells["verdict"]["text"].split()[0] for cells in seen["cells"]]
        if not set(verdicts) <= {"PASS", "FAIL", "INCOMPLETE"}:
            fail(f"the first column holds {verdicts}, not verdicts")


def student_pages(browser, pages):
    """A student's own page: it fits the screen as the class page does, names
    no other build, and says how it was made. Those of the build that
    failed on its orders and of the one whose output is the wildest."""
    names = sorted(name for name in os.listdir(pages) if name != "index.html")
    if len(names) != 8 or not os.path.exists(os.path.join(pages, "index.html")):
        fail(f"--html-dir wrote {names}, a class page and 8 of the builds' own expected")
    everyone = ["ada", "brian", "chen", "dana", "emil", "fay", "gus", "hana-maria"]
    for student in ("chen", "hana-maria"):
        name = next(name for name in names if name.startswith(student))
        own = os.path.join(pages, name)
        text = open(own, encoding="utf-8").read()
        others = [other for other in everyone if other != student and f"submissions/{other}" in text]
        if others:
            fail(f"{student}'s page names other builds: {others}")
        if not re.search(r'<footer class="about".*signals-check \d+\.\d+.*--summary', text, re.S) or \
                "build-1.json" in text:
            fail(f"{student}'s page does not say how it was made, or names the other runs' files")
        check_page(browser, own, 1)
        # The race as a picture, in the student's section, open: it too must
        # fit at both widths (measured above).
        if student == "chen" and ('<svg xmlns="http://www.w3.org/2000/svg" class="timeline"' not in text or
                                  '<details class="build" id="build-1" open="open">' not in text):
            fail("chen's page does not show the timeline of its failing order, open")


def main():
    checker, chromium = sys.argv[1:3]
    options = sys.argv[3:]
    picture = None
    if "--picture" in options:
        at = options.index("--picture")
        picture = options[at + 1]
        del options[at:at + 2]
    results = options[1:] if options[:1] == ["--results"] else None
    if not chromium or not shutil.which(chromium):
        print("no Chromium here: not run")
        sys.exit(SKIPPED)
    with tempfile.TemporaryDirectory() as folder:
        browser = Browser(chromium, folder)
        # The measure first, on a page that does scroll sideways.
        wide = os.path.join(folder, "wide.html")
        with open(wide, "w") as out:
            out.write('<!DOCTYPE html><html><body><table id="class"><tbody><tr><td>PASS</td><td>1/1</td></tr>'
                      '</tbody></table><div style="width: 2000px">wide</div></body></html>')
        seen = browser.measure(wide, 1280)
        if seen["scrollWidth"] <= seen["clientWidth"]:
            fail("a page 2000 px wide was not found to scroll sideways: the measure cannot fail", json.dumps(seen))

        files = results or made_up_class(checker, folder)
        page, pages = os.path.join(folder, "class.html"), os.path.join(folder, "pages")
        merged = subprocess.run([checker, "--summary"] + files + ["--html", page, "--html-dir", pages],
                                capture_output=True, text=True, timeout=60)
        if merged.returncode not in (0, 1, 3) or not os.path.exists(page):
            fail(f"--summary ended with status {merged.returncode}", merged.stdout + merged.stderr)
        builds = len(re.findall(r"<tr data-order=", open(page, encoding="utf-8").read()))
        if results is None and builds != 8:
            fail(f"the page shows {builds} builds, 8 expected")
        check_page(browser, page, builds)
        if results is None:
            student_pages(browser, pages)
        if picture:
            browser.picture(page, os.path.abspath(picture))
    print("the class page fits the screen at 1280 and 420 px, every verdict in the first screen")


main()
