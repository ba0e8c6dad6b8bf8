##
## Protocol decoder for the e-paper controller's 16-bit host bus, as
## epdtool drives it and the model of epdtool-sim answers it.
##
## This program is free software; you can redistribute it and/or modify
## it under the terms of the GNU General Public License as published by
## the Free Software Foundation; either version 2 of the License, or
## (at your option) any later version.
##

'''
The host bus of the e-paper display controller: 16 data lines D0-D15, the
data/command line HDC (low: a command word, high: a register number or
data), the controller's ready line HRDY, the bus chip select HCS# and the
read and write strobes HRD# and HWR# (all three active low).  A word is
what the data lines hold just before its strobe rises (a read's data
settles during the strobe).

Rows, from the bottom up:
 - Words: each bus word, command or data, read or written.
 - Registers: the register accesses the words make up (command 0x0011
   writes, 0x0010 reads: the register number, then the value), as
   "reg  wr 0x0232 = 0x1f1f" and "reg  rd 0x0304 = 0x0123".
 - Flash: the serial flash commands that the controller's SPI registers
   carry, from chip select to deselect: "flash 0x9f identification
   0x202014", "flash 0x03 read 0x000000 16", "flash 0xd8 erase 0x010000".
 - I2C: the steps of the controller's I2C master with the device's answer:
   "i2c  0x31 0x90 ack", "i2c  0x17 read 0x23".
 - Warnings: stretches of HRDY low (the host waits), a word written while
   HRDY is low, and words the controller would refuse.

Register, flash and I2C rows say what the lines of epdtool-sim's trace
(EPDSIM_TRACE) say, in the same words and order: an I2C step right after
the register write that starts it, though its answer comes with the status
reads after it.  SPI_CS# (the flash's chip select, where the capture has
it) is optional and only drawn on.

The wiring is judged on the first words, before anything is put out: a
read where a command is written (HRD# and HWR# swapped), both strobes low
at once, a strobe while HCS# is high, HCS# low with no strobe, HCS# low
through a whole register access, or eight words and no register access
make the first annotation a "wiring:" warning that says which lines look
swapped or missing and how to map the channels (sigrok-cli gives a decoder
a capture's channels in their order unless told otherwise).  Sample fast
enough that each strobe is low for at least two samples.
'''

from .pd import Decoder
