#!/usr/bin/env python3
"""Measures remote debugging, as ratios taken in one run: our kernel's session driving a program through the debug
server on loopback, against the same session driving it on this machine, and against gdb driving a native build of
the same program through gdbserver on loopback. The goal is to be ahead of gdb's remote in every row.

One small C program serves every row. It passes a given number of times through a function; built here, it names the
function in a debug string and breaks before it starts; built by the host's cc, gdb finds the function by its name.
The rows:
- memory reads: a word read again and again while the program is stopped, each a round trip: ours with getMem, with
  the server's kernel answering from its page cache and, fresh, after a write of the same byte has emptied it; gdb
  with `x/wx` of a global, with its stack and code caches off (each sends one read packet);
- breakpoint hits: a breakpoint in the function, each hit answered to run on: ours through the kernel's breakpoint
  call-back, gdb with an ignore count, its fastest way to go on at each hit;
- conditional hits: one breakpoint in the function with the condition `sink < 0`, false at every hit, to the
  program's end: ours evaluated by the kernel at each hit, gdb's by gdbserver on the target
  (`set breakpoint condition-evaluation target`), gdb's fastest way;
- instruction steps, each waited for to its end: ours from the program's break, through the loop, each waited for
  to its stop and its completion with a wait slice of a second, as a client waits; gdb's from the breakpoint. The
  median wait of a step is shown beside the rate: the completion ends the client's wait, so it stays far below the
  slice.
Ours go through the debug server program, dbkserver, on loopback. gdb's rates are timed inside gdb, without its
start. Every row is measured again with one busy loop on each processor, and those ratios are printed beside. Every
wait for a program, a server or gdb is bounded. A benchmark, not a test: it fails only when a build, a compile, a
read, a hit or a step does.

    scripts/bench_remote.py build/bin [--seconds S] [--hits N] [--steps N]
"""

import argparse
import os
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

from bench_debugging import PATIENCE, twice

PROGRAM = r"""
#include <stdio.h>
#include <stdlib.h>
#ifdef ANNOUNCE
#include <windows.h>
void WINAPI OutputDebugStringA(const char *text);
#define NOP __emit__(0x90);
#else
#define NOP __asm__("nop");
#endif

volatile long sink;

void pass(void)
{
    NOP
    ++sink;
}

int main(int argc, char **argv)
{
    long rounds = argc > 1 ? atol(argv[1]) : 0, i;
#ifdef ANNOUNCE
    char text[64];
    sprintf(text, "pass=%x", (unsigned)pass);
    OutputDebugStringA(text);
    if (IsDebuggerPresent())
        DebugBreak();
#endif
    for (i = 0; i < rounds; ++i)
        pass();
    return 0;
}
"""

# Runs inside gdb once it is connected: the three rates, timed there, on one line.
GDB_SCRIPT = r"""
import gdb, time
gdb.execute("set pagination off")
gdb.execute("set confirm off")
gdb.execute("set stack-cache off")
gdb.execute("set code-cache off")
gdb.execute("break pass")
gdb.execute("continue", to_string=True)

def rate(command, count):
    start = time.perf_counter()
    for _ in range(count):
        gdb.execute(command, to_string=True)
    return count / (time.perf_counter() - start)

# The hits go on at once, with an ignore count: gdb's fastest way to answer each hit to run on.
first = gdb.breakpoints()[0]
first.ignore_count = HITS - 1
start = time.perf_counter()
gdb.execute("continue", to_string=True)
hits = HITS / (time.perf_counter() - start)
steps = rate("stepi", STEPS)
reads = rate("x/wx &sink", READS)
gdb.execute("delete")
gdb.execute("set breakpoint condition-evaluation target")
gdb.execute("break pass if sink < 0")
before = int(gdb.parse_and_eval("sink"))
start = time.perf_counter()
gdb.execute("continue", to_string=True)
conditional = (ROUNDS - before) / (time.perf_counter() - start)
print("rates %.0f %.0f %.0f %.0f" % (hits, steps, reads, conditional))
"""


def rates(output):
    """The rates of the bench's last line, in thousands; the debugged programs print their own lines before it."""
    return [float(word) / 1e3 for word in output.splitlines()[-1].split()]


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def gdb_remote_rates(folder, hits, steps, reads, conditional):
    """Hits, steps, reads and conditional hits per second, in thousands, of gdb through gdbserver on loopback; None,
    after saying why, when either is missing."""
    gdb, gdbserver, cc = shutil.which("gdb"), shutil.which("gdbserver"), shutil.which("cc")
    if not gdb or not gdbserver or not cc:
        missing = [name for name, path in (("gdb", gdb), ("gdbserver", gdbserver), ("cc", cc)) if not path]
        print(f"remote: {', '.join(missing)} missing; ours alone, without gdb's remote to compare with")
        return None
    subprocess.run([cc, "-O0", "-g", "-o", "pass", "pass.c"], cwd=folder, check=True, timeout=PATIENCE)
    # Enough rounds that the steps behind the hits stay inside the loop, and the conditional hits come after them.
    rounds = hits + steps + 10 + conditional
    script = Path(folder) / "rates.py"
    script.write_text(GDB_SCRIPT.replace("HITS", str(hits)).replace("STEPS", str(steps)).replace("READS", str(reads))
                      .replace("ROUNDS", str(rounds)))
    port = free_port()
    server = subprocess.Popen([gdbserver, "--once", f"127.0.0.1:{port}", "./pass", str(rounds)], cwd=folder,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, bufsize=0)
    try:
        # gdbserver says that it listens once the program is loaded and the port is open.
        deadline, said = time.monotonic() + 60, b""
        while b"Listening on port" not in said:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([server.stderr], [], [], left)[0]:
                sys.exit("remote: gdbserver did not say that it listens")
            more = os.read(server.stderr.fileno(), 4096)
            if not more:
                sys.exit("remote: gdbserver ended before it listened")
            said += more
        # gdbserver goes on writing there (a warning at each conditional hit, on some hosts); a full pipe would stop
        # it, and gdb with it, so the rest is read away as it comes.
        threading.Thread(target=lambda: [None for _ in iter(lambda: os.read(server.stderr.fileno(), 65536), b"")],
                         daemon=True).start()
        output = subprocess.run([gdb, "-nx", "-batch", "-ex", "set sysroot /", "-ex",
                                 f"target remote 127.0.0.1:{port}", "-x", str(script), "./pass"], cwd=folder,
                                check=True, capture_output=True, text=True, timeout=PATIENCE).stdout
    finally:
        server.kill()
        server.wait(timeout=PATIENCE)
    found = [line for line in output.splitlines() if line.startswith("rates ")]
    if not found:
        sys.exit("remote: gdb did not finish its rounds")
    return [float(word) / 1e3 for word in found[-1].split()[1:]]


def row(label, ours, local, gdb, unit, loaded_ours, loaded_gdb):
    text = f"remote {label}, {ours:.1f} thousand {unit} per second on loopback: {ours / local:.3f} of our local rate"
    if gdb is not None:
        text += (f", {ours / gdb:.2f}x gdb's remote ({gdb:.1f} thousand); under the load {loaded_ours:.1f} against "
                 f"{loaded_gdb:.1f} thousand: {loaded_ours / loaded_gdb:.2f}x")
    print(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("bin", type=Path, help="the folder of the built programs")
    parser.add_argument("--seconds", type=float, default=2.0, help="how long each side of ours reads")
    parser.add_argument("--hits", type=int, default=20000, help="how many breakpoint hits each side answers")
    parser.add_argument("--conditional", type=int, default=20000, help="how many conditional hits each side answers")
    parser.add_argument("--steps", type=int, default=2000, help="how many instructions each side steps")
    parser.add_argument("--reads", type=int, default=20000, help="how many words gdb reads")
    args = parser.parse_args()
    bin_dir = args.bin.resolve()
    subprocess.run(["cmake", "--build", str(bin_dir.parent), "--target", "remote_bench", "dbkserver"], check=True,
                   stdout=subprocess.DEVNULL, timeout=PATIENCE)
    bench = [str(bin_dir / "remote_bench"), str(bin_dir / "libVTRdbk41.so")]
    # The evaluator of conditions, for the local session and the server alike.
    env = dict(os.environ, COMPILERDLL=str(bin_dir / "libqzcomp.so"))

    def measure():
        with tempfile.TemporaryDirectory() as folder:
            (Path(folder) / "pass.c").write_text(PROGRAM)
            subprocess.run([str(bin_dir / "qzc32"), "-q", "-v", "-DANNOUNCE", "pass.c"], cwd=folder, check=True,
                           stdout=subprocess.DEVNULL, timeout=PATIENCE)
            program = str(Path(folder) / "pass.exe")

            def ours(*arguments):
                return rates(subprocess.run(bench + list(arguments), check=True, capture_output=True, text=True,
                                            cwd=folder, env=env, timeout=PATIENCE).stdout)

            reads = ours(program, str(args.seconds))
            hits = ours("--hits", program, str(args.hits), "1")
            conditional = ours("--conditional-hits", program, str(args.conditional), "1")
            steps = ours("--steps", program, str(args.steps))
            gdb = gdb_remote_rates(folder, args.hits, args.steps, args.reads, args.conditional)
        return reads, hits, conditional, steps, gdb

    quiet, busy = twice(measure)
    (remote, cached, remote_fresh, fresh), (remote_hits, local_hits), (remote_conditional, local_conditional), \
        (remote_steps, local_steps, remote_wait, local_wait), gdb = quiet
    gdb_hits, gdb_steps, gdb_reads, gdb_conditional = gdb if gdb else (None, None, None, None)
    loaded_reads, loaded_hits, loaded_conditional, loaded_steps, loaded_gdb = busy
    loaded_gdb = loaded_gdb or (None, None, None, None)
    row("getMem of a word", remote, cached, gdb_reads, "round trips", loaded_reads[0], loaded_gdb[2])
    row("getMem of a word, fresh on both sides", remote_fresh, fresh, gdb_reads, "round trips", loaded_reads[2],
        loaded_gdb[2])
    row("breakpoint hits", remote_hits, local_hits, gdb_hits, "hits", loaded_hits[0], loaded_gdb[0])
    row("conditional hits", remote_conditional, local_conditional, gdb_conditional, "hits", loaded_conditional[0],
        loaded_gdb[3])
    row("instruction steps", remote_steps, local_steps, gdb_steps, "steps", loaded_steps[0], loaded_gdb[1])
    print(f"remote wait for a step's stop and completion with a 1 s slice, median: {remote_wait:.2f} ms on loopback, "
          f"{local_wait:.2f} ms on this machine")
    print("remote: goal: ahead of gdb's remote in every row")


if __name__ == "__main__":
    sys.exit(main())
