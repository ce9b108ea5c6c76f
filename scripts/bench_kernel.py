#!/usr/bin/env python3
"""Measures the debugger kernel against gdb, as ratios taken in one run, then again with the machine loaded. A
benchmark, not a test: it always succeeds unless a program cannot be built or a run fails.

    scripts/bench_kernel.py build/bin [--steps N] [--reads N] [--evaluations N]

One C program is built twice: by qzc32, with debug information and an int3 where the measuring starts, and by the
host's cc for gdb, which stops at a breakpoint there. Our side goes through the kernel's library as a client does:
an instruction step is the thread's instrStep waited for to its stop; an evaluation is the thread's evaluate of
`sink + 1`. The kernel keeps the pages of a stopped program that it read until the program runs on or is written to,
so each getMem that is timed follows a setMem of the same 4 bytes, which drops the page, and the read reaches the
program (the fresh row); the reads without the writes, served from the kept pages, are the cached row. gdb runs a
Python script that takes the inferior and the frame once, outside the timed loops, and times inside gdb: reads with
read_memory and its memory caches off, evaluations with gdb.execute("print ...", to_string=True), steps with one
`stepi N`. Both sides time only the work, so neither start-up counts. The processors busy while stepping are the
processor time of the driver, the kernel and the program over the wall time, of a run of N steps less one of a
single step. Times are the least of three turns. The second pass runs the same rows with one busy loop on each
processor.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

from bench_debugging import build_with_own_breakpoint, busy, driver, gdb_timed, least, measuring_driver, twice

PROGRAM = r"""
#include <stdlib.h>
volatile long sink;
void start(void)
{
#ifdef OWN_BREAKPOINT
    asm int 3;
#endif
    ++sink;
}
int main(int argc, char** argv)
{
    long i, s = 0, work = argc > 1 ? atol(argv[1]) : 0;
    start();
    for (i = 0; i < work; ++i)
        s += i ^ (s >> 3);
    sink = s;
    return 0;
}
"""

WORK = "100000000"
EXPRESSION = "sink + 1"

GDB_SCRIPT = r"""
import gdb, time
for setting in ("pagination off", "confirm off", "stack-cache off", "code-cache off"):
    gdb.execute("set " + setting)
gdb.execute("break start")
gdb.execute("run", to_string=True)
inferior = gdb.selected_inferior()
frame = gdb.selected_frame()
sp = int(frame.read_register("sp"))
start = time.perf_counter()
for i in range(READS):
    inferior.read_memory(sp, 4)
reads = (time.perf_counter() - start) / READS
start = time.perf_counter()
for i in range(EVALUATIONS):
    gdb.execute("print EXPRESSION", to_string=True)
evaluations = (time.perf_counter() - start) / EVALUATIONS
start = time.perf_counter()
gdb.execute("stepi STEPS", to_string=True)
steps = (time.perf_counter() - start) / STEPS
print("timed %.9f %.9f %.9f" % (steps, reads, evaluations))
gdb.execute("kill")
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin", type=Path)
    parser.add_argument("--steps", type=int, default=5000)
    parser.add_argument("--reads", type=int, default=20000)
    parser.add_argument("--evaluations", type=int, default=5000)
    options = parser.parse_args()
    found = measuring_driver(options.bin, "kernel_bench", "bench_kernel")
    if not found:
        return 0
    bin_dir, bench, env = found
    env = dict(env, COMPILERDLL=str(bin_dir / "libqzcomp.so"), BENCH_EXPRESSION=EXPRESSION)
    gdb, cc = shutil.which("gdb"), shutil.which("cc")

    with tempfile.TemporaryDirectory() as scratch:
        here = Path(scratch)
        program = str(build_with_own_breakpoint(bin_dir, here, env, "loop", PROGRAM, debug_information=True))
        steps, reads, evaluations = options.steps, options.reads, options.evaluations
        if gdb and cc:
            subprocess.run([cc, "-O0", "-g", "-o", "loop", "loop.c"], cwd=here, check=True, timeout=600)
        script = (GDB_SCRIPT.replace("READS", str(reads)).replace("EVALUATIONS", str(evaluations))
                  .replace("STEPS", str(steps)).replace("EXPRESSION", EXPRESSION))

        def ours(mode, count):
            return least(lambda: driver([bench, mode, str(count), program, WORK], here, env)) / count

        def processors_busy():
            many = min((busy([bench, "steps", str(steps), program, WORK], here, env) for _ in range(3)))
            one = min((busy([bench, "steps", "1", program, WORK], here, env) for _ in range(3)))
            return (many[1] - one[1]) / (many[0] - one[0])

        def measure():
            rows = {"instruction step": ours("steps", steps), "getMem that reaches the program": ours("getmem", reads),
                    "evaluate of " + EXPRESSION: ours("evaluate", evaluations)}
            cached = ours("cached", reads)
            gdb_rows = None
            if gdb and cc:
                times = [min(column) for column in zip(*(gdb_timed(gdb, script, ["./loop", WORK], here, env)
                                                         for _ in range(3)))]
                gdb_rows = dict(zip(rows, times))
            return rows, cached, gdb_rows, processors_busy()

        (rows, cached, gdb_rows, cpu), (loaded_rows, _, loaded_gdb, loaded_cpu) = twice(measure)
        load = os.cpu_count()
        for name, seconds in rows.items():
            text = f"kernel: {name} {seconds * 1e6:.1f} us"
            if gdb_rows:
                text += (f", gdb {gdb_rows[name] * 1e6:.1f} us: {gdb_rows[name] / seconds:.2f}x as fast; "
                         f"under a load of {load} busy loops {loaded_rows[name] * 1e6:.1f} us against "
                         f"{loaded_gdb[name] * 1e6:.1f} us: {loaded_gdb[name] / loaded_rows[name]:.2f}x")
            print(text)
        print(f"kernel: getMem from the kept pages {cached * 1e6:.2f} us")
        print(f"kernel: processors busy while stepping {cpu:.2f} ({loaded_cpu:.2f} under the load)")
        if not gdb_rows:
            print("kernel: gdb or cc missing; no comparison")
    return 0


if __name__ == "__main__":
    sys.exit(main())
