// The work of each epdtool mode, run after the bring-up.
#pragma once

#include <cstdint>

void mode_read(int address, int size, const char *path);
void mode_write(int address, int size, const char *path);
void mode_wipe_zel_data();
void mode_wipe_zel_sector();
void mode_pwr(std::uint16_t power_value, const char *value_word);
