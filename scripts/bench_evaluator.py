#!/usr/bin/env python3
"""Measures how fast the debugger's evaluator answers on its own, in-process and with its own cache. A benchmark,
not a test: it always succeeds unless a program cannot be built.

    scripts/bench_evaluator.py build/bin [--count N]

One C program is stopped at a line by our own driver through the evaluator and the debugging calls, which evaluates
`p.x + a[3]` COUNT times. The least of three turns is taken. This is the evaluator's own time, without the kernel, so
it is not set against gdb: evaluation through the kernel against gdb is a row of bench_kernel.py.

The memory rows give the resident size of the driver, where the evaluator lives, after COUNT evaluations and after
10 x COUNT in the same run, for an expression that is evaluated and for a breakpoint's condition that is false: an
evaluator that keeps nothing of a request stays where it was.
"""

import argparse
import subprocess
import sys
import tempfile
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
CONDITION = "p.x * 2 + counter + a[3] == 0"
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

        def run(text, count, expected, *mode):
            output = subprocess.run([bench, here / "t.c", str(LINE), text, str(count), *mode], cwd=here, env=env,
                                    timeout=600, check=True, capture_output=True, text=True).stdout.split()
            if output[0] != expected:
                raise SystemExit(f"bench_evaluator: the evaluator said {output[0]} for {text}")
            return float(output[1]), int(output[3]), int(output[4])

        ours_time = least(lambda: run(EXPRESSION, options.count, "10")[0])
        print(f"evaluator: {EXPRESSION} in {ours_time * 1e6:.1f} us")

        for label, text, expected, mode in (("evaluations", EXPRESSION, "10", ()),
                                            ("false conditions", CONDITION, "0", ("condition",))):
            _, first, last = run(text, 10 * options.count, expected, *mode)
            print(f"evaluator memory: {options.count} {label} {first / 2**20:.1f} MB, "
                  f"{10 * options.count} {last / 2**20:.1f} MB (x{last / first:.2f}, {(last - first) / 2**20:+.1f} MB)")

    return 0


if __name__ == "__main__":
    sys.exit(main())
