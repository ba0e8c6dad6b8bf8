// I2C transfers through the controller's I2C master.
#pragma once

#include <cstdint>

// false when a step was refused (the refusal is printed).
bool bs_i2c_write(std::uint8_t device, std::uint8_t reg, std::uint8_t value);
std::uint16_t bs_i2c_read(std::uint8_t device, std::uint8_t reg);
