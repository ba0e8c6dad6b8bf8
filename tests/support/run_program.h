// Runs a built program as a child process and collects what it printed.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace test_support {

struct run_result {
    int status = -1;    // exit status, or 128 + signal number
    std::string out;    // standard output
    std::string err;    // standard error
};

struct run_options {
    std::map<std::string, std::string> env; // added to (or replacing in) the test's environment
    std::vector<std::string> unset_env;     // removed from it
    std::string input;                      // fed to standard input, then closed
    std::string cwd;                        // working directory; empty: unchanged
};

// In a cross build the program runs through the emulator the tests run in,
// and an LD_PRELOAD entry reaches it as QEMU_SET_ENV=LD_PRELOAD=...
run_result run(const std::string &program, const std::vector<std::string> &args,
               const run_options &options = {});

// A fresh empty directory below the build tree's temporary area, removed by
// the destructor.
class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;
    const std::string &path() const { return _path; }
    std::string file(const std::string &name) const { return _path + "/" + name; }

private:
    std::string _path;
};

std::string read_file(const std::string &path);
// The lines of a text, without their line ends.
std::vector<std::string> lines(const std::string &text);
void write_file(const std::string &path, const std::string &bytes);
bool file_exists(const std::string &path);

} // namespace test_support
