#!/usr/bin/env python3
"""Measures remote debugging's round trips, as ratios taken in one run: getMem reads of 16 bytes of a process that a
session of the kernel created on a remote host (the debug server on loopback), against the same reads of a process
that such a session created on this machine, both on a program compiled here and stopped at its entry point. Local
reads come two ways: served from the kernel's page cache, which no round trip can match, and fresh, each after a write
of the same byte has emptied that cache, so that it reaches the program. Remote reads come the same two ways, the
cache being the server's. The goal is remote reads at a quarter of the fresh local rate or more. A benchmark, not a test: it fails only when a build, a compile, a read or a write does.

    scripts/bench_remote.py build/bin [--seconds S]
"""

import argparse
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
PROGRAM = ROOT / "tests/kernel/inputs/exit7.c"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("bin", type=Path, help="the folder of the built programs")
    parser.add_argument("--seconds", type=float, default=2.0, help="how long each side reads")
    args = parser.parse_args()
    bin_dir = args.bin.resolve()
    subprocess.run(["cmake", "--build", str(bin_dir.parent), "--target", "remote_bench"], check=True,
                   stdout=subprocess.DEVNULL)
    with tempfile.TemporaryDirectory() as folder:
        (Path(folder) / PROGRAM.name).write_text(PROGRAM.read_text())
        subprocess.run([str(bin_dir / "qzc32"), "-q", PROGRAM.name], cwd=folder, check=True,
                       stdout=subprocess.DEVNULL)
        result = subprocess.run([str(bin_dir / "remote_bench"), str(bin_dir / "libVTRdbk41.so"),
                                 str(Path(folder) / "exit7.exe"), str(args.seconds)],
                                check=True, capture_output=True, text=True, cwd=folder)
    remote, cached, remote_fresh, fresh = (float(word) / 1e3 for word in result.stdout.split())
    print(f"remote getMem, {remote:.1f} thousand round trips per second on loopback, against fresh local reads, "
          f"{fresh:.1f} thousand: {remote / fresh:.3f} of their rate (goal: 0.25)")
    print(f"remote getMem, fresh on both sides, {remote_fresh:.1f} thousand: {remote_fresh / fresh:.3f} of the fresh "
          f"local rate")
    print(f"remote getMem against cached local reads, {cached:.1f} thousand: {remote / cached:.4f} of their rate")


if __name__ == "__main__":
    sys.exit(main())
