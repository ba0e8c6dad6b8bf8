// Running the built unitrec against its real output path. The fixture keeps
// whatever was at that path (a file or a symbolic link) and puts it back
// afterwards; every test starts with nothing there. Tests using it hold the
// CTest resource lock serial_number_file.
#pragma once

#include "maker_record.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <sys/stat.h>

inline constexpr char RECORD_PATH[] = "/tmp/serial_number.zelflash";

inline constexpr char SKU_PROMPT[] = "\n\n\nenter an SKU         : ";
inline constexpr char SKU_AGAIN_PROMPT[] = "\n\nenter the SKU again  : ";
inline constexpr char SERIAL_PROMPT[] = "\n\n\nenter a serial number        : ";
inline constexpr char SERIAL_AGAIN_PROMPT[] = "\n\nenter the serial number again: ";

class record_path_test : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    static test_support::run_result run_unitrec(const std::string &input,
                                                const std::map<std::string, std::string> &env = {});

    // lstat of RECORD_PATH; nullopt when nothing is there.
    static std::optional<struct stat> record_path_status();
    // Names in /tmp that a temporary copy of the record could have.
    static std::string temporary_files();

private:
    enum class kind { none, file, link } _saved = kind::none;
    std::string _saved_bytes; // file contents or link target
    mode_t _saved_mode = 0;
};

// The template image with the SKU and serial number values replaced.
std::string record_image(const std::optional<std::string> &sku = {},
                         const std::optional<std::string> &serial_number = {});
