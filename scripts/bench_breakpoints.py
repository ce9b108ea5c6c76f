#!/usr/bin/env python3
"""Measures breakpoint hits through the debugger kernel against gdb, as ratios taken in one run, then again with the
machine loaded. A benchmark, not a test: it always succeeds unless a program cannot be built or a run fails.

    scripts/bench_breakpoints.py build/bin [--hits N]

One C program is built twice: by qzc32 with debug information, telling the debugger where its function is before an
int3, and by the host's cc for gdb. The function is called N times, and a real breakpoint on it is set through the
kernel's library as a client sets it, and by gdb. A conditional hit has the condition `sink < 0`, false at every hit,
so each hit is a stop that the debugger evaluates and continues; the kernel evaluates the condition with the compiler
library's evaluator, as gdb does with its own. A round trip is the same hit without a condition, reported and
continued. gdb runs a Python script that stops in main, sets the breakpoint, and times inside gdb the `continue` to the
program's end (for round trips with an ignore count of N, gdb's fastest way to go on at each hit). A hit costs the
time of a run with N hits less that of a run with one, over N - 1, on both sides; times are the least of three turns.
The second pass runs the same rows with one busy loop on each processor.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

from bench_debugging import PATIENCE, build_with_own_breakpoint, gdb_timed, least, measuring_driver, twice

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


GDB_SCRIPT = r"""
import gdb, time
gdb.execute("set pagination off")
gdb.execute("set confirm off")
gdb.execute("break main")
gdb.execute("run", to_string=True)
gdb.execute("delete")
breakpoint = gdb.Breakpoint("hit")
if CONDITION:
    breakpoint.condition = "sink < 0"
else:
    breakpoint.ignore_count = HITS
start = time.perf_counter()
gdb.execute("continue", to_string=True)
print("timed %.9f" % (time.perf_counter() - start))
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
    gdb, cc = shutil.which("gdb"), shutil.which("cc")

    with tempfile.TemporaryDirectory() as scratch:
        here = Path(scratch)
        program = str(build_with_own_breakpoint(bin_dir, here, env, "hits", PROGRAM, debug_information=True))
        env["COMPILERDLL"] = str(bin_dir / "libqzcomp.so")
        if gdb and cc:
            subprocess.run([cc, "-O0", "-g", "-o", "hits", "hits.c"], cwd=here, check=True, timeout=PATIENCE)

        def ours(count, *options):
            output = subprocess.run([bench, *options, program, str(count)], cwd=here, env=env, check=True,
                                    capture_output=True, text=True, timeout=PATIENCE).stdout.split()
            if int(output[1]) != count:
                raise SystemExit(f"bench_breakpoints: {output[1]} hits reported for {count}")
            return float(output[0])

        def gdbs(count, condition):
            script = GDB_SCRIPT.replace("CONDITION", str(condition)).replace("HITS", str(count))
            return gdb_timed(gdb, script, ["./hits", str(count)], here, env)[0]

        def per_hit(measure):
            return (least(lambda: measure(hits)) - least(lambda: measure(1))) / (hits - 1)

        def measure():
            rows = {"conditional hit": per_hit(ours), "round trip": per_hit(lambda n: ours(n, "--no-condition"))}
            gdb_rows = None
            if gdb and cc:
                gdb_rows = {"conditional hit": per_hit(lambda n: gdbs(n, True)),
                            "round trip": per_hit(lambda n: gdbs(n, False))}
            return rows, gdb_rows

        (rows, gdb_rows), (loaded_rows, loaded_gdb) = twice(measure)
        for name, seconds in rows.items():
            text = f"breakpoints: {name} through the kernel {seconds * 1e6:.1f} us ({1 / seconds:.0f} per second)"
            if gdb_rows:
                text += (f", gdb {gdb_rows[name] * 1e6:.1f} us: {gdb_rows[name] / seconds:.2f}x as fast; "
                         f"under a load of {os.cpu_count()} busy loops {loaded_rows[name] * 1e6:.1f} us against "
                         f"{loaded_gdb[name] * 1e6:.1f} us: {loaded_gdb[name] / loaded_rows[name]:.2f}x")
            print(text)
        if not gdb_rows:
            print("breakpoints: gdb or cc missing; no comparison")
    return 0


if __name__ == "__main__":
    sys.exit(main())
