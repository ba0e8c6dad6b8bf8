// fbanim [-d] [-f] [-p prefix], or fbanim --help | --version: the command
// line, the start-up checks and the main loop.
#include "fbanim.h"
#include "standard_fds.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

bool debug_switch = false;
bool is_flipped_switch = false;

namespace {

constexpr unsigned PAUSE_SECONDS = 2;

constexpr const char USAGE[] =
    "Usage: fbanim [-d] [-f] -p <prefix>\n"
    "       fbanim --help | --version\n"
    "Shows <prefix>-1.raw, <prefix>-2.raw, ... on /dev/fb0, one every 2 seconds.\n"
    "  -d           print the command line, the screen size and each image tried\n"
    "  -f           show the flipped set <prefix>-flip-1.raw, ... instead\n"
    "  -p <prefix>  the images' name prefix, which may hold a folder\n"
    "  --help       print this text (first argument only)\n"
    "  --version    print the tool's version (first argument only)\n";

// Scans the options left to right; gives the prefix, or nullptr.
const char *scan_options(int argc, char **argv)
{
    const char *prefix = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-d") == 0) {
            debug_switch = true;
        } else if (std::strcmp(argv[i], "-f") == 0) {
            is_flipped_switch = true;
        } else if (std::strcmp(argv[i], "-p") == 0) {
            // As the last argument "-p" leaves no prefix, even after an earlier one.
            prefix = i + 1 < argc ? argv[i + 1] : nullptr;
            ++i;
        } else {
            std::printf("ignoring unknown command line parameter: %s\n", argv[i]);
        }
    }
    return prefix;
}

[[noreturn]] void finish(int result)
{
    // The process ends either way; an unmap failure changes nothing.
    if (fb_area != nullptr)
        (void)munmap(fb_area, screensize);
    std::exit(result);
}

// What the tool ends with after draw_bitmap() gave `drawn` < 0: an image that
// could not be read or a framebuffer that refused the screen ends it with that
// negative result, like a failure at start-up; an open that failed ends it
// with 0.
int drawing_result(int drawn)
{
    return drawn == -1 ? 0 : drawn;
}

// Shows images 1, 2, ... until one is missing, then starts over; never returns.
[[noreturn]] void animate(const char *prefix)
{
    for (;;) {
        int number = 1;
        std::string name;
        for (;; ++number) {
            name = image_name(prefix, number);
            if (debug_switch)
                std::printf("trying image_name = %s\n", name.c_str());
            // A number whose name outgrows the limit ends the set like a missing image.
            if (name.size() > IMAGE_NAME_MAX || access(name.c_str(), F_OK) != 0)
                break;
            if (int drawn = draw_bitmap(name.c_str()); drawn < 0)
                finish(drawing_result(drawn));
            sleep(PAUSE_SECONDS);
        }
        if (number == 1) {
            std::printf("first image (%s) not found\n", name.c_str());
            finish(0);
        }
        if (debug_switch)
            std::printf("image (%s) not found, starting over\n", name.c_str());
    }
}

} // namespace

int main(int argc, char **argv)
{
    // Before the framebuffer or an image is opened: neither may become
    // descriptor 1 or 2 and receive the tool's text. Without them nothing
    // can be reported.
    if (!open_standard_fds())
        return 1;
    // Only as the first argument: later they are unknown parameters.
    if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(USAGE, stdout);
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("fbanim %s\n", EPD_VERSION);
        return 0;
    }
    const char *prefix = scan_options(argc, argv);
    if (debug_switch) {
        std::printf("\nCommand line arguments:\n");
        for (int i = 0; i < argc; ++i)
            std::printf("[%2d] : %s\n", i, argv[i]);
    }
    if (prefix == nullptr) {
        std::printf("no filename prefix provided.\n");
        return -5;
    }
    std::string first = image_name(prefix, 1);
    if (first.size() > IMAGE_NAME_MAX) {
        std::printf("image name (%s) is longer than %zu characters; use a shorter prefix.\n", first.c_str(),
                    IMAGE_NAME_MAX);
        return -5;
    }
    int result = set_up_framebuffer();
    if (result != 0)
        return result;
    animate(prefix);
}
