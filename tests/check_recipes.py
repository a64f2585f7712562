#!/usr/bin/env python3
"""The README's two CI recipes (GitHub Actions and GitLab CI), run as those
systems would run them, on a small class: each job in a fresh copy of the
repository, once per student of its matrix, with the systems' variables set
by hand, the artifacts of one job handed to the next, and a job that fails
going on only with the steps marked to run always. What is proven is the
commands, their paths and their globs, end to end: the merge job must make
the page of the whole class, and exit as the class's verdict says.

    check_recipes.py README SIGNALS_CHECK BUILD_DIR

Steps that install packages or build signals-check (apt-get, cmake) are
left out: signals-check is already built, and the repository's
build-checker/bin/signals-check (and build/bin/signals-check) runs it. So
that the test is of the recipes and not of the checks, it checks only
snooze's checks whose description holds
"with status one" (a dozen, quick) of each build. The students' submissions
are built by their own Makefile from programs already built: ada's and
brian's are this suite's, chen's snooze accepts zero (a known-faulty
variant), dana's has no snooze. The repository's root holds a
CMakePresets.json, as this one does, so that a glob of *.json there would
be caught.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

README, CHECKER, BUILD = (os.path.abspath(arg) for arg in sys.argv[1:4])
ONLY = ["snooze", "--only", "with status one"]


def fail(message, detail=""):
    print(message)
    if detail:
        print(detail)
    sys.exit(1)


# YAML, as much of it as the recipes use: mappings, lists, [flow] lists,
# and an anchor on a list with its aliases.
def parse_yaml(text):
    lines = []
    for raw in text.splitlines():
        if raw.strip() and not raw.strip().startswith("#"):
            lines.append((len(raw) - len(raw.lstrip(" ")), raw.strip()))
    anchors = {}

    def scalar(value):
        value = value.strip()
        if value.startswith("[") and value.endswith("]"):
            return [scalar(item) for item in value[1:-1].split(",") if item.strip()]
        if value.startswith("*"):
            return anchors[value[1:]]
        if len(value) >= 2 and value[0] == value[-1] and value[0] in "'\"":
            return value[1:-1]
        return value

    def block(at, indent):
        """The block starting at line `at` with this indent: (value, next line)."""
        if at < len(lines) and lines[at][1].startswith("- "):
            items = []
            while at < len(lines) and lines[at][0] == indent and lines[at][1].startswith("- "):
                rest = lines[at][1][2:]
                if re.match(r"^[\w.-]+:( |$)", rest):
                    # A mapping as an item: its first key on the dash's line.
                    sub = [(indent + 2, rest)]
                    at += 1
                    while at < len(lines) and lines[at][0] > indent:
                        sub.append(lines[at])
                        at += 1
                    items.append(parse_lines(sub, indent + 2))
                else:
                    items.append(scalar(rest))
                    at += 1
            return items, at
        mapping = {}
        while at < len(lines) and lines[at][0] == indent:
            key, _, value = lines[at][1].partition(":")
            value = value.strip()
            anchor = None
            if value.startswith("&"):
                anchor, _, value = value[1:].partition(" ")
            at += 1
            if value:
                mapping[key] = scalar(value)
            elif at < len(lines) and lines[at][0] > indent:
                mapping[key], at = block(at, lines[at][0])
            elif at < len(lines) and lines[at][0] == indent and lines[at][1].startswith("- "):
                mapping[key], at = block(at, indent)
            else:
                mapping[key] = None
            if anchor:
                anchors[anchor] = mapping[key]
        return mapping, at

    def parse_lines(sub, indent):
        nonlocal lines
        saved, lines = lines, sub
        try:
            return block(0, indent)[0]
        finally:
            lines = saved

    return block(0, 0)[0]


def recipes():
    text = open(README, encoding="utf-8").read()
    blocks = re.findall(r"```yaml\n(.*?)```", text, re.S)
    github = next((parse_yaml(b) for b in blocks if "runs-on:" in b), None)
    gitlab = next((parse_yaml(b) for b in blocks if "stages:" in b), None)
    if not github or not gitlab:
        fail("the README has no GitHub Actions or no GitLab CI recipe")
    return github, gitlab


def submissions(repository, store):
    """ada, brian, chen and dana, each built by its own Makefile."""
    programs = {name: {p: os.path.join(BUILD, "bin", p) for p in ("unstoppable", "relay", "snooze", "launcher",
                                                                  "fibonacci")} for name in ("ada", "brian", "chen",
                                                                                             "dana")}
    programs["chen"]["snooze"] = os.path.join(BUILD, "faulty", "snooze-accepts-zero", "snooze")
    del programs["dana"]["snooze"]
    for name, files in programs.items():
        source = os.path.join(store, name)
        os.makedirs(source)
        for program, path in files.items():
            shutil.copy(path, os.path.join(source, program))
        folder = os.path.join(repository, "submissions", name)
        os.makedirs(folder)
        with open(os.path.join(folder, "Makefile"), "w") as makefile:
            makefile.write(f"all:\n\tmkdir -p bin\n\tcp {source}/* bin/\n")


def repository(folder):
    """The repository as a checkout gives it: the submissions, this
    project's CMakePresets.json at its root, and signals-check built."""
    repo = os.path.join(folder, "repository")
    submissions(repo, os.path.join(folder, "store"))
    # The class's roster: eve, on it, submitted nothing.
    with open(os.path.join(repo, "roster.txt"), "w", encoding="utf-8") as roster:
        roster.write("ada\nbrian\nchen\ndana\neve\n")
    shutil.copy(os.path.join(os.path.dirname(README), "CMakePresets.json"), repo)
    # Where the default build and the build of signals-check alone put it.
    for build in ("build", "build-checker"):
        os.makedirs(os.path.join(repo, build, "bin"))
        wrapper = os.path.join(repo, build, "bin", "signals-check")
        with open(wrapper, "w") as out:
            out.write('#!/bin/sh\ncase " $* " in\n*" --bin "*) exec "%s" "$@" %s ;;\nesac\nexec "%s" "$@"\n'
                      % (CHECKER, " ".join(f"'{word}'" for word in ONLY), CHECKER))
        os.chmod(wrapper, 0o755)
    return repo


def skipped(command):
    """Installing packages and building signals-check, done already."""
    return re.match(r"^(sudo )?apt-get |^cmake ", command) is not None


def shell(command, cwd, env, log):
    if skipped(command):
        return 0
    done = subprocess.run(["bash", "-e", "-c", command], cwd=cwd, env=env, capture_output=True, text=True,
                          timeout=600)
    log.append(f"$ {command}\n{done.stdout}{done.stderr}(status {done.returncode})")
    return done.returncode


def copy_into(source, target):
    if os.path.isdir(source):
        shutil.copytree(source, target, dirs_exist_ok=True)
    else:
        os.makedirs(os.path.dirname(target) or ".", exist_ok=True)
        shutil.copy(source, target)


def github(recipe, folder, log):
    """Each job, each student of its matrix, in a fresh checkout."""
    artifacts = os.path.join(folder, "github-artifacts")
    jobs, status = recipe["jobs"], {}
    for name, job in jobs.items():
        students = (job.get("strategy") or {}).get("matrix", {}).get("student", [None])
        for student in students:
            work = os.path.join(folder, f"github-{name}-{student}")
            ok = True
            for step in job["steps"]:
                if not ok and "always()" not in str(step.get("if", "")):
                    continue
                step = {k: (v.replace("${{ matrix.student }}", student or "") if isinstance(v, str) else v)
                        for k, v in step.items()}
                with_ = {k: v.replace("${{ matrix.student }}", student or "") for k, v in (step.get("with") or {}).items()}
                uses = step.get("uses", "")
                if uses.startswith("actions/checkout"):
                    shutil.copytree(os.path.join(folder, "repository"), work, symlinks=True)
                elif uses.startswith("actions/upload-artifact"):
                    source = os.path.join(work, with_["path"])
                    if os.path.exists(source):
                        target = os.path.join(artifacts, with_["name"])
                        copy_into(source, os.path.join(target, os.path.basename(source)) if os.path.isfile(source)
                                  else target)
                elif uses.startswith("actions/download-artifact"):
                    names = [with_["name"]] if "name" in with_ else \
                        [n for n in sorted(os.listdir(artifacts)) if re.fullmatch(with_["pattern"].replace("*", ".*"), n)]
                    for artifact in names:
                        target = os.path.join(work, with_["path"])
                        copy_into(os.path.join(artifacts, artifact), target)
                    # Artifacts keep no file modes.
                    for root, _, files in os.walk(os.path.join(work, with_["path"])):
                        for file in files:
                            os.chmod(os.path.join(root, file), 0o644)
                elif "run" in step:
                    ok = shell(step["run"], work, dict(os.environ, GITHUB_WORKSPACE=work, CI="true"), log) == 0 and ok
            status[(name, student)] = ok
    return status, os.path.join(folder, "github-merge-None")


def gitlab(recipe, folder, log):
    """Each stage's jobs, each of its matrix, in a fresh checkout with the
    artifacts of the stages before."""
    artifacts = os.path.join(folder, "gitlab-artifacts")
    os.makedirs(artifacts)
    status = {}
    for stage in recipe["stages"]:
        for name, job in recipe.items():
            if not isinstance(job, dict) or job.get("stage") != stage:
                continue
            matrix = (job.get("parallel") or {}).get("matrix", [{}])[0]
            for student in matrix.get("STUDENT", [None]):
                work = os.path.join(folder, f"gitlab-{name}-{student}")
                shutil.copytree(os.path.join(folder, "repository"), work, symlinks=True)
                shutil.copytree(artifacts, work, dirs_exist_ok=True)
                env = dict(os.environ, CI="true", CI_PROJECT_DIR=work, CI_JOB_NAME=name)
                if student:
                    env["STUDENT"] = student
                ok = True
                for command in job["script"]:
                    for line in command if isinstance(command, list) else [command]:
                        if ok:
                            ok = shell(line, work, env, log) == 0
                status[(name, student)] = ok
                kept = job.get("artifacts") or {}
                if ok or kept.get("when") == "always":
                    for path in kept.get("paths", []):
                        path = path.replace("$STUDENT", student or "")
                        if os.path.exists(os.path.join(work, path)):
                            copy_into(os.path.join(work, path), os.path.join(artifacts, path))
    return status, os.path.join(folder, "gitlab-merge-None")


def merged(system, status, work, log):
    """The merge ran, named every student's build, and made the page."""
    detail = "\n\n".join(log)
    if not all(ok for (job, _), ok in status.items() if job in ("build",)):
        fail(f"{system}: a build job failed", detail)
    checks = {student: ok for (job, student), ok in status.items() if job == "check"}
    if checks != {"ada": True, "brian": True, "chen": False, "dana": False}:
        fail(f"{system}: the check jobs passed and failed otherwise than the class: {checks}", detail)
    if status.get(("merge", None)) is not False:
        fail(f"{system}: the merge job passed a class with two failed builds", detail)
    last = [entry for entry in log if "--summary" in entry.splitlines()[0]][-1]
    if "(status 1)" not in last or "5 build(s): 2 passed, 3 failed (1 with no results)" not in last:
        fail(f"{system}: the merge did not take the class's four results and its student without any", last)
    page = os.path.join(work, "class.html")
    if not os.path.exists(page) or not os.path.exists(os.path.join(work, "class.csv")):
        fail(f"{system}: the merge made no page or no spreadsheet", last)
    rows = ET.parse(page).getroot().iter("{http://www.w3.org/1999/xhtml}tr")
    if sum(1 for row in rows if row.get("data-order")) != 5:
        fail(f"{system}: the page does not hold the four builds and the student without results")


def main():
    if shutil.which("make") is None:
        print("no make here: not run")
        sys.exit(77)
    github_recipe, gitlab_recipe = recipes()
    with tempfile.TemporaryDirectory() as folder:
        repository(folder)
        log = []
        status, work = github(github_recipe, folder, log)
        merged("GitHub Actions", status, work, log)
        log = []
        status, work = gitlab(gitlab_recipe, folder, log)
        merged("GitLab CI", status, work, log)
        for student in ("ada", "brian", "chen", "dana"):
            if not os.path.exists(os.path.join(folder, "gitlab-artifacts", "results", f"{student}.json")):
                fail(f"GitLab CI: no results of {student} reached the merge")
    print("both CI recipes ran as CI runs them, and merged the class")


main()
