#!/usr/bin/env python3
"""second_run.py --build DIR --first JUNIT [--allow-second-run] [--jobs N] [--report FILE]

Reads a ctest run that failed (its JUnit file) and decides the outcome. A failed case that
drives the real program (label "program") runs once more when a second run is allowed; every
other failure fails the run at once, and so does a case that fails twice. Every case that
passed only on its second run is listed at the end with its first failure, so that nothing
that failed once goes unseen."""

import argparse
import json
import re
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

# What of a failure's output is shown: from its first failed check on, or its last lines
# (a crash or a time limit leaves no check behind).
EXCERPT_LINES = 80
FAILURE_MARK = re.compile(r": Failure$|^\s*not ok ")


def failed_cases(junit_path):
    """Name -> output of every case of the run that did not pass."""
    root = ElementTree.parse(junit_path).getroot()
    failed = {}
    for case in root.iter("testcase"):
        if case.get("status") in ("run", "disabled"):
            continue
        failed[case.get("name")] = case.findtext("system-out") or ""
    return failed


def program_cases(build):
    shown = subprocess.run(
        ["ctest", "--test-dir", build, "--show-only=json-v1"],
        capture_output=True, text=True, check=True)
    names = set()
    for test in json.loads(shown.stdout)["tests"]:
        for prop in test.get("properties", []):
            if prop["name"] == "LABELS" and "program" in prop["value"]:
                names.add(test["name"])
    return names


def excerpt(output):
    lines = output.rstrip().splitlines()
    start = next((i for i, line in enumerate(lines) if FAILURE_MARK.search(line)), None)
    if start is None:
        return lines[-EXCERPT_LINES:] or ["(no output)"]
    end = next((i for i in range(start, len(lines)) if lines[i].startswith("[  FAILED  ]")),
               len(lines) - 1)
    return lines[start:min(end + 1, start + EXCERPT_LINES)]


def run_again(build, names, jobs, junit_path):
    pattern = "^(" + "|".join(re.escape(name) for name in sorted(names)) + ")$"
    print(f"== once more, the {len(names)} case(s) of the real program that failed:", flush=True)
    subprocess.run(["ctest", "--test-dir", build, "--output-on-failure", "-j", str(jobs),
                    "-R", pattern, "--output-junit", junit_path])
    ran = {case.get("name") for case in ElementTree.parse(junit_path).getroot().iter("testcase")}
    # A case the second run did not find at all counts as failed again.
    return set(failed_cases(junit_path)) | (set(names) - ran)


def show(out, title, cases, first_outputs):
    print(f"\n== {title}:", file=out)
    for name in sorted(cases):
        print(f"-- {name}, its first failure:", file=out)
        for line in excerpt(first_outputs[name]):
            print("   " + line, file=out)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--first", required=True, help="JUnit file of the first run")
    parser.add_argument("--allow-second-run", action="store_true")
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--report", help="where the list of cases goes (else standard output)")
    args = parser.parse_args()

    try:
        first = failed_cases(args.first)
    except (OSError, ElementTree.ParseError) as error:
        print(f"== the test run left no readable results ({error})")
        return 1
    if not first:
        print("== ctest failed, but no case did (see its output above)")
        return 1
    program = program_cases(args.build) if args.allow_second_run else set()
    others = {name for name in first if name not in program}
    again = set(first) - others
    failed_twice = set()
    if again:
        failed_twice = run_again(args.build, again, args.jobs,
                                 args.first.replace(".xml", "") + "-second.xml")
    passed_second = again - failed_twice

    with open(args.report, "w") if args.report else sys.stdout as out:
        if passed_second:
            show(out, "passed only on their second run (a fault until shown otherwise)",
                 passed_second, first)
        if others:
            show(out, "failed" + (", not run again" if args.allow_second_run else ""), others,
                 first)
        if failed_twice:
            show(out, "failed twice", failed_twice, first)
    return 1 if others or failed_twice else 0


if __name__ == "__main__":
    sys.exit(main())
