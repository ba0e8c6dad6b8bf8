// The built-in template checked byte by byte at the offsets of the record
// layout (written out here as plain numbers, not taken from the header), and
// the lookup of entries by name.
#include "byte_diff.h"
#include "maker_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Tests the built-in template `nvramData` against a record layout written out as numbers: a 4-byte
// magic stored lowest byte first, a 1024-byte free area, and 32 entries of 100 bytes each, each
// entry holding a 32-byte name, a 4-byte type and a 64-byte value. `image_of` copies a record's
// raw bytes into a string, and `padded` pads text with NULs, so whole fields can be compared. The
// tests also cover `get_le32` and `put_le32`, the `find_entry` lookup, and `put_text`.
std::string image_of(const MakerRecord &record)
{
    std::string bytes(sizeof record, '\0');
    std::memcpy(bytes.data(), &record, sizeof record);
    return bytes;
}

// The text must be no longer than size, since it is extended with NULs to exactly size bytes; for
// example, "42\n" padded to 1024 is 3 bytes of text followed by 1021 NULs.
std::string padded(const std::string &text, std::size_t size)
{
    return text + std::string(size - text.size(), '\0');
}

struct template_slot {
    const char *name;
    std::string type;  // the four bytes as stored
    std::string value; // the start of the value field; the rest must be NULs
};

// Row order is slot order, so row 0 is slot 0; slots past the last row must be all NULs. Each type
// is built with an explicit length of 4 because its literal holds NULs that would otherwise end
// the string early.
const template_slot TEMPLATE_SLOTS[] = {
    {"KNOWN_QUANTITY", {"\x01\0\0\0", 4}, "\x2a"},
    {"HEX_QUANTITY", {"\x02\0\0\0", 4}, "\x42"},
    {"SERIAL_NUMBER", {"\x04\0\0\0", 4}, "none"},
    {"SKU", {"\x04\0\0\0", 4}, "270-4483062-KQD"},
    {"SHOW_ALL", {"\x07\0\0\0", 4}, ""},
    {"SAVE_ALL", {"\x08\0\0\0", 4}, ""},
};

TEST(record_template, header_and_free_area)
{
    std::string image = image_of(nvramData);
    // Written lowest byte first, 0xBAADF010 is stored as the bytes 10 F0 AD BA.
    EXPECT_EQ(image.substr(0, 4), "\x10\xf0\xad\xba");
    EXPECT_EQ(get_le32(nvramData.magic), 0xBAADF010u);
    EXPECT_TRUE(test_support::same_bytes(image.substr(4, 1024), padded("42\n", 1024)));
}

TEST(record_template, every_slot_at_its_offset)
{
    std::string image = image_of(nvramData);
    for (std::size_t slot = 0; slot < 32; ++slot) {
        SCOPED_TRACE("slot " + std::to_string(slot));
        // Entries start after the 4-byte magic and the 1024-byte free area, so slot 3 begins at
        // 1028 + 300 = 1328 and its value field at 1364.
        std::string entry = image.substr(1028 + slot * 100, 100);
        if (slot >= std::size(TEMPLATE_SLOTS)) {
            EXPECT_TRUE(test_support::same_bytes(entry, std::string(100, '\0')));
            continue;
        }
        const template_slot &expected = TEMPLATE_SLOTS[slot];
        EXPECT_EQ(entry.substr(0, 32), padded(expected.name, 32));
        EXPECT_EQ(entry.substr(32, 4), expected.type);
        EXPECT_EQ(entry.substr(36, 64), padded(expected.value, 64));
    }
}

TEST(record_le32, byte_order_independent_of_the_host)
{
    const struct {
        std::uint32_t value;
        std::uint8_t bytes[4];
    } cases[] = {
        {0xBAADF010, {0x10, 0xF0, 0xAD, 0xBA}},
        {0x00000001, {0x01, 0x00, 0x00, 0x00}},
        {0x80000000, {0x00, 0x00, 0x00, 0x80}},
    };
    for (const auto &c : cases) {
        // Filled with 0xEE first, so any byte that put_le32 leaves unwritten shows up as a
        // mismatch.
        std::uint8_t stored[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        put_le32(stored, c.value);
        EXPECT_EQ(std::memcmp(stored, c.bytes, 4), 0) << std::hex << c.value;
        EXPECT_EQ(get_le32(c.bytes), c.value) << std::hex << c.value;
    }
}

TEST(record_lookup, finds_every_template_name_in_its_slot)
{
    // Lookup is checked on a copy as well as on the template, so the pointer it returns must point
    // into the record that was passed in.
    MakerRecord record = nvramData;
    for (std::size_t slot = 0; slot < std::size(TEMPLATE_SLOTS); ++slot) {
        const char *name = TEMPLATE_SLOTS[slot].name;
        EXPECT_EQ(find_entry(record, name), &record.entries[slot]) << name;
        EXPECT_EQ(find_entry(nvramData, name), &nvramData.entries[slot]) << name;
    }
}

TEST(record_lookup, matches_whole_names_only)
{
    // Each of these is a prefix, an extension, a trailing space, a case change or empty; none
    // matches a template name exactly.
    const char *near_misses[] = {"SKU_", "SK", "SERIAL", "SERIAL_NUMBER ", "sku", "", "MISSING"};
    for (const char *name : near_misses)
        EXPECT_EQ(find_entry(nvramData, name), nullptr) << '"' << name << '"';
}

// An entry after the first free slot is not part of the table: the same
// entry is found in slot 5 but not in slot 7, past the free slot 6.
TEST(record_lookup, first_free_slot_ends_the_table)
{
    const struct {
        std::size_t slot;
        bool found;
    } cases[] = {{5, true}, {7, false}, {31, false}};
    for (const auto &c : cases) {
        MakerRecord record = nvramData;
        RecordEntry &planted = record.entries[c.slot];
        // The whole entry is zeroed so nothing of the slot's earlier content remains; type 4 is
        // nonzero, which marks the slot as in use.
        std::memset(&planted, 0, sizeof planted);
        std::strcpy(planted.name, "PLANTED");
        put_le32(planted.type, 4);
        EXPECT_EQ(find_entry(record, "PLANTED"), c.found ? &planted : nullptr) << "slot " << c.slot;
    }

    MakerRecord record = nvramData;
    // A zero type makes slot 0 free, so SKU in slot 3 is no longer reachable.
    std::memset(record.entries[0].type, 0, 4);
    EXPECT_EQ(find_entry(record, "SKU"), nullptr) << "a free slot 0 leaves an empty table";
}

// A name filling all 32 bytes has no NUL; it is compared over those 32 bytes.
TEST(record_lookup, name_filling_the_whole_field)
{
    const std::string full(32, 'N');
    MakerRecord record = nvramData;
    std::memcpy(record.entries[5].name, full.data(), 32);
    EXPECT_EQ(find_entry(record, full), &record.entries[5]);
    // A name one byte longer or one byte shorter than the field must not match.
    EXPECT_EQ(find_entry(record, full + "N"), nullptr);
    EXPECT_EQ(find_entry(record, full.substr(0, 31)), nullptr);
}

TEST(record_text, replaces_the_whole_value)
{
    const struct {
        std::string text;
        std::string stored;
    } cases[] = {
        {"A1", "A1"},
        {"", ""},
        {std::string(63, 'x'), std::string(63, 'x')},
        {std::string(70, 'y'), std::string(63, 'y')},
    };
    // The 70-byte case shows that put_text keeps only 63 bytes, so the value field always ends in
    // at least one NUL.
    for (const auto &c : cases) {
        MakerRecord record = nvramData;
        put_text(record.entries[3], c.text);
        std::string expected = image_of(nvramData);
        // Only slot 3's value field, at offset 1364 and 64 bytes long, may differ from the
        // template.
        expected.replace(1028 + 3 * 100 + 36, 64, padded(c.stored, 64));
        EXPECT_TRUE(test_support::same_bytes(image_of(record), expected)) << '"' << c.text << '"';
    }
}

} // namespace
