#!/usr/bin/env python3
"""Has Csmith write random programs, and compares what they print under our compiler and under the host's.

A seed always gives the same program. To look into a difference, run its seed alone with --keep.
"""

import argparse
import itertools
import re
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
OPTION_SETS = ["", "-Od", "-O1", "-O2", "-O2 -6 -B"]
HOST_SECONDS, SECONDS = 1, 120

# Each leaves out what C89 cannot initialize, or what the two compilers may lay out differently.
DIALECTS = [("c", "--no-arrays"), ("c", "--no-pointers"),
            ("cpp", "--lang-cpp --no-consts --no-const-pointers --no-comma-operators")]
COMMON_LIMITS = "--no-unions --no-packed-struct --no-argc"

FLOATING_WRAPPER = re.compile(r"static\s+\w+\s+safe_\w*(float|double)\w*\s*\([^{]*\{[^}]*\}")
NUMBER = r"\b(0x[0-9A-Fa-f]+|\d+)(U?)"


def run(command, folder, seconds=SECONDS):
    done = subprocess.run(command, cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=seconds,
                          encoding="latin-1", check=True)
    return done.stdout


def generate(seed, folder):
    """The program's file name and its text, which means the same whether `long` has 32 or 64 bits."""
    extension, limits = DIALECTS[seed % len(DIALECTS)]
    run(["csmith", "--seed", str(seed), *f"{limits} {COMMON_LIMITS} -o generated.{extension}".split()], folder)
    text = run(["g++", "-x", "c" if extension == "c" else "c++", "-E", "-P", "-w", f"-I{HERE}", f"generated.{extension}"],
               folder)
    return f"t.{extension}", re.sub(NUMBER + r"L\b", r"\1\2", FLOATING_WRAPPER.sub("", text))


def in_our_dialect(text):
    text = re.sub(NUMBER + r"LL\b", lambda match: f"{match[1]}{match[2].lower()}i64", text)
    return text.replace("long long", "__int64")


def expected_output(name, text, folder):
    """None for a program that runs too long to be of use."""
    (folder / name).write_text(text)
    run(["g++", "-x", "c" if name.endswith(".c") else "c++", "-ansi", "-w", name, "-o", "reference"], folder)
    try:
        return run(["./reference"], folder, HOST_SECONDS)
    except subprocess.TimeoutExpired:
        return None


def difference(name, options, expected, programs, folder):
    try:
        run([programs / "qzc32", "-q", "-w-", *options.split(), name], folder)
        actual = run([programs / "qzrun", "t.exe"], folder)
    except subprocess.SubprocessError as error:
        return f"{error}\n{str(error.output)[-500:]}"
    pairs = itertools.zip_longest(actual.splitlines(), expected.splitlines())
    return next((f"printed '{ours}' in place of '{theirs}'" for ours, theirs in pairs if ours != theirs), None)


def differences(seed, programs, folder):
    """None when the seed is of no use."""
    name, text = generate(seed, folder)
    expected = expected_output(name, text, folder)
    if expected is None:
        return None
    (folder / name).write_text(in_our_dialect(text))
    found = ((options, difference(name, options, expected, programs, folder)) for options in OPTION_SETS)
    return [f"seed {seed} [{options}]: {what}" for options, what in found if what]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("first", type=int, help="the first seed")
    parser.add_argument("last", type=int, nargs="?", help="the last seed (default: the first)")
    parser.add_argument("--bin", type=Path, default=HERE.parent.parent / "build/bin", help="the folder of qzc32")
    parser.add_argument("--keep", type=Path, help="a folder to work in, made when missing, where the last program stays")
    args = parser.parse_args()
    if args.keep:
        args.keep.mkdir(parents=True, exist_ok=True)
    compared = failed = 0
    for seed in range(args.first, (args.last or args.first) + 1):
        with tempfile.TemporaryDirectory() as scratch:
            found = differences(seed, args.bin.resolve(), args.keep or Path(scratch))
        compared += found is not None
        failed += bool(found)
        for line in found or []:
            print(line, flush=True)
    print(f"{compared} programs compared, {failed} differ")
    return 1 if failed or not compared else 0


if __name__ == "__main__":
    sys.exit(main())
