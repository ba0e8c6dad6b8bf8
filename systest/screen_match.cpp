// screen_match <screen.png> <width>x<height>: which test picture the screen
// dump shows, pixel for pixel. Prints "picture N" and exits 0 on an exact
// match; otherwise prints what differs (size, or how many pixels of the
// closest picture) and exits 2. An unreadable dump exits 1.
#include "pattern.h"
#include "screen_dump.h"

#include <cstdio>

int main(int argc, char **argv)
{
    int width = 0;
    int height = 0;
    if (argc != 3 || std::sscanf(argv[2], "%dx%d", &width, &height) != 2) {
        std::fprintf(stderr, "usage: screen_match <screen.png> <width>x<height>\n");
        return 1;
    }
    auto screen = systest::read_screen_dump(argv[1]);
    if (!screen) {
        std::printf("unreadable screen dump %s\n", argv[1]);
        return 1;
    }
    if (screen->width != width || screen->height != height) {
        std::printf("screen is %dx%d, the pictures were made for %dx%d\n", screen->width, screen->height, width,
                    height);
        return 2;
    }
    long best_wrong = -1;
    int best = 0;
    for (int n = 1; n <= systest::PICTURES; ++n) {
        long wrong = 0;
        const unsigned char *p = screen->rgb.data();
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x, p += 3) {
                systest::rgb want = systest::picture_pixel(n, x, y, width, height);
                if (systest::rgb{p[0], p[1], p[2]} != want)
                    ++wrong;
            }
        }
        if (wrong == 0) {
            std::printf("picture %d\n", n);
            return 0;
        }
        if (best_wrong < 0 || wrong < best_wrong) {
            best_wrong = wrong;
            best = n;
        }
    }
    std::printf("no picture (closest: picture %d, %ld of %ld pixels differ)\n", best, best_wrong,
                static_cast<long>(width) * height);
    return 2;
}
