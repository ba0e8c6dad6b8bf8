// The device-node double, seen through a probe program that makes the same
// calls the tools make.
#include "devnode_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <regex>
#include <unistd.h>

namespace ts = test_support;

namespace {

// A refusal prints REFUSED, then the normalised path, then NOT_REDIRECTED on stderr. For example,
// "devnode: refusing to open real /dev/mem: not redirected" followed by a newline.
const std::string REFUSED = "devnode: refusing to open real ";
const std::string NOT_REDIRECTED = ": not redirected\n";
// Exit status of a refused open. Malformed settings end the run with the same status.
constexpr int STATUS_REFUSED = 125;
// As a decimal offset this is 3556872192, the number the mapping log line is expected to show
// below.
constexpr off_t GPIO_PAGE = 0xD4019000;

// Runs the probe under the double with only the given DEVNODE_* settings. env is taken by value,
// so each caller's brace list is moved into the options.
ts::run_result probe(const std::vector<std::string> &args, std::map<std::string, std::string> env,
                     const std::string &cwd = "")
{
    ts::run_options options;
    options.env = std::move(env);
    options.cwd = cwd;
    return ts::run_with_devnode(DEVNODE_PROBE, args, options);
}

using ts::lines;

// A sparse stand-in for /dev/mem that reaches past the GPIO page.
void make_memory(const std::string &path)
{
    // O_TRUNC followed by ftruncate leaves a file of zeros, GPIO_PAGE + 0x2000 bytes long. A
    // mapping of the page at GPIO_PAGE therefore has file behind it, and every byte the probe does
    // not write reads as 0.
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, GPIO_PAGE + 0x2000), 0);
    ASSERT_EQ(::close(fd), 0);
}

unsigned char byte_at(const std::string &path, off_t offset)
{
    // value starts at 0, so if pread fails the EXPECTs record it and the helper returns 0.
    unsigned char value = 0;
    int fd = ::open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(pread(fd, &value, 1, offset), 1);
    EXPECT_EQ(::close(fd), 0);
    return value;
}

// ---------------------------------------------------------------------------
// Every open entry point refuses an unredirected device and redirects a
// redirected one, whatever form the path takes.

struct entry_case {
    // Also the test name suffix, through the lambda at the end of INSTANTIATE_TEST_SUITE_P.
    std::string name;
    std::vector<std::string> args; // probe command line
    // Working directory for the probe. It is empty in every case except the two relative-path
    // ones.
    std::string cwd;
    std::string device;             // what the path names after normalisation
};

class entry_point : public testing::TestWithParam<entry_case> {};

TEST_P(entry_point, refuses_unless_redirected_and_redirects_when_it_is)
{
    const entry_case &c = GetParam();
    const std::string &entry_name = c.args[1];

    // With no DEVNODE_* variables the open must fail closed: status 125, the normalised path in
    // the message and nothing on stdout.
    ts::run_result refused = probe(c.args, {}, c.cwd);
    EXPECT_EQ(refused.status, STATUS_REFUSED) << refused.out;
    EXPECT_EQ(refused.err, REFUSED + c.device + NOT_REDIRECTED);
    EXPECT_EQ(refused.out, "");

    ts::temp_dir dir;
    ts::write_file(dir.file("mem"), std::string(16, 'x'));
    ts::write_file(dir.file("fb"), std::string(16, 'x'));
    ts::run_result redirected = probe(c.args, {{"DEVNODE_MEM", dir.file("mem")}, {"DEVNODE_FB", dir.file("fb")},
                                               {"DEVNODE_LOG", dir.file("log")}}, c.cwd);
    EXPECT_EQ(redirected.status, 0) << redirected.err;
    EXPECT_NE(redirected.out.find("open ok\nwrite ok\n"), std::string::npos) << redirected.out;
    std::string written = ts::read_file(dir.file(c.device == "/dev/mem" ? "mem" : "fb"));
    EXPECT_EQ(written.substr(0, entry_name.size()), entry_name);
    // The log names the device, not the path as written, so "/dev//fb0" and "///dev/fb0" both log
    // "open /dev/fb0".
    EXPECT_EQ(lines(ts::read_file(dir.file("log"))).at(0), "open " + c.device);
}

// Each path form reaches one of the two devices: doubled or leading slashes, "." and ".."
// components, a directory descriptor plus a relative name, and a name relative to the working
// directory. For example, openat64 on "/dev/.." with "dev/fb0" must resolve to /dev/fb0.
INSTANTIATE_TEST_SUITE_P(
    all, entry_point,
    testing::Values(entry_case{"open_mem", {"open", "open", "/dev/mem"}, "", "/dev/mem"},
                    entry_case{"open64_double_slash", {"open", "open64", "/dev//fb0"}, "", "/dev/fb0"},
                    entry_case{"open_2_dot_dot", {"open", "__open_2", "/dev/../dev/mem"}, "", "/dev/mem"},
                    entry_case{"open64_2_dot", {"open", "__open64_2", "/dev/./fb0"}, "", "/dev/fb0"},
                    entry_case{"creat_mem", {"open", "creat", "/dev/mem"}, "", "/dev/mem"},
                    entry_case{"creat64_leading_slashes", {"open", "creat64", "///dev/fb0"}, "", "/dev/fb0"},
                    entry_case{"fopen_fb", {"open", "fopen", "/dev/fb0"}, "", "/dev/fb0"},
                    entry_case{"fopen64_mem", {"open", "fopen64", "/dev/mem"}, "", "/dev/mem"},
                    entry_case{"openat_dev_dir", {"openat", "openat", "/dev", "mem"}, "", "/dev/mem"},
                    entry_case{"openat64_root_dir", {"openat", "openat64", "/dev/..", "dev/fb0"}, "", "/dev/fb0"},
                    entry_case{"openat_2_dot", {"openat", "__openat_2", "/dev", "./fb0"}, "", "/dev/fb0"},
                    entry_case{"openat64_2_dot_dot", {"openat", "__openat64_2", "/dev/", "../dev/mem"}, "", "/dev/mem"},
                    entry_case{"relative_to_cwd_dev", {"open", "open64", "fb0"}, "/dev", "/dev/fb0"},
                    entry_case{"relative_to_cwd_root", {"open", "open", "dev/./mem"}, "/", "/dev/mem"}),
    [](const auto &row) { return row.param.name; });

TEST(devnode, refuses_every_other_framebuffer_and_an_unredirected_device_beside_a_redirected_one)
{
    ts::temp_dir dir;
    // The redirect target's contents never matter here, since every open in the loop is refused.
    ts::write_file(dir.file("file"), "");
    struct row {
        std::string redirected, path, refused;
    };
    for (const row &r : {row{"DEVNODE_FB", "/dev/fb1", "/dev/fb1"}, row{"DEVNODE_FB", "/dev/mem", "/dev/mem"},
                         row{"DEVNODE_MEM", "/dev/fb0", "/dev/fb0"}}) {
        ts::run_result result = probe({"open", "open", r.path}, {{r.redirected, dir.file("file")}});
        EXPECT_EQ(result.status, STATUS_REFUSED) << r.path;
        EXPECT_EQ(result.err, REFUSED + r.refused + NOT_REDIRECTED);
    }
}

// Files directly in /tmp go to DEVNODE_TMP by every call that names one, and
// are refused without it; the name is unique so that no other run is touched.
TEST(devnode, files_directly_in_tmp_go_to_the_scratch_directory)
{
    ts::temp_dir dir;
    // Built from the temporary directory's last component, so a directory ending in "/a1b2" gives
    // the real path "/tmp/devnode-a1b2".
    const std::string name = "devnode-" + dir.path().substr(dir.path().rfind('/') + 1);
    const std::string real = "/tmp/" + name;

    // Without DEVNODE_TMP the probe's first use of the /tmp file is refused, naming the real path.
    ts::run_result refused = probe({"tmp", name}, {});
    EXPECT_EQ(refused.status, STATUS_REFUSED) << refused.out;
    EXPECT_EQ(refused.err, REFUSED + real + NOT_REDIRECTED);

    ts::run_result result = probe({"tmp", name}, {{"DEVNODE_TMP", dir.path()}});
    EXPECT_EQ(result.status, 0) << result.err;
    // Every step succeeds inside DEVNODE_TMP: creation, openat, mkstemp with its template filled
    // in, rename over the file, fopen, creat and unlinkat.
    EXPECT_EQ(result.out, "create ok\nwrite ok\nopenat ok\nread first\nmkstemp ok\nwrite ok\n"
                          "template filled in\nrename ok\nfopen ok\nread second\ncreat ok\nunlinkat ok\n");
    // After the rename the file holds "second". The ".doomed" file was removed by unlinkat, and
    // nothing appeared under the real /tmp.
    EXPECT_EQ(ts::read_file(dir.file(name)), "second");
    EXPECT_FALSE(ts::file_exists(dir.file(name + ".doomed")));
    EXPECT_FALSE(ts::file_exists(real));
}

// ---------------------------------------------------------------------------
// Screen information, mappings and the log.

TEST(devnode, answers_screen_requests_with_the_set_geometry_and_logs_the_write)
{
    ts::temp_dir dir;
    ts::write_file(dir.file("fb"), "");
    // The geometry fields run xres, yres, bits per pixel, virtual xres, virtual yres. The fixed
    // answer follows from them: line length 800 * 16 / 8 = 1600 and memory 1600 * 960 = 1536000.
    ts::run_result result = probe({"screen"}, {{"DEVNODE_FB", dir.file("fb")},
                                               {"DEVNODE_FB_GEOMETRY", "640x480x16x800x960"},
                                               {"DEVNODE_LOG", dir.file("log")}});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "open ok\nfix 1600 1536000\nvar 640 480 16 800 960\nfb-write ok\n");
    EXPECT_EQ(ts::read_file(dir.file("fb")), std::string("\x01\x02\x03\x04", 4));
    EXPECT_EQ(ts::read_file(dir.file("log")), "open /dev/fb0\nfb-write 4 at 0\n");
}

TEST(devnode, maps_the_memory_stand_in_at_a_high_offset_and_logs_map_and_unmap)
{
    ts::temp_dir dir;
    make_memory(dir.file("mem"));
    // The offset is given in hex on the command line and logged in decimal, along with the
    // one-page length.
    ts::run_result result = probe({"map", "/dev/mem", "0xd4019000"},
                                  {{"DEVNODE_MEM", dir.file("mem")}, {"DEVNODE_LOG", dir.file("log")}});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "open ok\nmmap ok\nmunmap ok\n");
    // The probe's byte at the start of the mapping must sit at exactly GPIO_PAGE in the file, with
    // the zero byte just before it untouched.
    EXPECT_EQ(byte_at(dir.file("mem"), GPIO_PAGE), 0x5A);
    EXPECT_EQ(byte_at(dir.file("mem"), GPIO_PAGE - 1), 0);

    std::smatch m;
    std::string log = ts::read_file(dir.file("log"));
    ASSERT_TRUE(std::regex_match(log, m, std::regex("open /dev/mem\n"
                                                    "mmap /dev/mem 4096 at 3556872192 -> (0x[0-9a-f]+)\n"
                                                    "munmap /dev/mem 4096 at (0x[0-9a-f]+)\n")))
        << log;
    // The address logged for the mapping must be the one later unmapped, which shows the mapping
    // was tracked from mmap to munmap.
    EXPECT_EQ(m[1], m[2]);
}

// ---------------------------------------------------------------------------
// Injected failures: which call fails, with which errno.

struct failure_case {
    std::string name;
    // A DEVNODE_FAIL value is a comma-separated list of op names. Each name can take @N to pick
    // the Nth counted call and =ERRNO to choose the error. Without =ERRNO each op has its own
    // errno, for example EACCES for open-mem and create, EIO for fsync and ENOSPC for write-file.
    std::string fail;
    std::string command; // screen, map, files
    // The probe's expected stdout, which reports each call as ok or by its errno name.
    std::string out;
};

class injected_failure : public testing::TestWithParam<failure_case> {};

TEST_P(injected_failure, fails_exactly_the_chosen_call)
{
    const failure_case &c = GetParam();
    ts::temp_dir dir;
    ts::write_file(dir.file("fb"), "");
    make_memory(dir.file("mem"));
    std::vector<std::string> args{c.command};
    // The map and files commands need an address or a directory. screen takes no further
    // arguments.
    if (c.command == "map")
        args = {"map", "/dev/mem", "0xd4019000"};
    else if (c.command == "files")
        args = {"files", dir.path()};
    ts::run_result result = probe(args, {{"DEVNODE_MEM", dir.file("mem")}, {"DEVNODE_FB", dir.file("fb")},
                                         {"DEVNODE_FAIL", c.fail}});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, c.out);
}

// Output with the geometry left unset: 320x240 at 16 bits. That gives line length 320 * 16 / 8 =
// 640 and memory 640 * 240 = 153600.
const std::string SCREEN_OK = "open ok\nfix 640 153600\nvar 320 240 16 320 240\nfb-write ok\n";

// vscreeninfo@2 changes nothing because the screen command asks once. create@2 hits mkstemp
// because mkstemp counts as a create. fsync and fdatasync share one op, so plain fsync fails both
// and fsync@2 fails only the second. Two entries for one op fail two writes, each with its own
// error.
INSTANTIATE_TEST_SUITE_P(
    all, injected_failure,
    testing::Values(
        failure_case{"open_mem", "open-mem", "map", "open EACCES\n"},
        failure_case{"open_fb_errno", "open-fb=ENODEV", "screen", "open ENODEV\n"},
        failure_case{"fscreeninfo", "fscreeninfo", "screen",
                     "open ok\nfix EINVAL\nvar 320 240 16 320 240\nfb-write ok\n"},
        failure_case{"vscreeninfo_first", "vscreeninfo@1=EIO", "screen",
                     "open ok\nfix 640 153600\nvar EIO\nfb-write ok\n"},
        failure_case{"vscreeninfo_second_only", "vscreeninfo@2", "screen", SCREEN_OK},
        failure_case{"write_fb", "write-fb=ENOSPC", "screen",
                     "open ok\nfix 640 153600\nvar 320 240 16 320 240\nfb-write ENOSPC\n"},
        failure_case{"mmap", "mmap", "map", "open ok\nmmap ENOMEM\n"},
        failure_case{"munmap", "munmap=EBUSY", "map", "open ok\nmmap ok\nmunmap EBUSY\n"},
        failure_case{"create", "create", "files", "create EACCES\n"},
        failure_case{"create_second_is_mkstemp", "create@2=EROFS", "files",
                     "create ok\nwrite ok\nwrite ok\nfsync ok\nfdatasync ok\nopen ok\nread ok\nrename ok\nmkstemp EROFS\n"},
        failure_case{"write_file_second", "write-file@2", "files",
                     "create ok\nwrite ok\nwrite ENOSPC\nfsync ok\nfdatasync ok\nopen ok\nread ok\nrename ok\nmkstemp ok\n"},
        failure_case{"read", "read=EISDIR", "files",
                     "create ok\nwrite ok\nwrite ok\nfsync ok\nfdatasync ok\nopen ok\nread EISDIR\nrename ok\nmkstemp ok\n"},
        failure_case{"rename", "rename=EXDEV", "files",
                     "create ok\nwrite ok\nwrite ok\nfsync ok\nfdatasync ok\nopen ok\nread ok\nrename EXDEV\nmkstemp ok\n"},
        failure_case{"fsync", "fsync", "files",
                     "create ok\nwrite ok\nwrite ok\nfsync EIO\nfdatasync EIO\nopen ok\nread ok\nrename ok\nmkstemp ok\n"},
        failure_case{"fdatasync_is_the_second_sync", "fsync@2=ENOSPC", "files",
                     "create ok\nwrite ok\nwrite ok\nfsync ok\nfdatasync ENOSPC\nopen ok\nread ok\nrename ok\nmkstemp ok\n"},
        failure_case{"two_entries_one_op", "write-file@1,write-file@2=EIO", "files",
                     "create ok\nwrite ENOSPC\nwrite EIO\nfsync ok\nfdatasync ok\nopen ok\nread ok\nrename ok\nmkstemp ok\n"}),
    [](const auto &row) { return row.param.name; });

// ---------------------------------------------------------------------------
// Sleeps return at once, are logged, and end the run after the chosen count.

TEST(devnode, logs_every_sleep_in_milliseconds_with_the_resident_size)
{
    ts::temp_dir dir;
    // Only DEVNODE_LOG is set, so no sleep limit applies and the probe reaches "done".
    ts::run_result result = probe({"sleeps"}, {{"DEVNODE_LOG", dir.file("log")}});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "before\ndone\n");
    std::vector<std::string> logged = lines(ts::read_file(dir.file("log")));
    std::vector<std::string> lengths;
    for (const auto &line : logged) {
        std::smatch m;
        // Each line carries the requested length in milliseconds, fractions kept, and a nonzero
        // resident size.
        ASSERT_TRUE(std::regex_match(line, m, std::regex("sleep ([0-9.]+) rss ([1-9][0-9]*)"))) << line;
        lengths.push_back(m[1]);
    }
    // The five lengths the probe's sleep calls request, in order. The zero-length sleep is still
    // logged.
    EXPECT_EQ(lengths, (std::vector<std::string>{"2000", "1.5", "250", "3000", "0"}));
}

TEST(devnode, ends_the_run_with_status_0_after_the_allowed_sleeps)
{
    ts::temp_dir dir;
    // With two sleeps allowed, the run ends after the second is logged, and "stop" is the last log
    // line.
    ts::run_result result = probe({"sleeps"}, {{"DEVNODE_LOG", dir.file("log")}, {"DEVNODE_MAX_SLEEPS", "2"}});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "before\n"); // flushed on the way out, "done" never reached
    std::vector<std::string> logged = lines(ts::read_file(dir.file("log")));
    ASSERT_EQ(logged.size(), 3u);
    EXPECT_EQ(logged[0].rfind("sleep 2000 rss ", 0), 0u);
    EXPECT_EQ(logged[1].rfind("sleep 1.5 rss ", 0), 0u);
    EXPECT_EQ(logged[2], "stop");
}

TEST(devnode, malformed_settings_end_the_run)
{
    struct row {
        std::string variable, value;
    };
    // One malformed value of each kind: a zero call count, an unknown op, an unknown errno name, a
    // geometry with two fields instead of five, and a non-numeric sleep count. Each is quoted back
    // in the message.
    for (const row &r : {row{"DEVNODE_FAIL", "read@0"}, row{"DEVNODE_FAIL", "reed"}, row{"DEVNODE_FAIL", "read=EWHAT"},
                         row{"DEVNODE_FB_GEOMETRY", "320x240"}, row{"DEVNODE_MAX_SLEEPS", "many"}}) {
        ts::run_result result = probe({"sleeps"}, {{r.variable, r.value}});
        EXPECT_EQ(result.status, STATUS_REFUSED) << r.variable << "=" << r.value;
        EXPECT_EQ(result.err, "devnode: bad " + r.variable + " value '" + r.value + "'\n");
    }
}

} // namespace
