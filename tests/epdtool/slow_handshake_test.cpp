// Every mode end to end on a controller whose HRDY stays low for a while
// after each command: the model stops a run that raises HDC or stores the
// next halfword before HRDY is back, so a clean run proves the driver waits.
#include <gtest/gtest.h>

#include "command_line.h"
#include "e2e_support.h"
#include "table_modes.h"

namespace {

using test_support::write_file;

struct mode_case {
    const char *name;
    std::vector<std::string> args;
    const char *last_line;
};

const mode_case MODE_CASES[] = {
    {"read", {"read", "0x1000", "300", "out.bin"}, "... ending sfm access\n"},
    {"write", {"write", "0x1000", "300", "in.bin"}, "... ending sfm access\n"},
    {"wipe_zel_data", {"wipe_zel_data"}, "... ending sfm access\n"},
    {"wipe_zel_sector", {"wipe_zel_sector"}, "... erase complete....\n"},
    {"pwr_on", {"pwr", "on"}, "... Panel Power Now on....\n"},
};

// In the order of the mode table: a mode without a run here fails.
using mode_entry = e2e::mode_entry<mode_case>;
std::vector<mode_entry> runs_by_mode()
{
    std::vector<std::string> words;
    for (const mode_row &m : MODES)
        words.push_back(m.word);
    return e2e::by_table_mode(MODE_CASES, [](const mode_case &c) { return c.args[0]; }, words);
}

class slow_hrdy : public ::testing::TestWithParam<mode_entry> {};

TEST_P(slow_hrdy, every_mode_still_completes)
{
    ASSERT_NE(GetParam().case_, nullptr) << "the mode table's " << GetParam().mode << " has no run here";
    const mode_case &c = *GetParam().case_;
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

INSTANTIATE_TEST_SUITE_P(modes, slow_hrdy, ::testing::ValuesIn(runs_by_mode()),
                         [](const auto &test) { return test.param.name(); });

} // namespace
