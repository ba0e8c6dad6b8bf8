// epdtool's modes and its command line, checked: what it asks for, or why it
// is refused.  Reading it prints nothing and ends nothing; main reports a
// refusal and runs the work of a good request.
//
// The modes are the rows of mode_table.cpp; `epdtool --help` prints them.
#pragma once

#include <cstdint>
#include <span>

struct request;

// What a mode takes after its word.  The words that stand for them in the
// help and usage texts are command_line.cpp's, one entry per kind.
enum class takes : std::uint8_t {
    flash_range,  // <address> <byte_count> <bin_file>
    power_word,   // "on" or "off", as typed
    nothing,      // no further word: a stray "--help" must not wipe
};

// One row a mode.  Adding a mode is adding a row (and its work); the help
// and usage texts are made from the rows, and the tests hold the manual
// pages, the completion, the README, the demo and their tables of runs
// against them.
struct mode_row {
    const char *word;
    takes arguments;
    // Between "<" and ">" at the start of its usage text: the word of the
    // mode, or the words of the modes that text has always named together
    // ("read/write").  A row's own, so that a new row changes no other
    // mode's text.
    const char *usage_words;
    const char *description;  // one line, for the help text
    void (*work)(const request &);

    // After "Usage: <program>  ", when the words after the mode word are
    // wrong: "<usage_words>", then the arguments the mode takes.
    const char *usage() const;
};

// Every mode, in the order in which the mode word is compared.  A command
// line without a mode word gets the usage text of the first.
extern const std::span<const mode_row> MODES;

enum class verdict {
    run,            // the request is good
    usage,          // the words after the mode word are wrong: its usage text
    invalid_mode,   // mode_word is no mode
    invalid_number, // bad_word is no address or byte count
    invalid_range,  // address and size are no range of the flash
};

struct request {
    verdict outcome = verdict::usage;
    const mode_row *mode = nullptr;    // the mode asked for (usage: the one whose text applies)
    const char *mode_word = nullptr;   // argv[1]
    const char *bad_word = nullptr;    // invalid_number: the word as typed
    std::int32_t address = 0;          // flash_range (also when refused as a range)
    std::int32_t size = 0;
    const char *path = nullptr;        // flash_range
    const char *power_word = nullptr;  // power_word: "on" or "off", as typed
    std::uint16_t power_value = 0;     // power_word: the panel power register value
};

// argv[0] is the program; argv[argc] need not be null.
request read_command_line(int argc, const char *const *argv);

// The help text: a line per mode from the table, then the number rule.
void print_help(const char *program);
