#!/usr/bin/env python3
"""Runs the C and C++ sources in tests/cases/<topic>/, which carry their own expectations in comments.

    /* options: -w -O2 */           switches for every compile of the case
    /* variants: -Od | -O2 -5 */    the option sets under which it is repeated ("none" is the empty set)
    /* mode: compile */             only compile it; the default when it expects an error
    /* with: inputs/other.c */      further sources of the program
    /* error: E2085 Invalid */      this line gives a message that begins so; likewise `warning:` and `fatal:`
    /* message: some text */        the compiler prints a line that holds the text
    /* output: hello */             the next line that the program prints
    /* exit: 3 */                   the program's exit code, when it is not 0
    /* environment: TZ=UTC0 */      variables set for the program's run, beside the runner's own

`//` comments do as well. Every error must be expected; so must every warning, once the case expects one or has `-w`
among its options. By default a case is linked and run, without options, with -Od and with -O2.
"""

import argparse
import collections
import concurrent.futures
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

CASES = Path(__file__).resolve().parent / "cases"
DEFAULT_VARIANTS = "none | -Od | -O2"
SECONDS = 120
KEYS = "options|variants|mode|with|error|warning|fatal|message|output|exit|environment"
DIRECTIVE = re.compile(rf"/\* ({KEYS}): ?(.*?) ?\*/|// ({KEYS}): ?(.*?)(?= +// (?:{KEYS}):|$)")
MESSAGE = re.compile(r"(?:Error|Warning|Fatal) ([EWF]\d{4})(?: (.+?))?(?: (\d+))?: (.*)")


class Failure(Exception):
    pass


class Case:
    def __init__(self, path):
        self.path = path.resolve()
        self.values = collections.defaultdict(list)
        self.diagnostics = []
        for number, line in enumerate(path.read_text("latin-1").split("\n"), 1):
            for match in DIRECTIVE.finditer(line):
                key, value = match.group(1, 2) if match[1] else match.group(3, 4)
                self.values[key].append(value)
                if key in ("error", "warning", "fatal"):
                    self.diagnostics.append((number, value))
        self.options = shlex.split(" ".join(self.values["options"]))
        self.fails = bool(self.values["error"] or self.values["fatal"])
        self.runs = not self.fails and self.values["mode"] != ["compile"]
        self.counts_warnings = bool(self.values["warning"]) or "-w" in self.options

    def variants(self):
        text = " | ".join(self.values["variants"]) or (DEFAULT_VARIANTS if self.runs else "none")
        return [[word for word in variant.split() if word != "none"] for variant in text.split("|")]


def run(command, folder, environment=None):
    try:
        done = subprocess.run(command, cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=SECONDS, env=environment)
    except subprocess.TimeoutExpired:
        raise Failure(f"{Path(command[0]).name} did not end") from None
    return done.returncode, done.stdout.decode("latin-1")


def check_messages(case, output):
    expected, lines = list(case.diagnostics), output.splitlines()
    problems = []
    for text in case.values["message"]:
        found = next((line for line in lines if text in line), None)
        if found is None:
            problems.append(f"missing: {text}")
        else:
            lines.remove(found)
    for match in filter(None, map(MESSAGE.fullmatch, lines)):
        code, file, number, text = match.groups()
        wanted = next((entry for entry in expected if file == case.path.name and str(entry[0]) == number
                       and f"{code} {text}".startswith(entry[1])), None)
        if wanted:
            expected.remove(wanted)
        elif case.counts_warnings or not code.startswith("W"):
            problems.append(f"unexpected: {match[0]}")
    problems += [f"missing on line {number}: {text}" for number, text in expected]
    if problems:
        raise Failure("\n".join(problems))


def try_variant(case, options, programs, folder):
    shutil.copy(case.path, folder)
    if (case.path.parent / "inputs").exists():
        os.symlink(case.path.parent / "inputs", folder / "inputs")
    sources = [case.path.name, *" ".join(case.values["with"]).split()]
    stage = [] if case.runs else ["-c"]
    status, output = run([programs / "qzc32", "-q", "-j0", "-g0", *stage, *case.options, *options, *sources], folder)
    if status not in (0, 1):
        raise Failure(f"qzc32 ended with status {status}\n{output}")
    check_messages(case, output)
    if status != case.fails:
        raise Failure(f"qzc32 exited with {status}\n{output}")
    if case.fails and (folder / f"{case.path.stem}.obj").exists():
        raise Failure("an object file was left despite errors")
    if not case.runs:
        return
    settings = dict(setting.split("=", 1) for setting in shlex.split(" ".join(case.values["environment"])))
    status, output = run([programs / "qzrun", f"{case.path.stem}.exe"], folder, {**os.environ, **settings})
    if status != int((case.values["exit"] or [0])[0]):
        raise Failure(f"the program exited with {status}\n{output}")
    if case.values["output"] and [line.rstrip() for line in output.splitlines()] != case.values["output"]:
        raise Failure(f"the program printed\n{output}")


def failure_of(path, programs, extra_options):
    case = Case(path)
    for options in case.variants():
        with tempfile.TemporaryDirectory() as folder:
            try:
                try_variant(case, options + extra_options, programs, Path(folder))
            except Failure as failure:
                return f"FAILED {os.path.relpath(path)} [{' '.join(options)}]\n{str(failure).rstrip()[:3000]}"
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("files", nargs="*", type=Path, help="the cases to run (default: all)")
    parser.add_argument("--bin", type=Path, default=CASES.parent.parent / "build/bin", help="the folder of qzc32")
    parser.add_argument("--only", default="", help="only the cases whose path matches this regular expression")
    parser.add_argument("--options", default="", help="further switches for every compile")
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    args = parser.parse_args()
    files = args.files or sorted(path for pattern in ("*/*.c", "*/*.cpp") for path in CASES.glob(pattern))
    files = [path for path in files if re.search(args.only, str(path))]
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        results = pool.map(lambda path: failure_of(path, args.bin.resolve(), args.options.split()), files)
        failures = [failure for failure in results if failure]
    print(*failures, f"{len(files) - len(failures)} passed, {len(failures)} failed", sep="\n")
    return 1 if failures or not files else 0


if __name__ == "__main__":
    sys.exit(main())
