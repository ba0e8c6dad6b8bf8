/*
 * Writes the operator's answers into a copy of the template record by entry name, and returns a
 * fixed error text for each entry it cannot find.
 */
#include "fill_record.h"

const char *fill_record(MakerRecord &record, std::string_view sku, std::string_view serial_number)
{
    static constexpr const char NO_SKU[] = "internal error: cannot find SKU in structure!";
    static constexpr const char NO_SERIAL_NUMBER[] = "internal error: cannot find serial number in structure!";

    // Checked before the answers, so a record whose slot 0 is free is refused even when both
    // answers are empty.
    if (get_le32(record.entries[0].type) == ENTRY_TYPE_FREE)
        return NO_SKU;
    // An empty answer skips the lookup, so a missing entry is an error only when its value would
    // be written.
    if (!sku.empty()) {
        RecordEntry *entry = find_entry(record, "SKU");
        if (entry == nullptr)
            return NO_SKU;
        put_text(*entry, sku);
    }
    if (!serial_number.empty()) {
        RecordEntry *entry = find_entry(record, "SERIAL_NUMBER");
        if (entry == nullptr)
            return NO_SERIAL_NUMBER;
        put_text(*entry, serial_number);
    }
    return nullptr;
}
