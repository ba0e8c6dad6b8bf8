// Writing a record file in a directory that every user can write.
#pragma once

#include "maker_record.h"

#include <string>

// Writes the record to a new file with an unpredictable name next to `path`,
// mode 0644, flushed to storage, then renames it onto `path`: whatever was at
// `path` (a file or a symbolic link) is replaced, never followed, and stays
// whole on failure. Returns 0, or the errno value of the step that failed,
// after removing the new file.
int write_record_file(const std::string &path, const MakerRecord &record);
