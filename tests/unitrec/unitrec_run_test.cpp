// The shipped unitrec with piped answers: its prompts and loops, the record
// file it leaves, and end of input.
#include "unitrec_fixture.h"

#include "byte_diff.h"
#include "devnode_run.h"

#include <string>

namespace {

const std::string PROMPTS =
    std::string(SKU_PROMPT) + SKU_AGAIN_PROMPT + SERIAL_PROMPT + SERIAL_AGAIN_PROMPT;
const std::string SKU_PAIR = std::string(SKU_PROMPT) + SKU_AGAIN_PROMPT;
const std::string SERIAL_PAIR = std::string(SERIAL_PROMPT) + SERIAL_AGAIN_PROMPT;
const std::string TOO_LONG = "the answer is too long (at most 63 characters)\n";
const std::string ENDED = "\ninput ended before the SKU and serial number were entered; no file written\n";

class unitrec_run : public unitrec_fixture {};

TEST_F(unitrec_run, answers_and_the_record_written)
{
    const std::string sku63(63, 'K'), serial63(63, 'S');
    const struct {
        const char *what;
        std::string input;
        std::string output;
        std::optional<std::string> sku;           // nullopt: the template's value
        std::optional<std::string> serial_number; // nullopt: the template's value
    } cases[] = {
        {"empty answers keep the template", "\n\n\n\n", PROMPTS, {}, {}},
        {"two-character SKU", "A1\nA1\n\n\n", PROMPTS, "A1", {}},
        {"SKU pairs differ until the third", "A\nB\nB\nA\nC\nC\nSN1\nSN1\n",
         SKU_PAIR + SKU_PAIR + PROMPTS, "C", "SN1"},
        {"serial number pair differs once", "K\nK\n1\n2\n3\n3\n", PROMPTS + SERIAL_PAIR, "K", "3"},
        {"63 characters fit", sku63 + "\n" + sku63 + "\n" + serial63 + "\n" + serial63 + "\n", PROMPTS,
         sku63, serial63},
        {"64-character SKU asked again", sku63 + "K\nA\nA\n\n\n",
         SKU_PROMPT + TOO_LONG + PROMPTS, "A", {}},
        {"64-character second serial number asked again", "A\nA\nS\n" + serial63 + "S\nT\nT\n",
         PROMPTS + TOO_LONG + SERIAL_PAIR, "A", "T"},
        // Were the overlong line cut at the 511-character buffer, "Z" would
        // be taken as the next answer and the pairs would not match.
        {"overlong line read to its end", std::string(511, 'X') + "Z\nA\nA\nS\nS\n",
         SKU_PROMPT + TOO_LONG + PROMPTS, "A", "S"},
        {"last line without line end", "A\nA\nS\nS", PROMPTS, "A", "S"},
        // Serial terminals end lines with CR LF: the carriage return is part
        // of the line end, also at the 63-character limit, and a pair may mix
        // both kinds of line end.
        {"CR LF line ends", "AB1\r\nAB1\r\nSN-1\r\nSN-1\r\n", PROMPTS, "AB1", "SN-1"},
        {"CR LF empty answers keep the template", "\r\n\r\n\r\n\r\n", PROMPTS, {}, {}},
        {"CR LF against LF in one pair", "AB1\r\nAB1\nSN-1\nSN-1\r\n", PROMPTS, "AB1", "SN-1"},
        {"63 characters before CR LF fit", sku63 + "\r\n" + sku63 + "\r\n" + serial63 + "\r\n" + serial63 + "\r\n",
         PROMPTS, sku63, serial63},
        {"64 characters before CR LF asked again", sku63 + "K\r\nA\r\nA\r\n\r\n\r\n",
         SKU_PROMPT + TOO_LONG + PROMPTS, "A", {}},
        {"carriage return inside an answer kept", "A\rB\r\nA\rB\n\n\n", PROMPTS, "A\rB", {}},
        {"last line ending in CR without line end", "A\nA\nS\nS\r", PROMPTS, "A", "S"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        test_support::run_result result = run_unitrec(c.input);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, c.output);
        EXPECT_EQ(result.err, "");
        std::optional<struct stat> st = record_status();
        ASSERT_TRUE(st) << "no record file";
        EXPECT_TRUE(S_ISREG(st->st_mode));
        EXPECT_EQ(st->st_mode & 07777, 0644u);
        EXPECT_TRUE(
            test_support::same_bytes(test_support::read_file(record_path()), record_image(c.sku, c.serial_number)));
        EXPECT_EQ(other_files(), "");
        ASSERT_EQ(unlink(record_path().c_str()), 0);
    }
}

TEST_F(unitrec_run, end_of_input_at_each_prompt)
{
    const struct {
        std::string input;
        std::string output;
    } cases[] = {
        {"", SKU_PROMPT},
        {"A\n", SKU_PAIR},
        {"A\nA\n", SKU_PAIR + SERIAL_PROMPT},
        {"A\nA\nS\n", PROMPTS},
        {"A\nB\n", SKU_PAIR + SKU_PROMPT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("input \"" + c.input + "\"");
        test_support::run_result result = run_unitrec(c.input);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, c.output + ENDED);
        EXPECT_FALSE(record_status()) << "a record file was written";
    }
}

// Whatever is at the path is replaced by the new file; a planted symbolic
// link is not followed, so its target keeps its bytes.
TEST_F(unitrec_run, replaces_what_is_at_the_path)
{
    test_support::temp_dir dir;
    const std::string target = dir.file("target");
    const std::string target_bytes = "not to be touched\n";
    const struct {
        const char *what;
        bool link;
    } cases[] = {{"symbolic link", true}, {"longer file", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        test_support::write_file(target, target_bytes);
        if (c.link) {
            ASSERT_EQ(symlink(target.c_str(), record_path().c_str()), 0);
        } else {
            test_support::write_file(record_path(), std::string(5000, '\xee'));
            ASSERT_EQ(chmod(record_path().c_str(), 0600), 0);
        }
        test_support::run_result result = run_unitrec("\n\n\n\n");
        EXPECT_EQ(result.status, 0) << result.out;
        std::optional<struct stat> st = record_status();
        ASSERT_TRUE(st);
        EXPECT_TRUE(S_ISREG(st->st_mode)) << "still a link";
        EXPECT_EQ(st->st_mode & 07777, 0644u);
        EXPECT_TRUE(test_support::same_bytes(test_support::read_file(record_path()), record_image()));
        EXPECT_EQ(test_support::read_file(target), target_bytes);
        ASSERT_EQ(unlink(record_path().c_str()), 0);
    }
}

// --help and --version as the first argument answer before a prompt and before
// anything is opened: the double is not told where /tmp is, so creating the
// record there would end the run with its refusal (status 125). Later they
// are ignored like any other argument.
TEST_F(unitrec_run, help_and_version_only_as_the_first_argument)
{
    const std::string usage = "Usage: unitrec\n"
                              "       unitrec --help | --version\n"
                              "Asks twice for the SKU and serial number; writes /tmp/serial_number.zelflash.\n";
    const std::string version = "unitrec " EPD_VERSION "\n";
    const struct {
        std::vector<std::string> args;
        std::string out;
        bool writes; // a normal run: prompts, and the record written
    } cases[] = {
        {{"--help"}, usage, false},
        {{"--help", "--version"}, usage, false},
        {{"--version"}, version, false},
        {{"--version", "extra"}, version, false},
        {{"extra", "--help"}, PROMPTS, true},
        {{"-h"}, PROMPTS, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        test_support::run_options options;
        options.input = "A\nA\nS\nS\n";
        options.env["DEVNODE_LOG"] = _dir.file("log");
        if (c.writes)
            options.env["DEVNODE_TMP"] = _dir.path();
        test_support::run_result result = test_support::run_with_devnode(UNITREC_PATH, c.args, options);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, "");
        if (c.writes) {
            ASSERT_TRUE(record_status()) << "no record file";
            EXPECT_TRUE(test_support::same_bytes(test_support::read_file(record_path()), record_image("A", "S")));
            ASSERT_EQ(unlink(record_path().c_str()), 0);
        } else {
            EXPECT_FALSE(record_status()) << "a record file was written";
            EXPECT_FALSE(test_support::file_exists(_dir.file("log"))) << test_support::read_file(_dir.file("log"));
        }
        (void)unlink(_dir.file("log").c_str());
    }
}

} // namespace
