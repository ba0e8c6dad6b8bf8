// fbanim [-d] [-f] [-p prefix]: the command line, the start-up checks and
// the main loop.
#include "fbanim.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

bool debug_switch = false;
bool is_flipped_switch = false;

namespace {

constexpr unsigned PAUSE_SECONDS = 2;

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

[[noreturn]] void finish()
{
    // The process ends either way; an unmap failure changes nothing.
    if (fb_area != nullptr)
        (void)munmap(fb_area, screensize);
    std::exit(0);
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
            if (draw_bitmap(name.c_str()) < 0)
                finish();
            sleep(PAUSE_SECONDS);
        }
        if (number == 1) {
            std::printf("first image (%s) not found\n", name.c_str());
            finish();
        }
        if (debug_switch)
            std::printf("image (%s) not found, starting over\n", name.c_str());
    }
}

} // namespace

int main(int argc, char **argv)
{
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
