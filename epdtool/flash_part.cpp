/*
 * Works out a serial flash part's size from its JEDEC identification and turns it into one
 * descriptive line. identify_flash_part tries three sources in order: the parts table, then the
 * SFDP density when a reader is supplied, then a per-maker capacity-code rule. The first source
 * that yields a size decides, and it is recorded as the part's source. If the first byte past any
 * continuation codes has even parity, the code is taken as no maker's code and the size stays
 * unknown. The remaining functions clip a size to the 24-bit address space, check whether a range
 * fits, and format the description.
 */
#include "flash_part.h"

#include <bit>
#include <cstdio>

namespace {

constexpr std::uint8_t CONTINUATION = 0x7F;  // the maker's code is in the next bank

// A maker whose capacity codes follow a rule.  The first row that matches
// the manufacturer and memory type decides; a capacity code outside the
// row's range leaves the size unknown.  Only makers of the first bank (no
// continuation code): the same byte after a 0x7F is another maker.
struct capacity_encoding {
    const char *family;
    std::uint8_t manufacturer;
    bool any_memory_type;
    std::uint8_t memory_type;
    std::uint8_t smallest_code;
    std::uint8_t largest_code;
    // Worked example: the megabit row with code 0x12 and shift 1 gives 2^19 bytes, 512 KiB.
    unsigned shift;            // size = 2^(code + shift) bytes
};

constexpr capacity_encoding ENCODINGS[] = {
    // family                                 mfr   any_type type  codes        shift
    // Older Spansion parts count megabits: 0x12 is 4 Mbit (512 KiB), 0x14 is 16 Mbit.
    {"Spansion S25FL-A, megabit codes",       0x01, false,   0x02, 0x10, 0x17, 1},
    // The others count 2^code bytes, 0x10 (64 KiB) to 0x18 (16 MiB, the whole 24-bit space).
    {"Spansion",                              0x01, true,    0x00, 0x10, 0x18, 0},
    {"EON",                                   0x1C, true,    0x00, 0x10, 0x18, 0},
    {"Micron, ST, Numonyx",                   0x20, true,    0x00, 0x10, 0x18, 0},
    {"GigaDevice",                            0xC8, true,    0x00, 0x10, 0x18, 0},
    {"Winbond",                               0xEF, true,    0x00, 0x10, 0x18, 0},
};

// 2 MiB, 512 KiB, or a number of bytes.
void format_size(std::int64_t size, char *text, std::size_t length)
{
    const long long s = size;
    // A size of 0x80000 is not a whole number of MiB but is 512 whole KiB, so it prints "512 KiB".
    if (s % (1 << 20) == 0)
        std::snprintf(text, length, "%lld MiB", s >> 20);
    else if (s % (1 << 10) == 0)
        std::snprintf(text, length, "%lld KiB", s >> 10);
    else
        std::snprintf(text, length, "%lld bytes", s);
}

} // namespace

unsigned flash_identification_code(const flash_identification &id)
{
    // For example, bytes 0xEF, 0x40, 0x18 pack into 0xEF4018, the key the parts table is searched
    // with.
    return static_cast<unsigned>(id.manufacturer) << 16 | static_cast<unsigned>(id.memory_type) << 8 | id.capacity;
}

std::optional<std::uint8_t> flash_maker(const flash_identification &id)
{
    // Leading 0x7F bytes are skipped. The first other byte is the maker only if it has an odd
    // number of set bits: 0xEF has seven and is accepted, while 0xFF has eight and is rejected.
    // Three 0x7F bytes yield no maker.
    for (const std::uint8_t byte : {id.manufacturer, id.memory_type, id.capacity}) {
        if (byte == CONTINUATION)
            continue;
        if (std::popcount(byte) % 2 == 0)
            return std::nullopt;
        return byte;
    }
    return std::nullopt;
}

std::int64_t flash_rule_size(const flash_identification &id)
{
    // Only a maker found in the first byte passes. A leading 0x7F makes flash_maker return a later
    // byte or nothing, so the rule gives 0.
    if (flash_maker(id) != id.manufacturer)
        return 0;
    for (const capacity_encoding &e : ENCODINGS) {
        if (e.manufacturer != id.manufacturer)
            continue;
        if (!e.any_memory_type && e.memory_type != id.memory_type)
            continue;
        // The first matching row decides, even when its code is out of range. A Spansion part with
        // type 0x02 and code 0x18 fails the megabit row's 0x17 limit and gets 0; it never reaches
        // the generic Spansion row.
        if (id.capacity < e.smallest_code || id.capacity > e.largest_code)
            return 0;
        return std::int64_t{1} << (id.capacity + e.shift);
    }
    return 0;
}

std::int64_t flash_part_size(const flash_identification &id)
{
    return identify_flash_part(id, nullptr).size;
}

flash_part_info identify_flash_part(const flash_identification &id, const sfdp_reader *read)
{
    flash_part_info part;
    part.id = id;
    part.maker = flash_maker(id).has_value();
    if (!part.maker)
        return part;
    part.row = find_flash_part_row(flash_identification_code(id));
    if (part.row != nullptr) {
        part.source = flash_size_source::table;
        part.size = part.row->size;
        return part;
    }
    // flash_part_size passes no reader, so its size comes only from the table or the rule.
    if (read != nullptr) {
        part.sfdp_asked = true;
        part.sfdp = sfdp_read_density(*read);
        if (part.sfdp.result == sfdp_density::outcome::size) {
            part.source = flash_size_source::sfdp;
            part.size = part.sfdp.size;
            return part;
        }
    }
    // A zero rule size leaves the source untouched here.
    part.size = flash_rule_size(id);
    if (part.size != 0)
        part.source = flash_size_source::rule;
    return part;
}

std::int64_t flash_reachable_size(const flash_part_info &part)
{
    // For example, a 32 MiB part is clipped to 0x1000000, the most a 24-bit address reaches.
    return part.size < FLASH_ADDRESS_SPACE ? part.size : FLASH_ADDRESS_SPACE;
}

bool takes_other_commands(const flash_part_info &part)
{
    // A part not in the table has no row and is taken to use the standard commands.
    return part.row != nullptr && part.row->commands != flash_command_set::spi25;
}

void describe_flash_part(const flash_part_info &part, char *line, std::size_t size)
{
    const unsigned code = flash_identification_code(part.id);
    char part_size[32];
    format_size(part.size, part_size, sizeof part_size);
    const char *reach = part.size > FLASH_ADDRESS_SPACE ? "; 24-bit addresses reach its first 16 MiB" : "";
    // What SFDP said, where it was asked.
    char sfdp[96] = "";
    // This text appears only in the rule and unknown lines.
    if (part.sfdp_asked && part.sfdp.result == sfdp_density::outcome::none)
        std::snprintf(sfdp, sizeof sfdp, ", no SFDP");
    else if (part.sfdp_asked && part.sfdp.result == sfdp_density::outcome::untrusted)
        std::snprintf(sfdp, sizeof sfdp, ", SFDP not trusted (%s)", part.sfdp.why);
    switch (part.source) {
    case flash_size_source::table:
        std::snprintf(line, size, "... flash %s, %s (0x%06x)%s%s", part.row->name, part_size, code, reach,
                      takes_other_commands(part) ? "; a DataFlash part, which this tool only reads" : "");
        return;
    case flash_size_source::sfdp:
        std::snprintf(line, size, "... flash of %s by its SFDP (0x%06x), not in the parts table%s", part_size, code,
                      reach);
        return;
    case flash_size_source::rule:
        std::snprintf(line, size, "... flash of %s by its capacity code (0x%06x), not in the parts table%s", part_size,
                      code, sfdp);
        return;
    case flash_size_source::unknown:
        std::snprintf(line, size,
                      "... flash of unknown size (0x%06x), %s%s: a range past its end wraps to its start", code,
                      part.maker ? "not in the parts table" : "not a maker's code", sfdp);
        return;
    }
}

bool fits_flash_part(std::int64_t address, std::int64_t size, std::int64_t part_size)
{
    // A zero part size means unknown, so the whole 24-bit space is the limit. For a 0x200000 part,
    // address 0x1F0000 with size 0x10000 ends at the limit and fits, while size 0x10001 does not.
    const std::int64_t limit = part_size != 0 ? part_size : FLASH_ADDRESS_SPACE;
    return address <= limit && address + size <= limit;
}
