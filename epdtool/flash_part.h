// What the flash part is and how large, as its identification tells: the
// parts table first, then the part's own parameters (SFDP), then the rule
// on the capacity code of the makers whose codes follow it; else unknown.
#pragma once

#include <cstdint>
#include <optional>

#include "flash_commands.h"
#include "flash_parts_table.h"
#include "sfdp.h"

// The identification as one number, 0xMMTTCC, for reports.
unsigned flash_identification_code(const flash_identification &id);

// The maker's code after the continuation codes (0x7F) it starts with;
// none when no byte is a maker's code (a JEDEC code has odd parity, so that
// 0x00 and 0xFF, lines nobody drives, are none either).
std::optional<std::uint8_t> flash_maker(const flash_identification &id);

// The size by the capacity code, for the makers whose codes follow a rule;
// 0 for the others and for codes outside the rule's range.
std::int64_t flash_rule_size(const flash_identification &id);

// The size the identification alone gives, by the table or else the rule; 0
// when neither knows it.
std::int64_t flash_part_size(const flash_identification &id);

// Where the size came from.
enum class flash_size_source : std::uint8_t { table, sfdp, rule, unknown };

struct flash_part_info {
    flash_identification id{};
    flash_size_source source = flash_size_source::unknown;
    std::int64_t size = 0;                 // bytes; 0: unknown
    const flash_part_row *row = nullptr;   // the table's, for source table
    bool maker = false;                    // the identification holds a maker's code
    bool sfdp_asked = false;
    sfdp_density sfdp{};
};

// The part, asking its SFDP through `read` (null: not asked) when the table
// does not hold the identification and a maker answered.
flash_part_info identify_flash_part(const flash_identification &id, const sfdp_reader *read);

// The part's size as far as 24-bit addresses reach it; 0: unknown.
std::int64_t flash_reachable_size(const flash_part_info &part);

// Whether writing or erasing needs commands the part does not take.
bool takes_other_commands(const flash_part_info &part);

// The identification line, "... flash ..." without its line end.
void describe_flash_part(const flash_part_info &part, char *line, std::size_t size);

// Whether [address, address + size) lies inside a part of `part_size`
// bytes (0: unknown, and so anything inside the 24-bit space fits).
bool fits_flash_part(std::int64_t address, std::int64_t size, std::int64_t part_size);
