// Flash contents to and from memory and files: writes with read-modify-write
// of whole sectors and a read-back check.
#pragma once

void bs_sfm_write(int address, int size, char *data);
void bs_sfm_write_file(int address, int size, const char *path);
void bs_sfm_read_file(int address, int size, const char *path);
