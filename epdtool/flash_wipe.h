// Cleaning the maker data sector.
#pragma once

#include "flash_commands.h"

// Cleans the free area of every used maker data block in one sector and
// reads the sector back.  false when the range crosses a sector boundary
// (printed; nothing is read or changed).
bool bs_sfm_wipe_maker_data(flash_session &session, int address, int size);

// Erases the maker data sector at `address` and reads it back erased.
void bs_sfm_erase_maker_sector(flash_session &session, int address);
