#!/usr/bin/env python3
"""The host bus decoder (sigrok/epd_host_bus) run by the real sigrok-cli.

    host_bus_decoder_test.py <epdtool-sim> <decoder directory> <case>

A run case runs epdtool-sim with a trace and a dump, then the decoder on the
dump: its register, flash and I2C rows must equal the trace's lines of the
same run, one for one and in the trace's order, each row in time too.  The
case `capture` decodes a capture made here with other channel names (mapped
as a user maps them), with a word written while HRDY is low.  The other
small captures (CAPTURES) each show one thing a decoder can get wrong: an
I2C byte received, data where a command is due, a read whose data settle
during the strobe, and captures wired otherwise than the decoder's channels,
whose first annotation must say so and how to map them.

Exits 77 (skipped) when sigrok-cli is not installed; the scripts install it.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROWS = ('registers', 'flash', 'i2c', 'warnings')
# The trace's kind of line for each decoder row.
TRACE_KIND = {'registers': 'reg  ', 'flash': 'flash ', 'i2c': 'i2c  '}


def fail(message):
    print('FAILED: ' + message)
    sys.exit(1)


def run(args, env=None, ok=(0,)):
    done = subprocess.run(args, capture_output=True, env=env)
    if done.returncode not in ok:
        fail('%s: status %d: %s' % (' '.join(args), done.returncode, done.stderr.decode(errors='replace')))
    return done.stdout.decode()


def decode(decoders, vcd, channel_map=''):
    """({row: [(annotation text, end in us), ...]}, [(row, text), ...] in the
    order the decoder put them out) of the decoder on `vcd`, read from
    sigrok-cli's trace event output, which names each row."""
    env = dict(os.environ, SIGROKDECODE_DIR=decoders)
    text = run(['sigrok-cli', '-i', vcd, '-I', 'vcd', '-P', 'epd_host_bus' + channel_map,
                '-A', 'epd_host_bus=' + ':'.join(ROWS), '--protocol-decoder-jsontrace'], env)
    rows = {row: [] for row in ROWS}
    order = []
    for event in json.loads(text)['traceEvents']:
        if event['ph'] == 'E':
            rows[event['tid'].lower()].append((event['name'], event['ts']))
            order.append((event['tid'].lower(), event['name']))
    return rows, order


def first_difference(got, expected):
    return next((i for i, (a, b) in enumerate(zip(got, expected)) if a != b), min(len(got), len(expected)))


# name: (arguments, extra environment, exits 0, lines of each kind the trace must at least hold).
# Only `pwr_on` decodes a whole run, the bring-up's 15 s of sleeps too
# (150 million samples, several seconds); the others keep to a window from
# 12 s, after the sleeps and before the first register access, or to the
# stretch the case is about.
AFTER_SLEEPS = {'EPDSIM_WINDOW': '12s..'}
CASES = {
    'pwr_on': (['pwr', 'on'], {}, True, {'registers': 40, 'i2c': 3}),
    'read': (['read', '0', '16', '{scratch}/out.bin'], AFTER_SLEEPS, True, {'registers': 30, 'flash': 3}),
    # A 128 KiB write, kept to the commands from the last page of the first
    # sector to the first page of the second: program, erase, program and
    # their status polls (two busy polls each).
    'write_across_sectors': (['write', '0', '131072', '{scratch}/image.bin'],
                             {'EPDSIM_WINDOW': 'cmd:1283..cmd:1294', 'EPDSIM_BUSY': 'flash=2'}, True,
                             {'registers': 100, 'flash': 12}),
    'i2c_nak_data': (['pwr', 'on'], dict(AFTER_SLEEPS, EPDSIM_FAULTS='i2c-nak-data'), False, {'registers': 30, 'i2c': 3}),
    # The driver polls the SPI status until it gives up: its first 3 ms.
    'spi_busy': (['read', '0', '16', '{scratch}/out.bin'],
                 {'EPDSIM_FAULTS': 'spi-busy', 'EPDSIM_WINDOW': '12s..15.003s'}, False, {'registers': 300}),
    'slow_hrdy': (['pwr', 'on'], dict(AFTER_SLEEPS, EPDSIM_BUSY='hrdy=64'), True, {'registers': 40, 'i2c': 3}),
}


def first_stamp_us(vcd):
    """The dump's first time stamp in us: sigrok's sample 0."""
    with open(vcd) as f:
        for line in f:
            if line.startswith('#'):
                return int(line[1:]) / 10
    fail('%s has no time stamp' % vcd)


def check_run(sim, decoders, scratch, name):
    args, succeeds, least = CASES[name][0], CASES[name][2], CASES[name][3]
    extra = CASES[name][1]
    with open(os.path.join(scratch, 'image.bin'), 'wb') as f:
        f.write(bytes((i * 7 + i // 251) & 0xFF for i in range(131072)))
    env = {k: v for k, v in os.environ.items() if not k.startswith('EPDSIM_')}
    env.update(EPDSIM_FLASH=os.path.join(scratch, 'flash.bin'), EPDSIM_TRACE=os.path.join(scratch, 'run.trace'),
               EPDSIM_VCD=os.path.join(scratch, 'run.vcd'), **extra)
    done = subprocess.run([sim] + [a.format(scratch=scratch) for a in args], capture_output=True, env=env)
    if (done.returncode == 0) != succeeds:
        fail('epdtool-sim %s: status %d, expected %s: %s' % (' '.join(args), done.returncode,
                                                              '0' if succeeds else 'a failure', done.stderr.decode()))
    with open(env['EPDSIM_TRACE']) as f:
        trace = [(line[14:], line[:13].strip()) for line in f.read().splitlines()]
    rows, order = decode(decoders, env['EPDSIM_VCD'])
    # All three rows together, one for one in the trace's order.
    expected = [text for text, _ in trace if text.startswith(tuple(TRACE_KIND.values()))]
    got = [text for row, text in order if row in TRACE_KIND]
    if got != expected:
        at = first_difference(got, expected)
        fail('%s: the decoder\'s rows differ from the trace\'s order at line %d of %d/%d: decoder %s, trace %s' %
             (name, at + 1, len(got), len(expected), got[at:at + 3], expected[at:at + 3]))
    if any(row == 'warnings' and text.startswith('wiring') for row, text in order):
        fail('%s: the decoder doubts the wiring of the simulator\'s dump: %s' % (name, [t for _, t in order][:1]))
    summary = []
    for row, kind in TRACE_KIND.items():
        expected = [text for text, _ in trace if text.startswith(kind)]
        got = [text for text, _ in rows[row]]
        if len(expected) < least.get(row, 0):
            fail('%s: the trace has only %d %s lines' % (name, len(expected), row))
        if got != expected:
            at = first_difference(got, expected)
            fail('%s: %s row differs from the trace at line %d of %d/%d: decoder %s, trace %s' %
                 (name, row, at + 1, len(got), len(expected), got[at:at + 3], expected[at:at + 3]))
        if row != 'i2c':
            # A register access and the flash command its deselect ends are
            # traced when the last word's bus access ends, half an access
            # after its strobe rose.
            offset = first_stamp_us(env['EPDSIM_VCD'])
            times = ['%.6f' % ((offset + end + 0.5) / 1e6) for _, end in rows[row]]
            traced = [t for text, t in trace if text.startswith(kind)]
            if times != traced:
                at = next(i for i, (a, b) in enumerate(zip(times, traced)) if a != b)
                fail('%s: %s row ends at %s s where the trace says %s s (line %d)' %
                     (name, row, times[at], traced[at], at + 1))
        summary.append('%d %s' % (len(got), row))
    warnings = [text for text, _ in rows['warnings']]
    written_busy = [w for w in warnings if 'written while HRDY is low' in w]
    if written_busy:
        fail('%s: the driver never writes while HRDY is low, the decoder says %s' % (name, written_busy[:3]))
    waits = [w for w in warnings if w.startswith('HRDY wait ')]
    if name == 'slow_hrdy':
        # HRDY is held low after every host command: one wait per register access.
        commands = len(rows['registers'])
        long_waits = [w for w in waits if w.endswith(' us') and 60 <= float(w.split()[2]) < 200]
        if len(long_waits) != commands:
            fail('%s: %d HRDY waits of 60-200 us for %d commands: %s' % (name, len(long_waits), commands, waits[:5]))
    print('%s: decoder rows equal the trace: %s; %d HRDY waits' % (name, ', '.join(summary), len(waits)))


SIM_NAMES = ['D%d' % i for i in range(16)] + ['HDC', 'HRDY', 'HCS#', 'HRD#', 'HWR#']


class Capture:
    """A small capture at 1 MHz, written as a logic analyser's value change
    dump: `names` are its channels in their order, `lines` maps the bus's
    lines (SIM_NAMES) to them (a line mapped to None is not captured)."""

    def __init__(self, names, lines=None):
        self.names = names
        self.lines = lines or dict(zip(SIM_NAMES, names))
        self.codes = {n: chr(ord('A') + i) for i, n in enumerate(names)}
        # The strobes, selects, HDC and HRDY idle high (the flash's select
        # too, where captured); the data lines and other channels, low.
        idle_high = [self.lines.get(n) for n in SIM_NAMES[16:]] + ['SPI_CS#']
        self.level = {n: 1 if n in idle_high else 0 for n in names}
        self.out = ['$timescale 1us $end', '$scope module la $end']
        self.out += ['$var wire 1 %s %s $end' % (self.codes[n], n) for n in names]
        self.out += ['$upscope $end', '$enddefinitions $end', '#0', '$dumpvars']
        self.out += ['%d%s' % (self.level[n], self.codes[n]) for n in names] + ['$end']
        self.t = 10

    def at(self, time, **changes):
        """The bus's lines (HCS_ for HCS#) take the levels at `time`."""
        self.out.append('#%d' % time)
        for line, v in changes.items():
            name = self.lines.get(line.replace('_', '#') if line in ('HCS_', 'HRD_', 'HWR_') else line)
            if name is not None:
                self.out.append('%d%s' % (v, self.codes[name]))

    def bits(self, value):
        return {'D%d' % i: (value >> i) & 1 for i in range(16)}

    def word(self, value, dc, read=False, settles_from=None, rdy_drop=None, select=True):
        """One bus word: the strobe low for 2 us; a read's data on the lines
        from `settles_from` until half-way, where it settles to `value`."""
        strobe = 'HRD_' if read else 'HWR_'
        select = {'HCS_': 0} if select else {}
        first = value if settles_from is None else settles_from
        self.at(self.t, HDC=dc, **{strobe: 0}, **select, **self.bits(first))
        if settles_from is not None:
            self.at(self.t + 1, **self.bits(value))
        self.at(self.t + 2, **{strobe: 1}, **({'HCS_': 1} if select else {}))
        self.t += 4
        if rdy_drop:
            self.at(self.t, HRDY=0)
            self.t += rdy_drop
            self.at(self.t, HRDY=1)
            self.t += 2

    def write_reg(self, number, value):
        self.word(0x11, 0)
        self.word(number, 1)
        self.word(value, 1)

    def read_reg(self, number, value, settles_from=None):
        self.word(0x10, 0)
        self.word(number, 1)
        self.word(value, 1, read=True, settles_from=settles_from)

    def save(self, path):
        self.at(self.t + 10)
        with open(path, 'w') as f:
            f.write('\n'.join(self.out) + '\n')


def capture_vcd(path):
    """A capture with an analyser's own channel names at 1 MHz: a write of
    register 0x0304, its HRDY wait, then a word written during a second
    wait, which the decoder must flag."""
    c = Capture(['DB%d' % i for i in range(16)] + ['DC', 'RDY', 'CS', 'RD', 'WR'])
    c.word(0x11, 0, rdy_drop=30)
    c.word(0x0304, 1)
    c.word(0xbeef, 1)
    # A second command, and its register number stored before HRDY rises.
    c.word(0x11, 0)
    c.at(c.t, HRDY=0)
    c.t += 2
    c.word(0x0304, 1)
    c.at(c.t + 20, HRDY=1)
    c.t += 30
    c.save(path)


def check_capture(decoders, scratch):
    vcd = os.path.join(scratch, 'capture.vcd')
    capture_vcd(vcd)
    pairs = ['D%d=DB%d' % (i, i) for i in range(16)] + ['HDC=DC', 'HRDY=RDY', 'HCS#=CS', 'HRD#=RD', 'HWR#=WR']
    rows, _ = decode(decoders, vcd, ':' + ':'.join(pairs))
    registers = [text for text, _ in rows['registers']]
    warnings = [text for text, _ in rows['warnings']]
    if registers != ['reg  wr 0x0304 = 0xbeef']:
        fail('capture: registers %s' % registers)
    expected = ['HRDY wait 30 us', 'word 0x0304 written while HRDY is low', 'HRDY wait 26 us']
    if warnings != expected:
        fail('capture: warnings %s, not %s' % (warnings, expected))
    print('capture: channels mapped by name; %s; %s' % (registers[0], '; '.join(warnings)))


def i2c_receive(c):
    """An I2C receive step: the I2C data register holds the last byte sent
    (0xa1), the status's low byte says busy, then done; the byte received is
    the status's high byte, 0x5a."""
    c.write_reg(0x021e, 0x00a1)
    c.write_reg(0x021a, 0x0017)
    c.read_reg(0x0218, 0x5a01)
    c.read_reg(0x0218, 0x5a00)
    c.read_reg(0x021e, 0x00a1)


def data_where_command_due(c):
    """Register number and value stored with HDC high where a command is due (no command word), then a write."""
    c.word(0x0304, 1)
    c.word(0x0011, 1)
    c.word(0x0304, 1)
    c.word(0xbeef, 1)
    c.write_reg(0x0006, 0x0000)


def read_settling(c):
    """A register read whose data lines hold 0xffff when HRD# falls and settle to 0x0123 half-way."""
    c.write_reg(0x0006, 0x0000)
    c.read_reg(0x0304, 0x0123, settles_from=0xffff)


def bus_traffic(c):
    c.write_reg(0x0006, 0x0000)
    c.read_reg(0x0304, 0x0123)
    c.write_reg(0x0304, 0x4567)


SWAPPED = SIM_NAMES[:19] + ['HWR#', 'HRD#']
SAME = dict(zip(SIM_NAMES, SIM_NAMES))  # each line on the channel of its name
# name: (the capture's channels in their order, the bus's line on each of
# them (None: not captured), what the bus carries, the channel mapping given
# to sigrok-cli (None: none, the channels go by position; else each line to
# the channel of its name but these), the register and I2C rows in their
# order (None: not looked at), how the first annotation begins (None: no
# wiring sign at all)).
CAPTURES = {
    'i2c_receive': (SIM_NAMES, SAME, i2c_receive, None,
                    ['reg  wr 0x021e = 0x00a1', 'reg  wr 0x021a = 0x0017', 'i2c  0x17 read 0x5a',
                     'reg  rd 0x0218 = 0x5a01', 'reg  rd 0x0218 = 0x5a00', 'reg  rd 0x021e = 0x00a1'], None),
    'data_where_command_due': (SIM_NAMES, SAME, data_where_command_due, None, ['reg  wr 0x0006 = 0x0000'], None),
    'read_settling': (SIM_NAMES, SAME, read_settling, None,
                      ['reg  wr 0x0006 = 0x0000', 'reg  rd 0x0304 = 0x0123'], None),
    # HWR# declared before HRD#: by position the strobes are swapped; mapped by name, right.
    'swapped_strobes': (SWAPPED, SAME, bus_traffic, None, None, 'wiring: HRD# and HWR# look swapped'),
    'swapped_strobes_mapped': (SWAPPED, SAME, bus_traffic, {},
                               ['reg  wr 0x0006 = 0x0000', 'reg  rd 0x0304 = 0x0123', 'reg  wr 0x0304 = 0x4567'],
                               None),
    # D15 not captured: by position every line after D14 moves up one.
    'missing_d15': (SIM_NAMES[:15] + SIM_NAMES[16:] + ['SPI_CS#'], dict(SAME, D15=None), bus_traffic, None, None,
                    'wiring: a channel looks missing or the lines out of order: a strobe while HCS# is high'),
    # HCS# mapped to a channel that stays low.
    'select_never_falls': (SIM_NAMES + ['GND'], SAME, bus_traffic, {'HCS#': 'GND'}, None,
                           'wiring: HCS# looks missing'),
    # Both strobes mapped to the write strobe's channel.
    'strobes_together': (SIM_NAMES, SAME, bus_traffic, {'HRD#': 'HWR#'}, None,
                         'wiring: a channel looks missing or the lines out of order: HRD# and HWR# low at once'),
}


def check_small_capture(decoders, scratch, name):
    names, lines, traffic, overrides, expected, wiring = CAPTURES[name]
    c = Capture(names, lines)
    traffic(c)
    vcd = os.path.join(scratch, name + '.vcd')
    c.save(vcd)
    channel_map = '' if overrides is None else ''.join(':%s=%s' % item for item in dict(SAME, **overrides).items())
    _, order = decode(decoders, vcd, channel_map)
    if not order:
        fail('%s: the decoder puts out nothing' % name)
    first = order[0]
    wiring_signs = [text for row, text in order if row == 'warnings' and text.startswith('wiring')]
    if wiring is None:
        if wiring_signs:
            fail('%s: the decoder doubts the wiring: %s' % (name, wiring_signs[0]))
    elif not (first[0] == 'warnings' and first[1].startswith(wiring) and '-P epd_host_bus:' in first[1]):
        fail('%s: the first annotation is %s, not the wiring sign "%s..." with a channel mapping' %
             (name, first, wiring))
    got = [text for row, text in order if row in ('registers', 'i2c')]
    if expected is not None and got != expected:
        fail('%s: register and I2C rows %s, not %s' % (name, got, expected))
    print('%s: %s' % (name, '; '.join(text for _, text in order[:6])))


def main():
    sim, decoders, name = sys.argv[1], sys.argv[2], sys.argv[3]
    if shutil.which('sigrok-cli') is None:
        print('sigrok-cli is not installed (Debian package sigrok-cli): skipped')
        sys.exit(77)
    with tempfile.TemporaryDirectory() as scratch:
        if name == 'capture':
            check_capture(decoders, scratch)
        elif name in CAPTURES:
            check_small_capture(decoders, scratch, name)
        else:
            check_run(sim, decoders, scratch, name)


if __name__ == '__main__':
    main()
