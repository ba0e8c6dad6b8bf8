// Start-up: the framebuffer's geometry and the mapping held until exit.
#include "fbanim.h"

#include <cstdio>
#include <fcntl.h>
#include <linux/fb.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

// Both keep their values from start-up until exit; screensize is also the length that finish()
// unmaps.
std::uint32_t screensize = 0;
char *fb_area = nullptr;

namespace {

constexpr int BITS_PER_BYTE = 8;

} // namespace

// Opens the device, reads both screen info blocks, derives screensize and maps that many bytes;
// the descriptor is closed on every path.
int set_up_framebuffer()
{
    int fd = open(FRAMEBUFFER, O_RDWR);
    if (fd < 0) {
        std::printf("Could not open framebuffer.\n");
        return -1;
    }
    fb_fix_screeninfo fixed{};
    if (ioctl(fd, FBIOGET_FSCREENINFO, &fixed) != 0) {
        std::printf("Could not read fixed screen info.\n");
        close_quietly(fd);
        return -2;
    }
    fb_var_screeninfo variable{};
    if (ioctl(fd, FBIOGET_VSCREENINFO, &variable) != 0) {
        std::printf("Could not read variable screen info.\n");
        close_quietly(fd);
        return -3;
    }

    // The visible resolution, not the virtual one.
    std::uint64_t bits = std::uint64_t{variable.xres} * variable.yres * variable.bits_per_pixel;
    // The product is taken in 64 bits before this check; e.g. 1920x1080 at 32 bpp is 66,355,200
    // bits, which fits in 32 bits and gives 8,294,400 bytes.
    if (bits > UINT32_MAX) {
        std::printf("Screen size %ux%u at %u bits per pixel does not fit in 32 bits.\n", variable.xres,
                    variable.yres, variable.bits_per_pixel);
        close_quietly(fd);
        // An overflow gives -3, the same result as a failed variable info read.
        return -3;
    }
    // Division rounds down, so bits that do not fill a whole byte are dropped.
    screensize = static_cast<std::uint32_t>(bits) / BITS_PER_BYTE;
    if (debug_switch)
        std::printf("screensize = %d (v-xres=%d, v-yres=%d, v-bpp=%d, bpB=%d)\n", static_cast<int>(screensize),
                    static_cast<int>(variable.xres), static_cast<int>(variable.yres),
                    static_cast<int>(variable.bits_per_pixel), BITS_PER_BYTE);

    // Drawing goes through the device, not the mapping, so a failed mapping
    // is not an error.
    void *mapped = mmap(nullptr, screensize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    fb_area = mapped == MAP_FAILED ? nullptr : static_cast<char *>(mapped);
    // A MAP_SHARED mapping stays valid after its descriptor is closed.
    close_quietly(fd);
    return 0;
}
