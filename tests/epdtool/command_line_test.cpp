// The command-line reader on its own: the verdict and the request it gives,
// and that it neither prints nor ends anything.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "command_line.h"
#include "run_program.h"

namespace {

// Calls read_command_line directly, in process, with an argv built from word lists, and checks the
// request it returns. That means its verdict, its mode row, the converted address and size, and
// the words it points back to. read puts a program name first and keeps the strings beside the
// pointers. usage_of turns a usage verdict into its mode's usage text. A final test captures both
// output streams to show that reading prints nothing.
struct read_result {
    std::vector<std::string> words;  // the storage argv points into
    // Pointers into words, program name first, in the form that argc and argv take.
    std::vector<const char *> argv;
    request r;
};

read_result read(std::vector<std::string> words)
{
    read_result result{std::move(words), {}, {}};
    // The program name is put first so the caller's words start at argv[1].
    result.words.insert(result.words.begin(), "epdtool");
    // The pointers are taken only after the insertion, since inserting may move the strings they
    // would point to.
    for (const std::string &w : result.words)
        result.argv.push_back(w.c_str());
    result.r = read_command_line(static_cast<int>(result.argv.size()), result.argv.data());
    return result;
}

constexpr const char *FLASH_USAGE = "<read/write> <address> <byte_count> <bin_file>";
constexpr const char *POWER_USAGE = "<pwr> <on:off>";
constexpr const char *WIPE_USAGE = "<wipe_zel_data/wipe_zel_sector>";

// The usage text a refused command line gets, or "" when it gets none.
std::string usage_of(const request &r)
{
    // Only a usage verdict has a usage text; every other verdict gives the empty string, which no
    // usage constant equals.
    return r.outcome == verdict::usage ? r.mode->usage() : "";
}

TEST(command_line_reader, refusals_get_the_verdict_of_their_kind)
{
    EXPECT_EQ(usage_of(read({}).r), FLASH_USAGE);
    EXPECT_EQ(usage_of(read({"read", "0", "16"}).r), FLASH_USAGE);
    EXPECT_EQ(usage_of(read({"write", "0", "16", "f", "g"}).r), FLASH_USAGE);
    EXPECT_EQ(usage_of(read({"pwr"}).r), POWER_USAGE);
    EXPECT_EQ(usage_of(read({"pwr", "ON"}).r), POWER_USAGE);
    EXPECT_EQ(usage_of(read({"pwr", "on", "off"}).r), POWER_USAGE);

    const read_result unknown = read({"READ", "0", "1", "f"});
    EXPECT_EQ(unknown.r.outcome, verdict::invalid_mode);
    // This compares pointers: the request names the unknown mode by pointing at argv[1], not by
    // holding a copy.
    EXPECT_EQ(unknown.r.mode_word, unknown.argv[1]);
}

TEST(command_line_reader, a_range_must_lie_within_the_24_bit_flash)
{
    const read_result past = read({"write", "0xFFFFF0", "17", "f"});
    EXPECT_EQ(past.r.outcome, verdict::invalid_range);
    EXPECT_EQ(past.r.address, 0xFFFFF0);
    // The refused request still carries both converted numbers.
    EXPECT_EQ(past.r.size, 17);

    // 0xFFFFF0 + 16 is exactly 0x1000000, the top of the 24-bit space, so it is accepted, while 17
    // bytes would run one byte past the top.
    EXPECT_EQ(read({"write", "0xFFFFF0", "16", "f"}).r.outcome, verdict::run);
    // A zero-length range at 0x1000000 itself is accepted, but one address higher is not.
    EXPECT_EQ(read({"read", "0x1000000", "0", "f"}).r.outcome, verdict::run);
    EXPECT_EQ(read({"read", "0x1000001", "0", "f"}).r.outcome, verdict::invalid_range);
    // Each number alone fits in 31 bits, so this is refused as a range, not as a number.
    EXPECT_EQ(read({"read", "0x7fffffff", "0x7fffffff", "f"}).r.outcome, verdict::invalid_range);
}

TEST(command_line_reader, a_flash_request_carries_the_converted_numbers_and_the_file)
{
    const read_result write = read({"write", "0x30000", "010", "image.bin"});
    ASSERT_EQ(write.r.outcome, verdict::run);
    EXPECT_STREQ(write.r.mode->word, "write");
    EXPECT_EQ(write.r.address, 0x30000);
    EXPECT_EQ(write.r.size, 10);  // decimal unless it begins "0x"
    // The path is argv[4] itself, not a copy.
    EXPECT_EQ(write.r.path, write.argv[4]);

    const read_result dump = read({"read", "0X30000", "16", "out.bin"});
    ASSERT_EQ(dump.r.outcome, verdict::run);
    EXPECT_STREQ(dump.r.mode->word, "read");
    EXPECT_EQ(dump.r.address, 0x30000);  // a capital X is hexadecimal too
}

TEST(command_line_reader, a_word_that_is_no_number_is_named)
{
    // The word named is the first one that fails, so in the last case the address 1e3 is named
    // before the count.
    for (const auto &[address, count, bad] : {std::tuple{"0x1g", "16", "0x1g"}, std::tuple{"0", "16k", "16k"},
                                              std::tuple{"1e3", "1e3", "1e3"}}) {
        const read_result r = read({"write", address, count, "f"});
        EXPECT_EQ(r.r.outcome, verdict::invalid_number) << address << " " << count;
        EXPECT_STREQ(r.r.bad_word, bad);
    }
}

TEST(command_line_reader, power_words_become_the_panel_power_value)
{
    const read_result on = read({"pwr", "on"});
    ASSERT_EQ(on.r.outcome, verdict::run);
    EXPECT_STREQ(on.r.mode->word, "pwr");
    // on gives 0x1F1F and off gives 0x0000, and the typed word is kept as a pointer into argv.
    EXPECT_EQ(on.r.power_value, 0x1F1F);
    EXPECT_EQ(on.r.power_word, on.argv[2]);

    const read_result off = read({"pwr", "off"});
    ASSERT_EQ(off.r.outcome, verdict::run);
    EXPECT_EQ(off.r.power_value, 0x0000);
    EXPECT_STREQ(off.r.power_word, "off");
}

TEST(command_line_reader, wipe_modes_take_no_further_word)
{
    EXPECT_EQ(read({"wipe_zel_data"}).r.outcome, verdict::run);
    EXPECT_STREQ(read({"wipe_zel_data"}).r.mode->word, "wipe_zel_data");
    EXPECT_STREQ(read({"wipe_zel_sector"}).r.mode->word, "wipe_zel_sector");
    // A wipe mode followed by any further word, even an empty one, gets the wipe usage text.
    EXPECT_EQ(usage_of(read({"wipe_zel_sector", "--help"}).r), WIPE_USAGE);
    EXPECT_EQ(usage_of(read({"wipe_zel_data", ""}).r), WIPE_USAGE);
}

// A mode's usage text is its own row's: it names the mode typed, so a mode
// added beside others of its kind changes none of their texts, and
// epdtool(8) quotes it as it is printed.
TEST(command_line_reader, every_mode_has_a_usage_text_that_names_it_and_the_manual_quotes)
{
    const std::string manual = test_support::read_file(EPDTOOL_MANUAL);
    for (const mode_row &m : MODES) {
        SCOPED_TRACE(m.word);
        const std::string text = m.usage();
        // For "<read/write> <address> ...", end is the first '>', so named becomes "/read/write/",
        // in which both "/read/" and "/write/" are found.
        const std::size_t end = text.find('>');
        ASSERT_TRUE(text.starts_with("<") && end != std::string::npos) << text;
        const std::string named = "/" + text.substr(1, end - 1) + "/";
        EXPECT_NE(named.find("/" + std::string(m.word) + "/"), std::string::npos) << text;
        // The manual must quote the line exactly as the tool prints it, with two spaces after
        // epdtool.
        EXPECT_NE(manual.find("\nUsage: epdtool  " + text + "\n"), std::string::npos)
            << "epdtool(8) does not quote \"Usage: epdtool  " << text << "\"";
    }
}

TEST(command_line_reader, reading_prints_nothing)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    (void)read({});
    (void)read({"erase"});
    (void)read({"pwr", "up"});
    (void)read({"read", "-1", "1", "f"});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

} // namespace
