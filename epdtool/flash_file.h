// Flash contents to and from memory and files: writes with read-modify-write
// of whole sectors and a read-back check.
#pragma once

#include "flash_commands.h"

void bs_sfm_write(flash_session &session, int address, int size, const char *data);
void bs_sfm_write_file(flash_session &session, int address, int size, const char *path);
void bs_sfm_read_file(flash_session &session, int address, int size, const char *path);
