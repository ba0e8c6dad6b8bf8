#!/usr/bin/env python3
"""How a part of the tree looks from its #include lines.

    include_layers.py DIR          the modules of DIR (x.h and x.cpp are one module)
    include_layers.py --tree ROOT  the top-level folders of ROOT, each one room

Prints "<rooms> rooms on <floors> floors, <back> arrows back up":
  rooms   the modules (or folders);
  floors  the layers of the include graph: the longest chain of modules
          each including the next, a cycle counting as one floor;
  back    the include edges that go against the layering: the back edges of
          a depth-first walk in name order, the fewest edges here whose
          removal leaves no cycle.  0 means no module includes itself
          through others.
With --cycles, lists each cycle's modules; the status is then 1 when any.
Only quoted includes count; a name is looked up beside the including file
first, then anywhere in the tree (build folders and hidden ones left out).
"""
import argparse
import os
import re
import sys

SOURCE = ('.h', '.hpp', '.c', '.cc', '.cpp')
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def sources(root):
    for top, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if not d.startswith(('build', '.')))
        for name in sorted(files):
            if name.endswith(SOURCE):
                yield os.path.join(top, name)


def includes(path):
    with open(path, encoding='utf-8', errors='replace') as f:
        return INCLUDE.findall(f.read())


def resolve(path, name, by_base):
    beside = os.path.normpath(os.path.join(os.path.dirname(path), name))
    if os.path.exists(beside):
        return beside
    found = by_base.get(os.path.basename(name), [])
    return found[0] if len(found) == 1 else None


def module_graph(folder):
    """Modules of one folder and the edges between them."""
    files = [p for p in sources(folder) if os.path.dirname(p) == os.path.normpath(folder)]
    node = {p: os.path.splitext(os.path.basename(p))[0] for p in files}
    by_base = {}
    for p in files:
        by_base.setdefault(os.path.basename(p), []).append(p)
    edges = {m: set() for m in node.values()}
    for p in files:
        for name in includes(p):
            target = resolve(p, name, by_base)
            if target in node and node[target] != node[p]:
                edges[node[p]].add(node[target])
    return edges


def tree_graph(root):
    """Top-level folders of `root` with sources, and the includes between them."""
    root = os.path.normpath(root)
    files = list(sources(root))
    by_base = {}
    for p in files:
        by_base.setdefault(os.path.basename(p), []).append(p)

    def room(p):
        rel = os.path.relpath(p, root)
        return rel.split(os.sep)[0] if os.sep in rel else None

    edges = {room(p): set() for p in files if room(p) is not None}
    for p in files:
        here = room(p)
        if here is None:
            continue
        for name in includes(p):
            target = resolve(p, name, by_base)
            there = room(target) if target else None
            if there is not None and there != here:
                edges[here].add(there)
    return edges


def components(edges):
    """Strongly connected components (Tarjan), each a sorted list."""
    index, low, on, stack, found = {}, {}, set(), [], []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on.add(v)
        for w in sorted(edges[v]):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            part = []
            while True:
                w = stack.pop()
                on.discard(w)
                part.append(w)
                if w == v:
                    break
            found.append(sorted(part))

    sys.setrecursionlimit(10000)
    for v in sorted(edges):
        if v not in index:
            visit(v)
    return found


def back_edges(edges):
    state, back = {}, []

    def visit(v):
        state[v] = 'open'
        for w in sorted(edges[v]):
            if state.get(w) == 'open':
                back.append((v, w))
            elif w not in state:
                visit(w)
        state[v] = 'done'

    for v in sorted(edges):
        if v not in state:
            visit(v)
    return back


def floors(edges):
    parts = components(edges)
    part_of = {v: i for i, part in enumerate(parts) for v in part}
    depth = {}

    def height(i):
        if i not in depth:
            depth[i] = 0  # a component never reaches itself through the condensation
            below = {part_of[w] for v in parts[i] for w in edges[v]} - {i}
            depth[i] = 1 + max((height(j) for j in below), default=0)
        return depth[i]

    return max((height(i) for i in range(len(parts))), default=0), [p for p in parts if len(p) > 1]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('path')
    parser.add_argument('--tree', action='store_true', help='rooms are the top-level folders')
    parser.add_argument('--cycles', action='store_true', help='list the cycles; status 1 when any')
    args = parser.parse_args()
    if not os.path.isdir(args.path):
        parser.error(f'{args.path}: not a folder')
    edges = tree_graph(args.path) if args.tree else module_graph(args.path)
    height, cycles = floors(edges)
    print(f'{args.path}: {len(edges)} rooms on {height} floors, {len(back_edges(edges))} arrows back up')
    if args.cycles:
        for part in cycles:
            inside = sorted(f'{v} -> {w}' for v in part for w in edges[v] if w in part)
            print(f'cycle: {", ".join(part)} ({"; ".join(inside)})')
        return 1 if cycles else 0
    return 0


if __name__ == '__main__':
    sys.exit(main())
