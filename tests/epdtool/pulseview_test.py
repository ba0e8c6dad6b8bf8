#!/usr/bin/env python3
"""PulseView opens the simulator's dumps as they come, under Xvfb.

    pulseview_test.py <epdtool-sim> [--seconds S] [--megabytes M] [--keep DIR]

The dumps of `epdtool-sim pwr on` and of a 64 KiB `write` are each opened
with `pulseview -i dump.vcd -I vcd` on a virtual display (xvfb-run picks a
free one).  PulseView has loaded a file once it logs how long the
acquisition took and has drawn it (a moment without processor time; a
PulseView that logs no such line: a longer one); it must get there within S
seconds (default 20) and within M MiB of resident memory (default 1024), and
then still be running.  A screenshot of the
window is taken (scrot) and must show the traces; --keep DIR keeps the
screenshots and prints the figures measured.  PulseView is killed as soon as
a bound is passed, so a dump it cannot open costs at most the bound.

Exits 77 (skipped) when pulseview, xvfb-run or scrot is not installed.
"""
import argparse
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

SCREEN = (1280, 800)
IDLE = 1.5  # seconds without processor time that mean the load is done
DRAWN = 0.3  # seconds without processor time after the load that mean it is drawn
LOADED = b'Acquisition took'  # PulseView's log line at the end of a load
POLL = 0.1


def fail(message):
    print('FAILED: ' + message)
    sys.exit(1)


def simulate(sim, scratch, name, *args):
    """The dump of one run of the simulator in the scratch folder; returns its path."""
    env = {k: v for k, v in os.environ.items() if not k.startswith('EPDSIM_')}
    env.update(EPDSIM_FLASH=os.path.join(scratch, 'flash.bin'), EPDSIM_VCD=os.path.join(scratch, name + '.vcd'))
    done = subprocess.run([sim] + list(args), env=env, cwd=scratch, capture_output=True)
    if done.returncode != 0:
        fail('epdtool-sim %s: status %d: %s' % (' '.join(args), done.returncode, done.stderr.decode(errors='replace')))
    return env['EPDSIM_VCD']


def status_kib(pid, field):
    """A VmRSS/VmHWM figure of /proc/PID/status in KiB; None once the process is gone."""
    try:
        with open('/proc/%d/status' % pid) as f:
            for line in f:
                if line.startswith(field + ':'):
                    return int(line.split()[1])
    except OSError:
        return None
    return None


def cpu_ticks(pid):
    """User plus system time of the process in clock ticks; None once it is gone."""
    try:
        with open('/proc/%d/stat' % pid) as f:
            fields = f.read().rsplit(')', 1)[1].split()
    except OSError:
        return None
    return int(fields[11]) + int(fields[12])


def png_pixels(path):
    """(width, height, rows of RGB byte strings) of an 8-bit RGB or RGBA PNG."""
    with open(path, 'rb') as f:
        data = f.read()
    if data[:8] != b'\x89PNG\r\n\x1a\n':
        fail('%s is not a PNG' % path)
    pos, idat, width = 8, b'', 0
    while pos < len(data):
        size, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + size]
        if kind == b'IHDR':
            width, height, depth, colour = struct.unpack('>IIBB', body[:10])
            if depth != 8 or colour not in (2, 6):
                fail('%s: a PNG of depth %d, colour type %d' % (path, depth, colour))
            step = 3 if colour == 2 else 4
        elif kind == b'IDAT':
            idat += body
        pos += 12 + size
    raw, rows, prev, stride = zlib.decompress(idat), [], None, width * step
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        prev = prev or bytearray(stride)
        for i in range(stride):
            a = line[i - step] if i >= step else 0
            b, c = prev[i], prev[i - step] if i >= step else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        prev = line
        rows.append(bytes(line[j] for i in range(0, stride, step) for j in range(i, i + 3)))
    return width, height, rows


def trace_pixels(path):
    """How many pixels of the screenshot are in PulseView's colours for a
    logic trace: the green of a high level and the red of a low one."""
    _, _, rows = png_pixels(path)
    count = 0
    for row in rows:
        for i in range(0, len(row), 3):
            r, g, b = row[i], row[i + 1], row[i + 2]
            if (g > 120 and r < 60 and b < 60) or (r > 120 and g < 40 and b < 40):
                count += 1
    return count


def open_in_pulseview(dump, scratch, seconds, megabytes, screenshot):
    """Runs PulseView on the dump until it is idle or passes a bound; returns
    (seconds to idle, peak MiB, why it stopped or None)."""
    home = tempfile.mkdtemp(dir=scratch)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, '.config'),
               XDG_RUNTIME_DIR=home, XDG_CACHE_HOME=os.path.join(home, '.cache'))
    log_path = os.path.join(home, 'pulseview.log')
    log = open(log_path, 'wb')
    # -D: no session of an earlier start is restored (the HOME is new anyway).
    pv = subprocess.Popen(['pulseview', '-D', '-i', dump, '-I', 'vcd'], env=env, stdout=log, stderr=log,
                          stdin=subprocess.DEVNULL, start_new_session=True)
    start = time.monotonic()
    peak, last_ticks, last_change, why, loaded = 0, 0, start, None, False
    try:
        while True:
            time.sleep(POLL)
            now = time.monotonic()
            if pv.poll() is not None:
                why = 'PulseView exited with status %d' % pv.returncode
                break
            ticks, hwm = cpu_ticks(pv.pid), status_kib(pv.pid, 'VmHWM')
            if ticks is None or hwm is None:
                continue
            peak = max(peak, hwm)
            if peak > megabytes * 1024:
                why = 'more than %d MiB after %.1f s, still loading' % (megabytes, now - start)
                break
            if not loaded:
                with open(log_path, 'rb') as f:
                    loaded = LOADED in f.read()
            if ticks != last_ticks:
                last_ticks, last_change = ticks, now
            elif last_ticks > 0 and now - last_change >= (DRAWN if loaded else IDLE):
                break
            if now - start > seconds:
                why = 'still loading after %d s (%d MiB)' % (seconds, peak // 1024)
                break
        took = last_change - start
        shot = subprocess.run(['scrot', '--overwrite', screenshot], env=env, capture_output=True)
        if shot.returncode != 0 and why is None:
            why = 'scrot: status %d: %s' % (shot.returncode, shot.stderr.decode(errors='replace').strip())
    finally:
        if pv.poll() is None:
            # PulseView may ignore SIGTERM while loading: its whole group is killed.
            os.killpg(pv.pid, signal.SIGKILL)
        pv.wait()
        log.close()
    return took, peak / 1024, why


def child(args):
    """Inside xvfb-run: opens each dump and checks the bounds."""
    figures, failures = [], []
    for dump in args.dumps:
        name = os.path.splitext(os.path.basename(dump))[0]
        screenshot = os.path.join(args.keep or os.path.dirname(dump), 'pulseview-%s.png' % name)
        took, peak, why = open_in_pulseview(dump, os.path.dirname(dump), args.seconds, args.megabytes, screenshot)
        size = os.path.getsize(dump)
        figures.append('%s (%d bytes): %.1f s, %d MiB peak' % (name, size, took, peak))
        if args.keep:
            print(figures[-1] + ('' if why is None else ': ' + why))
        if why is not None:
            failures.append('PulseView on the dump of %s: %s' % (name, why))
        elif trace_pixels(screenshot) < 500:
            failures.append('the screenshot of PulseView on the dump of %s shows no logic traces' % name)
    if failures:
        fail('; '.join(failures))
    print('PulseView opened ' + '; '.join(figures))


def main():
    p = argparse.ArgumentParser()
    p.add_argument('sim')
    p.add_argument('--seconds', type=float, default=20)
    p.add_argument('--megabytes', type=int, default=1024)
    p.add_argument('--keep', default=None)
    p.add_argument('--child', dest='dumps', nargs='+', default=None)
    args = p.parse_args()
    if args.dumps:
        child(args)
        return
    for program, package in (('pulseview', 'pulseview'), ('xvfb-run', 'xvfb'), ('xauth', 'xauth'),
                             ('scrot', 'scrot')):
        if shutil.which(program) is None:
            print('%s is not installed (Debian package %s): skipped' % (program, package))
            sys.exit(77)
    if args.keep:
        os.makedirs(args.keep, exist_ok=True)
        args.keep = os.path.abspath(args.keep)
    with tempfile.TemporaryDirectory() as scratch:
        dumps = [simulate(args.sim, scratch, 'pwr-on', 'pwr', 'on')]
        image = os.path.join(scratch, 'image.bin')
        with open(image, 'wb') as f:
            f.write(bytes((i * 7 + i // 256) & 255 for i in range(65536)))
        dumps.append(simulate(args.sim, scratch, 'write-64k', 'write', '0', '65536', image))
        command = ['xvfb-run', '-a', '-s', '-screen 0 %dx%dx24' % SCREEN, sys.executable, os.path.abspath(__file__),
                   args.sim, '--seconds', str(args.seconds), '--megabytes', str(args.megabytes),
                   '--child'] + dumps
        if args.keep:
            command[-len(dumps) - 1:-len(dumps) - 1] = ['--keep', args.keep]
        done = subprocess.run(command, stdin=subprocess.DEVNULL)
        sys.exit(done.returncode)


if __name__ == '__main__':
    main()
