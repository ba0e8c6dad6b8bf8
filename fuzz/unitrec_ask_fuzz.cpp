// unitrec's answers: arbitrary bytes as standard input (through a pipe) to the
// two ask_pair calls unitrec makes, against a plain model of the rule.
//
// Properties: an accepted answer has at most 63 characters and no line end
// (nor the carriage return of a CR LF one) or NUL, and is the first pair of
// equal answers the model finds; input that ends first gives false, never a
// loop (libFuzzer's -timeout catches one).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdio_ext.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "ask.h"

namespace {

constexpr std::size_t PIPE_ROOM = 60000;  // below a pipe's 64 KiB: written at once

struct line {
    std::string text;
    bool too_long;
};

// Lines as an operator types them: up to a line end, a carriage return just
// before it dropped; a last line without one counts. Longer than 511
// characters (a final carriage return counted), or than 63 up to a NUL, is
// too long.
std::vector<line> lines_of(const std::string &input)
{
    std::vector<line> lines;
    std::size_t start = 0;
    while (start < input.size()) {
        std::size_t end = input.find('\n', start);
        if (end == std::string::npos)
            end = input.size();
        const std::string raw = input.substr(start, end - start);
        const std::string unended = !raw.empty() && raw.back() == '\r' ? raw.substr(0, raw.size() - 1) : raw;
        const std::string text = unended.substr(0, unended.find('\0'));
        lines.push_back({text, raw.size() > 511 || text.size() > 63});
        start = end + 1;
    }
    return lines;
}

// A pair is two acceptable lines in a row; a line too long starts a new pair.
std::optional<std::string> answer(const std::vector<line> &lines, std::size_t &next)
{
    while (next < lines.size()) {
        const line &first = lines[next++];
        if (first.too_long)
            continue;
        if (next == lines.size())
            return std::nullopt;
        const line &second = lines[next++];
        if (!second.too_long && first.text == second.text)
            return first.text;
    }
    return std::nullopt;
}

void feed_standard_input(const std::uint8_t *data, std::size_t size)
{
    int fds[2];
    if (pipe(fds) != 0 || (size > 0 && write(fds[1], data, size) != static_cast<ssize_t>(size)) ||
        close(fds[1]) != 0 || dup2(fds[0], STDIN_FILENO) < 0 || close(fds[0]) != 0) {
        std::perror("standard input");
        std::abort();
    }
    __fpurge(stdin);  // nothing left over from the previous input
    std::clearerr(stdin);
}

void check(bool ok, const char *what, const std::optional<std::string> &got, const std::optional<std::string> &wanted)
{
    if (ok)
        return;
    std::fprintf(stderr, "%s: got %s%s%s, the rule gives %s%s%s\n", what, got ? "\"" : "",
                 got ? got->c_str() : "end of input", got ? "\"" : "", wanted ? "\"" : "",
                 wanted ? wanted->c_str() : "end of input", wanted ? "\"" : "");
    std::abort();
}

std::optional<std::string> ask(const char *prompt, const char *again)
{
    std::string text;
    if (!ask_pair(prompt, again, text))
        return std::nullopt;
    return text;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Prompts and messages are not looked at.
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > PIPE_ROOM)
        return 0;
    feed_standard_input(data, size);
    const std::vector<line> lines = lines_of(std::string(reinterpret_cast<const char *>(data), size));
    std::size_t next = 0;
    const std::optional<std::string> sku_wanted = answer(lines, next);
    const std::optional<std::string> serial_wanted = sku_wanted ? answer(lines, next) : std::nullopt;

    const std::optional<std::string> sku = ask("SKU: ", "SKU again: ");
    check(sku == sku_wanted, "SKU", sku, sku_wanted);
    if (!sku)
        return 0;
    const std::optional<std::string> serial = ask("serial number: ", "serial number again: ");
    check(serial == serial_wanted, "serial number", serial, serial_wanted);
    for (const auto &a : {sku, serial}) {
        if (a && (a->size() > 63 || a->find_first_of(std::string("\n\0", 2)) != std::string::npos))
            check(false, "answer not a record text", a, std::nullopt);
    }
    return 0;
}
