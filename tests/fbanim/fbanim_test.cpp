// The built fbanim, run with the device-node double standing in for
// /dev/fb0: which images it shows, in what order, with what pauses, and how
// it ends.
#include "devnode_run.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <regex>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace ts = test_support;

namespace {

// 32 x 8 pixels at 16 bits: small screens keep the runs fast.
const std::string GEOMETRY = "32x8x16";
// 32 x 8 pixels at 2 bytes each gives 512 bytes, the size every "fb-write 512 at 0" line below
// expects.
constexpr std::size_t SCREEN = 32 * 8 * 2;

// Each image is made of one repeated byte, so the framebuffer's contents show which image was
// drawn last; the default size is a whole screen.
std::string screen_of(char byte, std::size_t size = SCREEN)
{
    return std::string(size, byte);
}

using test_support::lines;

// Counts non-overlapping matches: each search resumes just past the end of the previous match, so
// "aa" is found once in "aaa".
std::size_t count_of(const std::string &text, const std::string &part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

// A run of fbanim in a scratch directory that holds the images (named
// relative to it) and the framebuffer's stand-in file.
class fbanim : public testing::Test {
protected:
    // The scratch directory is also the child's working directory, so image names given with -p
    // are relative to it.
    ts::temp_dir _dir;
    // The environment handed to the double; a test may overwrite an entry before calling run, and
    // run copies it as it stands at that moment.
    std::map<std::string, std::string> _env;

    void SetUp() override
    {
        ts::write_file(_dir.file("fb"), "");
        // DEVNODE_MAX_SLEEPS caps the number of pauses, so a run that should have ended still
        // ends.
        _env = {{"DEVNODE_FB", _dir.file("fb")},
                {"DEVNODE_FB_GEOMETRY", GEOMETRY},
                {"DEVNODE_LOG", _dir.file("log")},
                {"DEVNODE_MAX_SLEEPS", "50"}}; // a run that should have ended still ends
    }

    void image(const std::string &name, const std::string &bytes) { ts::write_file(_dir.file(name), bytes); }

    // There is no cwd override per call: every run starts in the scratch directory with the
    // fixture's current environment.
    ts::run_result run(const std::vector<std::string> &args)
    {
        ts::run_options options;
        options.env = _env;
        options.cwd = _dir.path();
        return ts::run_with_devnode(FBANIM_PATH, args, options);
    }

    // When the double has logged nothing, the log file may not exist, so its absence reads as an
    // empty log.
    std::string log() { return ts::file_exists(_dir.file("log")) ? ts::read_file(_dir.file("log")) : ""; }

    // The images opened, the pauses and the stop, in order ("rss" left out).
    std::vector<std::string> shown()
    {
        std::vector<std::string> out;
        // Keeps "open-read" and "stop" lines as they are and cuts each sleep line at " rss", so
        // "sleep 2000 rss 1234" becomes "sleep 2000"; fb-write and mmap lines are dropped.
        for (const auto &line : lines(log())) {
            if (line.rfind("open-read ", 0) == 0 || line == "stop")
                out.push_back(line);
            else if (line.rfind("sleep ", 0) == 0)
                out.push_back(line.substr(0, line.find(" rss")));
        }
        return out;
    }

    std::string framebuffer() { return ts::read_file(_dir.file("fb")); }
};

// Builds the expected sequence: each name is opened and followed by a 2000 ms pause, and the last
// pause is replaced by "stop". For example, {"a", "b"} gives open-read a, sleep 2000, open-read b,
// stop. It needs at least one name, because back() is used.
std::vector<std::string> showing(const std::vector<std::string> &names)
{
    std::vector<std::string> out;
    for (const auto &name : names) {
        out.push_back("open-read " + name);
        out.push_back("sleep 2000");
    }
    out.back() = "stop";
    return out;
}

// ---------------------------------------------------------------------------
// The cycle.

TEST_F(fbanim, shows_the_images_in_order_with_2_second_pauses_and_starts_over)
{
    image("p-1.raw", screen_of(1));
    image("p-2.raw", screen_of(2));
    image("p-3.raw", screen_of(3));
    // Seven pauses are allowed, so eight images are drawn, 1 2 3 1 2 3 1 2, and the pause after
    // the eighth becomes the stop.
    _env["DEVNODE_MAX_SLEEPS"] = "7";
    ts::run_result result = run({"-d", "-p", "p"});

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(shown(), showing({"p-1.raw", "p-2.raw", "p-3.raw", "p-1.raw", "p-2.raw", "p-3.raw", "p-1.raw", "p-2.raw"}));
    EXPECT_EQ(count_of(log(), "fb-write 512 at 0\n"), 8u);
    // p-4.raw is missing, so the set wraps after each of the first two runs through the three
    // images.
    EXPECT_EQ(count_of(result.out, "image (p-4.raw) not found, starting over\n"), 2u);
    // The last image drawn is p-2.raw, whose byte is 2, and it fills the screen.
    EXPECT_EQ(framebuffer(), screen_of(2)); // the last image drawn, whole
}

TEST_F(fbanim, pads_a_short_image_with_zeros_not_with_the_previous_image)
{
    image("p-1.raw", screen_of(0x55));
    // This image is 100 bytes against a 512-byte screen.
    image("p-2.raw", screen_of(0x22, 100));
    // The framebuffer starts as 0xAA, so any stale byte left past the short image would show.
    ts::write_file(_dir.file("fb"), screen_of('\xAA'));
    // One pause allowed means p-1.raw and then p-2.raw are drawn.
    _env["DEVNODE_MAX_SLEEPS"] = "1";
    ts::run_result result = run({"-p", "p"});

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(shown(), showing({"p-1.raw", "p-2.raw"}));
    EXPECT_EQ(count_of(log(), "fb-write 512 at 0\n"), 2u);
    // Even the short image is written as a full 512-byte screen: its 100 bytes are followed by 412
    // zeros, not by what p-1.raw left there.
    EXPECT_EQ(framebuffer(), screen_of(0x22, 100) + screen_of(0, SCREEN - 100));
}

// Below 8 bits per pixel the screen is x * y * bits / 8 bytes, worked out in
// that order: 12 x 6 at 1 bit is 9 bytes, where rounding any factor to whole
// bytes first gives 6 or 0.
TEST_F(fbanim, sizes_a_screen_of_fewer_than_8_bits_per_pixel_from_all_its_bits)
{
    const struct {
        const char *bits;
        std::size_t screen;
    } cases[] = {{"1", 9}, {"2", 18}, {"4", 36}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.bits) + " bits per pixel");
        // The framebuffer and the log are emptied for each case, so the write count and the
        // contents belong to this case alone.
        ts::write_file(_dir.file("fb"), "");
        ts::write_file(_dir.file("log"), "");
        image("p-1.raw", screen_of(0x5A, c.screen));
        _env["DEVNODE_FB_GEOMETRY"] = std::string("12x6x") + c.bits;
        // No pause is allowed, so exactly one image is drawn before the stop.
        _env["DEVNODE_MAX_SLEEPS"] = "0";
        ts::run_result result = run({"-p", "p"});

        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(count_of(log(), "fb-write " + std::to_string(c.screen) + " at 0\n"), 1u) << log();
        EXPECT_EQ(framebuffer(), screen_of(0x5A, c.screen));
    }
}

TEST_F(fbanim, prints_the_debug_lines_and_sizes_the_screen_by_its_visible_resolution)
{
    image("p-1.raw", screen_of(1));
    // Appending "x64x32" gives a virtual resolution of 64 x 32 while the visible one stays 32 x 8;
    // the 512 expected below comes from the visible size only.
    _env["DEVNODE_FB_GEOMETRY"] = GEOMETRY + "x64x32"; // a virtual screen 8 times larger
    _env["DEVNODE_MAX_SLEEPS"] = "1";
    ts::run_result result = run({"-d", "-p", "p"});

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "\nCommand line arguments:\n"
                          "[ 0] : " FBANIM_PATH "\n"
                          "[ 1] : -d\n"
                          "[ 2] : -p\n"
                          "[ 3] : p\n"
                          "screensize = 512 (v-xres=32, v-yres=8, v-bpp=16, bpB=8)\n"
                          "trying image_name = p-1.raw\n"
                          "draw_bitmap: opening 'p-1.raw'\n"
                          "trying image_name = p-2.raw\n"
                          "image (p-2.raw) not found, starting over\n"
                          "trying image_name = p-1.raw\n"
                          "draw_bitmap: opening 'p-1.raw'\n");
    EXPECT_EQ(count_of(log(), "fb-write 512 at 0\n"), 2u);
    // The mapping is 512 bytes as well, the visible screen rather than the virtual one.
    EXPECT_NE(log().find("mmap /dev/fb0 512 at 0 -> "), std::string::npos);
}

// Thousands of images through the instant sleep, with few descriptors
// allowed: a buffer or a descriptor lost per image would show.
TEST_F(fbanim, keeps_memory_and_descriptors_flat_over_a_long_run)
{
    constexpr int IMAGES = 3000;
    // 160 x 120 pixels at 2 bytes gives 38400 bytes, one full screen per image.
    image("p-1.raw", screen_of(1, 160 * 120 * 2));
    image("p-2.raw", screen_of(2, 160 * 120 * 2));
    image("p-3.raw", screen_of(3, 160 * 120 * 2));
    _env["DEVNODE_FB_GEOMETRY"] = "160x120x16";
    _env["DEVNODE_MAX_SLEEPS"] = std::to_string(IMAGES);

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit few = saved;
    // At most 64 descriptors are allowed, so a descriptor lost per image would run out long before
    // 3000 images.
    few.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 64);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0); // inherited by the child
    ts::run_result result = run({"-p", "p"});
    // The test's own limit is restored right after the child ends, so later tests keep the usual
    // limit.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    std::vector<unsigned long> rss;
    // The double appends the resident size to each sleep line; only those lines are collected.
    std::regex sleep_line("sleep 2000 rss ([0-9]+)");
    for (const auto &line : lines(log())) {
        std::smatch m;
        if (std::regex_match(line, m, sleep_line))
            rss.push_back(std::stoul(m[1]));
    }
    // Each of the 3000 allowed pauses must appear with its resident size, which proves the run
    // reached the cap.
    ASSERT_EQ(rss.size(), static_cast<std::size_t>(IMAGES));
    EXPECT_EQ(lines(log()).back(), "stop");
#ifndef __SANITIZE_ADDRESS__ // freed buffers stay in quarantine there; its leak check at exit covers this
    // rss[99] is the size after the 100th image, which leaves out start-up growth. After that
    // point the size may grow by at most 1024 (in KiB, as the message says) across the remaining
    // 2900 images.
    EXPECT_LE(rss.back(), rss[99] + 1024) << "KiB resident after 100 images: " << rss[99];
#endif
}

// ---------------------------------------------------------------------------
// Options and image names.

struct naming_case {
    std::string name;
    std::vector<std::string> files;
    std::vector<std::string> args;
    std::string max_sleeps;
    // An empty list means no image may be opened at all; it is compared as it stands, because
    // showing needs at least one name.
    std::vector<std::string> shown; // images opened, in order
    std::string out;
};

// Each row runs in a fresh fbanim fixture: a new scratch directory and environment.
class naming : public fbanim, public testing::WithParamInterface<naming_case> {};

TEST_P(naming, finds_the_images_the_options_name)
{
    const naming_case &c = GetParam();
    // Files get bytes 1, 2, 3, … in the order listed.
    char byte = 1;
    for (const auto &file : c.files)
        image(file, screen_of(byte++));
    _env["DEVNODE_MAX_SLEEPS"] = c.max_sleeps;
    ts::run_result result = run(c.args);

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, c.out);
    // With showing, a non-empty list also expects a 2000 ms pause after each image but the last,
    // which ends in the stop.
    EXPECT_EQ(shown(), c.shown.empty() ? c.shown : showing(c.shown));
}

// With "-1.raw" 31 characters, the longest name allowed; with "-10.raw" one too many.
const std::string PREFIX_25 = "abcdefghijklmnopqrstuvwxy";

// For example, prefix "p" and count 3 give p-1.raw, p-2.raw, p-3.raw.
std::vector<std::string> numbered(const std::string &prefix, int count)
{
    std::vector<std::string> names;
    for (int n = 1; n <= count; ++n)
        names.push_back(prefix + "-" + std::to_string(n) + ".raw");
    return names;
}

// The rows show how names are chosen. A missing image 1 ends the run before anything is opened,
// even when image 2 exists. -f selects only the -flip- set, and without it a flip file is never
// shown. The prefix is used literally, with no format expansion. The last -p wins. Any other word,
// including --help or --version after the first argument, is reported and skipped.
INSTANTIATE_TEST_SUITE_P(
    all, naming,
    testing::Values(
        naming_case{"only_image_2_present", {"p-2.raw"}, {"-p", "p"}, "5", {}, "first image (p-1.raw) not found\n"},
        naming_case{"flipped_set_only",
                    {"p-1.raw", "p-2.raw", "p-flip-1.raw", "p-flip-2.raw"},
                    {"-f", "-p", "p"},
                    "2",
                    {"p-flip-1.raw", "p-flip-2.raw", "p-flip-1.raw"},
                    ""},
        naming_case{"flipped_set_missing", {"p-1.raw"}, {"-p", "p", "-f"}, "5", {}, "first image (p-flip-1.raw) not found\n"},
        naming_case{"unflipped_set_only", {"p-flip-1.raw", "p-1.raw"}, {"-p", "p"}, "1", {"p-1.raw", "p-1.raw"}, ""},
        naming_case{"percent_in_prefix_is_literal", {"%s%n%d-1.raw"}, {"-p", "%s%n%d"}, "0", {"%s%n%d-1.raw"}, ""},
        naming_case{"last_prefix_wins", {"q-1.raw", "p-1.raw"}, {"-p", "q", "-p", "p"}, "0", {"p-1.raw"}, ""},
        naming_case{"unknown_option_skipped",
                    {"p-1.raw"},
                    {"-x", "-p", "p", "extra"},
                    "0",
                    {"p-1.raw"},
                    "ignoring unknown command line parameter: -x\n"
                    "ignoring unknown command line parameter: extra\n"},
        naming_case{"help_and_version_after_the_first_argument_are_unknown",
                    {"p-1.raw"},
                    {"-p", "p", "--help", "--version"},
                    "0",
                    {"p-1.raw"},
                    "ignoring unknown command line parameter: --help\n"
                    "ignoring unknown command line parameter: --version\n"},
        naming_case{"name_of_31_characters", {PREFIX_25 + "-1.raw"}, {"-p", PREFIX_25}, "0", {PREFIX_25 + "-1.raw"}, ""},
        naming_case{"number_outgrowing_31_characters_ends_the_set",
                    numbered(PREFIX_25, 10),
                    {"-p", PREFIX_25},
                    "9",
                    [] {
                        // The tenth name, PREFIX_25 + "-10.raw", has 32 characters, so the set
                        // ends after image 9. Nine pauses allowed means ten images are drawn, and
                        // the tenth is image 1 again.
                        std::vector<std::string> names = numbered(PREFIX_25, 9);
                        names.push_back(PREFIX_25 + "-1.raw");
                        return names;
                    }(),
                    ""}),
    [](const auto &row) { return row.param.name; });

// ---------------------------------------------------------------------------
// --help and --version as the first argument answer before anything is opened:
// the double is not told where /dev/fb0 is, so an open would end the run with
// its refusal (status 125), and an image read would be logged.

TEST_F(fbanim, help_and_version_come_first_and_open_nothing)
{
    // With --help this text goes to standard output and the status is 0.
    const std::string usage = "Usage: fbanim [-d] [-f] -p <prefix>\n"
                              "       fbanim --help | --version\n"
                              "Shows <prefix>-1.raw, <prefix>-2.raw, ... on /dev/fb0, one every 2 seconds.\n"
                              "  -d           print the command line, the screen size and each image tried\n"
                              "  -f           show the flipped set <prefix>-flip-1.raw, ... instead\n"
                              "  -p <prefix>  the images' name prefix, which may hold a folder\n"
                              "  --help       print this text (first argument only)\n"
                              "  --version    print the tool's version (first argument only)\n";
    const std::string version = "fbanim " EPD_VERSION "\n";
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"--help"}, usage},
        {{"--help", "-d", "-p", "p"}, usage},
        {{"--version"}, version},
        {{"--version", "-x"}, version},
    };
    // An image is present, so any attempt to read it would show in the log.
    image("p-1.raw", screen_of(1));
    // Without DEVNODE_FB the double refuses any framebuffer open with status 125, so status 0
    // proves that no open took place.
    _env.erase("DEVNODE_FB");
    // Options after --help or --version are never looked at, not even the unknown -x.
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        // The log is emptied for each case, so the empty-log check covers this case only.
        ts::write_file(_dir.file("log"), "");
        ts::run_result result = run(c.args);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(log(), "");
    }
}

// ---------------------------------------------------------------------------
// Start-up failures end with main's negative result.

struct startup_case {
    std::string name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string out;
    int status;
};

class startup_failure : public fbanim, public testing::WithParamInterface<startup_case> {};

TEST_P(startup_failure, reports_and_ends_with_its_status)
{
    const startup_case &c = GetParam();
    image("p-1.raw", screen_of(1));
    // The case's entries overwrite the fixture's, for example a DEVNODE_FAIL point or a different
    // geometry.
    for (const auto &[name, value] : c.env)
        _env[name] = value;
    ts::run_result result = run(c.args);

    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
    // A failure at start-up comes before any image is read.
    EXPECT_EQ(log().find("open-read"), std::string::npos); // no image touched
}

// With "-1.raw" this makes 32 characters, one more than allowed.
const std::string PREFIX_26 = PREFIX_25 + "z";

// The statuses are main's negative results seen as an 8-bit exit status: -5 gives 251, -1 gives
// 255, -2 gives 254, -3 gives 253. For the overflow case, 65536 x 8192 x 8 = 2^32 bits, one past
// the largest 32-bit value, so the x * y * bits product cannot be formed.
INSTANTIATE_TEST_SUITE_P(
    all, startup_failure,
    testing::Values(
        startup_case{"no_prefix", {"-d"}, {}, "\nCommand line arguments:\n[ 0] : " FBANIM_PATH "\n[ 1] : -d\n"
                                              "no filename prefix provided.\n", 251},
        startup_case{"p_as_last_argument", {"-p", "p", "-p"}, {}, "no filename prefix provided.\n", 251},
        startup_case{"name_over_31_characters",
                     {"-p", PREFIX_26},
                     {},
                     "image name (" + PREFIX_26 + "-1.raw) is longer than 31 characters; use a shorter prefix.\n",
                     251},
        startup_case{"flipped_name_over_31_characters",
                     {"-f", "-p", PREFIX_25},
                     {},
                     "image name (" + PREFIX_25 + "-flip-1.raw) is longer than 31 characters; use a shorter prefix.\n",
                     251},
        startup_case{"framebuffer_open", {"-p", "p"}, {{"DEVNODE_FAIL", "open-fb"}}, "Could not open framebuffer.\n", 255},
        startup_case{"fixed_screen_info", {"-p", "p"}, {{"DEVNODE_FAIL", "fscreeninfo"}},
                     "Could not read fixed screen info.\n", 254},
        startup_case{"variable_screen_info", {"-p", "p"}, {{"DEVNODE_FAIL", "vscreeninfo"}},
                     "Could not read variable screen info.\n", 253},
        startup_case{"screen_size_overflows_32_bits", {"-p", "p"}, {{"DEVNODE_FB_GEOMETRY", "65536x8192x8"}},
                     "Screen size 65536x8192 at 8 bits per pixel does not fit in 32 bits.\n", 253}),
    [](const auto &row) { return row.param.name; });

TEST_F(fbanim, refuses_a_long_name_before_opening_the_framebuffer)
{
    // The 251 status then proves the name is checked before the framebuffer is opened, because an
    // open would have given 125 instead.
    _env.erase("DEVNODE_FB"); // an open would now end the run with the double's refusal
    ts::run_result result = run({"-p", PREFIX_26});
    EXPECT_EQ(result.status, 251) << result.err;
}

// ---------------------------------------------------------------------------
// A failure while drawing ends the run after its message, with the mapping
// released: an image that cannot be read with -2 (status 254), a framebuffer
// that refuses the screen with -3 (253), a file that cannot be opened with 0.

struct draw_case {
    std::string name;
    std::string fail;
    std::vector<std::string> shown; // images opened before the run ended
    std::string out;
    std::string err;
    int status;
};

class draw_failure : public fbanim, public testing::WithParamInterface<draw_case> {};

TEST_P(draw_failure, reports_and_ends_with_its_status)
{
    const draw_case &c = GetParam();
    image("p-1.raw", screen_of(1));
    image("p-2.raw", screen_of(2));
    // In the rows, "@n" picks which occurrence fails and "=ERRNO" picks the error. Start-up opens
    // the framebuffer once, so open-fb@2 fails before the first image is read and open-fb@3 fails
    // before the second.
    _env["DEVNODE_FAIL"] = c.fail;
    ts::run_result result = run({"-p", "p"});

    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    std::vector<std::string> opened;
    // Only the opened names are kept: the pauses and the stop are dropped, and substr(10) strips
    // "open-read ".
    for (const auto &line : shown())
        if (line.rfind("open-read ", 0) == 0)
            opened.push_back(line.substr(10));
    EXPECT_EQ(opened, c.shown);
    // Whatever the failure, the last thing logged must be the release of the 512-byte mapping.
    EXPECT_TRUE(std::regex_search(log(), std::regex("munmap /dev/fb0 512 at 0x[0-9a-f]+\n$"))) << log();
}

// A framebuffer open that fails while drawing ends with status 0, a failed image read with 254,
// and a failed framebuffer write with 253. The write rows' error text is the system message for
// the injected errno: ENOSPC when named, otherwise the Input/output error text.
INSTANTIATE_TEST_SUITE_P(
    all, draw_failure,
    testing::Values(draw_case{"framebuffer_open", "open-fb@2", {}, "Could not open framebuffer.\n", "", 0},
                    draw_case{"framebuffer_open_second_image", "open-fb@3", {"p-1.raw"},
                              "Could not open framebuffer.\n", "", 0},
                    draw_case{"image_read", "read", {"p-1.raw"}, "Image Read failed (-1)\n", "", 254},
                    draw_case{"image_read_second_image", "read@2", {"p-1.raw", "p-2.raw"},
                              "Image Read failed (-1)\n", "", 254},
                    draw_case{"framebuffer_write", "write-fb=ENOSPC", {"p-1.raw"},
                              "Writing to Frame Buffer failed (-1)\n", "write error...:: No space left on device\n",
                              253},
                    draw_case{"framebuffer_write_second_image", "write-fb@2", {"p-1.raw", "p-2.raw"},
                              "Writing to Frame Buffer failed (-1)\n", "write error...:: Input/output error\n",
                              253}),
    [](const auto &row) { return row.param.name; });

TEST_F(fbanim, reports_an_image_that_cannot_be_opened)
{
    // A socket exists but cannot be opened as a file.
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    // The address is zero-filled, so copying the path without its terminator still leaves sun_path
    // ending in a NUL, which is why the path must be shorter than the field.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = _dir.file("p-1.raw");
    ASSERT_LT(path.size(), sizeof address.sun_path);
    path.copy(address.sun_path, path.size());
    // bind creates a socket file at the image's path, and the file stays after the descriptor is
    // closed.
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(close(s), 0);

    ts::run_result result = run({"-p", "p"});
    // An image that cannot be opened ends the run with status 0 and only this line, and nothing is
    // written to the framebuffer.
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "Open failed on the image file\n");
    EXPECT_EQ(count_of(log(), "fb-write"), 0u);
}

} // namespace
