// Filling the record from the answers, on damaged copies of the template
// that the built-in one can never be: the two internal errors.
#include "fill_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

void unchanged(MakerRecord &) {}
// Type 0 in slot 0 makes fill_record refuse the record before it looks at the answers, even when
// both are empty.
void free_slot_0(MakerRecord &record) { put_le32(record.entries[0].type, 0); }
// The template's SKU entry sits in slot 3, so after this rename no entry is named "SKU".
void rename_sku(MakerRecord &record) { std::strcpy(record.entries[3].name, "SKU2"); }
// Slot 2 holds the serial number entry; "SERIAL" does not match the name "SERIAL_NUMBER".
void rename_serial_number(MakerRecord &record) { std::strcpy(record.entries[2].name, "SERIAL"); }

// These texts must match fill_record's byte for byte, because EXPECT_STREQ compares their
// contents.
constexpr const char NO_SKU[] = "internal error: cannot find SKU in structure!";
constexpr const char NO_SERIAL_NUMBER[] = "internal error: cannot find serial number in structure!";

TEST(unitrec_fill, missing_entries)
{
    const struct {
        const char *what;
        void (*damage)(MakerRecord &);
        const char *sku;
        const char *serial_number;
        const char *message; // nullptr: accepted
    } cases[] = {
        {"template, empty answers", unchanged, "", "", nullptr},
        {"slot 0 free, empty answers", free_slot_0, "", "", NO_SKU},
        {"slot 0 free, answers", free_slot_0, "K", "S", NO_SKU},
        {"no SKU entry, SKU given", rename_sku, "K", "", NO_SKU},
        {"no SKU entry, SKU empty", rename_sku, "", "S", nullptr},
        {"no serial number entry, serial number given", rename_serial_number, "K", "S", NO_SERIAL_NUMBER},
        {"no serial number entry, serial number empty", rename_serial_number, "K", "", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case damages its own copy, so nvramData stays the template for the next case.
        MakerRecord record = nvramData;
        c.damage(record);
        const char *message = fill_record(record, c.sku, c.serial_number);
        // When a message comes back where none is expected, it is printed with the failure.
        if (c.message == nullptr)
            EXPECT_EQ(message, nullptr) << message;
        else
            EXPECT_STREQ(message, c.message);
    }
}

} // namespace
