// What the harness refuses: wrong accesses planted in a program built like
// the device build, a run without the redirection; and the device build's
// own refusal of a second run while a first one holds the controller.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bustrap_run.h"
#include "e2e_support.h"

namespace {

using bustrap_test::model_settings;
using bustrap_test::replaced;
using test_support::run_result;

constexpr int VIOLATION_STATUS = 3;
constexpr int REFUSAL_STATUS = 125;

struct planted_case {
    const char *name;
    const char *refusal;      // the model's line, up to the instruction it names
    const char *instruction;  // how the named instruction begins (a regular expression)
};

void PrintTo(const planted_case &c, std::ostream *os)
{
    *os << c.name;
}

#if defined(__x86_64__)
#define BUSTRAP_ISA(x86, arm) x86
#else
#define BUSTRAP_ISA(x86, arm) arm
#endif

// ARM code may make the access conditional ("strbeq").
#define ARM_CONDITION "([a-z]{2})? "

const planted_case PLANTED[] = {
    {"byte-port", "8-bit store to 0x80000000: the controller takes 16-bit accesses of its data port only",
     BUSTRAP_ISA(R"(mov byte ptr \[)", "strb" ARM_CONDITION)},
    {"word-port", "32-bit store to 0x80000000: the controller takes 16-bit accesses of its data port only",
     BUSTRAP_ISA(R"(mov dword ptr \[)", "str" ARM_CONDITION)},
    {"halfword-gpio", "16-bit load from 0xd4019008: the GPIO block takes 32-bit accesses only",
     BUSTRAP_ISA("movzx ", "ldrh" ARM_CONDITION)},
    {"past-window", "32-bit load from 0xd401a000, which is not inside a mapped window",
     BUSTRAP_ISA("mov e", "ldr" ARM_CONDITION)},
    {"guard-bottom", "32-bit load from 0xd4018000, which is not inside a mapped window",
     BUSTRAP_ISA("mov e", "ldr" ARM_CONDITION)},
    {"after-unmap", "16-bit load from 0x80000000, which is not inside a mapped window",
     BUSTRAP_ISA("movzx ", "ldrh" ARM_CONDITION)},
};

// The planted program as built for this machine; on ARM also as ARM code
// (the default build is Thumb-2), so that both decoders are shown.
std::vector<std::string> planted_programs()
{
    std::vector<std::string> programs = {BUSTRAP_PLANTED};
#ifdef BUSTRAP_PLANTED_ARM
    programs.push_back(BUSTRAP_PLANTED_ARM);
#endif
    return programs;
}

std::string escaped(const std::string &text)
{
    return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

struct scratch {
    test_support::temp_dir dir;
    model_settings settings;
    scratch()
    {
        test_support::write_file(dir.file("mem"), "");
        settings.mem = dir.file("mem");
    }
    run_result run(const std::string &program, const std::vector<std::string> &args) const
    {
        return bustrap_test::run_on_model(program, args, dir.path(), settings, true);
    }
};

class planted : public ::testing::TestWithParam<planted_case> {};

TEST_P(planted, access_ends_the_run_with_the_models_refusal_naming_the_instruction)
{
    const planted_case &c = GetParam();
    for (const std::string &program : planted_programs()) {
        SCOPED_TRACE(program);
        const scratch s;
        const run_result r = s.run(program, {c.name});
        EXPECT_EQ(r.status, VIOLATION_STATUS) << r.err;
        EXPECT_EQ(r.out, std::string("planted: ") + c.name + "\n");
        const std::regex line("sim: " + escaped(c.refusal) + ", by the instruction \"" + c.instruction +
                              "[^\"\n]*\" at 0x[0-9a-f]+ \\(at [0-9]+\\.[0-9]{6} s\\)\n");
        EXPECT_TRUE(std::regex_match(r.err, line)) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(accesses, planted, ::testing::ValuesIn(PLANTED), [](const auto &param_info) {
    return std::regex_replace(std::string(param_info.param.name), std::regex("-"), "_");
});

// The same program making only accesses the bus takes runs to its end: the
// refusals above come from the planted access, not from the harness.
TEST(planted_control, right_accesses_are_answered_and_resume_after_the_instruction)
{
    for (const std::string &program : planted_programs()) {
        SCOPED_TRACE(program);
        const scratch s;
        const run_result r = s.run(program, {"good"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // The loads gave the model's registers and the store its value: the
        // direction reads back with RESET (bit 14) made an output, and the
        // idle controller holds HRDY (bit 17) high.
        unsigned levels = 0, before = 0, after = 0;
        ASSERT_EQ(std::sscanf(r.out.c_str(), "planted: good\nlevels 0x%x direction 0x%x -> 0x%x\n", &levels,
                              &before, &after),
                  3)
            << r.out;
        EXPECT_NE(levels & (1u << 17), 0u);
        EXPECT_EQ(before & (1u << 14), 0u);
        EXPECT_EQ(after, before | (1u << 14));
    }
}

// Below a window's guard the harness answers nothing: the fault is the
// program's own, and kills it as it would without the harness.
TEST(planted_bounds, a_fault_below_the_guard_of_a_window_is_the_programs_own)
{
    for (const std::string &program : planted_programs()) {
        SCOPED_TRACE(program);
        const scratch s;
        const run_result r = s.run(program, {"below-guard"});
        EXPECT_EQ(r.status, 128 + SIGSEGV) << r.err;
        EXPECT_EQ(r.out, "planted: below-guard\n");
        // qemu-user says so when the emulated program dies of a signal.
        EXPECT_TRUE(r.err.empty() || r.err.starts_with("qemu: uncaught target signal 11")) << r.err;
    }
}

// What a planted case printed after its "planted:" line, the run having
// ended well.
std::string planted_values(const scratch &s, const std::string &program, const std::string &name)
{
    const run_result r = s.run(program, {name});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string head = "planted: " + name + "\n";
    EXPECT_EQ(r.out.compare(0, head.size(), head), 0) << r.out;
    return r.out.substr(std::min(head.size(), r.out.size()));
}

#if defined(__x86_64__)
TEST(planted_loads, a_32_bit_load_clears_the_upper_half_of_its_64_bit_register)
{
    const scratch s;
    unsigned long long wide = 0;
    unsigned levels = 0;
    const std::string values = planted_values(s, BUSTRAP_PLANTED, "wide-load");
    ASSERT_EQ(std::sscanf(values.c_str(), "0x%llx 0x%x", &wide, &levels), 2) << values;
    EXPECT_EQ(wide, levels) << values;
}
#endif

TEST(planted_loads, a_signed_16_bit_load_is_sign_extended)
{
    constexpr std::uint16_t pattern = 0xFEDC;  // planted.cpp's SIGNED_PATTERN, written to scratch register 0
    for (const std::string &program : planted_programs()) {
        SCOPED_TRACE(program);
        const scratch s;
        long long value = 0;
        const std::string values = planted_values(s, program, "signed-load");
        ASSERT_EQ(std::sscanf(values.c_str(), "%lld", &value), 1) << values;
        EXPECT_EQ(value, static_cast<std::int16_t>(pattern));
    }
}

// The decodings are cached by address in 256 slots of two bytes: two
// instructions 512 bytes apart share a slot, and each must still be
// decoded as itself (here: loading into its own register).
TEST(planted_loads, instructions_sharing_a_decode_cache_slot_are_each_decoded)
{
    for (const std::string &program : planted_programs()) {
        SCOPED_TRACE(program);
        const scratch s;
        unsigned first = 0, second = 0, levels = 0, direction = 0;
        const std::string values = planted_values(s, program, "twin-loads");
        ASSERT_EQ(std::sscanf(values.c_str(), "0x%x 0x%x 0x%x 0x%x", &first, &second, &levels, &direction), 4)
            << values;
        ASSERT_NE(levels, direction);
        EXPECT_EQ(first, levels) << values;
        EXPECT_EQ(second, direction) << values;
    }
}

struct mapping_case {
    const char *name;
    const char *refusal;
};

TEST(planted_mapping, windows_mapped_otherwise_than_the_tool_must_are_refused)
{
    const mapping_case cases[] = {
        {"private-map", "mapping of 4096 bytes at physical 0x80000000 with protection 0x3 and flags 0x2: a window is "
                        "mapped read-write (0x3) and shared (0x1) only"},
        {"no-sync", "mapping of 4096 bytes at physical 0x80000000 through /dev/mem opened read-write without "
                    "synchronous writes: the windows need it read-write with synchronous writes"},
    };
    for (const mapping_case &c : cases) {
        SCOPED_TRACE(c.name);
        const scratch s;
        const run_result r = s.run(BUSTRAP_PLANTED, {c.name});
        EXPECT_EQ(r.status, VIOLATION_STATUS);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("sim: ") + c.refusal + " (at 0.000000 s)\n");
    }
}

// Fail closed: without a redirection the harness does not let the tool start.
TEST(harness, refuses_to_start_unless_dev_mem_is_redirected)
{
    const test_support::temp_dir dir;
    const struct {
        const char *mem;
        const char *refusal;
    } cases[] = {
        {"", "bustrap: refusing to start: /dev/mem is not redirected (BUSTRAP_MEM is not set)\n"},
        {"/dev/mem", "bustrap: refusing to start: BUSTRAP_MEM '/dev/mem' is not an absolute path of a regular file\n"},
        {"mem", "bustrap: refusing to start: BUSTRAP_MEM 'mem' is not an absolute path of a regular file\n"},
    };
    test_support::write_file(dir.file("mem"), "");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mem);
        model_settings settings;
        settings.mem = c.mem;
        const run_result r = bustrap_test::run_on_model(EPDTOOL_RELEASE, {"pwr", "on"}, dir.path(), settings, true);
        EXPECT_EQ(r.status, REFUSAL_STATUS);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.refusal);
    }
}

// A run that waits for its input on a pipe after its bring-up, holding the
// controller meanwhile.
struct waiting_write {
    std::string fifo;
    std::unique_ptr<test_support::child> run;

    waiting_write(const std::string &dir, const model_settings &settings) : fifo(dir + "/in.fifo")
    {
        EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        run = std::make_unique<test_support::child>(EPDTOOL_RELEASE,
                                                    std::vector<std::string>{"write", "0x10000", "16", "in.fifo"},
                                                    bustrap_test::model_options(dir, settings, true));
        run->read_until("... sfm esig=");
    }
};

// Waits for `c` at most `limit`, then kills it: a run blocked on the lock
// fails the test instead of hanging it.
run_result bounded_wait(test_support::child &c, std::chrono::seconds limit)
{
    std::mutex m;
    std::condition_variable done_changed;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(m);
        if (!done_changed.wait_for(lock, limit, [&] { return done; }))
            c.kill(SIGKILL);
    });
    run_result r = c.wait();
    {
        std::lock_guard<std::mutex> lock(m);
        done = true;
    }
    done_changed.notify_one();
    watchdog.join();
    return r;
}

TEST(one_run_at_a_time, the_device_build_refuses_a_second_run_while_a_first_holds_the_controller)
{
    const test_support::temp_dir dir;
    const auto pattern = e2e::sim_device::pattern();
    test_support::write_file(dir.file("flash.bin"), std::string(pattern.begin(), pattern.end()));
    test_support::write_file(dir.file("mem"), "");
    model_settings settings;
    settings.mem = dir.file("mem");
    waiting_write first(dir.path(), settings);

    test_support::child second(EPDTOOL_RELEASE, {"pwr", "on"}, bustrap_test::model_options(dir.path(), settings, true));
    const run_result refused = bounded_wait(second, std::chrono::seconds(30));
    ASSERT_NE(refused.status, 128 + SIGKILL) << "the second run waited for the lock instead of being refused";
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, e2e::mapping_lines());
    EXPECT_EQ(replaced(refused.err, EPDTOOL_RELEASE, "epdtool"),
              "epdtool: [epdtool] !!! ERROR: another run holds the controller\n");

    // The first run goes on undisturbed: stopped while it waits, it ends as
    // such a run ends, having changed nothing.
    first.run->wait_until_blocked();
    first.run->kill(SIGINT);
    const run_result stopped = first.run->wait();
    EXPECT_EQ(stopped.status, 128 + SIGINT) << stopped.err;
    EXPECT_EQ(test_support::read_file(dir.file("flash.bin")), std::string(pattern.begin(), pattern.end()));
}

} // namespace

namespace {

// A scratch directory with the stand-in, a plain file and the ways to reach
// what the harness guards from it: links to /dev/mem (one in a
// subdirectory, relative to it), to /dev and to the stand-in, and (with
// root) a link to a node of one of the kernel's memory devices, 1:`minor`.
struct reach_scene : scratch {
    bool node = false;
    int node_error = 0;
    explicit reach_scene(unsigned node_minor)
    {
        test_support::write_file(dir.file("plain"), "");
        EXPECT_EQ(symlink("/dev/mem", dir.file("to-dev-mem").c_str()), 0);
        EXPECT_EQ(symlink("/dev", dir.file("dev-dir").c_str()), 0);
        EXPECT_EQ(symlink("mem", dir.file("to-mem").c_str()), 0);
        EXPECT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
        EXPECT_EQ(symlink("../dev-dir/mem", dir.file("sub/to-dev-mem").c_str()), 0);
        if (node_minor != 0) {
            node = mknod(dir.file("node").c_str(), S_IFCHR | 0600, makedev(1, node_minor)) == 0 &&
                   symlink("node", dir.file("to-node").c_str()) == 0;
            node_error = node ? 0 : errno;
        }
    }
};

struct file_call {
    const char *name;     // bustrap_planted's
    const char *refused;  // as the refusal names it
};
const file_call CALLS[] = {
    {"open", "open of"},       {"fopen", "fopen of"},      {"read", "open of"},           {"truncate", "truncate of"},
    {"rename", "rename onto"}, {"link", "link onto"},      {"read-trunc", "open of"},     {"chmod", "chmod of"},
    {"chown", "chown of"},     {"utimes", "utimes of"},    {"unlink", "unlink of"},       {"rename-away", "rename of"},
    {"symlink", "symlink onto"}, {"mkdir", "mkdir of"},    {"mknod", "mknod of"},         {"freopen", "freopen of"},
    {"openat2", "openat2 of"}, {"sys-openat", "openat of"},
};

struct reach_case {
    const char *path;
    const char *refused;  // per call of CALLS: 'R' refused, '.' let through
    const char *reason;
};

// What each call does to a name that leads to what the harness guards:
// the opens, truncations and changes of mode, owner and times follow a
// link; a rename, link, removal or a name made (link, directory, node) is
// judged by the name itself.
//                                     open..link  read-trunc..sys-openat
constexpr const char *EVERY_CALL =    "RRRRRR"    "RRRRRRRRRRRR";
constexpr const char *THROUGH_A_LINK = "RRRR.."    "RRRR.....RRR";

constexpr const char *WOULD_BE_DEV_MEM = "it would be /dev/mem, which this run reaches only as BUSTRAP_MEM";
constexpr const char *STAND_IN = "it is BUSTRAP_MEM, which takes the bus traffic only";

// Each call on the path, in a scene of its own: refused with one line
// naming the call and the path, or let through; either way /dev/mem is not
// created and the stand-in is the same file, still empty.
void expect_reach(const reach_case &c, unsigned node_minor = 0)
{
    ASSERT_EQ(std::strlen(c.refused), std::size(CALLS));
    for (std::size_t i = 0; i < std::size(CALLS); ++i) {
        const file_call &call = CALLS[i];
        SCOPED_TRACE(std::string(call.name) + " " + c.path);
        const reach_scene s(node_minor);
        ASSERT_EQ(s.node, node_minor != 0);
        struct stat before {}, after {};
        ASSERT_EQ(stat(s.settings.mem.c_str(), &before), 0);
        const run_result r = s.run(BUSTRAP_PLANTED, {call.name, c.path});
        if (c.refused[i] == 'R') {
            EXPECT_EQ(r.status, REFUSAL_STATUS);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, std::string("bustrap: refusing ") + call.refused + " '" + c.path + "': " + c.reason + "\n");
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.out.rfind(std::string(call.name) + " " + c.path + ": ", 0), 0u) << r.out;
        }
        EXPECT_NE(access("/dev/mem", F_OK), 0) << "/dev/mem was created";
        ASSERT_EQ(stat(s.settings.mem.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_size, 0);
    }
}

// The harness decides by what a call would reach, after the kernel has
// resolved the path: not by its spelling.
TEST(harness_reach, calls_that_would_reach_dev_mem_or_write_the_stand_in_are_refused)
{
    const reach_case cases[] = {
        {"plain", "......" "............", nullptr},
        // The platform layer's read-write or read-only open is the stand-in's.
        {"/dev/mem", "RR.RRR" "RRRRRRRRRRRR", WOULD_BE_DEV_MEM},
        {"/dev/../dev/mem", "RR.RRR" "RRRRRRRRRRRR", WOULD_BE_DEV_MEM},
        {"dev-dir/mem", EVERY_CALL, WOULD_BE_DEV_MEM},
        // A rename or link replaces or keeps the link itself.
        {"to-dev-mem", THROUGH_A_LINK, WOULD_BE_DEV_MEM},
        // A relative target from the link's own directory, not the working one.
        {"sub/to-dev-mem", THROUGH_A_LINK, WOULD_BE_DEV_MEM},
        // Reading the stand-in is the platform layer's open; truncating it is writing.
        {"mem", "RR.RRR" "RRRRRRRRRRRR", STAND_IN},
        {"to-mem", "RR.R.." "RRRR.....RRR", STAND_IN},
    };
    for (const reach_case &c : cases)
        expect_reach(c);
}

// The stand-in's descriptor takes the bus traffic (and the lock) only:
// nothing written, cut or allocated through it, and a file handle, which
// names no path to judge, is not opened at all.
TEST(harness_reach, the_stand_ins_descriptor_is_written_by_no_call)
{
    const struct {
        const char *call;
        std::vector<std::string> args;
        const char *refusal;
    } cases[] = {
        {"write", {"mem-write"}, "refusing write to descriptor 3: "},
        {"pwrite", {"mem-pwrite"}, "refusing pwrite to descriptor 3: "},
        {"ftruncate", {"mem-ftruncate"}, "refusing ftruncate of descriptor 3: "},
        {"fallocate", {"mem-fallocate"}, "refusing fallocate of descriptor 3: "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.call);
        const scratch s;
        const run_result r = s.run(BUSTRAP_PLANTED, c.args);
        EXPECT_EQ(r.status, REFUSAL_STATUS);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("bustrap: ") + c.refusal + STAND_IN + "\n");
        EXPECT_EQ(test_support::read_file(s.settings.mem), "");
    }
    const scratch s;
    test_support::write_file(s.dir.file("plain"), "");
    const run_result r = s.run(BUSTRAP_PLANTED, {"handle", "plain"});
    EXPECT_EQ(r.status, REFUSAL_STATUS);
    EXPECT_EQ(r.err, "bustrap: refusing open_by_handle_at: a file handle names no path the harness can judge "
                     "before the open\n");
}

// Only root makes the nodes; the test itself never opens one.  Each of the
// kernel's memory devices, mem (1:1), kmem (1:2) and port (1:4).
TEST(harness_reach, a_memory_device_is_refused_by_its_device_number)
{
    const int error = reach_scene(1).node_error;
    if (error != 0)
        GTEST_SKIP() << "cannot make a character device node here (mknod needs root): " << std::strerror(error);
    for (unsigned minor : {1u, 2u, 4u}) {
        SCOPED_TRACE(minor);
        expect_reach({"to-node", THROUGH_A_LINK,
                      ("it is the kernel's memory device 1:" + std::to_string(minor)).c_str()},
                     minor);
    }

    // The device build's dump into it ends with the harness's refusal, and
    // the node is as it was.
    const reach_scene s(1);
    const auto pattern = e2e::sim_device::pattern();
    test_support::write_file(s.dir.file("flash.bin"), std::string(pattern.begin(), pattern.end()));
    const run_result r = s.run(EPDTOOL_RELEASE, {"read", "0", "16", "to-node"});
    EXPECT_EQ(r.status, REFUSAL_STATUS);
    EXPECT_TRUE(std::regex_match(
        r.err, std::regex("bustrap: refusing [a-z]+ of 'to-node': it is the kernel's memory device 1:1\n")))
        << r.err;
    struct stat node {};
    ASSERT_EQ(lstat(s.dir.file("node").c_str(), &node), 0);
    EXPECT_TRUE(S_ISCHR(node.st_mode));
    EXPECT_EQ(node.st_rdev, makedev(1, 1));
}

// The stand-in takes the bus traffic only: the device build's dump into it,
// by its name or through a link, ends with the harness's refusal before a
// byte is written, whether the tool writes in place or renames a temporary
// onto it.
TEST(device_output, a_dump_into_the_stand_in_is_refused)
{
    const scratch s;
    const auto pattern = e2e::sim_device::pattern();
    test_support::write_file(s.dir.file("flash.bin"), std::string(pattern.begin(), pattern.end()));
    ASSERT_EQ(symlink("mem", s.dir.file("mem.lnk").c_str()), 0);
    struct stat before {}, after {};
    ASSERT_EQ(stat(s.settings.mem.c_str(), &before), 0);
    for (const char *name : {"mem", "mem.lnk"}) {
        SCOPED_TRACE(name);
        const run_result r = s.run(EPDTOOL_RELEASE, {"read", "0", "16", name});
        EXPECT_EQ(r.status, REFUSAL_STATUS);
        EXPECT_TRUE(std::regex_match(
            r.err, std::regex(std::string("bustrap: refusing [a-z]+ (of|onto) '[^'\n]*': ") + STAND_IN + "\n")))
            << r.err;
        ASSERT_EQ(stat(s.settings.mem.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(test_support::read_file(s.settings.mem), "");
    }
}

} // namespace
