// The human-readable trace: one line per completed register access, flash
// command, I2C step, line change and sleep, each led by the virtual time.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

namespace sim {

class trace_file {
public:
    explicit trace_file(const std::string &path);
    ~trace_file();
    trace_file(const trace_file &) = delete;
    trace_file &operator=(const trace_file &) = delete;

    void line(std::uint64_t now, const char *format, std::va_list args) __attribute__((format(printf, 3, 0)));
    void flush();
    // The open file, for comparing it with others.
    int descriptor() const { return ::fileno(_file); }
    const std::string &path() const { return _path; }
    // The error of the first write that failed; 0 while every write went well.
    int error() const { return _error; }

private:
    std::string _path;
    std::FILE *_file;
    int _error = 0;
    void check();
};

} // namespace sim
