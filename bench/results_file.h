// A results file holds one section per benchmark, each led by its own "# "
// heading; a benchmark rewrites its section and keeps the others.  The file
// is the one named on the command line, else results.md in the build tree's
// bench/ (bench/results.md in the source tree is rewritten only when named).
#pragma once

#include <string>

// Replaces the section whose first line is `section`'s first line, or adds
// it at the end; false (errno set, message printed) when the file cannot be
// read or written.
bool write_section(const char *path, const std::string &section);

// The results file of `argc`/`argv` (the program name and at most one
// argument); null, with a usage line printed, for more arguments.
const char *results_path(int argc, char **argv);
