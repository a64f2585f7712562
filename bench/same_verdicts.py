#!/usr/bin/env python3
"""Whether two class runs' JSON files (--json) give every build the same
verdict, score and result of each check; names each difference.
    same_verdicts.py BEFORE.json AFTER.json"""
import json
import sys


def verdicts(path):
    with open(path, encoding="utf-8") as f:
        run = json.load(f)
    found = {}
    for build in run["builds"]:
        found[(build["name"], "verdict")] = (build["verdict"], build["score"])
        for check in build["checks"]:
            found[(build["name"], check["id"])] = check["result"]
    return found


def main():
    before, after = verdicts(sys.argv[1]), verdicts(sys.argv[2])
    differ = sorted(key for key in before.keys() | after.keys() if before.get(key) != after.get(key))
    for name, what in differ:
        print(f"{name}: {what}: {before.get((name, what))} -> {after.get((name, what))}")
    builds = {name for name, _ in before}
    print(f"{len(builds)} builds, {len(before)} results: {len(differ)} differ")
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
