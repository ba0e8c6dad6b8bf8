// Every protocol breach ends the run with one "sim: ..." line and the
// violation status.
#include "sim_fixture.h"

#include "platform.h"

#include <string>
#include <vector>

using namespace sim_test;

namespace {

struct violation_case {
    const char *name;
    void (*tweak)(sim::config &);
    bool bring_up;
    void (*act)(host_bus &);
    const char *pattern;
};

// Parameters show by name in test output.
void PrintTo(const violation_case &c, std::ostream *os)
{
    *os << c.name;
}

void none(sim::config &) {}

void raw_command(host_bus &b, std::uint16_t cmd)
{
    b.clear(HDC);
    platform::write16(b.port(), cmd);
    b.set(HDC);
}

void send_address(host_bus &b, std::uint32_t address)
{
    b.put(static_cast<std::uint8_t>(address >> 16));
    b.put(static_cast<std::uint8_t>(address >> 8));
    b.put(static_cast<std::uint8_t>(address));
}

const violation_case CASES[] = {
    // host bus
    {"HdcHighInIdle", none, false, [](host_bus &b) { platform::write16(b.port(), 0x0011); },
     "register number or data where a command is due"},
    {"UnknownHostCommand", none, false,
     [](host_bus &b) {
         b.clear(HDC);
         platform::write16(b.port(), 0x0012);
     },
     "unknown host command 0x0012"},
    {"LoadInIdle", none, false, [](host_bus &b) { platform::read16(b.port()); }, "load with no register read pending"},
    {"HdcLowForRegisterNumber", none, false,
     [](host_bus &b) {
         b.clear(HDC);
         platform::write16(b.port(), 0x0010);
         platform::write16(b.port(), 0x0002);
     },
     "HDC low where the register number of a read is due"},
    {"StoreWhereLoadIsDue", none, false,
     [](host_bus &b) {
         raw_command(b, 0x10);
         platform::write16(b.port(), 0x0002);
         platform::write16(b.port(), 0x0002);
     },
     "where the load of register 0x0002 is due"},
    {"UnknownRegister", none, false, [](host_bus &b) { b.rd(0x0100); }, "access to unknown register 0x0100"},
    {"WriteReadOnlyRegister", none, false, [](host_bus &b) { b.wr(0x0002, 1); }, "write to read-only register 0x0002"},
    {"ReadWriteOnlyRegister", none, false, [](host_bus &b) { b.rd(0x021A); }, "read of write-only register 0x021a"},
    {"StoreBeforeHrdy", [](sim::config &c) { c.hrdy_delay = 2; }, false,
     [](host_bus &b) {
         raw_command(b, 0x11);
         platform::write16(b.port(), 0x0304);
     },
     "store of 0x0304 while the controller is not ready"},
    {"PortAccessInReset", none, false,
     [](host_bus &b) {
         b.clear(RESET);
         b.rd(0x0002);
     },
     "while RESET is low"},
    // GPIO and windows
    {"GpioInputWritten", none, false,
     [](host_bus &b) {
         platform::write32(b.gpio(0x14), 0x00000003);
         b.set(HDC);
     },
     "GPIO pin 16 written while configured as input"},
    {"HrdyMadeOutput", none, false,
     [](host_bus &b) { platform::write32(b.gpio(0x14), platform::read32(b.gpio(0x14)) | 1u << HRDY); },
     "makes pin 17 \\(HRDY"},
    {"SetRegisterRead", none, false, [](host_bus &b) { platform::read32(b.gpio(0x20)); },
     "32-bit load from GPIO 0xd4019020 \\(offset 0x20: the set register, write only\\)"},
    {"WideControllerAccess", none, false, [](host_bus &b) { platform::read32(b.port()); },
     "32-bit load from 0x80000000: the controller takes 16-bit accesses"},
    {"NarrowGpioAccess", none, false, [](host_bus &b) { platform::write16(b.gpio(0x20), 1); },
     "16-bit store to 0xd4019020: the GPIO block takes 32-bit accesses only"},
    {"ControllerOffset", none, false,
     [](host_bus &b) { platform::write16(static_cast<volatile char *>(b.port()) + 2, 0x11); },
     "only the data port at offset 0"},
    {"UnmappedWindow", none, false,
     [](host_bus &b) {
         platform::unmap(const_cast<void *>(b.port()), 4096);
         platform::read16(b.port());
     },
     "16-bit load from 0x80000000, which is not inside a mapped window"},
    {"WrongMapping", none, false, [](host_bus &) { platform::map_phys(platform::open_mem(), 0x80001000u, 4096); },
     "mapping of 4096 bytes at physical 0x80001000"},
    // registers with restricted values
    {"PanelPowerValue", none, false, [](host_bus &b) { b.wr(0x0232, 0x0101); },
     "panel power 0x0232 written with 0x0101"},
    {"ChipSelectValue", none, false, [](host_bus &b) { b.wr(0x0208, 2); }, "chip select 0x0208 written with 0x0002"},
    // SPI master
    {"SpiDataValue", none, true,
     [](host_bus &b) {
         b.select();
         b.wr(0x0202, 0x0200);
     },
     "SPI write data 0x0202 written with 0x0200"},
    {"SpiDisabled", none, true,
     [](host_bus &b) {
         b.wr(0x0204, 0);
         b.select();
         b.put(0x05);
     },
     "while SPI control 0x0204 is 0x0000"},
    {"SpiDeselected", none, true, [](host_bus &b) { b.put(0x05); }, "chip select 0x0208 at 0"},
    {"SpiWhileBusy", none, true,
     [](host_bus &b) {
         b.select();
         b.wr(0x0202, 0x0105);
         b.wr(0x0202, 0x0000);
     },
     "SPI transfer 0x0000 while the previous transfer is still busy"},
    {"SpiReadDataWhileBusy", none, true,
     [](host_bus &b) {
         b.select();
         b.wr(0x0202, 0x0105);
         b.rd(0x0200);
     },
     "read of SPI read data 0x0200 while the transfer is still busy"},
    // I2C master
    {"I2cByteWithoutStart", none, false, [](host_bus &b) { b.i2c_step(0x01, 3); },
     "I2C command 0x0001 \\(send a byte\\) with no transfer open"},
    {"I2cByteAfterNak", none, false,
     [](host_bus &b) {
         b.i2c_step(0x31, 0x92);
         b.i2c_step(0x11, 3);
     },
     "I2C command 0x0011 \\(send a byte\\) with no transfer open"},
    {"I2cReceiveInWrite", none, false,
     [](host_bus &b) {
         b.i2c_step(0x31, 0x90);
         b.i2c_step(0x17);
     },
     "receive a byte\\) during a write transfer"},
    {"I2cSendInRead", none, false,
     [](host_bus &b) {
         b.i2c_step(0x31, 0x91);
         b.i2c_step(0x11, 1);
     },
     "send a byte\\) during a read transfer"},
    {"I2cUnknownCommand", none, false, [](host_bus &b) { b.wr(0x021A, 0x05); }, "unknown I2C command 0x0005"},
    {"I2cCommandWhileBusy", none, false,
     [](host_bus &b) {
         b.wr(0x021E, 0x90);
         b.wr(0x021A, 0x31);
         b.wr(0x021A, 0x01);
     },
     "I2C command 0x0001 while the previous step is still busy"},
    {"I2cDataWhileBusy", none, false,
     [](host_bus &b) {
         b.wr(0x021E, 0x90);
         b.wr(0x021A, 0x31);
         b.wr(0x021E, 0x03);
     },
     "I2C data 0x021e while the I2C master is busy"},
    // flash
    {"FlashUnknownOpcode", none, true,
     [](host_bus &b) {
         b.select();
         b.put(0x9F);
     },
     "unknown flash opcode 0x9f"},
    {"FlashWriteEnableTooLong", none, true,
     [](host_bus &b) {
         b.select();
         b.put(0x06);
         b.put(0x00);
     },
     "write enable \\(0x06\\): byte 0x00 after the command was complete"},
    {"FlashEraseAddressCut", none, true,
     [](host_bus &b) {
         b.write_enable();
         b.select();
         b.put(0xD8);
         b.put(0x01);
         b.put(0x00);
         b.deselect();
     },
     "sector erase \\(0xd8\\) deselected after 2 of its 3 address bytes"},
    {"FlashEraseTooLong", none, true,
     [](host_bus &b) {
         b.write_enable();
         b.select();
         b.put(0xD8);
         send_address(b, 0x010000);
         b.put(0x00);
     },
     "sector erase \\(0xd8\\): byte 0x00 after the command was complete"},
    {"FlashProgramWithoutWel", none, true,
     [](host_bus &b) {
         b.select();
         b.put(0x02);
         send_address(b, 0x000100);
         b.put(0x00);
         b.deselect();
     },
     "page program at 0x000100 without write enable"},
    {"FlashEraseAfterWriteDisable", none, true,
     [](host_bus &b) {
         b.write_enable();
         b.write_disable();
         b.select();
         b.put(0xD8);
         send_address(b, 0x010000);
         b.deselect();
     },
     "sector erase at 0x010000 without write enable"},
    {"FlashMissingErase", none, true,
     [](host_bus &b) {
         const std::uint8_t first[] = {0xFF, 0xFF, 0x00, 0xFF};
         const std::uint8_t second[] = {0xFF, 0xFF, 0x0F, 0xFF};
         b.program(0x000100, first);
         b.program(0x000100, second);
     },
     "page program at 0x000100 needs a 0 bit turned into 1 at 0x000102 \\(0x0f over 0x00\\)"},
    {"FlashProgramWrapsPage", none, true,
     [](host_bus &b) {
         b.write_enable();
         b.select();
         b.put(0x02);
         send_address(b, 0x000000);
         for (int i = 0; i < 257; ++i)
             b.put(0xFF);
     },
     "page program at 0x000000: data byte 257 wraps the page"},
    {"FlashCommandWhileBusy", [](sim::config &c) { c.flash_busy = 2; }, true,
     [](host_bus &b) {
         b.write_enable();
         b.select();
         b.put(0xD8);
         send_address(b, 0);
         b.deselect();
         b.status();
         b.read(0, 1);
     },
     "flash opcode 0x03 while a program or erase is in progress"},
    {"FlashWriteEnableBeforeFirstPoll", [](sim::config &c) { c.flash_busy = 0; }, true,
     [](host_bus &b) {
         b.write_enable();
         b.select();
         b.put(0xD8);
         send_address(b, 0);
         b.deselect();
         b.write_enable();
     },
     "flash opcode 0x06 while a program or erase is in progress"},
    {"FlashClockInForOpcode", none, true,
     [](host_bus &b) {
         b.select();
         b.get();
     },
     "byte clocked in where the opcode must be shifted out"},
    {"FlashClockInForAddress", none, true,
     [](host_bus &b) {
         b.select();
         b.put(0x03);
         b.get();
     },
     "read \\(0x03\\): byte clocked in during the address phase"},
    {"FlashShiftOutInReadData", none, true,
     [](host_bus &b) {
         b.select();
         b.put(0x03);
         send_address(b, 0);
         b.put(0x00);
     },
     "read \\(0x03\\): byte shifted out in the read data phase"},
    {"FlashShiftOutForStatus", none, true,
     [](host_bus &b) {
         b.select();
         b.put(0x05);
         b.put(0x00);
     },
     "read status \\(0x05\\): byte shifted out in the status phase"},
};

class SimViolation : public sim_fixture, public ::testing::WithParamInterface<violation_case> {};

TEST_P(SimViolation, StopsTheRunWithOneLine)
{
    const violation_case &c = GetParam();
    sim::config cfg = test_config();
    c.tweak(cfg);
    if (c.bring_up)
        start_ready(cfg);
    else
        start(cfg);
    std::string pattern = std::string("^sim: [^\n]*") + c.pattern + "[^\n]* \\(at [0-9]+\\.[0-9]{6} s\\)\n$";
    EXPECT_EXIT(c.act(bus()), ::testing::ExitedWithCode(sim::VIOLATION_STATUS), pattern);
}

INSTANTIATE_TEST_SUITE_P(Cases, SimViolation, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<violation_case> &p) { return p.param.name; });

} // namespace
