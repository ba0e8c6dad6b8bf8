/*
 * Parses EPDSIM_FAULTS into a `faults` record through a single table of rows. Each comma-separated
 * item is matched on its name, and on whether it carries "=value", against a row. A row without a
 * value sets a bool member through its pointer to member. A row with a value hands the text after
 * '=' to its take function, which checks it and stores it. The same table gives the list of known
 * faults when an item is refused, and a compile-time check keeps every row either flag-only or
 * valued.
 */
#include "fault_table.h"

#include "env_items.h"
#include "flash_image.h"
#include "run_stop.h"

#include <csignal>
#include <iterator>

namespace sim {
namespace {

constexpr const char *VARIABLE = "EPDSIM_FAULTS";

// Signal names as the user writes them, without the SIG prefix.
struct named_signal {
    const char *name;
    int signal;
};
constexpr named_signal SIGNALS[] = {{"INT", SIGINT}, {"TERM", SIGTERM}, {"HUP", SIGHUP}, {"QUIT", SIGQUIT}, {"KILL", SIGKILL}};

// Indexed by `moment`.
constexpr const char *MOMENTS[] = {"sleep", "pll", "erase", "program", "read"};
static_assert(std::size(MOMENTS) == MOMENT_COUNT);

[[noreturn]] void counts_from_one(std::string_view item)
{
    config_error("%s: \"%.*s\" counts from 1", VARIABLE, static_cast<int>(item.size()), item.data());
}

// A repeat count must fit in 32 bits and be at least 1, so "power-loss-erase=0" is refused.
std::uint32_t count(std::string_view item, std::string_view value)
{
    auto n = static_cast<std::uint32_t>(number_or_die(VARIABLE, item, value, UINT32_MAX));
    if (n == 0)
        counts_from_one(item);
    return n;
}

void take_stuck(faults &f, std::string_view item, std::string_view value)
{
    // A stuck address may be anything below FLASH_SIZE_MAX. It is kept as given here and folded
    // into the real image size only when the flash opens.
    f.flash_stuck.push_back(static_cast<std::uint32_t>(number_or_die(VARIABLE, item, value, FLASH_SIZE_MAX - 1)));
}

void take_power_loss_erase(faults &f, std::string_view item, std::string_view value)
{
    f.power_loss_erase = count(item, value);
}

void take_power_loss_program(faults &f, std::string_view item, std::string_view value)
{
    f.power_loss_program = count(item, value);
}

// "SIG@MOMENT:N", e.g. "INT@erase:2" or "SIGINT@erase:2".
void take_signal(faults &f, std::string_view item, std::string_view value)
{
    const std::size_t at = value.find('@');
    // The colon is searched for only after the '@', so a ':' inside the signal name cannot end the
    // moment.
    const std::size_t colon = value.find(':', at == std::string_view::npos ? 0 : at);
    // A signal of 0 means "no signal recognised". Together with `known`, it decides whether the
    // item is refused.
    signal_fault fault{0, moment::sleep, 0};
    bool known = false;
    if (at != std::string_view::npos && colon != std::string_view::npos) {
        std::string_view name = value.substr(0, at);
        if (name.starts_with("SIG"))
            name.remove_prefix(3);  // SIGINT as well as INT
        // The name must match exactly after the optional prefix. "int" or "SIGINTX" leaves the
        // signal at 0.
        for (const named_signal &entry : SIGNALS) {
            if (name == entry.name)
                fault.signal = entry.signal;
        }
        for (unsigned m = 0; m < MOMENT_COUNT; ++m) {
            // The moment is the text between '@' and ':'. For "INT@erase:2", at is 3 and colon is
            // 9, so substr(4, 5) is "erase".
            if (value.substr(at + 1, colon - at - 1) == MOMENTS[m]) {
                fault.at = static_cast<moment>(m);
                known = true;
            }
        }
    }
    // A missing '@' or ':' also lands here, because neither loop ran and the signal is still 0.
    // That means `colon` is known to be valid below.
    if (fault.signal == 0 || !known) {
        const std::string signals = joined(SIGNALS, [](const named_signal &s) { return s.name; });
        const std::string moments = joined(MOMENTS, [](const char *m) { return m; });
        config_error("%s: \"%.*s\" is not signal=SIG@MOMENT:N with SIG one of %s and MOMENT one of %s", VARIABLE,
                     static_cast<int>(item.size()), item.data(), signals.c_str(), moments.c_str());
    }
    // The text after the colon must be a count of at least 1. "INT@erase:2" records SIGINT at the
    // erase moment with count 2.
    fault.count = count(item, value.substr(colon + 1));
    f.signals.push_back(fault);
}

// Order matters only for the known list in a refusal, which names the rows in this order. Valued
// rows carry an argument, an example and a take function, and no flag.
constexpr fault_row FAULTS[] = {
    {"no-mem", nullptr, nullptr, &faults::no_mem, nullptr},
    {"ep-map", nullptr, nullptr, &faults::ep_map, nullptr},
    {"gpio-map", nullptr, nullptr, &faults::gpio_map, nullptr},
    {"ep-unmap", nullptr, nullptr, &faults::ep_unmap, nullptr},
    {"gpio-unmap", nullptr, nullptr, &faults::gpio_unmap, nullptr},
    {"hrdy-stuck", nullptr, nullptr, &faults::hrdy_stuck, nullptr},
    {"pll-stuck", nullptr, nullptr, &faults::pll_stuck, nullptr},
    {"selftest", nullptr, nullptr, &faults::selftest, nullptr},
    {"spi-busy", nullptr, nullptr, &faults::spi_busy, nullptr},
    {"flash-busy", nullptr, nullptr, &faults::flash_busy, nullptr},
    {"flash-no-erase", nullptr, nullptr, &faults::flash_no_erase, nullptr},
    {"flash-stuck", "ADDR", "0x70018", nullptr, take_stuck},
    {"i2c-nak-id", nullptr, nullptr, &faults::i2c_nak_id, nullptr},
    {"i2c-nak-addr", nullptr, nullptr, &faults::i2c_nak_addr, nullptr},
    {"i2c-nak-data", nullptr, nullptr, &faults::i2c_nak_data, nullptr},
    {"i2c-busy", nullptr, nullptr, &faults::i2c_busy, nullptr},
    {"power-loss-erase", "N", "1", nullptr, take_power_loss_erase},
    {"power-loss-program", "N", "1", nullptr, take_power_loss_program},
    {"signal", "SIG@MOMENT:N", "INT@sleep:1", nullptr, take_signal},
};

// A row takes a value exactly when it names one.
constexpr bool rows_consistent()
{
    for (const fault_row &row : FAULTS) {
        bool valued = row.argument != nullptr;
        // A row is consistent when argument, example and take are all set or all null, and flag is
        // set exactly when they are null.
        if (valued != (row.example != nullptr) || valued != (row.take != nullptr) || valued == (row.flag != nullptr))
            return false;
    }
    return true;
}
static_assert(rows_consistent());

} // namespace

std::span<const fault_row> fault_table()
{
    return FAULTS;
}

// Gives, for example, "no-mem" or "flash-stuck=ADDR".
std::string fault_text(const fault_row &row)
{
    std::string text = row.name;
    if (row.argument != nullptr)
        text.append("=").append(row.argument);
    return text;
}

void parse_faults(std::string_view list, faults &f)
{
    for (std::string_view item : split(list)) {
        const std::size_t eq = item.find('=');
        const bool valued = eq != std::string_view::npos;
        const std::string_view name = item.substr(0, eq);
        const fault_row *found = nullptr;
        for (const fault_row &row : FAULTS) {
            // The presence of '=' must agree with the row. "no-mem=1" and a bare "signal" are both
            // unknown, not misused.
            if (name == row.name && valued == (row.argument != nullptr))
                found = &row;
        }
        if (found == nullptr) {
            const std::string known = joined(FAULTS, fault_text);
            config_error("%s: unknown fault \"%.*s\" (known: %s)", VARIABLE, static_cast<int>(item.size()),
                         item.data(), known.c_str());
        }
        // The value is everything after the first '=', so "flash-stuck=0x70018" passes "0x70018".
        // take still gets the whole item for its messages.
        if (valued)
            found->take(f, item, item.substr(eq + 1));
        else
            f.*found->flag = true;
    }
}

} // namespace sim
