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
    std::vector<int> closed_fds;            // standard descriptors it starts without, as `>&-` leaves them
    long long file_size_limit = -1;         // its RLIMIT_FSIZE in bytes, as `ulimit -f` sets it; -1: inherited
    std::string append_output_to;           // standard output appended to this file, as `>>` does; empty: a pipe
    std::string append_error_to;            // standard error appended to this file, as `2>>` does; empty: a pipe
    bool error_to_output = false;           // standard error is standard output, as `2>&1` leaves it
    bool stalled_output = false;            // child: its standard output a full one-page pipe, as a reader that
                                            // stopped reading leaves it
};

// In a cross build the program runs through the emulator the tests run in,
// and an LD_PRELOAD entry reaches it as QEMU_SET_ENV=LD_PRELOAD=...
run_result run(const std::string &program, const std::vector<std::string> &args,
               const run_options &options = {});

// A program started in the background, its standard output and error on
// pipes the test reads as it likes; standard input is /dev/null.  The
// destructor kills a child still running.
class child {
public:
    child(const std::string &program, const std::vector<std::string> &args, const run_options &options = {});
    ~child();
    child(const child &) = delete;
    child &operator=(const child &) = delete;

    // Standard output up to and including the first line that contains
    // `text`; throws when the output ends before one does.
    std::string read_until(const std::string &text);
    // Closes the test's end of standard output, as a reader that exits does.
    void close_output();
    // Sends `signal` to the program; nothing once it has been waited for.
    void kill(int signal);
    // Waits (up to 10 s, then throws) until the program sleeps in a blocking
    // call, so that a signal sent next interrupts that call.
    void wait_until_blocked() const;
    // Waits for the end; the status as run() gives it, and what is left of
    // both outputs (standard output only when still open).
    run_result wait();
    // Waits up to `ms` milliseconds for the end without reading either
    // output, so that a stalled pipe stays stalled; whether it ended.
    bool ended_within(int ms);

private:
    int _pid = -1;
    int _out = -1;
    int _err = -1;
    int _status = -1;      // once ended_within saw the end
    std::string _pending;  // read from standard output past the last line given
};

// A fresh empty directory with a name no other run can have, in the system's
// temporary directory ($TMPDIR, else /tmp), removed by the destructor. Every
// file a test makes or has a tool make belongs in one.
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
// At most the first `count` bytes (a sparse device stand-in is too large to read whole).
std::string read_file_prefix(const std::string &path, std::size_t count);
// The lines of a text, without their line ends.
std::vector<std::string> lines(const std::string &text);
void write_file(const std::string &path, const std::string &bytes);
bool file_exists(const std::string &path);

} // namespace test_support
