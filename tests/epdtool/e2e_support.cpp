/*
 * Implements the end-to-end helpers. sim_device owns a temporary directory holding flash.bin and
 * turns sim_options into the environment, working directory and streams of one run of the
 * simulator build. run chooses between a plain run and a run under the device-node double, while
 * start gives the same run in the background. The text helpers rebuild the fixed mapping and
 * bring-up lines the simulator prints, so tests can compare whole outputs.
 */
#include "e2e_support.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "devnode_run.h"

namespace e2e {

namespace {

// What the model's controller holds in its two uninterpreted ID registers.
constexpr unsigned SIM_REVISION = 0x0049;
constexpr unsigned SIM_CONFIG = 0x0001;

} // namespace

// The temporary directory is made by temp_dir's default constructor.
sim_device::sim_device() = default;

void sim_device::write_image(const bytes &image) const
{
    // The image bytes go to the file unchanged, through a string of the same length.
    test_support::write_file(image_path(), std::string(image.begin(), image.end()));
}

bytes sim_device::read_image() const
{
    const std::string image = test_support::read_file(image_path());
    return {image.begin(), image.end()};
}

std::vector<std::uint8_t> sim_device::pattern(std::size_t size, unsigned seed)
{
    // The same size and seed always give the same bytes, so a test can regenerate the image it
    // wrote.
    std::vector<std::uint8_t> noise(size);
    // The seed is multiplied and offset by 1, so seed 0 starts at x = 1.
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto &b : noise) {
        // Each byte takes bits 16 to 23 of the next state of a linear congruential step.
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 16);
    }
    return noise;
}

test_support::run_options sim_device::run_options_for(const sim_options &options) const
{
    test_support::run_options run;
    // Every run works in the device's directory, so relative output paths such as empty.bin land
    // beside flash.bin.
    run.cwd = _dir.path();
    run.input = options.input;
    run.append_output_to = options.append_output_to;
    run.append_error_to = options.append_error_to;
    run.stalled_output = options.stalled_output;
    run.error_to_output = options.error_to_output;
    run.file_size_limit = options.file_size_limit;
    char product[16];
    // Product 0x4D is formatted as "0x4d".
    std::snprintf(product, sizeof product, "0x%x", options.product);
    run.env = {{"EPDSIM_FLASH", image_path()}, {"EPDSIM_PRODUCT", product}};
    // Empty options leave their variable unset rather than setting it to an empty value, and the
    // loop below then unsets each listed name that was not chosen.
    const std::pair<const char *, const std::string *> chosen[] = {
        {"EPDSIM_FAULTS", &options.faults}, {"EPDSIM_BUSY", &options.busy},
        {"EPDSIM_TRACE", &options.trace},   {"EPDSIM_VCD", &options.vcd},
        {"EPDSIM_TRACE_EVENTS", &options.trace_events}, {"EPDSIM_WINDOW", &options.window},
        {"EPDSIM_FLASH_ID", &options.flash_id}, {"EPDTOOL_JOURNAL_DIR", &options.journal_dir}};
    for (const auto &[name, value] : chosen) {
        if (!value->empty())
            run.env[name] = *value;
    }
    // Nothing else of the model's settings comes from the test's environment.
    for (const char *name : {"EPDSIM_FLASH_SIZE", "EPDSIM_REALTIME", "EPDSIM_VCD", "EPDSIM_TRACE", "EPDSIM_FAULTS",
                             "EPDSIM_BUSY", "EPDSIM_TRACE_EVENTS", "EPDSIM_WINDOW", "EPDSIM_FLASH_ID", "EPDSIM_REPORT",
                             "EPDTOOL_JOURNAL_DIR"})
        if (run.env.count(name) == 0)
            run.unset_env.push_back(name);
    return run;
}

run_result sim_device::run(const std::vector<std::string> &args, const sim_options &options) const
{
    // Without device-node settings, the simulator runs directly.
    if (options.devnode_fail.empty() && options.devnode.empty())
        return test_support::run(EPDTOOL_SIM, args, run_options_for(options));
    test_support::run_options run = run_options_for(options);
    if (!options.devnode_fail.empty())
        run.env["DEVNODE_FAIL"] = options.devnode_fail;
    // The devnode entries are assigned after DEVNODE_FAIL, so a DEVNODE_FAIL key in devnode
    // replaces it.
    for (const auto &[name, value] : options.devnode)
        run.env[name] = value;
    return test_support::run_with_devnode(EPDTOOL_SIM, args, run);
}

std::unique_ptr<test_support::child> sim_device::start(const std::vector<std::string> &args,
                                                       const sim_options &options) const
{
    // The background run uses the same options as run but ignores the device-node fields.
    return std::make_unique<test_support::child>(EPDTOOL_SIM, args, run_options_for(options));
}

bytes filled(bytes image, std::uint32_t from, std::uint32_t length, std::uint8_t fill)
{
    // Bytes outside [from, from + length) keep their values, and the filled copy is returned.
    std::fill(image.begin() + from, image.begin() + from + length, fill);
    return image;
}

std::string mapping_lines()
{
    // The fixed mapping text of the simulator build, including its descriptors and addresses.
    return "open_gpio: _ep_fd = 0x3, ep_pgoff = -2147483648 (0x80000000)\n"
           "         : _gpio2_fd = 0x4, gpio2_pgoff = -738095104 (0xd4019000)\n"
           "open_gpio: _ep_map      = 0x80000000\n"
           "         : _gpio2_map   = 0xd4019000\n"
           "         : HRDY.base,bit  = 0xd4019000, 17\n"
           "         : RESET.base,bit = 0xd4019000, 14\n"
           "         : HDC.base,bit   = 0xd4019000, 16\n";
}

std::string bring_up_lines(std::uint16_t product)
{
    std::string text;
    for (int n = 10; n >= 1; --n)
        text += "[init] Sleeping for " + std::to_string(n) + "....\n";
    char regs[512];
    // The product code goes into the REG[0x002] line, and the revision and config lines use the
    // model constants.
    std::snprintf(regs, sizeof regs,
                  "[init_pll] ... About to do first Write\n"
                  "[init_pll] ... Completed first Write\n"
                  "[init_pll] ... PLL Clock is stable\n"
                  "[init_pll] ... Power Savings Mode Disabled\n"
                  "[test_regs] ... REG[0x000] = 0x%04x\n"
                  "[test_regs] ... REG[0x002] = 0x%04x\n"
                  "[test_regs] ... REG[0x004] = 0x%04x\n"
                  "... done with init\n",
                  SIM_REVISION, product, SIM_CONFIG);
    return text + regs;
}

std::string preamble(std::uint16_t product)
{
    // Every mode's run begins with the mapping lines and then the bring-up lines.
    return mapping_lines() + bring_up_lines(product);
}

} // namespace e2e
