// Reading the emulator's screen dumps: PNG files, as the monitor's
// "screendump -f png" writes them (8-bit RGB).
#pragma once

#include <png.h>

#include <optional>
#include <string>
#include <vector>

namespace systest {

struct screen_dump {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb; // width * height * 3 bytes, rows top to bottom
};

// The image in `path`, or nothing when the file is missing, short (still
// being written), or not an 8-bit RGB PNG: its pixels are taken as they are,
// never converted.
inline std::optional<screen_dump> read_screen_dump(const std::string &path)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return std::nullopt;
    if (image.format != PNG_FORMAT_RGB) {
        png_image_free(&image);
        return std::nullopt;
    }
    screen_dump dump{static_cast<int>(image.width), static_cast<int>(image.height), {}};
    dump.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, dump.rgb.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return dump;
}

} // namespace systest
