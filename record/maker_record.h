// The maker data record: a fixed 4228-byte little-endian image holding a
// magic number, a free area and a table of 32 named entries (among them the
// unit's SKU and serial number). Every field is a byte array, so an object of
// MakerRecord is the file and flash image itself on any host, whatever its
// word size or byte order; multi-byte numbers go through get_le32/put_le32.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

// Record layout.
inline constexpr std::size_t RECORD_SIZE = 4228;
inline constexpr std::uint32_t RECORD_MAGIC = 0xBAADF010; // bytes 10 F0 AD BA
inline constexpr std::size_t RECORD_MAGIC_SIZE = 4;
inline constexpr std::size_t RECORD_FREE_OFFSET = 4;
inline constexpr std::size_t RECORD_FREE_SIZE = 1024;
inline constexpr std::size_t RECORD_ENTRIES_OFFSET = 1028;
inline constexpr std::size_t RECORD_ENTRY_COUNT = 32;
inline constexpr std::size_t RECORD_ENTRY_SIZE = 100;

// Entry layout.
inline constexpr std::size_t ENTRY_NAME_SIZE = 32;
inline constexpr std::size_t ENTRY_TYPE_OFFSET = 32;
inline constexpr std::size_t ENTRY_VALUE_OFFSET = 36;
inline constexpr std::size_t ENTRY_VALUE_SIZE = 64;
inline constexpr std::size_t ENTRY_TEXT_MAX = ENTRY_VALUE_SIZE - 1; // room for the NUL

// Entry types. Only "free" and "text" are interpreted by the tools.
inline constexpr std::uint32_t ENTRY_TYPE_FREE = 0;
inline constexpr std::uint32_t ENTRY_TYPE_NUMBER = 1;
inline constexpr std::uint32_t ENTRY_TYPE_HEX_NUMBER = 2;
inline constexpr std::uint32_t ENTRY_TYPE_TEXT = 4;
inline constexpr std::uint32_t ENTRY_TYPE_SHOW_ALL = 7;
inline constexpr std::uint32_t ENTRY_TYPE_SAVE_ALL = 8;

// Placement in the serial flash: the maker data sector holds 8 blocks of
// 8192 bytes, each either erased (first two bytes 0xFF) or starting with a
// record.
inline constexpr std::size_t MAKER_SECTOR_SIZE = 65536;
inline constexpr std::size_t MAKER_BLOCK_SIZE = 8192;
inline constexpr std::size_t MAKER_BLOCK_COUNT = 8;
static_assert(MAKER_BLOCK_SIZE * MAKER_BLOCK_COUNT == MAKER_SECTOR_SIZE);
static_assert(RECORD_SIZE <= MAKER_BLOCK_SIZE);

struct RecordEntry {
    char name[ENTRY_NAME_SIZE];        // NUL-terminated, NUL-padded
    std::uint8_t type[4];              // little-endian 32-bit
    std::uint8_t value[ENTRY_VALUE_SIZE];
};

struct MakerRecord {
    std::uint8_t magic[RECORD_MAGIC_SIZE]; // little-endian 32-bit
    std::uint8_t free_area[RECORD_FREE_SIZE];
    RecordEntry entries[RECORD_ENTRY_COUNT];
};

static_assert(std::is_standard_layout_v<RecordEntry> && std::is_trivially_copyable_v<RecordEntry>);
static_assert(std::is_standard_layout_v<MakerRecord> && std::is_trivially_copyable_v<MakerRecord>);
static_assert(alignof(RecordEntry) == 1 && alignof(MakerRecord) == 1);
static_assert(sizeof(RecordEntry) == RECORD_ENTRY_SIZE);
static_assert(offsetof(RecordEntry, name) == 0);
static_assert(offsetof(RecordEntry, type) == ENTRY_TYPE_OFFSET);
static_assert(offsetof(RecordEntry, value) == ENTRY_VALUE_OFFSET);
static_assert(sizeof(MakerRecord) == RECORD_SIZE);
static_assert(offsetof(MakerRecord, magic) == 0);
static_assert(offsetof(MakerRecord, free_area) == RECORD_FREE_OFFSET);
static_assert(offsetof(MakerRecord, entries) == RECORD_ENTRIES_OFFSET);
static_assert(RECORD_ENTRIES_OFFSET + RECORD_ENTRY_COUNT * RECORD_ENTRY_SIZE == RECORD_SIZE);

constexpr std::uint32_t get_le32(const std::uint8_t (&bytes)[4])
{
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

constexpr void put_le32(std::uint8_t (&bytes)[4], std::uint32_t value)
{
    for (auto &b : bytes) {
        b = static_cast<std::uint8_t>(value & 0xFF);
        value >>= 8;
    }
}

// The built-in template every new record starts from.
extern const MakerRecord nvramData;

// The entry named exactly `name`: slots are scanned from 0 upward and the
// first free slot (type 0) ends the table. nullptr when there is none.
const RecordEntry *find_entry(const MakerRecord &record, std::string_view name);
RecordEntry *find_entry(MakerRecord &record, std::string_view name);

// Replaces an entry's value with `text` followed by NULs; at most
// ENTRY_TEXT_MAX characters are kept.
void put_text(RecordEntry &entry, std::string_view text);
