#!/usr/bin/env python3
"""Runs scripts/mutual_includes.py on small trees: rings of two and of three modules, one closed by a source that
joins a module through the members it defines, and a tree whose includes point one way."""

import pathlib
import subprocess
import sys
import tempfile

SCRIPT = pathlib.Path(__file__).resolve().parents[3] / "scripts" / "mutual_includes.py"

CASES = [
    # (what it shows, files of the tree, the modules of the rings found, or none)
    (
        "two modules whose sources include each other's header",
        {
            "k/a.h": "#pragma once\n",
            "k/a.cpp": '#include "k/a.h"\n#include "k/b.h"\n',
            "k/b.h": "#pragma once\n",
            "k/b.cpp": '#include "k/b.h"\n#include "k/a.h"\n',
        },
        ["k/a, k/b"],
    ),
    (
        "a ring of three headers",
        {
            "k/a.h": '#include "k/b.h"\n',
            "k/b.h": '#include "k/c.h"\n',
            "k/c.h": '#include "k/a.h"\n',
            "k/d.h": '#include "k/a.h"\n',
        },
        ["k/a, k/b, k/c"],
    ),
    (
        "a source without a header of its own joins the module of the class whose members it defines",
        {
            "k/proc.h": '#pragma once\nclass Proc {\npublic:\n    void run();\n};\n',
            "k/proc.cpp": '#include "k/proc.h"\n',
            "k/procrun.cpp": '#include "k/proc.h"\n#include "k/hndlr.h"\nvoid Proc::run() {}\n',
            "k/hndlr.h": "#pragma once\n",
            "k/hndlr.cpp": '#include "k/hndlr.h"\n#include "k/proc.h"\n',
        },
        ["k/hndlr, k/proc"],
    ),
    (
        "includes that point one way, a module's own header among them",
        {
            "k/base.h": "#pragma once\n",
            "k/proc.h": '#include "k/base.h"\n',
            "k/proc.cpp": '#include "k/proc.h"\n#include "k/base.h"\n',
            "k/hndlr.h": '#include "k/proc.h"\n',
            "k/hndlr.cpp": '#include "k/hndlr.h"\n#include "platform/other.h"\n',
        },
        [],
    ),
]


def run(files):
    with tempfile.TemporaryDirectory() as tree:
        for name, text in files.items():
            path = pathlib.Path(tree) / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        done = subprocess.run([sys.executable, SCRIPT, "--root", tree, "k"], capture_output=True, text=True)
    prefix = "modules that include each other: "
    rings = [line[len(prefix) :] for line in done.stdout.splitlines() if line.startswith(prefix)]
    return done.returncode, rings


def main():
    failures = 0
    for title, files, expected in CASES:
        status, rings = run(files)
        if rings != expected or status != (1 if expected else 0):
            print(f"FAIL {title}: exit {status}, rings {rings}, expected {expected}")
            failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
