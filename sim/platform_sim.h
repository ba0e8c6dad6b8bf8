// What the model's platform layer offers beyond platform/platform.h, for
// programs that answer bus accesses of their own on the model.
#pragma once

#include <cstdint>

namespace sim {

// Ends the run with the model's refusal of a `width`-bit load or store at
// physical `address` that the bus does not take (outside a mapped window,
// the wrong width, a register that does not exist or goes the other way).
[[noreturn]] void bad_access(std::uintptr_t address, unsigned width, bool store);

} // namespace sim
