"""A virtual display of the test's own, for the viewers' tests: Xvfb picks a
free number and says which one on a pipe, so that two runs of the suite
never share a display."""
import os
import subprocess


def start(width=1600, height=1000):
    """(the server, its DISPLAY); SystemExit with a FAILED line when Xvfb
    ends without a display."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(['Xvfb', '-displayfd', str(write_end), '-screen', '0', '%dx%dx24' % (width, height),
                               '-nolisten', 'tcp'], pass_fds=(write_end,), stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b''
    while not number.endswith(b'\n'):
        got = os.read(read_end, 16)
        if not got:
            server.kill()
            os.close(read_end)
            print('FAILED: Xvfb ended without a display (status %s)' % server.wait())
            raise SystemExit(1)
        number += got
    os.close(read_end)
    return server, ':' + number.decode().strip()
