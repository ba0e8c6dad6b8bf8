// The model's virtual clock: device time since the run began, and the mark
// where the host's bring-up of the controller ended.
#pragma once

#include <cstdint>

namespace sim {

// The bring-up is what the host does before it puts the controller to work:
// reset, PLL, clocks, and the check of its bus through the scratch
// registers 0x0304 and 0x030A, which serve nothing else.  It ends at the
// host's last read of a scratch register before its first transfer through
// the SPI or I2C master (a write of SPI write data 0x0202 or of I2C command
// 0x021a); a host that reads no scratch register before that transfer ends
// its bring-up where the transfer begins.  A run that gets to neither is
// all bring-up.
struct virtual_clock {
    std::uint64_t now = 0;  // virtual time in ns

    // The host has read a scratch register.
    void bus_checked()
    {
        if (!_work_begun) {
            bring_up_done = true;
            bring_up_end_ns = now;
        }
    }
    // A transfer through the SPI or I2C master begins.
    void work_begins()
    {
        if (_work_begun) [[likely]]
            return;
        _work_begun = true;
        if (!bring_up_done) {
            bring_up_done = true;
            bring_up_end_ns = now;
        }
    }
    bool bring_up_done = false;
    std::uint64_t bring_up_end_ns = 0;

private:
    bool _work_begun = false;
};

} // namespace sim
