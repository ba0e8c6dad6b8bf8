// Every tool started with standard output, standard error or both closed (a
// daemon, an init script, `>&-`): the devices and files it works on end byte
// for byte as after the same run with them open, with the same status. A
// tool that opened its device first would get descriptor 1 or 2 for it and
// print into it.
#include "closed_outputs.h"
#include "devnode_run.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace ts = test_support;

namespace {

struct tool_run {
    const char *name;
    const char *program;
    std::vector<std::string> args = {};
    std::map<std::string, std::string> env = {}; // a value "@..." starts in the scratch directory
    std::string input = {};                      // standard input
    ts::dir_files files = {}; // the scratch directory, also the working directory, before each run
    int status;               // with every descriptor open
    std::string says;         // part of what that run prints, so the row reaches its messages
    bool devnode = true;      // under the device-node double (epdtool-sim runs without it)
};

void PrintTo(const tool_run &row, std::ostream *out)
{
    *out << row.name;
}

class closed_outputs : public testing::TestWithParam<tool_run> {};

TEST_P(closed_outputs, leave_devices_and_files_as_a_run_with_them_open)
{
    const tool_run &c = GetParam();
    ts::temp_dir dir;
    ts::run_options options;
    options.cwd = dir.path();
    options.input = c.input;
    for (const auto &[name, value] : c.env)
        options.env[name] = value.rfind('@', 0) == 0 ? dir.path() + value.substr(1) : value;

    const ts::run_result open =
        ts::expect_same_with_outputs_closed(dir.path(), c.files, [&](const std::vector<int> &closed) {
            ts::run_options with = options;
            with.closed_fds = closed;
            return c.devnode ? ts::run_with_devnode(c.program, c.args, with) : ts::run(c.program, c.args, with);
        });
    EXPECT_EQ(open.status, c.status) << open.err;
    EXPECT_NE((open.out + open.err).find(c.says), std::string::npos) << open.out << open.err;
}

// physpoke: /dev/mem, three pages.
const ts::dir_files MEMORY = {{"mem", std::string(3 * 4096, '\xAA')}};

// fbanim: a 32 x 8 screen at 16 bits, three images; enough images shown with
// -d that its debug lines fill a stdio buffer (8 KiB) several times, some of
// them while the framebuffer is open.
const std::map<std::string, std::string> SCREEN = {
    {"DEVNODE_FB", "@/fb"}, {"DEVNODE_FB_GEOMETRY", "32x8x16"}, {"DEVNODE_MAX_SLEEPS", "1000"}};
const ts::dir_files IMAGES = {{"fb", ""},
                              {"p-1.raw", std::string(512, '\x01')},
                              {"p-2.raw", std::string(512, '\x02')},
                              {"p-3.raw", std::string(512, '\x03')}};

std::map<std::string, std::string> with(std::map<std::string, std::string> env, const std::string &name,
                                        const std::string &value)
{
    env[name] = value;
    return env;
}

// unitrec: /tmp is the scratch directory.
const std::map<std::string, std::string> TMP = {{"DEVNODE_TMP", "@"}};
const std::string ANSWERS = "AB1\nAB1\nSN-1\nSN-1\n";

INSTANTIATE_TEST_SUITE_P(
    tools, closed_outputs,
    testing::Values(
        tool_run{.name = "physpoke_store", .program = PHYSPOKE_PATH, .args = {"-b", "0x1010", "0x5a"},
                 .env = {{"DEVNODE_MEM", "@/mem"}}, .files = MEMORY, .status = 0, .says = "0x00001010 ("},
        tool_run{.name = "physpoke_failing_map", .program = PHYSPOKE_PATH, .args = {"-b", "0x1010", "0x5a"},
                 .env = {{"DEVNODE_MEM", "@/mem"}, {"DEVNODE_FAIL", "mmap"}}, .files = MEMORY, .status = 1,
                 .says = "Error at line 78, file physpoke"},
        tool_run{.name = "physpoke_failing_unmap", .program = PHYSPOKE_PATH, .args = {"-b", "0x1010", "0x5a"},
                 .env = {{"DEVNODE_MEM", "@/mem"}, {"DEVNODE_FAIL", "munmap"}}, .files = MEMORY, .status = 1,
                 .says = "Error at line 97, file physpoke"},
        tool_run{.name = "fbanim_debug_cycle", .program = FBANIM_PATH, .args = {"-d", "-p", "p"}, .env = SCREEN,
                 .files = IMAGES, .status = 0, .says = "image (p-4.raw) not found, starting over"},
        tool_run{.name = "fbanim_image_read_failing", .program = FBANIM_PATH, .args = {"-d", "-p", "p"},
                 .env = with(SCREEN, "DEVNODE_FAIL", "read@900"), .files = IMAGES, .status = 254,
                 .says = "Image Read failed (-1)"},
        tool_run{.name = "fbanim_framebuffer_write_failing", .program = FBANIM_PATH, .args = {"-p", "p"},
                 .env = with(SCREEN, "DEVNODE_FAIL", "write-fb@2"), .files = IMAGES, .status = 253,
                 .says = "write error...:: Input/output error\n"},
        tool_run{.name = "unitrec_record", .program = UNITREC_PATH, .env = TMP, .input = ANSWERS, .status = 0,
                 .says = "enter the serial number again: "},
        // epdtool-sim: the flash image and the files of a read and a write.
        tool_run{.name = "epdtool_sim_pwr_off", .program = EPDTOOL_SIM_PATH, .args = {"pwr", "off"},
                 .env = {{"EPDSIM_FLASH", "@/flash.bin"}}, .files = {{"flash.bin", std::string(65536, '\x5A')}},
                 .status = 0, .says = "... Panel Power Now off....", .devnode = false},
        tool_run{.name = "epdtool_sim_write_without_its_file", .program = EPDTOOL_SIM_PATH,
                 .args = {"write", "0", "16", "missing.bin"}, .env = {{"EPDSIM_FLASH", "@/flash.bin"}},
                 .files = {{"flash.bin", std::string(65536, '\x5A')}}, .status = 1,
                 .says = "[bs_sfm_write_file] !!! ERROR: failed to open missing.bin", .devnode = false},
        tool_run{.name = "epdtool_sim_read", .program = EPDTOOL_SIM_PATH, .args = {"read", "0", "16", "out.bin"},
                 .env = {{"EPDSIM_FLASH", "@/flash.bin"}},
                 .files = {{"flash.bin", std::string(65536, '\x5A')}, {"out.bin", "earlier"}}, .status = 0,
                 .says = "... ending sfm access", .devnode = false},
        tool_run{.name = "unitrec_failing_rename", .program = UNITREC_PATH, .env = with(TMP, "DEVNODE_FAIL", "rename"),
                 .input = ANSWERS, .files = {{"serial_number.zelflash", "the earlier record"}}, .status = 1,
                 .says = "failed to write file 'serial_number.zel' error: Input/output error"}),
    [](const auto &row) { return std::string(row.param.name); });

// The device build of epdtool opens /dev/mem twice before main and prints
// its mapping lines: with standard output or error closed, /dev/mem would
// become descriptor 1 or 2 and physical address 0 would receive the text.
// Its windows lie far up /dev/mem, so the file is sparse and only its start
// is compared.
TEST(closed_outputs_device_build, nothing_reaches_physical_address_0)
{
    struct refused {
        const char *name;
        std::vector<std::string> args;
        const char *says;
    };
    const refused RUNS[] = {
        {"usage_on_standard_output", {"wipe_zel_sector", "--help"}, "Usage: "},
        {"error_on_standard_error", {"erase"}, "!!! ERROR: invalid mode argument (erase)"},
    };
    constexpr off_t MEM_SIZE = 0xD401A000;  // the GPIO block's page is the last
    for (const refused &r : RUNS) {
        for (const ts::closed_outputs &closed : ts::CLOSED_OUTPUTS) {
            SCOPED_TRACE(std::string(r.name) + " with " + closed.name + " closed");
            ts::temp_dir dir;
            const std::string mem = dir.file("mem");
            ts::write_file(mem, "");
            ASSERT_EQ(truncate(mem.c_str(), MEM_SIZE), 0);
            ts::run_options options;
            options.env = {{"DEVNODE_MEM", mem}};
            const ts::run_result open = ts::run_with_devnode(EPDTOOL_PATH, r.args, options);
            EXPECT_EQ(open.status, 1);
            EXPECT_NE((open.out + open.err).find(r.says), std::string::npos) << open.out << open.err;

            options.closed_fds = closed.fds;
            const ts::run_result shut = ts::run_with_devnode(EPDTOOL_PATH, r.args, options);
            EXPECT_EQ(shut.status, 1) << shut.err;
            const std::string start = ts::read_file_prefix(mem, 65536);
            EXPECT_EQ(start, std::string(65536, '\0'));
            struct stat st {};
            ASSERT_EQ(stat(mem.c_str(), &st), 0);
            EXPECT_EQ(st.st_size, MEM_SIZE);
        }
    }
}

} // namespace
