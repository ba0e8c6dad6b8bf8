// Showing one image: a fresh open, read, write and close for every image.
#include "fbanim.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <unistd.h>

namespace {

// Reads the image into `buffer` and writes the whole screen to `fb`.
int copy_image(int fb, int image, char *buffer)
{
    ssize_t got = read(image, buffer, screensize);
    if (got < 0) {
        std::printf("Image Read failed (%d)\n", static_cast<int>(got));
        return -2;
    }
    ssize_t put = write(fb, buffer, screensize);
    if (put < 0) {
        std::perror("write error...:");
        std::printf("Writing to Frame Buffer failed (%d)\n", static_cast<int>(put));
        return -3;
    }
    return 0;
}

} // namespace

int draw_bitmap(const char *path)
{
    // Zero-filled, so a short image leaves zeros on the rest of the screen.
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[screensize]());
    if (!buffer) {
        std::printf("Could not allocate %u bytes for the image.\n", screensize);
        return -2;
    }
    int fb = open(FRAMEBUFFER, O_RDWR);
    if (fb < 0) {
        std::printf("Could not open framebuffer.\n");
        return -1;
    }
    if (debug_switch)
        std::printf("%s: opening '%s'\n", "draw_bitmap", path);
    int image = open(path, O_RDONLY);
    if (image < 0) {
        std::printf("Open failed on the image file\n");
        close_quietly(fb);
        return -1;
    }
    int result = copy_image(fb, image, buffer.get());
    close_quietly(fb);
    close_quietly(image);
    return result;
}

int fill_color(std::uint16_t fill)
{
    if (fb_area == nullptr) {
        std::printf("Memory Map for framebuffer not done.\n");
        return -4;
    }
    std::memset(fb_area, fill & 0xFF, screensize);
    return 0;
}
