// The simulated run's value change dump, read back the way a waveform viewer
// reads it: a well-formed header, the handshake signals, and a timeline
// that shows the driver's protocol.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "e2e_support.h"

namespace {

struct change {
    std::uint64_t time;
    std::string signal;  // the variable's name
    std::uint32_t value;
};

struct dump {
    std::string timescale;
    std::map<std::string, int> widths;  // name -> bits
    std::vector<change> changes;
};

// A small reader for the subset of the format the model writes: $var
// declarations, #time stamps, scalar (0x / 1x) and vector (bNNN x) changes.
dump parse_vcd(const std::string &text)
{
    dump d;
    std::map<std::string, std::string> names;  // identifier code -> name
    std::istringstream in(text);
    std::string word;
    std::uint64_t now = 0;
    bool definitions_done = false;
    while (in >> word) {
        if (word == "$timescale") {
            in >> d.timescale;
        } else if (word == "$var") {
            std::string type, code, name;
            int width = 0;
            in >> type >> width >> code >> name;
            names[code] = name;
            d.widths[name] = width;
        } else if (word == "$enddefinitions") {
            definitions_done = true;
        } else if (!definitions_done || word[0] == '$') {
            continue;
        } else if (word[0] == '#') {
            now = std::stoull(word.substr(1));
        } else if (word[0] == 'b') {
            std::string code;
            in >> code;
            d.changes.push_back({now, names.at(code), static_cast<std::uint32_t>(std::stoul(word.substr(1), nullptr, 2))});
        } else if (word[0] == '0' || word[0] == '1') {
            d.changes.push_back({now, names.at(word.substr(1)), static_cast<std::uint32_t>(word[0] - '0')});
        }
    }
    return d;
}

TEST(value_change_dump, shows_the_reset_pulse_and_every_command_with_hdc_low)
{
    e2e::sim_device device;
    e2e::sim_options options;
    options.trace = device.file("run.trace");
    options.vcd = device.file("run.vcd");
    const auto result = device.run({"pwr", "on"}, options);
    ASSERT_EQ(result.status, 0) << result.err;

    const dump d = parse_vcd(test_support::read_file(options.vcd));
    EXPECT_EQ(d.timescale, "1ns");
    const std::map<std::string, int> declared{{"RESET", 1}, {"HDC", 1},       {"HRDY", 1},
                                              {"SPI_CS", 1}, {"FLASH_WIP", 1}, {"DATA", 16}};
    EXPECT_EQ(d.widths, declared);

    // RESET: high at start, one pulse low lasting one virtual second.
    std::vector<change> reset;
    for (const auto &c : d.changes)
        if (c.signal == "RESET")
            reset.push_back(c);
    ASSERT_EQ(reset.size(), 3u);
    EXPECT_EQ(reset[0].value, 1u);
    EXPECT_EQ(reset[1].value, 0u);
    EXPECT_EQ(reset[2].value, 1u);
    const std::uint64_t pulse = reset[2].time - reset[1].time;
    EXPECT_GE(pulse, 1'000'000'000u);
    EXPECT_LT(pulse, 1'000'100'000u);  // the sleep plus a few bus cycles

    // Each HDC-low stretch carries a host command on the data port, and the
    // write commands match the register writes the trace lists.
    bool hdc = true;
    std::uint32_t data = 0;
    int write_commands = 0;
    int low_stretches = 0;
    for (const auto &c : d.changes) {
        if (c.signal == "DATA")
            data = c.value;
        if (c.signal != "HDC" || c.value == (hdc ? 1u : 0u))
            continue;
        hdc = c.value != 0;
        if (hdc) {  // rising edge: the stretch is over
            ++low_stretches;
            EXPECT_TRUE(data == 0x10 || data == 0x11) << "HDC low with 0x" << std::hex << data << " at " << std::dec
                                                       << c.time;
            write_commands += data == 0x11;
        }
    }
    const std::string trace = test_support::read_file(options.trace);
    int traced_writes = 0, traced_reads = 0;
    for (std::size_t at = trace.find("reg  wr "); at != std::string::npos; at = trace.find("reg  wr ", at + 1))
        ++traced_writes;
    for (std::size_t at = trace.find("reg  rd "); at != std::string::npos; at = trace.find("reg  rd ", at + 1))
        ++traced_reads;
    EXPECT_GT(traced_writes, 10);  // bring-up, I2C steps and the power register
    EXPECT_EQ(write_commands, traced_writes);
    EXPECT_EQ(low_stretches, traced_writes + traced_reads);
}

} // namespace
