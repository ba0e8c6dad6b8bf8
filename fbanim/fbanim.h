// fbanim: shows numbered raw screen images on /dev/fb0, one every 2 seconds,
// in a cycle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Program-wide state.
extern bool debug_switch;       // -d: extra output
extern bool is_flipped_switch;  // -f: the flipped image set
extern std::uint32_t screensize; // bytes per screen
extern char *fb_area;           // shared mapping of the framebuffer, or nullptr

constexpr const char *FRAMEBUFFER = "/dev/fb0";

// Closes a descriptor whose close can lose nothing: it was only read, asked
// questions or mapped, or its writes have already succeeded or been reported.
void close_quietly(int fd);

// Opens the framebuffer, reads its screen information, sets `screensize` and
// maps `fb_area`. Gives 0, or the negative result the program ends with.
int set_up_framebuffer();

// Shows one image file: 0, or -1 (device or file cannot be opened), -2 (image
// read failed), -3 (framebuffer write failed).
int draw_bitmap(const char *path);

// Sets every byte of the mapped screen to the low byte of `fill`: 0, or -4
// when there is no mapping.
int fill_color(std::uint16_t fill);

// The longest image name the tool works with.
constexpr std::size_t IMAGE_NAME_MAX = 31;

// "<prefix>-<number>.raw", or "<prefix>-flip-<number>.raw" with
// `is_flipped_switch`. The prefix is copied as it stands.
std::string image_name(const char *prefix, int number);
