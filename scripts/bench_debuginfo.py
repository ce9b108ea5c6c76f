#!/usr/bin/env python3
"""Measures what debug information costs the linker and the reader, as ratios taken in one run. A benchmark, not a
test: it fails only when a build fails.

    scripts/bench_debuginfo.py build/bin [--turns N]

- linking a script engine (Debian's duktape) with /v against linking it without;
- loading its debug information against linking it with /v;
- linking and loading a program of ten times as many units against the smaller one.

Times are processor time of the child processes, the least of several turns.
"""

import argparse
import resource
import subprocess
import sys
import tempfile
from pathlib import Path

ENGINE = r"""
#undef _WIN32
#undef __WIN32__
#undef __GNUC__
#undef __clang__
#undef __STDC_VERSION__
#undef ULLONG_MAX
#include <limits.h>
#include "duktape.c"
int main(void)
{
    duk_context *context = duk_create_heap_default();
    duk_peval_string(context, "1+1");
    duk_destroy_heap(context);
    return 0;
}
"""

SMALL_UNITS = 40
LOADS_PER_TURN = 10


def unit(n):
    """A unit with a class, a few functions with locals and blocks, and data: number {n} of its kind."""
    return f"""
struct Shape{n} {{ int sides; double area; Shape{n} *next; virtual int count() {{ return sides + {n}; }} }};
enum Colour{n} {{ red{n}, green{n} = {n + 2} }};
static int hidden{n}[{n % 7 + 1}];
int shared{n} = {n};
int walk{n}(Shape{n} *shape, int limit)
{{
    int total = 0;
    for (int i = 0; shape && i < limit; ++i, shape = shape->next) {{
        int step = shape->count();
        total += step + hidden{n}[i % {n % 7 + 1}];
    }}
    return total + shared{n};
}}
int make{n}(int seed)
{{
    Shape{n} shape;
    shape.sides = seed;
    shape.next = 0;
    return walk{n}(&shape, 3) + green{n};
}}
"""


def main_unit(count):
    declarations = "".join(f"int make{n}(int);\n" for n in range(count))
    calls = " + ".join(f"make{n}(1)" for n in range(count))
    return f"{declarations}int main() {{ return ({calls}) == 0; }}\n"


def run(command, folder):
    result = subprocess.run(command, cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        sys.exit(f"bench_debuginfo: {' '.join(map(str, command))} failed:\n{result.stdout}")


def cpu_seconds(command, folder, turns, repeats=5):
    """The least processor time of one run, over turns of several runs each, since one run is short."""
    best = None
    for _ in range(turns):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        for _ in range(repeats):
            run(command, folder)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        used = (after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime) / repeats
        best = used if best is None else min(best, used)
    return max(best, 1e-6)


def loader(bin_dir):
    """The reader's benchmark program, built when it is missing."""
    build = bin_dir.resolve().parent
    program = build / "tests" / "load_debug_info"
    subprocess.run(["cmake", "--build", build, "--target", "load_debug_info"], stdout=subprocess.DEVNULL, check=True)
    return program


def link_costs(bin_dir, folder, objects, name, turns):
    """Link without and with /v, then load: seconds each, the load for one load."""
    qzc32 = bin_dir / "qzc32"
    plain = cpu_seconds([qzc32, "-q", "-w-", f"-e{name}", *objects], folder, turns)
    debug = cpu_seconds([qzc32, "-q", "-w-", "-v", f"-e{name}", *objects], folder, turns)
    load = cpu_seconds([loader(bin_dir), folder / f"{name}.exe", str(LOADS_PER_TURN)], folder, turns) / LOADS_PER_TURN
    return plain, debug, load


def build_units(bin_dir, folder, count):
    names = []
    for n in range(count):
        (folder / f"u{n}.cpp").write_text(unit(n))
        names.append(f"u{n}.cpp")
    (folder / "m.cpp").write_text(main_unit(count))
    names.append("m.cpp")
    run([bin_dir / "qzc32", "-q", "-w-", "-v", "-c", *names], folder)
    return [name.replace(".cpp", ".obj") for name in names]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("bin", type=Path)
    parser.add_argument("--turns", type=int, default=5)
    args = parser.parse_args()
    bin_dir = args.bin.resolve()

    with tempfile.TemporaryDirectory() as temporary:
        folder = Path(temporary)
        (folder / "engine.c").write_text(ENGINE)
        run([bin_dir / "qzc32", "-q", "-w-", "-v", "-I/usr/share/duktape", "-c", "engine.c"], folder)
        plain, debug, load = link_costs(bin_dir, folder, ["engine.obj"], "engine", args.turns)
        size = (folder / "engine.zds").stat().st_size
        print(f"debug information: script engine, {size // 1024} KB of it")
        print(f"  link with /v / link without   {debug / plain:6.2f}   (goal: at most 2)")
        print(f"  load / link with /v           {load / debug:6.2f}   (goal: below 1)")

        small_folder, large_folder = folder / "small", folder / "large"
        small_folder.mkdir()
        large_folder.mkdir()
        small = link_costs(bin_dir, small_folder, build_units(bin_dir, small_folder, SMALL_UNITS), "p", args.turns)
        large = link_costs(bin_dir, large_folder, build_units(bin_dir, large_folder, 10 * SMALL_UNITS), "p",
                           args.turns)
        print(f"debug information: {10 * SMALL_UNITS} units against {SMALL_UNITS}")
        print(f"  link with /v                  {large[1] / small[1]:6.2f}   (goal: at most 12)")
        print(f"  load                          {large[2] / small[2]:6.2f}   (goal: at most 12)")


if __name__ == "__main__":
    main()
