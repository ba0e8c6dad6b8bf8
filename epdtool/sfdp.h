// The part's Serial Flash Discoverable Parameters (command 0x5A): what the
// size of a part the parts table does not hold is taken from.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

// Reads `out.size()` bytes of the parameter space from `address` on.
using sfdp_reader = std::function<void(std::uint32_t address, std::span<char> out)>;

// The parameter space ends at 64 KiB: a pointer past it is not believed.
constexpr std::uint32_t SFDP_SPACE = 0x10000;

struct sfdp_density {
    enum class outcome : std::uint8_t {
        size,       // `size` bytes, from the basic parameter table
        none,       // no answer: the signature reads all 0xFF or all 0x00
        untrusted,  // an answer that cannot be believed, for the reason `why`
    };
    outcome result = outcome::none;
    std::int64_t size = 0;
    const char *why = nullptr;
};

// The header, the parameter headers up to the basic table's and the basic
// table's density word: no more than those bytes are read, 8, 8 a header
// and 4.
sfdp_density sfdp_read_density(const sfdp_reader &read);
