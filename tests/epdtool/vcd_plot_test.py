#!/usr/bin/env python3
"""scripts/vcd_plot.py on dumps the simulator writes, and its refusals.

    vcd_plot_test.py <vcd_plot.py> <epdtool-sim>
"""
import importlib.util
import os
import re
import subprocess
import sys
import tempfile
import unittest

PLOT = SIM = None
vp = None  # the script under test, imported for its font and its reading of dumps
STRETCH = ['--from', '15.0001', '--to', '15.0003']
STEP = 100e-9  # seconds a time step of the model's dump


def simulate(scratch, name, window=None, trace=False):
    """A dump of a short read of the maker data sector (every wire changes in
    it) on a fresh flash, narrowed to `window`.  The whole dump is drawn too:
    it stays small."""
    env = {k: v for k, v in os.environ.items() if not k.startswith('EPDSIM_')}
    env.update(EPDSIM_FLASH=os.path.join(scratch, name + '.bin'), EPDSIM_VCD=os.path.join(scratch, name + '.vcd'))
    if window:
        env['EPDSIM_WINDOW'] = window
    if trace:
        env['EPDSIM_TRACE'] = os.path.join(scratch, name + '.trace')
    subprocess.run([SIM, 'read', '0x70000', '64', name + '.out'], env=env, cwd=scratch, check=True,
                   stdout=subprocess.DEVNULL)
    return env['EPDSIM_VCD']


def as_vector(bits_vcd, vector_vcd):
    """Rewrites a dump with the data port as wires D0..D15 in the scope DATA
    into one with the port as the 16-bit vector DATA, its other form (its
    identifier code `{D`, which the model's one-character codes never are)."""
    codes, value, moved = {}, 0, False
    with open(bits_vcd) as f, open(vector_vcd, 'w') as out:
        in_data = False
        for line in f:
            words = line.split()
            if words[:3] == ['$scope', 'module', 'DATA']:
                in_data = True
                out.write('$var wire 16 {D DATA [15:0] $end\n')
            elif in_data and words[:1] == ['$var']:
                codes[words[3]] = int(words[4][1:])
            elif in_data and words[:1] == ['$upscope']:
                in_data = False
            elif line[:1] in '01' and line[1:].strip() in codes:
                bit = codes[line[1:].strip()]
                value = value | 1 << bit if line[0] == '1' else value & ~(1 << bit)
                moved = True
            else:
                if moved and line[:1] in '#$':
                    out.write('b{:016b} {{D\n'.format(value))
                    moved = False
                out.write(line)
    return vector_vcd


def rebased(vcd, out, timescale, factor):
    """The dump with its time stamps multiplied by `factor` under another
    $timescale: the same run at a finer time base."""
    with open(vcd) as f, open(out, 'w') as o:
        for line in f:
            if line.startswith('$timescale'):
                line = '$timescale %s $end\n' % timescale
            elif line.startswith('#'):
                line = '#%d\n' % (int(line[1:]) * factor)
            o.write(line)
    return out


def row_of(px, name):
    """The y of the label of the row `name`, left of the traces; None when the picture has no such row."""
    found = [y for x, y in find_text(px, name) if x < vp.LEFT]
    return found[0] if len(found) == 1 else None


def falling_edges(px, top):
    """How many times the one-bit row whose top is at `top` goes from high to low."""
    high, low = px[top], px[top + 18]
    levels = [1 if high[x] == 0 else 0 if low[x] == 0 else None for x in range(vp.LEFT, len(high))]
    levels = [v for v in levels if v is not None]
    return sum(1 for a, b in zip(levels, levels[1:]) if a == 1 and b == 0)


def dump_changes(vcd, name, t0, t1):
    """The values that the one-bit wire `name` takes in [t0, t1), in steps of the dump, from its text."""
    with open(vcd) as f:
        text = f.read()
    code = re.search(r'\$var wire 1 (\S+) %s \$end' % re.escape(name), text).group(1)
    now, values = 0, []
    for line in text.split('$enddefinitions', 1)[1].splitlines():
        if line.startswith('#'):
            now = int(line[1:])
        elif line[1:] == code and t0 < now < t1:
            values.append(int(line[0]))
    return values


def port_values(vcd, t0, t1):
    """The values the data port (wires D0..D15) holds in the steps [t0, t1),
    each once per stretch it is held, from the dump's text."""
    with open(vcd) as f:
        text = f.read()
    bit_of = {m[1]: int(m[2]) for m in re.finditer(r'\$var wire 1 (\S+) D(\d+) \$end', text)}
    now, value, values = 0, 0, []

    def held(at):
        if at < t1 and (not values or values[-1] != value):
            values.append(value)

    for line in text.split('$enddefinitions', 1)[1].splitlines():
        if line.startswith('#'):
            new = int(line[1:])
            if new > now and now >= t0:
                held(now)
            elif new > t0 > now:
                held(t0)
            now = new
        elif line[1:] in bit_of:
            bit = 1 << bit_of[line[1:]]
            value = value | bit if line[0] == '1' else value & ~bit
    if now < t1:
        held(max(now, t0))
    return ['0x%04x' % v for v in values]


def bitmap(label):
    """The 7 rows of the label as the script writes it: '1' for a black pixel."""
    return [''.join(vp.FONT[ch][5 * r:5 * r + 5] + '0' for ch in label)[:-1] for r in range(7)]


def find_text(px, label):
    """(x, y) of every place the picture shows the label, black on white."""
    rows = [''.join('1' if v == 0 else '0' for v in row) for row in px]
    want, found = bitmap(label), []
    for y in range(len(rows) - 6):
        x = rows[y].find(want[0])
        while x >= 0:
            if all(rows[y + r][x:x + len(want[r])] == want[r] for r in range(1, 7)):
                found.append((x, y))
            x = rows[y].find(want[0], x + 1)
    return found


def vp_png(px, scratch):
    """The bytes of the PNG that the script writes for the picture `px`."""
    path = os.path.join(scratch, 'written.png')
    vp.write_png(path, px)
    with open(path, 'rb') as f:
        return f.read()


def readme_example(readme, picture):
    """The commands of the README's example just before the picture docs/<picture>."""
    with open(readme) as f:
        text = f.read()
    at = text.index('](docs/%s)' % picture)
    block = re.findall(r'<!-- example -->\n```sh\n(.*?)```', text[:at], re.S)
    return block[-1]


class vcd_plot(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._dir = tempfile.TemporaryDirectory()
        cls.scratch = cls._dir.name
        cls.full = simulate(cls.scratch, 'full', trace=True)
        cls.window = simulate(cls.scratch, 'window', '15000100us..15000300us')

    @classmethod
    def tearDownClass(cls):
        cls._dir.cleanup()

    def assertSamePicture(self, got, want, what=''):
        """Pictures compared row by row: a difference names its first row and
        column (unittest's diff of two pictures takes minutes)."""
        self.assertIsNotNone(got, what)
        self.assertIsNotNone(want, what)
        if got == want:
            return
        if isinstance(got, bytes) or len(got) != len(want):
            self.fail('%s: the pictures differ (%d and %d %s)' % (what, len(got), len(want),
                                                                  'bytes' if isinstance(got, bytes) else 'rows'))
        y = next(y for y in range(len(got)) if got[y] != want[y])
        x = next(x for x in range(len(got[y])) if got[y][x] != want[y][x])
        self.fail('%s: the pictures differ first at row %d, column %d' % (what, y, x))

    def plot(self, vcd, *options):
        png = os.path.join(self.scratch, 'out.png')
        if os.path.exists(png):
            os.remove(png)
        run = subprocess.run([sys.executable, PLOT, vcd, png] + list(options), capture_output=True, text=True)
        picture = None
        if os.path.exists(png):
            with open(png, 'rb') as f:
                picture = f.read()
        return run, picture

    def test_a_windowed_dump_draws_its_stretch_as_the_full_dump_does(self):
        run, from_full = self.plot(self.full, *STRETCH)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertTrue(from_full.startswith(b'\x89PNG\r\n\x1a\n'))
        run, from_window = self.plot(self.window, *STRETCH)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertSamePicture(from_window, from_full, 'window and full dump')
        # The picture shows the stretch: another one looks different.
        _, later = self.plot(self.full, '--from', '15.0002', '--to', '15.0004')
        self.assertNotEqual(later, from_full)

    def test_the_data_wires_draw_as_the_one_16_bit_port(self):
        vector = as_vector(self.full, os.path.join(self.scratch, 'vector.vcd'))
        with open(vector) as f:
            declarations = f.read().split('$enddefinitions')[0]
        self.assertIn('$var wire 16 {D DATA [15:0] $end', declarations)
        self.assertNotIn('D0', declarations)
        for stretch in (STRETCH, []):
            with self.subTest(stretch=stretch):
                run, from_bits = self.plot(self.full, *stretch)
                self.assertEqual(run.returncode, 0, run.stderr)
                run, from_vector = self.plot(vector, *stretch)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertSamePicture(from_bits, from_vector, 'wires and vector')

    def test_refusals_are_one_line_without_a_picture(self):
        garbled = os.path.join(self.scratch, 'garbled.vcd')
        with open(self.full) as f:
            head = ''.join(f.readline() for _ in range(40))
        with open(garbled, 'w') as f:
            f.write(head + 'b01x0 &\n')
        cut = os.path.join(self.scratch, 'cut.vcd')
        with open(cut, 'w') as f:
            f.write(head + 'b0101\n')
        headless = os.path.join(self.scratch, 'headless.vcd')
        with open(headless, 'w') as f:
            f.write('#0\n1!\n')
        cases = [
            ([self.full] + ['--from', '15.0003', '--to', '15.0001'], 'is later than --to'),
            ([os.path.join(self.scratch, 'missing.vcd')], 'missing.vcd: No such file or directory'),
            ([garbled], 'garbled.vcd: line \\d+ after the declarations is not a value change: b01x0 &'),
            ([cut], 'cut.vcd: the dump ends inside a value change'),
            ([headless], 'headless.vcd: no \\$enddefinitions'),
            ([self.window, '--to', '15.00001'], 'nothing to draw'),
            ([self.window, '--lines', 'DATA,HCS'], 'window.vcd: no line HCS in the dump \\(it has HDC, HRDY, HCS#, '),
        ]
        for args, message in cases:
            with self.subTest(args=args[1:] or args[0]):
                run, picture = self.plot(args[0], *args[1:])
                self.assertNotEqual(run.returncode, 0)
                self.assertIsNone(picture)
                self.assertNotIn('Traceback', run.stderr)
                last = run.stderr.splitlines()[-1]
                self.assertRegex(last, '^vcd_plot.py: .*' + message)
                if '--from' not in args:
                    self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)

    def test_each_script_answers_version_and_help_with_status_0(self):
        # The scripts beside vcd_plot.py say the project's version, as epdtool-sim does.
        sim_version = subprocess.run([SIM, '--version'], capture_output=True, text=True).stdout.split()[-1]
        for script in ('vcd_plot.py', 'vcd_gtkw.py', 'vcd_pvs.py'):
            path = os.path.join(os.path.dirname(os.path.abspath(PLOT)), script)
            for option, printed in (('--version', '%s %s\n' % (script, sim_version)), ('--help', 'usage: ' + script)):
                with self.subTest(script=script, option=option):
                    run = subprocess.run([sys.executable, path, option], capture_output=True, text=True)
                    self.assertEqual((run.returncode, run.stderr), (0, ''))
                    self.assertTrue(run.stdout.startswith(printed), run.stdout)

    def test_the_view_starts_at_the_work_after_the_bring_ups_last_pause(self):
        # The trace's first line after the bring-up's last sleep is the first bus access of the work.
        with open(self.full[:-4] + '.trace') as f:
            lines = f.read().splitlines()
        last_sleep = max(i for i, line in enumerate(lines) if ' sleep ' in line)
        work = float(lines[last_sleep + 1].split()[0])
        self.assertEqual(vp.work_start(self.full), round(work / STEP))
        self.assertIsNone(vp.work_start(self.window))  # no bring-up in it: drawn from its start
        default = self.draw(self.full)
        self.assertSamePicture(default, self.draw(self.full, work), 'default and --from the work')
        self.assertNotEqual(default, self.draw(self.full, bring_up=True))
        self.assertSamePicture(self.draw(self.full, bring_up=True), self.draw(self.full, 0.0), '--bring-up')
        self.assertTrue(find_text(default, '%.6f s' % work))
        self.assertSamePicture(self.draw(self.window), self.draw(self.window, 15.0001), 'a window from its start')
        # From the command line too.
        run, picture = self.plot(self.full, '--bring-up')
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertTrue(find_text(self.draw(self.full, bring_up=True), '0.000000 s'))

    def test_the_time_base_is_read_from_the_dump(self):
        # The same run at a finer time base draws the same picture from the same times.
        with open(self.full) as f:
            self.assertIn('$timescale 100ns $end', f.read(4096))
        reference = self.draw(self.full, 15.0001, 15.0003)
        for scale, factor in (('10 ns', 10), ('1ns', 100)):
            with self.subTest(timescale=scale):
                fine = rebased(self.full, os.path.join(self.scratch, 'fine.vcd'), scale, factor)
                self.assertSamePicture(self.draw(fine, 15.0001, 15.0003), reference, scale)
                self.assertEqual(vp.work_start(fine), vp.work_start(self.full) * factor)

    def test_time_axis_ticks_scale_their_unit_from_the_start(self):
        cases = [  # (from, to): labels shown, labels not shown
            ((15.000021, 15.000045), ['15.000021 s', '+5 us', '+10 us', '+20 us'], ['+25 us']),
            ((15.0001, 15.0003), ['15.000100 s', '+20 us', '+100 us', '+180 us'], ['+1 ms']),
            ((15.0, 15.004), ['15.000000 s', '+0.5 ms', '+1 ms', '+3.5 ms'], ['+500 us']),
            ((0.0, 16.0), ['0.000000 s', '+2 s', '+14 s'], ['+2000 ms']),
        ]
        for (t0, t1), shown, absent in cases:
            with self.subTest(stretch=(t0, t1)):
                px = self.draw(self.full, t0, t1)
                for label in shown:
                    self.assertTrue(find_text(px, label), label)
                for label in absent:
                    self.assertFalse(find_text(px, label), label)

    def test_bus_values_in_padded_hex_in_their_cell_or_above_it(self):
        # The PLL set-up: command 0x0011, register 0x0010, value 0x0003, then 0x0012 = 0x5949.
        wide = self.draw(self.full, 15.000021, 15.000045)
        narrower = self.draw(self.full, 15.000021, 15.000085)
        data_row = [y for x, y in find_text(wide, 'DATA') if x < vp.LEFT]
        self.assertEqual(len(data_row), 1)
        in_cell = data_row[0]
        for label in ('0x0011', '0x0010', '0x0003', '0x0012', '0x5949'):
            with self.subTest(label=label):
                self.assertIn(in_cell, [y for _, y in find_text(wide, label)])
        # Narrower: the short register numbers' cells get their value above the bus.
        for label in ('0x0010', '0x0012'):
            with self.subTest(label=label):
                above = [y for _, y in find_text(narrower, label)]
                self.assertTrue(above, 'no %s above the narrow cells' % label)
                self.assertTrue(any(y < in_cell - 6 for y in above), above)
        self.assertIn(in_cell, [y for _, y in find_text(narrower, '0x5949')])
        self.assertFalse(find_text(wide, '0x11'))  # padded to the port's 16 bits

    def test_every_value_is_written_legibly_or_counted(self):
        # The values the port takes in each stretch, counted from the dump's
        # text: each is written (in its cell or above it) or counted in an
        # "N values" label, and no label overlaps another.
        cases = [(15.000021, 15.000045), (15.000021, 15.000085), (15.000021, 15.000221), (None, None),
                 (15.0001, 15.0003)]
        for t0, t1 in cases:
            with self.subTest(stretch=(t0, t1)):
                written = []
                text = vp.Plot.text
                try:
                    vp.Plot.text = lambda plot, x, y, s: (written.append((x, y, s)), text(plot, x, y, s))
                    self.draw(self.full, t0, t1)
                finally:
                    vp.Plot.text = text
                start = round(t0 / STEP) if t0 is not None else vp.work_start(self.full)
                end = round(t1 / STEP) if t1 is not None else vp.last_time(self.full)
                values = port_values(self.full, start, end)
                hex_labels = [s for _, _, s in written if re.fullmatch('0x[0-9a-f]{4}', s)]
                counted = sum(int(s.split()[0]) for _, _, s in written if s.endswith(' values'))
                self.assertEqual(len(hex_labels) + counted, len(values), written)
                self.assertEqual(sorted(hex_labels), sorted(v for v in values if v in hex_labels))
                # The time axis's labels are written apart, and left out where they would touch.
                labels = [(x, y, s) for x, y, s in written if not re.fullmatch(r'\+?[0-9.]+ (s|ms|us|ns)', s)]
                for i, (x, y, s) in enumerate(labels):
                    for u, v, r in labels[i + 1:]:
                        apart = x + 6 * len(s) - 1 <= u or u + 6 * len(r) - 1 <= x or y + 7 <= v or v + 7 <= y
                        self.assertTrue(apart, 'labels overlap: %s at %d,%d and %s at %d,%d' % (s, x, y, r, u, v))

    def test_renamed_data_lines_drawn_as_a_bus_with_bus(self):
        renamed = os.path.join(self.scratch, 'renamed.vcd')
        with open(self.full) as f, open(renamed, 'w') as g:
            g.write(re.sub(r'(\$var wire 1 \S+ )D(\d+) ', r'\1DB\2 ', f.read()))
        stretch = ['--from', '15.000021', '--to', '15.000045']
        run, as_bus = self.plot(renamed, *stretch, '--bus', 'DB')
        self.assertEqual(run.returncode, 0, run.stderr)
        px = self.draw(renamed, 15.000021, 15.000045, buses=['DB'])
        self.assertSamePicture(as_bus, vp_png(px, self.scratch), 'the command line')
        self.assertIsNotNone(row_of(px, 'DB'))
        self.assertIsNone(row_of(px, 'DB0'))
        self.assertTrue(find_text(px, '0x5949'))
        # Without --bus, sixteen one-bit rows and no value.
        apart = self.draw(renamed, 15.000021, 15.000045)
        self.assertIsNotNone(row_of(apart, 'DB15'))
        self.assertFalse(find_text(apart, '0x5949'))

    def draw(self, vcd, t0=None, t1=None, bring_up=False, lines=None, buses=()):
        return vp.draw(vcd, t0, t1, bring_up, lines, buses)

    def test_the_rows_are_the_lines_with_the_strobes_above_the_data_port(self):
        t0, t1 = 15.000021, 15.000045
        cases = [  # lines asked for, rows drawn from the top, rows left out
            (None, ['RESET', 'HDC', 'HRDY', 'HRD#', 'HWR#', 'DATA', 'SPI_CS#', 'FLASH_WIP'], ['HCS#']),
            ('DATA,HCS#,HWR#', ['HCS#', 'HWR#', 'DATA'], ['RESET', 'HDC', 'HRDY', 'HRD#', 'SPI_CS#']),
            ('FLASH_WIP,SPI_CS#', ['SPI_CS#', 'FLASH_WIP'], ['DATA', 'HWR#']),
        ]
        for lines, drawn, left_out in cases:
            with self.subTest(lines=lines):
                px = self.draw(self.full, t0, t1, lines=lines and lines.split(','))
                tops = [row_of(px, name) for name in drawn]
                self.assertNotIn(None, tops)
                self.assertEqual(tops, sorted(tops))
                for name in left_out:
                    self.assertIsNone(row_of(px, name), name)
                run, picture = self.plot(self.full, '--from', str(t0), '--to', str(t1),
                                         *(['--lines', lines] if lines else []))
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertSamePicture(picture, vp_png(px, self.scratch), 'the command line')
        # Every write is one pulse of HWR# (equal words in a row too), on the row just above the data port.
        px = self.draw(self.full, t0, t1)
        strobe, data = row_of(px, 'HWR#'), row_of(px, 'DATA')
        self.assertEqual(data - strobe, vp.ROW + vp.LANE * vp.LANES)
        low = dump_changes(self.full, 'HWR#', round(t0 / STEP), round(t1 / STEP)).count(0)
        self.assertGreaterEqual(low, 4)
        self.assertEqual(falling_edges(px, strobe - 6), low)
        self.assertEqual(falling_edges(px, row_of(px, 'HRD#') - 6), 0)  # nothing is read there

    def test_the_readme_picture_is_what_its_example_draws(self):
        top = os.path.dirname(os.path.dirname(os.path.abspath(PLOT)))
        commands = readme_example(os.path.join(top, 'README.md'), 'waveform.png')
        folder = tempfile.mkdtemp(dir=self.scratch)
        env = {k: v for k, v in os.environ.items() if not k.startswith('EPDSIM_')}
        env['PATH'] = os.pathsep.join([os.path.dirname(os.path.abspath(SIM)), os.path.dirname(os.path.abspath(PLOT)),
                                       env.get('PATH', '/usr/bin:/bin')])
        subprocess.run(['bash', '-e', '-c', commands], cwd=folder, env=env, check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(folder, 'waveform.png'), 'rb') as f, open(os.path.join(top, 'docs', 'waveform.png'),
                                                                           'rb') as g:
            self.assertTrue(f.read() == g.read(),
                            'docs/waveform.png is not what the README example draws: scripts/readme_pictures.sh')


if __name__ == '__main__':
    PLOT, SIM = sys.argv[1], sys.argv[2]
    sys.dont_write_bytecode = True  # nothing written into the source tree
    module_source = importlib.util.spec_from_file_location('vcd_plot', PLOT)
    vp = importlib.util.module_from_spec(module_source)
    module_source.loader.exec_module(vp)
    unittest.main(argv=sys.argv[:1])
