// Every mode end to end on a controller whose HRDY stays low for a while
// after each command: the model stops a run that raises HDC or stores the
// next halfword before HRDY is back, so a clean run proves the driver waits.
#include <gtest/gtest.h>

#include "e2e_support.h"

namespace {

using test_support::write_file;

struct mode_case {
    const char *name;
    std::vector<std::string> args;
    const char *last_line;
    friend void PrintTo(const mode_case &c, std::ostream *os) { *os << c.name; }
};

class slow_hrdy : public ::testing::TestWithParam<mode_case> {};

TEST_P(slow_hrdy, every_mode_still_completes)
{
    const mode_case &c = GetParam();
    e2e::sim_device device;
    device.write_image(e2e::sim_device::pattern());
    write_file(device.file("in.bin"), std::string(300, '\x5a'));
    e2e::sim_options options;
    options.busy = "hrdy=50";
    const auto result = device.run(c.args, options);

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.out.ends_with(c.last_line)) << result.out;
}

INSTANTIATE_TEST_SUITE_P(
    modes, slow_hrdy,
    ::testing::Values(mode_case{"read", {"read", "0x1000", "300", "out.bin"}, "... ending sfm access\n"},
                      mode_case{"write", {"write", "0x1000", "300", "in.bin"}, "... ending sfm access\n"},
                      mode_case{"wipe_zel_sector", {"wipe_zel_sector"}, "... erase complete....\n"},
                      mode_case{"pwr_on", {"pwr", "on"}, "... Panel Power Now on....\n"}),
    [](const auto &test) { return std::string(test.param.name); });

} // namespace
