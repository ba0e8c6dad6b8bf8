// Output files the simulator keeps open next to the tool (trace, VCD).  They
// live at descriptors 100 and up, so the descriptors the tool itself opens
// are numbered exactly as on the device.
#pragma once

#include <cstdio>
#include <string>

namespace sim {

constexpr int SIDE_FD_MIN = 100;

// Creates or truncates `path` for writing; nullptr with errno set on failure.
std::FILE *open_side_file(const std::string &path);

// Flushes and closes; false when anything written was lost.
bool close_side_file(std::FILE *file);

} // namespace sim
