// The device build of epdtool through the bus trap harness: a write cut by
// a power loss, then a read that finishes the write's journal, against
// epdtool-sim doing the same.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "bustrap_run.h"
#include "byte_diff.h"
#include "e2e_support.h"

namespace {

using bustrap_test::model_settings;
using bustrap_test::replaced;
using test_support::run_result;

constexpr std::uint32_t SECTOR = 0x10000;

// A whole sector whose second page alone holds anything but 0xFF: the cut
// after the first page program leaves the sector erased, and finishing the
// journal programs one page.  Every trapped access costs a fault and a
// signal; a sector read is over a million of them.
std::string sector_input()
{
    std::string bytes(SECTOR, '\xff');
    for (std::size_t i = 256; i < 512; ++i)
        bytes[i] = static_cast<char>(i * 7 % 251);
    return bytes;
}

struct cut_and_finish {
    test_support::temp_dir dir;
    run_result cut;
    run_result finish;
    std::string flash;

    cut_and_finish(const std::string &image, const std::string &program, bool trapped)
    {
        test_support::write_file(dir.file("flash.bin"), image);
        test_support::write_file(dir.file("in.bin"), sector_input());
        test_support::write_file(dir.file("mem"), "");
        model_settings settings;
        settings.busy = "flash=2";
        settings.mem = dir.file("mem");
        settings.faults = "power-loss-program=1";
        cut = bustrap_test::run_on_model(program, {"write", "0x10000", "65536", "in.bin"}, dir.path(), settings,
                                         trapped);
        settings.faults.clear();
        settings.trace = dir.file("finish.trace");
        finish = bustrap_test::run_on_model(program, {"read", "0x10000", "16", "out.bin"}, dir.path(), settings,
                                            trapped);
        const std::string base = program.substr(program.rfind('/') + 1);
        for (std::string *text : {&cut.out, &cut.err, &finish.out, &finish.err})
            *text = replaced(replaced(replaced(*text, dir.path(), "DIR"), program, "epdtool"), base, "epdtool");
        flash = test_support::read_file(dir.file("flash.bin"));
    }
};

TEST(device_build_journal, a_cut_write_is_finished_by_the_next_run_as_the_model_build_finishes_it)
{
    const auto pattern = e2e::sim_device::pattern();
    const std::string image(pattern.begin(), pattern.end());
    std::future<std::unique_ptr<cut_and_finish>> model_runs = std::async(
        std::launch::async, [&] { return std::make_unique<cut_and_finish>(image, EPDTOOL_SIM, false); });
    const cut_and_finish device(image, EPDTOOL_RELEASE, true);
    const std::unique_ptr<cut_and_finish> model = model_runs.get();

    EXPECT_EQ(device.cut.status, 4) << device.cut.err;
    EXPECT_EQ(device.finish.status, 0) << device.finish.err;
    EXPECT_NE(device.finish.out.find("... journal: sector 0x010000 rewritten from DIR/journal/epdtool.journal\n"),
              std::string::npos)
        << device.finish.out;
    std::string written = image;
    written.replace(SECTOR, SECTOR, sector_input());
    EXPECT_TRUE(test_support::same_bytes(device.flash, written));
    EXPECT_FALSE(test_support::file_exists(device.dir.file("journal/epdtool.journal")));

    EXPECT_EQ(device.cut.out, model->cut.out);
    EXPECT_EQ(device.finish.out, model->finish.out);
    EXPECT_EQ(device.finish.err, model->finish.err);
    EXPECT_TRUE(test_support::same_bytes(device.flash, model->flash));
    EXPECT_TRUE(test_support::read_file(device.dir.file("finish.trace")) ==
                test_support::read_file(model->dir.file("finish.trace")))
        << "the finishing runs' bus traces differ";
}

} // namespace
