// bench/results.md holds one section per benchmark, each led by its own
// "# " heading; a benchmark rewrites its section and keeps the others.
#pragma once

#include <string>

// Replaces the section whose first line is `section`'s first line, or adds
// it at the end; false (errno set, message printed) when the file cannot be
// read or written.
bool write_section(const char *path, const std::string &section);
