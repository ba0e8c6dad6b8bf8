// The built physpoke, run with the device-node double standing in for
// /dev/mem: a sparse file larger than the highest page the cases touch.
#include "devnode_run.h"

#include <cstring>
#include <optional>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <regex>
#include <unistd.h>

namespace ts = test_support;

namespace {

// 0xD4021000 lies past the highest page the cases touch (0xD401A000); ftruncate makes it sparse,
// so untouched pages read as zeros and use no disk space.
constexpr off_t MEMORY_SIZE = 0xD4021000;
constexpr std::uint32_t PAGE_SIZE = 4096;
// Filled pages mark every byte a store must leave unchanged.
constexpr char FILL = '\xAA';

// The same text is printed on standard error after a mistake and on standard output for --help, as
// the cases below show.
const std::string USAGE = "\nUsage:\t" PHYSPOKE_PATH " [ -b|w|l ] address [data]\n"
                          "\t-b|w|l  : store width: -b byte (8 bits), -w halfword (16 bits),\n"
                          "\t          -l word (32 bits, the default)\n"
                          "\taddress : physical address to write to\n"
                          "\tdata    : value to write to address (1 when missing)\n\n";

// Eight lower-case hex digits after "0x", for example 0x00004000, matching how the tool prints
// addresses and values.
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
        // O_TRUNC gives every test a memory file with no data from an earlier run.
        int fd = ::open(memory().c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, MEMORY_SIZE), 0);
        ASSERT_EQ(::close(fd), 0);
        _env = {{"DEVNODE_MEM", memory()}, {"DEVNODE_LOG", _dir.file("log")}};
    }

    std::string memory() const { return _dir.file("mem"); }

    // `page` is the byte offset of a page-aligned address; exactly 4096 bytes of FILL are written
    // there.
    void fill_page(std::uint32_t page)
    {
        std::string bytes(PAGE_SIZE, FILL);
        int fd = ::open(memory().c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), off_t{page}), static_cast<ssize_t>(PAGE_SIZE));
        ASSERT_EQ(::close(fd), 0);
    }

    // EXPECT rather than ASSERT, since gtest's ASSERT macros may only be used in functions that
    // return void.
    std::string read_page(std::uint32_t page)
    {
        std::string bytes(PAGE_SIZE, '\0');
        int fd = ::open(memory().c_str(), O_RDONLY);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(pread(fd, bytes.data(), bytes.size(), off_t{page}), static_cast<ssize_t>(PAGE_SIZE));
        EXPECT_EQ(::close(fd), 0);
        return bytes;
    }

    // Unlike fbanim, no working directory is set: the memory file is named by its full path.
    ts::run_result run(const std::vector<std::string> &args)
    {
        ts::run_options options;
        options.env = _env;
        return ts::run_with_devnode(PHYSPOKE_PATH, args, options);
    }

    std::string log() { return ts::file_exists(_dir.file("log")) ? ts::read_file(_dir.file("log")) : ""; }

    // A run that must end with status 1 and `err` before /dev/mem is opened:
    // the page at `page`, where a store could land, keeps its bytes.
    void expect_refused(const std::vector<std::string> &args, const std::string &err, std::uint32_t page)
    {
        fill_page(page);
        // Emptying the log first lets the empty-log check prove that /dev/mem was never opened.
        ts::write_file(_dir.file("log"), "");
        ts::run_result result = run(args);

        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, err);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(log(), ""); // never opened
        EXPECT_EQ(read_page(page), std::string(PAGE_SIZE, FILL));
    }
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
    // The page is the address rounded down to a multiple of 4096, and in_page is the remainder:
    // 0xD401A002 gives page 0xD401A000 and offset 2.
    const std::uint32_t page = c.address & ~(PAGE_SIZE - 1), in_page = c.address & (PAGE_SIZE - 1);
    fill_page(page);
    ts::run_result result = run(c.args);

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // The rest of the page must still be FILL; only the stored bytes differ, at their offset.
    std::string expected = std::string(PAGE_SIZE, FILL).replace(in_page, c.stored.size(), c.stored);
    EXPECT_EQ(read_page(page), expected);

    // The printed pointer is the mapped page plus the address's offset in it.
    std::smatch line, mapping;
    // The success line is "address (pointer) <= value", with the value as parsed, not cut to the
    // store width.
    ASSERT_TRUE(std::regex_match(result.out, line,
                                 std::regex(hex32(c.address) + " \\((0x[0-9a-f]+)\\) <= " + hex32(c.value) + "\n")))
        << result.out;
    std::string logged = log();
    // The log must hold exactly one open, one single-page mapping at the page's offset (written in
    // decimal) and one unmapping.
    ASSERT_TRUE(std::regex_match(logged, mapping,
                                 std::regex("open /dev/mem\nmmap /dev/mem 4096 at " + std::to_string(page) +
                                            " -> (0x[0-9a-f]+)\nmunmap /dev/mem 4096 at (0x[0-9a-f]+)\n")))
        << logged;
    // The pointer unmapped must be the one the mapping returned.
    EXPECT_EQ(mapping[1], mapping[2]);
    // For example, a mapping at 0x7f0000000000 with in_page 2 must print 0x7f0000000002.
    EXPECT_EQ(std::stoull(line[1], nullptr, 16), std::stoull(mapping[1], nullptr, 16) + in_page);
}

// The rows store the low byte first: the word 0x4000 becomes 00 40 00 00. A narrower store keeps
// only the low bytes: -b 0x4000 stores 00, -b 0x1ff stores ff, and -w 0x12345678 stores 78 56. 010
// is octal 8 and 4100 is decimal 0x1004. Words after the data are never parsed, and a store that
// ends exactly at a page's last byte is allowed.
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
        store_case{"decimal_and_upper_case_hex", {"-w", "4100", "0XA5B"}, 0x1004, "\x5b\x0a", 0xA5B},
        store_case{"words_after_data_ignored", {"-b", "0x2000", "0x5a", "junk", "0x1g"}, 0x2000, "\x5a", 0x5A},
        store_case{"last_byte_of_page", {"-b", "0xd4019fff", "0x1ff"}, 0xD4019FFF, "\xff", 0x1FF},
        store_case{"last_halfword_of_page", {"-w", "0xd4019ffe", "0xbeef"}, 0xD4019FFE, "\xef\xbe", 0xBEEF},
        store_case{"last_word_of_page", {"-l", "0xd4019ffc", "0x01020304"}, 0xD4019FFC, "\x04\x03\x02\x01",
                   0x01020304}),
    [](const auto &row) { return row.param.name; });

// ---------------------------------------------------------------------------
// Number words: one rule for the address and the data. A word is taken whole
// or refused, with one line naming it, before /dev/mem is opened.

const std::string NO_DIGITS = "no digits";
const std::string NO_HEX_DIGITS = "no hexadecimal digits after 0x";
const std::string TRAILING = "characters after the number";
const std::string TOO_LARGE = "does not fit in 32 bits";

// For example, "physpoke: invalid number '16k': characters after the number".
std::string invalid_number(const std::string &word, const std::string &reason)
{
    return "physpoke: invalid number '" + word + "': " + reason + "\n";
}

struct number_case {
    std::string word;
    std::optional<std::uint32_t> value; // nullopt: refused
    std::string reason;                 // why, when refused
};

// Words are read as strtoul reads them: 0x or 0X means hex, a leading 0 means octal, anything else
// is decimal. A sign comes before the prefix, and minus negates modulo 2^32, so -1 gives
// 0xFFFFFFFF and -4294967295 gives 1. The magnitude must fit in 32 bits before negation, so
// -4294967296 is refused. Trailing characters are reported ahead of size, as "0x100000000g" shows.
const number_case NUMBER_WORDS[] = {
    {"0x10", 0x10, ""},
    {"0X1f", 0x1F, ""},
    {"010", 8, ""},
    {"0", 0, ""},
    {"4294967295", 0xFFFFFFFF, ""},
    {"0xFFFFFFFF", 0xFFFFFFFF, ""},
    {"037777777777", 0xFFFFFFFF, ""},
    {"0x00000000000000000000fffffffe", 0xFFFFFFFE, ""}, // leading zeros are no magnitude
    {"-1", 0xFFFFFFFF, ""},
    {"-0x10", 0xFFFFFFF0, ""},
    {"-4294967295", 1, ""},
    {"+7", 7, ""},
    {" \t12", 12, ""}, // leading blanks, as strtoul skips them
    {"4294967296", std::nullopt, TOO_LARGE},
    {"0x100000000", std::nullopt, TOO_LARGE},
    {"0x1FFFFFFFF", std::nullopt, TOO_LARGE},
    {"040000000000", std::nullopt, TOO_LARGE},
    {"-4294967296", std::nullopt, TOO_LARGE},
    // Past 64 bits: a 64-bit sum would wrap to a small value here.
    {"18446744073709551617", std::nullopt, TOO_LARGE},
    {"0x10000000000000001", std::nullopt, TOO_LARGE},
    {"0x1g", std::nullopt, TRAILING},
    {"16k", std::nullopt, TRAILING},
    {"1e3", std::nullopt, TRAILING},
    {"08", std::nullopt, TRAILING}, // no octal digit
    {"12 ", std::nullopt, TRAILING},
    {"0x100000000g", std::nullopt, TRAILING},
    {"", std::nullopt, NO_DIGITS},
    {" ", std::nullopt, NO_DIGITS},
    {"x", std::nullopt, NO_DIGITS},
    {"-", std::nullopt, NO_DIGITS},
    {"- 1", std::nullopt, NO_DIGITS},
    {"+-1", std::nullopt, NO_DIGITS},
    {"0x", std::nullopt, NO_HEX_DIGITS},
    {"0Xg", std::nullopt, NO_HEX_DIGITS},
    {"-0x", std::nullopt, NO_HEX_DIGITS},
};

TEST_F(physpoke, a_data_word_is_stored_whole_or_refused)
{
    constexpr std::uint32_t ADDRESS = 0x3000;
    for (const number_case &c : NUMBER_WORDS) {
        SCOPED_TRACE("data '" + c.word + "'");
        // A refused word must leave the target page filled and /dev/mem unopened.
        if (!c.value) {
            expect_refused({"-l", hex32(ADDRESS), c.word}, invalid_number(c.word, c.reason), ADDRESS);
            continue;
        }
        fill_page(ADDRESS);
        ts::run_result result = run({"-l", hex32(ADDRESS), c.word});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(std::regex_match(result.out, std::regex(hex32(ADDRESS) + " \\(0x[0-9a-f]+\\) <= " +
                                                            hex32(*c.value) + "\n")))
            << result.out;
        // The expected four bytes, low byte first: 0xFFFFFFF0 gives f0 ff ff ff.
        std::string stored(4, '\0');
        for (unsigned i = 0; i < 4; ++i)
            stored[i] = static_cast<char>(*c.value >> (8 * i));
        EXPECT_EQ(read_page(ADDRESS), std::string(PAGE_SIZE, FILL).replace(0, 4, stored));
    }
}

TEST_F(physpoke, an_address_word_is_refused_by_the_same_rule)
{
    for (const number_case &c : NUMBER_WORDS) {
        // Only the refused words are tried here; -b keeps the store within one byte.
        if (c.value)
            continue; // the accepted addresses are in the store cases
        SCOPED_TRACE("address '" + c.word + "'");
        expect_refused({"-b", c.word, "1"}, invalid_number(c.word, c.reason), 0x1000);
    }
}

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
    // Every refusal case checks the page at 0x1000, where the addresses in these rows would land.
    expect_refused(c.args, c.err, 0x1000);
}

std::string past_page_end(unsigned width, std::uint32_t address)
{
    return "physpoke: a " + std::to_string(width) + "-byte store at " + hex32(address) +
           " would run past the end of its 4096-byte page\n";
}

// Address 0 counts as a usage error, but invalid data is reported first, so both words are parsed
// before address 0 is checked; when both words are invalid, the address is named. An unknown
// option such as -x is read as the address word. A store may not end past its page: 0x1fff + 2 =
// 0x2001 is past 0x2000, and with no option the width is 4 bytes.
INSTANTIATE_TEST_SUITE_P(
    all, refusal,
    testing::Values(refusal_case{"no_arguments", {}, USAGE},
                    refusal_case{"width_without_address", {"-w"}, USAGE},
                    refusal_case{"address_0", {"0", "5"}, USAGE},
                    refusal_case{"byte_at_address_0", {"-b", "0"}, USAGE},
                    refusal_case{"unknown_option_read_as_address", {"-x", "0x1000"}, invalid_number("-x", NO_DIGITS)},
                    refusal_case{"both_words_invalid_names_the_address",
                                 {"0x1000z", "0x1g"},
                                 invalid_number("0x1000z", TRAILING)},
                    refusal_case{"address_0_with_invalid_data", {"0", "16k"}, invalid_number("16k", TRAILING)},
                    refusal_case{"halfword_past_page_end", {"-w", "0x1fff", "1"}, past_page_end(2, 0x1FFF)},
                    refusal_case{"word_past_page_end_by_1", {"-l", "0x1ffd", "1"}, past_page_end(4, 0x1FFD)},
                    refusal_case{"word_past_page_end_by_3", {"0x1fff"}, past_page_end(4, 0x1FFF)},
                    refusal_case{"word_past_high_page_end", {"-l", "0xd4019ffe"}, past_page_end(4, 0xD4019FFE)}),
    [](const auto &row) { return row.param.name; });

// ---------------------------------------------------------------------------
// --help and --version, as the first argument only, answer before /dev/mem is
// opened: the double is not told where /dev/mem is, so an open would end the
// run with its refusal (status 125).

TEST_F(physpoke, help_and_version_come_first_and_open_nothing)
{
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        // The usage text is the one a mistake prints, on the other stream.
        {{"--help"}, 0, USAGE, ""},
        {{"--help", "0x1000", "5"}, 0, USAGE, ""},
        {{"--version"}, 0, "physpoke " EPD_VERSION "\n", ""},
        {{"--version", "--help"}, 0, "physpoke " EPD_VERSION "\n", ""},
        {{"-b", "--help"}, 1, "", invalid_number("--help", NO_DIGITS)},
        {{"-l", "0x1000", "--version"}, 1, "", invalid_number("--version", NO_DIGITS)},
        {{"-h"}, 1, "", invalid_number("-h", NO_DIGITS)},
    };
    // Without DEVNODE_MEM any open of /dev/mem ends the run with 125, so the expected statuses and
    // the empty log prove nothing was opened.
    _env.erase("DEVNODE_MEM");
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        ts::write_file(_dir.file("log"), "");
        ts::run_result result = run(c.args);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(log(), "");
    }
}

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
    // The byte lands at offset 0x10 of the page filled above.
    ts::run_result result = run({"-b", "0xd4019010", "0x5a"});

    EXPECT_EQ(result.status, 1);
    // The message gives the step number, the errno and the system's text for it.
    EXPECT_EQ(result.err, "Error at line " + std::to_string(c.step) + ", file physpoke (" + std::to_string(c.error) +
                              ") [" + std::strerror(c.error) + "]\n");
    // The success line is printed only once the store is done, so only a failure after the store
    // leaves output.
    EXPECT_EQ(result.out.empty(), !c.stored) << result.out;
    std::string expected(PAGE_SIZE, FILL);
    if (c.stored)
        expected[0x10] = 0x5a;
    EXPECT_EQ(read_page(0xD4019000), expected);
}

// Without "=ERRNO" the double fails open with EACCES, mmap with ENOMEM and munmap with EINVAL.
// Only the munmap failure comes after the byte is stored.
INSTANTIATE_TEST_SUITE_P(
    all, device_failure,
    testing::Values(failure_case{"open", "open-mem", 72, EACCES, false},
                    failure_case{"open_other_errno", "open-mem=ENOENT", 72, ENOENT, false},
                    failure_case{"mapping", "mmap", 78, ENOMEM, false},
                    failure_case{"unmapping", "munmap", 97, EINVAL, true}),
    [](const auto &row) { return row.param.name; });

} // namespace
