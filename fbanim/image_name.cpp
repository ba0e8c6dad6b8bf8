/*
 * Builds an image file name; prefix "img" and number 3 with -f give "img-flip-3.raw".
 */
#include "fbanim.h"

std::string image_name(const char *prefix, int number)
{
    std::string name(prefix);
    name += is_flipped_switch ? "-flip-" : "-";
    name += std::to_string(number);
    name += ".raw";
    return name;
}
