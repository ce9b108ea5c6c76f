#!/usr/bin/env python3
"""Lists the modules of a folder that include each other, directly or through a ring of modules.

A module is a header with the sources that implement it: `x.h` with `x.cpp`, and a source without a header of its own
joins the module whose class it defines the members of (`procbkpt.cpp` defines `W32Proc::` members, declared in
`proc32.h`). Module A includes module B when any file of A includes B's header. Modules point one way, so every ring of
such includes is a fault: the script prints each one with the includes that close it and exits 1; it exits 0 when there
is none.

    scripts/mutual_includes.py [--root TREE] [FOLDER ...]      (default: the tree of this script, and debugger)
"""

import argparse
import collections
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
MEMBER_DEFINITION = re.compile(r"^[A-Za-z_][\w:<>,*& ]*?\b([A-Z]\w*)(?:<[^>]*>)?::~?\w+\s*\(", re.MULTILINE)
CLASS_DECLARATION = re.compile(r"^\s*(?:class|struct)\s+(?:\w+\s+)?([A-Z]\w*)\b[^;]*$", re.MULTILINE)


def sources_of(folders):
    files = []
    for folder in folders:
        files += sorted(p for p in (ROOT / folder).rglob("*") if p.suffix in (".h", ".cpp"))
    return files


def relative(path):
    return path.relative_to(ROOT).as_posix()


def owning_class(text):
    """The class whose members a source defines most often, or None."""
    counts = collections.Counter(MEMBER_DEFINITION.findall(text))
    return counts.most_common(1)[0][0] if counts else None


def modules_of(files):
    """Maps each file to the name of its module, the path of its header without the suffix."""
    texts = {f: f.read_text(errors="replace") for f in files}
    headers = {relative(f)[:-2] for f in files if f.suffix == ".h"}
    declared_in = {}
    for f in files:
        if f.suffix == ".h":
            for name in CLASS_DECLARATION.findall(texts[f]):
                declared_in.setdefault(name, relative(f)[:-2])
    module = {}
    for f in files:
        stem = relative(f).rsplit(".", 1)[0]
        if f.suffix == ".h" or stem in headers:
            module[f] = stem
            continue
        name = owning_class(texts[f])
        module[f] = declared_in.get(name, stem) if name else stem
    return module, texts


def include_graph(files):
    module, texts = modules_of(files)
    module_of_header = {relative(f): module[f] for f in files if f.suffix == ".h"}
    edges = collections.defaultdict(lambda: collections.defaultdict(list))
    for f in files:
        for included in INCLUDE.findall(texts[f]):
            target = module_of_header.get(included)
            if target and target != module[f]:
                edges[module[f]][target].append(f"{relative(f)} includes {included}")
    return edges


def rings(edges):
    """The strongly connected sets of more than one module (Tarjan's algorithm, without recursion)."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    nodes = set(edges) | {t for targets in edges.values() for t in targets}
    for start in sorted(nodes):
        if start in index:
            continue
        work = [(start, iter(sorted(edges.get(start, {}))))]
        index[start] = low[start] = len(index)
        stack.append(start)
        on_stack.add(start)
        while work:
            node, successors = work[-1]
            advanced = False
            for successor in successors:
                if successor not in index:
                    index[successor] = low[successor] = len(index)
                    stack.append(successor)
                    on_stack.add(successor)
                    work.append((successor, iter(sorted(edges.get(successor, {})))))
                    advanced = True
                    break
                if successor in on_stack:
                    low[node] = min(low[node], index[successor])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                ring = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    ring.append(member)
                    if member == node:
                        break
                if len(ring) > 1:
                    found.append(sorted(ring))
    return found


def main(arguments):
    global ROOT
    parser = argparse.ArgumentParser(description="Lists the modules of a folder that include each other.")
    parser.add_argument("--root", type=pathlib.Path, default=ROOT, help="the tree that include paths start from")
    parser.add_argument("folders", nargs="*", default=["debugger"])
    options = parser.parse_args(arguments)
    ROOT = options.root.resolve()
    folders = options.folders
    edges = include_graph(sources_of(folders))
    found = rings(edges)
    for ring in found:
        members = set(ring)
        print(f"modules that include each other: {', '.join(ring)}")
        for source in ring:
            for target in sorted(edges[source]):
                if target in members:
                    print(f"    {edges[source][target][0]}")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
