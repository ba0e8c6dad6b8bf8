// A range is bounded by the size of the part the flash identifies itself
// as: on a smaller part a range past its end would wrap around and land on
// the controller's first sectors.  An identification that cannot be trusted
// leaves only the 24-bit bound.
#include <gtest/gtest.h>

#include "byte_diff.h"
#include "e2e_support.h"
#include "flash_part.h"
#include "flash_parts.h"
#include "flash_sfdp.h"

#include <algorithm>
#include <bit>
#include <map>
#include <tuple>
#include <span>
#include <vector>

namespace {

using e2e::bytes;

// `trusted` marks a part whose identification gives its size. For the other parts only the 24-bit
// address bound applies.
struct part {
    const char *name;
    std::uint32_t size;     // of the image
    const char *flash_id;   // EPDSIM_FLASH_ID, or "" for the part's own
    bool trusted;
};

// The last row keeps a 1 MiB image but answers 0xffffff, so its size is never known.
const part PARTS[] = {
    {"64KiB", 64u << 10, "", true},
    {"1MiB", 1u << 20, "", true},
    {"16MiB", 16u << 20, "", true},
    {"1MiB_unidentified", 1u << 20, "0xffffff", false},
};

// Ranges relative to the end of the part.
struct range {
    const char *name;
    std::int64_t from_end;  // address = size - from_end
    int count;
};

// On the 1 MiB part: "inside" reads or writes at 0xF8000. "ending_at_the_end" covers 0xFFFF0 to
// 0x100000, and "one_byte_past" ends at 0x100001. "wrapping_onto_sector_0" starts at 0x100000
// itself.
const range RANGES[] = {
    {"inside", 0x8000, 16},
    {"ending_at_the_end", 16, 16},
    {"one_byte_past", 16, 17},
    {"wrapping_onto_sector_0", 0, 16},
};

// Lowercase hex with a 0x prefix; 24 characters hold any 64-bit value.
std::string hex(std::int64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<long long>(value));
    return text;
}

// Runs every part against every range in both modes, 32 runs, each on a fresh device.
TEST(part_size, bounds_read_and_write)
{
    for (const part &p : PARTS) {
        for (const range &r : RANGES) {
            for (const char *mode : {"read", "write"}) {
                const std::string what = std::string(mode) + " " + r.name + " on " + p.name;
                // from_end never exceeds a part's size, so the address is never negative.
                const std::int64_t address = p.size - r.from_end;
                const std::int64_t end = address + r.count;
                const bool past_24_bits = end > 0x1000000;
                // On the 16 MiB part the wrapping range ends at 0x1000010 and is refused by the
                // 24-bit bound alone. On the unidentified part only that bound applies, so its
                // past-the-end ranges go through.
                const bool refused = past_24_bits || (p.trusted && end > p.size);

                e2e::sim_device device;
                const bytes before = e2e::sim_device::pattern(p.size);
                device.write_image(before);
                // The input file is written in both modes; a read names out.bin instead.
                const std::string data(static_cast<std::size_t>(r.count), '\x5a');
                test_support::write_file(device.file("in.bin"), data);
                e2e::sim_options options;
                options.flash_id = p.flash_id;
                const std::string file = device.file(std::string(mode) == "read" ? "out.bin" : "in.bin");
                const auto result = device.run({mode, hex(address), std::to_string(r.count), file}, options);

                if (refused) {
                    EXPECT_EQ(result.status, 1) << what;
                    EXPECT_NE(result.err.find("!!! ERROR: invalid range (address="), std::string::npos)
                        << what << "\n" << result.err;
                    EXPECT_TRUE(test_support::same_bytes(device.read_image(), before)) << what;
                    if (std::string(mode) == "read") {
                        // A refused read must not create its output file.
                        EXPECT_FALSE(test_support::file_exists(file)) << what;
                    }
                    // Only a refusal by the part's size is required to end flash access; a range
                    // past 24 bits is not checked for that line.
                    if (!past_24_bits) {
                        EXPECT_TRUE(result.out.ends_with("... ending sfm access\n")) << what << "\n" << result.out;
                    }
                    continue;
                }
                ASSERT_EQ(result.status, 0) << what << "\n" << result.err;
                // Inside the part, or (untrusted) wrapped around as the part does.
                const bytes after = device.read_image();
                bytes wanted = before;
                std::string dumped;
                for (int i = 0; i < r.count; ++i) {
                    // The mask assumes a power-of-two size. On the unidentified 1 MiB part, the
                    // byte at 0x100000 of one_byte_past lands at address 0.
                    const std::size_t at = static_cast<std::size_t>(address + i) & (p.size - 1);
                    dumped.push_back(static_cast<char>(before[at]));
                    wanted[at] = static_cast<std::uint8_t>(data[static_cast<std::size_t>(i)]);
                }
                if (std::string(mode) == "read") {
                    EXPECT_EQ(test_support::read_file(file), dumped) << what;
                    // A read leaves the image as it was, so the expectation is reset to the
                    // original.
                    wanted = before;
                }
                EXPECT_TRUE(test_support::same_bytes(after, wanted)) << what;
            }
        }
    }
}

TEST(part_size, refusal_names_the_range_and_the_part)
{
    e2e::sim_device device;
    device.write_image(e2e::sim_device::pattern());
    test_support::write_file(device.file("in.bin"), std::string(16, 'x'));
    const auto result = device.run({"write", "0x300000", "16", "in.bin"});  // 0x30000 was meant

    const std::string program = EPDTOOL_SIM;
    EXPECT_EQ(result.status, 1);
    // 0x300000 + 16 is past 0x100000, the 1 MiB that the default identification 0x202014 gives.
    EXPECT_EQ(result.err, program + ": [" + program +
                              "] !!! ERROR: invalid range (address=0x300000, byte_count=16): address + byte_count "
                              "must be at most 0x100000, the size of this flash (identification 0x202014)\n");
    EXPECT_TRUE(result.out.ends_with("... starting sfm access\n... sfm esig=0x14\n... flash M25P80, 1 MiB (0x202014)\n... ending sfm access\n"))
        << result.out;
}

TEST(part_size, bounds_the_maker_sector_of_each_product)
{
    for (const part &p : PARTS) {
        for (const e2e::product_case &product : e2e::PRODUCTS) {
            for (const char *mode : {"wipe_zel_data", "wipe_zel_sector"}) {
                const std::string what = std::string(mode) + " of " + product.name + " on " + p.name;
                // A product's sector is refused only on a trusted part, when sector + 0x10000
                // passes the size. For example, a sector at 0x30000 needs 0x40000 bytes, more than
                // the 64 KiB part's 0x10000.
                const bool refused = p.trusted && product.sector + 0x10000 > p.size;
                e2e::sim_device device;
                const bytes before = e2e::sim_device::pattern(p.size);
                device.write_image(before);
                e2e::sim_options options;
                options.product = product.code;
                options.flash_id = p.flash_id;
                const auto result = device.run({mode}, options);

                if (!refused) {
                    EXPECT_EQ(result.status, 0) << what << "\n" << result.err;
                    continue;
                }
                const std::string program = EPDTOOL_SIM;
                char message[200];
                // The model's default identification ends in log2 of the size: countr_zero gives
                // 16 (0x10) for 64 KiB, 20 (0x14) for 1 MiB and 24 (0x18) for 16 MiB. Only trusted
                // parts reach this message.
                std::snprintf(message, sizeof message,
                              "] !!! ERROR: the maker data sector (0x%06x) lies past the end of this flash "
                              "(0x%x bytes, identification 0x2020%02x)\n",
                              product.sector, p.size, static_cast<unsigned>(std::countr_zero(p.size)));
                EXPECT_EQ(result.status, 1) << what;
                EXPECT_EQ(result.err, program + ": [" + program + message) << what;
                EXPECT_TRUE(test_support::same_bytes(device.read_image(), before)) << what;
                // A refusal comes before any erase line is printed.
                EXPECT_EQ(result.out.find("... erasing"), std::string::npos) << what;
            }
        }
    }
}

// What the identification alone gives: the parts table's size, else the
// rule of the makers whose capacity codes follow it, else nothing.
TEST(part_size, the_identification_gives_the_size_by_the_table_or_the_rule)
{
    struct id_case {
        const char *what;
        flash_identification id;
        std::int64_t size;  // 0: unknown
    };
    // Table rows give sizes that a capacity code would not. The rule rows show Winbond-style codes
    // as 2^code bytes, so 0x15 is 2 MiB. Older Spansion codes are 2^(code+1) bytes, so 0x10 is 128
    // KiB and 0x17 is 16 MiB. A rule size under one 64 KiB sector or past 16 MiB gives 0.
    // Manufacturer codes carry odd parity, so even-parity bytes, 0x00, 0xFF and bare continuation
    // codes give 0.
    const id_case CASES[] = {
        {"table: M25P05-A", {0x20, 0x20, 0x10}, 64 << 10},
        {"table: M25P80", {0x20, 0x20, 0x14}, 1 << 20},
        {"table: W25Q128", {0xEF, 0x40, 0x18}, 16 << 20},
        {"table: a later Spansion part", {0x01, 0x20, 0x18}, 16 << 20},
        {"table: W77Q16JW, whose code says 4 MiB", {0xEF, 0x8A, 0x16}, 2 << 20},
        {"table: Intel, whose third byte is a device code", {0x89, 0x89, 0x11}, 2 << 20},
        {"table: AT25DF321, whose third byte is no size", {0x1F, 0x47, 0x00}, 4 << 20},
        {"table: the smallest of the AMIC parts behind a continuation code", {0x7F, 0x37, 0x20}, 64 << 10},
        {"table: PMC behind a continuation code", {0x7F, 0x9D, 0x13}, 1 << 20},
        {"table: above 16 MiB", {0xEF, 0x40, 0x19}, 32 << 20},
        // Not in the table: the rule, megabits for the older Spansion parts.
        {"rule: Spansion megabits, 1 Mbit", {0x01, 0x02, 0x10}, 128 << 10},
        {"rule: Spansion megabits, 2 Mbit", {0x01, 0x02, 0x11}, 256 << 10},
        {"rule: Spansion megabits, 128 Mbit", {0x01, 0x02, 0x17}, 16 << 20},
        {"rule: Spansion megabits past the 24-bit space", {0x01, 0x02, 0x18}, 0},
        {"rule: Winbond, 2^code bytes", {0xEF, 0x55, 0x15}, 2 << 20},
        {"rule: GigaDevice", {0xC8, 0x55, 0x10}, 64 << 10},
        {"rule: EON", {0x1C, 0x55, 0x18}, 16 << 20},
        {"rule: smaller than a sector", {0x20, 0x20, 0x0F}, 0},
        {"rule: past the 24-bit space", {0x20, 0x20, 0x19}, 0},
        // Makers whose codes do not follow it.
        {"Macronix, not in the table", {0xC2, 0x55, 0x15}, 0},
        {"Atmel, not in the table", {0x1F, 0x55, 0x15}, 0},
        {"a first-bank code behind a continuation code is another maker", {0x7F, 0xEF, 0x15}, 0},
        // Not a maker's code: even parity, a line nobody drives.
        {"even parity, a garbled answer", {0x5A, 0xA5, 0x11}, 0},
        {"even parity behind a continuation code", {0x7F, 0x5A, 0x15}, 0},
        {"continuation codes only", {0x7F, 0x7F, 0x7F}, 0},
        {"0xFF", {0xFF, 0x20, 0x14}, 0},
        {"0x00", {0x00, 0x20, 0x14}, 0},
        {"nothing answered", {0xFF, 0xFF, 0xFF}, 0},
    };
    for (const id_case &c : CASES) {
        // On failure the identification is printed as one hex code next to the case's description.
        EXPECT_EQ(flash_part_size(c.id), c.size) << c.what << std::hex << " 0x" << flash_identification_code(c.id);
    }
}

// The ranges a part of a size takes, and the maker sector that starts
// inside a part but does not fit in it.
TEST(part_size, a_range_fits_only_wholly_inside_the_part)
{
    // A part size of 0 means unknown, leaving only the 24-bit bound. There 0xFFFFF0 + 16 =
    // 0x1000000 fits and 17 bytes do not. An empty range at 0x100000 fits a 1 MiB part.
    const struct {
        std::int64_t address, size, part;
        bool fits;
    } CASES[] = {
        {0x30000, 0x10000, 0x40000, true},   {0x30000, 0x10000, 0x38000, false},
        {0x30000, 0x10000, 0x30000, false},  {0xFFFF0, 16, 0x100000, true},
        {0xFFFF0, 17, 0x100000, false},      {0x100000, 0, 0x100000, true},
        {0xFFFFF0, 16, 0, true},             {0xFFFFF0, 17, 0, false},
    };
    for (const auto &c : CASES) {
        EXPECT_EQ(fits_flash_part(c.address, c.size, c.part), c.fits)
            << std::hex << c.address << " + " << c.size << " in " << c.part;
    }
}

// The model's parts, each through the driver's identification: the size
// and command set its row gives, by the table (never the rule alone), and
// for a part that answers SFDP the same size from its parameters.
TEST(part_size, every_model_part_is_known_to_the_driver_at_its_size)
{
    for (const sim::flash_part &row : sim::flash_parts()) {
        SCOPED_TRACE(row.name);
        std::vector<std::pair<flash_identification, std::int64_t>> answers;
        // A row that takes any size is tried with codes 0x10 to 0x18, that is 64 KiB to 16 MiB,
        // each expected at 2^code bytes.
        if (row.any_size) {
            for (std::uint8_t code = 0x10; code <= 0x18; ++code)
                answers.push_back({{row.identification[0], row.identification[1], code}, std::int64_t{1} << code});
        } else {
            answers.push_back({{row.identification[0], row.identification[1], row.identification[2]}, row.size});
        }
        for (const auto &[id, size] : answers) {
            // The null second argument leaves SFDP out of the identification, so the size must
            // come from the table.
            const flash_part_info part = identify_flash_part(id, nullptr);
            EXPECT_EQ(part.source, flash_size_source::table) << std::hex << flash_identification_code(id);
            EXPECT_EQ(part.size, size) << std::hex << flash_identification_code(id);
            // Parts that need other program and erase commands must be exactly the rows marked
            // dataflash.
            EXPECT_EQ(takes_other_commands(part), row.dataflash);
        }
        if (row.answers_sfdp) {
            const std::vector<std::uint8_t> space = sim::sfdp_of_size(row.size);
            // Serves the model's SFDP bytes for the part's size and 0xFF past their end, as an
            // undriven bus reads.
            const sfdp_reader read = [&](std::uint32_t address, std::span<char> out) {
                for (std::size_t i = 0; i < out.size(); ++i)
                    out[i] = static_cast<char>(address + i < space.size() ? space[address + i] : 0xFF);
            };
            const sfdp_density density = sfdp_read_density(read);
            EXPECT_EQ(density.result, sfdp_density::outcome::size);
            EXPECT_EQ(density.size, row.size);
        }
    }
}

// The megabit rule of the older Spansion parts, end to end: a 512 KiB part
// takes a read up to its end and the Mirel maker sector.
TEST(part_size, an_older_spansion_part_is_taken_at_its_real_size)
{
    e2e::sim_device device;
    // Identification 0x010212 is the Spansion megabit rule at code 0x12, giving 2^19 = 512 KiB.
    // The read of 0x10000 bytes at 0x70000 ends exactly at 0x80000, and the wipe's sector at
    // 0x70000 fits.
    device.write_image(e2e::sim_device::pattern(512u << 10));
    e2e::sim_options options;
    options.flash_id = "0x010212";
    options.product = 0x4D;
    const auto read = device.run({"read", "0x70000", "0x10000", "out.bin"}, options);
    EXPECT_EQ(read.status, 0) << read.err;
    const auto wipe = device.run({"wipe_zel_sector"}, options);
    EXPECT_EQ(wipe.status, 0) << wipe.err;
}

// A run of epdtool-sim on an image of `size` bytes with these model
// variables; nothing else of the model's settings from the test's
// environment.
struct part_run {
    test_support::temp_dir dir;
    bytes image;

    explicit part_run(std::uint32_t size) : image(e2e::sim_device::pattern(size))
    {
        test_support::write_file(dir.file("flash.bin"), std::string(image.begin(), image.end()));
    }
    test_support::run_result run(const std::vector<std::string> &args,
                                 const std::map<std::string, std::string> &env, const std::string &trace = "") const
    {
        test_support::run_options options;
        options.cwd = dir.path();
        options.env = env;
        // The image path is always this run's own, whatever the caller's env says.
        options.env["EPDSIM_FLASH"] = dir.file("flash.bin");
        if (!trace.empty())
            options.env["EPDSIM_TRACE"] = trace;
        // Every model variable the caller did not set is removed from the child's environment, so
        // settings from the test's own environment cannot change the run.
        for (const char *name : {"EPDSIM_FLASH_PART", "EPDSIM_FLASH_ID", "EPDSIM_FLASH_SIZE", "EPDSIM_FLASH_SFDP",
                                 "EPDSIM_PRODUCT", "EPDSIM_FAULTS", "EPDSIM_BUSY", "EPDSIM_TRACE", "EPDSIM_VCD",
                                 "EPDSIM_REPORT", "EPDSIM_WINDOW", "EPDSIM_REALTIME", "EPDSIM_TRACE_EVENTS"}) {
            if (options.env.count(name) == 0)
                options.unset_env.push_back(name);
        }
        return test_support::run(EPDTOOL_SIM, args, options);
    }
    // True when flash.bin still holds exactly the bytes it was created with.
    bool unchanged() const
    {
        const std::string now = test_support::read_file(dir.file("flash.bin"));
        return test_support::same_bytes(bytes(now.begin(), now.end()), image);
    }
};

// The flash commands of a trace, "flash 0x.. word ...".
std::vector<std::string> flash_commands(const std::string &trace)
{
    std::vector<std::string> commands;
    for (const std::string &line : test_support::lines(trace)) {
        const std::size_t at = line.find(" flash 0x");
        if (at != std::string::npos)
            commands.push_back(line.substr(at + 1));
    }
    return commands;
}

// A DataFlash part programs and erases by other commands: the write and both
// wipes are refused after its identification, before a write enable, an
// erase or a program goes out; a read goes on.
TEST(part_size, a_dataflash_part_is_read_but_never_written_or_erased)
{
    const std::string program = EPDTOOL_SIM;
    const std::string refusal = "] !!! ERROR: this flash (AT45DB161D, identification 0x1f2600) is a DataFlash part, "
                                "which takes other commands to program and erase than this tool sends: nothing was "
                                "written or erased\n";
    const std::string line = "... flash AT45DB161D, 2 MiB (0x1f2600); a DataFlash part, which this tool only reads\n";
    const struct {
        const char *mode;
        std::vector<std::string> args;
        const char *product;
        const char *work;  // the mode's output before the identification line
        const char *after; // and after it
    } CASES[] = {
        {"write", {"write", "0x10000", "16", "in.bin"}, "0x4d", "... starting sfm access\n... sfm esig=0xff\n",
         "... ending sfm access\n"},
        {"wipe_zel_data", {"wipe_zel_data"}, "0x47",
         "... product detected: Tarn2\n... starting sfm access\n... sfm esig=0xff\n", "... ending sfm access\n"},
        {"wipe_zel_sector", {"wipe_zel_sector"}, "0x4d", "... product detected: Mirel\n", ""},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.mode);
        // A 2 MiB image, the size the AT45DB161D line reports.
        part_run device(2u << 20);
        test_support::write_file(device.dir.file("in.bin"), std::string(16, 'x'));
        const std::string trace = device.dir.file("trace.txt");
        const auto result =
            device.run(c.args, {{"EPDSIM_FLASH_PART", "at45db161d"}, {"EPDSIM_PRODUCT", c.product}}, trace);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, program + ": [" + program + refusal);
        EXPECT_TRUE(result.out.ends_with(std::string(c.work) + line + c.after)) << result.out;
        EXPECT_TRUE(device.unchanged());
        // Only the signature (0xab) and identification (0x9f) commands may reach the part.
        for (const std::string &command : flash_commands(test_support::read_file(trace))) {
            EXPECT_TRUE(command.starts_with("flash 0xab ") || command.starts_with("flash 0x9f ")) << command;
        }
    }
    part_run device(2u << 20);
    // The last 16 bytes, 0x1ffff0 to 0x200000, must be read and dumped unchanged.
    const auto read = device.run({"read", "0x1ffff0", "16", "out.bin"}, {{"EPDSIM_FLASH_PART", "at45db161d"}});
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_NE(read.out.find("\n" + line), std::string::npos) << read.out;
    const std::string dumped = test_support::read_file(device.dir.file("out.bin"));
    EXPECT_TRUE(test_support::same_bytes(bytes(dumped.begin(), dumped.end()),
                                         bytes(device.image.end() - 16, device.image.end())));
}

// A part whose parameters give 224 KiB: the Tarn2 maker sector (0x30000)
// starts inside it but ends past it, and is refused before anything is
// erased; the whole of the Mirel one lies past it.
TEST(part_size, a_maker_sector_that_starts_inside_the_part_but_does_not_fit_is_refused)
{
    // 224 KiB is 0x38000. The image is 512 KiB, but the size comes from the SFDP parameters, since
    // 0xc2aa00 is not in the table.
    constexpr std::uint32_t PART = 224u << 10;
    std::vector<std::uint8_t> parameters = sim::sfdp_of_size(PART);
    // Product 0x47 (Tarn2) has its sector at 0x30000, which ends at 0x40000, past 0x38000. Product
    // 0x4d (Mirel) has its sector at 0x70000, which starts past the part.
    for (const auto &[mode, product, sector] :
         {std::tuple{"wipe_zel_data", "0x47", 0x30000u}, std::tuple{"wipe_zel_sector", "0x47", 0x30000u},
          std::tuple{"wipe_zel_data", "0x4d", 0x70000u}}) {
        SCOPED_TRACE(std::string(mode) + " " + product);
        part_run device(512u << 10);
        const std::string sfdp = device.dir.file("sfdp.bin");
        test_support::write_file(sfdp, std::string(parameters.begin(), parameters.end()));
        const auto result = device.run({mode}, {{"EPDSIM_FLASH_ID", "0xc2aa00"}, {"EPDSIM_FLASH_SFDP", sfdp},
                                                {"EPDSIM_PRODUCT", product}});
        EXPECT_EQ(result.status, 1);
        char message[200];
        std::snprintf(message, sizeof message,
                      "] !!! ERROR: the maker data sector (0x%06x) lies past the end of this flash (0x38000 bytes, "
                      "identification 0xc2aa00)\n",
                      sector);
        const std::string program = EPDTOOL_SIM;
        EXPECT_EQ(result.err, program + ": [" + program + message);
        EXPECT_NE(result.out.find("\n... flash of 224 KiB by its SFDP (0xc2aa00), not in the parts table\n"),
                  std::string::npos)
            << result.out;
        EXPECT_EQ(result.out.find("... erasing"), std::string::npos) << result.out;
        EXPECT_TRUE(device.unchanged());
    }
}

// What the identification line says of a part nobody could size: its
// identification, why, and that a range past its end wraps.
TEST(part_size, an_unknown_part_is_named_with_the_wrap_it_leaves)
{
    const struct {
        const char *id;
        const char *line;
    } CASES[] = {
        {"0x5aa511", "... flash of unknown size (0x5aa511), not a maker's code: a range past its end wraps to its "
                     "start\n"},
        {"0xffffff", "... flash of unknown size (0xffffff), not a maker's code: a range past its end wraps to its "
                     "start\n"},
        {"0xc2aa00", "... flash of unknown size (0xc2aa00), not in the parts table, no SFDP: a range past its end "
                     "wraps to its start\n"},
        {"0xef5515", "... flash of 2 MiB by its capacity code (0xef5515), not in the parts table, no SFDP\n"},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.id);
        part_run device(1u << 20);
        const std::string trace = device.dir.file("trace.txt");
        const auto result = device.run({"read", "0", "16", "out.bin"}, {{"EPDSIM_FLASH_ID", c.id}}, trace);
        EXPECT_EQ(result.status, 0) << result.err;
        // The identification line must come directly after the signature line.
        EXPECT_NE(result.out.find("... sfm esig=0x14\n" + std::string(c.line)), std::string::npos) << result.out;
        // SFDP is asked only of a maker's part.
        const bool maker = std::string(c.line).find("not a maker's code") == std::string::npos;
        const std::vector<std::string> commands = flash_commands(test_support::read_file(trace));
        // 0x5a is the SFDP read command: exactly one must go out for a maker's part and none for
        // the others.
        EXPECT_EQ(std::count_if(commands.begin(), commands.end(),
                                [](const std::string &command) { return command.starts_with("flash 0x5a "); }),
                  maker ? 1 : 0);
    }
}

} // namespace
