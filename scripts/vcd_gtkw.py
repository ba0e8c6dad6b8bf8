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
import sys

sys.dont_write_bytecode = True  # no __pycache__ beside the installed scripts
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vcd_plot  # noqa: E402  (beside this script, here and where it is installed)

SIZE = (1400, 700)  # the window
SIGNALS_WIDTH = 150  # the pane of signal names
WAVE_MARGIN = 450  # the window's width less the wave pane's, as GTKWave lays it out
ZOOM_UNIT = 200  # GTKWave's zoom: 2 ** -zoom / ZOOM_UNIT time steps a pixel
FLAG_BIT, FLAG_HEX = 28, 22  # GTKWave's display flags: binary / hexadecimal, right-justified


def save_file(vcd, bring_up):
    with open(vcd, encoding='latin-1') as f:
        h = vcd_plot.read_header(f)
        first = next(vcd_plot.changes(f, h.names, h.bits), None)
    if first is None:
        raise vcd_plot.Garbled('the dump holds no value changes')
    start = None if bring_up else vcd_plot.work_start(vcd)
    start = first[0] if start is None else start
    end = vcd_plot.last_time(vcd)
    # The zoom at which the work fills the wave pane but for 1 %: a view past
    # the dump's end makes GTKWave start at 0 instead.
    pixels = SIZE[0] - WAVE_MARGIN
    zoom = -math.floor(math.log2(max(end - start, 1) * 0.99 * ZOOM_UNIT / pixels) * 1000) / 1000
    lines = ['[*] written by vcd_gtkw.py: %s from %s' % (os.path.basename(vcd),
                                                         vcd_plot.seconds_text(start, h.scale)),
             '[dumpfile] "%s"' % os.path.abspath(vcd),
             '[timestart] %d' % start,
             '[size] %d %d' % SIZE,
             '[signals_width] %d' % SIGNALS_WIDTH,
             '*%.6f %d' % (zoom, start)]
    order = [n for n in vcd_plot.ORDER if n in h.widths] + [n for n in h.widths if n not in vcd_plot.ORDER]
    for name in order:
        path = h.paths[name]
        if isinstance(path, list):  # a bus of one-bit wires: combined, most significant first
            top = path[-1].rsplit('.', 1)[0]
            lines += ['@%d' % FLAG_HEX, '#{%s[%d:0]} %s' % (top, len(path) - 1, ' '.join(reversed(path)))]
        else:
            lines += ['@%d' % (FLAG_BIT if h.widths[name] == 1 else FLAG_HEX), path]
    return '\n'.join(lines) + '\n'


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument('vcd')
    p.add_argument('--bring-up', action='store_true', help='open on the whole dump, with the bring-up')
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
