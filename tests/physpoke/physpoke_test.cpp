// The built physpoke, run with the device-node double standing in for
// /dev/mem: a sparse file larger than the highest page the cases touch.
#include "devnode_run.h"

#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <regex>
#include <unistd.h>

namespace ts = test_support;

namespace {

constexpr off_t MEMORY_SIZE = 0xD4021000;
constexpr std::uint32_t PAGE_SIZE = 4096;
constexpr char FILL = '\xAA';

const std::string USAGE = "\nUsage:\t" PHYSPOKE_PATH " [ -b|w|l ] address data \n"
                          "\t-b|w|l  : access type : [-b]yte, [-w]ord, [-l]ong\n"
                          "\taddress : kernel memory address to write to\n"
                          "\tdata    : value to write to address\n\n";

std::string hex32(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

// A run against a fresh sparse memory file whose page at `page` is filled
// with FILL, so that every byte a store must not touch can be checked.
class physpoke : public testing::Test {
protected:
    ts::temp_dir _dir;
    std::map<std::string, std::string> _env;

    void SetUp() override
    {
        int fd = ::open(memory().c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, MEMORY_SIZE), 0);
        ASSERT_EQ(::close(fd), 0);
        _env = {{"DEVNODE_MEM", memory()}, {"DEVNODE_LOG", _dir.file("log")}};
    }

    std::string memory() const { return _dir.file("mem"); }

    void fill_page(std::uint32_t page)
    {
        std::string bytes(PAGE_SIZE, FILL);
        int fd = ::open(memory().c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), off_t{page}), static_cast<ssize_t>(PAGE_SIZE));
        ASSERT_EQ(::close(fd), 0);
    }

    std::string read_page(std::uint32_t page)
    {
        std::string bytes(PAGE_SIZE, '\0');
        int fd = ::open(memory().c_str(), O_RDONLY);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(pread(fd, bytes.data(), bytes.size(), off_t{page}), static_cast<ssize_t>(PAGE_SIZE));
        EXPECT_EQ(::close(fd), 0);
        return bytes;
    }

    ts::run_result run(const std::vector<std::string> &args)
    {
        ts::run_options options;
        options.env = _env;
        return ts::run_with_devnode(PHYSPOKE_PATH, args, options);
    }

    std::string log() { return ts::file_exists(_dir.file("log")) ? ts::read_file(_dir.file("log")) : ""; }
};

// ---------------------------------------------------------------------------
// Stores: width, conversion, where the bytes land, and the success line.

struct store_case {
    std::string name;
    std::vector<std::string> args;
    std::uint32_t address;
    std::string stored; // the bytes expected at the address
    std::uint32_t value; // as the success line shows it
};

class stores : public physpoke, public testing::WithParamInterface<store_case> {};

TEST_P(stores, writes_exactly_the_chosen_bytes_and_reports_them)
{
    const store_case &c = GetParam();
    const std::uint32_t page = c.address & ~(PAGE_SIZE - 1), in_page = c.address & (PAGE_SIZE - 1);
    fill_page(page);
    ts::run_result result = run(c.args);

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    std::string expected = std::string(PAGE_SIZE, FILL).replace(in_page, c.stored.size(), c.stored);
    EXPECT_EQ(read_page(page), expected);

    // The printed pointer is the mapped page plus the address's offset in it.
    std::smatch line, mapping;
    ASSERT_TRUE(std::regex_match(result.out, line,
                                 std::regex(hex32(c.address) + " \\((0x[0-9a-f]+)\\) <= " + hex32(c.value) + "\n")))
        << result.out;
    std::string logged = log();
    ASSERT_TRUE(std::regex_match(logged, mapping,
                                 std::regex("open /dev/mem\nmmap /dev/mem 4096 at " + std::to_string(page) +
                                            " -> (0x[0-9a-f]+)\nmunmap /dev/mem 4096 at (0x[0-9a-f]+)\n")))
        << logged;
    EXPECT_EQ(mapping[1], mapping[2]);
    EXPECT_EQ(std::stoull(line[1], nullptr, 16), std::stoull(mapping[1], nullptr, 16) + in_page);
}

INSTANTIATE_TEST_SUITE_P(
    all, stores,
    testing::Values(
        store_case{"word_by_default", {"0xd4019000", "0x4000"}, 0xD4019000, std::string("\x00\x40\x00\x00", 4), 0x4000},
        store_case{"byte_data_defaults_to_1", {"-b", "0x1000"}, 0x1000, "\x01", 1},
        store_case{"byte_keeps_the_whole_value_in_the_line", {"-b", "0xd4019000", "0x4000"}, 0xD4019000,
                   std::string(1, '\0'), 0x4000},
        store_case{"halfword", {"-w", "0xd401a002", "0x12345678"}, 0xD401A002, "\x78\x56", 0x12345678},
        store_case{"long", {"-l", "0xd401a010", "0xdeadbeef"}, 0xD401A010, "\xef\xbe\xad\xde", 0xDEADBEEF},
        store_case{"unaligned_long", {"-l", "0x1001", "0x11223344"}, 0x1001, "\x44\x33\x22\x11", 0x11223344},
        store_case{"octal_address", {"010", "1"}, 8, std::string("\x01\x00\x00\x00", 4), 1},
        store_case{"octal_data", {"-b", "0x2000", "0377"}, 0x2000, "\xff", 0xFF},
        store_case{"decimal_and_upper_case_hex", {"-w", "4100", "0XA5B"}, 0x1004, "\x5b\x0a", 0xA5B},
        store_case{"hex_prefix_without_digits_is_0", {"-b", "0x2000", "0x"}, 0x2000, std::string(1, '\0'), 0},
        store_case{"conversion_stops_at_junk", {"-l", "0x4000zz", "12abc", "ignored"}, 0x4000,
                   std::string("\x0c\x00\x00\x00", 4), 12},
        store_case{"too_large_saturates", {"-l", "0x3000", "0x123456789"}, 0x3000, "\xff\xff\xff\xff", 0xFFFFFFFF},
        store_case{"too_large_decimal_saturates", {"-w", "0x3000", "99999999999"}, 0x3000, "\xff\xff", 0xFFFFFFFF},
        store_case{"minus_one", {"-l", "0x3000", "-1"}, 0x3000, "\xff\xff\xff\xff", 0xFFFFFFFF},
        store_case{"minus_hex", {"-w", "0x3000", "-0x10"}, 0x3000, "\xf0\xff", 0xFFFFFFF0},
        store_case{"minus_wraps_modulo_2_32", {"-l", "0x3000", "-4294967295"}, 0x3000,
                   std::string("\x01\x00\x00\x00", 4), 1},
        store_case{"minus_too_large_still_saturates", {"-l", "0x3000", "-4294967296"}, 0x3000, "\xff\xff\xff\xff",
                   0xFFFFFFFF},
        store_case{"last_byte_of_page", {"-b", "0xd4019fff", "0x1ff"}, 0xD4019FFF, "\xff", 0x1FF},
        store_case{"last_halfword_of_page", {"-w", "0xd4019ffe", "0xbeef"}, 0xD4019FFE, "\xef\xbe", 0xBEEF},
        store_case{"last_word_of_page", {"-l", "0xd4019ffc", "0x01020304"}, 0xD4019FFC, "\x04\x03\x02\x01",
                   0x01020304}),
    [](const auto &row) { return row.param.name; });

// ---------------------------------------------------------------------------
// Refusals before /dev/mem is opened.

struct refusal_case {
    std::string name;
    std::vector<std::string> args;
    std::string err;
};

class refusal : public physpoke, public testing::WithParamInterface<refusal_case> {};

TEST_P(refusal, ends_with_status_1_without_touching_memory)
{
    const refusal_case &c = GetParam();
    fill_page(0x1000);
    ts::run_result result = run(c.args);

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(log(), ""); // never opened
    EXPECT_EQ(read_page(0x1000), std::string(PAGE_SIZE, FILL));
}

std::string past_page_end(unsigned width, std::uint32_t address)
{
    return "physpoke: a " + std::to_string(width) + "-byte store at " + hex32(address) +
           " would run past the end of its 4096-byte page\n";
}

INSTANTIATE_TEST_SUITE_P(
    all, refusal,
    testing::Values(refusal_case{"no_arguments", {}, USAGE},
                    refusal_case{"width_without_address", {"-w"}, USAGE},
                    refusal_case{"address_0", {"0", "5"}, USAGE},
                    refusal_case{"byte_at_address_0", {"-b", "0"}, USAGE},
                    refusal_case{"address_not_a_number", {"zz", "5"}, USAGE},
                    refusal_case{"unknown_option_read_as_address", {"-x", "0x1000"}, USAGE},
                    refusal_case{"halfword_past_page_end", {"-w", "0x1fff", "1"}, past_page_end(2, 0x1FFF)},
                    refusal_case{"word_past_page_end_by_1", {"-l", "0x1ffd", "1"}, past_page_end(4, 0x1FFD)},
                    refusal_case{"word_past_page_end_by_3", {"0x1fff"}, past_page_end(4, 0x1FFF)},
                    refusal_case{"word_past_high_page_end", {"-l", "0xd4019ffe"}, past_page_end(4, 0xD4019FFE)}),
    [](const auto &row) { return row.param.name; });

// ---------------------------------------------------------------------------
// Device failures: the error line with its step and the system's errno.

struct failure_case {
    std::string name;
    std::string fail;
    int step;
    int error;
    bool stored; // whether the store happened before the failure
};

class device_failure : public physpoke, public testing::WithParamInterface<failure_case> {};

TEST_P(device_failure, prints_the_error_line_and_ends_with_status_1)
{
    const failure_case &c = GetParam();
    fill_page(0xD4019000);
    _env["DEVNODE_FAIL"] = c.fail;
    ts::run_result result = run({"-b", "0xd4019010", "0x5a"});

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Error at line " + std::to_string(c.step) + ", file physpoke (" + std::to_string(c.error) +
                              ") [" + std::strerror(c.error) + "]\n");
    EXPECT_EQ(result.out.empty(), !c.stored) << result.out;
    std::string expected(PAGE_SIZE, FILL);
    if (c.stored)
        expected[0x10] = 0x5a;
    EXPECT_EQ(read_page(0xD4019000), expected);
}

INSTANTIATE_TEST_SUITE_P(
    all, device_failure,
    testing::Values(failure_case{"open", "open-mem", 72, EACCES, false},
                    failure_case{"open_other_errno", "open-mem=ENOENT", 72, ENOENT, false},
                    failure_case{"mapping", "mmap", 78, ENOMEM, false},
                    failure_case{"unmapping", "munmap", 97, EINVAL, true}),
    [](const auto &row) { return row.param.name; });

} // namespace
