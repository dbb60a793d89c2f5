#!/usr/bin/env python3
"""Checks the stack each public entry needs, from GCC's call-graph files.

A build with TONEPROBE_STACK_USAGE=ON compiles the library with
-fstack-usage -fcallgraph-info=su: beside each object file a .ci file lists
every function with its own frame size and the calls it makes.  For each
entry this script walks the call graph and takes the deepest chain: the
entry's frame plus the largest sum of frames along any chain of library
functions it calls.  It fails when:
  - a chain exceeds the entry's bound;
  - a library function on a chain has a dynamic (unbounded) frame, or the
    graph holds a cycle (recursion), or an indirect call (unknown callee),
    so that no bound can be given;
  - an entry is missing from the graph.
An indirect call counts as a call to each function whose name matches
--indirect-callees: the library calls only the kernels of its kernel table
through pointers, and the pattern names them.
Calls that leave the library (libc and libm: memset, sincos, ...) are not
counted and are listed; so are compiler built-ins.

  check_stack_usage.py --objects DIR --bound ApplyFFT256=10240 --default-bound 2048 \
      --indirect-callees REGEX ApplyFFT ApplyFFT256 DIF_FFT comp_divs FreqCheck MagnitudeCheck
"""
import argparse
import re
import sys
from pathlib import Path

NODE = re.compile(r'node: \{ title: "([^"]+)" label: "((?:[^"\\]|\\.)*)"([^}]*)\}')
EDGE = re.compile(r'edge: \{ sourcename: "([^"]+)" targetname: "([^"]+)"')
FRAME = re.compile(r'\\n(\d+) bytes \(([a-z,]+)\)')


def read_graph(directory):
    frames, qualifiers, names, calls = {}, {}, {}, {}
    files = sorted(Path(directory).rglob("*.ci"))
    for path in files:
        text = path.read_text()
        for title, label, _rest in NODE.findall(text):
            frame = FRAME.search(label)
            if frame:
                frames[title] = int(frame.group(1))
                qualifiers[title] = frame.group(2)
                names[title] = label.split("\\n", 1)[0]
        for source, target in EDGE.findall(text):
            calls.setdefault(source, set()).add(target)
    return files, frames, qualifiers, names, calls


def deepest(entry, frames, qualifiers, calls, indirect, problems, external):
    """Largest sum of frames along any chain from `entry`; returns (bytes, chain)."""
    memo = {}

    def visit(function, stack):
        if function in stack:
            problems.append("recursion: " + " -> ".join(stack + [function]))
            return 0, [function]
        if function.startswith("__indirect_call"):
            if not indirect:
                problems.append(f"indirect call in {stack[-1]}: the callee is unknown")
                return 0, []
            best, best_chain = 0, []
            for callee in indirect:
                size, chain = visit(callee, stack)
                if size > best:
                    best, best_chain = size, chain
            return best, best_chain
        if function not in frames:
            external.add(function)
            return 0, []
        if function in memo:
            return memo[function]
        if qualifiers[function] not in ("static", "dynamic,bounded"):
            problems.append(f"{function}: {qualifiers[function]} stack frame, no bound")
        best, best_chain = 0, []
        for callee in sorted(calls.get(function, ())):
            size, chain = visit(callee, stack + [function])
            if size > best:
                best, best_chain = size, chain
        memo[function] = (frames[function] + best, [function] + best_chain)
        return memo[function]

    return visit(entry, [])


def display(function, names):
    """A readable name: the label's, or the symbol for clones (foo.part.0)."""
    name = names.get(function, function).split("(")[0].split()[-1] if function in names else function
    if not re.search(r"[A-Za-z_]", name):
        name = function.rsplit(":", 1)[-1]
    return name


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--objects", required=True, help="directory holding the library's .ci files")
    parser.add_argument("--bound", action="append", default=[], metavar="ENTRY=BYTES")
    parser.add_argument("--default-bound", type=int, required=True, metavar="BYTES")
    parser.add_argument("--indirect-callees", metavar="REGEX",
                        help="functions an indirect call may reach, matched against their full names")
    parser.add_argument("entries", nargs="+")
    args = parser.parse_args()
    bounds = {}
    for item in args.bound:
        name, _, value = item.partition("=")
        bounds[name] = int(value)

    files, frames, qualifiers, names, calls = read_graph(args.objects)
    if not files:
        print(f"stack: no .ci files under {args.objects}: build with TONEPROBE_STACK_USAGE=ON (GCC)")
        return 1
    indirect = []
    if args.indirect_callees:
        pattern = re.compile(args.indirect_callees)
        indirect = sorted(f for f in frames if pattern.search(names[f]))
        if not indirect:
            print(f"stack: no function matches --indirect-callees {args.indirect_callees}")
            return 1
    failures = 0
    for entry in args.entries:
        bound = bounds.get(entry, args.default_bound)
        if entry not in frames:
            print(f"FAIL {entry}: not in the call graph ({len(files)} .ci files)")
            failures += 1
            continue
        problems, external = [], set()
        total, chain = deepest(entry, frames, qualifiers, calls, indirect, problems, external)
        path = " -> ".join(f"{display(f, names)} {frames[f]}" for f in chain)
        verdict = "ok  " if total <= bound and not problems else "FAIL"
        failures += verdict == "FAIL"
        print(f"{verdict} {entry}: {total} bytes (bound {bound}); deepest chain: {path}")
        if external:
            print(f"     not counted (outside the library): {', '.join(sorted(external))}")
        for problem in problems:
            print(f"     {problem}")
    print(f"{len(args.entries) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
