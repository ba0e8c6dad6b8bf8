// The simulator as a fresh process sees it: configured from the environment,
// its own files kept out of the way of the tool's descriptors.
#include "sim.h"

#include "run_program.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <string>

namespace {

const std::vector<std::string> ALL_VARIABLES{"EPDSIM_FLASH", "EPDSIM_FLASH_SIZE", "EPDSIM_PRODUCT", "EPDSIM_FAULTS",
                                             "EPDSIM_BUSY",  "EPDSIM_TRACE",      "EPDSIM_VCD",     "EPDSIM_REALTIME",
                                             "EPDSIM_TRACE_EVENTS", "EPDSIM_WINDOW", "EPDSIM_REPORT"};

// A test runner may hand its own descriptors down to us; a tool started from
// a shell would not see them, so neither may the probe.
void keep_inherited_descriptors_from_children()
{
    DIR *dir = opendir("/proc/self/fd");
    ASSERT_NE(dir, nullptr);
    int own = dirfd(dir);
    while (dirent *entry = readdir(dir)) {
        int fd = std::atoi(entry->d_name);
        if (fd > 2 && fd != own) {
            int flags = fcntl(fd, F_GETFD);
            ASSERT_GE(flags, 0);
            ASSERT_EQ(fcntl(fd, F_SETFD, flags | FD_CLOEXEC), 0);
        }
    }
    ASSERT_EQ(closedir(dir), 0);
}

class sim_process : public ::testing::Test {
protected:
    test_support::temp_dir _dir;

    void SetUp() override { keep_inherited_descriptors_from_children(); }

    test_support::run_result probe(const std::string &action, std::map<std::string, std::string> env = {})
    {
        test_support::run_options options;
        options.unset_env = ALL_VARIABLES;
        options.env = std::move(env);
        options.cwd = _dir.path();
        return test_support::run(SIM_PROBE_PATH, {action}, options);
    }
};

TEST_F(sim_process, descriptors_are_three_and_four_with_or_without_output_files)
{
    test_support::run_result plain = probe("fds");
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out, "fds 3 4\n");

    test_support::run_result traced = probe("session", {{"EPDSIM_TRACE", _dir.file("t.txt")}, {"EPDSIM_VCD", _dir.file("d.vcd")}});
    EXPECT_EQ(traced.status, 0) << traced.err;
    EXPECT_EQ(traced.out, "fds 3 4\nproduct 0x004d\n");
    EXPECT_TRUE(test_support::file_exists(_dir.file("t.txt")));
    // The flash was never reached, so no image appears in the working directory.
    EXPECT_FALSE(test_support::file_exists(_dir.file("epdsim-flash.bin")));
}

TEST_F(sim_process, trace_and_dump_of_a_session)
{
    test_support::run_result r = probe("session", {{"EPDSIM_TRACE", _dir.file("t.txt")},
                                                   {"EPDSIM_VCD", _dir.file("d.vcd")},
                                                   {"EPDSIM_PRODUCT", "0x47"}});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream trace(test_support::read_file(_dir.file("t.txt")));
    std::vector<std::string> events;
    const std::regex line_form(R"( *[0-9]+\.[0-9]{6} (.*))");
    for (std::string line; std::getline(trace, line);) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, line_form)) << line;
        EXPECT_EQ(line[13], ' ') << "time column is 13 wide: " << line;
        if (m[1].str().rfind("gpio HDC", 0) != 0)
            events.push_back(m[1].str());
    }
    EXPECT_EQ(events, (std::vector<std::string>{"gpio RESET 0", "gpio HRDY 0", "sleep 1", "gpio RESET 1", "gpio HRDY 1",
                                                "reg  wr 0x0204 = 0x0019", "reg  rd 0x0002 = 0x0047"}));

    std::string vcd = test_support::read_file(_dir.file("d.vcd"));
    for (const char *part : {"$timescale 100ns $end", "$var wire 1 ! RESET $end", "$var wire 1 \" HDC $end",
                             "$var wire 1 # HRDY $end", "$scope module DATA $end", "$var wire 1 & D0 $end",
                             "$var wire 1 ? D15 $end", "$enddefinitions $end"})
        EXPECT_NE(vcd.find(part), std::string::npos) << part;
    // RESET falls, then rises one virtual second later (in 100 ns steps); the write command shows on the port.
    std::smatch fall, rise;
    ASSERT_TRUE(std::regex_search(vcd, fall, std::regex("\n#([0-9]+)\n0!\n")));
    ASSERT_TRUE(std::regex_search(vcd, rise, std::regex("\n#([0-9]+)\n1!\n")));
    EXPECT_EQ(std::stoull(rise[1]) - std::stoull(fall[1]), (1000000000u + sim::BUS_ACCESS_NS) / 100);
    // The first value on the port, the write command 0x11, raises D0 and D4.
    EXPECT_NE(vcd.find("\n1&\n1*\n"), std::string::npos);
}

TEST_F(sim_process, violation_keeps_what_was_printed_and_traced)
{
    test_support::run_result r = probe("violate", {{"EPDSIM_TRACE", _dir.file("t.txt")}});
    EXPECT_EQ(r.status, sim::VIOLATION_STATUS);
    EXPECT_EQ(r.out, "fds 3 4\nproduct 0x004d\n");
    EXPECT_TRUE(std::regex_match(r.err, std::regex("sim: register number or data where a command is due[^\n]*\n")))
        << r.err;
    EXPECT_NE(test_support::read_file(_dir.file("t.txt")).find("reg  rd 0x0002 = 0x004d\n"), std::string::npos);
}

TEST_F(sim_process, configuration_error_stops_before_anything)
{
    test_support::run_result r = probe("fds", {{"EPDSIM_FAULTS", "hrdy-stuck,gremlins"}});
    EXPECT_EQ(r.status, sim::VIOLATION_STATUS);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("sim: EPDSIM_FAULTS: unknown fault \"gremlins\""), std::string::npos) << r.err;
}

} // namespace
