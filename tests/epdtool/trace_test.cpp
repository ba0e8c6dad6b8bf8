// The trace narrowed to some kinds of line and to a stretch of the run: the
// lines kept are exactly those of the full trace that fall inside, in the
// full trace's own format.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

using lines_t = std::vector<std::string>;

// The kind of a trace line, as EPDSIM_TRACE_EVENTS names it: the text after
// the 13 time columns and a blank.
std::string kind_of(const std::string &line)
{
    const std::string text = line.substr(14);
    if (text.starts_with("flash 0x05 status"))
        return "status";
    return text.substr(0, text.find(' '));
}

// Virtual time of a line in microseconds, as printed.
std::uint64_t micros_of(const std::string &line)
{
    const std::size_t point = line.find('.');
    return std::stoull(line.substr(0, point)) * 1000000 + std::stoull(line.substr(point + 1, 6));
}

// The wipe of the maker data sector (flash commands with status polls) and
// panel power on (I2C steps), each traced on a fresh device.  The erase is
// over after two status polls: the filters meet every kind of line all the
// same, in a trace without a second of device time spent polling.
struct traced_runs {
    lines_t wipe;
    lines_t power;
};

traced_runs run_both(const std::string &events, const std::string &window)
{
    traced_runs runs;
    const std::pair<std::vector<std::string>, lines_t *> modes[] = {{{"wipe_zel_sector"}, &runs.wipe},
                                                                    {{"pwr", "on"}, &runs.power}};
    for (const auto &[args, out] : modes) {
        e2e::sim_device device;
        e2e::sim_options options;
        options.trace = device.file("run.trace");
        options.trace_events = events;
        options.window = window;
        options.busy = "flash=2";
        const auto result = device.run(args, options);
        EXPECT_EQ(result.status, 0) << result.err;
        *out = test_support::lines(test_support::read_file(options.trace));
    }
    return runs;
}

template <typename Keep> lines_t only(const lines_t &lines, Keep keep)
{
    lines_t kept;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (keep(i, lines[i]))
            kept.push_back(lines[i]);
    return kept;
}

class trace_filter : public ::testing::Test {
protected:
    static void SetUpTestSuite() { _full = new traced_runs(run_both("", "")); }
    static void TearDownTestSuite() { delete _full; }
    static const traced_runs &full() { return *_full; }

private:
    static traced_runs *_full;
};
traced_runs *trace_filter::_full = nullptr;

TEST_F(trace_filter, event_classes_keep_exactly_their_lines)
{
    // Every kind shows up in one of the two runs, so no selection passes by
    // having nothing to drop.
    for (const char *kind : {"reg", "gpio", "flash", "status", "i2c", "sleep"}) {
        const auto is_kind = [&](std::size_t, const std::string &l) { return kind_of(l) == kind; };
        EXPECT_FALSE(only(full().wipe, is_kind).empty() && only(full().power, is_kind).empty()) << kind;
    }
    const std::pair<const char *, std::vector<std::string>> SELECTIONS[] = {
        {"reg", {"reg"}},
        {"gpio", {"gpio"}},
        {"flash", {"flash"}},
        {"status", {"status"}},
        {"i2c", {"i2c"}},
        {"sleep", {"sleep"}},
        {"flash,status", {"flash", "status"}},
        {"sleep,i2c,reg", {"sleep", "i2c", "reg"}},
        {"reg,gpio,flash,status,i2c,sleep", {"reg", "gpio", "flash", "status", "i2c", "sleep"}},
    };
    for (const auto &[selection, kinds] : SELECTIONS) {
        const auto selected = [&](std::size_t, const std::string &l) {
            return std::find(kinds.begin(), kinds.end(), kind_of(l)) != kinds.end();
        };
        const traced_runs narrowed = run_both(selection, "");
        EXPECT_EQ(narrowed.wipe, only(full().wipe, selected)) << selection;
        EXPECT_EQ(narrowed.power, only(full().power, selected)) << selection;
    }
}

TEST_F(trace_filter, time_window_keeps_the_lines_between_its_bounds)
{
    const lines_t &wipe = full().wipe;
    ASSERT_GT(wipe.size(), 200u);
    // Two moments after the bring-up, each shared by more than one line.
    const std::string &a = wipe[wipe.size() - 150], &b = wipe[wipe.size() - 60];
    const std::uint64_t from = micros_of(a), to = micros_of(b);
    const std::string from_s = a.substr(a.find_first_not_of(' '), 13 - a.find_first_not_of(' ')) + "s";
    const std::string to_s = b.substr(b.find_first_not_of(' '), 13 - b.find_first_not_of(' ')) + "s";
    const struct {
        std::string window;
        std::uint64_t from, to;
    } CASES[] = {
        {from_s + ".." + to_s, from, to},
        {std::to_string(from) + "us.." + std::to_string(to) + "us", from, to},
        {std::to_string(from * 1000) + "ns.." + std::to_string(to * 1000 - 1) + "ns", from, to - 1},
        {".." + std::to_string(to) + "us", 0, to},
        {std::to_string(from) + "us..", from, UINT64_MAX},
        {"..4000ms", 0, 4000000},
        {from_s + ".." + from_s, from, from},
    };
    for (const auto &c : CASES) {
        const lines_t expected = only(wipe, [&](std::size_t, const std::string &l) {
            return micros_of(l) >= c.from && micros_of(l) <= c.to;
        });
        ASSERT_FALSE(expected.empty()) << c.window;
        ASSERT_LT(expected.size(), wipe.size()) << c.window;
        EXPECT_EQ(run_both("", c.window).wipe, expected) << c.window;
    }
}

TEST_F(trace_filter, command_window_runs_from_the_end_of_the_command_before_to_the_end_of_the_last)
{
    const lines_t &wipe = full().wipe;
    std::vector<std::size_t> command_ends;  // index of each flash command's line
    for (std::size_t i = 0; i < wipe.size(); ++i)
        if (wipe[i].substr(14).starts_with("flash "))
            command_ends.push_back(i);
    ASSERT_GE(command_ends.size(), 4u);  // write enable, erase, status polls
    const struct {
        const char *window;
        const char *events;
        std::size_t first, last;  // commands, from 1; 0: open
    } CASES[] = {
        {"cmd:2..cmd:3", "", 2, 3},
        {"cmd:1..cmd:1", "", 1, 1},
        {"cmd:3..", "", 3, 0},
        {"..cmd:2", "", 0, 2},
        {"cmd:2..cmd:4", "flash,status", 2, 4},
        {"cmd:2..", "reg", 2, 0},
    };
    for (const auto &c : CASES) {
        const std::size_t begin = c.first > 1 ? command_ends[c.first - 2] + 1 : 0;
        const std::size_t end = c.last != 0 ? command_ends[c.last - 1] : wipe.size() - 1;
        const std::string events = c.events;
        const lines_t expected = only(wipe, [&](std::size_t i, const std::string &l) {
            const std::string kind = kind_of(l);
            return i >= begin && i <= end && (events.empty() || events.find(kind) != std::string::npos);
        });
        ASSERT_FALSE(expected.empty()) << c.window;
        EXPECT_EQ(run_both(c.events, c.window).wipe, expected) << c.window << " " << c.events;
    }
}

TEST_F(trace_filter, a_window_the_run_never_reaches_leaves_the_trace_empty_and_the_dump_without_values)
{
    for (const char *window : {"1000s..", "cmd:1000000.."}) {
        e2e::sim_device device;
        e2e::sim_options options;
        options.trace = device.file("run.trace");
        options.vcd = device.file("run.vcd");
        options.window = window;
        options.busy = "flash=2";
        const auto result = device.run({"wipe_zel_sector"}, options);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(test_support::read_file(options.trace), "") << window;
        const std::string dump = test_support::read_file(options.vcd);
        EXPECT_TRUE(dump.ends_with("$enddefinitions $end\n")) << window << ":\n" << dump;
    }
}

} // namespace
