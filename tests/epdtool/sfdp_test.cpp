// A part the parts table does not hold is sized by its Serial Flash
// Discoverable Parameters.  Real parts' tables (tests/data/sfdp, each with
// its part's size in index.tsv) are read as the parts answer them, and what
// cannot be trusted falls to the capacity code's rule with one line, never
// to a guessed size.
#include <gtest/gtest.h>

#include "e2e_support.h"
#include "flash_part.h"
#include "flash_parts_table.h"
#include "sfdp.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

using bytes = std::vector<std::uint8_t>;

// One MiB is 1 << 20 = 1,048,576 bytes; the expected sizes and bounds below are written as
// multiples of it.
constexpr std::int64_t MIB = 1 << 20;
// 16 MiB = 2^24 bytes, the most that 24-bit addresses reach. Each end-to-end image is truncated to
// this size, and expect_bounded_at writes an address equal to it in decimal rather than hex.
constexpr std::int64_t ADDRESS_SPACE = 16 * MIB;

// The whole file is taken as text and copied byte for byte; converting each char to uint8_t keeps
// bytes of 0x80 and above at their values.
bytes file_bytes(const std::string &path)
{
    const std::string text = test_support::read_file(path);
    return bytes(text.begin(), text.end());
}

// One row of index.tsv: the table's file name under SFDP_DIR, the part's name, and the part's size
// in bytes from the fourth column.
struct real_table {
    std::string file;
    std::string part;
    std::int64_t size;
};

// index.tsv: file, part, identification, size in bytes, source.
std::vector<real_table> real_tables()
{
    // SFDP_DIR comes from the build. If index.tsv is missing, no lines are read, and the test that
    // asserts a non-empty list fails.
    std::ifstream in(std::string(SFDP_DIR) + "/index.tsv");
    std::string line;
    // The first line is a header row and is thrown away before any row is parsed.
    std::getline(in, line);
    std::vector<real_table> tables;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream s(line);
        // The fields are split on tabs only, so a part name with spaces stays one field.
        for (std::string field; std::getline(s, field, '\t');)
            fields.push_back(field);
        // A short row fails the test but is skipped, so the remaining tables are still checked.
        if (fields.size() < 4) {
            ADD_FAILURE() << "an index line without its fields: " << line;
            continue;
        }
        // Only the file, the part and the size are kept. The identification and source columns are
        // not used here.
        tables.push_back({fields[0], fields[1], std::stoll(fields[3])});
    }
    return tables;
}

// The parser on bytes in memory, 0xFF past their end, with every read kept.
struct recorded {
    // What sfdp_read_density returned: an outcome, a size when the outcome is size, and a reason
    // when it is not trusted.
    sfdp_density density;
    // Each read request in order, as (address, length), so a test can check where the last header
    // read landed.
    std::vector<std::pair<std::uint32_t, std::size_t>> reads;
    // The sum of all requested lengths, which the tests use to bound how much of the table the
    // parser asks for.
    std::size_t bytes_read = 0;
};

recorded parse(const bytes &space)
{
    recorded r;
    // The reader records each request before it fills the buffer, so even a request wholly past
    // the image is counted.
    const sfdp_reader read = [&](std::uint32_t address, std::span<char> out) {
        r.reads.emplace_back(address, out.size());
        r.bytes_read += out.size();
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = static_cast<char>(address + i < space.size() ? space[address + i] : 0xFF);
    };
    // The parser gets every byte it sees through this reader; it has no other view of the image.
    r.density = sfdp_read_density(read);
    return r;
}

// Writes the word little-endian, so byte i holds bits 8i to 8i+7. For example, 0x0FFFFFFF becomes
// FF FF FF 0F.
void put_dword(bytes &b, std::size_t at, std::uint32_t word)
{
    // Grows the image with 0xFF when the word lands past its end, as the write at 0xFFFC does. The
    // gap between reads like unanswered flash.
    if (b.size() < at + 4)
        b.resize(at + 4, 0xFF);
    for (unsigned i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(word >> (8 * i));
}

TEST(sfdp, each_real_table_gives_its_parts_size_reading_no_more_than_it_needs)
{
    const std::vector<real_table> tables = real_tables();
    // Without this check, an empty index would let the loop pass without testing anything.
    ASSERT_FALSE(tables.empty());
    for (const real_table &t : tables) {
        SCOPED_TRACE(t.file);
        const bytes space = file_bytes(std::string(SFDP_DIR) + "/" + t.file);
        const recorded r = parse(space);
        // The reason is printed only on failure, and a null reason is replaced by an empty string
        // so the stream is never handed null.
        EXPECT_EQ(r.density.result, sfdp_density::outcome::size) << (r.density.why ? r.density.why : "");
        EXPECT_EQ(r.density.size, t.size);
        // The header, the basic table's parameter header (the first in each
        // of these) and its density word.
        EXPECT_LE(r.bytes_read, 8u + 8u + 4u);
    }
}

// Variants of one real table (a W25Q80BL's, 1 MiB: revision 1.5 header,
// basic table at 0x80), each as the parser must take it.
TEST(sfdp, variants_of_a_real_table_are_believed_or_fall_to_the_rule)
{
    // The table's density word sits at 0x84 to 0x87, just past the basic table's start at 0x80.
    // The size check makes sure those bytes come from the file, not from the 0xFF padding.
    const bytes real = file_bytes(std::string(SFDP_DIR) + "/w25q80bl.bin");
    ASSERT_GE(real.size(), 0x90u);
    using edit = void (*)(bytes &);
    // Every field is checked for every case: size is 0 unless the outcome is size, and why is null
    // unless the outcome is untrusted.
    const struct {
        const char *name;
        edit change;
        sfdp_density::outcome result;
        std::int64_t size;        // for a size
        const char *why;          // for untrusted
    } CASES[] = {
        {"as the part answers it", [](bytes &) {}, sfdp_density::outcome::size, MIB, nullptr},
        {"an access byte other than 0xFF", [](bytes &b) { b[7] = 0x00; }, sfdp_density::outcome::size, MIB, nullptr},
        {"the basic table second, after a vendor table",
         [](bytes &b) {
             // Moves the basic table's parameter header from offset 8 to offset 16. This frees the
             // first slot for a vendor header that points at 0xC0 and is four DWORDs long.
             std::copy(b.begin() + 8, b.begin() + 16, b.begin() + 16);
             const std::uint8_t vendor[] = {0xEF, 0x00, 0x01, 0x04, 0xC0, 0x00, 0x00, 0xFF};
             std::copy(std::begin(vendor), std::end(vendor), b.begin() + 8);
             // Byte 6 counts the parameter headers less one, so 1 means two headers and the moved
             // basic header at 16 is reached.
             b[6] = 1;
         },
         sfdp_density::outcome::size, MIB, nullptr},
        {"the basic table past the count of headers",
         [](bytes &b) {
             std::copy(b.begin() + 8, b.begin() + 16, b.begin() + 16);
             const std::uint8_t vendor[] = {0xEF, 0x00, 0x01, 0x04, 0xC0, 0x00, 0x00, 0xFF};
             std::copy(std::begin(vendor), std::end(vendor), b.begin() + 8);
             // A count byte of 0 means only the vendor header at 8 is read. The basic header at 16
             // lies past the count, so the parser must not find it.
             b[6] = 0;
         },
         sfdp_density::outcome::untrusted, 0, "no basic parameter table"},
        {"more than 16 MiB, bits less one", [](bytes &b) { put_dword(b, 0x84, 0x0FFFFFFF); },
         sfdp_density::outcome::size, 32 * MIB, nullptr},
        {"the 2^N form", [](bytes &b) { put_dword(b, 0x84, 0x80000000u | 35); }, sfdp_density::outcome::size,
         std::int64_t{1} << 32, nullptr},
        {"the 2^N form past any part", [](bytes &b) { put_dword(b, 0x84, 0xFFFFFFFFu); },
         sfdp_density::outcome::untrusted, 0, "a density past any part"},
        {"a density of zero", [](bytes &b) { put_dword(b, 0x84, 0); }, sfdp_density::outcome::untrusted, 0,
         "a density of zero"},
        {"a density not in whole bytes", [](bytes &b) { put_dword(b, 0x84, 0x0001FFFE); },
         sfdp_density::outcome::untrusted, 0, "a density not in whole bytes"},
        {"a bad signature", [](bytes &b) { b[3] = 'Q'; }, sfdp_density::outcome::untrusted, 0, "a bad signature"},
        {"no answer: 0xFF", [](bytes &b) { std::fill(b.begin(), b.end(), 0xFF); }, sfdp_density::outcome::none, 0,
         nullptr},
        {"no answer: 0x00", [](bytes &b) { std::fill(b.begin(), b.end(), 0x00); }, sfdp_density::outcome::none, 0,
         nullptr},
        {"another major revision", [](bytes &b) { b[5] = 2; }, sfdp_density::outcome::untrusted, 0,
         "an unknown major revision"},
        {"a basic table of one DWORD", [](bytes &b) { b[11] = 1; }, sfdp_density::outcome::untrusted, 0,
         "a basic table shorter than its density word"},
        {"a pointer past 64 KiB", [](bytes &b) { b[12] = 0xFC; b[13] = 0xFF; b[14] = 0x00; },
         sfdp_density::outcome::untrusted, 0, "a pointer past 64 KiB"},
        {"a pointer whose density word ends at 64 KiB",
         [](bytes &b) {
             // The pointer 0x00FFF8 puts the density word at 0xFFFC to 0xFFFF, ending exactly at
             // 64 KiB, which is accepted. The nearby 64 KiB case uses 0xFFFC, whose word would end
             // at 0x10000, and is refused. The word 0x007FFFFF is 8 Mibit less one, which is 1
             // MiB.
             b[12] = 0xF8; b[13] = 0xFF; b[14] = 0x00;
             put_dword(b, 0xFFFC, 0x007FFFFF);
         },
         sfdp_density::outcome::size, MIB, nullptr},
    };
    // Each case edits a fresh copy of the real table, so no edit carries over into the next case.
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.name);
        bytes space = real;
        c.change(space);
        const recorded r = parse(space);
        EXPECT_EQ(r.density.result, c.result) << (r.density.why ? r.density.why : "");
        EXPECT_EQ(r.density.size, c.size);
        EXPECT_STREQ(r.density.why, c.why);
        // 28 bytes: the header, up to two parameter headers (as in the vendor-first variants) and
        // the density word.
        EXPECT_LE(r.bytes_read, 8u + 2 * 8u + 4u);
    }
}

// A count of 256 headers, none of them the basic table's: the headers are
// read up to the count and no further.
TEST(sfdp, the_headers_are_read_up_to_their_count)
{
    // The image has room for a header and 257 parameter headers: 8 + 257 × 8 = 2064 bytes.
    bytes space(8 + 257 * 8, 0xFF);
    // The count byte 0xFF means 256 headers, the most one byte can count.
    const std::uint8_t header[] = {'S', 'F', 'D', 'P', 0x06, 0x01, 0xFF, 0xFF};
    std::copy(std::begin(header), std::end(header), space.begin());
    for (std::size_t at = 8; at < space.size(); at += 8) {
        // Every slot first gets a vendor header, so none of the 256 counted headers is the basic
        // table's.
        const std::uint8_t vendor[] = {0xC2, 0x00, 0x01, 0x04, 0x00, 0x01, 0x00, 0xFF};
        std::copy(std::begin(vendor), std::end(vendor), space.begin() + static_cast<std::ptrdiff_t>(at));
    }
    const std::uint8_t basic_past_the_count[] = {0x00, 0x00, 0x01, 0x09, 0x30, 0x00, 0x00, 0xFF};
    // The basic table's header goes in the 257th slot, one past the count, where a parser that
    // over-reads would find it.
    std::copy(std::begin(basic_past_the_count), std::end(basic_past_the_count), space.end() - 8);
    const recorded r = parse(space);
    EXPECT_EQ(r.density.result, sfdp_density::outcome::untrusted);
    EXPECT_STREQ(r.density.why, "no basic parameter table");
    // The header plus exactly 256 parameter headers: 8 + 2048 = 2056 bytes.
    EXPECT_EQ(r.bytes_read, 8u + 256u * 8u);
    // The last read is the 256th header, at 8 + 255 × 8 = 2048, never the slot at 2056.
    EXPECT_EQ(r.reads.back().first, 8u + 255u * 8u);
}

// -- end to end: the model answers a file of raw bytes (EPDSIM_FLASH_SFDP) --

// An identification the parts table does not hold, and that the rule of
// its maker's capacity codes sizes at 2 MiB.
constexpr const char *UNLISTED_ID = "0xef5515";
// The same identification as UNLISTED_ID, as a number for the parts-table lookup in
// SetUpTestSuite.
constexpr std::uint32_t UNLISTED_CODE = 0xEF5515;
// One whose maker has no rule.
constexpr const char *UNLISTED_NO_RULE_ID = "0xc2aa00";
// The numeric form of UNLISTED_NO_RULE_ID, used for the same lookup.
constexpr std::uint32_t UNLISTED_NO_RULE_CODE = 0xC2AA00;

// Formats "0x" plus at least `digits` lowercase hex digits, padded with zeros. For example,
// hex(0x70000, 6) gives "0x070000" and hex(0x1ffff0) gives "0x1ffff0". 24 characters fit "0x",
// sixteen digits and the terminator.
std::string hex(std::int64_t value, int digits = 1)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llx", digits, static_cast<long long>(value));
    return text;
}

// Two separate runs of the tool, one just inside the size the driver settled on and one just past
// it.
struct sized_run {
    e2e::run_result last;  // a read of the last 16 bytes of the reachable size
    e2e::run_result past;  // and of the 16 past it
};

// The image is 16 MiB, the most the model holds, so that only the driver's
// bound stops a read.
class sfdp_run : public ::testing::Test {
protected:
    // If either identification were in the parts table, the driver would size the part from the
    // table and the SFDP path would go untested. Each test depends on this, so it is checked once
    // for the suite.
    static void SetUpTestSuite()
    {
        ASSERT_EQ(find_flash_part_row(UNLISTED_CODE), nullptr);
        ASSERT_EQ(find_flash_part_row(UNLISTED_NO_RULE_CODE), nullptr);
    }
    void SetUp() override
    {
        // An empty file truncated to 16 MiB gives each test a fresh image of zeros at the size the
        // model is told.
        test_support::write_file(_device.image_path(), "");
        ASSERT_EQ(::truncate(_device.image_path().c_str(), ADDRESS_SPACE), 0);
    }
    // Runs the simulated tool in the device's directory with the chosen identification and SFDP
    // file. The model's flash is 0x1000000, which equals ADDRESS_SPACE.
    e2e::run_result run(const std::vector<std::string> &args, const std::string &id, const std::string &sfdp,
                        const std::string &trace = "")
    {
        test_support::run_options options;
        options.cwd = _device.dir();
        options.env = {{"EPDSIM_FLASH", _device.image_path()}, {"EPDSIM_FLASH_ID", id},
                       {"EPDSIM_FLASH_SIZE", "0x1000000"}, {"EPDSIM_FLASH_SFDP", sfdp}};
        if (!trace.empty())
            options.env["EPDSIM_TRACE"] = trace;
        // These variables are removed so that faults, busy timing, reports or a product setting
        // left in the caller's environment cannot change what the model answers.
        options.unset_env = {"EPDSIM_FLASH_PART", "EPDSIM_FAULTS", "EPDSIM_BUSY", "EPDSIM_VCD", "EPDSIM_REPORT",
                             "EPDSIM_WINDOW", "EPDSIM_REALTIME", "EPDSIM_TRACE_EVENTS", "EPDSIM_PRODUCT"};
        // EPDSIM_TRACE is removed only when no trace was asked for. Otherwise the value set above
        // is kept.
        if (trace.empty())
            options.unset_env.push_back("EPDSIM_TRACE");
        return test_support::run(EPDTOOL_SIM, args, options);
    }
    // The first read covers the 16 bytes ending at `end`. The second starts at `end` and must be
    // refused, which shows the driver took `end` as the part's size.
    sized_run reads_at(std::int64_t end, const std::string &id, const std::string &sfdp)
    {
        return {run({"read", hex(end - 16), "16", "last.bin"}, id, sfdp),
                run({"read", hex(end), "16", "past.bin"}, id, sfdp)};
    }
    std::string file(const std::string &name) const { return _device.file(name); }

private:
    e2e::sim_device _device;
};

// The first read must succeed. The second must fail with exit status 1 and the range error, and it
// must never reach the flash read's progress line.
void expect_bounded_at(const sized_run &r, std::int64_t end)
{
    EXPECT_EQ(r.last.status, 0) << r.last.err;
    EXPECT_EQ(r.past.status, 1) << r.past.out;
    // For example, a 2 MiB end is expected as "0x200000", while a 16 MiB end is expected as
    // "16777216".
    const std::string address = end == ADDRESS_SPACE ? std::to_string(end) : hex(end, 6);
    EXPECT_NE(r.past.err.find("!!! ERROR: invalid range (address=" + address + ", byte_count=16)"),
              std::string::npos)
        << r.past.err;
    EXPECT_EQ(r.past.out.find("... reading the serial flash memory"), std::string::npos) << r.past.out;
}

// Whole mebibytes are written in MiB, and anything else in KiB by shifting right 10. For example,
// 33554432 gives "32 MiB" and 524288 gives "512 KiB".
std::string size_words(std::int64_t size)
{
    return size % MIB == 0 ? std::to_string(size / MIB) + " MiB" : std::to_string(size >> 10) + " KiB";
}

TEST_F(sfdp_run, each_real_table_bounds_a_part_the_table_does_not_hold)
{
    for (const real_table &t : real_tables()) {
        SCOPED_TRACE(t.file);
        const std::string path = std::string(SFDP_DIR) + "/" + t.file;
        // A part larger than 16 MiB can only be reached up to 16 MiB, so that is where its read
        // must be refused.
        const std::int64_t reachable = std::min(t.size, ADDRESS_SPACE);
        // The identification whose maker has no capacity rule, so only the SFDP can give the size
        // that is checked here.
        const sized_run r = reads_at(reachable, UNLISTED_NO_RULE_ID, path);
        expect_bounded_at(r, reachable);
        std::string line = "... flash of " + size_words(t.size) + " by its SFDP (0xc2aa00), not in the parts table";
        // For example, a 32 MiB table's line goes on to say that 24-bit addresses reach only its
        // first 16 MiB.
        if (t.size > ADDRESS_SPACE)
            line += "; 24-bit addresses reach its first 16 MiB";
        EXPECT_NE(r.last.out.find("\n" + line + "\n"), std::string::npos) << r.last.out;
    }
}

TEST_F(sfdp_run, the_read_is_three_frames_of_the_bytes_it_needs)
{
    const std::string trace = file("trace.txt");
    const auto r = run({"read", "0", "16", "out.bin"}, UNLISTED_NO_RULE_ID,
                       std::string(SFDP_DIR) + "/w25q80bl.bin", trace);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> sfdp_frames;
    for (const std::string &line : test_support::lines(test_support::read_file(trace))) {
        // Keeps only the frames with opcode 0x5a, starting each kept line at "flash " so the
        // prefix before it does not matter.
        if (line.find(" flash 0x5a ") != std::string::npos)
            sfdp_frames.push_back(line.substr(line.find("flash ")));
    }
    // The header at 0, the first parameter header at 8, and the density word at 0x84, which is the
    // basic table's pointer 0x80 plus 4. No other SFDP bytes are fetched.
    const std::vector<std::string> expected = {"flash 0x5a sfdp 0x000000 8", "flash 0x5a sfdp 0x000008 8",
                                               "flash 0x5a sfdp 0x000084 4"};
    EXPECT_EQ(sfdp_frames, expected);
}

// Tables that cannot be trusted: one line says why, and the size is the
// rule's (2 MiB for the Winbond code 0x15) or none, never a guess.
TEST_F(sfdp_run, a_table_not_trusted_falls_to_the_rule_with_one_line)
{
    // Each case patches bytes of the real table at an offset: the signature at 0, the density word
    // at 0x84, the length byte at 11, or the pointer at 12 to 14.
    const bytes real = file_bytes(std::string(SFDP_DIR) + "/w25q80bl.bin");
    const struct {
        const char *name;
        std::size_t at;
        std::vector<std::uint8_t> put;
        const char *why;
    } CASES[] = {
        {"bad signature", 0, {'S', 'F', 'D', 'Q'}, "a bad signature"},
        {"density of zero", 0x84, {0, 0, 0, 0}, "a density of zero"},
        {"pointer past 64 KiB", 12, {0x00, 0x00, 0x01}, "a pointer past 64 KiB"},
        {"short basic table", 11, {0x01}, "a basic table shorter than its density word"},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.name);
        bytes variant = real;
        // The pointer case writes 0x010000, whose density word would start past 64 KiB. The short
        // case sets the table's length to one DWORD, which ends before the density word.
        std::copy(c.put.begin(), c.put.end(), variant.begin() + static_cast<std::ptrdiff_t>(c.at));
        // The same file is rewritten for each case, so each run reads only that case's variant.
        const std::string path = file("variant.bin");
        test_support::write_file(path, std::string(variant.begin(), variant.end()));
        // UNLISTED_ID's maker has a capacity rule that gives 2 MiB, so the bound must fall at 2
        // MiB whatever the table says.
        const sized_run r = reads_at(2 * MIB, UNLISTED_ID, path);
        expect_bounded_at(r, 2 * MIB);
        const std::string line = std::string("... flash of 2 MiB by its capacity code (0xef5515), not in the parts "
                                             "table, SFDP not trusted (") + c.why + ")";
        EXPECT_NE(r.last.out.find("\n" + line + "\n"), std::string::npos) << r.last.out;
        // A maker without a rule: unknown, the 24-bit bound, and the wrap said.
        const auto unknown = run({"read", "0xfffff0", "16", "out.bin"}, UNLISTED_NO_RULE_ID, path);
        EXPECT_EQ(unknown.status, 0) << unknown.err;
        EXPECT_NE(unknown.out.find(std::string("\n... flash of unknown size (0xc2aa00), not in the parts table, SFDP "
                                               "not trusted (") + c.why +
                                   "): a range past its end wraps to its start\n"),
                  std::string::npos)
            << unknown.out;
    }
}

} // namespace
