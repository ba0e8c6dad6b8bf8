// The model's flash image is the device: no output of a run may land on it,
// under any of its names, and an image cut short under a run ends that run
// with the model's own refusal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "byte_diff.h"
#include "e2e_support.h"

namespace {

TEST(image_guard, no_output_may_be_the_flash_image)
{
    struct output_case {
        const char *name;
        std::vector<std::string> args;
        const char *variable;  // the output's variable, or null for the dump of `read`
        const char *refusal;   // after "sim: "
    };
    // "image.lnk" is another name of the image.
    const output_case CASES[] = {
        {"trace", {"pwr", "off"}, "EPDSIM_TRACE", "EPDSIM_TRACE=image.lnk is the flash image"},
        {"dump", {"pwr", "off"}, "EPDSIM_VCD", "EPDSIM_VCD=image.lnk is the flash image"},
        {"read_output", {"read", "0", "16", "image.lnk"}, nullptr, "the output file image.lnk is the flash image"},
        {"read_output_by_its_name", {"read", "0", "16", "flash.bin"}, nullptr,
         "the output file flash.bin is the flash image"},
        // The model holds the image at its first descriptor of its own.
        {"read_output_through_the_models_descriptor", {"read", "0", "16", "/proc/self/fd/100"}, nullptr,
         "the output file /proc/self/fd/100 is the flash image"},
        {"read_output_through_dev_fd", {"read", "0", "16", "/dev/fd/100"}, nullptr,
         "the output file /dev/fd/100 is the flash image"},
    };
    for (const output_case &c : CASES) {
        SCOPED_TRACE(c.name);
        e2e::sim_device device;
        const auto image = e2e::sim_device::pattern();
        device.write_image(image);
        ASSERT_EQ(symlink("flash.bin", device.file("image.lnk").c_str()), 0);
        e2e::sim_options options;
        if (c.variable != nullptr)
            (std::string(c.variable) == "EPDSIM_TRACE" ? options.trace : options.vcd) = "image.lnk";
        const auto result = device.run(c.args, options);
        EXPECT_EQ(result.status, 3);
        EXPECT_EQ(result.err, std::string("sim: ") + c.refusal + "\n");
        EXPECT_TRUE(test_support::same_bytes(device.read_image(), image));
    }
}

TEST(image_guard, an_image_cut_short_during_a_run_ends_it_with_a_refusal)
{
    e2e::sim_device device;
    device.write_image(e2e::sim_device::pattern());
    const std::string fifo = device.file("in.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The image is mapped by the signature's command; the run then waits for its input.
    auto run = device.start({"write", "0", "16", "in.fifo"});
    run->read_until("... sfm esig=");
    ASSERT_EQ(truncate(device.image_path().c_str(), 0), 0);
    const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write(fd, "0123456789abcdef", 16), 16);
    EXPECT_EQ(close(fd), 0);
    const auto result = run->wait();
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.err, "sim: flash image " + device.image_path() + " was cut short during the run\n");
}

} // namespace
