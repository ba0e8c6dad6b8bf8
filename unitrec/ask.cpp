#include "ask.h"

#include <cstdio>
#include <cstring>

namespace {

enum class line_read { complete, too_long, end_of_input };

// Reads one line without its line end; a carriage return that ends the line
// belongs to the line end (serial terminals send CR LF). A line longer than
// LINE_MAX_CHARS is still read up to its end, so its rest never becomes the
// next answer. A last line without a line end counts as a line.
line_read read_line(std::FILE *in, std::string &line)
{
    line.clear();
    bool overflow = false;
    int c = std::getc(in);
    if (c == EOF)
        return line_read::end_of_input;
    for (; c != EOF && c != '\n'; c = std::getc(in)) {
        if (line.size() < LINE_MAX_CHARS)
            line.push_back(static_cast<char>(c));
        else
            overflow = true;
    }
    if (!overflow && !line.empty() && line.back() == '\r')
        line.pop_back();
    // The answer is a C string: it ends at an embedded NUL.
    line.resize(std::strlen(line.c_str()));
    return overflow || line.size() > ANSWER_MAX_CHARS ? line_read::too_long : line_read::complete;
}

line_read ask(const char *prompt, std::string &answer)
{
    std::fputs(prompt, stdout);
    std::fflush(stdout);
    return read_line(stdin, answer);
}

} // namespace

bool ask_pair(const char *prompt, const char *prompt_again, std::string &answer)
{
    for (;;) {
        std::string again;
        line_read result = ask(prompt, answer);
        if (result == line_read::complete)
            result = ask(prompt_again, again);
        if (result == line_read::end_of_input)
            return false;
        static_assert(ANSWER_MAX_CHARS == 63, "the message below gives the limit");
        if (result == line_read::too_long)
            std::puts("the answer is too long (at most 63 characters)");
        else if (answer == again)
            return true;
    }
}
