#!/usr/bin/env python3
"""Measures how fast code completion answers, as a ratio taken in one run: a completion compile that stops near the
end of a 20,000-line unit against a full compile of the same unit, both through libqzcomp.so in this process. The goal
is a completion compile in under half the time of the full one. A benchmark, not a test: it fails only when a compile
does.

    scripts/bench_completion.py build/bin [--turns N]
"""

import argparse
import ctypes
import os
import sys
import tempfile
import time
from pathlib import Path

FUNCTION_COUNT = 1250  # 16 lines each


def function(n):
    return f"""
struct item{n} {{ struct item{n}* next; int key; char name[8]; }};
static int walk{n}(struct item{n}* item, int seed)
{{
    int sum = seed ^ {n};
    int index;
    for (; item != 0; item = item->next) {{
        for (index = 0; index < 8; ++index)
            sum = sum * 31 + item->name[index];
        if (item->key > {n % 50})
            sum -= item->key;
        else
            sum += item->key * {n % 7 + 1};
    }}
    return sum;
}}
"""


def least_time(work, turns):
    best = None
    for _ in range(turns):
        start = time.process_time()
        result = work()
        elapsed = time.process_time() - start
        if result not in (0, 1):
            sys.exit(f"a compile returned {result}")
        best = elapsed if best is None else min(best, elapsed)
    return best


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin")
    parser.add_argument("--turns", type=int, default=3)
    arguments = parser.parse_args()
    bin_dir = Path(arguments.bin).resolve()

    ctypes.CDLL(str(bin_dir / "libqzcide.so"), mode=ctypes.RTLD_GLOBAL)
    library = ctypes.CDLL(str(bin_dir / "libqzcomp.so"), mode=ctypes.RTLD_GLOBAL)
    library.COMPILE.argtypes = [ctypes.c_char_p]
    library.COMPILEANDKIBITZ.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_char_p, ctypes.c_char_p]

    with tempfile.TemporaryDirectory() as directory:
        os.chdir(directory)
        text = "".join(function(n) for n in range(FUNCTION_COUNT))
        last = "int last(struct item0* p) { return p->"
        text += last + "key; }\n"
        Path("unit.c").write_text(text)
        lines = text.count("\n")
        name = b"unit.c"
        full = least_time(lambda: library.COMPILE(name), arguments.turns)
        completion = least_time(lambda: library.COMPILEANDKIBITZ(len(last) + 1, lines, name, name), arguments.turns)
    print(f"completion: a {lines}-line unit, full compile {full:.3f} s, completion compile {completion:.3f} s, "
          f"ratio {completion / full:.2f} (goal below 0.50)")


if __name__ == "__main__":
    main()
