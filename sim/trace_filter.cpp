/*
 * Parses the trace event list and the run window from their environment texts. The event list is
 * split at commas, and each name is looked up in CLASSES; the bits of the names found are ORed
 * together. The window is split at its first "..". Each non-empty side is read by parse_bound,
 * either as cmd:N or, through parse_time, as a number with a unit. parse_time scales the whole
 * part and the fraction part separately, with overflow checks. Any malformed part ends in
 * config_error, through garbled for the window.
 */
#include "trace_filter.h"

#include "run_stop.h"

#include <optional>

namespace sim {
namespace {

struct named_class {
    const char *name;
    unsigned bit;
};

// The names accepted in the event list, each with the trace_event bit it sets.
constexpr named_class CLASSES[] = {
    {"reg", trace_event::REG},       {"gpio", trace_event::GPIO}, {"flash", trace_event::FLASH},
    {"status", trace_event::STATUS}, {"i2c", trace_event::I2C},   {"sleep", trace_event::SLEEP},
};

struct unit {
    const char *suffix;
    std::uint64_t ns;
    unsigned decimals;  // digits after the point that still make whole nanoseconds
};

// Longest suffixes first, so that "ms" is not taken for "s".
constexpr unit UNITS[] = {{"ms", 1000000, 6}, {"us", 1000, 3}, {"ns", 1, 0}, {"s", 1000000000, 9}};

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Whole nanoseconds, or nothing on overflow or a non-digit.
std::optional<std::uint64_t> scaled(std::string_view digits, std::uint64_t scale)
{
    std::uint64_t value = 0;
    for (char c : digits) {
        if (!is_digit(c))
            return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        // value * 10 + digit fits only when value <= (UINT64_MAX - digit) / 10, so this test
        // catches the overflow before it happens.
        if (value > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    // Empty digits give 0. The test on scale keeps the division away from zero.
    if (scale != 0 && value > UINT64_MAX / scale)
        return std::nullopt;
    return value * scale;
}

// "1.5s", "200ms", "10us", "500ns" into nanoseconds.
std::optional<std::uint64_t> parse_time(std::string_view text)
{
    for (const unit &u : UNITS) {
        std::string_view suffix(u.suffix);
        // A text that is only the suffix, such as "ms", has no number and is skipped. A suffix
        // that matches with a bad number before it fails at once; no other unit is tried.
        if (text.size() <= suffix.size() || !text.ends_with(suffix))
            continue;
        std::string_view number = text.substr(0, text.size() - suffix.size());
        std::size_t point = number.find('.');
        std::string_view whole = number.substr(0, point);
        std::string_view fraction = point == std::string_view::npos ? std::string_view{} : number.substr(point + 1);
        // Rejects a missing whole part (".5s"), a point with no digits after it ("1.s"), and more
        // fraction digits than make whole nanoseconds ("1.5ns", "1.0000000001s").
        if (whole.empty() || (point != std::string_view::npos && fraction.empty()) || fraction.size() > u.decimals)
            return std::nullopt;
        // Each fraction digit divides the unit by ten: "10.25us" gives scale 1000 / 100 = 10, a =
        // 10000, b = 250, so the result is 10250 ns. For "1.5s", a = 1e9 and b = 5e8, so the
        // result is 1.5e9.
        std::uint64_t fraction_scale = u.ns;
        for (std::size_t i = 0; i < fraction.size(); ++i)
            fraction_scale /= 10;
        std::optional<std::uint64_t> a = scaled(whole, u.ns);
        std::optional<std::uint64_t> b = scaled(fraction, fraction_scale);
        // The sum is checked as well, since each part can fit on its own while their total
        // overflows.
        if (!a || !b || *a > UINT64_MAX - *b)
            return std::nullopt;
        return *a + *b;
    }
    return std::nullopt;
}

struct bound {
    bool is_command = false;
    std::uint64_t value = 0;
};

std::optional<bound> parse_bound(std::string_view text)
{
    static constexpr std::string_view COMMAND = "cmd:";
    if (text.starts_with(COMMAND)) {
        std::string_view digits = text.substr(COMMAND.size());
        // "cmd:" and "cmd:0" are both rejected, because commands count from 1.
        std::optional<std::uint64_t> n = digits.empty() ? std::nullopt : scaled(digits, 1);
        if (!n || *n == 0)
            return std::nullopt;
        return bound{true, *n};
    }
    std::optional<std::uint64_t> ns = parse_time(text);
    if (!ns)
        return std::nullopt;
    return bound{false, *ns};
}

// Reports the whole text together with the bound that could not be read.
[[noreturn]] void garbled(std::string_view text, std::string_view item)
{
    config_error("EPDSIM_WINDOW=%.*s: \"%.*s\" is neither a time with its unit (1.5s, 200ms, 10us, 500ns) nor cmd:N "
                 "(the N-th flash command, from 1); write FROM..TO, either end may be left empty",
                 static_cast<int>(text.size()), text.data(), static_cast<int>(item.size()), item.data());
}

} // namespace

unsigned parse_trace_events(std::string_view list)
{
    if (list.empty())
        return trace_event::ALL;
    const std::string_view whole = list;
    unsigned events = 0;
    while (true) {
        std::size_t comma = list.find(',');
        std::string_view item = list.substr(0, comma);
        // An empty item gets every bit so that it passes the unknown-name test; the test at 260
        // then keeps it out of events. A repeated name just sets the same bit again.
        unsigned bit = item.empty() ? ~0u : 0;  // "reg,,gpio" and a final comma are harmless
        for (const named_class &c : CLASSES) {
            if (item == c.name)
                bit = c.bit;
        }
        if (bit == 0)
            config_error("EPDSIM_TRACE_EVENTS: unknown event class \"%.*s\" (known: reg, gpio, flash, status, i2c, "
                         "sleep)",
                         static_cast<int>(item.size()), item.data());
        if (!item.empty())
            events |= bit;
        if (comma != std::string_view::npos) {
            // Steps past the comma; the last item is the one that has no comma after it.
            list.remove_prefix(comma + 1);
            continue;
        }
        // Commas alone name nothing: not taken for "every kind", nor for none.
        if (events == 0)
            config_error("EPDSIM_TRACE_EVENTS=%.*s names no event class (known: reg, gpio, flash, status, i2c, "
                         "sleep); leave it empty for every kind",
                         static_cast<int>(whole.size()), whole.data());
        return events;
    }
}

run_window parse_window(std::string_view text)
{
    run_window window;
    if (text.empty())
        return window;
    // The text splits at the first "..": "1.5s..cmd:7" gives "1.5s" and "cmd:7", and "..2s" leaves
    // the start open.
    std::size_t dots = text.find("..");
    if (dots == std::string_view::npos)
        garbled(text, text);
    std::string_view from_text = text.substr(0, dots);
    std::string_view to_text = text.substr(dots + 2);
    std::optional<bound> from, to;
    if (!from_text.empty() && !(from = parse_bound(from_text)))
        garbled(text, from_text);
    if (!to_text.empty() && !(to = parse_bound(to_text)))
        garbled(text, to_text);
    // A time bound and a command bound can be mixed: "cmd:3..2s" sets only from_command and to_ns.
    if (from)
        (from->is_command ? window.from_command : window.from_ns) = from->value;
    if (to)
        (to->is_command ? window.to_command : window.to_ns) = to->value;
    // Times are compared only with times and commands only with commands; a time bound is never
    // checked against a command bound.
    if (window.from_ns > window.to_ns || window.from_command > window.to_command)
        config_error("EPDSIM_WINDOW=%.*s: the window ends before it begins", static_cast<int>(text.size()),
                     text.data());
    return window;
}

} // namespace sim
