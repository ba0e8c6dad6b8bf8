// `read` keeps an earlier file until the new one is whole: a dump is taken
// as a backup before the flash is changed, so a stopped or failed read must
// never leave yesterday's backup empty.
#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "byte_diff.h"
#include "e2e_support.h"

namespace {

const std::string EARLIER = "yesterday's backup of the maker sector";

// The names in the directory besides the image and the files a test made.
std::vector<std::string> directory_names(const std::string &dir)
{
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return names;
    while (const dirent *entry = readdir(d)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

struct backup_device {
    e2e::sim_device device;
    e2e::bytes image = e2e::sim_device::pattern();
    std::string backup = device.file("backup.bin");

    backup_device()
    {
        device.write_image(image);
        test_support::write_file(backup, EARLIER);
    }
    std::string range(std::size_t from, std::size_t count) const
    {
        return {image.begin() + static_cast<long>(from), image.begin() + static_cast<long>(from + count)};
    }
    // Only the image and the backup: no temporary file left behind.
    void expect_no_leftovers() const
    {
        EXPECT_EQ(directory_names(device.dir()), (std::vector<std::string>{"backup.bin", "flash.bin"}));
    }
};

TEST(read_backup, a_good_read_replaces_the_file_and_keeps_its_permissions)
{
    backup_device d;
    ASSERT_EQ(chmod(d.backup.c_str(), 0640), 0);
    const auto result = d.device.run({"read", "0x30000", "65536", "backup.bin"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(test_support::same_bytes(test_support::read_file(d.backup), d.range(0x30000, 65536)));
    struct stat st {};
    ASSERT_EQ(stat(d.backup.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    d.expect_no_leftovers();
}

TEST(read_backup, a_read_through_a_link_replaces_its_target_and_keeps_the_link)
{
    backup_device d;
    ASSERT_EQ(symlink("backup.bin", d.device.file("latest.bin").c_str()), 0);
    const auto result = d.device.run({"read", "0", "16", "latest.bin"});
    ASSERT_EQ(result.status, 0) << result.err;
    struct stat st {};
    ASSERT_EQ(lstat(d.device.file("latest.bin").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(test_support::read_file(d.backup), d.range(0, 16));
}

struct stopped_case {
    const char *name;
    const char *fault;  // EPDSIM_FAULTS
    int status;
    const char *report;  // after "<program>: "; [program] stands for the program
};

TEST(read_backup, a_stopped_or_failed_read_leaves_the_earlier_file_as_it_was)
{
    const stopped_case CASES[] = {
        {"stopped_during_the_bring_up", "signal=INT@sleep:3", 128 + SIGINT,
         "[program] !!! ERROR: stopped by SIGINT; nothing was changed"},
        {"stopped_while_reading", "signal=TERM@read:1", 128 + SIGTERM,
         "[bs_sfm_read_file] !!! ERROR: stopped by SIGTERM; backup.bin was left as it was"},
        {"stopped_while_reading_by_hangup", "signal=HUP@read:1", 128 + SIGHUP,
         "[bs_sfm_read_file] !!! ERROR: stopped by SIGHUP; backup.bin was left as it was"},
        {"failing_flash", "spi-busy", 1,
         "[bs_sfm_put_byte] !!! ERROR: timed out after 1000 ms waiting for the SPI transfer of the signature read"},
    };
    for (const stopped_case &c : CASES) {
        SCOPED_TRACE(c.name);
        backup_device d;
        e2e::sim_options options;
        options.faults = c.fault;
        const auto result = d.device.run({"read", "0x30000", "65536", "backup.bin"}, options);
        std::string report = c.report;
        if (report.starts_with("[program]"))
            report.replace(1, 7, EPDTOOL_SIM);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.err, std::string(EPDTOOL_SIM) + ": " + report + "\n");
        EXPECT_EQ(test_support::read_file(d.backup), EARLIER);
        d.expect_no_leftovers();
    }
}

TEST(read_backup, a_stopped_read_into_a_new_file_leaves_no_file)
{
    e2e::sim_device device;
    device.write_image(e2e::sim_device::pattern());
    e2e::sim_options options;
    options.faults = "signal=INT@read:1";
    const auto result = device.run({"read", "0", "4096", "new.bin"}, options);
    EXPECT_EQ(result.status, 128 + SIGINT);
    EXPECT_EQ(result.err, std::string(EPDTOOL_SIM) +
                              ": [bs_sfm_read_file] !!! ERROR: stopped by SIGINT; nothing was written to new.bin\n");
    EXPECT_EQ(directory_names(device.dir()), std::vector<std::string>{"flash.bin"});
}

// A file-size limit (ulimit -f) shows as a failed write, with flash access
// ended, not as a silent kill.
TEST(read_backup, a_file_size_limit_is_a_reported_write_error)
{
    backup_device d;
    e2e::sim_options options;
    options.trace = d.device.file("trace.txt");
    options.trace_events = "reg,flash";
    rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Written before the limit, so that only the dump meets it.
    test_support::write_file(options.trace, "");
    rlimit limited = saved;
    limited.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    options.trace.clear();  // a trace would meet the limit as well
    const auto result = d.device.run({"read", "0x30000", "65536", "backup.bin"}, options);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, std::string(EPDTOOL_SIM) +
                              ": [bs_sfm_read_file] !!! ERROR: failed to write backup.bin: File too large; "
                              "backup.bin was left as it was\n");
    EXPECT_EQ(test_support::read_file(d.backup), EARLIER);
    ASSERT_EQ(unlink(d.device.file("trace.txt").c_str()), 0);
    d.expect_no_leftovers();
}

TEST(read_backup, flash_access_is_ended_when_the_dump_cannot_be_written)
{
    if (!test_support::file_exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full here";
    e2e::sim_device device;
    device.write_image(e2e::sim_device::pattern());
    e2e::sim_options options;
    options.trace = device.file("trace.txt");
    options.trace_events = "reg,flash";
    const auto result = device.run({"read", "0", "4096", "/dev/full"}, options);
    EXPECT_EQ(result.status, 1);
    // The SPI control is written back once the read is over.
    const std::string trace = test_support::read_file(options.trace);
    const auto read = trace.find("flash 0x03 read");
    ASSERT_NE(read, std::string::npos);
    EXPECT_NE(trace.find("wr 0x0204 = ", read), std::string::npos) << trace.substr(read);
}

// A named pipe cannot be replaced: it is written directly.
TEST(read_backup, a_named_pipe_is_written_directly)
{
    e2e::sim_device device;
    const auto image = e2e::sim_device::pattern();
    device.write_image(image);
    const std::string fifo = device.file("dump.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string got;
    std::thread reader([&] { got = test_support::read_file(fifo); });
    const auto result = device.run({"read", "0x10", "100", "dump.fifo"});
    reader.join();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(got, std::string(image.begin() + 0x10, image.begin() + 0x10 + 100));
    EXPECT_EQ(directory_names(device.dir()), (std::vector<std::string>{"dump.fifo", "flash.bin"}));
}

TEST(read_backup, a_signal_while_waiting_for_the_pipe_reader_stops_the_run)
{
    e2e::sim_device device;
    device.write_image(e2e::sim_device::pattern());
    ASSERT_EQ(mkfifo(device.file("dump.fifo").c_str(), 0600), 0);
    auto run = device.start({"read", "0", "16", "dump.fifo"});
    run->read_until("... sfm esig=");
    run->wait_until_blocked();
    run->kill(SIGTERM);
    const auto stopped = run->wait();
    EXPECT_EQ(stopped.status, 128 + SIGTERM);
    EXPECT_EQ(stopped.err, std::string(EPDTOOL_SIM) +
                               ": [bs_sfm_read_file] !!! ERROR: stopped by SIGTERM; dump.fifo was left as it was\n");
}

} // namespace
