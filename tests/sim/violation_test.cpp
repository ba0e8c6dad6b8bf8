// Every protocol breach ends the run with one "sim: ..." line and the
// violation status.
#include "sim_fixture.h"

#include "platform.h"

#include <string>
#include <vector>

using namespace sim_test;

namespace {

// One breach: tweak edits the config before start, bring_up picks start_ready over start, act
// commits the breach inside the death-test child, and pattern is a regular-expression fragment
// that must appear in the single line the model prints.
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

// Leaves the test config as it is.
void none(sim::config &) {}
// Makes the model play a DataFlash part, which the cases below show refusing the write-enable and
// read-status opcodes.
void dataflash(sim::config &c)
{
    c.flash_dataflash = true;
}

// Sends a command word with HDC low and raises HDC right after, with no wait on HRDY in between,
// which hdc_raised_before_hrdy depends on.
void raw_command(host_bus &b, std::uint16_t cmd)
{
    b.clear(HDC_PIN);
    platform::write16(b.port(), cmd);
    b.set(HDC_PIN);
}

// The 24-bit flash address goes out most significant byte first, and each cast keeps the low eight
// bits: 0x010000 sends 0x01, 0x00, 0x00.
void send_address(host_bus &b, std::uint32_t address)
{
    b.put(static_cast<std::uint8_t>(address >> 16));
    b.put(static_cast<std::uint8_t>(address >> 8));
    b.put(static_cast<std::uint8_t>(address));
}

// Each act should end the run at its breach, so a case holds only the steps that lead up to it.
const violation_case CASES[] = {
    // host bus
    {"hdc_high_in_idle", none, false, [](host_bus &b) { platform::write16(b.port(), 0x0011); },
     "register number or data where a command is due"},
    {"unknown_host_command", none, false,
     [](host_bus &b) {
         // HDC is low as a command requires, but 0x0012 is not a command the model knows.
         b.clear(HDC_PIN);
         platform::write16(b.port(), 0x0012);
     },
     "unknown host command 0x0012"},
    {"load_in_idle", none, false, [](host_bus &b) { platform::read16(b.port()); }, "load with no register read pending"},
    {"hdc_low_for_register_number", none, false,
     [](host_bus &b) {
         // The read command is sent correctly, but HDC stays low for the register number that must
         // follow it.
         b.clear(HDC_PIN);
         platform::write16(b.port(), 0x0010);
         platform::write16(b.port(), reg::PRODUCT_CODE);
     },
     "HDC low where the register number of a read is due"},
    {"store_where_load_is_due", none, false,
     [](host_bus &b) {
         // The register number is stored correctly, then a second store comes where the host must
         // load the value.
         raw_command(b, sim::HOST_CMD_READ_REG);
         platform::write16(b.port(), reg::PRODUCT_CODE);
         platform::write16(b.port(), reg::PRODUCT_CODE);
     },
     "where the load of register 0x0002 is due"},
    {"unknown_register", none, false, [](host_bus &b) { b.rd(0x0100); }, "access to unknown register 0x0100"},
    {"write_read_only_register", none, false, [](host_bus &b) { b.wr(reg::PRODUCT_CODE, 1); }, "write to read-only register 0x0002"},
    {"write_pll_status", none, false, [](host_bus &b) { b.wr(reg::PLL_STATUS, 1); }, "write to read-only register 0x000a"},
    {"write_spi_status", none, false, [](host_bus &b) { b.wr(reg::SPI_STATUS, 0); }, "write to read-only register 0x0206"},
    {"write_i2c_status", none, false, [](host_bus &b) { b.wr(reg::I2C_STATUS, 0); }, "write to read-only register 0x0218"},
    {"read_spi_write_data", none, false, [](host_bus &b) { b.rd(reg::SPI_WRITE_DATA); }, "read of write-only register 0x0202"},
    {"read_write_only_register", none, false, [](host_bus &b) { b.rd(reg::I2C_COMMAND); }, "read of write-only register 0x021a"},
    {"hdc_low_for_register_value", none, false,
     [](host_bus &b) {
         // The command and the register number are correct; only the value goes out with HDC low.
         raw_command(b, sim::HOST_CMD_WRITE_REG);
         platform::write16(b.port(), reg::SCRATCH_0);
         b.clear(HDC_PIN);
         platform::write16(b.port(), 0x1234);
     },
     "store of 0x1234 with HDC low where the value of a register write is due"},
    {"store_before_hrdy", [](sim::config &c) { c.hrdy_delay = 2; }, false,
     [](host_bus &b) {
         // HRDY stays low for two samples after a command, and the register number is stored at
         // once instead of after waiting for it.
         b.clear(HDC_PIN);
         platform::write16(b.port(), 0x0011);
         platform::write16(b.port(), reg::SCRATCH_0);
     },
     "store of 0x0304 while the controller is not ready"},
    {"hdc_raised_before_hrdy", [](sim::config &c) { c.hrdy_delay = 2; }, false, [](host_bus &b) { raw_command(b, sim::HOST_CMD_WRITE_REG); },
     "HDC raised while the controller is not ready \\(HRDY low for 2 more samples after command 0x0011\\)"},
    {"port_access_in_reset", none, false,
     [](host_bus &b) {
         // RESET is left low, so the ordinary read that follows touches the port during reset.
         b.clear(RESET_PIN);
         b.rd(reg::PRODUCT_CODE);
     },
     "while RESET is low"},
    // GPIO and windows
    {"gpio_input_written", none, false,
     [](host_bus &b) {
         platform::write32(b.gpio(0x14), 0x00000003);
         b.set(HDC_PIN);
     },
     "GPIO pin 16 written while configured as input"},
    {"hrdy_made_output", none, false,
     [](host_bus &b) { platform::write32(b.gpio(0x14), platform::read32(b.gpio(0x14)) | 1u << HRDY_PIN); },
     "makes pin 17 \\(HRDY"},
    {"set_register_read", none, false, [](host_bus &b) { platform::read32(b.gpio(0x20)); },
     "32-bit load from GPIO 0xd4019020 \\(offset 0x20: the set register, write only\\)"},
    {"wide_controller_access", none, false, [](host_bus &b) { platform::read32(b.port()); },
     "32-bit load from 0x80000000: the controller takes 16-bit accesses"},
    {"narrow_gpio_access", none, false, [](host_bus &b) { platform::write16(b.gpio(0x20), 1); },
     "16-bit store to 0xd4019020: the GPIO block takes 32-bit accesses only"},
    {"controller_offset", none, false,
     [](host_bus &b) { platform::write16(static_cast<volatile char *>(b.port()) + 2, 0x11); },
     "only the data port at offset 0"},
    {"unmapped_window", none, false,
     [](host_bus &b) {
         // The test unmaps the port window itself, then loads through the old pointer.
         platform::unmap(const_cast<void *>(b.port()), 4096);
         platform::read16(b.port());
     },
     "16-bit load from 0x80000000, which is not inside a mapped window"},
    {"wrong_mapping", none, false, [](host_bus &) { platform::map_phys(platform::open_mem(), 0x80001000u, 4096); },
     "mapping of 4096 bytes at physical 0x80001000"},
    // registers with restricted values
    {"panel_power_value", none, false, [](host_bus &b) { b.wr(reg::PANEL_POWER, 0x0101); },
     "panel power 0x0232 written with 0x0101"},
    {"chip_select_value", none, false, [](host_bus &b) { b.wr(reg::SPI_CHIP_SELECT, 2); }, "chip select 0x0208 written with 0x0002"},
    // SPI master
    {"spi_data_value", none, true,
     [](host_bus &b) {
         // The chip is selected, so the only breach is the value written to the SPI data register.
         b.select();
         b.wr(reg::SPI_WRITE_DATA, 0x0200);
     },
     "SPI write data 0x0202 written with 0x0200"},
    {"spi_disabled", none, true,
     [](host_bus &b) {
         // SPI is switched off before the select, so the opcode transfer is refused.
         b.wr(reg::SPI_CONTROL, 0);
         b.select();
         b.put(sim::flash_op::READ_STATUS);
     },
     "while SPI control 0x0204 is 0x0000"},
    {"spi_deselected", none, true, [](host_bus &b) { b.put(sim::flash_op::READ_STATUS); }, "chip select 0x0208 at 0"},
    {"spi_while_busy", none, true,
     [](host_bus &b) {
         // The second transfer is written straight after the first, without waiting for the busy
         // state to clear.
         b.select();
         b.wr(reg::SPI_WRITE_DATA, 0x0105);
         b.wr(reg::SPI_WRITE_DATA, 0x0000);
     },
     "SPI transfer 0x0000 while the previous transfer is still busy"},
    {"spi_read_data_while_busy", none, true,
     [](host_bus &b) {
         // The transfer starts the same way, but the read data is loaded before the transfer
         // completes.
         b.select();
         b.wr(reg::SPI_WRITE_DATA, 0x0105);
         b.rd(reg::SPI_READ_DATA);
     },
     "read of SPI read data 0x0200 while the transfer is still busy"},
    // I2C master
    {"i2c_byte_without_start", none, false, [](host_bus &b) { b.i2c_step(sim::i2c_cmd::SEND, 3); },
     "I2C command 0x0001 \\(send a byte\\) with no transfer open"},
    {"i2c_byte_after_nak", none, false,
     [](host_bus &b) {
         // The start addressed to 0x92 ends in a NAK, so no transfer is open for the byte that
         // follows.
         b.i2c_step(sim::i2c_cmd::START, 0x92);
         b.i2c_step(sim::i2c_cmd::SEND_LAST, 3);
     },
     "I2C command 0x0011 \\(send a byte\\) with no transfer open"},
    {"i2c_receive_in_write", none, false,
     [](host_bus &b) {
         // 0x90 opens a write transfer, so a receive step is refused.
         b.i2c_step(sim::i2c_cmd::START, 0x90);
         b.i2c_step(sim::i2c_cmd::RECEIVE);
     },
     "receive a byte\\) during a write transfer"},
    {"i2c_send_in_read", none, false,
     [](host_bus &b) {
         // 0x91 opens a read transfer, so a send step is refused.
         b.i2c_step(sim::i2c_cmd::START, 0x91);
         b.i2c_step(sim::i2c_cmd::SEND_LAST, 1);
     },
     "send a byte\\) during a read transfer"},
    {"i2c_unknown_command", none, false, [](host_bus &b) { b.wr(reg::I2C_COMMAND, 0x05); }, "unknown I2C command 0x0005"},
    {"i2c_command_while_busy", none, false,
     [](host_bus &b) {
         // The commands go straight to the registers one after the other, so the second lands
         // while the start is still busy.
         b.wr(reg::I2C_DATA, 0x90);
         b.wr(reg::I2C_COMMAND, sim::i2c_cmd::START);
         b.wr(reg::I2C_COMMAND, sim::i2c_cmd::SEND);
     },
     "I2C command 0x0001 while the previous step is still busy"},
    {"i2c_data_while_busy", none, false,
     [](host_bus &b) {
         // The next data byte is written while the start is still under way.
         b.wr(reg::I2C_DATA, 0x90);
         b.wr(reg::I2C_COMMAND, sim::i2c_cmd::START);
         b.wr(reg::I2C_DATA, 0x03);
     },
     "I2C data 0x021e while the I2C master is busy"},
    // flash
    {"flash_unknown_opcode", none, true,
     [](host_bus &b) {
         b.select();
         b.put(0x90);  // read manufacturer and device ID: not this part's
     },
     "unknown flash opcode 0x90"},
    {"dataflash_write_enable", dataflash, true, [](host_bus &b) { b.write_enable(); },
     "flash write enable \\(0x06\\) sent to a DataFlash part, which takes other commands"},
    {"dataflash_erase", dataflash, true, [](host_bus &b) { b.erase(0x10000); },
     "flash write enable \\(0x06\\) sent to a DataFlash part"},
    {"dataflash_status", dataflash, true, [](host_bus &b) { b.status(); },
     "flash read status \\(0x05\\) sent to a DataFlash part"},
    {"flash_write_enable_too_long", none, true,
     [](host_bus &b) {
         // Write enable is complete after its opcode, so any further byte before the deselect is a
         // breach.
         b.select();
         b.put(sim::flash_op::WRITE_ENABLE);
         b.put(0x00);
     },
     "write enable \\(0x06\\): byte 0x00 after the command was complete"},
    {"flash_erase_address_cut", none, true,
     [](host_bus &b) {
         // The deselect comes after two of the three address bytes, which leaves the erase
         // incomplete.
         b.write_enable();
         b.select();
         b.put(sim::flash_op::SECTOR_ERASE);
         b.put(0x01);
         b.put(0x00);
         b.deselect();
     },
     "sector erase \\(0xd8\\) deselected after 2 of its 3 address bytes"},
    {"flash_erase_too_long", none, true,
     [](host_bus &b) {
         // The full three-byte address completes the erase command; one more byte overruns it.
         b.write_enable();
         b.select();
         b.put(sim::flash_op::SECTOR_ERASE);
         send_address(b, 0x010000);
         b.put(0x00);
     },
     "sector erase \\(0xd8\\): byte 0x00 after the command was complete"},
    {"flash_program_without_wel", none, true,
     [](host_bus &b) {
         // No write enable comes before the program, so the write enable latch is clear.
         b.select();
         b.put(sim::flash_op::PAGE_PROGRAM);
         send_address(b, 0x000100);
         b.put(0x00);
         b.deselect();
     },
     "page program at 0x000100 without write enable"},
    {"flash_erase_after_write_disable", none, true,
     [](host_bus &b) {
         // Write disable clears the latch that the write enable has just set.
         b.write_enable();
         b.write_disable();
         b.select();
         b.put(sim::flash_op::SECTOR_ERASE);
         send_address(b, 0x010000);
         b.deselect();
     },
     "sector erase at 0x010000 without write enable"},
    {"flash_missing_erase", none, true,
     [](host_bus &b) {
         // Programming can only turn 1 bits into 0. At 0x000102 the first page program leaves
         // 0x00, and the second asks for 0x0F there, which needs four bits back at 1 and so needs
         // an erase.
         const std::uint8_t first[] = {0xFF, 0xFF, 0x00, 0xFF};
         const std::uint8_t second[] = {0xFF, 0xFF, 0x0F, 0xFF};
         b.program(0x000100, first);
         b.program(0x000100, second);
     },
     "page program at 0x000100 needs a 0 bit turned into 1 at 0x000102 \\(0x0f over 0x00\\)"},
    // The data wraps to the start of its own page (0x000200), not on into
    // the next one (0x000300, erased).
    {"flash_missing_erase_where_the_page_wraps", none, true,
     [](host_bus &b) {
         const std::uint8_t first[] = {0x00};
         const std::uint8_t second[] = {0xFF, 0x0F};
         b.program(0x000200, first);
         // 0x0002FF is the last byte of the page from 0x000200 to 0x0002FF, so the second byte
         // wraps to 0x000200, where the first program left 0x00.
         b.program(0x0002FF, second);
     },
     "page program at 0x0002ff needs a 0 bit turned into 1 at 0x000200 \\(0x0f over 0x00\\)"},
    {"flash_program_wraps_page", none, true,
     [](host_bus &b) {
         // A page holds 256 bytes from address 0, so the 257th data byte would wrap back to the
         // page's start.
         b.write_enable();
         b.select();
         b.put(sim::flash_op::PAGE_PROGRAM);
         send_address(b, 0x000000);
         for (int i = 0; i < 257; ++i)
             b.put(0xFF);
     },
     "page program at 0x000000: data byte 257 wraps the page"},
    {"flash_command_while_busy", [](sim::config &c) { c.flash_busy = 2; }, true,
     [](host_bus &b) {
         // With flash_busy at 2, the erase is still in progress after the single status read, and
         // the read that follows is refused.
         b.write_enable();
         b.select();
         b.put(sim::flash_op::SECTOR_ERASE);
         send_address(b, 0);
         b.deselect();
         b.status();
         b.read(0, 1);
     },
     "flash opcode 0x03 while a program or erase is in progress"},
    {"flash_write_enable_before_first_poll", [](sim::config &c) { c.flash_busy = 0; }, true,
     [](host_bus &b) {
         // Even with flash_busy at 0, a write enable sent right after the erase, before any status
         // read, is refused as coming while the erase is in progress.
         b.write_enable();
         b.select();
         b.put(sim::flash_op::SECTOR_ERASE);
         send_address(b, 0);
         b.deselect();
         b.write_enable();
     },
     "flash opcode 0x06 while a program or erase is in progress"},
    {"flash_clock_in_for_opcode", none, true,
     [](host_bus &b) {
         // A byte is clocked in as the first act after the select, where the opcode must go out.
         b.select();
         b.get();
     },
     "byte clocked in where the opcode must be shifted out"},
    {"flash_clock_in_for_address", none, true,
     [](host_bus &b) {
         // The read opcode needs three address bytes shifted out, so clocking one in is refused.
         b.select();
         b.put(sim::flash_op::READ);
         b.get();
     },
     "read \\(0x03\\): byte clocked in during the address phase"},
    {"flash_shift_out_in_read_data", none, true,
     [](host_bus &b) {
         // After the address, read data must be clocked in, so shifting a byte out is refused.
         b.select();
         b.put(sim::flash_op::READ);
         send_address(b, 0);
         b.put(0x00);
     },
     "read \\(0x03\\): byte shifted out in the read data phase"},
    {"flash_shift_out_for_status", none, true,
     [](host_bus &b) {
         // After read status, the status must be clocked in, so shifting a byte out is refused.
         b.select();
         b.put(sim::flash_op::READ_STATUS);
         b.put(0x00);
     },
     "read status \\(0x05\\): byte shifted out in the status phase"},
};

// Runs every entry of CASES on a fresh board from sim_fixture.
class sim_violation : public sim_fixture, public ::testing::WithParamInterface<violation_case> {};

TEST_P(sim_violation, stops_the_run_with_one_line)
{
    const violation_case &c = GetParam();
    sim::config cfg = test_config();
    // The config is tweaked before the start, because start resets the model with it.
    c.tweak(cfg);
    if (c.bring_up)
        start_ready(cfg);
    else
        start(cfg);
    // The whole stderr must be one line: "sim: ", then text holding the case's fragment, then the
    // virtual time with six decimals, as in "(at 15.000698 s)". This is why the fragments escape
    // their parentheses.
    std::string pattern = std::string("^sim: [^\n]*") + c.pattern + "[^\n]* \\(at [0-9]+\\.[0-9]{6} s\\)\n$";
    // The breach runs in a death-test child, which must exit with VIOLATION_STATUS and print only
    // that line.
    EXPECT_EXIT(c.act(bus()), ::testing::ExitedWithCode(sim::VIOLATION_STATUS), pattern);
}

// Test names come from each case's name field, so those names must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(cases, sim_violation, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<violation_case> &p) { return p.param.name; });

} // namespace
