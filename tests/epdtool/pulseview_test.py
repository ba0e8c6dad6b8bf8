#!/usr/bin/env python3
"""PulseView opens the simulator's dumps as they come, under Xvfb.

    pulseview_test.py <epdtool-sim> [--decoders DIR] [--seconds S] [--megabytes M] [--keep DIR]

The dumps of `epdtool-sim pwr on` and of a 64 KiB `write` are each opened
with `pulseview -i dump.vcd -I vcd` on a virtual display of the test's own
(Xvfb picks a free number and says which).  PulseView has loaded a file once it logs how long the
acquisition took and has drawn it (a moment without processor time; a
PulseView that logs no such line: a longer one); it must get there within S
seconds (default 20) and within M MiB of resident memory (default 1024), and
then still be running.  A screenshot of the
window is taken (scrot) and must show the traces; --keep DIR keeps the
screenshots and prints the figures measured.

With --decoders DIR (where sigrok/epd_host_bus is), the dump of `pwr on` is
opened again as the README says, with the session setup of scripts/vcd_pvs.py
(the host bus decoder stacked on the lines of the same names, the view
zoomed to the work) and loaded from the time stamp `vcd_pvs.py --skip`
gives, and so is the dump of one flash command (the write enable before a
16-byte write's erase): each screenshot must show the decoder's register
rows, the command's its flash row too.  scripts/readme_pictures.sh takes the
README's picture from there (pulseview-bus.png).  PulseView is killed as soon as
a bound is passed, so a dump it cannot open costs at most the bound.

Exits 77 (skipped) when pulseview, Xvfb or scrot is not installed.
"""
import argparse
import collections
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
import x_display  # noqa: E402  (beside this test)

SCREEN = (1600, 1000)
# The decoder's channels, each mapped to the dump's line of the same name.
DECODER_CHANNELS = ['D%d' % i for i in range(16)] + ['HDC', 'HRDY', 'HCS#', 'HRD#', 'HWR#', 'SPI_CS#']
# PulseView's colours of the decoder's annotation classes that the rows must
# show: the flash command, a register write, a register read.
ANNOTATION_COLOURS = {'flash': (0xe6, 0xdc, 0x6e), 'register write': (0xe6, 0x6e, 0xb4),
                      'register read': (0xe6, 0x96, 0x6e)}
# The annotations each decoded view must show where not all of those: `pwr
# on` sends no flash command.
ANNOTATIONS_SHOWN = {'pwr-on-work': ('register write', 'register read')}
ZOOM = 32e-9  # seconds a pixel for the flash command: its 45 us across the screen, the decoder's rows in full words
IDLE = 1.5  # seconds without processor time that mean the load is done
DRAWN = 0.3  # seconds without processor time after the load that mean it is drawn
LOADED = b'Acquisition took'  # PulseView's log line at the end of a load
POLL = 0.1


def fail(message):
    print('FAILED: ' + message)
    sys.exit(1)


def simulate(sim, scratch, name, *args, window=None):
    """The dump of one run of the simulator in the scratch folder (narrowed to
    the EPDSIM_WINDOW `window`), on a new flash; returns its path."""
    env = {k: v for k, v in os.environ.items() if not k.startswith('EPDSIM_')}
    env.update(EPDSIM_FLASH=os.path.join(scratch, name + '.bin'), EPDSIM_VCD=os.path.join(scratch, name + '.vcd'))
    if window:
        env['EPDSIM_WINDOW'] = window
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


def write_decoder_setup(dump, path, scale=None):
    """The session setup of scripts/vcd_pvs.py for the dump (the host bus
    decoder stacked on the lines of its channels' names, the view zoomed to
    the work, or to `scale` seconds a pixel), the first trace whole under
    the ruler, and the time stamp to load the dump from beside it (.skip)."""
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'scripts', 'vcd_pvs.py')
    for args, out in (([dump], path), (['--skip', dump], path + '.skip')):
        done = subprocess.run([sys.executable, script] + args, capture_output=True)
        if done.returncode != 0:
            fail('vcd_pvs.py %s: status %d: %s' %
                 (' '.join(args), done.returncode, done.stderr.decode(errors='replace')))
        with open(out, 'wb') as f:
            f.write(done.stdout)
    with open(path) as f:
        text = f.read()
    if scale:
        text = re.sub(r'(?m)^scale=.*$', 'scale=%g' % scale, text)
    with open(path, 'w') as f:
        f.write(text + 'v_offset=-14\n')  # [view0] is the file's last section


def colours(path):
    """How many pixels of each colour (its RGB bytes) a binary PPM picture (scrot's, P6, 8 bits) has."""
    with open(path, 'rb') as f:
        data = f.read()
    fields, pos = [], 0
    while len(fields) < 4:  # P6, width, height, maximum; '#' starts a comment
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b'#':
            pos = data.index(b'\n', pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    if fields[0] != b'P6' or fields[3] != b'255':
        fail('%s is not an 8-bit binary PPM picture' % path)
    pixels = data[pos + 1:pos + 1 + int(fields[1]) * int(fields[2]) * 3]
    return collections.Counter(pixels[i:i + 3] for i in range(0, len(pixels), 3))


def trace_pixels(counts):
    """How many pixels of a screenshot (its colours()) are in PulseView's
    colours for a logic trace: the green of a high level and the red of a low one."""
    return sum(n for (r, g, b), n in counts.items() if (g > 120 and r < 60 and b < 60) or (r > 120 and g < 40 and b < 40))


def annotation_pixels(counts):
    """How many pixels of a screenshot (its colours()) are in each of ANNOTATION_COLOURS."""
    return {what: counts.get(bytes(rgb), 0) for what, rgb in ANNOTATION_COLOURS.items()}


def open_in_pulseview(dump, scratch, seconds, megabytes, screenshots, setup=None, decoders=None, input_format='vcd'):
    """Runs PulseView on the dump (with the session setup file `setup`, its
    decoders from the folder `decoders`) until it is idle or passes a bound,
    and takes a screenshot into each path of `screenshots` (a PPM, a PNG);
    returns (seconds to idle, peak MiB, why it stopped or None)."""
    home = tempfile.mkdtemp(dir=scratch)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, '.config'),
               XDG_RUNTIME_DIR=home, XDG_CACHE_HOME=os.path.join(home, '.cache'))
    # -D: no session of an earlier start is restored (the HOME is new anyway).
    command = ['pulseview', '-D', '-i', dump, '-I', input_format]
    if setup:
        # The window fills the screen (Qt's -geometry), its traces low, so
        # that the 24 lines and the decoder's rows fit.
        command[1:1] = ['-geometry', '%dx%d+0+0' % SCREEN]
        command += ['-s', setup]
        env['SIGROKDECODE_DIR'] = decoders
        os.makedirs(os.path.join(home, '.config', 'sigrok'))
        with open(os.path.join(home, '.config', 'sigrok', 'PulseView.conf'), 'w') as f:
            f.write('[Settings]\nView_DefaultLogicHeight=14\nView_ColoredBG=false\n')
    log_path = os.path.join(home, 'pulseview.log')
    log = open(log_path, 'wb')
    pv = subprocess.Popen(command, env=env, stdout=log, stderr=log, stdin=subprocess.DEVNULL, start_new_session=True)
    start = time.monotonic()
    peak, last_ticks, last_change, why, loaded = 0, 0, start, None, False
    try:
        while True:
            time.sleep(POLL)
            now = time.monotonic()
            if pv.poll() is not None:
                log.flush()
                with open(log_path, 'rb') as f:
                    said = f.read().decode(errors='replace').strip().splitlines()[-8:]
                why = 'PulseView exited with status %d; its log ends:\n  %s' % (pv.returncode, '\n  '.join(said))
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
        for path in screenshots:
            shot = subprocess.run(['scrot', '--overwrite', path], env=env, capture_output=True)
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
    """On the virtual display: opens each dump (NAME.vcd, or NAME.vcd+SETUP.pvs: with
    that session setup, from the time stamp its .skip file gives) and checks
    the bounds."""
    figures, failures = [], []
    for opening in args.dumps:
        dump, _, setup = opening.partition('+')
        name = os.path.splitext(os.path.basename(setup or dump))[0]
        screenshot = os.path.join(os.path.dirname(dump), 'pulseview-%s.ppm' % name)
        screenshots = [screenshot] + ([os.path.join(args.keep, 'pulseview-%s.png' % name)] if args.keep else [])
        input_format = 'vcd'
        if setup:
            with open(setup + '.skip') as f:
                input_format = 'vcd:skip=%d' % int(f.read())
        took, peak, why = open_in_pulseview(dump, os.path.dirname(dump), args.seconds, args.megabytes, screenshots,
                                            setup or None, args.decoders, input_format)
        if why is not None and why.startswith('PulseView exited with status -'):
            # PulseView 0.4.2 has once aborted (SIGABRT) while loading on a
            # machine loaded by a whole test run, a crash no later run under
            # load has shown again: said here, and opened once more.
            print('%s: %s; opened again' % (name, why))
            took, peak, why = open_in_pulseview(dump, os.path.dirname(dump), args.seconds, args.megabytes,
                                                screenshots, setup or None, args.decoders, input_format)
        size = os.path.getsize(dump)
        figures.append('%s (%d bytes%s): %.1f s, %d MiB peak' % (name, size, ', ' + input_format if setup else '',
                                                                took, peak))
        if args.keep:
            print(figures[-1] + ('' if why is None else ': ' + why))
        if why is not None:
            failures.append('PulseView on the dump of %s: %s' % (name, why))
            continue
        counts = colours(screenshot)
        if trace_pixels(counts) < 500:
            failures.append('the screenshot of PulseView on the dump of %s shows no logic traces' % name)
        elif setup:
            wanted = ANNOTATIONS_SHOWN.get(name, ANNOTATION_COLOURS)
            missing = [what for what, count in annotation_pixels(counts).items() if count < 500 and what in wanted]
            if missing:
                failures.append('the screenshot of PulseView on the dump of %s with the host bus decoder shows no %s '
                                'annotations' % (name, ', '.join(missing)))
    if failures:
        fail('; '.join(failures))
    print('PulseView opened ' + '; '.join(figures))


def main():
    p = argparse.ArgumentParser()
    p.add_argument('sim')
    p.add_argument('--seconds', type=float, default=20)
    p.add_argument('--megabytes', type=int, default=1024)
    p.add_argument('--keep', default=None)
    p.add_argument('--decoders', default=None)
    p.add_argument('--child', dest='dumps', nargs='+', default=None)
    args = p.parse_args()
    if args.dumps:
        child(args)
        return
    for program, package in (('pulseview', 'pulseview'), ('Xvfb', 'xvfb'), ('scrot', 'scrot')):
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
        if args.decoders:
            args.decoders = os.path.abspath(args.decoders)
            bus = simulate(args.sim, scratch, 'bus', 'write', '0', '16', image, window='cmd:4..cmd:4')
            # The work of `pwr on` with the decoder, and the one flash command.
            # (The work of a 64 KiB write, its 2.7 million words, takes the
            # decoder in PulseView longer than these bounds.)
            for dump, setup, scale in ((dumps[0], 'pwr-on-work.pvs', None), (bus, 'bus.pvs', ZOOM)):
                write_decoder_setup(dump, os.path.join(scratch, setup), scale)
                dumps.append(dump + '+' + os.path.join(scratch, setup))
        command = [sys.executable, os.path.abspath(__file__), args.sim, '--seconds', str(args.seconds),
                   '--megabytes', str(args.megabytes), '--child'] + dumps
        if args.decoders:
            command[-len(dumps) - 1:-len(dumps) - 1] = ['--decoders', args.decoders]
        if args.keep:
            command[-len(dumps) - 1:-len(dumps) - 1] = ['--keep', args.keep]
        server, display = x_display.start(*SCREEN)
        try:
            done = subprocess.run(command, stdin=subprocess.DEVNULL, env=dict(os.environ, DISPLAY=display))
        finally:
            server.terminate()
            server.wait()
        sys.exit(done.returncode)


if __name__ == '__main__':
    main()
