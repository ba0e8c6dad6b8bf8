// Value change dump of the lines a logic analyser on the unit sees: RESET,
// HDC, HRDY, the host bus's chip select and read and write strobes, the
// flash's chip select, the flash busy flag and the data port (16 one-bit
// wires D0..D15 in the scope DATA), against virtual time in steps of 100 ns.
// With a window, the initial values are those at its start and only the
// changes inside it follow.
#pragma once

#include "wire.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace sim {

class run_stop;

class vcd_file {
public:
    // The file is made (or an earlier one emptied) and its header written by
    // open() or begin(); one that cannot be made ends the run of `owner`.
    vcd_file(const run_stop &owner, const std::string &path, bool hrdy_level);
    void open();
    bool is_open() const { return _file != nullptr; }
    ~vcd_file();
    vcd_file(const vcd_file &) = delete;
    vcd_file &operator=(const vcd_file &) = delete;

    // Writes the initial values, stamped `at`; the changes follow it.
    void begin(std::uint64_t at);
    bool begun() const { return _begun; }
    // `w` takes `value` at `now`; the change is written when `shown`.  A
    // store or load of the data port is the bus access that ends at `now`:
    // its strobe pulse and the word on the data lines.
    void change(std::uint64_t now, wire w, std::uint32_t value, bool shown);
    // Writes out what is buffered, ended by a time stamp one step after the last change.
    void flush();
    // The open file, for comparing it with others; -1 before it is open.
    int descriptor() const { return _file != nullptr ? ::fileno(_file) : -1; }
    const std::string &path() const { return _path; }
    // The error of the first write that failed; 0 while every write went well.
    int error() const { return _error; }

private:
    static constexpr int LINES = 9;  // the one-bit lines and the data port
    const run_stop &_owner;
    std::string _path;
    std::FILE *_file = nullptr;
    std::uint64_t _time = 0;  // the last time stamp written, in steps
    std::uint32_t _value[LINES] = {};
    bool _begun = false;
    bool _closed = false;  // the closing time stamp is the last line
    int _error = 0;
    void check();
    void set(std::uint64_t step, int line, std::uint32_t value);
    void access(std::uint64_t now, wire w, std::uint32_t value);
};

} // namespace sim
