#!/usr/bin/env python3
"""The simulator's value change dump in the waveform tools people open it with.

    waveform_viewers_test.py <epdtool-sim> sigrok|gtkwave|gtkwave-view:RUN

sigrok: sigrok-cli (libsigrok, what PulseView loads files with) reads every
wire of the dump of a `pwr on` run, and the samples it gives show the
register accesses of the run's trace on the data port, in order, each
command stored with HDC low.
gtkwave: GTKWave's vcd2fst converts the dump, and the FST file converted back
holds the same wires, scopes and value changes.
gtkwave-view:RUN (pwr_on, write_16, write_64k): GTKWave itself, on a virtual
display of its own, opens the dump of the run and its FST form with the save
file of scripts/vcd_gtkw.py, and the dump with that of `--bring-up`.  It
shows DATA as one hexadecimal bus of D15..D0 beside the one-bit lines in
binary; asked through its Tcl interface, its view takes in the work after
the bring-up (the whole run with `--bring-up`) as the run's trace times it,
in seconds, and is at most four times as long.

Exits 77 (skipped) when the tool is not installed; the scripts install it.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written into the source tree
import x_display  # noqa: E402  (beside this test)

# In the dump's order: the data lines, then the host bus decoder's lines, then the rest.
DATA_LINES = ['D%d' % i for i in range(16)]
WIRES = DATA_LINES + ['HDC', 'HRDY', 'HCS#', 'HRD#', 'HWR#', 'SPI_CS#', 'RESET', 'FLASH_WIP']
TOOLS = {'sigrok': ('sigrok-cli', 'sigrok-cli'), 'gtkwave': (['vcd2fst', 'fst2vcd'], 'gtkwave'),
         'gtkwave-view': (['gtkwave', 'vcd2fst', 'Xvfb'], 'gtkwave and xvfb')}


def fail(message):
    print('FAILED: ' + message)
    sys.exit(1)


def run(args, **kwargs):
    done = subprocess.run(args, capture_output=True, **kwargs)
    if done.returncode != 0:
        fail('%s: status %d: %s' % (' '.join(args), done.returncode, done.stderr.decode(errors='replace')))
    return done.stdout


def simulate(sim, scratch):
    """Runs `epdtool-sim pwr on` with a trace and a dump; returns their paths."""
    env = {k: v for k, v in os.environ.items() if not k.startswith('EPDSIM_')}
    env.update(EPDSIM_FLASH=os.path.join(scratch, 'flash.bin'), EPDSIM_TRACE=os.path.join(scratch, 'run.trace'),
               EPDSIM_VCD=os.path.join(scratch, 'run.vcd'))
    run([sim, 'pwr', 'on'], env=env, cwd=scratch)
    return env['EPDSIM_TRACE'], env['EPDSIM_VCD']


def trace_accesses(trace):
    """(command, register, value) of every register access the trace lists."""
    found = []
    with open(trace) as f:
        for line in f:
            m = re.match(r' *[0-9.]+ reg  (wr|rd) 0x([0-9a-f]{4}) = 0x([0-9a-f]{4})$', line)
            if m:
                found.append((0x11 if m[1] == 'wr' else 0x10, int(m[2], 16), int(m[3], 16)))
    return found


def merged(values):
    """The values with each run of equal ones taken once: what a wire can show."""
    out = []
    for v in values:
        if not out or out[-1] != v:
            out.append(v)
    return out


def check_sigrok(sim, scratch):
    trace, vcd = simulate(sim, scratch)
    # Every sample of the run, idle stretches shortened to 16 samples, as
    # comma-separated levels under a line of channel names.
    text = run(['sigrok-cli', '-I', 'vcd:compress=16', '-i', vcd, '-O', 'csv:label=channel:header=false']).decode()
    rows = [line.split(',') for line in text.splitlines() if not line.startswith('META ')]
    if not rows or rows[0] != WIRES:
        fail('sigrok-cli loads the channels %s, not %s' % (rows[0] if rows else 'none', WIRES))
    samples = [[int(v) for v in row] for row in rows[1:]]
    level = {name: [s[i] for s in samples] for i, name in enumerate(WIRES)}
    data = [sum(bit << i for i, bit in enumerate(s[:16])) for s in samples]

    accesses = trace_accesses(trace)
    if len(accesses) < 20:
        fail('the trace lists only %d register accesses' % len(accesses))
    # The port reads 0 until the first store.
    expected = merged([0] + [v for access in accesses for v in access])
    seen = merged(data)
    if seen != expected:
        at = next((i for i, (a, b) in enumerate(zip(seen, expected)) if a != b), min(len(seen), len(expected)))
        fail('data port values differ from the trace from value %d on: samples %s, trace %s' %
             (at, ['0x%04x' % v for v in seen[at:at + 6]], ['0x%04x' % v for v in expected[at:at + 6]]))

    # The port's value when HDC rises again is the command of each access.
    hdc = level['HDC']
    commands = [data[i - 1] for i in range(1, len(samples)) if hdc[i - 1] == 0 and hdc[i] == 1]
    if commands != [a[0] for a in accesses]:
        fail('commands stored with HDC low %s, the trace has %s' %
             (['0x%02x' % v for v in commands[:8]], ['0x%02x' % a[0] for a in accesses[:8]]))
    # The bring-up's one reset pulse.
    if merged(level['RESET']) != [1, 0, 1]:
        fail('RESET shows %s, not one low pulse' % merged(level['RESET']))
    # One chip select pulse for each word, a write strobe for each store.
    pulses = {line: merged(level[line]).count(0) for line in ('HCS#', 'HWR#', 'HRD#')}
    reads = sum(a[0] == 0x10 for a in accesses)
    wanted = {'HCS#': 3 * len(accesses), 'HWR#': 3 * len(accesses) - reads, 'HRD#': reads}
    if pulses != wanted:
        fail('strobe pulses %s, the trace asks for %s' % (pulses, wanted))
    print('%d samples read: the %d register accesses of the trace, %d of them writes, on the data port in order, '
          'each command with HDC low' % (len(samples), len(accesses), sum(a[0] == 0x11 for a in accesses)))


def read_vcd(path):
    """{scope.name: [(time, value), ...]} of a dump with one-bit wires."""
    with open(path) as f:
        words = f.read().split()
    scope, codes, changes, now, i = [], {}, {}, 0, 0
    while i < len(words):
        w = words[i]
        if w == '$scope':
            scope.append(words[i + 2])
            i += 4
        elif w == '$upscope':
            scope.pop()
            i += 2
        elif w == '$var':
            name = '.'.join(scope + [words[i + 4]])
            codes[words[i + 3]] = name
            changes[name] = []
            i += 6 if words[i + 5] == '$end' else 7
        elif w.startswith('$'):
            i += 1
            # A section's text up to its $end (but $dumpvars holds changes).
            if w not in ('$dumpvars', '$end', '$enddefinitions'):
                while words[i] != '$end':
                    i += 1
                i += 1
        elif w[0] == '#':
            now = int(w[1:])
            i += 1
        else:
            changes[codes[w[1:]]].append((now, w[0]))
            i += 1
    return changes


def value_changes(timeline):
    """The (time, value) pairs where the value differs from the one before."""
    out = []
    for t, v in timeline:
        if not out or out[-1][1] != v:
            out.append((t, v))
    return out


def check_gtkwave(sim, scratch):
    _, vcd = simulate(sim, scratch)
    fst, back = os.path.join(scratch, 'run.fst'), os.path.join(scratch, 'back.vcd')
    run(['vcd2fst', vcd, fst])
    with open(back, 'wb') as f:
        f.write(run(['fst2vcd', fst]))
    original, converted = read_vcd(vcd), read_vcd(back)
    names = ['epd.DATA.' + n for n in DATA_LINES] + ['epd.' + n for n in WIRES[16:]]
    if sorted(original) != sorted(names):
        fail('the dump declares %s' % sorted(original))
    if sorted(converted) != sorted(names):
        fail('through vcd2fst the wires are %s' % sorted(converted))
    for name in names:
        a, b = value_changes(original[name]), value_changes(converted[name])
        if a != b:
            fail('%s: %d changes in the dump, %d through vcd2fst' % (name, len(a), len(b)))
    print('vcd2fst keeps the %d wires and their %d value changes' %
          (len(names), sum(len(original[n]) for n in names)))


# Prints what GTKWave shows: each trace's name and display flags, then the
# time range of the view and the unit of its times.
SHOWN_TCL = '''set n [gtkwave::getTotalNumTraces]
for {set i 0} {$i < $n} {incr i} { puts "trace [gtkwave::getTraceNameFromIndex $i] [gtkwave::getTraceFlagsFromIndex $i]" }
puts "window [gtkwave::getWindowStartTime] [gtkwave::getWindowEndTime] [gtkwave::getTimeDimension]"
gtkwave::/File/Quit
'''
GTKW_HEX, GTKW_BIN = 0x02, 0x08  # GTKWave's display flags for hexadecimal and binary
DIMENSION = {'s': 1.0, 'm': 1e-3, 'u': 1e-6, 'n': 1e-9, 'p': 1e-12, 'f': 1e-15}
# The runs GTKWave opens: epdtool-sim's arguments.
VIEW_RUNS = {'pwr_on': ['pwr', 'on'], 'write_16': ['write', '0', '16', 'image.bin'],
             'write_64k': ['write', '0', '65536', 'image.bin']}
# The trace stamps a register access when its last bus access ends; the dump
# shows that access from its start, one access (1 us) earlier, and ends
# right after its strobe rises.
ACCESS = 1e-6


def trace_times(trace):
    """From the run's trace, in seconds: its first line, the first line after
    the bring-up's last sleep (the work's first bus event), its last line."""
    with open(trace) as f:
        times = [(float(line.split()[0]), line.split()[1]) for line in f if line.strip()]
    last_sleep = max(i for i, (_, kind) in enumerate(times) if kind == 'sleep')
    return times[0][0], times[last_sleep + 1][0], times[-1][0]


def gtkwave_shows(display, scratch, dump, gtkw):
    """({trace name: display flags}, (start, end) of the view in seconds) of
    GTKWave on `dump` with the save file `gtkw`."""
    tcl = os.path.join(scratch, 'shown.tcl')
    with open(tcl, 'w') as f:
        f.write(SHOWN_TCL)
    env = dict(os.environ, HOME=scratch, DISPLAY=display)
    out = run(['gtkwave', '-S', tcl, dump, gtkw], env=env, timeout=120,
              stdin=subprocess.DEVNULL).decode(errors='replace')
    traces = {line.split()[1]: int(line.split()[2]) for line in out.splitlines() if line.startswith('trace ')}
    window = [line.split()[1:4] for line in out.splitlines() if line.startswith('window ')]
    if not window or window[0][2] not in DIMENSION:
        fail('%s: GTKWave printed no time range: %s' % (os.path.basename(dump), out[-500:]))
    unit = DIMENSION[window[0][2]]
    return traces, (int(window[0][0]) * unit, int(window[0][1]) * unit)


def check_gtkwave_view(sim, scratch, which):
    env = {k: v for k, v in os.environ.items() if not k.startswith('EPDSIM_')}
    env.update(EPDSIM_FLASH=os.path.join(scratch, 'flash.bin'), EPDSIM_TRACE=os.path.join(scratch, 'run.trace'),
               EPDSIM_VCD=os.path.join(scratch, 'run.vcd'))
    with open(os.path.join(scratch, 'image.bin'), 'wb') as f:
        f.write(bytes((i * 7 + i // 256) & 255 for i in range(65536)))
    run([sim] + VIEW_RUNS[which], env=env, cwd=scratch)
    trace, vcd = env['EPDSIM_TRACE'], env['EPDSIM_VCD']
    gtkw_script = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'scripts', 'vcd_gtkw.py')
    saved = {}
    for option in ('', '--bring-up'):
        saved[option] = os.path.join(scratch, 'run%s.gtkw' % option)
        with open(saved[option], 'wb') as f:
            f.write(run([sys.executable, gtkw_script, vcd] + ([option] if option else [])))
    fst = os.path.join(scratch, 'run.fst')
    run(['vcd2fst', vcd, fst])
    with open(vcd) as f:
        declared = set(re.findall(r'\$var wire 1 \S+ (\S+) \$end', f.read(1 << 16)))
    lines_shown = [n for n in ('RESET', 'HDC', 'HRDY', 'HCS#', 'HRD#', 'HWR#', 'SPI_CS#', 'SPI_CS', 'FLASH_WIP')
                   if n in declared]
    begin, work, last = trace_times(trace)
    server, display = x_display.start()
    shown = []
    try:
        # The work: from its first bus event to the last event, and at most 4
        # times that; --bring-up: the whole run, from its first line.
        for dump, option, first in ((vcd, '', work), (fst, '', work), (vcd, '--bring-up', begin)):
            what = '%s %s' % (os.path.splitext(dump)[1][1:], option or 'work')
            traces, (start, end) = gtkwave_shows(display, scratch, dump, saved[option])
            if 'DATA[15:0]' not in traces or not traces['DATA[15:0]'] & GTKW_HEX:
                fail('%s: GTKWave shows %s, no hexadecimal bus DATA[15:0]' % (what, traces))
            missing = [n for n in lines_shown if n not in traces]
            if missing or any(n.startswith('D') and n[1:].isdigit() for n in traces):
                fail('%s: GTKWave shows %s, not the lines %s and the bus alone' % (what, sorted(traces), lines_shown))
            not_bits = ['%s (flags 0x%x)' % (n, traces[n]) for n in lines_shown
                        if traces[n] & GTKW_HEX or not traces[n] & GTKW_BIN]
            if not_bits:
                fail('%s: GTKWave shows the one-bit lines %s other than in binary' % (what, ', '.join(not_bits)))
            if not (start <= first and end >= last - ACCESS and end - start <= 4 * (last - first)):
                fail('%s: GTKWave shows %.7f..%.7f s, the %s is %.6f..%.6f s' %
                     (what, start, end, 'run' if option else 'work', first, last))
            shown.append('%s %.7f..%.7f s' % (what, start, end))
    finally:
        server.terminate()
        server.wait()
    print('%s: GTKWave with the save files shows the bus and the lines, and %s; the work is %.6f..%.6f s' %
          (which, ', '.join(shown), work, last))


def main():
    sim, which = sys.argv[1], sys.argv[2].split(':')[0]
    programs, package = TOOLS[which]
    for program in programs if isinstance(programs, list) else [programs]:
        if shutil.which(program) is None:
            print('%s is not installed (Debian package %s): skipped' % (program, package))
            sys.exit(77)
    with tempfile.TemporaryDirectory() as scratch:
        if which == 'gtkwave-view':
            check_gtkwave_view(sim, scratch, sys.argv[2].split(':')[1])
        else:
            {'sigrok': check_sigrok, 'gtkwave': check_gtkwave}[which](sim, scratch)


if __name__ == '__main__':
    main()
