#!/usr/bin/env python3
"""Measures conditional breakpoint hits through the debugger kernel against gdb, as ratios taken in one run. A
benchmark, not a test: it always succeeds unless a program cannot be built.

    scripts/bench_breakpoints.py build/bin [--hits N]

One C program is built twice: by qzc32 with debug information, telling the debugger where its function is before an
int3, and by the host's cc for gdb. The function is called N times; the breakpoint on it has the condition
`sink < 0`, false at every hit, so each hit is a stop that the debugger looks at and continues. The kernel evaluates
the condition with the compiler library's evaluator, as gdb does with its own. A hit costs the time of a run with N
hits less that of a run with one, over N - 1; times are the least of three turns. The same hits without a condition
tell how much of a conditional hit is the condition's evaluation.
"""

import argparse
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

from bench_debugging import build_with_own_breakpoint, least, measuring_driver, wall

PROGRAM = r"""
#include <stdio.h>
#include <stdlib.h>
#ifdef OWN_BREAKPOINT
#include <windows.h>
void WINAPI OutputDebugStringA(const char *text);
#endif
volatile long sink;
void hit(void)
{
    ++sink;
}
int main(int argc, char** argv)
{
    long hits = argc > 1 ? atol(argv[1]) : 0, i;
#ifdef OWN_BREAKPOINT
    char text[40];
    sprintf(text, "hit=%x", (unsigned)hit);
    OutputDebugStringA(text);
    asm int 3;
#endif
    for (i = 0; i < hits; ++i)
        hit();
    return 0;
}
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin", type=Path)
    parser.add_argument("--hits", type=int, default=20000)
    options = parser.parse_args()
    found = measuring_driver(options.bin, "breakpoint_bench", "bench_breakpoints")
    if not found:
        return 0
    bin_dir, bench, env = found
    hits = options.hits

    with tempfile.TemporaryDirectory() as scratch:
        here = Path(scratch)
        program = str(build_with_own_breakpoint(bin_dir, here, env, "hits", PROGRAM, debug_information=True))
        env["COMPILERDLL"] = str(bin_dir / "libqzcomp.so")

        def ours(count, *options):
            output = subprocess.run([bench, *options, program, str(count)], cwd=here, env=env, check=True,
                                    capture_output=True, text=True).stdout.split()
            if int(output[1]) != count:
                raise SystemExit(f"bench_breakpoints: {output[1]} hits reported for {count}")
            return float(output[0])

        ours_hit = (least(lambda: ours(hits)) - least(lambda: ours(1))) / (hits - 1)
        plain = "--no-condition"
        plain_hit = (least(lambda: ours(hits, plain)) - least(lambda: ours(1, plain))) / (hits - 1)
        print(f"breakpoints: conditional hit through the kernel {ours_hit * 1e6:.1f} us "
              f"({1 / ours_hit:.0f} per second), of which the condition {(ours_hit - plain_hit) * 1e6:.1f} us")

        gdb, cc = shutil.which("gdb"), shutil.which("cc")
        if not gdb or not cc:
            print("breakpoints: gdb or cc missing; no comparison")
            return 0
        subprocess.run([cc, "-O0", "-g", "-o", "hits", "hits.c"], cwd=here, check=True)

        def gdb_hits(count):
            return wall([gdb, "-nx", "-batch", "-ex", "break hit if sink < 0", "-ex", "run", "--args", "./hits",
                         str(count)], here, env)

        gdb_hit = (least(lambda: gdb_hits(hits)) - least(lambda: gdb_hits(1))) / (hits - 1)
        print(f"breakpoints: gdb on the native build {gdb_hit * 1e6:.1f} us ({1 / gdb_hit:.0f} per second)")
        print(f"breakpoints: against gdb: conditional hits {gdb_hit / ours_hit:.2f}x as fast")
    return 0


if __name__ == "__main__":
    sys.exit(main())
