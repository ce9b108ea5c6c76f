#!/usr/bin/env python3
"""Measures how fast the IDE program ksb comes up, as ratios to its goals taken in one run. A benchmark, not a test:
it succeeds unless ksb fails.

    scripts/bench_ksb.py build/bin [--turns N]

Start-up is wall time from the start of the process to its first painted frame of the main window (goal: under
200 ms); a frame is the time to draw the whole main window once more (goal: under 20 ms). Both run headless, with
settings in a scratch folder; the least of several turns counts. The row "ksb, hive" starts with settings whose key of
the IDE's globals holds 100,000 values (goal: the same 200 ms).
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

START_GOAL_MS = 200.0
FRAME_GOAL_MS = 20.0
LARGE_HIVE_VALUES = 100000


def one_turn(ksb, folder, arguments):
    environment = dict(os.environ)
    environment.pop("DISPLAY", None)
    environment.update({"XDG_CONFIG_HOME": str(folder / "config"), "KSB_ANNOUNCE": "1",
                        "KSB_FRAME_OUT": str(folder / "frame.png"), "KSB_SCREEN": "1024x768x24"})
    began = time.perf_counter()
    result = subprocess.run([str(ksb)] + arguments, env=environment, capture_output=True, text=True, timeout=60)
    wall = (time.perf_counter() - began) * 1000.0
    if result.returncode != 0:
        sys.exit(f"ksb failed: {result.stderr.strip()}")
    values = dict(line.split() for line in result.stdout.splitlines() if len(line.split()) == 2)
    return float(values["painted"]), float(values["frame"]), wall


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin_dir", type=Path)
    parser.add_argument("--turns", type=int, default=7)
    options = parser.parse_args()
    ksb = options.bin_dir / "ksb"
    # `make all` builds the tool chain only; the program measured here is built on demand in the same build.
    subprocess.run(["cmake", "--build", str(options.bin_dir.parent), "--target", "ksb"], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(options.bin_dir.parent), "--target", "registry_bench"], check=True,
                   stdout=subprocess.DEVNULL)
    with tempfile.TemporaryDirectory() as scratch, tempfile.TemporaryDirectory() as large_scratch:
        folder = Path(scratch)
        # A user's settings whose key of the IDE's globals holds 100,000 values, written before ksb starts.
        large = Path(large_scratch)
        subprocess.run([str(options.bin_dir.parent / "tests" / "registry_bench"), str(large / "config"),
                        str(LARGE_HIVE_VALUES)], check=True, stdout=subprocess.DEVNULL)
        rows = []
        for label, place, arguments in (("ksb", folder, []), ("ksb /ns", folder, ["/ns"]),
                                         ("ksb, hive", large, [])):
            turns = [one_turn(ksb, place, arguments) for _ in range(options.turns)]
            start = min(turn[0] for turn in turns)
            frame = min(turn[1] for turn in turns)
            wall = min(turn[2] for turn in turns)
            rows.append((label, start, frame, wall))
    print("ksb: start to first painted frame, and one headless frame of the main window (least of "
          f"{options.turns} turns)")
    for label, start, frame, wall in rows:
        print(f"  {label:10} start {start:7.1f} ms  ratio to goal {start / START_GOAL_MS:5.2f}   "
              f"frame {frame:6.2f} ms  ratio to goal {frame / FRAME_GOAL_MS:5.2f}   (process {wall:6.1f} ms)")


if __name__ == "__main__":
    main()
