#!/usr/bin/env python3
"""Measures how fast qzc32 is, as ratios taken in one run. These are benchmarks, not tests: the script always succeeds
unless a compile fails.

    scripts/bench.py build/bin [--turns N] [--only REGEX]

The inputs are generated. Times are processor time, the least of several turns. tcc and gcc are used when installed.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

LARGE_FUNCTION_COUNT = 4000  # about 100,000 lines
HEADER_LINES = 50000
ENGINE = Path("/usr/share/duktape/duktape.c")  # a JavaScript engine of about 100,000 lines, from Debian's duktape-dev
TCC_INCLUDES = ["-I/usr/lib/x86_64-linux-gnu/tcc/include", "-I/usr/include"]

# The engine as plain C89 for every compiler: it is told of no compiler and no system.
ENGINE_UNIT = "".join(f"#include <{header}>\n" for header in
                      "limits.h math.h setjmp.h stdarg.h stddef.h stdio.h stdlib.h string.h time.h".split()) + (
    "int snprintf(char *, size_t, const char *, ...);\nint vsnprintf(char *, size_t, const char *, va_list);\n"
    + "".join(f"#undef {name}\n" for name in "_WIN32 __WIN32__ __linux __linux__ linux __unix __unix__ unix __GNUC__ "
              "__clang__ __TINYC__ __STDC_VERSION__ __LONG_LONG_MAX__ ULLONG_MAX".split())
    + '#include "duktape.c"\n')


def ordinary_function(n):
    return f"""
/* Walks a list and mixes what it finds into a checksum; number {n} of its kind. */
struct record{n} {{ struct record{n}* next; int key; unsigned char name[16]; }};
#define LIMIT{n} ({n} % 97 + 3)

unsigned mix{n}(struct record{n}* record, unsigned seed, const char* text)
{{
    unsigned sum = seed ^ {n}u;
    int index;

    for (; record != 0 && record->key < LIMIT{n}; record = record->next) {{
        for (index = 0; index < (int)sizeof record->name; ++index)
            sum = ROTATE(sum, 5) + record->name[index];
        switch (record->key & 3) {{
        case 0: sum += MAXIMUM(record->key, index); break;
        case 1: sum -= text[sum % 7] * {n % 13 + 2}; break;
        default: sum = report("record %d of {n}", record->key);
        }}
    }}
#ifdef TRACING
    report("leaving mix{n}", sum);
#endif
    return sum > {n}u ? sum : mix{max(n - 1, 0)}(0, sum + 1, text);
}}
"""


def ordinary_program(count):
    return ("#define ROTATE(x, n) ((x) << (n) | (x) >> (32 - (n)))\n#define MAXIMUM(a, b) ((a) > (b) ? (a) : (b))\n"
            "unsigned report(const char* format, int value);\n" + repeated(ordinary_function, count))


def repeated(piece, count):
    return "".join(piece(n) for n in range(count))


def many_macros(count):
    return (repeated(lambda n: f"#define M{n}(x) ((x) + {n})\n", count)
            + "int table[] = {\n" + repeated(lambda n: f"M{n}(1),\n", count) + "};\n")


def many_members(count):
    return ("struct Wide {\n" + repeated(lambda n: f"int m{n}; int get{n}() const;\n", count) + "};\n"
            + repeated(lambda n: f"int Wide::get{n}() const {{ return m{n}; }}\n", count))


def many_instances(count):
    return ("template <int N> struct Box { int value; int get() const { return value + N; } };\n"
            "template <class T> int open(const T& box) { return box.get(); }\n"
            + repeated(lambda n: f"int use{n}(Box<{n}>& box) {{ return open(box); }}\n", count))


def many_statements(count):
    return ("int f(int* p, int a, int b)\n{\n"
            + repeated(lambda n: f"if (p[{n}] > a) a += b * {n}; else b ^= p[a & {n}];\n", count) + "return a + b;\n}\n")


def large_header():
    return repeated(lambda n: f"#define FLAG{n} {n}\ntypedef struct tag{n} {{\nint id; struct tag{n}* next;\n"
                              f"}} Type{n};\nint operate{n}(Type{n}* object, const char* name);\n", HEADER_LINES // 5)


# What grows, the file that shows it, and the smaller of the two sizes.
SCALING = [
    ("functions", "t.c", ordinary_program, 1000),
    ("macros", "t.c", many_macros, 10000),
    ("class members", "t.cpp", many_members, 1500),
    ("template instances", "t.cpp", many_instances, 500),
    ("statements in one function", "t.c", many_statements, 3000),
]


class Bench:
    def __init__(self, programs, folder, turns):
        self.qzc32 = [str(programs / "qzc32"), "-q", "-w-", "-c"]
        self.tcc = shutil.which("i386-tcc") or shutil.which("tcc")
        self.folder = folder
        self.turns = turns

    def run_once(self, command):
        with tempfile.TemporaryFile() as output:
            process = subprocess.Popen(command, cwd=self.folder, stdout=output, stderr=output)
            _, status, usage = os.wait4(process.pid, 0)
            if status != 0:
                output.seek(0)
                sys.exit(f"{' '.join(command)} failed:\n{output.read(2000).decode(errors='replace')}")
        return usage.ru_utime + usage.ru_stime

    def seconds(self, command, turns=None):
        return min(self.run_once(command) for _ in range(turns or self.turns))

    def megabytes(self, command):
        """A child of this script would count the script's own memory as its peak, so `time` starts the command."""
        self.run_once(["/usr/bin/time", "-f", "%M", "-o", "peak", *command])
        return int((self.folder / "peak").read_text()) / 1024

    def write(self, name, text):
        (self.folder / name).write_text(text)

    def beside_tcc(self, title, source, turns=None, options=(), tcc_options=(), notes=()):
        self.write("t.c", source)
        ours = self.seconds([*self.qzc32, *options, "t.c"], turns)
        if self.tcc:
            theirs = self.seconds([self.tcc, "-w", "-c", *tcc_options, *options, "t.c"], turns)
            notes = [f"tcc {theirs * 1000:.1f} ms, {ours / theirs:.2f} x tcc's time", *notes]
        show(title, ours, ", ".join(notes))

    def empty_unit(self):
        self.beside_tcc("an empty unit", "", 10 * self.turns)

    def large_file(self):
        self.beside_tcc("100,000 lines of C", ordinary_program(LARGE_FUNCTION_COUNT))
        optimizing = [*self.qzc32, "-O2", "t.c"]
        ours = self.seconds(optimizing)
        notes = [f"{self.megabytes(optimizing):.0f} MB"] if shutil.which("/usr/bin/time") else []
        if shutil.which("gcc"):
            notes.append(f"{self.seconds(['gcc', '-O2', '-w', '-c', 't.c'], 1) / ours:.0f} x as fast as gcc -O2")
        show("the same with -O2", ours, ", ".join(notes))

    def javascript_engine(self):
        if not ENGINE.exists():
            return
        options = [f"-I{ENGINE.parent}"]
        self.write("t.c", ENGINE_UNIT)
        notes = [f"{self.megabytes([*self.qzc32, *options, 't.c']):.1f} MB"] if shutil.which("/usr/bin/time") else []
        self.beside_tcc("a JavaScript engine of 100,000 lines", ENGINE_UNIT, None, options, TCC_INCLUDES, notes)

    def scaling(self):
        for title, name, generate, count in SCALING:
            for options in [], ["-O2"]:
                times = []
                for size in count, 10 * count:
                    self.write(name, generate(size))
                    times.append(self.seconds([*self.qzc32, *options, name]))
                show(" ".join([f"{10 * count:,} {title}", *options]), times[1],
                     f"{times[1] / times[0]:.1f} x the time of a tenth")

    def precompiled_header(self):
        self.write("large.h", large_header())
        self.write("t.cpp", '#include "large.h"\nint main() { return FLAG1; }\n')
        plain = self.seconds([*self.qzc32, "t.cpp"])
        using = [*self.qzc32, "-H=t.csm", "t.cpp"]
        self.run_once(using)
        loaded = self.seconds(using)
        show(f"a header of {HEADER_LINES:,} lines", plain, "")
        show("the same, precompiled", loaded, f"{plain / loaded:.1f} x as fast")


def show(title, seconds, remark):
    print(f"{title:44} {seconds * 1000:8.1f} ms   {remark}".rstrip(), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("programs", type=Path, help="the folder that holds qzc32")
    parser.add_argument("--turns", type=int, default=5)
    parser.add_argument("--only", default="", help="a regular expression for the names of the benchmarks")
    arguments = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        bench = Bench(arguments.programs.resolve(), Path(folder), arguments.turns)
        for benchmark in (bench.empty_unit, bench.large_file, bench.javascript_engine, bench.scaling,
                          bench.precompiled_header):
            if re.search(arguments.only, benchmark.__name__):
                benchmark()


if __name__ == "__main__":
    main()
