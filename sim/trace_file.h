// The human-readable trace: one line per completed register access, flash
// command, I2C step, line change and sleep, each led by the virtual time.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

namespace sim {

class run_stop;

class trace_file {
public:
    // The file is made (or an earlier one emptied) by open() or the first
    // line; one that cannot be made ends the run of `owner`.
    trace_file(const run_stop &owner, const std::string &path);
    void open();
    bool is_open() const { return _file != nullptr; }
    ~trace_file();
    trace_file(const trace_file &) = delete;
    trace_file &operator=(const trace_file &) = delete;

    void line(std::uint64_t now, const char *format, std::va_list args) __attribute__((format(printf, 3, 0)));
    void flush();
    // The open file, for comparing it with others; -1 before it is open.
    int descriptor() const { return _file != nullptr ? ::fileno(_file) : -1; }
    const std::string &path() const { return _path; }
    // The error of the first write that failed; 0 while every write went well.
    int error() const { return _error; }

private:
    const run_stop &_owner;
    std::string _path;
    std::FILE *_file = nullptr;
    int _error = 0;
    void check();
};

} // namespace sim
