/*
 * Builds the process settings for one run of a program on the model and hands them to
 * test_support::run. model_options sets the working directory, the flash image, the product number
 * and the journal directory. It adds the fault, busy and trace settings only when they are
 * non-empty. For a trapped run it also preloads the harness and passes the BUSTRAP_MEM file. Every
 * model or harness variable it leaves unset goes on the unset list, so a value from the test's own
 * environment cannot reach the program. replaced is a plain string helper used beside these.
 */
#include "bustrap_run.h"

#include <cstdio>
#include <stdexcept>
#include <unistd.h>

namespace bustrap_test {

test_support::run_options model_options(const std::string &dir, const model_settings &settings, bool trapped)
{
    test_support::run_options options;
    options.cwd = dir;
    char product[16];
    // The product goes out as lowercase hex with a 0x prefix: the default 0x4D becomes "0x4d".
    // Sixteen bytes hold the prefix, the four hex digits a uint16_t can need, and the terminator.
    std::snprintf(product, sizeof product, "0x%x", settings.product);
    // The device build would keep its journal in /var/lib/epdtool: both
    // builds keep it in the test's directory.
    options.env = {{"EPDSIM_FLASH", dir + "/flash.bin"},
                   {"EPDSIM_PRODUCT", product},
                   {"EPDTOOL_JOURNAL_DIR", dir + "/journal"}};
    if (!settings.faults.empty())
        options.env["EPDSIM_FAULTS"] = settings.faults;
    if (!settings.busy.empty())
        options.env["EPDSIM_BUSY"] = settings.busy;
    if (!settings.trace.empty())
        options.env["EPDSIM_TRACE"] = settings.trace;
    // The library's presence is checked before LD_PRELOAD is set, so a missing build fails the
    // test instead of running the program unpreloaded.
    if (trapped) {
        // The loader skips a preload library it cannot open and runs the
        // program anyway: with the real /dev/mem, where one exists.
        if (access(BUSTRAP_LIBRARY, R_OK) != 0)
            throw std::runtime_error("the bus trap harness is missing: " BUSTRAP_LIBRARY);
        options.env["LD_PRELOAD"] = BUSTRAP_LIBRARY;
        // An empty mem setting leaves BUSTRAP_MEM unset, so the unset list below removes it and
        // the harness refuses to start with status 125.
        if (!settings.mem.empty())
            options.env["BUSTRAP_MEM"] = settings.mem;
    }
    // Some of these names are never set above, such as EPDSIM_REALTIME, EPDSIM_VCD and
    // EPDSIM_WINDOW, so they are always removed. A name that was set, such as LD_PRELOAD on a
    // trapped run, stays.
    for (const char *name : {"EPDSIM_FLASH_SIZE", "EPDSIM_REALTIME", "EPDSIM_VCD", "EPDSIM_TRACE", "EPDSIM_FAULTS",
                             "EPDSIM_BUSY", "EPDSIM_TRACE_EVENTS", "EPDSIM_WINDOW", "BUSTRAP_MEM", "LD_PRELOAD"}) {
        if (options.env.count(name) == 0)
            options.unset_env.push_back(name);
    }
    return options;
}

run_result run_on_model(const std::string &program, const std::vector<std::string> &args, const std::string &dir,
                        const model_settings &settings, bool trapped)
{
    return test_support::run(program, args, model_options(dir, settings, trapped));
}

std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    // The next search starts after the inserted text, so a `to` that contains `from` is not
    // replaced again. Replacing "a" with "aa" in "aba" gives "aabaa" and stops.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

} // namespace bustrap_test
