// The simulated run's value change dump, read back the way a waveform viewer
// reads it: a well-formed header, the handshake signals, and a timeline
// that shows the driver's protocol; narrowed to a window, the same timeline
// inside it and nothing outside.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "e2e_support.h"

namespace {

struct change {
    std::uint64_t time;
    std::string signal;  // the variable's name
    std::uint32_t value;
};

struct dump {
    std::string timescale;  // the times below are in ns whatever it is
    std::map<std::string, int> widths;  // name -> bits
    std::vector<change> changes;
};

// A small reader for the subset of the format the model writes: $scope and
// $var declarations, #time stamps, scalar (0x / 1x) and vector (bNNN x)
// changes.  The one-bit wires D0..D15 of the scope DATA are the data port:
// they are read back as the one 16-bit value DATA, changed once per stamp.
dump parse_vcd(const std::string &text)
{
    dump d;
    std::map<std::string, std::string> names;  // identifier code -> name
    std::map<std::string, int> data_bits;      // identifier code -> bit of DATA
    std::vector<std::string> scopes;
    std::istringstream in(text);
    std::string word;
    std::uint64_t now = 0;
    std::uint64_t step_ns = 1;
    std::uint32_t data = 0;
    bool data_moved = false;
    bool definitions_done = false;
    const auto data_change = [&] {
        if (data_moved)
            d.changes.push_back({now, "DATA", data});
        data_moved = false;
    };
    while (in >> word) {
        if (word == "$timescale") {
            in >> d.timescale;
            step_ns = d.timescale == "100ns" ? 100 : d.timescale == "1us" ? 1000 : 1;
        } else if (word == "$scope") {
            std::string type, name;
            in >> type >> name;
            scopes.push_back(name);
        } else if (word == "$upscope") {
            EXPECT_FALSE(scopes.empty()) << "$upscope without a scope";
            if (!scopes.empty())
                scopes.pop_back();
        } else if (word == "$var") {
            std::string type, code, name;
            int width = 0;
            in >> type >> width >> code >> name;
            if (scopes.size() == 2 && scopes[1] == "DATA" && width == 1 && name[0] == 'D') {
                data_bits[code] = std::stoi(name.substr(1));
                d.widths["DATA"] += 1;
            } else {
                names[code] = name;
                d.widths[name] = width;
            }
        } else if (word == "$enddefinitions") {
            definitions_done = true;
            EXPECT_TRUE(scopes.empty()) << "scopes left open";
        } else if (!definitions_done || word[0] == '$') {
            continue;
        } else if (word[0] == '#') {
            data_change();
            const std::uint64_t next = std::stoull(word.substr(1)) * step_ns;
            EXPECT_GE(next, now) << "time runs backwards";
            now = next;
        } else if (word[0] == 'b') {
            std::string code;
            in >> code;
            d.changes.push_back({now, names.at(code), static_cast<std::uint32_t>(std::stoul(word.substr(1), nullptr, 2))});
        } else if ((word[0] == '0' || word[0] == '1') && data_bits.contains(word.substr(1))) {
            const std::uint32_t bit = 1u << data_bits[word.substr(1)];
            data = word[0] == '1' ? data | bit : data & ~bit;
            data_moved = true;
        } else if (word[0] == '0' || word[0] == '1') {
            d.changes.push_back({now, names.at(word.substr(1)), static_cast<std::uint32_t>(word[0] - '0')});
        }
    }
    data_change();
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
    EXPECT_EQ(d.timescale, "100ns");
    const std::map<std::string, int> declared{{"RESET", 1}, {"HDC", 1},     {"HRDY", 1},      {"HCS#", 1},
                                              {"HRD#", 1},  {"HWR#", 1},    {"SPI_CS#", 1},   {"FLASH_WIP", 1},
                                              {"DATA", 16}};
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

    // Every bus access is one strobe pulse with the chip select, low for the
    // first 500 ns of its 1 us: a write three stores, a read two and a load.
    std::map<std::string, std::vector<change>> edges;
    for (const auto &c : d.changes)
        if (c.signal == "HCS#" || c.signal == "HRD#" || c.signal == "HWR#")
            edges[c.signal].push_back(c);
    const auto pulses = [&](const std::string &line) {
        const std::vector<change> &e = edges[line];
        int count = 0;
        for (std::size_t i = 1; i < e.size(); ++i) {
            if (e[i].value == 0) {
                EXPECT_EQ(e[i - 1].value, 1u) << line << " at " << e[i].time;
                continue;
            }
            EXPECT_EQ(e[i].time - e[i - 1].time, 500u) << line << " pulse ending at " << e[i].time;
            ++count;
        }
        return count;
    };
    const int stores = 3 * traced_writes + 2 * traced_reads;
    EXPECT_EQ(pulses("HWR#"), stores);
    EXPECT_EQ(pulses("HRD#"), traced_reads);
    EXPECT_EQ(pulses("HCS#"), stores + traced_reads);
}

// Every wire's value once all changes up to `t` are applied.
std::map<std::string, std::uint32_t> state_at(const dump &d, std::uint64_t t)
{
    std::map<std::string, std::uint32_t> state;
    for (const auto &c : d.changes)
        if (c.time <= t)
            state[c.signal] = c.value;
    return state;
}

// Virtual time in ns of the n-th (from 1) flash command's trace line.
std::uint64_t command_end_ns(const std::string &trace, std::size_t n)
{
    std::size_t seen = 0;
    for (const std::string &line : test_support::lines(trace)) {
        if (line.substr(14).starts_with("flash ") && ++seen == n) {
            const std::size_t point = line.find('.');
            return (std::stoull(line.substr(0, point)) * 1000000 + std::stoull(line.substr(point + 1, 6))) * 1000;
        }
    }
    ADD_FAILURE() << "no flash command " << n;
    return 0;
}

TEST(value_change_dump, a_window_starts_from_the_values_at_its_start_and_keeps_only_its_changes)
{
    e2e::sim_device reference;
    e2e::sim_options options;
    options.trace = reference.file("run.trace");
    options.vcd = reference.file("run.vcd");
    // A short run with three flash commands: signature, identification, read.
    const std::vector<std::string> run = {"read", "0", "16", reference.file("out.bin")};
    ASSERT_EQ(reference.run(run, options).status, 0);
    const dump full = parse_vcd(test_support::read_file(options.vcd));
    const std::string trace = test_support::read_file(options.trace);
    const std::uint64_t end = full.changes.back().time;
    ASSERT_GT(end, 15'000'000'000u);

    const struct {
        std::string window;
        std::uint64_t from, to;  // the stretch the window covers, in ns
    } CASES[] = {
        // Starts amid the flash access, inside one bus access and at a change.
        {"15000100us..15000300us", 15'000'100'000, 15'000'300'000},
        {"15000101us..15.0003s", 15'000'101'000, 15'000'300'000},
        {"..15000200us", 0, 15'000'200'000},
        {"cmd:2..cmd:3", command_end_ns(trace, 1), command_end_ns(trace, 3)},
        {"cmd:3..", command_end_ns(trace, 2), end},
        {"14.5s..14.6s", 14'500'000'000, 14'600'000'000},  // within a sleep: no change at all
    };
    for (const auto &c : CASES) {
        e2e::sim_device device;
        e2e::sim_options windowed;
        windowed.vcd = device.file("window.vcd");
        windowed.window = c.window;
        ASSERT_EQ(device.run(run, windowed).status, 0) << c.window;
        const dump d = parse_vcd(test_support::read_file(windowed.vcd));
        EXPECT_EQ(d.widths, full.widths) << c.window;
        ASSERT_GE(d.changes.size(), 6u) << c.window;

        // The first stamp is the window's start and gives every wire.
        EXPECT_EQ(d.changes.front().time, c.from) << c.window;
        std::set<std::string> initial;
        for (const auto &ch : d.changes)
            if (ch.time == c.from)
                initial.insert(ch.signal);
        EXPECT_EQ(initial.size(), full.widths.size()) << c.window;

        // Nothing outside the window; inside it the full run's timeline.
        EXPECT_LE(d.changes.back().time, c.to) << c.window;
        std::set<std::uint64_t> moments{c.from};
        for (const auto &ch : full.changes)
            if (ch.time >= c.from && ch.time <= c.to)
                moments.insert(ch.time);
        // A bus access belongs to the window it ends in: one that begins
        // in the window's last microsecond and ends after it is not shown.
        for (std::uint64_t t : moments) {
            if (t == c.from || t + 1000 <= c.to) {
                EXPECT_EQ(state_at(d, t), state_at(full, t)) << c.window << " at " << t << " ns";
            }
        }
        if (c.window.starts_with("14.5"))
            EXPECT_EQ(moments.size(), 1u);  // the case holds what it says
        else
            EXPECT_GT(moments.size(), 10u) << c.window;
    }
}

} // namespace
