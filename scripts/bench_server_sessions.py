#!/usr/bin/env python3
"""Measures what the debug server keeps from the sessions it has served: its resident memory after a first run of
short sessions and after ten times as many, in one run of one server. A server that runs for months must not grow
with each session; the goal is that the second figure lies within 1 MB of the first.

Each session is the test client's, `dbkclient --host`, on a small C program built here with debug information: it
stops at a line, evaluates two locals, steps over one statement, evaluates them again and runs the program to its
end. The server listens on a free port of the loopback address. A benchmark, not a test: it fails only when the
program cannot be built, the server does not start or a session fails.

    scripts/bench_server_sessions.py build/bin [--first N] [--sessions N]
"""

import argparse
import os
import select
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from bench_debugging import PATIENCE

PROGRAM = r"""
#include <stdio.h>
int work(int a, int b)
{
    int c = a + b;
    int d = c * 2;
    return d;
}
int main(void)
{
    int i, total = 0;
    for (i = 0; i < 3; ++i)
        total += work(i, 5);
    printf("%d\n", total);
    return 0;
}
"""

# The line of `int d = c * 2;`, where each session stops.
STOP_LINE = 5

GOAL_KB = 1024


def resident_kilobytes(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    sys.exit("sessions: the server's resident memory cannot be read")


def start_server(bin_dir, folder):
    server = subprocess.Popen([str(bin_dir / "dbkserver"), "--port", "0"], cwd=folder, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, bufsize=0)
    deadline, said = time.monotonic() + 60, b""
    while b"\n" not in said.partition(b"listening on ")[2]:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([server.stdout], [], [], left)[0]:
            server.kill()
            sys.exit("sessions: the server did not say that it listens")
        more = os.read(server.stdout.fileno(), 4096)
        if not more:
            sys.exit("sessions: the server ended before it listened")
        said += more
    port = int(said.partition(b"listening on ")[2].split()[0])
    return server, port


def serve_sessions(bin_dir, folder, port, count):
    command = [str(bin_dir / "dbkclient"), "--host", f"127.0.0.1:{port}", "work.exe", f"work.c:{STOP_LINE}", "c", "d"]
    for _ in range(count):
        done = subprocess.run(command, cwd=folder, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=PATIENCE)
        if done.returncode != 0 or "ended with exit code 0" not in done.stdout:
            sys.exit(f"sessions: a session failed:\n{done.stdout}{done.stderr}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin")
    parser.add_argument("--first", type=int, default=100, help="sessions before the first figure")
    parser.add_argument("--sessions", type=int, default=1000, help="sessions before the second figure")
    options = parser.parse_args()
    bin_dir = Path(options.bin).resolve()
    with tempfile.TemporaryDirectory() as folder:
        Path(folder, "work.c").write_text(PROGRAM)
        subprocess.run([str(bin_dir / "qzc32"), "-q", "-v", "work.c"], cwd=folder, check=True, timeout=PATIENCE,
                       stdout=subprocess.DEVNULL)
        server, port = start_server(bin_dir, folder)
        try:
            serve_sessions(bin_dir, folder, port, options.first)
            first = resident_kilobytes(server.pid)
            serve_sessions(bin_dir, folder, port, options.sessions - options.first)
            last = resident_kilobytes(server.pid)
        finally:
            server.terminate()
            try:
                server.wait(timeout=60)
            except subprocess.TimeoutExpired:
                server.kill()
    growth = last - first
    print(f"server sessions: resident memory {first} KB after {options.first} sessions, {last} KB after "
          f"{options.sessions}: {growth:+d} KB, {growth * 1024 / max(1, options.sessions - options.first):.0f} bytes "
          f"a session ({last / first:.3f}x); goal within {GOAL_KB} KB: {'met' if abs(growth) <= GOAL_KB else 'missed'}")


if __name__ == "__main__":
    main()
