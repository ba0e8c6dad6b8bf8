// EPDSIM_* environment variables into a machine configuration.
#include "c_number.h"
#include "core.h"
#include "flash_image.h"
#include "trace_filter.h"

#include <csignal>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace sim {
namespace {

constexpr const char *DEFAULT_FLASH_PATH = "epdsim-flash.bin";

std::vector<std::string_view> split(std::string_view list)
{
    std::vector<std::string_view> items;
    while (!list.empty()) {
        std::size_t comma = list.find(',');
        std::string_view item = list.substr(0, comma);
        if (!item.empty())
            items.push_back(item);
        if (comma == std::string_view::npos)
            break;
        list.remove_prefix(comma + 1);
    }
    return items;
}

std::uint64_t number_or_die(const char *variable, std::string_view item, std::string_view text, std::uint64_t max)
{
    std::optional<std::uint64_t> value = parse_c_number(text, max);
    if (!value)
        config_error("%s: \"%.*s\" needs a number in C notation up to %llu", variable, static_cast<int>(item.size()),
                     item.data(), static_cast<unsigned long long>(max));
    return *value;
}

struct named_flag {
    const char *name;
    bool faults::*flag;
};

constexpr named_flag FAULT_FLAGS[] = {
    {"no-mem", &faults::no_mem},
    {"ep-map", &faults::ep_map},
    {"gpio-map", &faults::gpio_map},
    {"ep-unmap", &faults::ep_unmap},
    {"gpio-unmap", &faults::gpio_unmap},
    {"hrdy-stuck", &faults::hrdy_stuck},
    {"pll-stuck", &faults::pll_stuck},
    {"selftest", &faults::selftest},
    {"spi-busy", &faults::spi_busy},
    {"flash-busy", &faults::flash_busy},
    {"flash-no-erase", &faults::flash_no_erase},
    {"i2c-nak-id", &faults::i2c_nak_id},
    {"i2c-nak-addr", &faults::i2c_nak_addr},
    {"i2c-nak-data", &faults::i2c_nak_data},
    {"i2c-busy", &faults::i2c_busy},
};

// "SIG@MOMENT:N", e.g. "INT@erase:2".
signal_fault parse_signal_fault(std::string_view item, std::string_view value)
{
    static constexpr struct {
        const char *name;
        int signal;
    } SIGNALS[] = {{"INT", SIGINT}, {"TERM", SIGTERM}, {"HUP", SIGHUP}, {"QUIT", SIGQUIT}, {"KILL", SIGKILL}};
    static constexpr const char *MOMENTS[] = {"sleep", "erase", "program", "read"};
    static_assert(std::size(MOMENTS) == MOMENT_COUNT);

    const std::size_t at = value.find('@');
    const std::size_t colon = value.find(':', at == std::string_view::npos ? 0 : at);
    signal_fault fault{0, moment::sleep, 0};
    bool known = false;
    if (at != std::string_view::npos && colon != std::string_view::npos) {
        for (const auto &entry : SIGNALS) {
            if (value.substr(0, at) == entry.name)
                fault.signal = entry.signal;
        }
        for (unsigned m = 0; m < MOMENT_COUNT; ++m) {
            if (value.substr(at + 1, colon - at - 1) == MOMENTS[m]) {
                fault.at = static_cast<moment>(m);
                known = true;
            }
        }
    }
    if (fault.signal == 0 || !known)
        config_error("EPDSIM_FAULTS: \"%.*s\" is not signal=SIG@MOMENT:N with SIG one of INT, TERM, HUP, QUIT, KILL "
                     "and MOMENT one of sleep, erase, program, read",
                     static_cast<int>(item.size()), item.data());
    fault.count = static_cast<std::uint32_t>(number_or_die("EPDSIM_FAULTS", item, value.substr(colon + 1), UINT32_MAX));
    if (fault.count == 0)
        config_error("EPDSIM_FAULTS: \"%.*s\" counts from 1", static_cast<int>(item.size()), item.data());
    return fault;
}

void parse_faults(std::string_view list, faults &f)
{
    static constexpr const char *VARIABLE = "EPDSIM_FAULTS";
    for (std::string_view item : split(list)) {
        std::size_t eq = item.find('=');
        std::string_view name = item.substr(0, eq);
        std::string_view value = eq == std::string_view::npos ? std::string_view{} : item.substr(eq + 1);
        bool done = false;
        for (const named_flag &entry : FAULT_FLAGS) {
            if (name == entry.name && eq == std::string_view::npos) {
                f.*entry.flag = true;
                done = true;
            }
        }
        if (done)
            continue;
        if (eq != std::string_view::npos && name == "flash-stuck") {
            f.flash_stuck.push_back(static_cast<std::uint32_t>(number_or_die(VARIABLE, item, value, FLASH_SIZE_MAX - 1)));
        } else if (eq != std::string_view::npos && (name == "power-loss-erase" || name == "power-loss-program")) {
            auto n = static_cast<std::uint32_t>(number_or_die(VARIABLE, item, value, UINT32_MAX));
            if (n == 0)
                config_error("%s: \"%.*s\" counts from 1", VARIABLE, static_cast<int>(item.size()), item.data());
            (name == "power-loss-erase" ? f.power_loss_erase : f.power_loss_program) = n;
        } else if (eq != std::string_view::npos && name == "signal") {
            f.signals.push_back(parse_signal_fault(item, value));
        } else {
            config_error("%s: unknown fault \"%.*s\" (known: no-mem, ep-map, gpio-map, ep-unmap, gpio-unmap, hrdy-stuck, pll-stuck, "
                         "selftest, spi-busy, flash-busy, flash-no-erase, flash-stuck=ADDR, i2c-nak-id, i2c-nak-addr, "
                         "i2c-nak-data, i2c-busy, power-loss-erase=N, power-loss-program=N, signal=SIG@MOMENT:N)",
                         VARIABLE, static_cast<int>(item.size()), item.data());
        }
    }
}

void parse_busy(std::string_view list, config &cfg)
{
    static constexpr const char *VARIABLE = "EPDSIM_BUSY";
    struct named_count {
        const char *name;
        unsigned config::*count;
    };
    static constexpr named_count COUNTS[] = {
        {"hrdy", &config::hrdy_delay}, {"pll", &config::pll_reads}, {"spi", &config::spi_busy},
        {"flash", &config::flash_busy}, {"i2c", &config::i2c_busy},
    };
    for (std::string_view item : split(list)) {
        std::size_t eq = item.find('=');
        std::string_view name = item.substr(0, eq);
        const named_count *found = nullptr;
        for (const named_count &entry : COUNTS) {
            if (name == entry.name)
                found = &entry;
        }
        if (found == nullptr || eq == std::string_view::npos)
            config_error("%s: \"%.*s\" is not one of hrdy=N, pll=N, spi=N, flash=N, i2c=N", VARIABLE,
                         static_cast<int>(item.size()), item.data());
        cfg.*found->count = static_cast<unsigned>(number_or_die(VARIABLE, item, item.substr(eq + 1), 1000000000u));
    }
}

} // namespace

config config_from_env()
{
    config cfg;
    const char *flash = std::getenv("EPDSIM_FLASH");
    cfg.flash_path = flash != nullptr ? flash : DEFAULT_FLASH_PATH;

    if (const char *size = std::getenv("EPDSIM_FLASH_SIZE")) {
        std::optional<std::uint64_t> value = parse_c_number(size, FLASH_SIZE_MAX);
        if (!value || !valid_flash_size(*value))
            config_error("EPDSIM_FLASH_SIZE=%s is not a power of two from 64 KiB to 16 MiB", size);
        cfg.flash_size = static_cast<std::uint32_t>(*value);
        struct stat st {};
        if (!cfg.flash_path.empty() && ::stat(cfg.flash_path.c_str(), &st) == 0 &&
            static_cast<std::uint64_t>(st.st_size) != cfg.flash_size)
            config_error("EPDSIM_FLASH_SIZE=%s but the flash image %s holds %lld bytes", size,
                         cfg.flash_path.c_str(), static_cast<long long>(st.st_size));
    }
    if (const char *product = std::getenv("EPDSIM_PRODUCT")) {
        std::optional<std::uint64_t> value = parse_c_number(product, 0xFFFF);
        if (!value)
            config_error("EPDSIM_PRODUCT=%s is not a 16-bit number in C notation", product);
        cfg.product = static_cast<std::uint16_t>(*value);
    }
    if (const char *list = std::getenv("EPDSIM_FAULTS"))
        parse_faults(list, cfg.fault);
    if (const char *list = std::getenv("EPDSIM_BUSY"))
        parse_busy(list, cfg);
    if (const char *path = std::getenv("EPDSIM_TRACE"))
        cfg.trace_path = path;
    if (const char *path = std::getenv("EPDSIM_VCD"))
        cfg.vcd_path = path;
    if (const char *list = std::getenv("EPDSIM_TRACE_EVENTS"))
        cfg.trace_events = parse_trace_events(list);
    if (const char *window = std::getenv("EPDSIM_WINDOW"))
        cfg.window = parse_window(window);
    if (const char *realtime = std::getenv("EPDSIM_REALTIME")) {
        std::string_view value(realtime);
        if (value != "" && value != "0" && value != "1")
            config_error("EPDSIM_REALTIME=%s: use 1 to sleep for real, 0 or nothing not to", realtime);
        cfg.realtime = value == "1";
    }
    return cfg;
}

} // namespace sim
