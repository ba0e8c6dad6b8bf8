#!/usr/bin/env python3
"""Writes epdtool's table of flash parts from the datasheets' facts.

    flash_parts_table.py [--facts tests/data/flash-parts.tsv] [--out epdtool/flash_parts_table.cpp]
    flash_parts_table.py --check

The facts file has a header line and one part a line, tab-separated:
vendor, part, identification (the three bytes the read identification
command returns, as 0xMMTTCC), size in bytes, command set (spi25 or
dataflash).  The table has one row an identification, sorted by it; where
several parts answer the same identification, the smallest of them is the
row (a range inside it is inside every one of them), and of parts of that
size a DataFlash part before the others (its writes are refused).  --check
compares the committed table with what the facts give and exits 1 when they
differ.  Standard library only.
"""
import argparse
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FACTS = os.path.join(ROOT, "tests", "data", "flash-parts.tsv")
TABLE = os.path.join(ROOT, "epdtool", "flash_parts_table.cpp")
COMMAND_SETS = {"spi25": "flash_command_set::spi25", "dataflash": "flash_command_set::dataflash"}

HEAD = """\
// The flash parts the driver knows by their identification: one row an
// identification, sorted by it.  Written by scripts/flash_parts_table.py
// from tests/data/flash-parts.tsv; run it again after changing the facts.
#include "flash_parts_table.h"

#include <algorithm>

namespace {

// identification, size in bytes, command set, name
constexpr flash_part_row ROWS[] = {
"""

TAIL = """\
};

} // namespace

std::span<const flash_part_row> flash_parts_table()
{
    return ROWS;
}

const flash_part_row *find_flash_part_row(std::uint32_t identification)
{
    const flash_part_row *row = std::lower_bound(
        std::begin(ROWS), std::end(ROWS), identification,
        [](const flash_part_row &r, std::uint32_t id) { return r.identification < id; });
    return row != std::end(ROWS) && row->identification == identification ? row : nullptr;
}
"""


def read_facts(path):
    rows = {}
    with open(path, encoding="utf-8") as facts:
        lines = facts.read().splitlines()
    for number, line in enumerate(lines[1:], start=2):
        fields = line.split("\t")
        if len(fields) != 5:
            sys.exit(f"{path}:{number}: {len(fields)} fields, not 5")
        _vendor, name, identification, size, command_set = fields
        if command_set not in COMMAND_SETS:
            sys.exit(f"{path}:{number}: unknown command set {command_set!r}")
        key = int(identification, 16)
        if not 0 <= key <= 0xFFFFFF:
            sys.exit(f"{path}:{number}: identification {identification} is not three bytes")
        row = (int(size), 0 if command_set == "dataflash" else 1, number, name, command_set)
        rows[key] = min(rows.get(key, row), row)
    return rows


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def table(rows):
    body = []
    for key in sorted(rows):
        size, _order, _line, name, command_set = rows[key]
        body.append(f"    {{0x{key:06X}, {size}, {COMMAND_SETS[command_set]}, {c_string(name)}}},\n")
    return HEAD + "".join(body) + TAIL


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--facts", default=FACTS)
    parser.add_argument("--out", default=TABLE)
    parser.add_argument("--check", action="store_true", help="compare the committed table with the facts")
    args = parser.parse_args()
    text = table(read_facts(args.facts))
    if args.check:
        with open(args.out, encoding="utf-8") as committed:
            if committed.read() != text:
                print(f"{args.out} is not what {args.facts} gives: run scripts/flash_parts_table.py",
                      file=sys.stderr)
                return 1
        return 0
    with open(args.out, "w", encoding="utf-8") as out:
        out.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
