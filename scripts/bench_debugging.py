#!/usr/bin/env python3
"""Measures how fast programs run under the debugging calls, as ratios taken in one run. A benchmark, not a test: it
always succeeds unless a program cannot be built.

    scripts/bench_debugging.py build/bin [--hits N] [--steps N]

One C program is built by qzc32, with an int3 in the function that it calls again and again. A breakpoint round trip is one stop reported and continued; a single step
is one instruction with the trap flag, the registers read and written at each. Times are wall-clock times, the least
of three turns, with the start-up taken away by a turn that does next to nothing. These rows time the platform's
debugging calls alone, without the kernel, so they are not set against gdb: the kernel's rows against gdb are those of
bench_kernel.py and bench_breakpoints.py. The helpers here serve those benches too.
"""

import argparse
import contextlib
import os
import resource
import subprocess
import sys
import tempfile
import time
from pathlib import Path

PROGRAM = r"""
#include <stdio.h>
#include <stdlib.h>
volatile long sink;
void hit(void)
{
#ifdef OWN_BREAKPOINT
    asm int 3;
#endif
    ++sink;
}
int main(int argc, char** argv)
{
    long hits = argc > 1 ? atol(argv[1]) : 0, work = argc > 2 ? atol(argv[2]) : 0, i, s = 0;
    for (i = 0; i < hits; ++i)
        hit();
    for (i = 0; i < work; ++i)
        s += i ^ (s >> 3);
    printf("%ld\n", s);
    return 0;
}
"""

WORK = 200_000_000
TURNS = 3
# No run of a bench waits longer than this for a program, a driver or gdb.
PATIENCE = 600


def least(measure):
    return min(measure() for _ in range(TURNS))


def wall(command, cwd, env):
    start = time.perf_counter()
    subprocess.run(command, cwd=cwd, env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=PATIENCE)
    return time.perf_counter() - start


def driver(arguments, cwd, env):
    output = subprocess.run(arguments, cwd=cwd, env=env, check=True, capture_output=True, text=True,
                            timeout=PATIENCE).stdout
    return float(output.split()[-2])


def busy(arguments, cwd, env):
    """The wall time and the processor time, in seconds, of a run of `arguments` and of the children that it
    waited for."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(arguments, cwd=cwd, env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=PATIENCE)
    spent = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return spent, after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime


def gdb_timed(gdb, script, arguments, cwd, env):
    """The numbers that the Python `script`, run by gdb on the program with `arguments`, prints on its line that
    starts with "timed"; gdb times its own work there, so its start-up does not count."""
    path = Path(cwd) / "timed.py"
    path.write_text(script)
    output = subprocess.run([gdb, "-nx", "-batch", "-x", str(path), "--args", *arguments], cwd=cwd, env=env,
                            check=True, capture_output=True, text=True, timeout=PATIENCE).stdout
    found = [line for line in output.splitlines() if line.startswith("timed ")]
    if not found:
        raise SystemExit(f"gdb printed no times: {output[-500:]}")
    return [float(word) for word in found[-1].split()[1:]]


@contextlib.contextmanager
def loaded():
    """A machine loaded with one busy loop for each processor for as long as the block runs; the loops are killed
    after it, whatever happens in it."""
    loops = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(os.cpu_count() or 1)]
    try:
        yield
    finally:
        for loop in loops:
            loop.kill()
        for loop in loops:
            loop.wait(timeout=PATIENCE)


def twice(measure):
    """What `measure` gives on the machine as it is, then under the load of `loaded`."""
    quiet = measure()
    with loaded():
        return quiet, measure()


def measuring_driver(bin_option, name, label):
    """The folder of the programs, the measuring driver `name` that the tests build, and an environment whose PATH
    finds the programs; None, after saying so, when the driver is not built."""
    bin_dir = bin_option.resolve()
    bench = bin_dir.parent / "tests" / name
    if not bench.exists():
        print(f"{label}: {bench} is not built; skipped")
        return None
    return bin_dir, bench, dict(os.environ, PATH=f"{bin_dir}:{os.environ.get('PATH', '')}")


def build_with_own_breakpoint(bin_dir, here, env, name, source, debug_information=False):
    """Writes `source` as NAME.c in `here` and builds NAME.exe with the int3 where the measuring starts, with debug
    information when asked."""
    (here / f"{name}.c").write_text(source)
    options = ["-v"] if debug_information else []
    subprocess.run([bin_dir / "qzc32", "-q", *options, "-DOWN_BREAKPOINT", f"-e{name}.exe", f"{name}.c"], cwd=here,
                   env=env, check=True, stdout=subprocess.DEVNULL)
    return here / f"{name}.exe"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin", type=Path)
    parser.add_argument("--hits", type=int, default=20000)
    parser.add_argument("--steps", type=int, default=20000)
    options = parser.parse_args()
    found = measuring_driver(options.bin, "debugging_bench", "bench_debugging")
    if not found:
        return 0
    bin_dir, bench, env = found

    with tempfile.TemporaryDirectory() as scratch:
        here = Path(scratch)
        build_with_own_breakpoint(bin_dir, here, env, "loop", PROGRAM)

        hits, steps = options.hits, options.steps
        ours_hit = (least(lambda: driver([bench, "breakpoints", "loop.exe", str(hits), "0"], here, env)) -
                    least(lambda: driver([bench, "breakpoints", "loop.exe", "1", "0"], here, env))) / (hits - 1)
        ours_step = least(lambda: driver([bench, "steps", str(steps), "loop.exe", "1", "10000000"], here, env)) / steps
        debugged = least(lambda: driver([bench, "run", "loop.exe", "0", str(WORK)], here, env))
        undebugged = least(lambda: wall([bin_dir / "qzrun", "loop.exe", "0", str(WORK)], here, env))
        print(f"debugging: breakpoint round trip {ours_hit * 1e6:.1f} us, single step {ours_step * 1e6:.1f} us")
        print(f"debugging: debugged program's speed {undebugged / debugged:.2f} of its undebugged speed")

    return 0


if __name__ == "__main__":
    sys.exit(main())
