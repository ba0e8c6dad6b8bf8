#!/usr/bin/env python3
"""No two modules of the model include each other, directly or through others.

    include_cycles_test.py SCRIPT SIM_DIR

SCRIPT is scripts/include_layers.py; a module is x.h with x.cpp.  The check
is first held against small trees with a planted cycle (it must find each)
and one without (it must find none), then run on SIM_DIR.
"""
import os
import subprocess
import sys
import tempfile


def cycles(script, folder):
    run = subprocess.run([sys.executable, script, '--cycles', folder], capture_output=True, text=True, check=False)
    if run.returncode not in (0, 1) or run.stderr:
        raise SystemExit(f'{script} failed on {folder} ({run.returncode}): {run.stderr}')
    found = [line for line in run.stdout.splitlines() if line.startswith('cycle: ')]
    if (run.returncode == 1) != bool(found):
        raise SystemExit(f'{script}: status {run.returncode} with cycles {found}')
    return found


def plant(folder, files):
    for name, includes in files.items():
        with open(os.path.join(folder, name), 'w', encoding='utf-8') as f:
            f.write(''.join(f'#include "{i}"\n' for i in includes) + '#include <cstdint>\n')


# Each tree: its files with their includes, and the cycles expected (their
# modules, as the script lists them).
TREES = [
    ('a header and the other module\'s source',
     {'a.h': [], 'a.cpp': ['a.h', 'b.h'], 'b.h': ['a.h'], 'b.cpp': ['b.h']}, ['a, b']),
    ('three modules round through their sources',
     {'a.h': [], 'a.cpp': ['b.h'], 'b.h': [], 'b.cpp': ['c.h'], 'c.h': [], 'c.cpp': ['a.h'], 'd.h': ['a.h']},
     ['a, b, c']),
    ('two separate cycles',
     {'a.h': ['b.h'], 'b.h': ['a.h'], 'c.h': [], 'c.cpp': ['d.h'], 'd.h': ['c.h']}, ['a, b', 'c, d']),
    ('a layered tree, one module included by all',
     {'a.h': ['b.h', 'c.h'], 'a.cpp': ['a.h'], 'b.h': ['c.h'], 'b.cpp': ['b.h', 'c.h'], 'c.h': [], 'c.cpp': ['c.h']},
     []),
]


def main():
    script, sim_dir = sys.argv[1], sys.argv[2]
    failures = []
    for name, files, expected in TREES:
        with tempfile.TemporaryDirectory() as folder:
            plant(folder, files)
            found = [line.split(' (')[0].removeprefix('cycle: ') for line in cycles(script, folder)]
            if found != expected:
                failures.append(f'{name}: found {found}, expected {expected}')
    found = cycles(script, sim_dir)
    if found:
        failures.append('modules of ' + sim_dir + ' include each other:\n  ' + '\n  '.join(found))
    for f in failures:
        print('FAIL', f)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
