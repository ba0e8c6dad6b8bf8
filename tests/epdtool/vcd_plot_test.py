#!/usr/bin/env python3
"""scripts/vcd_plot.py on dumps the simulator writes, and its refusals.

    vcd_plot_test.py <vcd_plot.py> <epdtool-sim>
"""
import os
import subprocess
import sys
import tempfile
import unittest

PLOT = SIM = None
STRETCH = ['--from', '15.0001', '--to', '15.0003']


def simulate(scratch, name, window=None):
    """A dump of a short read of the maker data sector (every wire changes in
    it) on a fresh flash, narrowed to `window`.  The whole dump is drawn too:
    it stays small."""
    env = {k: v for k, v in os.environ.items() if not k.startswith('EPDSIM_')}
    env.update(EPDSIM_FLASH=os.path.join(scratch, name + '.bin'), EPDSIM_VCD=os.path.join(scratch, name + '.vcd'))
    if window:
        env['EPDSIM_WINDOW'] = window
    subprocess.run([SIM, 'read', '0x70000', '64', name + '.out'], env=env, cwd=scratch, check=True,
                   stdout=subprocess.DEVNULL)
    return env['EPDSIM_VCD']


def as_vector(bits_vcd, vector_vcd):
    """Rewrites a dump with the data port as wires D0..D15 in the scope DATA
    into one with the port as the 16-bit vector DATA, its other form."""
    codes, value, moved = {}, 0, False
    with open(bits_vcd) as f, open(vector_vcd, 'w') as out:
        in_data = False
        for line in f:
            words = line.split()
            if words[:3] == ['$scope', 'module', 'DATA']:
                in_data = True
                out.write('$var wire 16 @ DATA [15:0] $end\n')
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
                    out.write('b{:016b} @\n'.format(value))
                    moved = False
                out.write(line)
    return vector_vcd


class vcd_plot(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._dir = tempfile.TemporaryDirectory()
        cls.scratch = cls._dir.name
        cls.full = simulate(cls.scratch, 'full')
        cls.window = simulate(cls.scratch, 'window', '15000100us..15000300us')

    @classmethod
    def tearDownClass(cls):
        cls._dir.cleanup()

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
        self.assertEqual(from_window, from_full)
        # The picture shows the stretch: another one looks different.
        _, later = self.plot(self.full, '--from', '15.0002', '--to', '15.0004')
        self.assertNotEqual(later, from_full)

    def test_the_data_wires_draw_as_the_one_16_bit_port(self):
        vector = as_vector(self.full, os.path.join(self.scratch, 'vector.vcd'))
        with open(vector) as f:
            self.assertIn('$var wire 16 @ DATA [15:0] $end', f.read())
        for stretch in (STRETCH, []):
            with self.subTest(stretch=stretch):
                run, from_bits = self.plot(self.full, *stretch)
                self.assertEqual(run.returncode, 0, run.stderr)
                run, from_vector = self.plot(vector, *stretch)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(from_bits, from_vector)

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


if __name__ == '__main__':
    PLOT, SIM = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1])
