// The model's own files (trace, dump, report, flash image) and the output of
// `read`: none may land on another, a file that cannot be written fails the
// run, and so does an image cut short under it.
#include "platform.h"
#include "sim.h"
#include "sim_fixture.h"

#include "run_program.h"

#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <csignal>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Every variable the model reads; all are unset in each run so nothing from the test's own
// environment reaches the tool.
const std::vector<std::string> ALL_VARIABLES{
    "EPDSIM_FLASH",        "EPDSIM_FLASH_SIZE", "EPDSIM_PRODUCT", "EPDSIM_FLASH_ID", "EPDSIM_FLASH_PART",
    "EPDSIM_FAULTS",       "EPDSIM_BUSY",       "EPDSIM_TRACE",   "EPDSIM_VCD",      "EPDSIM_REALTIME",
    "EPDSIM_TRACE_EVENTS", "EPDSIM_WINDOW",     "EPDSIM_REPORT"};

// epdtool-sim in `dir` with only `env` of the model's variables set.
test_support::run_options options_in(const test_support::temp_dir &dir, std::map<std::string, std::string> env)
{
    test_support::run_options options;
    // Unset first, then only `env` is set, so a case names exactly the variables it depends on.
    options.unset_env = ALL_VARIABLES;
    options.env = std::move(env);
    // Relative names in `env`, such as "run.trace", resolve inside the temporary directory.
    options.cwd = dir.path();
    return options;
}

// Every entry of `dir` (links as links) with what it holds.
std::map<std::string, std::string> contents(const std::string &dir)
{
    std::map<std::string, std::string> found;
    // The iterator does not descend through links to directories, so a link to "sub" is one entry.
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir)) {
        const std::string name = std::filesystem::relative(entry.path(), dir).string();
        // is_symlink is checked first because is_regular_file follows the link; a dangling link
        // thus records its target text and compares equal as long as it still dangles.
        if (entry.is_symlink())
            found[name] = "-> " + std::filesystem::read_symlink(entry.path()).string();
        else if (entry.is_regular_file())
            found[name] = test_support::read_file(entry.path().string());
        else
            found[name] = "(directory)";
    }
    return found;
}

// The "ending" of a run report, or "" when there is none.
std::string report_ending(const std::string &path)
{
    // A missing report gives "", which matches neither "exit" nor "refused".
    if (!test_support::file_exists(path))
        return "";
    const std::string text = test_support::read_file(path);
    const std::string key = "\"ending\": \"";
    const std::size_t at = text.find(key);
    if (at == std::string::npos)
        return "(no ending in: " + text + ")";
    // From just after the key to the next quote: `"ending": "exit"` gives "exit".
    return text.substr(at + key.size(), text.find('"', at + key.size()) - at - key.size());
}

TEST(shared_outputs, two_of_the_models_files_in_one_are_refused_before_anything_is_written)
{
    struct collision {
        const char *name;
        // Made before the run: files with their content, then symbolic and hard links (name, target).
        std::map<std::string, std::string> files;
        std::vector<std::pair<std::string, std::string>> links;
        std::vector<std::pair<std::string, std::string>> hard_links;
        std::map<std::string, std::string> env;
        // Exact text, so any extra line on standard error fails the case.
        const char *refusal;  // the whole of standard error; null: the run goes through
        std::vector<std::string> args = {"pwr", "off"};
        // Set only for the standard-output cases, where stdout is a file of the directory the
        // model must recognise.
        const char *output_to = nullptr;  // standard output appended to this file of the directory
    };
    // Cases that end at `refusal` keep the default `pwr off` and no redirected output.
    const collision CASES[] = {
        {"report through a dangling link to the image not made yet",
         {},
         {{"image.lnk", "flash.bin"}},
         {},
         {{"EPDSIM_FLASH", "flash.bin"}, {"EPDSIM_REPORT", "image.lnk"}},
         "sim: EPDSIM_REPORT=image.lnk is the flash image\n"},
        {"report through two dangling links, the last relative to its own directory, to the trace",
         {},
         {{"report.lnk", "sub/hop.lnk"}, {"sub/hop.lnk", "../run.trace"}},
         {},
         {{"EPDSIM_FLASH", ""}, {"EPDSIM_TRACE", "run.trace"}, {"EPDSIM_REPORT", "report.lnk"}},
         "sim: EPDSIM_REPORT=report.lnk is the trace file (EPDSIM_TRACE=run.trace)\n"},
        {"report as a hard link of an earlier dump",
         {{"run.vcd", "earlier dump"}},
         {},
         {{"report.json", "run.vcd"}},
         {{"EPDSIM_FLASH", ""}, {"EPDSIM_VCD", "run.vcd"}, {"EPDSIM_REPORT", "report.json"}},
         "sim: EPDSIM_REPORT=report.json is the value change dump (EPDSIM_VCD=run.vcd)\n"},
        {"dump through another directory to the trace not made yet",
         {},
         {},
         {},
         {{"EPDSIM_FLASH", ""}, {"EPDSIM_TRACE", "run.out"}, {"EPDSIM_VCD", "sub/../run.out"}},
         "sim: EPDSIM_VCD=sub/../run.out is the trace file as well\n"},
        {"a dangling link to a name of its own is no collision",
         {},
         {{"report.lnk", "sub/run.json"}},
         {},
         {{"EPDSIM_FLASH", "flash.bin"}, {"EPDSIM_TRACE", "run.json"}, {"EPDSIM_REPORT", "report.lnk"}},
         nullptr},
        {"report through /proc/self/fd, where the image will be",
         {},
         {},
         {},
         {{"EPDSIM_FLASH", "flash.bin"}, {"EPDSIM_REPORT", "/proc/self/fd/100"}},
         "sim: EPDSIM_REPORT=/proc/self/fd/100 names a descriptor of the run, not a file\n"},
        {"trace through /dev/fd",
         {},
         {},
         {},
         {{"EPDSIM_FLASH", "flash.bin"}, {"EPDSIM_TRACE", "/dev/fd/101"}},
         "sim: EPDSIM_TRACE=/dev/fd/101 names a descriptor of the run, not a file\n"},
        {"trace as the input of write",
         {{"in16.bin", "sixteen bytes..."}},
         {},
         {},
         {{"EPDSIM_FLASH", ""}, {"EPDSIM_TRACE", "in16.bin"}},
         "sim: EPDSIM_TRACE=in16.bin is in16.bin on the command line\n",
         {"write", "0", "16", "in16.bin"}},
        {"dump through a dangling link to the output of read",
         {},
         {{"out.lnk", "out.bin"}},
         {},
         {{"EPDSIM_FLASH", ""}, {"EPDSIM_VCD", "out.lnk"}},
         "sim: EPDSIM_VCD=out.lnk is out.bin on the command line\n",
         {"read", "0", "16", "out.bin"}},
        {"report as the run's standard output",
         {{"run.log", "earlier log line\n"}},
         {},
         {},
         {{"EPDSIM_FLASH", ""}, {"EPDSIM_REPORT", "/dev/stdout"}},
         "sim: EPDSIM_REPORT=/dev/stdout is standard output\n",
         {"pwr", "on"},
         "run.log"},
        {"image as the run's standard output",
         {{"run.log", "earlier log line\n"}},
         {},
         {},
         {{"EPDSIM_FLASH", "run.log"}},
         "sim: EPDSIM_FLASH=run.log is standard output\n",
         {"pwr", "on"},
         "run.log"},
        {"report that is a directory, refused before the run",
         {},
         {},
         {},
         {{"EPDSIM_FLASH", "flash.bin"}, {"EPDSIM_REPORT", "sub"}},
         "sim: cannot write the run report sub: Is a directory\n"},
    };
    for (const collision &c : CASES) {
        SCOPED_TRACE(c.name);
        test_support::temp_dir dir;
        // Made in every case: the link cases point into it and the directory case names it as the
        // report.
        ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
        for (const auto &[name, content] : c.files)
            test_support::write_file(dir.file(name), content);
        for (const auto &[name, target] : c.links)
            ASSERT_EQ(symlink(target.c_str(), dir.file(name).c_str()), 0);
        for (const auto &[name, target] : c.hard_links)
            ASSERT_EQ(link(dir.file(target).c_str(), dir.file(name).c_str()), 0);
        // Snapshot of names, link targets and contents, compared after a refused run to prove
        // nothing was made, written or followed.
        const auto before = contents(dir.path());
        test_support::run_options options = options_in(dir, c.env);
        if (c.output_to != nullptr)
            options.append_output_to = dir.file(c.output_to);
        const auto run = test_support::run(EPDTOOL_SIM_PATH, c.args, options);
        // The accepted case writes its report through report.lnk to sub/run.json, which differs
        // from the trace run.json, so the ending there must be "exit".
        if (c.refusal == nullptr) {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(report_ending(dir.file("sub/run.json")), "exit");
            continue;
        }
        // A collision is refused with the violation status, before any output: standard output
        // stays empty and the directory matches its snapshot.
        EXPECT_EQ(run.status, sim::VIOLATION_STATUS);
        EXPECT_EQ(run.err, c.refusal);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(contents(dir.path()), before);
    }
}

// A command line the tool refuses is no run: the model's outputs are left
// as they were, earlier files and names not made yet alike, and so are
// they when another run holds the device.
TEST(shared_outputs, a_run_refused_before_it_began_leaves_every_output_as_it_was)
{
    const struct {
        const char *name;
        std::vector<std::string> args;
        bool earlier;  // the outputs exist before the run
        bool held;     // another run holds the image meanwhile
    } CASES[] = {
        {"a mode misspelt, earlier files", {"reed", "0", "16", "out.bin"}, true, false},
        {"a word missing, no files yet", {"read", "0", "16"}, false, false},
        {"another run holding the device, earlier files", {"pwr", "off"}, true, true},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.name);
        test_support::temp_dir dir;
        if (c.earlier) {
            for (const char *name : {"run.trace", "run.vcd", "run.json"})
                test_support::write_file(dir.file(name), std::string("earlier ") + name);
        }
        // A 64 KiB erased image in every case, so the refused run has a valid image to open.
        test_support::write_file(dir.file("flash.bin"), std::string(1u << 16, '\xff'));
        std::optional<test_support::child> holder;
        if (c.held) {
            const std::string fifo = dir.file("in.fifo");
            ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
            // The holder is a write run reading in.fifo, which no one writes to, so it stays in
            // its run holding the device.
            holder.emplace(EPDTOOL_SIM_PATH, std::vector<std::string>{"write", "0", "16", "in.fifo"},
                           options_in(dir, {{"EPDSIM_FLASH", dir.file("flash.bin")}}));
            // Waits until the holder is past init, so the second run meets a held device rather
            // than racing it.
            holder->read_until("... done with init");
        }
        const std::string outputs[] = {"run.trace", "run.vcd", "run.json"};
        // Each output's content, or "(none)" for a name not made yet, so both earlier files and
        // absent ones are compared.
        const auto held = [&] {
            std::map<std::string, std::string> found;
            for (const std::string &name : outputs)
                found[name] = test_support::file_exists(dir.file(name)) ? test_support::read_file(dir.file(name))
                                                                        : "(none)";
            return found;
        };
        const auto before = held();
        const auto run = test_support::run(EPDTOOL_SIM_PATH, c.args,
                                           options_in(dir, {{"EPDSIM_FLASH", dir.file("flash.bin")},
                                                            {"EPDSIM_TRACE", "run.trace"},
                                                            {"EPDSIM_VCD", "run.vcd"},
                                                            {"EPDSIM_REPORT", "run.json"}}));
        // Status 1, the tool's own refusal, for all three cases, including the held device.
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(held(), before);
        if (holder) {
            // The holder is killed and reaped inside the case, before its temporary directory goes
            // away.
            holder->kill(SIGTERM);
            (void)holder->wait();
        }
    }
}

// The driver opens the output of `read` itself, in place, and asks the
// platform whether it is the device before it writes a byte.
class read_output : public sim_fixture {
protected:
    // TearDown runs before members are destroyed, so the model is restarted with the default
    // configuration while _dir and its files still exist.
    void TearDown() override { start(); }  // no file of this test outlives it

    // One directory for all cases of the loop, hence the unlinking at the start of each.
    test_support::temp_dir _dir;
};

TEST_F(read_output, that_is_one_of_the_models_files_is_refused)
{
    struct output_case {
        const char *name;
        const char *output;  // as the tool was given it
        const char *refusal; // a pattern for standard error; null: accepted
        bool kept;           // what the output held before stays
    };
    const output_case CASES[] = {
        {"the report, not written yet", "run.json",
         "^sim: the output file run.json is the run report \\(EPDSIM_REPORT=[^\n]*/run.json\\)\n$", true},
        {"the trace", "run.trace",
         "^sim: the output file run.trace is the trace file \\(EPDSIM_TRACE=[^\n]*/run.trace\\)\n$", false},
        {"the dump, by a link", "dump.lnk",
         "^sim: the output file dump.lnk is the value change dump \\(EPDSIM_VCD=[^\n]*/run.vcd\\)\n$", false},
        {"the image by another name", "image.hard", "^sim: the output file image.hard is the flash image\n$", true},
        {"a file of its own", "out.bin", nullptr, true},
    };
    const std::string earlier = "an earlier backup";
    for (const output_case &c : CASES) {
        SCOPED_TRACE(c.name);
        sim::config cfg = sim_test::test_config();
        cfg.flash_path = _dir.file("flash.bin");
        cfg.trace_path = _dir.file("run.trace");
        cfg.vcd_path = _dir.file("run.vcd");
        cfg.report_path = _dir.file("run.json");
        // Without this the image would carry over and link and symlink below would fail with
        // EEXIST.
        for (const char *name : {"flash.bin", "image.hard", "dump.lnk", "run.json", "out.bin"})
            (void)unlink(_dir.file(name).c_str());
        start(cfg);
        ASSERT_EQ(sim::flash().size(), 1u << 20);  // makes the image
        // image.hard shares the image's inode, so only a check by file identity, not by name,
        // finds it.
        ASSERT_EQ(link(cfg.flash_path.c_str(), _dir.file("image.hard").c_str()), 0);
        ASSERT_EQ(symlink("run.vcd", _dir.file("dump.lnk").c_str()), 0);
        const std::string output = _dir.file(c.output);
        // The device descriptor the driver would hold; is_device_file compares the output against
        // it and the model's files.
        const int device = platform::open_mem();
        ASSERT_GE(device, 0);
        // No O_TRUNC: the output is opened in place, as the driver does, so earlier content
        // survives the open.
        const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        // Writing into image.hard would change the flash image itself, so that case keeps the
        // image's own bytes as `before`.
        if (c.output != std::string("image.hard")) {
            ASSERT_EQ(write(fd, earlier.data(), earlier.size()), static_cast<ssize_t>(earlier.size()));
        }
        const std::string before = test_support::read_file(output);
        // An accepted output returns false; a refused one must exit the death-test child with the
        // violation status and a matching line.
        if (c.refusal == nullptr)
            EXPECT_FALSE(platform::is_device_file(device, fd, c.output));
        else
            EXPECT_EXIT(platform::is_device_file(device, fd, c.output),
                        ::testing::ExitedWithCode(sim::VIOLATION_STATUS), c.refusal);
        // A refused run writes its report to its own file, never over the output.
        if (c.kept) {
            EXPECT_EQ(test_support::read_file(output), before);
        }
        EXPECT_EQ(::close(fd), 0);
        // Each case closes both descriptors so the next iteration's unlinks and open start clean.
        EXPECT_EQ(platform::close_fd(device), 0);
    }
}

// Someone truncates the image while `read` waits for the reader of its
// output; the read that follows meets the cut, however small.
// The tool waits for its input on a pipe while the image is cut; the read
// of the sector's tail that follows meets the cut.
TEST(image_cut_short, during_a_run_ends_it_with_the_refusal_and_the_report)
{
    const struct {
        const char *name;
        // The image's end is 0x100000; a page cut moves it to 0xff000, a one-byte cut to 0xfffff.
        std::uint32_t cut;  // bytes taken off the end of the 1 MiB image
    } CASES[] = {{"by a page", 4096}, {"by one byte", 1}};
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.name);
        test_support::temp_dir dir;
        const std::string image = dir.file("flash.bin"), fifo = dir.file("in.fifo"), json = dir.file("run.json");
        // The image is filled with a non-erased value before the run maps it.
        test_support::write_file(image, std::string(1u << 20, '\x5a'));
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        // The range 0xfe000 to 0xff000 lies inside the image even after a page cut, so it is the
        // read of the rest of the sector beyond the range that meets the cut.
        test_support::child run(EPDTOOL_SIM_PATH, {"write", "0xfe000", "4096", "in.fifo"},
                                options_in(dir, {{"EPDSIM_FLASH", image}, {"EPDSIM_REPORT", json}}));
        run.read_until("... sfm esig=");  // the image is mapped
        // The cut happens while the tool still waits on the fifo, before it has read any data.
        ASSERT_EQ(truncate(image.c_str(), (1 << 20) - c.cut), 0);
        // Opening for writing lets the tool's open of the fifo return; closing after 4096 bytes
        // gives it end of file.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        const std::string data(4096, '\x11');
        EXPECT_EQ(::write(writer, data.data(), data.size()), static_cast<ssize_t>(data.size()));
        EXPECT_EQ(::close(writer), 0);
        const auto result = run.wait();
        EXPECT_EQ(result.status, sim::VIOLATION_STATUS);
        EXPECT_EQ(result.err, "sim: flash image " + image + " was cut short during the run\n");
        // The cut is met before the erase begins, so no sector is erased.
        EXPECT_EQ(result.out.find("... erasing sector"), std::string::npos) << result.out;
        EXPECT_EQ(report_ending(json), "refused");
    }
}

// /dev/full fails every write with ENOSPC, as a full file system does.
TEST(unwritable_outputs, end_the_run_with_status_3_and_a_line_naming_the_file_and_the_error)
{
    // Without /dev/full there is no file to fail writes, so the test is skipped rather than
    // failed.
    if (!test_support::file_exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full here";
    const struct {
        const char *variable;
        const char *refusal;
        const char *ending;  // of the report, when the report is not the full file
    } CASES[] = {
        {"EPDSIM_TRACE", "sim: cannot write trace file /dev/full: No space left on device\n", "refused"},
        {"EPDSIM_VCD", "sim: cannot write value change dump /dev/full: No space left on device\n", "refused"},
        {"EPDSIM_REPORT", "sim: cannot write the run report /dev/full: No space left on device\n", nullptr},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.variable);
        test_support::temp_dir dir;
        // The report defaults to a file of the directory; the EPDSIM_REPORT case overwrites it,
        // which is why its `ending` is null.
        std::map<std::string, std::string> env{{"EPDSIM_FLASH", ""}, {"EPDSIM_REPORT", dir.file("run.json")}};
        env[c.variable] = "/dev/full";
        const auto run = test_support::run(EPDTOOL_SIM_PATH, {"pwr", "off"}, options_in(dir, env));
        EXPECT_EQ(run.status, sim::VIOLATION_STATUS);
        // Only the ending is checked, so lines the tool prints before the failure do not matter.
        EXPECT_TRUE(run.err.ends_with(c.refusal)) << run.err;
        if (c.ending != nullptr) {
            EXPECT_EQ(report_ending(dir.file("run.json")), c.ending);
        }
    }
}

TEST(run_report, replaces_a_longer_earlier_file_whole)
{
    test_support::temp_dir dir;
    const std::string json = dir.file("run.json");
    // 20000 bytes, more than the report this run writes.
    test_support::write_file(json, std::string(20000, '#'));
    const auto run = test_support::run(EPDTOOL_SIM_PATH, {"pwr", "off"},
                                       options_in(dir, {{"EPDSIM_FLASH", ""}, {"EPDSIM_REPORT", json}}));
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string text = test_support::read_file(json);
    EXPECT_EQ(text.front(), '{');
    EXPECT_TRUE(text.ends_with("}\n"));
    // No '#' left means the earlier file was truncated, not overwritten in place with its tail
    // kept.
    EXPECT_EQ(text.find('#'), std::string::npos);
}

} // namespace
