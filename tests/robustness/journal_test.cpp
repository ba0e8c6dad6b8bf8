// The journal of a rewrite, beyond the cut points: journals that must never
// reach the flash, a run cut or failing while it writes the journal, a
// journal directory that cannot take one, stops and errors inside the work.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "bounded_run.h"
#include "byte_diff.h"
#include "sim.h"

namespace {

using image = std::vector<std::uint8_t>;

const std::vector<std::string> WRITE = {"write", "0x18000", "0x10000", "in.bin"};
const std::vector<std::string> READ = {"read", "0x40000", "16", "out.bin"};
constexpr const char *BUSY = "flash=0,spi=0";

// A device whose write over sectors 1 and 2 was cut in sector 1, leaving
// its journal beside the image.
class cut_write : public ::testing::Test {
protected:
    void SetUp() override
    {
        _device.write_image(_before);
        const image data = e2e::sim_device::pattern(0x10000, 7);
        test_support::write_file(_device.file("in.bin"), std::string(data.begin(), data.end()));
        _written = _before;
        std::copy(data.begin(), data.end(), _written.begin() + 0x18000);
    }

    void cut(const char *fault = "power-loss-program=100")
    {
        const e2e::run_result result = run(WRITE, fault);
        ASSERT_EQ(result.status, sim::POWER_LOSS_STATUS) << result.err;
        _at_cut = _device.read_image();
        ASSERT_NE(_at_cut, _written);
        ASSERT_TRUE(exists(journal()));
    }

    e2e::run_result run(const std::vector<std::string> &args, const std::string &faults = "",
                        std::uint16_t product = 0x4D) const
    {
        e2e::sim_options options;
        options.busy = BUSY;
        options.faults = faults;
        options.product = product;
        return robustness::bounded_run(_device, args, options);
    }

    std::string journal_dir() const { return _device.image_path() + ".journal"; }
    std::string journal() const { return journal_dir() + "/epdtool.journal"; }
    static bool exists(const std::string &path)
    {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0;
    }

    e2e::sim_device _device;
    const image _before = e2e::sim_device::pattern();
    image _written;
    image _at_cut;
};

// A journal the next run must not trust: what is done to it after the cut,
// and the reason its refusal gives.
struct refused_case {
    const char *name;
    void (*spoil)(const std::string &dir, const std::string &journal);
    const char *says;
    std::uint16_t product;  // of the run after the cut
    bool needs_root;
    friend void PrintTo(const refused_case &c, std::ostream *os) { *os << c.name; }
};

void flip_one_byte(const std::string &, const std::string &journal)
{
    const int fd = ::open(journal.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    char byte = 0;
    ASSERT_EQ(::pread(fd, &byte, 1, 40000), 1);
    byte = static_cast<char>(byte ^ 0x01);
    ASSERT_EQ(::pwrite(fd, &byte, 1, 40000), 1);
    ::close(fd);
}

// The journal moved aside and a link to it left in its place.
void symlink_in_place(const std::string &dir, const std::string &journal)
{
    ASSERT_EQ(::rename(journal.c_str(), (dir + "/elsewhere").c_str()), 0);
    ASSERT_EQ(::symlink((dir + "/elsewhere").c_str(), journal.c_str()), 0);
}

void hard_link_beside(const std::string &dir, const std::string &journal)
{
    ASSERT_EQ(::link(journal.c_str(), (dir + "/another-name").c_str()), 0);
}

const refused_case REFUSED[] = {
    {"one_changed_byte", flip_one_byte, "is damaged: its checksum or its layout does not hold", 0x4D, false},
    {"another_product", [](const std::string &, const std::string &) {},
     "is of another unit (flash 0x202014, product 0x4d; this one: flash 0x202014, product 0x47)", 0x47, false},
    {"cut_short", [](const std::string &, const std::string &j) { ASSERT_EQ(::truncate(j.c_str(), 70000), 0); },
     "is damaged: its size is no whole number of sectors", 0x4D, false},
    {"a_link_in_its_place", symlink_in_place, "is not trusted: a link", 0x4D, false},
    {"a_second_name", hard_link_beside, "is not trusted: it has another name (a hard link)", 0x4D, false},
    {"writable_by_others", [](const std::string &, const std::string &j) { ASSERT_EQ(::chmod(j.c_str(), 0666), 0); },
     "is not trusted: others may write to it", 0x4D, false},
    {"directory_writable_by_others",
     [](const std::string &d, const std::string &) { ASSERT_EQ(::chmod(d.c_str(), 0777), 0); },
     "others may write to it", 0x4D, false},
    {"owned_by_another_user",
     [](const std::string &, const std::string &j) { ASSERT_EQ(::chown(j.c_str(), 65534, 65534), 0); },
     "is not trusted: it belongs to another user", 0x4D, true},
    {"directory_owned_by_another_user",
     [](const std::string &d, const std::string &) { ASSERT_EQ(::chown(d.c_str(), 65534, 65534), 0); },
     "it belongs to another user", 0x4D, true},
};

class refused_journal : public cut_write, public ::testing::WithParamInterface<refused_case> {};

TEST_P(refused_journal, is_never_written_into_the_flash_and_stays_for_the_user)
{
    const refused_case &c = GetParam();
    if (c.needs_root && ::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user takes root";
    cut();
    c.spoil(journal_dir(), journal());
    const std::string left = test_support::read_file(journal());

    for (const auto &mode : {READ, WRITE, std::vector<std::string>{"wipe_zel_data"},
                             std::vector<std::string>{"wipe_zel_sector"}}) {
        SCOPED_TRACE(mode[0]);
        const e2e::run_result result = run(mode, "", c.product);
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        EXPECT_NE(result.err.find(journal_dir()), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line: " << result.err;
        EXPECT_EQ(result.out.find("journal:"), std::string::npos) << result.out;
        EXPECT_TRUE(test_support::same_bytes(_device.read_image(), _at_cut));
        EXPECT_EQ(test_support::read_file(journal()), left);
    }
}

INSTANTIATE_TEST_SUITE_P(table, refused_journal, ::testing::ValuesIn(REFUSED),
                         [](const auto &test) { return std::string(test.param.name); });

TEST_F(cut_write, pwr_leaves_the_journal_for_the_next_flash_mode)
{
    cut();
    const e2e::run_result power = run({"pwr", "on"});
    ASSERT_EQ(power.status, 0) << power.err;
    EXPECT_TRUE(exists(journal()));
    EXPECT_TRUE(test_support::same_bytes(_device.read_image(), _at_cut));
    const e2e::run_result next = run(READ);
    ASSERT_EQ(next.status, 0) << next.err;
    EXPECT_TRUE(test_support::same_bytes(_device.read_image(), _written));
}

TEST_F(cut_write, another_image_never_finds_this_ones_journal)
{
    cut();
    e2e::sim_device other;
    other.write_image(_at_cut);
    e2e::sim_options options;
    options.busy = BUSY;
    const e2e::run_result result = robustness::bounded_run(other, READ, options);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out.find("journal"), std::string::npos) << result.out;
    EXPECT_TRUE(test_support::same_bytes(other.read_image(), _at_cut));
    EXPECT_TRUE(exists(journal()));
}

// A stop takes effect between sectors, where both are whole: the stopped
// work is not finished by the next run.
TEST_F(cut_write, a_stop_removes_the_journal)
{
    const e2e::run_result stopped = run(WRITE, "signal=INT@program:100");
    ASSERT_EQ(stopped.status, 128 + SIGINT) << stopped.err;
    EXPECT_EQ(stopped.err, std::string(EPDTOOL_SIM) +
                               ": [bs_sfm_write] !!! ERROR: stopped by SIGINT; 0x018000..0x01ffff was written, "
                               "0x020000..0x027fff still holds its old contents\n");
    EXPECT_FALSE(exists(journal()));
    image half = _before;
    std::copy(_written.begin() + 0x18000, _written.begin() + 0x20000, half.begin() + 0x18000);
    EXPECT_TRUE(test_support::same_bytes(_device.read_image(), half));
    const e2e::run_result next = run(READ);
    ASSERT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(next.out.find("journal"), std::string::npos) << next.out;
    EXPECT_TRUE(test_support::same_bytes(_device.read_image(), half));
}

// A stop while the next run finishes the journal waits until every sector
// it names is whole again, then ends the run before the mode's own work.
TEST_F(cut_write, a_stop_while_the_journal_is_finished_comes_after_it)
{
    cut();
    const e2e::run_result stopped = run(READ, "signal=INT@program:1");
    ASSERT_EQ(stopped.status, 128 + SIGINT) << stopped.err;
    EXPECT_EQ(stopped.err, std::string(EPDTOOL_SIM) + ": [" + EPDTOOL_SIM + "] !!! ERROR: stopped by SIGINT; the journal " +
                               journal() + " was finished first\n");
    EXPECT_EQ(stopped.out.find("... reading the serial flash memory"), std::string::npos) << stopped.out;
    EXPECT_FALSE(exists(journal()));
    EXPECT_TRUE(test_support::same_bytes(_device.read_image(), _written));
}

// A flash that never finishes a page program: the run ends with flash
// access closed (chip select released, the SPI control given back) and the
// journal kept, as the sector is not whole; the next run finishes it.
TEST_F(cut_write, a_time_out_inside_a_sector_keeps_the_journal)
{
    e2e::sim_options options;
    options.faults = "flash-busy";
    options.trace = _device.file("busy.trace");
    options.trace_events = "reg";
    const e2e::run_result failed = robustness::bounded_run(_device, WRITE, options);
    ASSERT_EQ(failed.status, 1) << failed.err;
    EXPECT_NE(failed.err.find("timed out"), std::string::npos) << failed.err;
    EXPECT_TRUE(exists(journal()));
    // The last frame, the status poll that timed out, ends with the chip
    // select released; the SPI control goes back after it.
    const std::string trace = test_support::read_file(_device.file("busy.trace"));
    const std::size_t last_select = trace.rfind("wr 0x0208");
    ASSERT_NE(last_select, std::string::npos);
    EXPECT_NE(trace.find("wr 0x0204", last_select), std::string::npos) << "SPI control not given back";

    const e2e::run_result next = run(READ);
    ASSERT_EQ(next.status, 0) << next.err;
    EXPECT_NE(next.out.find("... journal: sector 0x010000 rewritten"), std::string::npos) << next.out;
    EXPECT_TRUE(test_support::same_bytes(_device.read_image(), _written));
    EXPECT_FALSE(exists(journal()));
}

// The journal made durable step by step; a failure or a cut at each step
// comes before the first erase.
struct sync_case {
    const char *name;
    const char *step;
    const char *how;
    const char *next_says;  // what the next run prints of it; empty: nothing
    bool finished;          // whether the next run finishes the write
    friend void PrintTo(const sync_case &c, std::ostream *os) { *os << c.name; }
};

const sync_case SYNC_CASES[] = {
    {"file_sync_fails", "file-sync", "fail", "", false},
    {"rename_fails", "rename", "fail", "", false},
    {"directory_sync_fails", "dir-sync", "fail", "", false},
    {"cut_before_the_file_sync", "file-sync", "cut", "an unfinished journal: the run that wrote it erased nothing",
     false},
    {"cut_before_the_rename", "rename", "cut", "an unfinished journal: the run that wrote it erased nothing", false},
    // The rename is done: the journal is whole, and finishing it does the
    // write the cut run was asked for.
    {"cut_before_the_directory_sync", "dir-sync", "cut", "rewritten from", true},
};

class journal_sync : public cut_write, public ::testing::WithParamInterface<sync_case> {};

TEST_P(journal_sync, erases_nothing_and_the_next_run_goes_on)
{
    const sync_case &c = GetParam();
    test_support::run_options options;
    options.cwd = _device.dir();
    options.env = {{"EPDSIM_FLASH", _device.image_path()},
                   {"EPDSIM_BUSY", BUSY},
                   {"JOURNAL_FAULT", c.step},
                   {"JOURNAL_FAULT_HOW", c.how}};
    options.unset_env = {"EPDSIM_FAULTS", "EPDSIM_TRACE", "EPDSIM_VCD", "EPDSIM_PRODUCT", "EPDTOOL_JOURNAL_DIR"};
    const test_support::run_result faulted = test_support::run(EPDTOOL_SIM_JOURNAL_FAULTS, WRITE, options);
    if (std::string(c.how) == "cut") {
        ASSERT_EQ(faulted.status, 128 + SIGKILL) << faulted.err;
    } else {
        ASSERT_EQ(faulted.status, 1);
        EXPECT_EQ(faulted.err, std::string(EPDTOOL_SIM_JOURNAL_FAULTS) + ": [" + EPDTOOL_SIM_JOURNAL_FAULTS +
                                   "] !!! ERROR: cannot write the journal " + journal() +
                                   ": Input/output error; nothing was erased\n");
        EXPECT_FALSE(exists(journal()));
        EXPECT_FALSE(exists(journal() + ".tmp"));
    }
    EXPECT_EQ(faulted.out.find("... erasing"), std::string::npos) << faulted.out;
    EXPECT_TRUE(test_support::same_bytes(_device.read_image(), _before));

    const e2e::run_result next = run(READ);
    ASSERT_EQ(next.status, 0) << next.err;
    if (c.next_says[0] == '\0')
        EXPECT_EQ(next.out.find("journal"), std::string::npos) << next.out;
    else
        EXPECT_NE(next.out.find(c.next_says), std::string::npos) << next.out;
    EXPECT_TRUE(test_support::same_bytes(_device.read_image(), c.finished ? _written : _before));
    EXPECT_FALSE(exists(journal()));
    EXPECT_FALSE(exists(journal() + ".tmp"));
}

INSTANTIATE_TEST_SUITE_P(table, journal_sync, ::testing::ValuesIn(SYNC_CASES),
                         [](const auto &test) { return std::string(test.param.name); });

// A journal that cannot be written whole stops the write before its first
// erase; a directory that takes no journal leaves the write without one.
TEST_F(cut_write, a_journal_that_does_not_fit_stops_the_write_before_any_erase)
{
    e2e::sim_options options;
    options.busy = BUSY;
    options.file_size_limit = 100000;  // the journal of two sectors is 131108 bytes
    const e2e::run_result result = robustness::bounded_run(_device, WRITE, options);
    ASSERT_EQ(result.status, 1);
    EXPECT_EQ(result.err, std::string(EPDTOOL_SIM) + ": [" + EPDTOOL_SIM + "] !!! ERROR: cannot write the journal " +
                              journal() + ": File too large; nothing was erased\n");
    EXPECT_EQ(result.out.find("... erasing"), std::string::npos) << result.out;
    EXPECT_TRUE(test_support::same_bytes(_device.read_image(), _before));
    EXPECT_FALSE(exists(journal() + ".tmp"));
}

TEST_F(cut_write, a_directory_that_takes_no_journal_leaves_the_write_without_one)
{
    std::string dir;
    if (::geteuid() == 0) {
        // Nothing stops root from writing to a directory; nobody can make
        // one in /proc/self.
        dir = "/proc/self/epdtool-journal";
    } else {
        dir = _device.file("read-only");
        ASSERT_EQ(::mkdir(dir.c_str(), 0500), 0);
    }
    e2e::sim_options options;
    options.busy = BUSY;
    options.journal_dir = dir;
    const e2e::run_result result = robustness::bounded_run(_device, WRITE, options);
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string why = ::geteuid() == 0 ? "No such file or directory" : "Permission denied";
    EXPECT_NE(result.out.find("... no journal for this rewrite: " + dir + ": " + why + "\n"), std::string::npos)
        << result.out;
    EXPECT_TRUE(test_support::same_bytes(_device.read_image(), _written));
}

// EPDTOOL_JOURNAL_DIR names the directory; one that does not exist yet is
// made, readable and writable by its owner alone.
TEST_F(cut_write, the_named_directory_is_made_private)
{
    const std::string dir = _device.file("journals");
    e2e::sim_options options;
    options.busy = BUSY;
    options.journal_dir = dir;
    options.faults = "power-loss-erase=2";
    const e2e::run_result cut_run = robustness::bounded_run(_device, WRITE, options);
    ASSERT_EQ(cut_run.status, sim::POWER_LOSS_STATUS) << cut_run.err;
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_FALSE(exists(journal_dir()));
    options.faults.clear();
    const e2e::run_result next = robustness::bounded_run(_device, READ, options);
    ASSERT_EQ(next.status, 0) << next.err;
    EXPECT_NE(next.out.find("... journal: sector 0x020000 rewritten from " + dir + "/epdtool.journal\n"),
              std::string::npos)
        << next.out;
    EXPECT_TRUE(test_support::same_bytes(_device.read_image(), _written));
}

} // namespace
