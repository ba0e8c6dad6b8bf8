// File system failures injected into the shipped unitrec through the
// device-node test double, and file-size limits: each one gives the error
// line and status 1, and leaves an earlier record file whole and no
// temporary file behind.
#include "unitrec_fixture.h"

#include "byte_diff.h"

#include <string>

namespace {

class unitrec_failure : public unitrec_fixture {};

TEST_F(unitrec_failure, earlier_record_kept)
{
    const std::string earlier = record_image("EARLIER-SKU", "EARLIER-SN");
    const struct {
        const char *what;
        const char *fail;
        long long file_size_limit;
        const char *error_text;
    } cases[] = {
        {"create", "create=EACCES", -1, "Permission denied"},
        {"write", "write-file=ENOSPC", -1, "No space left on device"},
        // Synced before the rename: a record the disk does not hold never
        // replaces the earlier one.
        {"fsync", "fsync=EIO", -1, "Input/output error"},
        {"rename", "rename=EIO", -1, "Input/output error"},
        // The limit shows as a write error, not as death by SIGXFSZ: after
        // part of the record, and at its first byte.
        {"file-size limit inside the record", "", 1024, "File too large"},
        {"file-size limit 0", "", 0, "File too large"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        test_support::write_file(record_path(), earlier);
        test_support::run_result result =
            run_unitrec("NEW-SKU\nNEW-SKU\nNEW-SN\nNEW-SN\n", c.fail, c.file_size_limit);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, std::string(SKU_PROMPT) + SKU_AGAIN_PROMPT + SERIAL_PROMPT + SERIAL_AGAIN_PROMPT +
                                  "failed to write file 'serial_number.zel' error: " + c.error_text + "\n");
        EXPECT_TRUE(test_support::same_bytes(test_support::read_file(record_path()), earlier));
        EXPECT_EQ(other_files(), "");
    }
}

} // namespace
