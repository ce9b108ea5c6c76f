#!/usr/bin/env python3
"""Compares many random expressions, evaluated by the debugger's evaluator, with what the compiled program computes
for them. The test suite runs 2000; this runs as many as asked.

    scripts/random_expressions.py build [--count 100000]
"""

import argparse
import os
import subprocess
import sys
from pathlib import Path


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", type=Path)
    parser.add_argument("--count", type=int, default=100000)
    options = parser.parse_args()
    tests = options.build.resolve() / "tests" / "evaluator_tests"
    env = dict(os.environ, QZ_RANDOM_EXPRESSIONS=str(options.count))
    return subprocess.run([tests, "--gtest_filter=Random.*"], env=env).returncode


if __name__ == "__main__":
    sys.exit(main())
