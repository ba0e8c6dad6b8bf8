/*
 * Runs a tool with the device-node double preloaded, first removing every double variable the
 * caller did not set.
 */
#include "devnode_run.h"

namespace test_support {

const std::vector<std::string> DEVNODE_VARIABLES = {"DEVNODE_MEM",  "DEVNODE_FB",         "DEVNODE_FB_GEOMETRY",
                                                    "DEVNODE_FAIL", "DEVNODE_LOG",        "DEVNODE_MAX_SLEEPS",
                                                    "DEVNODE_TMP",  "DEVNODE_SWAP",       "DEVNODE_AS_DEVICE",
                                                    "DEVNODE_SHORT_WRITES"};

run_result run_with_devnode(const std::string &program, const std::vector<std::string> &args, run_options options)
{
    for (const auto &name : DEVNODE_VARIABLES) {
        if (options.env.count(name) == 0)
            options.unset_env.push_back(name);
    }
    // `options` is a copy, so these changes never reach the caller; a caller's own LD_PRELOAD is
    // replaced.
    options.env["LD_PRELOAD"] = DEVNODE_LIBRARY;
    return run(program, args, options);
}

} // namespace test_support
