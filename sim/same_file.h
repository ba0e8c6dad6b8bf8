// Whether two paths name one file, for the outputs that must never be the
// flash image.
#pragma once

#include <string>

namespace sim {

// Files that exist are compared by device and inode, so any name of the
// image counts; a path that names nothing yet by its directory's real path
// and its last part.
bool same_file(const std::string &a, const std::string &b);

// Whether the open file `fd` is the file that `path` names.
bool same_file(int fd, const std::string &path);

} // namespace sim
