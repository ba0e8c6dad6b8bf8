##
## Protocol decoder for the e-paper controller's 16-bit host bus.
##
## This program is free software; you can redistribute it and/or modify
## it under the terms of the GNU General Public License as published by
## the Free Software Foundation; either version 2 of the License, or
## (at your option) any later version.
##

import sigrokdecode as srd

# Host commands, stored with HDC low.
CMD_READ_REG = 0x0010
CMD_WRITE_REG = 0x0011

# The registers that carry the flash and I2C transfers.
SPI_READ_DATA = 0x0200
SPI_WRITE_DATA = 0x0202
SPI_CHIP_SELECT = 0x0208
SPI_SHIFT_OUT = 0x0100  # write data 0x01nn sends byte nn; 0x0000 clocks one in
I2C_STATUS = 0x0218
I2C_COMMAND = 0x021A
I2C_DATA = 0x021E
I2C_BUSY = 0x0001
I2C_NAK = 0x0002
I2C_RECEIVE = 0x17

SECTOR_SIZE = 0x10000

# Flash opcodes: the trace's word, address bytes, dummy bytes, and what
# follows: 'data' (bytes counted), 'reply' (bytes shown) or None.
FLASH_COMMANDS = {
    0x02: ('program', 3, 0, 'data', 0),
    0x03: ('read', 3, 0, 'data', 0),
    0x04: ('write disable', 0, 0, None, 0),
    0x05: ('status', 0, 0, 'reply', 1),
    0x06: ('write enable', 0, 0, None, 0),
    0xAB: ('signature', 0, 3, 'reply', 1),
    0x9F: ('identification', 0, 0, 'reply', 3),
    0xD8: ('erase', 3, 0, None, 0),
}

DATA_LINES = 16
# Channel indices: D0-D15, then these.
HDC, HRDY, HCS, HRD, HWR, SPI_CS = range(DATA_LINES, DATA_LINES + 6)

# Annotation classes.
A_CMD_WR, A_DATA_WR, A_DATA_RD, A_REG_WR, A_REG_RD, A_FLASH, A_I2C, A_WAIT, A_WARNING, A_WIRING = range(10)

# The wiring is judged at the first register access, or after this many
# words with none.
CHECK_WORDS = 8
# Annotations held back at most, for the verdict or an I2C step's answer.
HOLD_LIMIT = 4096

MAP_ALL = ('map every line by name: -P epd_host_bus:D0=<channel>:...:D15=<channel>:HDC=<channel>:'
           'HRDY=<channel>:HCS#=<channel>:HRD#=<channel>:HWR#=<channel>')
# The signs of a capture wired otherwise than the decoder's channels: what
# each says, and how to map the channels.
WIRING_SIGNS = {
    'swapped strobes': ('HRD# and HWR# look swapped: a word read with HDC low where a command is written; '
                        'map them by name: -P epd_host_bus:HRD#=<read strobe>:HWR#=<write strobe>'),
    'strobes together': ('a channel looks missing or the lines out of order: HRD# and HWR# low at once; ' + MAP_ALL),
    'strobe without select': ('a channel looks missing or the lines out of order: a strobe while HCS# is high; ' +
                              MAP_ALL),
    'select without strobe': ('a channel looks missing or the lines out of order: HCS# low with no strobe; ' + MAP_ALL),
    'select never falls': ('HCS# looks missing: low through a whole register access; map it by name: '
                           '-P epd_host_bus:HCS#=<chip select>'),
    'no register access': ('the data lines or HDC look out of order: %d words and no register access; '
                           % CHECK_WORDS + MAP_ALL),
}


def data_channels():
    return tuple({'id': 'D%d' % i, 'name': 'D%d' % i, 'desc': 'Data line %d' % i} for i in range(DATA_LINES))


class Decoder(srd.Decoder):
    api_version = 3
    id = 'epd_host_bus'
    name = 'EPD host bus'
    longname = 'E-paper controller host bus'
    desc = 'The e-paper controller\'s 16-bit host bus: words, register accesses, flash and I2C transfers.'
    license = 'gplv2+'
    inputs = ['logic']
    outputs = []
    tags = ['Display', 'Embedded/industrial']
    channels = data_channels() + (
        {'id': 'HDC', 'name': 'HDC', 'desc': 'Data/command: low for a command word'},
        {'id': 'HRDY', 'name': 'HRDY', 'desc': 'Controller ready: low while it is busy'},
        {'id': 'HCS#', 'name': 'HCS#', 'desc': 'Bus chip select, active low'},
        {'id': 'HRD#', 'name': 'HRD#', 'desc': 'Read strobe, active low'},
        {'id': 'HWR#', 'name': 'HWR#', 'desc': 'Write strobe, active low'},
    )
    optional_channels = (
        {'id': 'SPI_CS#', 'name': 'SPI_CS#', 'desc': 'Flash chip select, active low'},
    )
    annotations = (
        ('cmd-write', 'Command written'),
        ('data-write', 'Data written'),
        ('data-read', 'Data read'),
        ('reg-write', 'Register write'),
        ('reg-read', 'Register read'),
        ('flash', 'Flash command'),
        ('i2c', 'I2C step'),
        ('hrdy-wait', 'HRDY wait'),
        ('warning', 'Warning'),
        ('wiring', 'Wiring'),
    )
    annotation_rows = (
        ('i2c', 'I2C', (A_I2C,)),
        ('flash', 'Flash', (A_FLASH,)),
        ('registers', 'Registers', (A_REG_WR, A_REG_RD)),
        ('words', 'Words', (A_CMD_WR, A_DATA_WR, A_DATA_RD)),
        ('warnings', 'Warnings', (A_WIRING, A_WAIT, A_WARNING)),
    )

    def __init__(self):
        self.reset()

    def reset(self):
        self.samplerate = None
        self.state = 'idle'      # of the register protocol
        self.command_ss = None   # where the register access began
        self.reg_number = None
        self.frame = None        # the open flash frame: [ss, [[out, in], ...]]
        self.last_transfer = None
        self.i2c_data = 0
        self.i2c_step = None     # [ss, command, byte, where its row goes in held]
        # Annotations held back, in order, while the wiring is being judged
        # or an I2C step awaits its answer: the I2C row goes right after the
        # command's register write, as the trace has it.
        self.held = []
        self.verdict = None      # the wiring: None while judged, then 'right' or a sign
        self.words = 0
        self.select_fell = False

    def metadata(self, key, value):
        if key == srd.SRD_CONF_SAMPLERATE:
            self.samplerate = value

    def start(self):
        self.out_ann = self.register(srd.OUTPUT_ANN)

    # libsigrokdecode 0.5 does not tell a decoder where the capture ends: what
    # is still held there (a capture too short for the verdict, an I2C step
    # with no answer) is not put out.
    def put_ann(self, ss, es, cls, texts):
        if self.held is None:
            self.put(ss, es, self.out_ann, [cls, texts])
            return
        self.held.append((ss, es, cls, texts))
        if len(self.held) > HOLD_LIMIT:
            self.end_i2c_step(es, None)
            self.judged(ss, es, 'right' if self.verdict is None else self.verdict)

    def release(self):
        """Puts out what was held once nothing is awaited any more."""
        if self.held is None or self.verdict is None or self.i2c_step is not None:
            return
        held, self.held = self.held, None
        for ss, es, cls, texts in held:
            self.put(ss, es, self.out_ann, [cls, texts])

    def judged(self, ss, es, verdict):
        """The wiring's verdict: a sign of a channel swapped or missing goes first."""
        if self.verdict is not None:
            return
        self.verdict = verdict
        if verdict != 'right':
            text = 'wiring: ' + WIRING_SIGNS[verdict]
            self.held.insert(0, (ss, es, A_WIRING, [text, 'wiring: ' + verdict, 'wiring']))
        self.release()

    def duration(self, samples):
        if not self.samplerate:
            return '%d samples' % samples
        us = samples * 1e6 / self.samplerate
        return '%.0f us' % us if us >= 1 else '%.3f us' % us

    # The words of the bus, one per strobe pulse.

    def word(self, ss, es, write, hdc, value, hrdy):
        self.words += 1
        if self.verdict is None:
            if not write and not hdc and self.state == 'idle':
                self.judged(ss, es, 'swapped strobes')
            elif self.words >= CHECK_WORDS:
                self.judged(ss, es, 'no register access')
        digits = '%04x' % value
        if write:
            if hdc:
                self.put_ann(ss, es, A_DATA_WR, ['data wr 0x' + digits, 'D 0x' + digits, digits])
            else:
                self.put_ann(ss, es, A_CMD_WR, ['cmd wr 0x' + digits, 'C 0x' + digits, digits])
            if not hrdy:
                self.put_ann(ss, es, A_WARNING, ['word 0x%s written while HRDY is low' % digits, 'busy', 'B'])
        else:
            self.put_ann(ss, es, A_DATA_RD, ['data rd 0x' + digits, 'R 0x' + digits, digits])
        self.protocol(ss, es, write, hdc, value)

    def refuse(self, ss, es, text):
        self.put_ann(ss, es, A_WARNING, [text, 'refused', '!'])
        self.state = 'idle'

    # The register protocol: a command word with HDC low, the register
    # number with HDC high, then the value, stored or loaded.
    def protocol(self, ss, es, write, hdc, value):
        if self.state == 'idle':
            if not write:
                return self.refuse(ss, es, 'load 0x%04x with no register read pending' % value)
            if hdc:
                return self.refuse(ss, es, 'data 0x%04x with HDC high where a command is due' % value)
            if value not in (CMD_READ_REG, CMD_WRITE_REG):
                return self.refuse(ss, es, 'unknown host command 0x%04x' % value)
            self.command_ss = ss
            self.state = 'read number' if value == CMD_READ_REG else 'write number'
        elif self.state in ('read number', 'write number'):
            if not write or not hdc:
                return self.refuse(ss, es, 'no register number after the command')
            self.reg_number = value
            self.state = 'read value' if self.state == 'read number' else 'write value'
        elif self.state == 'read value':
            if write:
                return self.refuse(ss, es, 'store 0x%04x where the load of register 0x%04x is due' % (value, self.reg_number))
            self.state = 'idle'
            self.put_ann(self.command_ss, es, A_REG_RD,
                         ['reg  rd 0x%04x = 0x%04x' % (self.reg_number, value),
                          'rd 0x%04x = 0x%04x' % (self.reg_number, value), 'R %04x' % self.reg_number])
            self.register_read(self.command_ss, es, self.reg_number, value)
            self.access_done(es)
        else:  # write value
            if not write or not hdc:
                return self.refuse(ss, es, 'no value for the write of register 0x%04x' % self.reg_number)
            self.state = 'idle'
            self.put_ann(self.command_ss, es, A_REG_WR,
                         ['reg  wr 0x%04x = 0x%04x' % (self.reg_number, value),
                          'wr 0x%04x = 0x%04x' % (self.reg_number, value), 'W %04x' % self.reg_number])
            self.register_write(self.command_ss, es, self.reg_number, value)
            self.access_done(es)

    def access_done(self, es):
        if self.verdict is None:
            self.judged(es, es, 'right' if self.select_fell else 'select never falls')

    # What the SPI and I2C registers carry.

    def register_write(self, ss, es, number, value):
        if number == SPI_CHIP_SELECT:
            if value != 0 and self.frame is None:
                self.frame = [ss, []]
            elif value == 0 and self.frame is not None:
                self.flash_frame(self.frame[0], es, self.frame[1])
                self.frame = None
                self.last_transfer = None
        elif number == SPI_WRITE_DATA and self.frame is not None:
            out = value & 0xFF if value & 0xFF00 == SPI_SHIFT_OUT else None
            self.last_transfer = [out, None]
            self.frame[1].append(self.last_transfer)
        elif number == I2C_DATA:
            self.i2c_data = value & 0xFF
        elif number == I2C_COMMAND:
            self.end_i2c_step(es, None)
            if self.held is None:
                self.held = []
            self.i2c_step = [ss, value, self.i2c_data, len(self.held)]

    def register_read(self, ss, es, number, value):
        if number == SPI_READ_DATA and self.last_transfer is not None:
            self.last_transfer[1] = value & 0xFF
        elif number == I2C_STATUS and self.i2c_step is not None and not value & I2C_BUSY:
            self.end_i2c_step(es, value)

    def flash_frame(self, ss, es, transfers):
        if not transfers or transfers[0][0] is None:
            return  # nothing sent, or no opcode: the flash does nothing
        op = transfers[0][0]
        rest = transfers[1:]
        known = FLASH_COMMANDS.get(op)
        if known is None:
            self.put_ann(ss, es, A_FLASH, ['flash 0x%02x unknown opcode' % op, 'flash 0x%02x' % op])
            return
        word, address_bytes, dummy_bytes, data, reply_length = known
        text = 'flash 0x%02x %s' % (op, word)
        if address_bytes:
            address = 0
            for out, _ in rest[:address_bytes]:
                address = address << 8 | (out or 0)
            if op == 0xD8:
                address &= ~(SECTOR_SIZE - 1)
            text += ' 0x%06x' % address
        body = rest[address_bytes + dummy_bytes:]
        if data == 'data':
            text += ' %d' % len(body)
        elif data == 'reply':
            reply = [b for _, b in body[:reply_length]]
            reply += [None] * (reply_length - len(reply))
            text += ' 0x' + ''.join('??' if b is None else '%02x' % b for b in reply)
        self.put_ann(ss, es, A_FLASH, [text, 'flash 0x%02x' % op, '%02x' % op])

    def end_i2c_step(self, es, status):
        if self.i2c_step is None:
            return
        ss, command, byte, where = self.i2c_step
        self.i2c_step = None
        if command == I2C_RECEIVE:
            # The byte received is the status register's high byte.
            received = '??' if status is None else '%02x' % (status >> 8)
            text = 'i2c  0x17 read 0x%s' % received
        else:
            answer = '?' if status is None else 'nak' if status & I2C_NAK else 'ack'
            text = 'i2c  0x%02x 0x%02x %s' % (command, byte, answer)
        self.held.insert(where, (ss, es, A_I2C, [text, text[5:], 'i2c']))
        self.release()

    @staticmethod
    def data_value(pins):
        # Spelled out: this runs for every word.
        return (pins[0] | pins[1] << 1 | pins[2] << 2 | pins[3] << 3 | pins[4] << 4 | pins[5] << 5 |
                pins[6] << 6 | pins[7] << 7 | pins[8] << 8 | pins[9] << 9 | pins[10] << 10 | pins[11] << 11 |
                pins[12] << 12 | pins[13] << 13 | pins[14] << 14 | pins[15] << 15)

    def decode(self):
        try:
            self.follow()
        except EOFError:  # the end of the capture, where the library says so
            self.end_i2c_step(self.samplenum, None)
            self.judged(self.samplenum, self.samplenum, 'right' if self.verdict is None else self.verdict)
            raise

    def follow(self):
        # Between words the decoder wakes on a strobe falling and on HRDY;
        # while the wiring is judged on HCS# too.  During a word it wakes on
        # the strobe rising, on HRDY, and on a data line changing (a read's
        # data settles during the strobe: what the lines hold just before
        # the strobe rises is the word), while judged on the other strobe
        # falling too.  Fewer conditions: less work on every sample.
        idle_right = [{HWR: 'f'}, {HRD: 'f'}, {HRDY: 'e'}]
        idle_judged = idle_right + [{HCS: 'f'}, {HCS: 'r'}]
        data_edges = [{i: 'e'} for i in range(DATA_LINES)]
        during = {write: [{HWR if write else HRD: 'r'}, {HRDY: 'e'}] + data_edges + [{HRD if write else HWR: 'f'}]
                  for write in (False, True)}
        pins = self.wait()
        hrdy_low_since = None if pins[HRDY] else self.samplenum
        select_low_since = None if pins[HCS] else self.samplenum  # with no strobe yet
        in_access = None  # [ss, write, hdc, value, hrdy]
        while True:
            judging = self.verdict is None
            if in_access is None:
                conditions = idle_judged if judging else idle_right
            else:
                conditions = during[in_access[1]] if judging else during[in_access[1]][:-1]
            pins = self.wait(conditions)
            now = self.samplenum
            m = self.matched
            if in_access is None:
                fell = m[0] or m[1]
                if judging:
                    if m[3]:
                        self.select_fell = True
                        select_low_since = now
                    if m[4] and select_low_since is not None and not fell:
                        self.judged(select_low_since, now, 'select without strobe')
                    if m[4]:
                        select_low_since = None
                if fell:
                    write = bool(m[0])
                    select_low_since = None
                    if judging and pins[HRD] == 0 and pins[HWR] == 0:
                        self.judged(now, now, 'strobes together')
                    if pins[HCS] == 0:
                        in_access = [now, write, pins[HDC], self.data_value(pins), pins[HRDY] == 1]
                    elif judging:
                        self.judged(now, now, 'strobe without select')
                hrdy_changed = m[2]
            else:
                if judging and m[-1]:
                    self.judged(now, now, 'strobes together')
                if m[0]:
                    ss, write, hdc, value, hrdy = in_access
                    in_access = None
                    self.word(ss, now, write, hdc, value, hrdy)
                elif any(m[2:2 + DATA_LINES]):
                    in_access[3] = self.data_value(pins)
                hrdy_changed = m[1]
            if hrdy_changed:
                if pins[HRDY] == 0:
                    hrdy_low_since = now
                elif hrdy_low_since is not None:
                    self.put_ann(hrdy_low_since, now, A_WAIT,
                                 ['HRDY wait %s' % self.duration(now - hrdy_low_since), 'HRDY wait', 'W'])
                    hrdy_low_since = None
