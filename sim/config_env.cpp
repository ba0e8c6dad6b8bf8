// EPDSIM_* environment variables into a machine configuration.
#include "c_number.h"
#include "env_items.h"
#include "fault_table.h"
#include "flash_image.h"
#include "flash_parts.h"
#include "flash_sfdp.h"
#include "run_stop.h"
#include "run_files.h"
#include "trace_filter.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace sim {
namespace {

// Used only when EPDSIM_FLASH is unset; an EPDSIM_FLASH set to the empty string leaves the path
// empty, and the image size checks below then skip the stat.
constexpr const char *DEFAULT_FLASH_PATH = "epdsim-flash.bin";
// HRDY samples are bus accesses: a delay of more samples than fit in the
// longest a working controller holds the line low is a stuck controller,
// which is the hrdy-stuck fault.
constexpr unsigned HRDY_DELAY_MAX = HRDY_LOW_MAX_NS / BUS_ACCESS_NS;

// Each item must read name=N for a name in COUNTS; items are applied in turn, so a name given
// twice keeps its last count.
void parse_busy(std::string_view list, config &cfg)
{
    static constexpr const char *VARIABLE = "EPDSIM_BUSY";
    struct named_count {
        const char *name;
        // Exactly one of the two member pointers is non-null in each row, so one loop can set both
        // plain and optional counts.
        unsigned config::*count;
        std::optional<unsigned> config::*optional_count;  // where the count has no fixed default
    };
    static constexpr named_count COUNTS[] = {
        {"hrdy", &config::hrdy_delay, nullptr}, {"pll", &config::pll_reads, nullptr},
        {"spi", &config::spi_busy, nullptr}, {"flash", nullptr, &config::flash_busy},
        {"i2c", &config::i2c_busy, nullptr},
    };
    for (std::string_view item : split(list)) {
        std::size_t eq = item.find('=');
        std::string_view name = item.substr(0, eq);
        const named_count *found = nullptr;
        // The loop does not stop at a match; the names are distinct, so at most one row matches.
        for (const named_count &entry : COUNTS) {
            if (name == entry.name)
                found = &entry;
        }
        // An unknown name and an item with no '=' are both refused, with every known name listed
        // as name=N.
        if (found == nullptr || eq == std::string_view::npos) {
            const std::string known = joined(COUNTS, [](const named_count &c) { return std::string(c.name) + "=N"; });
            config_error("%s: \"%.*s\" is not one of %s", VARIABLE, static_cast<int>(item.size()), item.data(),
                         known.c_str());
        }
        // The text after '=' is the count, bounded at 1000000000.
        const auto count = static_cast<unsigned>(number_or_die(VARIABLE, item, item.substr(eq + 1), 1000000000u));
        if (found->count != nullptr)
            cfg.*found->count = count;
        else
            cfg.*found->optional_count = count;
        // Only the hrdy row is bounded by HRDY_DELAY_MAX; the row is recognised by comparing
        // member pointers.
        if (found->count == &config::hrdy_delay && cfg.hrdy_delay > HRDY_DELAY_MAX)
            config_error("%s: \"%.*s\": a working controller holds HRDY low for at most %u samples (%u ms); a "
                         "controller that never gets ready is the hrdy-stuck fault",
                         VARIABLE, static_cast<int>(item.size()), item.data(), HRDY_DELAY_MAX,
                         static_cast<unsigned>(HRDY_LOW_MAX_NS / 1000000u));
    }
}

// An unknown part name is refused with the names of every known part listed.
void set_part(const char *name, config &cfg)
{
    const flash_part *part = find_flash_part(name);
    if (part == nullptr) {
        const std::string known = joined(flash_parts(), [](const flash_part &p) { return std::string(p.name); });
        config_error("EPDSIM_FLASH_PART: unknown part \"%s\" (known: %s)", name, known.c_str());
    }
    if (part->any_size)
        return;  // the default part, of the image's size
    cfg.flash_size = part->size;
    // The three identification bytes pack high to low, so bytes 0x12, 0x34, 0x56 give 0x123456.
    cfg.flash_id = part->identification[0] << 16 | part->identification[1] << 8 | part->identification[2];
    cfg.flash_signature = part->signature;
    cfg.flash_dataflash = part->dataflash;
    // A part that does not answer SFDP leaves flash_sfdp as it was.
    if (part->answers_sfdp)
        cfg.flash_sfdp = sfdp_of_size(part->size);
}

// EPDSIM_FLASH_SFDP: "none", "size" (a table of the image's size), or a
// file of a part's raw bytes; unset or empty, the part's own answer.
void set_sfdp(const char *value, config &cfg)
{
    const std::string_view v(value);
    if (v.empty())
        return;
    if (v == "none")
        cfg.flash_sfdp.clear();
    else if (v == "size")
        cfg.flash_sfdp = sfdp_of_size(cfg.flash_size);
    else
        cfg.flash_sfdp = sfdp_from_file("EPDSIM_FLASH_SFDP", value);
}

} // namespace

config config_from_env()
{
    config cfg;
    const char *flash = std::getenv("EPDSIM_FLASH");
    cfg.flash_path = flash != nullptr ? flash : DEFAULT_FLASH_PATH;

    // The part's identification, signature and size; the variables below
    // override each of them.
    const char *part_name = std::getenv("EPDSIM_FLASH_PART");
    // An empty EPDSIM_FLASH_PART picks no part, but it still counts as set in the size check
    // below.
    if (part_name != nullptr && *part_name != '\0')
        set_part(part_name, cfg);
    if (const char *size = std::getenv("EPDSIM_FLASH_SIZE")) {
        // The number must parse within FLASH_SIZE_MAX and then pass valid_flash_size.
        std::optional<std::uint64_t> value = parse_c_number(size, FLASH_SIZE_MAX);
        if (!value || !valid_flash_size(*value))
            config_error("EPDSIM_FLASH_SIZE=%s is not a power of two from 64 KiB to 16 MiB", size);
        cfg.flash_size = static_cast<std::uint32_t>(*value);
        struct stat st {};
        // The check applies only to an image that exists: when stat fails, as for an image not yet
        // made, any size is taken.
        if (!cfg.flash_path.empty() && ::stat(cfg.flash_path.c_str(), &st) == 0 &&
            static_cast<std::uint64_t>(st.st_size) != cfg.flash_size)
            config_error("EPDSIM_FLASH_SIZE=%s but the flash image %s holds %lld bytes", size,
                         cfg.flash_path.c_str(), static_cast<long long>(st.st_size));
    } else if (part_name != nullptr && cfg.flash_signature >= 0) {
        // A part of one size: an existing image must have it.
        struct stat st {};
        if (!cfg.flash_path.empty() && ::stat(cfg.flash_path.c_str(), &st) == 0 &&
            static_cast<std::uint64_t>(st.st_size) != cfg.flash_size)
            config_error("EPDSIM_FLASH_PART=%s holds %u bytes but the flash image %s holds %lld bytes", part_name,
                         cfg.flash_size, cfg.flash_path.c_str(), static_cast<long long>(st.st_size));
    }
    if (const char *product = std::getenv("EPDSIM_PRODUCT")) {
        std::optional<std::uint64_t> value = parse_c_number(product, 0xFFFF);
        if (!value)
            config_error("EPDSIM_PRODUCT=%s is not a 16-bit number in C notation", product);
        cfg.product = static_cast<std::uint16_t>(*value);
    }
    // Read after the part is applied, so EPDSIM_FLASH_ID overrides the part's identification.
    if (const char *id = std::getenv("EPDSIM_FLASH_ID")) {
        std::optional<std::uint64_t> value = parse_c_number(id, 0xFFFFFF);
        if (!value)
            config_error("EPDSIM_FLASH_ID=%s is not a 24-bit number in C notation "
                         "(manufacturer, memory type, capacity code)", id);
        cfg.flash_id = static_cast<std::int32_t>(*value);
    }
    if (const char *sfdp = std::getenv("EPDSIM_FLASH_SFDP"))
        set_sfdp(sfdp, cfg);
    if (const char *list = std::getenv("EPDSIM_FAULTS"))
        parse_faults(list, cfg.fault);
    if (const char *list = std::getenv("EPDSIM_BUSY"))
        parse_busy(list, cfg);
    if (const char *path = std::getenv("EPDSIM_TRACE"))
        cfg.trace_path = path;
    if (const char *path = std::getenv("EPDSIM_VCD"))
        cfg.vcd_path = path;
    if (const char *path = std::getenv("EPDSIM_REPORT"))
        cfg.report_path = path;
    if (const char *list = std::getenv("EPDSIM_TRACE_EVENTS"))
        cfg.trace_events = parse_trace_events(list);
    if (const char *window = std::getenv("EPDSIM_WINDOW"))
        cfg.window = parse_window(window);
    // Runs only once every path variable has been read.
    refuse_shared_files(cfg);
    if (const char *realtime = std::getenv("EPDSIM_REALTIME")) {
        std::string_view value(realtime);
        // Only "", "0" and "1" are accepted; the empty string and "0" both leave realtime off.
        if (value != "" && value != "0" && value != "1")
            config_error("EPDSIM_REALTIME=%s: use 1 to sleep for real, 0 or nothing not to", realtime);
        cfg.realtime = value == "1";
    }
    return cfg;
}

} // namespace sim
