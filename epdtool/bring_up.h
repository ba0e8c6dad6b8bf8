#pragma once

#include <cstdint>
#include <optional>

// Takes the controller from any state to one whose registers, SPI flash
// master and I2C master can be used.  About 15 seconds.
void bring_up();

// The product code (register 0x0002) as the bring-up's register test read
// it; none before a bring-up.
std::optional<std::uint16_t> brought_up_product_code();
