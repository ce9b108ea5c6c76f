#!/usr/bin/env python3
"""Measures the remote debugging protocol's round trips, as a ratio taken in one run: getMem reads of 16 bytes
through a remote process proxy and the debug server on loopback, against the same reads made directly on the session
that the server drives. The session is the tests' recording stand-in for the kernel, whose reads cost next to
nothing, so the ratio is the whole cost of the wire and not that of the kernel's reads. A benchmark, not a test: it
fails only when a build or a read does.

    scripts/bench_remote.py build/bin [--seconds S]
"""

import argparse
import subprocess
import sys
from pathlib import Path


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("bin", type=Path, help="the folder of the built programs")
    parser.add_argument("--seconds", type=float, default=2.0, help="how long each side reads")
    args = parser.parse_args()
    bin_dir = args.bin.resolve()
    subprocess.run(["cmake", "--build", str(bin_dir.parent), "--target", "remote_bench"], check=True,
                   stdout=subprocess.DEVNULL)
    result = subprocess.run([str(bin_dir / "remote_bench"), str(args.seconds)], check=True, capture_output=True,
                            text=True)
    remote, direct = (float(word) for word in result.stdout.split())
    print(f"remote getMem: {remote / 1e3:.1f} thousand round trips per second on loopback, direct calls "
          f"{direct / 1e6:.1f} million per second: {remote / direct:.5f} of the direct rate")


if __name__ == "__main__":
    sys.exit(main())
