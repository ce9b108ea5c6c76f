#!/usr/bin/env python3
"""Measures how fast the debugger kernel's disassembler decodes, as a ratio taken in one run against Zydis. A
benchmark, not a test: the script succeeds unless a build or a compile fails.

    scripts/bench_disassembler.py build/bin

It compiles the JavaScript engine of the debugger's tests (Debian's duktape-dev) and decodes its code section again
and again with both decoders, counting instructions per second of processor time.
"""

import argparse
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
PROGRAM = ROOT / "tests/debugger/inputs/javascript.c"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("bin", type=Path, help="the folder of the built programs")
    args = parser.parse_args()
    bin_dir = args.bin.resolve()
    subprocess.run(["cmake", "--build", str(bin_dir.parent), "--target", "disassembler_bench"], check=True,
                   stdout=subprocess.DEVNULL)
    with tempfile.TemporaryDirectory() as folder:
        (Path(folder) / PROGRAM.name).write_text(PROGRAM.read_text())
        subprocess.run([str(bin_dir / "qzc32"), "-q", "-w-", "-g0", "-ff-", "-O2", "-I/usr/share/duktape",
                        PROGRAM.name], cwd=folder, check=True, stdout=subprocess.DEVNULL)
        result = subprocess.run([str(bin_dir / "disassembler_bench"), str(Path(folder) / "javascript.exe")],
                                check=True, capture_output=True, text=True)
    ours, theirs = (float(word) for word in result.stdout.split())
    print(f"disassembler: {ours / 1e6:.1f} million instructions decoded per second, Zydis {theirs / 1e6:.1f} "
          f"million: {ours / theirs:.2f} times its rate")


if __name__ == "__main__":
    sys.exit(main())
