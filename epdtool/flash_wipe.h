// Cleaning the maker data sector.
#pragma once

// Cleans the free area of every used maker data block in one sector.
void bs_sfm_wipe_zel_eeprom(int address, int size);
