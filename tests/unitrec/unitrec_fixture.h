// Running the built unitrec under the device-node double, which takes its
// output path in /tmp to the same name in the test's scratch directory; a
// suite derives its own class from unitrec_fixture.
#pragma once

#include "maker_record.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <sys/stat.h>

inline constexpr char RECORD_NAME[] = "serial_number.zelflash"; // the tool writes /tmp/<RECORD_NAME>

inline constexpr char SKU_PROMPT[] = "\n\n\nenter an SKU         : ";
inline constexpr char SKU_AGAIN_PROMPT[] = "\n\nenter the SKU again  : ";
inline constexpr char SERIAL_PROMPT[] = "\n\n\nenter a serial number        : ";
inline constexpr char SERIAL_AGAIN_PROMPT[] = "\n\nenter the serial number again: ";

class unitrec_fixture : public ::testing::Test {
protected:
    // DEVNODE_FAIL entries, when not empty; a file-size limit in bytes
    // (RLIMIT_FSIZE, `ulimit -f`), when not negative.
    test_support::run_result run_unitrec(const std::string &input, const std::string &fail = "",
                                         long long file_size_limit = -1) const;

    // Where the record lands.
    std::string record_path() const { return _dir.file(RECORD_NAME); }
    // lstat of the record; nullopt when nothing is there.
    std::optional<struct stat> record_status() const;
    // Other names in the directory, where a temporary copy of the record would be.
    std::string other_files() const;

    test_support::temp_dir _dir;
};

// The template image with the SKU and serial number values replaced.
std::string record_image(const std::optional<std::string> &sku = {},
                         const std::optional<std::string> &serial_number = {});
