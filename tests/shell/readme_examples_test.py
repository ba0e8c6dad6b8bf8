#!/usr/bin/env python3
"""The README's shell examples run as written, in order, in an empty folder.

    readme_examples_test.py <README.md> <folder of the built tools> <scripts folder>

Every ```sh block of the README is marked on the line before it: either
<!-- example -->, a user's example, or <!-- source tree -->, a command of the
source tree (building, testing), which is not run here.  The examples run one
after the other in one new folder, each with bash, standard error joined to
standard output, with the built tools and the scripts first on PATH and no
EPDSIM_* variable set.  What each prints must be exactly the block after it
marked <!-- prints -->, or nothing when there is none.
"""
import difflib
import os
import re
import subprocess
import sys
import tempfile

FENCE = re.compile(r'^```(\S*)\s*$')


def blocks(lines):
    """(line number, info string, text, marker before it) of every fenced block."""
    found, i = [], 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m:
            i += 1
            continue
        j = i + 1
        while j < len(lines) and not FENCE.match(lines[j]):
            j += 1
        if j == len(lines):
            sys.exit('README line %d: a code block is never closed' % (i + 1))
        before = next((lines[k].strip() for k in range(i - 1, -1, -1) if lines[k].strip()), '')
        found.append((i + 1, m[1], ''.join(lines[i + 1:j]), before))
        i = j + 1
    return found


def examples(readme):
    """(line, commands, what they print) of the README's examples, in order."""
    with open(readme) as f:
        lines = f.readlines()
    found, problems = [], []
    listed = blocks(lines)
    for n, (line, info, text, before) in enumerate(listed):
        if info != 'sh':
            continue
        if before == '<!-- source tree -->':
            continue
        if before != '<!-- example -->':
            problems.append('README line %d: an sh block marked neither <!-- example --> nor <!-- source tree -->'
                            % line)
            continue
        printed = ''
        following = listed[n + 1] if n + 1 < len(listed) else None
        if following and following[3] == '<!-- prints -->':
            printed = following[2]
        found.append((line, text, printed))
    for line, info, text, before in listed:
        if before == '<!-- prints -->' and not any(printed is text for _, _, printed in found):
            problems.append('README line %d: output shown after something other than an example' % line)
    if problems:
        print('\n'.join(problems))
        sys.exit(1)
    return found


def main():
    readme, tools, scripts = sys.argv[1:4]
    found = examples(readme)
    if len(found) < 5:
        print('only %d examples marked in %s' % (len(found), readme))
        sys.exit(1)
    env = {k: v for k, v in os.environ.items() if not k.startswith('EPDSIM_')}
    env['PATH'] = os.pathsep.join([os.path.abspath(tools), os.path.abspath(scripts), env.get('PATH', '/usr/bin:/bin')])
    failed = 0
    with tempfile.TemporaryDirectory() as scratch:
        for line, commands, printed in found:
            run = subprocess.run(['bash', '--noprofile', '--norc', '-c', commands], cwd=scratch, env=env,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                 text=True, timeout=120)
            if run.stdout != printed:
                failed += 1
                print('FAILED: the example at README line %d printed (-: README, +: the run):' % line)
                sys.stdout.writelines(difflib.unified_diff(printed.splitlines(True), run.stdout.splitlines(True),
                                                           'README', 'run'))
    if failed:
        sys.exit(1)
    print('%d README examples ran in order and printed what the README shows' % len(found))


if __name__ == '__main__':
    main()
