#!/usr/bin/env python3
"""Measures how fast the debugger's evaluator answers, against gdb in the same run. A benchmark, not a test: it
always succeeds unless a program cannot be built.

    scripts/bench_evaluator.py build/bin [--count N]

One C program is stopped at a line, by our own driver through the evaluator and the debugging calls, and by gdb on
the host's build of the same source; both evaluate `p.x + a[3]` COUNT times. gdb's time is that of a batch of COUNT
`print` commands less that of a batch of one, so its start-up does not count. The least of three turns is taken.
"""

import argparse
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from bench_debugging import measuring_driver

PROGRAM = r"""struct P { int x; char c; char *s; } p = { 7, 'A', "hi" };
int a[10] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 };
int counter;
int main(void)
{
    counter = p.x + a[3];
    return counter == 10 ? 0 : 1;
}
"""
LINE = 6
EXPRESSION = "p.x + a[3]"
TURNS = 3


def least(measure):
    return min(measure() for _ in range(TURNS))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin", type=Path)
    parser.add_argument("--count", type=int, default=20000)
    options = parser.parse_args()
    found = measuring_driver(options.bin, "evaluator_bench", "bench_evaluator")
    if not found:
        return 0
    bin_dir, bench, env = found

    with tempfile.TemporaryDirectory() as scratch:
        here = Path(scratch)
        (here / "t.c").write_text(PROGRAM)

        def ours():
            output = subprocess.run([bench, here / "t.c", str(LINE), EXPRESSION, str(options.count)], cwd=here,
                                    env=env, check=True, capture_output=True, text=True).stdout.split()
            if output[0] != "10":
                raise SystemExit(f"bench_evaluator: the evaluator said {output[0]}")
            return float(output[1])

        ours_time = least(ours)
        print(f"evaluator: {EXPRESSION} in {ours_time * 1e6:.1f} us")

        gdb, cc = shutil.which("gdb"), shutil.which("cc")
        if not gdb or not cc:
            print("evaluator: gdb or cc missing; no comparison")
            return 0
        subprocess.run([cc, "-O0", "-g", "-o", "t", "t.c"], cwd=here, check=True)

        def gdb_prints(count):
            script = here / f"prints{count}.gdb"
            script.write_text(f"break {LINE}\nrun\n" + f"print {EXPRESSION}\n" * count + "kill\n")
            start = time.perf_counter()
            subprocess.run([gdb, "-nx", "-batch", "-x", script, "./t"], cwd=here, env=env, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            return time.perf_counter() - start

        gdb_time = (least(lambda: gdb_prints(options.count)) - least(lambda: gdb_prints(1))) / (options.count - 1)
        print(f"evaluator: gdb's print of the same expression in {gdb_time * 1e6:.1f} us")
        print(f"evaluator: against gdb: {gdb_time / ours_time:.2f}x as fast")
    return 0


if __name__ == "__main__":
    sys.exit(main())
