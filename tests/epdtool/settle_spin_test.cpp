// The device platform's settle pause: the spin the hardware needs after a
// GPIO line is driven, exactly its 50 turns, on whatever target it is built
// for.  Only platform::settle runs here; nothing reaches /dev/mem.
#include <gtest/gtest.h>

#include "platform.h"
#include "platform_linux.h"

namespace {

TEST(settle_spin, turns_exactly_fifty_times_on_every_pause)
{
    // Turn i adds i to the spin's volatile sum: 0 + 1 + ... + 49 after 50
    // turns, 1176 after 49, 1275 after 51.
    constexpr unsigned FIFTY_TURNS = 1225;
    for (int pause = 0; pause < 3; ++pause) {
        platform::settle_spin_sum = 12345;  // whatever the last pause left
        platform::settle();
        EXPECT_EQ(platform::settle_spin_sum, FIFTY_TURNS) << "pause " << pause;
    }
}

} // namespace
