/*
 * Defines a constant maker record and looks entries up by name. find_entry scans the entries in
 * order and stops at the first free slot, so an entry placed after a free one is never found.
 * put_text replaces a text value, cutting it to ENTRY_TEXT_MAX bytes.
 */
#include "maker_record.h"

#include <algorithm>
#include <cstring>

// Numbers sit little-endian at the start of their fields; the rest is NULs.
constexpr MakerRecord nvramData = {
    {0x10, 0xF0, 0xAD, 0xBA},
    {'4', '2', '\n'},
    {
        {"KNOWN_QUANTITY", {ENTRY_TYPE_NUMBER}, {42}},
        {"HEX_QUANTITY", {ENTRY_TYPE_HEX_NUMBER}, {0x42}},
        {"SERIAL_NUMBER", {ENTRY_TYPE_TEXT}, {'n', 'o', 'n', 'e'}},
        {"SKU", {ENTRY_TYPE_TEXT}, {'2', '7', '0', '-', '4', '4', '8', '3', '0', '6', '2', '-', 'K', 'Q', 'D'}},
        {"SHOW_ALL", {ENTRY_TYPE_SHOW_ALL}, {}},
        {"SAVE_ALL", {ENTRY_TYPE_SAVE_ALL}, {}},
    },
};

// Checked while compiling, so get_le32 must be usable in a constant expression.
static_assert(get_le32(nvramData.magic) == RECORD_MAGIC);

namespace {

template <typename Record, typename Entry>
Entry *find_in(Record &record, std::string_view name)
{
    for (Entry &entry : record.entries) {
        if (get_le32(entry.type) == ENTRY_TYPE_FREE)
            return nullptr;
        // A name that fills all 32 bytes has no terminating NUL.
        std::string_view stored(entry.name, strnlen(entry.name, ENTRY_NAME_SIZE));
        if (stored == name)
            return &entry;
    }
    return nullptr;
}

} // namespace

const RecordEntry *find_entry(const MakerRecord &record, std::string_view name)
{
    // One template loop serves both overloads; this one gives pointers that cannot change the
    // record.
    return find_in<const MakerRecord, const RecordEntry>(record, name);
}

RecordEntry *find_entry(MakerRecord &record, std::string_view name)
{
    return find_in<MakerRecord, RecordEntry>(record, name);
}

void put_text(RecordEntry &entry, std::string_view text)
{
    std::size_t length = std::min(text.size(), ENTRY_TEXT_MAX);
    // Clearing first means a shorter text leaves no bytes of the previous value behind, and the
    // rest of the field stays NUL-filled.
    std::memset(entry.value, 0, sizeof entry.value);
    std::memcpy(entry.value, text.data(), length);
}
