/*
 * Rewrites one "# "-headed section of a markdown results file and picks that file's path from the
 * command line. write_section reads the whole file into memory, treating a missing file as empty.
 * It finds the section by its heading line, then either replaces it up to the next "# " heading or
 * appends it after a blank line, and writes the whole text back. Each benchmark's main calls
 * results_path first and later hands the path to write_section.
 */
#include "results_file.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

bool write_section(const char *path, const std::string &section)
{
    std::string text;
    {
        std::ifstream in(path);
        if (in) {
            std::ostringstream all;
            all << in.rdbuf();
            text = all.str();
        } else if (errno != ENOENT) {
            std::perror(path);
            return false;
        }
    }
    // The heading is the section's first line with its newline, such as "# Trace benchmark\n". It
    // must start the file or follow a newline to match.
    const std::string heading = section.substr(0, section.find('\n') + 1);
    std::size_t begin = text.starts_with(heading) ? 0 : text.find("\n" + heading);
    if (begin == std::string::npos) {
        if (!text.empty() && !text.ends_with("\n\n"))
            text += text.ends_with("\n") ? "\n" : "\n\n";
        text += section;
    } else {
        // find matched the newline before the heading, so step past it to keep that newline.
        begin += begin == 0 ? 0 : 1;
        std::size_t end = text.find("\n# ", begin);
        end = end == std::string::npos ? text.size() : end + 1;
        // The blank line that parts it from the next section stays.
        std::string replacement = section;
        if (end < text.size() && !replacement.ends_with("\n\n"))
            replacement += "\n";
        text.replace(begin, end - begin, replacement);
    }
    std::FILE *out = std::fopen(path, "w");
    if (out == nullptr || std::fputs(text.c_str(), out) < 0 || std::fclose(out) != 0) {
        std::perror(path);
        return false;
    }
    std::fprintf(stderr, "results written to %s\n", path);
    return true;
}

const char *results_path(int argc, char **argv)
{
    if (argc > 2) {
        std::fprintf(stderr, "usage: %s [results file, default %s]\n", argv[0], RESULTS_FILE);
        return nullptr;
    }
    return argc == 2 ? argv[1] : RESULTS_FILE;
}
