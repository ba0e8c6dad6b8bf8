// What the model's flash answers to the read SFDP command (0x5A): a
// part's Serial Flash Discoverable Parameters, built for its size or read
// from a file of a real part's raw bytes.
#pragma once

#include <cstdint>
#include <vector>

namespace sim {

// The parameter space ends at 64 KiB.
constexpr std::uint32_t SFDP_SPACE = 0x10000;

// A revision 1.0 parameter space, as the parts of that time answer it: the
// header, one parameter header, and a basic flash parameter table of nine
// DWORDs whose density word gives `size` bytes.
std::vector<std::uint8_t> sfdp_of_size(std::uint64_t size);

// The raw bytes of a file, from address 0 on (EPDSIM_FLASH_SFDP): a file
// that cannot be read, is empty or holds more than 64 KiB ends the run with
// a "sim:" line.
std::vector<std::uint8_t> sfdp_from_file(const char *variable, const char *path);

} // namespace sim
