// The flash parts known by their identification, from the datasheets'
// facts (flash_parts_table.cpp, written by scripts/flash_parts_table.py).
#pragma once

#include <cstdint>
#include <span>

// The commands a part takes: the 25-series commands this tool sends, or
// the DataFlash set (other commands to program and erase).
enum class flash_command_set : std::uint8_t { spi25, dataflash };

struct flash_part_row {
    std::uint32_t identification;  // 0xMMTTCC, as the read identification returns it
    std::uint32_t size;            // bytes
    flash_command_set commands;
    const char *name;
};

// Every row, sorted by identification.
std::span<const flash_part_row> flash_parts_table();
// The row of that identification; null for none.
const flash_part_row *find_flash_part_row(std::uint32_t identification);
