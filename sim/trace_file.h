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

private:
    std::string _path;
    std::FILE *_file;
    bool _warned = false;
    void check();
};

} // namespace sim
