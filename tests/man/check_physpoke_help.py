#!/usr/bin/env python3
"""physpoke's --help says what its manual page says: the operands (the data
optional), the word for each store width and its bits, the kind of address
and the value a missing data word stands for.

    check_physpoke_help.py <physpoke> <physpoke.8>

The manual is the reference: each term is read from it (NAME: "byte,
halfword or word"; OPTIONS: "the low 8 bits"...; the address's and the
data's entries) and looked for in the help text.  --help answers before
anything is opened.
"""
import re
import subprocess
import sys


def page_text(page):
    """The page as man shows it, without hyphenation or adjustment."""
    done = subprocess.run(['groff', '-man', '-Tutf8', '-P-cbou', '-rHY=0', '-dAD=l', page], capture_output=True,
                          text=True, env={'LC_ALL': 'C.UTF-8', 'PATH': '/usr/bin:/bin'})
    if done.returncode != 0:
        sys.exit('groff failed on %s: %s' % (page, done.stderr))
    return ' '.join(done.stdout.split())


def line_of(text, start):
    """The line of the help text that begins with `start` (after its tab)."""
    return next((line.strip() for line in text.splitlines() if line.strip().startswith(start)), 'none')


def main():
    physpoke, page = sys.argv[1], sys.argv[2]
    help_text = subprocess.run([physpoke, '--help'], capture_output=True, text=True, stdin=subprocess.DEVNULL).stdout
    flat = ' '.join(help_text.split())
    man = page_text(page)
    problems = []
    # The operands: the synopsis's after the width options.
    synopsis = re.search(r'SYNOPSIS physpoke \[-b\|-w\|-l\] (.*?) physpoke', man)
    usage = re.search(r'Usage: \S+ \[ -b\|w\|l \] (.*?) -b\|w\|l', flat)
    if not synopsis or not usage or synopsis[1] != usage[1]:
        problems.append('operands: manual %r, help %r' % (synopsis and synopsis[1], usage and usage[1]))
    # The widths: NAME's words in the options' order, with their bits.
    words = re.search(r'physpoke - write one (\w+), (\w+) or (\w+) to a (\w+) memory address', man)
    bits = [re.search(r'-%s Store (?:the low|all) (\d+) bits' % option, man) for option in 'bwl']
    if not words or not all(bits):
        sys.exit('%s: no NAME line or width options in the expected words: the check is out of date' % page)
    for option, word, bit in zip('bwl', words.groups()[:3], bits):
        wanted = '-%s %s (%s bits' % (option, word, bit[1])
        if wanted not in flat:
            problems.append('width -%s: the manual says %s of %s bits, the help: %s' %
                            (option, word, bit[1], line_of(help_text, '-b|w|l')))
    if '%s address' % words[4] not in flat:
        problems.append('the address: the manual says %s, the help: %s' % (words[4], line_of(help_text, 'address :')))
    missing = re.search(r'data The value; (\S+) when missing', man)
    if not missing or '(%s when missing)' % missing[1] not in flat:
        problems.append('data: the manual says %s when missing, the help does not' % (missing and missing[1]))
    if problems:
        print('physpoke --help disagrees with %s:\n  %s' % (page, '\n  '.join(problems)))
        sys.exit(1)
    print('physpoke --help and its manual agree: operands %s; -b %s, -w %s, -l %s; a %s address; data %s when missing'
          % (usage[1], words[1], words[2], words[3], words[4], missing[1]))


if __name__ == '__main__':
    main()
