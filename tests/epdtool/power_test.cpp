// I2C through the controller and the "pwr" mode.
#include <gtest/gtest.h>

#include "e2e_support.h"
#include "i2c.h"
#include "modes.h"
#include "epd_chip.h"
#include "sim_fixture.h"

namespace {

using kind = sim::event_kind;

// One recorded I2C step, taken from an i2c_step event's a and b fields; the defaulted == lets
// whole vectors of steps be compared in EXPECT_EQ.
struct step {
    std::uint32_t command;
    std::uint32_t data;
    bool operator==(const step &) const = default;
};

// Prints a step as a pair of hex values, so a failed comparison of step vectors shows readable
// pairs rather than raw bytes.
std::ostream &operator<<(std::ostream &os, const step &s)
{
    return os << "{0x" << std::hex << s.command << ", 0x" << s.data << "}";
}

// Keeps the recorded order of the i2c_step events, so the tests check both which steps happened
// and their sequence.
std::vector<step> i2c_steps()
{
    std::vector<step> steps;
    for (const auto &e : sim::events())
        if (e.kind == kind::i2c_step)
            steps.push_back({e.a, e.b});
    return steps;
}

// Counts the register writes to reg among the recorded events; the comparison adds 1 or 0 per
// event.
int writes_to(std::uint16_t reg)
{
    int n = 0;
    for (const auto &e : sim::events())
        n += e.kind == kind::reg_write && e.a == reg;
    return n;
}

class power : public driver_fixture {};

TEST_F(power, switching_on_sets_the_power_chip_register_then_the_panel_power)
{
    testing::internal::CaptureStdout();
    mode_pwr(0x1F1F, "on");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "... Panel Power Now on....\n");

    // Register 3 and value 0x23 are the setting; the first data byte 0x90 is the device address
    // 0x48 doubled, and the read test expects 0x91 in that place.
    const std::vector<step> expected{{0x31, 0x90}, {0x01, 0x03}, {0x11, 0x23}};
    EXPECT_EQ(i2c_steps(), expected);
    EXPECT_EQ(sim::i2c_device_reg(3), 0x23);
    EXPECT_EQ(sim::peek_reg(reg::PANEL_POWER), 0x1F1F);
    // The power register is written after the I2C transfer.
    std::size_t last_step = 0, power_write = 0;
    // Keeps the index of the last I2C step and of the last power register write; if the power
    // register were never written, power_write would stay 0 and EXPECT_LT would fail.
    for (std::size_t i = 0; i < sim::events().size(); ++i) {
        const auto &e = sim::events()[i];
        if (e.kind == kind::i2c_step)
            last_step = i;
        if (e.kind == kind::reg_write && e.a == reg::PANEL_POWER)
            power_write = i;
    }
    EXPECT_LT(last_step, power_write);
}

TEST_F(power, switching_off_makes_no_i2c_transfer)
{
    // The register is preset to 0x1F1F so that reading 0x0000 back afterwards shows the off mode
    // really cleared it.
    chip.wr_reg(reg::PANEL_POWER, 0x1F1F);
    testing::internal::CaptureStdout();
    mode_pwr(0x0000, "off");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "... Panel Power Now off....\n");
    EXPECT_TRUE(i2c_steps().empty());
    EXPECT_EQ(sim::peek_reg(reg::PANEL_POWER), 0x0000);
}

// inject sets a single fault flag, line is the whole expected stdout, and steps are those recorded
// before the refusal ended the transfer; PrintTo makes gtest print the case's name.
struct nak_case {
    const char *name;
    void (*inject)(sim::faults &);
    const char *line;
    std::vector<step> steps;
    friend void PrintTo(const nak_case &c, std::ostream *os) { *os << c.name; }
};

class refused_write_steps : public power, public ::testing::WithParamInterface<nak_case> {};

TEST_P(refused_write_steps, print_their_line_and_end_the_transfer)
{
    const nak_case &c = GetParam();
    sim::config cfg;
    // Recording must be on, otherwise i2c_steps and writes_to would see no events.
    cfg.record = true;
    c.inject(cfg.fault);
    reset_machine(cfg);

    testing::internal::CaptureStdout();
    bs_i2c_write(0x48, 3, 0x23);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(c.line) + "\n");
    EXPECT_EQ(i2c_steps(), c.steps);
    // Each recorded step wrote one data byte and one command, so these counts equal the step
    // count; a refused step makes no later writes.
    EXPECT_EQ(writes_to(reg::I2C_DATA), static_cast<int>(c.steps.size()));
    EXPECT_EQ(writes_to(reg::I2C_COMMAND), static_cast<int>(c.steps.size()));
}

INSTANTIATE_TEST_SUITE_P(
    table, refused_write_steps,
    ::testing::Values(
        nak_case{"device_id", [](sim::faults &f) { f.i2c_nak_id = true; },
                 "...  I2C ID NAKed, Device ID not recognized by slave device.", {{0x31, 0x90}}},
        nak_case{"register", [](sim::faults &f) { f.i2c_nak_addr = true; },
                 "...  I2C Addr NAKed, Addr not recognized by slave device.", {{0x31, 0x90}, {0x01, 0x03}}},
        nak_case{"data", [](sim::faults &f) { f.i2c_nak_data = true; },
                 "...  I2C WriteData NAKed, WriteData may have failed.", {{0x31, 0x90}, {0x01, 0x03}, {0x11, 0x23}}}),
    [](const auto &test) { return std::string(test.param.name); });

TEST_F(power, a_register_read_returns_the_whole_status_value)
{
    testing::internal::CaptureStdout();
    bs_i2c_write(0x48, 5, 0x6B);
    // Only the read's steps are counted from here on, while stdout still holds both calls; the
    // single expected line shows that a successful write prints nothing.
    sim::clear_events();
    const std::uint16_t value = bs_i2c_read(0x48, 5);
    const std::string out = testing::internal::GetCapturedStdout();

    // The received byte sits in the status register's upper half.
    EXPECT_EQ(value >> 8, 0x6B);
    // The low two bits of the returned status value must be clear.
    EXPECT_EQ(value & 0x3, 0);
    char line[96];
    std::snprintf(line, sizeof line, "... I2C ID: 0x48, Addr: 0x5, RdData: 0x%x\n", value);
    EXPECT_EQ(out, line);
    const std::vector<step> steps = i2c_steps();
    // Four steps: the address write, the register, the address again as 0x91, then a step with
    // command 0x17 whose data is not checked.
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_EQ(steps[0], (step{0x31, 0x90}));
    EXPECT_EQ(steps[1], (step{0x01, 0x05}));
    EXPECT_EQ(steps[2], (step{0x31, 0x91}));
    EXPECT_EQ(steps[3].command, 0x17u);
    // Only three data writes for four steps.
    EXPECT_EQ(writes_to(reg::I2C_DATA), 3);  // the read step writes no data byte
}

TEST_F(power, a_refused_read_gives_0xffff)
{
    reset([](sim::config &c) { c.fault.i2c_nak_id = true; });
    testing::internal::CaptureStdout();
    // Only the first step is taken before the refusal, and 0xFFFF is returned in place of a value.
    EXPECT_EQ(bs_i2c_read(0x48, 3), 0xFFFF);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "...  I2C ID NAKed, Device ID not recognized by slave device.\n");
    EXPECT_EQ(i2c_steps().size(), 1u);
}

TEST_F(power, a_stuck_i2c_master_ends_the_tool_after_the_time_limit)
{
    // The body runs in a child process; the expected message is a regular expression, so its
    // brackets are escaped.
    EXPECT_EXIT(
        {
            limit_processor_time();
            reset([](sim::config &c) {
                c.record = false;
                c.fault.i2c_busy = true;
            });
            bs_i2c_write(0x48, 3, 0x23);
        },
        ::testing::ExitedWithCode(1), "\\[bs_i2c_write\\] !!! ERROR: timed out after 1000 ms waiting for the I2C master");
}

// The whole mode, as run from a shell.
struct run_case {
    const char *name;
    std::uint16_t product;
    const char *value;
    const char *faults;
    int status;
    // The expected stdout after the product's preamble.
    const char *tail;
    const char *error;        // after "<program>: [<program>] !!! ERROR: ", or "" for none
    const char *power_write;  // trace text of the power register write, or nullptr when none
    friend void PrintTo(const run_case &c, std::ostream *os) { *os << c.name; }
};

class power_runs : public ::testing::TestWithParam<run_case> {};

TEST_P(power_runs, end_as_documented)
{
    const run_case &c = GetParam();
    e2e::sim_device device;
    e2e::sim_options options;
    options.product = c.product;
    options.faults = c.faults;
    options.trace = device.file("trace.txt");
    const auto result = device.run({"pwr", c.value}, options);

    EXPECT_EQ(result.status, c.status) << result.err;
    const std::string program = EPDTOOL_SIM;
    // *c.error is false for an empty string, and then nothing at all may reach standard error.
    EXPECT_EQ(result.err, *c.error ? program + ": [" + program + "] !!! ERROR: " + c.error + "\n" : "");
    EXPECT_EQ(result.out, e2e::preamble(c.product) + c.tail);
    const std::string trace = test_support::read_file(options.trace);
    // With no expected write, the trace must hold no write to 0x0232 at all.
    if (c.power_write == nullptr)
        EXPECT_EQ(trace.find("wr 0x0232"), std::string::npos);
    else
        EXPECT_NE(trace.find(c.power_write), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    table, power_runs,
    ::testing::Values(
        run_case{"on", 0x4D, "on", "", 0, "... Panel Power Now on....\n", "", "wr 0x0232 = 0x1f1f"},
        run_case{"off", 0x4D, "off", "", 0, "... Panel Power Now off....\n", "", "wr 0x0232 = 0x0000"},
        // A refused setting still switches the power, and the run fails.
        run_case{"on_with_refused_id", 0x4D, "on", "i2c-nak-id", 1,
                 "...  I2C ID NAKed, Device ID not recognized by slave device.\n... Panel Power Now on....\n",
                 "the power chip (I2C 0x48) refused its setting", "wr 0x0232 = 0x1f1f"},
        run_case{"on_with_refused_data", 0x4D, "on", "i2c-nak-data", 1,
                 "...  I2C WriteData NAKed, WriteData may have failed.\n... Panel Power Now on....\n",
                 "the power chip (I2C 0x48) refused its setting", "wr 0x0232 = 0x1f1f"},
        run_case{"off_with_refused_id", 0x4D, "off", "i2c-nak-id", 0, "... Panel Power Now off....\n", "",
                 "wr 0x0232 = 0x0000"},
        run_case{"other_product", 0x47, "on", "", 1, "... This is NOT APPLICABLE to this product.  Done.\n", "",
                 nullptr}),
    [](const auto &test) { return std::string(test.param.name); });

} // namespace
