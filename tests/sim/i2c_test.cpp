/*
 * Checks the model's I2C master against a device that answers address 0x90 for writes and 0x91 for
 * reads, one `host_bus::i2c_step` or raw register access at a time. Each test starts the board
 * from the fixture, drives the steps and reads the device's registers back through
 * `sim::i2c_device_reg`. The parameterised suite uses one `sim::faults` flag per case to make the
 * device refuse a chosen step of a register write.
 */
#include "sim_fixture.h"

using namespace sim_test;

namespace {

class sim_i2c : public sim_fixture {};

constexpr std::uint16_t NAK = sim::I2C_NAK;

TEST_F(sim_i2c, write_then_read_back_through_the_register_pointer)
{
    start();
    host_bus &b = bus();
    // Address 0x90, then 0x03 as the register pointer, then two data bytes: they land in registers
    // 3 and 4, and register 5 stays zero.
    EXPECT_EQ(b.i2c_step(sim::i2c_cmd::START, 0x90) & NAK, 0);
    EXPECT_EQ(b.i2c_step(sim::i2c_cmd::SEND, 0x03) & NAK, 0);
    EXPECT_EQ(b.i2c_step(sim::i2c_cmd::SEND, 0x23) & NAK, 0);
    EXPECT_EQ(b.i2c_step(sim::i2c_cmd::SEND_LAST, 0x45) & NAK, 0);
    EXPECT_EQ(sim::i2c_device_reg(3), 0x23);
    EXPECT_EQ(sim::i2c_device_reg(4), 0x45);
    EXPECT_EQ(sim::i2c_device_reg(5), 0x00);

    // Pointer, repeated start with the read address, then one byte per read step.
    b.i2c_step(sim::i2c_cmd::START, 0x90);
    b.i2c_step(sim::i2c_cmd::SEND, 0x03);
    EXPECT_EQ(b.i2c_step(sim::i2c_cmd::START, 0x91) & NAK, 0);
    // A receive step's status carries the byte read in its upper byte with NAK clear, so register
    // 3's 0x23 reads back as 0x2300.
    EXPECT_EQ(b.i2c_step(sim::i2c_cmd::RECEIVE), 0x2300);
    EXPECT_EQ(b.i2c_step(sim::i2c_cmd::START, 0x91) & NAK, 0);
    EXPECT_EQ(b.i2c_step(sim::i2c_cmd::RECEIVE), 0x4500);
    // Four write steps plus the six of the read-back: each call to i2c_step counts once.
    EXPECT_EQ(sim::stats().i2c_steps, 10u);
}

TEST_F(sim_i2c, busy_shows_for_the_configured_reads_after_each_step)
{
    sim::config cfg = test_config();
    cfg.i2c_busy = 2;
    start(cfg);
    host_bus &b = bus();
    b.wr(reg::I2C_DATA, 0x90);
    b.wr(reg::I2C_COMMAND, sim::i2c_cmd::START);
    // With i2c_busy at 2, exactly two status reads after the command show the busy bit and the
    // third shows it clear.
    EXPECT_EQ(b.rd(reg::I2C_STATUS), 0x0001);
    EXPECT_EQ(b.rd(reg::I2C_STATUS), 0x0001);
    EXPECT_EQ(b.rd(reg::I2C_STATUS), 0x0000);
}

TEST_F(sim_i2c, other_address_is_not_acknowledged)
{
    start();
    EXPECT_EQ(bus().i2c_step(sim::i2c_cmd::START, 0xA0), NAK);
    // The NAK bit holds until the next step.
    EXPECT_EQ(bus().rd(reg::I2C_STATUS), NAK);
    EXPECT_EQ(bus().i2c_step(sim::i2c_cmd::START, 0x90), 0);
}

struct nak_case {
    const char *name;
    void (*fault)(sim::faults &);
    int refused_step;  // index of the first refused step of a register write
};

// Parameters show by name in test output.
void PrintTo(const nak_case &c, std::ostream *os)
{
    *os << c.name;
}

const nak_case NAK_CASES[] = {
    {"Id", [](sim::faults &f) { f.i2c_nak_id = true; }, 0},
    {"Addr", [](sim::faults &f) { f.i2c_nak_addr = true; }, 1},
    {"Data", [](sim::faults &f) { f.i2c_nak_data = true; }, 2},
};

class sim_i2c_nak : public sim_fixture, public ::testing::WithParamInterface<nak_case> {};

TEST_P(sim_i2c_nak, refuses_its_step_and_ends_the_transfer)
{
    sim::config cfg = test_config();
    GetParam().fault(cfg.fault);
    start(cfg);
    // The raw command words of the first three steps of a register write, paired with the address,
    // pointer and data bytes below.
    const std::uint16_t commands[] = {0x31, 0x01, 0x11};
    const int bytes[] = {0x90, 0x03, 0x23};
    // Runs only up to the refused step; for "Data" that is steps 0, 1 and 2, and only step 2 may
    // show NAK.
    for (int step = 0; step <= GetParam().refused_step; ++step) {
        std::uint16_t status = bus().i2c_step(commands[step], bytes[step]);
        EXPECT_EQ((status & NAK) != 0, step == GetParam().refused_step) << "step " << step;
    }
    // Register 3 keeps zero in every case, even when only the data byte is refused.
    EXPECT_EQ(sim::i2c_device_reg(3), 0x00);
    // The master has stopped: a further byte has no transfer to go to.
    if (GetParam().refused_step < 2) {
        // Only when the address or pointer was refused; EXPECT_EXIT runs the step in a child,
        // which must exit with the violation status and that message.
        EXPECT_EXIT(bus().i2c_step(sim::i2c_cmd::SEND, 0x23), ::testing::ExitedWithCode(sim::VIOLATION_STATUS), "no transfer open");
    }
}

// The name generator gives each instance the case's name, so test names end in Id, Addr or Data.
INSTANTIATE_TEST_SUITE_P(faults, sim_i2c_nak, ::testing::ValuesIn(NAK_CASES),
                         [](const ::testing::TestParamInfo<nak_case> &p) { return p.param.name; });

} // namespace
