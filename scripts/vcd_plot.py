#!/usr/bin/env python3
"""Draws a stretch of an epdtool-sim value change dump as a PNG waveform.

    scripts/vcd_plot.py run.vcd out.png [--from SECONDS] [--to SECONDS] [--bring-up]
                        [--lines NAME,...] [--bus PREFIX]...

One row per signal: the 1-bit lines as high/low traces, the data port (its
wires D0..D15 in the scope DATA, or one 16-bit vector DATA) as a bus with
its value in hexadecimal (0x0011) written in each cell that holds it.  A run
of narrower cells gets one label above the bus, over a bracket spanning it:
the value of a single cell, or how many values the run holds ("12 values").
--bus PREFIX draws other one-bit wires PREFIX0, PREFIX1, ... as one bus
(an analyser's DB0..DB15: --bus DB).  Under the
rows, a time axis measured from the picture's start, whose time of the run
is written at its left end.

The rows are the dump's lines but HCS#, which is low exactly while one of
the strobes HRD# and HWR# is: those two are drawn just above the data port,
so each access shows as one pulse under its word.  --lines names the rows
to draw instead, in their usual order (HCS# among them, or only a few).

The picture shows the work after the controller's bring-up unless told
otherwise: it starts at the first bus access after the bring-up's last
pause (the first stretch of 0.5 s or more without a change that follows a
bus access after the reset pulse).  A dump without the reset pulse (a window
of a later stretch) is drawn from its start; --bring-up draws a whole dump
from its start too.  It ends one step after the last change.

The dump is read line by line and drawn as it is read, so a dump of any size
takes the same memory; reading stops at the end of the stretch.  Standard
library only (the PNG is written with zlib), so it runs wherever python3 does.
"""
import argparse
import os
import struct
import sys
import zlib


def glyphs(rows):
    """5x7 glyphs from rows of '.' and '#': 7 strings of 5 per character."""
    return {ch: ''.join(r).replace('.', '0').replace('#', '1') for ch, r in rows.items()}


# 5x7 glyphs for the characters the labels need.
FONT = {
    '0': "01110100011001110101110011000101110", '1': "00100011000010000100001000010001110",
    '2': "01110100010000100010001000100011111", '3': "11111000100010000010000011000101110",
    '4': "00010001100101010010111110001000010", '5': "11111100001111000001000011000101110",
    '6': "00110010001000011110100011000101110", '7': "11111000010001000100010000100001000",
    '8': "01110100011000101110100011000101110", '9': "01110100011000101111000010001001100",
    'A': "01110100011000111111100011000110001", 'B': "11110100011000111110100011000111110",
    'C': "01110100011000010000100001000101110", 'D': "11100100101000110001100011001011100",
    'E': "11111100001000011110100001000011111", 'F': "11111100001000011110100001000010000",
    'H': "10001100011000111111100011000110001", 'I': "01110001000010000100001000010001110",
    'L': "10000100001000010000100001000011111", 'P': "11110100011000111110100001000010000",
    'R': "11110100011000111110101001001010001", 'S': "01111100001000001110000010000111110",
    'T': "11111001000010000100001000010000100", 'W': "10001100011000110101101011101110001",
    'Y': "10001100010101000100001000010000100", 'X': "10001100010101000100010101000110001",
    'N': "10001100011100110101100111000110001", 'O': "01110100011000110001100011000101110",
    'M': "10001110111010110101100011000110001", 'U': "10001100011000110001100011000101110",
    'K': "10001100101010011000101001001010001", 'G': "01110100011000010111100011000101111",
    '_': "00000000000000000000000000000011111", ' ': "0" * 35, '.': "00000000000000000000000000110001100",
    's': "00000000000111010000011100000111110", 'u': "00000000001000110001100011001101101",
    'x': "00000000001000101010001000101010001", 'm': "00000000001101010101101011010110101",
}
FONT.update(glyphs({
    'a': ('.....', '.....', '.###.', '....#', '.####', '#...#', '.####'),
    'b': ('#....', '#....', '####.', '#...#', '#...#', '#...#', '####.'),
    'c': ('.....', '.....', '.###.', '#....', '#....', '#...#', '.###.'),
    'd': ('....#', '....#', '.####', '#...#', '#...#', '#...#', '.####'),
    'e': ('.....', '.....', '.###.', '#...#', '#####', '#....', '.###.'),
    'f': ('..##.', '.#..#', '.#...', '###..', '.#...', '.#...', '.#...'),
    'n': ('.....', '.....', '#.##.', '##..#', '#...#', '#...#', '#...#'),
    '#': ('.#.#.', '.#.#.', '#####', '.#.#.', '#####', '.#.#.', '.#.#.'),
    '+': ('.....', '..#..', '..#..', '#####', '..#..', '..#..', '.....'),
    '-': ('.....', '.....', '.....', '#####', '.....', '.....', '.....'),
    'l': ('.##..', '..#..', '..#..', '..#..', '..#..', '..#..', '.###.'),
    'o': ('.....', '.....', '.###.', '#...#', '#...#', '#...#', '.###.'),
    'r': ('.....', '.....', '#.##.', '##..#', '#....', '#....', '#....'),
    'v': ('.....', '.....', '#...#', '#...#', '#...#', '.#.#.', '..#..'),
    'w': ('.....', '.....', '#...#', '#...#', '#.#.#', '#.#.#', '.#.#.'),
}))

VERSION = '1.0.0'  # the project's, as the tools print it
ROW = 34
LANE = 11  # height of the lane of labels written above a bus
LANES = 1  # lanes above a bus, for what its cells are too narrow to hold
LEFT = 110
WIDTH = 1000
TICK_SPACING = 100  # pixels between the time axis's ticks, about
AXIS = 30  # height of the time axis under the rows
GRID = 208  # grey of the dotted lines up from the ticks
ORDER = ('RESET', 'HDC', 'HRDY', 'HCS#', 'HRD#', 'HWR#', 'DATA', 'SPI_CS#', 'SPI_CS', 'FLASH_WIP')
HIDDEN = ('HCS#',)  # rows left out unless named: the strobes show every access already
BUS_LINES = ('HDC', 'HCS#', 'HRD#', 'HWR#', 'DATA')  # a change of any of these is a bus access
PAUSE = 0.5  # seconds without a change: a pause of the bring-up
HEADER_LIMIT = 1 << 20  # bytes of declarations at most
TAIL_LIMIT = 1 << 20  # bytes read back from the end in search of the last change
UNITS = {'s': 1.0, 'ms': 1e-3, 'us': 1e-6, 'ns': 1e-9, 'ps': 1e-12, 'fs': 1e-15}


class Garbled(Exception):
    """The input is not a value change dump this script can read."""


class Header:
    """What the declarations say.

    names: identifier code -> name; widths: name -> width, in the order of
    declaration; bits: identifier code -> (bus, bit) for the one-bit wires
    D0, D1, ... of a scope, which are drawn as one bus named after the scope
    (the simulator's data port); paths: name -> its scopes and name joined
    with dots (a bus of wires: the list of its wires' paths, D0 first);
    scale: seconds a step of the dump's time stamps.
    """

    def __init__(self):
        self.names, self.widths, self.bits, self.paths, self.scale = {}, {}, {}, {}, 1e-9


def timescale(words):
    """Seconds a step from the words of a $timescale declaration (`1ns`, `100 ns`)."""
    text = ''.join(words)
    digits = text.rstrip('abcdefghijklmnopqrstuvwxyz')
    unit = text[len(digits):]
    if digits not in ('1', '10', '100') or unit not in UNITS:
        raise Garbled('$timescale %s is not a time step' % ' '.join(words))
    return int(digits) * UNITS[unit]


def read_header(f, buses=()):
    """The declarations up to $enddefinitions, as a Header.  Besides the
    wires D0, D1, ... of a scope, the one-bit wires named each prefix of
    `buses` and 0, 1, ... make a bus named the prefix."""
    words, size = [], 0
    for line in f:
        here = line.split()
        words.extend(here)
        size += len(line)
        if '$enddefinitions' in here:
            break
        if size > HEADER_LIMIT:
            raise Garbled('no $enddefinitions in the first %d KiB: not a value change dump' % (HEADER_LIMIT // 1024))
    else:
        raise Garbled('no $enddefinitions: not a value change dump')
    h = Header()
    names, widths = h.names, h.widths
    scopes, members = [], {}  # open scopes; scope -> {bit: code} of its D<n> wires
    i = 0
    while i < len(words):
        if words[i] == '$timescale':
            j = words.index('$end', i) if '$end' in words[i:] else len(words)
            h.scale = timescale(words[i + 1:j])
            i = j
            continue
        if words[i] == '$scope' and i + 2 < len(words):
            scopes.append(words[i + 2])
            i += 3
            continue
        if words[i] == '$upscope' and scopes:
            scopes.pop()
        if words[i] == '$var':
            if i + 4 >= len(words) or not words[i + 2].isdigit():
                raise Garbled('malformed $var declaration: %s' % ' '.join(words[i:i + 6]))
            code, name = words[i + 3], words[i + 4]
            names[code], widths[name] = name, int(words[i + 2])
            h.paths[name] = '.'.join(scopes + [name])
            prefix = name.rstrip('0123456789')
            if widths[name] == 1 and prefix != name:
                if prefix in buses:
                    members.setdefault(prefix, {})[int(name[len(prefix):])] = code
                elif scopes and prefix == 'D':
                    members.setdefault(scopes[-1], {})[int(name[1:])] = code
            i += 5
            continue
        i += 1
    for bus, wires in members.items():
        if sorted(wires) == list(range(len(wires))) and bus not in widths:
            widths[bus] = len(wires)
            h.paths[bus] = [h.paths[names[wires[bit]]] for bit in sorted(wires)]
            for bit, code in wires.items():
                h.bits[code] = (bus, bit)
                del widths[names[code]]
                del h.paths[names.pop(code)]
    return h


def changes(f, names, bits):
    """(time, name, value) for every value change after the header, in file order.

    A bus of one-bit wires (`bits`) changes once per time stamp, with all the
    bits that changed at it.
    """
    now, number = 0, 0
    pending = None  # a vector value whose identifier is on the next line
    buses = {bus: 0 for bus, _ in bits.values()}
    moved = set()  # buses with a bit changed at this time stamp

    def bit(code, level):
        bus, n = bits[code]
        buses[bus] = buses[bus] | 1 << n if level == '1' else buses[bus] & ~(1 << n)
        moved.add(bus)

    for number, line in enumerate(f, 1):
        try:
            c = line[:1]
            # The shapes the model writes, one per line, come first.
            if pending is None:
                if c == '#':
                    for bus in moved:
                        yield now, bus, buses[bus]
                    moved.clear()
                    now = int(line[1:])
                    continue
                if c == '0' or c == '1':
                    code = line[1:].strip()
                    if code in bits:
                        bit(code, c)
                    else:
                        yield now, names[code], int(c)
                    continue
                if c == 'b':
                    words = line.split()
                    if len(words) == 2:
                        yield now, names[words[1]], int(words[0][1:], 2)
                        continue
            for w in line.split():
                c = w[0]
                if pending is not None:
                    yield now, names[w], pending
                    pending = None
                elif c == '#':
                    for bus in moved:
                        yield now, bus, buses[bus]
                    moved.clear()
                    now = int(w[1:])
                elif c == 'b':
                    pending = int(w[1:], 2)
                elif c == '0' or c == '1':
                    if w[1:] in bits:
                        bit(w[1:], c)
                    else:
                        yield now, names[w[1:]], int(c)
                elif c == '$' or c in 'xXzZ':
                    pass  # $dumpvars / $end, and unknown levels, which are not drawn
                else:
                    raise ValueError
        except (ValueError, KeyError):
            raise Garbled('line %d after the declarations is not a value change: %s' % (number, line.strip()[:60]))
    if pending is not None:
        raise Garbled('the dump ends inside a value change')
    for bus in moved:
        yield now, bus, buses[bus]


def last_change_time(path):
    """Time of the last value change, from the end of the file; None when not found near it."""
    with open(path, 'rb') as f:
        size = f.seek(0, os.SEEK_END)
        span = 65536
        while True:
            start = max(0, size - span)
            f.seek(start)
            lines = f.read(size - start).split(b'\n')
            if start > 0:
                lines = lines[1:]  # the first one is cut
            seen = False
            for line in reversed(lines):
                w = line.strip()
                if w.startswith(b'$enddefinitions') and seen:
                    return 0  # changes before the first time stamp
                if w[:1] == b'#' and seen:
                    try:
                        return int(w[1:])
                    except ValueError:
                        raise Garbled('bad time stamp: %s' % w[:60].decode('latin-1'))
                if w[:1] in (b'0', b'1', b'b'):
                    seen = True
            if start == 0:
                return 0 if seen else None
            if span >= TAIL_LIMIT:
                return None
            span *= 4


def nice_step(span, least):
    """A step of 1, 2 or 5 times a power of ten that cuts `span` seconds into
    pieces of about TICK_SPACING pixels, and at least `least` seconds."""
    raw = max(span * TICK_SPACING / WIDTH, least)
    exponent = int(('%e' % raw).split('e')[1])
    for mantissa in (1, 2, 5, 10):
        step = mantissa * 10.0 ** exponent
        if step >= raw * (1 - 1e-9):
            return step
    return step


def seconds_text(t, scale):
    """A time of the run in seconds, with the digits its time base gives and at least microseconds."""
    text = '%.*f' % (max(6, -int(('%e' % scale).split('e')[1])), t * scale)
    return text[:text.index('.') + 7] + text[text.index('.') + 7:].rstrip('0') + ' s'


class Plot:
    """The picture, drawn change by change as the dump is read."""

    def __init__(self, widths, t0, t1, scale, lines=None):
        self.order = [n for n in ORDER if n in widths] + [n for n in widths if n not in ORDER]
        self.order = [n for n in self.order if (n in lines if lines is not None else n not in HIDDEN)]
        self.widths, self.t0, self.t1, self.scale = widths, t0, t1, scale
        # Per row: the y of its top; a bus has lanes for values above it.
        self.tops, y = {}, 8
        for name in self.order:
            if widths[name] > 1:
                y += LANE * LANES
            self.tops[name] = y
            y += ROW
        self.axis = y
        self.height = y + AXIS
        self.px = [[255] * (LEFT + WIDTH + 40) for _ in range(self.height)]
        self.time_axis()
        # Per row: x where the current level began, the level, the last x
        # that got a vertical edge (drawing it again changes nothing).
        self.rows = {name: [LEFT, 0, -1] for name in self.order}
        # Per bus: its cells in order, as drawn, for the labels written at
        # the end: [x, x_next, label] of one wide enough for its value, or
        # [x, x_next, count] of a run of narrower ones.
        self.cells = {name: [] for name in self.order if widths[name] > 1}
        for name in self.order:
            self.text(4, self.tops[name] + 6, name)

    def dot(self, x, y, grey=0):
        if 0 <= y < self.height and 0 <= x < len(self.px[0]):
            self.px[y][x] = grey

    def text(self, x, y, s):
        for ch in s:
            glyph = FONT.get(ch, FONT[' '])
            for k, bit in enumerate(glyph):
                if bit == '1':
                    self.dot(x + k % 5, y + k // 5)
            x += 6

    def xpos(self, t):
        return LEFT + int((t - self.t0) * WIDTH / (self.t1 - self.t0))

    def time_axis(self):
        """Ticks from the start, in the unit their largest value reads best in,
        with dotted lines up through the rows; the start's time of the run at the left end."""
        span = (self.t1 - self.t0) * self.scale
        step = nice_step(span, self.scale)
        count = int(span / step * (1 + 1e-9))
        unit = next((u for u in ('s', 'ms', 'us') if count * step >= UNITS[u] * (1 - 1e-9)), 'ns')
        for x in range(LEFT, LEFT + WIDTH + 1):
            self.dot(x, self.axis)
        ticks = []
        for k in range(count + 1):
            x = LEFT + int(round(k * step / span * WIDTH))
            for y in range(0, self.axis, 3):
                self.dot(x, y, GRID)
            for y in range(self.axis, self.axis + 5):
                self.dot(x, y)
            ticks.append(x)
        label = seconds_text(self.t0, self.scale)
        self.text(LEFT - 6 * len(label) + 12, self.axis + 8, label)
        free = LEFT + 12 + 6  # the start's label ends there
        for k, x in enumerate(ticks[1:], 1):
            label = '+%s %s' % (('%.3f' % (k * step / UNITS[unit])).rstrip('0').rstrip('.'), unit)
            left = x - 3 * len(label)
            if left >= free:
                self.text(left, self.axis + 8, label)
                free = left + 6 * len(label) + 6

    def change(self, t, name, v):
        state = self.rows.get(name)
        if state is None:
            return
        if t <= self.t0:
            state[1] = v
        elif t < self.t1:
            x_next = self.xpos(t)
            if x_next == state[0] == state[2]:
                if name in self.cells and v != state[1]:
                    self.value(name, x_next, x_next, state[1])  # a value within one pixel: counted
                state[1] = v  # within the pixel of the last edge: nothing new to draw
            else:
                self.segment(name, state, x_next, v)

    def value(self, name, x, x_next, v):
        """Notes a bus value held from x to x_next: its label goes in the cell
        where the cell holds it, else it joins the run of narrow cells
        around it, which is counted above the bus."""
        label = '0x%0*x' % ((self.widths[name] + 3) // 4, v)
        cells = self.cells[name]
        if x_next - x >= 6 * len(label) + 4:
            cells.append([x, x_next, label])
        elif cells and isinstance(cells[-1][2], int):
            cells[-1][1:] = [x_next, cells[-1][2] + 1]
        else:
            cells.append([x, x_next, 1, label])

    def labels(self, name):
        """Writes the values of a bus's cells: each in its cell where it fits;
        a run of narrower cells gets one label above the bus, over a bracket
        spanning it: the value of a single one, or how many values the run
        holds.  Where such a label would run into the one before, the two
        runs and the cells between them become one."""
        runs = []  # [x, x_next, count, label of a single value] above the bus, in order
        written = []  # [x, x_next, label] of the cells that hold their value
        for cell in self.cells[name]:
            if isinstance(cell[2], str):
                written.append(cell)
                continue
            while runs and cell[0] < runs[-1][0] + 6 * len(self.run_label(runs[-1])) + 4:
                last = runs.pop()
                inside = [c for c in written if c[0] >= last[0]]
                del written[len(written) - len(inside):]
                cell = [last[0], cell[1], last[2] + len(inside) + cell[2], None]
            runs.append(cell)
        top = self.tops[name]
        for x, x_next, label in written:
            self.text(x + 3, top + 6, label)
        for run in runs:
            x, x_next = run[0], max(run[1], run[0] + 1)
            self.text(x + 1, top - LANE + 1, self.run_label(run))
            for xx in range(x, x_next + 1):
                self.dot(xx, top - 2)
            self.dot(x, top - 1)
            self.dot(x_next, top - 1)

    @staticmethod
    def run_label(run):
        return run[3] if run[2] == 1 and run[3] else '%d values' % run[2]

    def segment(self, name, state, x_next, v):
        """The level held from state's x to x_next, then the change to v (None: the end)."""
        x, level, edge = state
        top = self.tops[name]
        base = top + 18
        if self.widths[name] == 1:
            y = top if level else base
            for xx in range(x, x_next):
                self.dot(xx, y)
            if v is not None and v != level and x_next != edge:
                for yy in range(top, base + 1):
                    self.dot(x_next, yy)
                edge = x_next
        else:
            for xx in range(x, x_next):
                self.dot(xx, top)
                self.dot(xx, base)
            if x != edge:
                for yy in range(top, base + 1):
                    self.dot(x, yy)
                edge = x
            self.value(name, x, x_next, level)  # within one pixel too: counted
        state[:3] = [x_next, level if v is None else v, edge]

    def finish(self):
        for name in self.order:
            self.segment(name, self.rows[name], self.xpos(self.t1), None)
            if name in self.cells:
                self.labels(name)
        return self.px


def work_start(path):
    """The time stamp of the first bus access after the bring-up's last
    pause, or None for a dump without the reset pulse or the pause."""
    with open(path, encoding='latin-1') as f:
        h = read_header(f)
        pause = PAUSE / h.scale
        first = last = None
        reset_rose = accessed = False
        for t, name, v in changes(f, h.names, h.bits):
            if first is None:
                first = t
            if t == first:
                continue  # the values the dump starts with
            if name == 'RESET':
                reset_rose = reset_rose or v == 1
            elif name in BUS_LINES:
                if not reset_rose:
                    return None  # a stretch after the bring-up
                if accessed and t - last >= pause:
                    return t
                accessed = True
            last = t
    return None


def last_time(path):
    """One step after the last change: where a whole dump's picture ends."""
    last = last_change_time(path)
    if last is None:  # no change near the end: read it all once to find the last
        with open(path, encoding='latin-1') as f:
            h = read_header(f)
            for last, _, _ in changes(f, h.names, h.bits):
                pass
        if last is None:
            raise Garbled('the dump holds no value changes')
    return last + 1


def draw(path, t0, t1, bring_up=False, lines=None, buses=()):
    """Reads the dump at `path` and draws [t0, t1) of it, in seconds (None:
    from the start of the work, or of the dump with `bring_up` / to one step
    after the last change); the rows named in `lines` (None: all but HIDDEN);
    the wires of each prefix in `buses` as one bus (see read_header)."""
    with open(path, encoding='latin-1') as f:
        h = read_header(f, buses)
        stream = changes(f, h.names, h.bits)
        first = next(stream, None)
        if first is None:
            raise Garbled('the dump holds no value changes')
        t0 = round(t0 / h.scale) if t0 is not None else None
        if t0 is None and not bring_up:
            t0 = work_start(path)
        if t0 is None:
            t0 = first[0]
        t1 = round(t1 / h.scale) if t1 is not None else last_time(path)
        if t1 <= t0:
            raise Garbled('nothing to draw from %s to %s' % (seconds_text(t0, h.scale), seconds_text(t1, h.scale)))
        unknown = [n for n in lines or () if n not in h.widths]
        if unknown:
            raise Garbled('no line %s in the dump (it has %s)' % (unknown[0], ', '.join(h.widths)))
        plot = Plot(h.widths, t0, t1, h.scale, lines)
        plot.change(*first)
        for t, name, v in stream:
            if t >= t1:
                break  # time only grows: nothing further is drawn
            plot.change(t, name, v)
    return plot.finish()


def write_png(path, px):
    h, w = len(px), len(px[0])
    raw = b''.join(b'\x00' + bytes(r) for r in px)

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))

    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 0, 0, 0, 0)) +
                chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument('vcd')
    p.add_argument('png')
    p.add_argument('--from', dest='t0', type=float, default=None,
                   help='start, in seconds of virtual time (default: the work after the bring-up)')
    p.add_argument('--to', dest='t1', type=float, default=None,
                   help='end, in seconds of virtual time (default: just after the last change)')
    p.add_argument('--bring-up', action='store_true', help='start at the dump\'s start, with the bring-up')
    p.add_argument('--lines', type=lambda text: text.split(','), default=None, metavar='NAME,...',
                   help='the rows to draw (default: every line but HCS#)')
    p.add_argument('--bus', action='append', default=[], metavar='PREFIX',
                   help='draw the one-bit wires PREFIX0, PREFIX1, ... as one bus named PREFIX (again for another)')
    p.add_argument('--version', action='version', version='%(prog)s ' + VERSION)
    a = p.parse_args()
    if a.t0 is not None and a.t1 is not None and a.t0 > a.t1:
        p.error('--from %s is later than --to %s' % (a.t0, a.t1))
    prog = os.path.basename(sys.argv[0])
    try:
        write_png(a.png, draw(a.vcd, a.t0, a.t1, a.bring_up, a.lines, a.bus))
    except Garbled as e:
        sys.exit('%s: %s: %s' % (prog, a.vcd, e))
    except OSError as e:
        sys.exit('%s: %s' % (prog, e.strerror if e.filename is None else '%s: %s' % (e.filename, e.strerror)))


if __name__ == '__main__':
    main()
