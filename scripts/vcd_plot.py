#!/usr/bin/env python3
"""Draws a stretch of an epdtool-sim value change dump as a PNG waveform.

    scripts/vcd_plot.py run.vcd out.png [--from SECONDS] [--to SECONDS]

One row per signal: the 1-bit lines as high/low traces, the 16-bit data
port as a bus with its value written at every change.  Standard library
only (the PNG is written with zlib), so it runs wherever python3 does.
"""
import argparse
import struct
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


def parse(path):
    names, widths, changes, now, body = {}, {}, [], 0, False
    words = open(path).read().split()
    i = 0
    while i < len(words):
        w = words[i]
        if w == '$var':
            width, code, name = int(words[i + 2]), words[i + 3], words[i + 4]
            names[code], widths[name] = name, width
            i += 5
            continue
        if w == '$enddefinitions':
            body = True
        elif body and w.startswith('#'):
            now = int(w[1:])
        elif body and w.startswith('b'):
            changes.append((now, names[words[i + 1]], int(w[1:], 2)))
            i += 1
        elif body and w[0] in '01' and w[1:] in names:
            changes.append((now, names[w[1:]], int(w[0])))
        i += 1
    return widths, changes


def render(widths, changes, t0, t1):
    order = [n for n in ('RESET', 'HDC', 'HRDY', 'DATA', 'SPI_CS', 'FLASH_WIP') if n in widths]
    height = ROW * len(order) + 30
    px = [[255] * (LEFT + WIDTH + 10) for _ in range(height)]

    def dot(x, y, v=0):
        if 0 <= y < height and 0 <= x < len(px[0]):
            px[y][x] = v

    def text(x, y, s):
        for ch in s:
            glyph = FONT.get(ch, FONT[' '])
            for k, bit in enumerate(glyph):
                if bit == '1':
                    dot(x + k % 5, y + k // 5)
            x += 6

    def xpos(t):
        return LEFT + int((t - t0) * WIDTH / (t1 - t0))

    for row, name in enumerate(order):
        top, base = row * ROW + 8, row * ROW + 8 + 18
        text(4, top + 6, name)
        value, events = 0, []
        for t, n, v in changes:
            if n != name:
                continue
            if t <= t0:
                value = v
            elif t < t1:
                events.append((t, v))
        x, level = LEFT, value
        for t, v in events + [(t1, None)]:
            x_next = xpos(t)
            if widths[name] == 1:
                y = top if level else base
                for xx in range(x, x_next):
                    dot(xx, y)
                if v is not None and v != level:
                    for yy in range(top, base + 1):
                        dot(x_next, yy)
            else:
                for xx in range(x, x_next):
                    dot(xx, top)
                    dot(xx, base)
                for yy in range(top, base + 1):
                    dot(x, yy)
                if x_next - x > 30:
                    text(x + 3, top + 6, '%X' % level)
            if v is not None:
                level = v
            x = x_next
    span_us = (t1 - t0) / 1000
    text(LEFT, height - 12, '%.1f us' % span_us)
    return px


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
    widths, changes = parse(a.vcd)
    t0 = int(a.t0 * 1e9) if a.t0 is not None else changes[0][0]
    t1 = int(a.t1 * 1e9) if a.t1 is not None else changes[-1][0] + 1
    write_png(a.png, render(widths, changes, t0, t1))


if __name__ == '__main__':
    main()
