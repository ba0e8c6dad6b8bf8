// Public face of the hardware model: configuration, counters, an optional
// event log and direct views for tests and benchmarks.  The platform
// functions of platform/platform.h are implemented on top of this in
// platform_sim.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sim {

// Exit status of a run stopped by a protocol violation ("sim: ..." line).
constexpr int VIOLATION_STATUS = 3;
// Exit status of a run stopped by an injected power loss.
constexpr int POWER_LOSS_STATUS = 4;

// The two physical windows, by the driver's names: the controller's host
// bus and the SoC GPIO block, each one page.
constexpr std::uint32_t EP_PHYS_BASE = 0x80000000u;
constexpr std::uint32_t GPIO2_PHYS_BASE = 0xD4019000u;
constexpr std::uint32_t MAP_SIZE = 4096;

// Device time: what the model's clock charges for each thing the hardware
// does, typical figures for the controller's 16-bit host bus behind the
// SoC and a 64 KiB-sector serial NOR flash of the M25P class (the manual
// page gives the sources and the assumptions).  Whole microseconds, as the
// trace prints the time.
// One bus access: a data-port halfword or a GPIO register word.
constexpr std::uint64_t BUS_ACCESS_NS = 1000;
// The driver's pause after it drives a GPIO line (a 50-turn spin on the SoC).
constexpr std::uint64_t SETTLE_NS = 1000;
// A page program and a sector erase, from the end of their frame until the
// flash's status shows them done.  A status read itself costs nothing but
// its bus accesses: the flash answers at once.
constexpr std::uint64_t PAGE_PROGRAM_NS = 1'400'000;
constexpr std::uint64_t SECTOR_ERASE_NS = 1'000'000'000;
// The longest the controller holds HRDY low after a command halfword while
// it works: one command's bookkeeping on its host interface takes
// microseconds, and a controller still not ready after this is stuck (the
// hrdy-stuck fault), not slow.  The host samples the line with bus
// accesses, so it is also the most samples HRDY can stay low for.
constexpr std::uint64_t HRDY_LOW_MAX_NS = 10'000'000;

// Points of a run at which an injected signal can be raised.
enum class moment : std::uint8_t { sleep, pll, erase, program, read };
constexpr unsigned MOMENT_COUNT = 5;

// Raise `signal` in the process right after the `count`-th `at` (counted
// from 1): a sleep, a sector erase or a page program as it completes, the
// PLL status read that first shows it stable (the last wait of a bring-up),
// a read command as its address completes (before any data).
struct signal_fault {
    int signal;
    moment at;
    std::uint32_t count;
};

struct faults {
    bool no_mem = false;           // opening /dev/mem fails with EACCES
    bool ep_map = false;           // controller mapping fails with EINVAL
    bool gpio_map = false;         // GPIO mapping fails with EINVAL
    bool ep_unmap = false;         // unmapping the controller window fails with EINVAL
    bool gpio_unmap = false;       // unmapping the GPIO block fails with EINVAL
    bool hrdy_stuck = false;       // HRDY line never rises (controller works)
    bool pll_stuck = false;        // PLL never reports stable
    bool selftest = false;         // scratch registers read 0x0000
    bool spi_busy = false;         // SPI busy bit never clears
    bool flash_busy = false;       // flash never leaves busy once a program or erase starts
    bool flash_no_erase = false;   // erase accepted, nothing changes; programs silently AND
    std::vector<std::uint32_t> flash_stuck; // bytes whose bits can no longer be cleared
    bool i2c_nak_id = false;       // device refuses its address
    bool i2c_nak_addr = false;     // device refuses the register byte
    bool i2c_nak_data = false;     // device refuses the data byte
    bool i2c_busy = false;         // I2C busy bit never clears
    std::uint32_t power_loss_erase = 0;   // die right after the N-th sector erase (0 = never)
    std::uint32_t power_loss_program = 0; // die right after the N-th page program (0 = never)
    std::vector<signal_fault> signals;    // raised in the process at exact points
};

// Kinds of trace line, as bits of config::trace_events (EPDSIM_TRACE_EVENTS).
namespace trace_event {
constexpr unsigned REG = 1u << 0;     // "reg  rd" / "reg  wr"
constexpr unsigned GPIO = 1u << 1;    // "gpio RESET|HDC|HRDY"
constexpr unsigned FLASH = 1u << 2;   // "flash" commands other than status polls
constexpr unsigned STATUS = 1u << 3;  // "flash 0x05 status"
constexpr unsigned I2C = 1u << 4;     // "i2c"
constexpr unsigned SLEEP = 1u << 5;   // "sleep"
constexpr unsigned ALL = (1u << 6) - 1;
} // namespace trace_event

// The stretch of a run the trace and the value change dump cover
// (EPDSIM_WINDOW): both bounds inclusive, in virtual time and in flash
// commands counted from 1 as they complete.
struct run_window {
    std::uint64_t from_ns = 0;
    std::uint64_t to_ns = UINT64_MAX;
    std::uint64_t from_command = 1;
    std::uint64_t to_command = UINT64_MAX;
    friend bool operator==(const run_window &, const run_window &) = default;
};

struct config {
    std::string flash_path;               // empty: flash lives in memory only
    std::uint32_t flash_size = 1u << 20;  // power of two, 64 KiB .. 16 MiB
    std::uint16_t product = 0x4D;         // register 0x0002
    // The JEDEC identification the flash answers to 0x9F: manufacturer,
    // memory type, capacity code (bits 23-16, 15-8, 7-0).  Negative: a
    // Micron M25P part of the image's size (0x20, 0x20, log2 of the size).
    std::int32_t flash_id = -1;
    // The electronic signature the flash answers to 0xAB.  Negative: log2
    // of the image's size, as the default part answers.
    std::int32_t flash_signature = -1;
    // What the flash answers to the read SFDP command (0x5A), from address
    // 0 on; past its end, and for none at all, 0xFF (no part drives the line).
    std::vector<std::uint8_t> flash_sfdp;
    // A DataFlash part: the 25-series status, write enable, program and
    // erase commands are not its own.
    bool flash_dataflash = false;
    // Busy lengths, counted in samples / reads / polls.
    unsigned hrdy_delay = 0;  // HRDY low for this many level samples after each command halfword
    unsigned pll_reads = 2;   // PLL status reads after set-up before it reports stable
    unsigned spi_busy = 1;    // reads of 0x0206 showing busy after each transfer
    // Status polls showing in-progress after a program or erase; none
    // given: as long as the part takes (PAGE_PROGRAM_NS, SECTOR_ERASE_NS).
    std::optional<unsigned> flash_busy;
    unsigned i2c_busy = 1;    // reads of 0x0218 showing busy after each step
    faults fault;
    std::string trace_path;   // one line per register access, flash command, GPIO change
    std::string vcd_path;     // value change dump of the handshake lines
    std::string report_path;  // a JSON summary written when the run ends
    unsigned trace_events = trace_event::ALL;  // the kinds of line the trace gets
    run_window window;        // of the trace and the dump
    bool realtime = false;    // sleep for real
    bool record = false;      // keep the event log below (tests)
    bool record_bus = true;   // with record: also log every port and GPIO access
};

// Reads EPDSIM_* from the environment.  A malformed value ends the process
// with a "sim: ..." line and VIOLATION_STATUS.
config config_from_env();

// Replace the whole machine by a fresh one built from `cfg`.  Mappings made
// earlier stay valid (they are addresses, not memory).  Used by tests.
void reset(const config &cfg);

struct counters {
    std::uint64_t port_loads = 0;   // 16-bit loads of the data port
    std::uint64_t port_stores = 0;  // 16-bit stores to the data port
    std::uint64_t gpio_reads = 0;   // 32-bit loads from the GPIO block
    std::uint64_t gpio_writes = 0;  // 32-bit stores to the GPIO block
    std::uint64_t reg_reads = 0;    // completed read transactions
    std::uint64_t reg_writes = 0;   // completed write transactions
    std::uint64_t host_commands[2] = {0, 0}; // [0] 0x10 read, [1] 0x11 write
    std::uint64_t spi_transfers = 0;
    std::uint64_t flash_commands[256] = {};   // by opcode, counted when executed
    std::uint64_t flash_bytes_programmed = 0;
    std::uint64_t flash_bytes_read = 0;
    std::uint64_t i2c_steps = 0;
    std::uint64_t sleeps = 0;
    std::uint64_t settles = 0;  // the driver's pauses after driving a GPIO line
    std::uint64_t bus_accesses() const { return port_loads + port_stores + gpio_reads + gpio_writes; }
};
const counters &stats();

std::uint64_t now_ns();   // virtual clock

// The flash array, for tests to prepare and inspect.
std::span<std::uint8_t> flash();
// A register's current value as the host would read it, without side effects.
std::uint16_t peek_reg(std::uint16_t reg);
// A byte of the I2C device's register file.
std::uint8_t i2c_device_reg(std::uint8_t index);

enum class event_kind {
    port_store,   // a = value, b = HDC level at the store
    port_load,    // a = value returned
    gpio_write,   // a = offset, b = value
    reg_read,     // a = register, b = value (completed read transaction)
    reg_write,    // a = register, b = value
    flash_frame,  // bytes = every byte the master sent from select to deselect,
                  // a = transfers that shifted a byte out, b = transfers that clocked one in
    i2c_step,     // a = command, b = data register content at the step
    sleep,        // a = seconds
};
struct event {
    event_kind kind;
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    std::vector<std::uint8_t> bytes;
};
// Events since the last reset, when config::record is set.
const std::vector<event> &events();
void clear_events();

} // namespace sim
