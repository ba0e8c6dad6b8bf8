// Running epdtool-sim as a user would, against a flash image file in a
// temporary directory, and the text every run prints before its mode.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_program.h"

namespace e2e {

using test_support::run_result;
using bytes = std::vector<std::uint8_t>;

struct product_case {
    std::uint16_t code;
    const char *name;
    std::uint32_t sector;  // maker data sector
    friend void PrintTo(const product_case &c, std::ostream *os) { *os << c.name; }
};
inline const product_case PRODUCTS[] = {{0x47, "Tarn2", 0x30000}, {0x4D, "Mirel", 0x70000}};

// `image` with [from, from + length) set to `fill`.
bytes filled(bytes image, std::uint32_t from, std::uint32_t length, std::uint8_t fill);

struct sim_options {
    std::uint16_t product = 0x4D;
    std::string faults;
    std::string busy;        // EPDSIM_BUSY
    std::string trace;       // EPDSIM_TRACE file
    std::string vcd;         // EPDSIM_VCD file
    std::string trace_events; // EPDSIM_TRACE_EVENTS
    std::string window;      // EPDSIM_WINDOW
    std::string input;       // standard input
    std::string flash_id;    // EPDSIM_FLASH_ID
    std::string append_output_to;  // standard output appended to this file instead of a pipe
    std::string append_error_to;   // standard error appended to this file instead of a pipe
    bool stalled_output = false;   // started: standard output a full pipe nobody reads
    bool error_to_output = false;  // standard error is standard output (2>&1)
    std::string devnode_fail;      // run: under the device-node double, with these DEVNODE_FAIL entries
    std::map<std::string, std::string> devnode;  // run: under the device-node double, with these DEVNODE_* too
    long long file_size_limit = -1; // its RLIMIT_FSIZE in bytes; -1: inherited
    std::string journal_dir;        // EPDTOOL_JOURNAL_DIR; empty: the model's default beside the image
};

class sim_device {
public:
    sim_device();
    // The flash image the runs use: 1 MiB, filled by `fill` unless empty.
    std::string image_path() const { return _dir.file("flash.bin"); }
    std::string file(const std::string &name) const { return _dir.file(name); }
    const std::string &dir() const { return _dir.path(); }

    void write_image(const std::vector<std::uint8_t> &bytes) const;
    std::vector<std::uint8_t> read_image() const;
    // A recognisable pattern that is never all 0xFF in a sector.
    static std::vector<std::uint8_t> pattern(std::size_t size = 1u << 20, unsigned seed = 1);

    run_result run(const std::vector<std::string> &args, const sim_options &options = {}) const;
    // The same run started in the background.
    std::unique_ptr<test_support::child> start(const std::vector<std::string> &args,
                                               const sim_options &options = {}) const;

private:
    test_support::run_options run_options_for(const sim_options &options) const;
    test_support::temp_dir _dir;
};

// The seven lines the driver prints while mapping, on the simulated device.
std::string mapping_lines();
// What the bring-up prints for a product code, "... done with init" included.
std::string bring_up_lines(std::uint16_t product);
// Everything a run of a mode prints before its own work.
std::string preamble(std::uint16_t product);

} // namespace e2e
