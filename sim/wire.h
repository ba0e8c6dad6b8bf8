// The signals of the value change dump, as the parts that drive them and
// the dump itself name them; data_port is a store of the data port,
// data_port_load a load.
#pragma once

#include <cstdint>

namespace sim {

enum class wire : std::uint8_t { reset, hdc, hrdy, chip_select, flash_busy, data_port, data_port_load };

} // namespace sim
