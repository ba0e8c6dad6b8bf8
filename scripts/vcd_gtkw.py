#!/usr/bin/env python3
"""Writes a GTKWave save file that opens an epdtool-sim dump on its work.

    vcd_gtkw.py run.vcd [--bring-up] > run.gtkw
    gtkwave run.gtkw

The save file names the dump, shows the data port (wires D0..D15 in the
scope DATA) as one hexadecimal bus, the reset, the handshake lines (HDC,
HRDY), the host bus chip select and strobes, the flash chip select and busy
bit (those of them the dump declares), and opens zoomed to the work after
the controller's bring-up, as vcd_plot.py draws it by default (--bring-up:
the whole dump).  It reads only the declarations, the start of the dump and
its end.  Standard library only; vcd_plot.py must be beside it.
"""
import argparse
import math
import os
import struct
import sys

sys.dont_write_bytecode = True  # no __pycache__ beside the installed scripts
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vcd_plot  # noqa: E402  (beside this script, here and where it is installed)

SIZE = (1400, 700)  # the window
SIGNALS_WIDTH = 150  # the pane of signal names
WAVE_MARGIN = 450  # the window's width less the wave pane's, as GTKWave lays it out
ZOOM_UNIT = 200  # GTKWave's zoom: 2 ** -zoom / ZOOM_UNIT of its time units a pixel
LEAD = 0.02  # the stretch shown before the work, as a share of the work
FLAG_BIT, FLAG_HEX = 0x28, 0x22  # GTKWave's display flags: binary / hexadecimal, right-justified


def units_per_step(scale):
    """GTKWave's time unit is the unit of the dump's $timescale (ns for
    `100ns`): how many of them one step of the dump's time stamps is."""
    exponent = math.floor(math.log10(scale) + 1e-9)
    return round(scale / 10.0 ** (exponent - exponent % 3))


def float32(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]


def wider(zoom):
    """The next zoom GTKWave can hold (it keeps the zoom in single
    precision) below `zoom`: a wider view."""
    bits = struct.unpack('<i', struct.pack('<f', zoom))[0]
    bits = bits + 1 if bits < 0 else bits - 1 if bits > 0 else -(1 << 31) + 1
    return struct.unpack('<f', struct.pack('<i', bits))[0]


def view(first, start, end, unit):
    """(the view's start, the zoom) in GTKWave's units that show the dump's
    steps [start, end) (end: its last time stamp) with a little before.

    GTKWave starts a view that passes the dump's end at the dump's start
    instead, and the dump ends one step after its last change: so the view
    ends inside that last step, at least a quarter of a step from either
    side.  GTKWave keeps the zoom in single precision and takes the view's
    start down to a multiple of the power of ten at or below the time a
    pixel shows: both are chosen from what it can hold, widening the view
    until its end falls there.  A view about as long as the whole dump
    starts at the dump's start, where it may pass the end."""
    pixels = SIZE[0] - WAVE_MARGIN
    least = (end - start + max(LEAD * (end - start), 1)) * unit
    zoom = float32(-math.log2(least * ZOOM_UNIT / pixels))
    for _ in range(1000000):
        span = 2 ** -zoom / ZOOM_UNIT * pixels
        grid = 10 ** max(0, math.floor(math.log10(span / pixels)))
        begin = math.floor((end * unit - span) / grid) * grid
        short = end * unit - (begin + span)  # how far before the dump's end the view ends
        if begin <= first * unit or (span >= least and unit / 4 <= short <= unit * 3 / 4):
            break
        zoom = wider(zoom)
    if begin <= first * unit:
        zoom = float32(-math.log2((end - first) * unit * (1 + LEAD) * ZOOM_UNIT / pixels))
        begin = first * unit
    return begin, zoom


def save_file(vcd, bring_up):
    with open(vcd, encoding='latin-1') as f:
        h = vcd_plot.read_header(f)
        first = next(vcd_plot.changes(f, h.names, h.bits), None)
    if first is None:
        raise vcd_plot.Garbled('the dump holds no value changes')
    first = first[0]
    work = vcd_plot.work_start(vcd)
    start = first if bring_up or work is None else work
    end = vcd_plot.last_time(vcd)
    unit = units_per_step(h.scale)
    timestart, zoom = view(first, start, end, unit)
    marker = (first if work is None else work) * unit
    lines = ['[*] written by vcd_gtkw.py: %s from %s' % (os.path.basename(vcd),
                                                         vcd_plot.seconds_text(start, h.scale)),
             '[dumpfile] "%s"' % os.path.abspath(vcd),
             '[timestart] %d' % timestart,
             '[size] %d %d' % SIZE,
             '[signals_width] %d' % SIGNALS_WIDTH,
             '*%.9g %d' % (zoom, marker)]
    order = [n for n in vcd_plot.ORDER if n in h.widths] + [n for n in h.widths if n not in vcd_plot.ORDER]
    for name in order:
        path = h.paths[name]
        if isinstance(path, list):  # a bus of one-bit wires: combined, most significant first
            top = path[-1].rsplit('.', 1)[0]
            lines += ['@%x' % FLAG_HEX, '#{%s[%d:0]} %s' % (top, len(path) - 1, ' '.join(reversed(path)))]
        else:
            lines += ['@%x' % (FLAG_BIT if h.widths[name] == 1 else FLAG_HEX), path]
    return '\n'.join(lines) + '\n'


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument('vcd')
    p.add_argument('--bring-up', action='store_true', help='open on the whole dump, with the bring-up')
    p.add_argument('--version', action='version', version='%(prog)s ' + vcd_plot.VERSION)
    a = p.parse_args()
    prog = os.path.basename(sys.argv[0])
    try:
        text = save_file(a.vcd, a.bring_up)
    except vcd_plot.Garbled as e:
        sys.exit('%s: %s: %s' % (prog, a.vcd, e))
    except OSError as e:
        sys.exit('%s: %s' % (prog, e.strerror if e.filename is None else '%s: %s' % (e.filename, e.strerror)))
    sys.stdout.write(text)


if __name__ == '__main__':
    main()
