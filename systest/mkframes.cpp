// mkframes <prefix>: runs in the emulated device. Asks the kernel's
// framebuffer for its geometry and pixel format, prints them on one line, and
// writes the test pictures as raw screens <prefix>-1.raw ... <prefix>-3.raw
// in that format, exactly one screen each.
#include "pattern.h"

#include <cstdio>
#include <fcntl.h>
#include <linux/fb.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char *FRAMEBUFFER = "/dev/fb0";
constexpr unsigned CHANNEL_BITS = 8;

// Prints the reason and returns 1, so main can return the result directly as its exit status.
int refuse(const char *what)
{
    std::fprintf(stderr, "mkframes: %s\n", what);
    return 1;
}

// Fails on an open error or a short write. The file is closed even after a short write, and a
// failing close also counts as failure.
bool write_all(const std::string &path, const std::vector<unsigned char> &bytes)
{
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2)
        return refuse("usage: mkframes <prefix>");
    int fd = open(FRAMEBUFFER, O_RDONLY);
    if (fd < 0)
        return refuse("cannot open /dev/fb0");
    fb_var_screeninfo var{};
    fb_fix_screeninfo fix{};
    // The && skips the second query when the first one fails.
    bool asked = ioctl(fd, FBIOGET_VSCREENINFO, &var) == 0 && ioctl(fd, FBIOGET_FSCREENINFO, &fix) == 0;
    // close runs before asked is tested, so the descriptor is closed on every path.
    if (close(fd) != 0 || !asked)
        return refuse("cannot read the screen information of /dev/fb0");

    // The format is printed before the checks, so it shows even when the pictures are refused.
    std::printf("geometry %ux%u bpp %u line %u rgb %u/%u,%u/%u,%u/%u\n", var.xres, var.yres, var.bits_per_pixel,
                fix.line_length, var.red.offset, var.red.length, var.green.offset, var.green.length,
                var.blue.offset, var.blue.length);
    unsigned bytes_per_pixel = var.bits_per_pixel / 8;
    // A depth of 12 fails the % 8 test and a depth of 0 gives zero bytes; a depth of 32 gives 4.
    if (var.bits_per_pixel % 8 != 0 || bytes_per_pixel == 0 || bytes_per_pixel > 4)
        return refuse("the pictures need whole bytes per pixel, at most 4");
    if (var.red.length != CHANNEL_BITS || var.green.length != CHANNEL_BITS || var.blue.length != CHANNEL_BITS)
        return refuse("the pictures need 8 bits per colour channel");
    // With no padding, one screen is exactly xres * yres * bytes_per_pixel bytes, the size of the
    // buffer.
    if (fix.line_length != var.xres * bytes_per_pixel)
        return refuse("the pictures need screen lines without padding");

    int width = static_cast<int>(var.xres);
    int height = static_cast<int>(var.yres);
    std::vector<unsigned char> screen(std::size_t{var.xres} * var.yres * bytes_per_pixel);
    // The same buffer serves every picture; each pass rewrites all of its bytes.
    for (int n = 1; n <= systest::PICTURES; ++n) {
        std::size_t at = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                systest::rgb c = systest::picture_pixel(n, x, y, width, height);
                // Each 8-bit channel is shifted to its offset. The bytes then go out least
                // significant first: with offsets 16/8/0 and 4 bytes per pixel, the order is b, g,
                // r, 0.
                std::uint32_t pixel = std::uint32_t{c.r} << var.red.offset | std::uint32_t{c.g} << var.green.offset |
                                      std::uint32_t{c.b} << var.blue.offset;
                for (unsigned byte = 0; byte < bytes_per_pixel; ++byte)
                    screen[at++] = static_cast<unsigned char>(pixel >> (8 * byte));
            }
        }
        std::string path = std::string(argv[1]) + "-" + std::to_string(n) + ".raw";
        if (!write_all(path, screen))
            return refuse(("cannot write " + path).c_str());
    }
    return 0;
}
