#!/usr/bin/env python3
"""Writes a PulseView session setup that opens an epdtool-sim dump on its work with the host bus decoder.

    vcd_pvs.py run.vcd > run.pvs
    pulseview -i run.vcd -I vcd:skip=$(vcd_pvs.py --skip run.vcd) -s run.pvs

The session setup stacks the host bus decoder epd_host_bus on the dump's
lines of its channels' names and zooms to the work after the controller's
bring-up, as vcd_plot.py finds it (--bring-up: the whole dump), so that
about 1000 pixels of trace show it.  --skip prints the time stamp to load
the dump from (the vcd input's skip option), a little before the work:
PulseView and the decoder then take only the work's samples, not the 150
million of the bring-up's sleeps, and the view's time 0 is that time stamp.
It reads only the declarations, the start of the dump and its end.
Standard library only; vcd_plot.py must be beside it.
"""
import argparse
import os
import sys

sys.dont_write_bytecode = True  # no __pycache__ beside the installed scripts
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vcd_plot  # noqa: E402  (beside this script, here and where it is installed)

# The decoder's channels, each on the dump's line of the same name.
DECODER_CHANNELS = ['D%d' % i for i in range(16)] + ['HDC', 'HRDY', 'HCS#', 'HRD#', 'HWR#', 'SPI_CS#']
PIXELS = 1000  # the width of trace the zoom is chosen for
LEAD = 0.02  # the stretch shown before the work, as a share of the work


def work(vcd, bring_up):
    """(the time stamp to load from, or None where that is the dump's first;
    where the view starts; the dump's last time stamp; its Header)."""
    with open(vcd, encoding='latin-1') as f:
        h = vcd_plot.read_header(f)
        first = next(vcd_plot.changes(f, h.names, h.bits), None)
    if first is None:
        raise vcd_plot.Garbled('the dump holds no value changes')
    start = None if bring_up else vcd_plot.work_start(vcd)
    end = vcd_plot.last_time(vcd)
    if start is not None:
        start -= max(1, round(LEAD * (end - start)))
    if start is None or start <= first[0]:
        return None, first[0], end, h
    return start, start, end, h


def skip(vcd, bring_up):
    """The vcd input's skip option: the time stamp to load from, or -1 for
    the dump's first (libsigrok counts samples from time 0 when told to
    skip to a time stamp no later than the first)."""
    start = work(vcd, bring_up)[0]
    return -1 if start is None else start


def session_setup(vcd, bring_up):
    _, start, end, h = work(vcd, bring_up)
    missing = [n for n in DECODER_CHANNELS[16:-1] if n not in h.widths]
    if missing:
        raise vcd_plot.Garbled('no line %s for the decoder in the dump' % missing[0])
    lines = ['[General]', 'decode_signals=1', 'views=1', '', '[decode_signal0]', 'name=EPD host bus',
             'enabled=true', 'decoders=1', 'decoder0\\id=epd_host_bus', 'decoder0\\options=0',
             'channels=%d' % len(DECODER_CHANNELS)]
    for n, name in enumerate(DECODER_CHANNELS):
        lines += ['channel%d\\name=%s' % (n, name), 'channel%d\\initial_pin_state=0' % n,
                  'channel%d\\assigned_signal_name=%s' % (n, name)]
    lines += ['', '[view0]', 'scale=%.6g' % ((end - start) * h.scale / PIXELS), '']
    return '\n'.join(lines)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument('vcd')
    p.add_argument('--bring-up', action='store_true', help='open on the whole dump, with the bring-up')
    p.add_argument('--skip', action='store_true', help='print the time stamp to load the dump from instead')
    p.add_argument('--version', action='version', version='%(prog)s ' + vcd_plot.VERSION)
    a = p.parse_args()
    prog = os.path.basename(sys.argv[0])
    try:
        text = '%d\n' % skip(a.vcd, a.bring_up) if a.skip else session_setup(a.vcd, a.bring_up)
    except vcd_plot.Garbled as e:
        sys.exit('%s: %s: %s' % (prog, a.vcd, e))
    except OSError as e:
        sys.exit('%s: %s' % (prog, e.strerror if e.filename is None else '%s: %s' % (e.filename, e.strerror)))
    sys.stdout.write(text)


if __name__ == '__main__':
    main()
