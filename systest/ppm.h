// Reading the emulator's screen dumps: binary PPM (P6), 8 bits per channel.
#pragma once

#include <cctype>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace systest {

struct ppm_image {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb; // width * height * 3 bytes, rows top to bottom
};

// The image in `path`, or nothing when the file is missing, short or not a
// P6 file with a maximum value of 255.
inline std::optional<ppm_image> read_ppm(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t at = 0;
    auto number = [&]() -> long {
        for (;;) {
            while (at < data.size() && std::isspace(static_cast<unsigned char>(data[at])))
                ++at;
            if (at < data.size() && data[at] == '#') {
                while (at < data.size() && data[at] != '\n')
                    ++at;
                continue;
            }
            break;
        }
        long value = -1;
        while (at < data.size() && std::isdigit(static_cast<unsigned char>(data[at])) && value < 100000)
            value = (value < 0 ? 0 : value * 10) + (data[at++] - '0');
        return value;
    };
    if (data.compare(0, 2, "P6") != 0)
        return std::nullopt;
    at = 2;
    long width = number();
    long height = number();
    long maximum = number();
    if (width <= 0 || height <= 0 || maximum != 255 || at >= data.size())
        return std::nullopt;
    ++at; // the single white-space character before the pixels
    std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3;
    if (data.size() - at < size)
        return std::nullopt;
    ppm_image image{static_cast<int>(width), static_cast<int>(height), {}};
    image.rgb.assign(data.begin() + static_cast<std::ptrdiff_t>(at),
                     data.begin() + static_cast<std::ptrdiff_t>(at + size));
    return image;
}

} // namespace systest
