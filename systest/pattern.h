// The test pictures of the emulated-device test, defined once for the guest,
// which encodes them into framebuffer bytes, and for the host, which expects
// them in the emulator's screen dumps.
//
// Picture n of a width x height screen: red rises left to right, green top to
// bottom, blue steps with n (so no two pictures, and no swapped pair of
// channels, look alike), and a progress bar in the lower quarter is filled n
// thirds of its length.
#pragma once

#include <cstdint>

namespace systest {

constexpr int PICTURES = 3;

struct rgb {
    std::uint8_t r, g, b;
    bool operator==(const rgb &) const = default;
};

inline rgb picture_pixel(int n, int x, int y, int width, int height)
{
    int bar_left = width / 10;
    int bar_right = width - width / 10;
    int bar_top = height * 3 / 4;
    int bar_bottom = bar_top + height / 12;
    if (y >= bar_top && y < bar_bottom && x >= bar_left && x < bar_right) {
        int filled = bar_left + (bar_right - bar_left) * n / PICTURES;
        return x < filled ? rgb{255, 255, 255} : rgb{32, 32, 32};
    }
    auto ramp = [](int at, int size) { return static_cast<std::uint8_t>(size > 1 ? at * 255 / (size - 1) : 0); };
    return rgb{ramp(x, width), ramp(y, height), static_cast<std::uint8_t>(64 * n)};
}

} // namespace systest
