#!/usr/bin/env python3
"""Measures the debugger kernel against gdb, as ratios taken in one run. A benchmark, not a test: it always succeeds
unless a program cannot be built.

    scripts/bench_kernel.py build/bin [--steps N] [--reads N]

One C program is built twice: by qzc32 with an int3 where the measuring starts, and by the host's cc for gdb, which
stops at a breakpoint there. An instruction step goes through the kernel's instrStep and ends with the thread's stop
call-back. The debugger keeps the pages of a stopped program that it read until the program runs on or is written
to; so each getMem that is timed follows a setMem of the same 4 bytes, which drops the page, and the read reaches the
program's memory, which the debugger reads from the program's memory file without waking it. The reads without the
writes, served after the first round from the pages kept on the debugger's side, are the cached row. Each round goes to another 1 KB page of the image. gdb steps with stepi and reads
with its memory caches off. Times are the least of three turns, with the start-up taken away by a turn that does next
to nothing.
"""

import argparse
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

from bench_debugging import build_with_own_breakpoint, driver, least, measuring_driver, wall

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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin", type=Path)
    parser.add_argument("--steps", type=int, default=5000)
    parser.add_argument("--reads", type=int, default=20000)
    options = parser.parse_args()
    found = measuring_driver(options.bin, "kernel_bench", "bench_kernel")
    if not found:
        return 0
    bin_dir, bench, env = found

    with tempfile.TemporaryDirectory() as scratch:
        here = Path(scratch)
        program = str(build_with_own_breakpoint(bin_dir, here, env, "loop", PROGRAM))
        steps, reads = options.steps, options.reads
        ours_step = least(lambda: driver([bench, "steps", str(steps), program, WORK], here, env)) / steps

        def ours(mode, count):
            return least(lambda: driver([bench, mode, str(count), program, WORK], here, env))

        ours_read = ours("getmem", reads) / reads
        ours_cached = ours("cached", reads) / reads
        print(f"kernel: instruction step {ours_step * 1e6:.1f} us ({1 / ours_step:.0f} per second), "
              f"getMem that reaches the program {ours_read * 1e6:.1f} us ({1 / ours_read:.0f} per second), "
              f"getMem from the kept pages {ours_cached * 1e6:.2f} us")

        gdb, cc = shutil.which("gdb"), shutil.which("cc")
        if not gdb or not cc:
            print("kernel: gdb or cc missing; no comparison")
            return 0
        subprocess.run([cc, "-O0", "-g", "-o", "loop", "loop.c"], cwd=here, check=True)
        quiet = ["-nx", "-batch", "-ex", "set stack-cache off", "-ex", "set code-cache off", "-ex", "break start",
                 "-ex", "run"]

        def gdb_steps(count):
            return wall([gdb, *quiet, "-ex", f"stepi {count}", "-ex", "kill", "--args", "./loop", WORK], here, env)

        def gdb_reads(count):
            read = (f"python [gdb.selected_inferior().read_memory(int(gdb.parse_and_eval('$sp')), 4) "
                    f"for i in range({count})]")
            return wall([gdb, *quiet, "-ex", read, "-ex", "kill", "--args", "./loop", WORK], here, env)

        gdb_step = (least(lambda: gdb_steps(steps)) - least(lambda: gdb_steps(1))) / (steps - 1)
        gdb_read = (least(lambda: gdb_reads(reads)) - least(lambda: gdb_reads(1))) / (reads - 1)
        print(f"kernel: gdb on the native build: instruction step {gdb_step * 1e6:.1f} us, "
              f"memory read {gdb_read * 1e6:.1f} us")
        print(f"kernel: against gdb: instruction steps {gdb_step / ours_step:.2f}x as fast, "
              f"getMem that reaches the program {gdb_read / ours_read:.2f}x as fast, "
              f"getMem from the kept pages {gdb_read / ours_cached:.2f}x as fast")
    return 0


if __name__ == "__main__":
    sys.exit(main())
