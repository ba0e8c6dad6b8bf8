/*
 * Turns argv into a request. The mode word picks a row of MODES, and that row's argument kind
 * picks which check reads the remaining words. Each check fills request fields and returns a
 * verdict. ARGUMENT_WORDS gives the help and usage words for each kind and is indexed by the
 * kind's enum value, with a compile-time check holding its order to the enum's. print_help and
 * mode_row::usage build their texts from the same rows, so the help, the usage lines and the
 * parser all follow MODES.
 */
#include "command_line.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "epd_chip.h"
#include "flash_commands.h"
#include "parse_number.h"

namespace {

// The words that stand for a kind of arguments: in the help after the mode
// word, and in a usage text after the words of the modes; in the order of
// the kinds.
struct argument_words {
    takes kind;
    const char *synopsis;
    const char *usage;
};

// Indexed by kind_index, so entry k must describe the kind whose value is k.
constexpr argument_words ARGUMENT_WORDS[] = {
    {takes::flash_range, "<address> <byte_count> <bin_file>", " <address> <byte_count> <bin_file>"},
    {takes::power_word, "<on|off>", " <on:off>"},
    {takes::nothing, "", ""},
};

constexpr std::size_t kind_index(takes kind)
{
    return static_cast<std::size_t>(kind);
}

// Passes only if every entry k has kind k and nothing, the last enumerator, fills the last entry.
// That means one entry per kind, for example power_word, value 1, at index 1.
constexpr bool every_kind_in_order()
{
    for (std::size_t k = 0; k < std::size(ARGUMENT_WORDS); ++k) {
        if (kind_index(ARGUMENT_WORDS[k].kind) != k)
            return false;
    }
    return kind_index(takes::nothing) + 1 == std::size(ARGUMENT_WORDS);
}
static_assert(every_kind_in_order(), "ARGUMENT_WORDS holds every kind, in the order of the kinds");

// The flash takes 24-bit addresses: a range past them would wrap on the
// wire and overwrite the start of the flash.
bool is_flash_range(std::int32_t address, std::int32_t size)
{
    // Summed in 64 bits so address plus size cannot overflow int32. An address of 0x7FFFFFFF with
    // size 1 gives an end of 2^31, which is out of range instead of a negative wrap.
    const std::int64_t end = std::int64_t{address} + size;
    return address >= 0 && size >= 0 && end <= FLASH_ADDRESS_SPACE;
}

verdict read_flash_range(int argc, const char *const *argv, request &r)
{
    if (argc != 5)
        return verdict::usage;
    // Both words are checked before either is stored. On invalid_number, address and size stay 0,
    // and bad_word names the first bad word, the address before the byte count.
    for (const char *word : {argv[2], argv[3]}) {
        if (!parse_number(word)) {
            r.bad_word = word;
            return verdict::invalid_number;
        }
    }
    r.address = *parse_number(argv[2]);
    r.size = *parse_number(argv[3]);
    r.path = argv[4];
    // Address and size stay in the request even when refused, so a refusal can report them.
    return is_flash_range(r.address, r.size) ? verdict::run : verdict::invalid_range;
}

verdict read_power_word(int argc, const char *const *argv, request &r)
{
    if (argc != 3)
        return verdict::usage;
    // Only the exact lowercase words count. Any other word is a usage refusal, not an invalid
    // number.
    if (std::strcmp(argv[2], "on") == 0)
        r.power_value = PANEL_POWER_ON;
    else if (std::strcmp(argv[2], "off") == 0)
        r.power_value = PANEL_POWER_OFF;
    else
        return verdict::usage;
    r.power_word = argv[2];
    return verdict::run;
}

verdict read_arguments(int argc, const char *const *argv, request &r)
{
    switch (r.mode->arguments) {
    case takes::flash_range:
        return read_flash_range(argc, argv, r);
    case takes::power_word:
        return read_power_word(argc, argv, r);
    case takes::nothing:
        // Only the program and the mode word are allowed, so any extra word, such as a stray
        // "--help", is refused as usage.
        return argc == 2 ? verdict::run : verdict::usage;
    }
    // Reached only for a takes value outside the enumerators handled above.
    return verdict::usage;
}

} // namespace

const char *mode_row::usage() const
{
    // Made once from the rows, a text per row.
    static const auto texts = [] {
        std::vector<std::string> made;
        for (const mode_row &m : MODES)
            made.push_back(std::string("<") + m.usage_words + ">" + ARGUMENT_WORDS[kind_index(m.arguments)].usage);
        return made;
    }();
    // The row's index is its distance from the start of MODES, so the third row gets texts[2].
    // at() throws if this is not a row of MODES.
    return texts.at(static_cast<std::size_t>(std::distance(MODES.data(), this))).c_str();
}

void print_help(const char *program)
{
    std::printf("Usage: %s <mode> [arguments]\n\n", program);
    for (const mode_row &m : MODES) {
        char words[64];
        // Mode word and synopsis share a 64-byte buffer, so snprintf cuts longer text. They are
        // then padded to a 40-column field before the description.
        std::snprintf(words, sizeof words, "%s %s", m.word, ARGUMENT_WORDS[kind_index(m.arguments)].synopsis);
        std::printf("  %-40s %s\n", words, m.description);
    }
    std::printf("\nAn address or byte count is decimal digits, or 0x and hexadecimal digits.\n"
                "Every mode first resets the controller (about 15 s).\n");
}

request read_command_line(int argc, const char *const *argv)
{
    request r;
    // The defaults, the first row with outcome usage, make a missing mode word give the first
    // mode's usage text.
    r.mode = &MODES.front();
    if (argc < 2)
        return r;  // the first mode's usage
    r.mode_word = argv[1];
    for (const mode_row &m : MODES) {
        if (std::strcmp(argv[1], m.word) == 0) {
            r.mode = &m;
            r.outcome = read_arguments(argc, argv, r);
            return r;
        }
    }
    // mode stays the first row here. Only mode_word tells which word was refused.
    r.outcome = verdict::invalid_mode;
    return r;
}
