#!/usr/bin/env python3
"""Draws a stretch of an epdtool-sim value change dump as a PNG waveform.

    scripts/vcd_plot.py run.vcd out.png [--from SECONDS] [--to SECONDS]

One row per signal: the 1-bit lines as high/low traces, the data port (its
wires D0..D15 in the scope DATA, or one 16-bit vector DATA) as a bus with
its value written at every change.  The dump is read
line by line and drawn as it is read, so a dump of any size takes the same
memory; reading stops at the end of the stretch.  Standard library only
(the PNG is written with zlib), so it runs wherever python3 does.
"""
import argparse
import os
import struct
import sys
import zlib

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

ROW = 34
LEFT = 110
WIDTH = 1000
ORDER = ('RESET', 'HDC', 'HRDY', 'DATA', 'SPI_CS', 'FLASH_WIP')
HEADER_LIMIT = 1 << 20  # bytes of declarations at most
TAIL_LIMIT = 1 << 20  # bytes read back from the end in search of the last change


class Garbled(Exception):
    """The input is not a value change dump this script can read."""


def read_header(f):
    """The declarations up to $enddefinitions.

    Returns identifier code -> name, name -> width, and identifier code ->
    (bus, bit) for the one-bit wires D0, D1, ... of a scope, which are drawn
    as one bus named after the scope (the simulator's data port).
    """
    names, widths, bits, words, size = {}, {}, {}, [], 0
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
    scopes, members = [], {}  # open scopes; scope -> {bit: code} of its D<n> wires
    i = 0
    while i < len(words):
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
            if scopes and widths[name] == 1 and name[:1] == 'D' and name[1:].isdigit():
                members.setdefault(scopes[-1], {})[int(name[1:])] = code
            i += 5
            continue
        i += 1
    for bus, wires in members.items():
        if sorted(wires) == list(range(len(wires))) and bus not in widths:
            widths[bus] = len(wires)
            for bit, code in wires.items():
                bits[code] = (bus, bit)
                del widths[names.pop(code)]
    return names, widths, bits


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


class Plot:
    """The picture, drawn change by change as the dump is read."""

    def __init__(self, widths, t0, t1):
        self.order = [n for n in ORDER if n in widths]
        self.widths, self.t0, self.t1 = widths, t0, t1
        self.height = ROW * len(self.order) + 30
        self.px = [[255] * (LEFT + WIDTH + 10) for _ in range(self.height)]
        # Per row: x where the current level began, the level, the last x
        # that got a vertical edge (drawing it again changes nothing), the row.
        self.rows = {name: [LEFT, 0, -1, row] for row, name in enumerate(self.order)}
        for row, name in enumerate(self.order):
            self.text(4, row * ROW + 8 + 6, name)

    def dot(self, x, y):
        if 0 <= y < self.height and 0 <= x < len(self.px[0]):
            self.px[y][x] = 0

    def text(self, x, y, s):
        for ch in s:
            glyph = FONT.get(ch, FONT[' '])
            for k, bit in enumerate(glyph):
                if bit == '1':
                    self.dot(x + k % 5, y + k // 5)
            x += 6

    def xpos(self, t):
        return LEFT + int((t - self.t0) * WIDTH / (self.t1 - self.t0))

    def change(self, t, name, v):
        state = self.rows.get(name)
        if state is None:
            return
        if t <= self.t0:
            state[1] = v
        elif t < self.t1:
            x_next = self.xpos(t)
            if x_next == state[0] == state[2]:
                state[1] = v  # within the pixel of the last edge: nothing new to draw
            else:
                self.segment(name, state, x_next, v)

    def segment(self, name, state, x_next, v):
        """The level held from state's x to x_next, then the change to v (None: the end)."""
        x, level, edge, row = state
        top, base = row * ROW + 8, row * ROW + 8 + 18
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
            if x_next - x > 30:
                self.text(x + 3, top + 6, '%X' % level)
        state[:3] = [x_next, level if v is None else v, edge]

    def finish(self):
        for name in self.order:
            self.segment(name, self.rows[name], self.xpos(self.t1), None)
        self.text(LEFT, self.height - 12, '%.1f us' % ((self.t1 - self.t0) / 1000))
        return self.px


def draw(path, t0, t1):
    """Reads the dump at `path` and draws [t0, t1) of it (None: from the first / to the last change)."""
    if t1 is None:
        last = last_change_time(path)
        if last is None:  # no change near the end: read it all once to find the last
            with open(path, encoding='latin-1') as f:
                names, _, bits = read_header(f)
                last = None
                for last, _, _ in changes(f, names, bits):
                    pass
            if last is None:
                raise Garbled('the dump holds no value changes')
        t1 = last + 1
    with open(path, encoding='latin-1') as f:
        names, widths, bits = read_header(f)
        stream = changes(f, names, bits)
        first = next(stream, None)
        if first is None:
            raise Garbled('the dump holds no value changes')
        if t0 is None:
            t0 = first[0]
        if t1 <= t0:
            raise Garbled('nothing to draw from %.6f s to %.6f s' % (t0 / 1e9, t1 / 1e9))
        plot = Plot(widths, t0, t1)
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
    p.add_argument('--from', dest='t0', type=float, default=None, help='start, in seconds of virtual time')
    p.add_argument('--to', dest='t1', type=float, default=None, help='end, in seconds of virtual time')
    a = p.parse_args()
    if a.t0 is not None and a.t1 is not None and a.t0 > a.t1:
        p.error('--from %s is later than --to %s' % (a.t0, a.t1))
    t0 = int(a.t0 * 1e9) if a.t0 is not None else None
    t1 = int(a.t1 * 1e9) if a.t1 is not None else None
    prog = os.path.basename(sys.argv[0])
    try:
        write_png(a.png, draw(a.vcd, t0, t1))
    except Garbled as e:
        sys.exit('%s: %s: %s' % (prog, a.vcd, e))
    except OSError as e:
        sys.exit('%s: %s' % (prog, e.strerror if e.filename is None else '%s: %s' % (e.filename, e.strerror)))


if __name__ == '__main__':
    main()
