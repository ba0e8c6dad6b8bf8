// What the device platform adds to platform.h for its own checks.
#pragma once

namespace platform {

// The settle pause is this many turns of a loop that the compiler must keep:
// each adds its index to settle_spin_sum, a volatile object, so the sum
// after a pause (0 + 1 + ... + 49) tells how many turns it took.
constexpr unsigned SETTLE_SPIN_ITERATIONS = 50;
extern volatile unsigned settle_spin_sum;

} // namespace platform
