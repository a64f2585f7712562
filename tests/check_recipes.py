#!/usr/bin/env python3
"""The README's two CI recipes (GitHub Actions and GitLab CI), run as those
systems would run them, on a small class: each job in a fresh copy of the
repository, once per student of its matrix, with the systems' variables set
by hand, the artifacts of one job handed to the next, and a job that fails
going on only with the steps marked to run always. What is proven is the
commands, their paths and their globs, end to end: the merge job must make
the page of the whole class, and exit as the class's verdict says.

    check_recipes.py README SIGNALS_CHECK BUILD_DIR PLATFORM

Steps that install packages or build or install signals-check (apt-get,
cmake) are left out: signals-check is already built, and the repository's
build-checker/bin/signals-check (and build/bin/signals-check, and
signals-check in PATH, through a sudo that runs it) runs it. Each check
runs as its CI machine would answer it (tests/platform.cpp): GitHub's
hosted runner, as root, without scoped signals; GitLab's container, as
root, with a container runtime's default profile. The recipes ask for
the sandbox (--require-sandbox), so they fail if it does not hold there. So
that the test is of the recipes and not of the checks, it checks only
snooze's checks whose description holds
"with status one" (a dozen, quick) of each build. The students' submissions
are built by their own Makefile from programs already built: ada's and
brian's are this suite's, chen's snooze accepts zero (a known-faulty
variant), dana's has no snooze, eve's does not build (its check must run
all the same, and the merge must name her as without results), and Zoë
Martin's folder has a space and a letter beyond ASCII in its name (the
class replaces the recipes' matrix of four). The repository's root holds a
CMakePresets.json, as this one does, so that a glob of *.json there would
be caught.
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

import reachable

README, CHECKER, BUILD, PLATFORM = (os.path.abspath(arg) for arg in sys.argv[1:5])
# The sandbox gives the programs a user of their own only where that user
# can reach the checks, wherever the build lies.
CHECKER = reachable.copies(CHECKER)[0]
ONLY = ["snooze", "--only", "with status one"]
CLASS = ["ada", "brian", "chen", "dana", "Zoë Martin", "eve"]
# What each CI system's machine is, for tests/platform.cpp.
PROFILES = {"github": "unscoped", "gitlab": "container"}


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
                                                                  "fibonacci")} for name in CLASS}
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
            if name == "eve":
                makefile.write("all:\n\t@echo 'relay.c:1: error: expected declaration'; exit 1\n")
            else:
                makefile.write(f"all:\n\tmkdir -p bin\n\tcp '{source}'/* bin/\n")


def repository(folder):
    """The repository as a checkout gives it: the submissions, this
    project's CMakePresets.json at its root, and signals-check built."""
    repo = os.path.join(folder, "repository")
    submissions(repo, os.path.join(folder, "store"))
    # The class's roster: eve's build fails, so she has no results.
    with open(os.path.join(repo, "roster.txt"), "w", encoding="utf-8") as roster:
        roster.write("".join(student + "\n" for student in CLASS))
    shutil.copy(os.path.join(os.path.dirname(README), "CMakePresets.json"), repo)
    # Where the default build and the build of signals-check alone put it,
    # and where it is installed; a check runs as its machine would answer.
    for build in ("build", "build-checker", "installed"):
        os.makedirs(os.path.join(repo if build != "installed" else folder, build, "bin"))
        wrapper = os.path.join(repo if build != "installed" else folder, build, "bin", "signals-check")
        with open(wrapper, "w") as out:
            out.write('#!/bin/sh\ncase " $* " in\n*" --bin "*) exec "%s" "$RECIPE_PROFILE" "%s" "$@" %s ;;\nesac\n'
                      'exec "%s" "$@"\n' % (PLATFORM, CHECKER, " ".join(f"'{word}'" for word in ONLY), CHECKER))
        os.chmod(wrapper, 0o755)
    sudo = os.path.join(folder, "installed", "bin", "sudo")
    with open(sudo, "w") as out:
        out.write('#!/bin/sh\nexec "$@"\n')
    os.chmod(sudo, 0o755)
    return repo


def environment(folder, system, **more):
    """The job's environment: the installed signals-check and sudo first in
    PATH, and the machine it runs on."""
    installed = os.path.join(folder, "installed", "bin")
    return dict(os.environ, PATH=installed + os.pathsep + os.environ.get("PATH", ""), CI="true",
                RECIPE_PROFILE=PROFILES[system], **more)


def skipped(command):
    """Installing packages and building signals-check, done already."""
    return re.match(r"^(sudo )?(apt-get|cmake) ", command) is not None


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


def with_class(job, key):
    """The job's matrix, replaced by the test's class."""
    return CLASS if job.get(key) else [None]


def github_skipped(job, status):
    """A job whose needed jobs did not all succeed runs only if its `if`
    says so."""
    needs = job.get("needs") or []
    needs = [needs] if isinstance(needs, str) else needs
    failed = any(ok is not True for (name, _), ok in status.items() if name in needs)
    condition = str(job.get("if", ""))
    return failed and "always()" not in condition and "!cancelled()" not in condition


def github(recipe, folder, log):
    """Each job, each student of its matrix, in a fresh checkout; /tmp is
    the job's own."""
    artifacts = os.path.join(folder, "github-artifacts")
    os.makedirs(artifacts)
    jobs, status = recipe["jobs"], {}
    for name, job in jobs.items():
        skip = github_skipped(job, status)
        for index, student in enumerate(with_class((job.get("strategy") or {}).get("matrix", {}), "student")):
            work = os.path.join(folder, f"github-{name}-{student}")
            tmp = os.path.join(folder, f"tmp-{name}-{index}/")
            if skip:
                status[(name, student)] = None
                continue
            ok = True

            def value(text):
                return text.replace("${{ matrix.student }}", student or "").replace("/tmp/", tmp)

            for step in job["steps"]:
                if not ok and "always()" not in str(step.get("if", "")):
                    continue
                step = {k: (value(v) if isinstance(v, str) else v) for k, v in step.items()}
                with_ = {k: value(v) for k, v in (step.get("with") or {}).items()}
                uses = step.get("uses", "")
                if uses.startswith("actions/checkout"):
                    shutil.copytree(os.path.join(folder, "repository"), work, symlinks=True)
                    os.makedirs(tmp)
                elif uses.startswith("actions/upload-artifact"):
                    source = os.path.join(work, with_["path"])
                    sources = [p for p in glob.glob(source) if os.path.exists(p)]
                    for source in sources:
                        target = os.path.join(artifacts, with_["name"])
                        copy_into(source, os.path.join(target, os.path.basename(source)) if os.path.isfile(source)
                                  else target)
                elif uses.startswith("actions/download-artifact"):
                    names = [with_["name"]] if "name" in with_ else \
                        [n for n in sorted(os.listdir(artifacts)) if re.fullmatch(with_["pattern"].replace("*", ".*"), n)]
                    for artifact in names:
                        if not os.path.isdir(os.path.join(artifacts, artifact)):
                            log.append(f"download-artifact: no artifact {artifact}")
                            ok = False
                            continue
                        copy_into(os.path.join(artifacts, artifact), os.path.join(work, with_["path"]))
                    # Artifacts keep no file modes.
                    for root, _, files in os.walk(os.path.join(work, with_["path"])):
                        for file in files:
                            os.chmod(os.path.join(root, file), 0o644)
                elif "run" in step:
                    env = environment(folder, "github", GITHUB_WORKSPACE=work)
                    ok = shell(step["run"], work, env, log) == 0 and ok
            status[(name, student)] = ok
    return status, os.path.join(folder, "github-merge-None")


def gitlab(recipe, folder, log):
    """Each stage's jobs, each of its matrix, in a fresh checkout with the
    artifacts of the stages before; a job after a failed one runs only
    `when: always`."""
    artifacts = os.path.join(folder, "gitlab-artifacts")
    os.makedirs(artifacts)
    status = {}
    for stage in recipe["stages"]:
        failed_before = any(ok is not True for ok in status.values())
        for name, job in recipe.items():
            if not isinstance(job, dict) or job.get("stage") != stage:
                continue
            matrix = (job.get("parallel") or {}).get("matrix", [{}])[0]
            for student in with_class(matrix, "STUDENT"):
                if failed_before and job.get("when") != "always":
                    status[(name, student)] = None
                    continue
                work = os.path.join(folder, f"gitlab-{name}-{student}")
                shutil.copytree(os.path.join(folder, "repository"), work, symlinks=True)
                shutil.copytree(artifacts, work, dirs_exist_ok=True)
                env = environment(folder, "gitlab", CI_PROJECT_DIR=work, CI_JOB_NAME=name)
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
    """The merge ran, named every student's build, made the page, and
    listed eve, whose build failed, as without results."""
    detail = "\n\n".join(log)
    builds = {student: ok for (job, student), ok in status.items() if job == "build"}
    if builds != {student: student != "eve" for student in CLASS}:
        fail(f"{system}: the build jobs passed and failed otherwise than the class: {builds}", detail)
    checks = {student: ok for (job, student), ok in status.items() if job == "check"}
    if checks != {student: student in ("ada", "brian", "Zoë Martin") for student in CLASS}:
        fail(f"{system}: the check jobs ran, passed and failed otherwise than the class: {checks}", detail)
    if status.get(("merge", None)) is not False:
        fail(f"{system}: the merge job passed a class with two failed builds and one without results", detail)
    last = [entry for entry in log if "--summary" in entry.splitlines()[0]][-1]
    if "(status 1)" not in last or "6 build(s): 3 passed, 3 failed (1 with no results)" not in last:
        fail(f"{system}: the merge did not take the class's five results and eve without any", last)
    page = os.path.join(work, "class.html")
    if not os.path.exists(page) or not os.path.exists(os.path.join(work, "class.csv")):
        fail(f"{system}: the merge made no page or no spreadsheet", last)
    rows = ET.parse(page).getroot().iter("{http://www.w3.org/1999/xhtml}tr")
    if sum(1 for row in rows if row.get("data-order")) != 6:
        fail(f"{system}: the page does not hold the five builds and eve without results")
    # Each check that had programs to check asked for the sandbox, and got
    # the programs a user of their own on its machine.
    sandboxed = [entry for entry in log if "--require-sandbox" in entry.splitlines()[0] and "sandbox:" in entry]
    if len(sandboxed) < len(CLASS) - 1 or not all("a user ID of its own" in entry for entry in sandboxed):
        fail(f"{system}: not every check asked for the sandbox and had it", detail)


def main():
    if shutil.which("make") is None:
        print("no make here: not run")
        sys.exit(77)
    github_recipe, gitlab_recipe = recipes()
    with tempfile.TemporaryDirectory() as folder:
        # As a CI system's checkout is, the folder is open to other users:
        # the programs' own user must reach them.
        os.chmod(folder, 0o755)
        repository(folder)
        log = []
        status, work = github(github_recipe, folder, log)
        merged("GitHub Actions", status, work, log)
        log = []
        status, work = gitlab(gitlab_recipe, folder, log)
        merged("GitLab CI", status, work, log)
        for student in (s for s in CLASS if s != "eve"):
            if not os.path.exists(os.path.join(folder, "gitlab-artifacts", "results", f"{student}.json")):
                fail(f"GitLab CI: no results of {student} reached the merge")
    print("both CI recipes ran as CI runs them, and merged the class")


main()
