// fbanim's option scan and image names, in-process: its main() (renamed by the
// build) with the framebuffer, the file system and the pause replaced. The
// first input byte says how many images exist (1 .. n, n at least 1, for
// whatever name the tool asks about); the rest is the arguments, separated by
// NULs. The stand-in framebuffer ends the endless animation by throwing, so
// the tool's locals are destroyed and a leak would still show.
//
// Properties: no name the tool looks for or shows is longer than 31
// characters; the names are exactly "<prefix>-<n>.raw" (or "-flip-") with the
// prefix as typed, "%" included, after the documented option scan; the
// images are shown 1, 2, ... in a cycle; without a prefix, or with one too
// long for image 1, the tool ends with -5 before opening the framebuffer;
// --help or --version as the first argument ends it with 0 before anything
// is looked for or opened (later, they are unknown parameters).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "fbanim.h"
#include "fuzz_input.h"
#include "in_process.h"

int fbanim_main(int argc, char **argv);

std::uint32_t screensize = 0;
char *fb_area = nullptr;

namespace {

constexpr std::size_t NAME_MAX_CHARS = 31;
constexpr std::size_t SHOWN_LIMIT = 25;  // images shown before the stand-in framebuffer stops the run

struct animation_stopped {};

int images_present = 0;
bool framebuffer_opened = false;
std::vector<std::string> looked_for;
std::vector<std::string> shown;

// What the documented scan makes of the arguments.
struct options {
    std::optional<std::string> prefix;
    bool flipped = false;
};

options scan(const std::vector<std::string> &args)
{
    options o;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "-f") {
            o.flipped = true;
        } else if (args[i] == "-p") {
            o.prefix = i + 1 < args.size() ? std::optional<std::string>(args[i + 1]) : std::nullopt;
            ++i;
        }
    }
    return o;
}

std::string name_of(const options &o, int number)
{
    return *o.prefix + (o.flipped ? "-flip-" : "-") + std::to_string(number) + ".raw";
}

// The number of the image in a name of the form the tool uses.
int number_in(const std::string &name)
{
    const std::size_t end = name.size() - 4;
    std::size_t start = end;
    while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9')
        --start;
    return std::atoi(name.substr(start, end - start).c_str());
}

[[noreturn]] void property_failed(const std::vector<std::string> &args, const std::string &what)
{
    std::fprintf(stderr, "command line:");
    for (const std::string &a : args)
        std::fprintf(stderr, " \"%s\"", a.c_str());
    std::fprintf(stderr, "\nimages present: %d\n%s\n", images_present, what.c_str());
    std::abort();
}

bool stopped = false;

// fbanim's main(), ended by the stand-in framebuffer after enough images.
int animate(int argc, char **argv)
{
    try {
        return fbanim_main(argc, argv);
    } catch (const animation_stopped &) {
        stopped = true;
        return 0;
    }
}

} // namespace

// The tool's file lookups and pauses come here (the target is linked with
// --wrap for each).
extern "C" int __real_access(const char *path, int mode);
extern "C" int __wrap_access(const char *path, int mode)
{
    if (!in_process::inside())
        return __real_access(path, mode);
    const std::string name(path);
    looked_for.push_back(name);
    const int number = name.size() > 4 ? number_in(name) : 0;
    return number >= 1 && number <= images_present ? 0 : -1;
}

extern "C" unsigned __real_sleep(unsigned seconds);
extern "C" unsigned __wrap_sleep(unsigned seconds)
{
    return in_process::inside() ? 0 : __real_sleep(seconds);
}

int set_up_framebuffer()
{
    framebuffer_opened = true;
    screensize = 0;
    fb_area = nullptr;
    return 0;
}

int draw_bitmap(const char *path)
{
    shown.emplace_back(path);
    if (shown.size() == SHOWN_LIMIT)
        throw animation_stopped{};
    return 0;
}

int fill_color(std::uint16_t)
{
    return -4;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    images_present = 1 + data[0] % 11;
    std::vector<std::string> args = fuzz_input::command_line("fbanim", data + 1, size - 1);

    debug_switch = false;
    is_flipped_switch = false;
    framebuffer_opened = false;
    looked_for.clear();
    shown.clear();
    stopped = false;
    const int status = in_process::run(animate, args, false);

    if (args.size() > 1 && (args[1] == "--help" || args[1] == "--version")) {
        if (status != 0 || framebuffer_opened || !looked_for.empty())
            property_failed(args, "--help or --version first, yet the tool went on");
        return 0;
    }
    for (const std::string &name : looked_for) {
        if (name.size() > NAME_MAX_CHARS)
            property_failed(args, "looked for a name longer than 31 characters: " + name);
    }
    const options o = scan(args);
    if (!o.prefix || name_of(o, 1).size() > NAME_MAX_CHARS) {
        if (status != -5 || framebuffer_opened || !looked_for.empty())
            property_failed(args, "no usable prefix, yet the tool went on");
        return 0;
    }
    if (!stopped || !framebuffer_opened)
        property_failed(args, "a usable prefix did not run the animation");
    // Images 1 .. last in a cycle, as many as the stand-in framebuffer took.
    int last = 0;
    while (last < images_present && name_of(o, last + 1).size() <= NAME_MAX_CHARS)
        ++last;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const std::string wanted = name_of(o, static_cast<int>(i % static_cast<std::size_t>(last)) + 1);
        if (shown[i] != wanted)
            property_failed(args, "showed " + shown[i] + " where the cycle has " + wanted);
    }
    return 0;
}
