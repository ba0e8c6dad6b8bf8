// These tests run the device build of epdtool. The harness redirects its
// /dev/mem, but should the harness ever fail to load, the loader would run
// the tool anyway: on a machine with a real /dev/mem, none of them runs.
#include <gtest/gtest.h>

#include <unistd.h>

namespace {

class without_dev_mem : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (access("/dev/mem", F_OK) == 0)
            GTEST_SKIP() << "/dev/mem exists here; the device build must not run where it could reach it";
    }
};

const auto *const registered = ::testing::AddGlobalTestEnvironment(new without_dev_mem);

} // namespace
