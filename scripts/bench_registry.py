#!/usr/bin/env python3
"""Measures the registry on a hive whose one key holds 100,000 values, as ratios to its goals taken in one run. A
benchmark, not a test: it succeeds unless a call fails.

    scripts/bench_registry.py build/bin [--turns N] [--values N]

Each turn is a new process (tests/registry_bench) that writes the hive, leaves it a few seconds, and times in it the
first read of one value (goal: under 50 ms), the same read again, the names of all values and a change of one value.
The least of several turns counts.
"""

import argparse
import subprocess
import sys
import tempfile
from pathlib import Path

READ_GOAL_MS = 50.0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin_dir", type=Path)
    parser.add_argument("--turns", type=int, default=3)
    parser.add_argument("--values", type=int, default=100000)
    options = parser.parse_args()
    build = options.bin_dir.parent
    subprocess.run(["cmake", "--build", str(build), "--target", "registry_bench"], check=True,
                   stdout=subprocess.DEVNULL)
    turns = []
    with tempfile.TemporaryDirectory() as scratch:
        for _ in range(options.turns):
            result = subprocess.run([str(build / "tests" / "registry_bench"), scratch, str(options.values)],
                                    capture_output=True, text=True, timeout=300)
            if result.returncode != 0:
                sys.exit(f"registry_bench failed: {result.stderr.strip()}")
            turns.append({name: float(value) for name, value in (line.split() for line in result.stdout.splitlines())})
    best = {name: min(turn[name] for turn in turns) for name in turns[0]}
    print(f"registry: one key of {options.values:,} values (least of {options.turns} turns)")
    print(f"  first read {best['first-read']:8.2f} ms  ratio to goal {best['first-read'] / READ_GOAL_MS:5.2f}   "
          f"read again {best['read-again']:7.3f} ms   all names {best['value-names']:7.2f} ms   "
          f"one change {best['write']:7.2f} ms")


if __name__ == "__main__":
    main()
