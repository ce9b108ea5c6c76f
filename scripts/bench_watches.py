#!/usr/bin/env python3
"""Measures what a data watch costs a program that runs under the debugger kernel, as ratios taken in one run. A
benchmark, not a test: it always succeeds unless a program cannot be built or a run fails.

    scripts/bench_watches.py build/bin [--blocks N]

One C program is built by qzc32: a bit writer, as a compressor has, whose state lies in a heap block and is touched by
every symbol, and which ends each block of symbols by folding the block's checksum into a word of that state and into
a global. The kernel runs it three ways: with a watch of the writes of the heap word, whose page every symbol keeps
busy, with the same watch on the global, whose page is quiet, and with none. Both watches are hit once a block, and
the kernel goes on at each hit. Times are those of the program from its int3 to its end, the least of three turns.
"""

import argparse
import subprocess
import sys
import tempfile
from pathlib import Path

from bench_debugging import PATIENCE, build_with_own_breakpoint, least, measuring_driver

PROGRAM = r"""
#include <stdio.h>
#include <stdlib.h>
#ifdef OWN_BREAKPOINT
#include <windows.h>
void WINAPI OutputDebugStringA(const char *text);
#endif
struct state {
    unsigned long live, buffer, count, written;
    unsigned char out[256];
    unsigned long combined;
};
unsigned long combined;
int main(int argc, char** argv)
{
    long blocks = argc > 2 ? atol(argv[2]) : 0, i, j;
    struct state *s = calloc(1, sizeof *s);
#ifdef OWN_BREAKPOINT
    unsigned long *watched = 0;
    char text[40];
    if (argc > 1 && argv[1][0] == 'h')
        watched = &s->combined;
    if (argc > 1 && argv[1][0] == 'g')
        watched = &combined;
    sprintf(text, "watch=%x", (unsigned)watched);
    OutputDebugStringA(text);
    asm int 3;
#endif
    for (i = 0; i < blocks; ++i) {
        unsigned long crc = 0xFFFFFFFFUL;
        for (j = 0; j < 4096; ++j) {
            unsigned long symbol = (unsigned long)(i * 31 + j * 7) & 0xFF;
            crc = (crc << 1 | crc >> 31) ^ symbol;
            s->buffer |= symbol << (24 - s->live);
            s->live += 8;
            while (s->live >= 8) {
                s->out[s->count++ & 255] = (unsigned char)(s->buffer >> 24);
                s->buffer <<= 8;
                s->live -= 8;
                ++s->written;
            }
        }
        s->combined = (s->combined << 1 | s->combined >> 31) ^ crc;
        combined = (combined << 1 | combined >> 31) ^ crc;
    }
    printf("%lu %lu %lu\n", s->combined, combined, s->written);
    return 0;
}
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin", type=Path)
    parser.add_argument("--blocks", type=int, default=400)
    options = parser.parse_args()
    found = measuring_driver(options.bin, "breakpoint_bench", "bench_watches")
    if not found:
        return 0
    bin_dir, bench, env = found
    blocks = options.blocks

    with tempfile.TemporaryDirectory() as scratch:
        here = Path(scratch)
        program = str(build_with_own_breakpoint(bin_dir, here, env, "writer", PROGRAM))

        def run(word):
            output = subprocess.run([bench, "--watch", program, word, str(blocks)], cwd=here, env=env, check=True,
                                    capture_output=True, text=True, timeout=PATIENCE).stdout.split()
            hits = int(output[-1])
            if hits != (0 if word == "none" else blocks):
                raise SystemExit(f"bench_watches: {hits} hits of the {word} word in {blocks} blocks")
            return float(output[-2])

        heap, global_, none = (least(lambda: run(word)) for word in ("heap", "global", "none"))
        print(f"watches: a write watch on a busy heap word {heap:.3f} s, on a quiet global {global_:.3f} s, none "
              f"{none:.3f} s; the heap watch costs {heap / global_:.2f}x the global one, which costs "
              f"{global_ / none:.2f}x none ({blocks} hits)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
