// File system failures injected into the shipped unitrec through the
// device-node test double: each one gives the error line and status 1, and
// leaves an earlier record file whole and no temporary file behind.
#include "unitrec_fixture.h"

#include "byte_diff.h"

#include <string>

namespace {

class unitrec_failure : public unitrec_fixture {};

TEST_F(unitrec_failure, earlier_record_kept)
{
    const std::string earlier = record_image("EARLIER-SKU", "EARLIER-SN");
    const struct {
        const char *fail;
        const char *error_text;
    } cases[] = {
        {"create=EACCES", "Permission denied"},
        {"write-file=ENOSPC", "No space left on device"},
        {"rename=EIO", "Input/output error"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fail);
        test_support::write_file(record_path(), earlier);
        test_support::run_result result = run_unitrec("NEW-SKU\nNEW-SKU\nNEW-SN\nNEW-SN\n", c.fail);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, std::string(SKU_PROMPT) + SKU_AGAIN_PROMPT + SERIAL_PROMPT + SERIAL_AGAIN_PROMPT +
                                  "failed to write file 'serial_number.zel' error: " + c.error_text + "\n");
        EXPECT_TRUE(test_support::same_bytes(test_support::read_file(record_path()), earlier));
        EXPECT_EQ(other_files(), "");
    }
}

} // namespace
