#!/usr/bin/env python3
"""The host bus decoder (sigrok/epd_host_bus) run by the real sigrok-cli.

    host_bus_decoder_test.py <epdtool-sim> <decoder directory> <case>

A case runs epdtool-sim with a trace and a dump, then the decoder on the
dump: its register, flash and I2C rows must equal the trace's lines of the
same run, one for one and in order.  The case `capture` decodes a capture
made here with other channel names (mapped as a user maps them), with a
word written while HRDY is low.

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
    """{row: [(annotation text, end in us), ...]} of the decoder on `vcd`,
    read from sigrok-cli's trace event output, which names each row."""
    env = dict(os.environ, SIGROKDECODE_DIR=decoders)
    text = run(['sigrok-cli', '-i', vcd, '-I', 'vcd', '-P', 'epd_host_bus' + channel_map,
                '-A', 'epd_host_bus=' + ':'.join(ROWS), '--protocol-decoder-jsontrace'], env)
    rows = {row: [] for row in ROWS}
    for event in json.loads(text)['traceEvents']:
        if event['ph'] == 'E':
            rows[event['tid'].lower()].append((event['name'], event['ts']))
    return rows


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
    rows = decode(decoders, env['EPDSIM_VCD'])
    summary = []
    for row, kind in TRACE_KIND.items():
        expected = [text for text, _ in trace if text.startswith(kind)]
        got = [text for text, _ in rows[row]]
        if len(expected) < least.get(row, 0):
            fail('%s: the trace has only %d %s lines' % (name, len(expected), row))
        if got != expected:
            at = next((i for i, (a, b) in enumerate(zip(got, expected)) if a != b), min(len(got), len(expected)))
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


def capture_vcd(path):
    """A capture with an analyser's own channel names at 1 MHz: a write of
    register 0x0304, its HRDY wait, then a word written during a second
    wait, which the decoder must flag."""
    names = ['DB%d' % i for i in range(16)] + ['DC', 'RDY', 'CS', 'RD', 'WR']
    codes = {n: chr(ord('A') + i) for i, n in enumerate(names)}
    level = {n: 1 for n in names}
    for i in range(16):
        level['DB%d' % i] = 0
    out = ['$timescale 1us $end', '$scope module la $end']
    out += ['$var wire 1 %s %s $end' % (codes[n], n) for n in names]
    out += ['$upscope $end', '$enddefinitions $end', '#0', '$dumpvars']
    out += ['%d%s' % (level[n], codes[n]) for n in names] + ['$end']
    t = 10

    def at(time, **changes):
        out.append('#%d' % time)
        for n, v in changes.items():
            n = n.replace('_', '')
            out.append('%d%s' % (v, codes[n]))

    def word(value, dc, rdy_drop=None):
        nonlocal t
        bits = {'DB%d' % i: (value >> i) & 1 for i in range(16)}
        at(t, CS=0, WR=0, DC=dc, **{k: v for k, v in bits.items()})
        at(t + 2, CS=1, WR=1)
        t += 4
        if rdy_drop:
            at(t, RDY=0)
            t += rdy_drop
            at(t, RDY=1)
            t += 2

    word(0x11, 0, rdy_drop=30)
    word(0x0304, 1)
    word(0xbeef, 1)
    # A second command, and its register number stored before HRDY rises.
    word(0x11, 0)
    at(t, RDY=0)
    t += 2
    word(0x0304, 1)
    at(t + 20, RDY=1)
    at(t + 30)
    with open(path, 'w') as f:
        f.write('\n'.join(out) + '\n')


def check_capture(decoders, scratch):
    vcd = os.path.join(scratch, 'capture.vcd')
    capture_vcd(vcd)
    pairs = ['D%d=DB%d' % (i, i) for i in range(16)] + ['HDC=DC', 'HRDY=RDY', 'HCS#=CS', 'HRD#=RD', 'HWR#=WR']
    rows = decode(decoders, vcd, ':' + ':'.join(pairs))
    registers = [text for text, _ in rows['registers']]
    warnings = [text for text, _ in rows['warnings']]
    if registers != ['reg  wr 0x0304 = 0xbeef']:
        fail('capture: registers %s' % registers)
    expected = ['HRDY wait 30 us', 'word 0x0304 written while HRDY is low', 'HRDY wait 26 us']
    if warnings != expected:
        fail('capture: warnings %s, not %s' % (warnings, expected))
    print('capture: channels mapped by name; %s; %s' % (registers[0], '; '.join(warnings)))


def main():
    sim, decoders, name = sys.argv[1], sys.argv[2], sys.argv[3]
    if shutil.which('sigrok-cli') is None:
        print('sigrok-cli is not installed (Debian package sigrok-cli): skipped')
        sys.exit(77)
    with tempfile.TemporaryDirectory() as scratch:
        if name == 'capture':
            check_capture(decoders, scratch)
        else:
            check_run(sim, decoders, scratch, name)


if __name__ == '__main__':
    main()
