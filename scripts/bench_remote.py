#!/usr/bin/env python3
"""Measures remote debugging's round trips, as ratios taken in one run: getMem reads of 16 bytes of a process that a
session of the kernel created on a remote host (the debug server on loopback), against the same reads of a process
that such a session created on this machine, both on a program compiled here and stopped at its entry point. Local
reads come two ways: served from the kernel's page cache, which no round trip can match, and fresh, each after a write
of the same byte has emptied that cache, so that it reaches the program. Remote reads come the same two ways, the
cache being the server's. The goal is remote reads at a quarter of the fresh local rate or more. Then breakpoint
hits: eight threads of a program compiled here pass through a hundred breakpoints, each hit answered by the client to
run on, through the debug server on loopback against the same run on this machine; the goal is a remote hit that costs
no more than a few local ones. Last, instruction steps of the stopped program, each waited for as a client waits for
its next call-back. A benchmark, not a test: it fails only when a build, a compile, a read, a write, a hit or a step
does.

    scripts/bench_remote.py build/bin [--seconds S] [--rounds N] [--steps N]
"""

import argparse
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
PROGRAM = ROOT / "tests/kernel/inputs/exit7.c"
CROWD = ROOT / "tests/kernel/inputs/crowd.c"


def thousands(output):
    """The rates of the bench's last line, in thousands; the debugged programs print their own lines before it."""
    return [float(word) / 1e3 for word in output.splitlines()[-1].split()]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("bin", type=Path, help="the folder of the built programs")
    parser.add_argument("--seconds", type=float, default=2.0, help="how long each side reads")
    parser.add_argument("--rounds", type=int, default=200, help="how often the threads pass the breakpoints")
    parser.add_argument("--steps", type=int, default=2000, help="how many instructions each side steps")
    args = parser.parse_args()
    bin_dir = args.bin.resolve()
    subprocess.run(["cmake", "--build", str(bin_dir.parent), "--target", "remote_bench"], check=True,
                   stdout=subprocess.DEVNULL)
    bench = [str(bin_dir / "remote_bench"), str(bin_dir / "libVTRdbk41.so")]
    with tempfile.TemporaryDirectory() as folder:
        for source in (PROGRAM, CROWD):
            (Path(folder) / source.name).write_text(source.read_text())
            subprocess.run([str(bin_dir / "qzc32"), "-q", source.name], cwd=folder, check=True,
                           stdout=subprocess.DEVNULL)
        reads = subprocess.run(bench + [str(Path(folder) / "exit7.exe"), str(args.seconds)],
                               check=True, capture_output=True, text=True, cwd=folder)
        hits = subprocess.run(bench + ["--hits", str(Path(folder) / "crowd.exe"), str(args.rounds)],
                              check=True, capture_output=True, text=True, cwd=folder)
        steps = subprocess.run(bench + ["--steps", str(Path(folder) / "exit7.exe"), str(args.steps)],
                               check=True, capture_output=True, text=True, cwd=folder)
    remote, cached, remote_fresh, fresh = thousands(reads.stdout)
    remote_hits, local_hits = thousands(hits.stdout)
    remote_steps, local_steps = thousands(steps.stdout)
    print(f"remote getMem, {remote:.1f} thousand round trips per second on loopback, against fresh local reads, "
          f"{fresh:.1f} thousand: {remote / fresh:.3f} of their rate (goal: 0.25)")
    print(f"remote getMem, fresh on both sides, {remote_fresh:.1f} thousand: {remote_fresh / fresh:.3f} of the fresh "
          f"local rate")
    print(f"remote getMem against cached local reads, {cached:.1f} thousand: {remote / cached:.4f} of their rate")
    print(f"remote breakpoint hits, {remote_hits:.1f} thousand per second on loopback, against local hits, "
          f"{local_hits:.1f} thousand: {remote_hits / local_hits:.3f} of their rate (goal: 0.25)")
    print(f"remote instruction steps, {remote_steps:.1f} thousand per second on loopback, against local steps, "
          f"{local_steps:.1f} thousand: {remote_steps / local_steps:.3f} of their rate")


if __name__ == "__main__":
    sys.exit(main())
