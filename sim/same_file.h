// Whether two paths, or an open file and a path, name one file: the run's
// outputs (trace, dump, report, the output of `read`) must never land on
// the flash image or on one another.
#pragma once

#include <string>
#include <sys/types.h>

namespace sim {

// The file a path names, or the one that opening it with O_CREAT would
// create.  A file that exists is its device and inode, so that every name of
// it (a link, a hard link, a path through another directory) counts.  A name
// that exists not yet is the device and inode of the directory it would be
// created in, with its last part; a dangling symbolic link is followed, as
// the kernel follows it to create the file, to the name its target gives
// (relative to the link's directory), link after link.  Nothing (`none`) when
// the path could name no file: its directory is missing, the links loop or
// run too deep, it ends in a slash.
struct file_identity {
    enum class state : unsigned char { none, existing, future };
    state what = state::none;
    dev_t device = 0;  // of the file, or of the directory it would be made in
    ino_t inode = 0;
    std::string name;  // the last part, for a file that exists not yet

    // Identities compare equal only when both name a file.
    friend bool operator==(const file_identity &a, const file_identity &b)
    {
        return a.what != state::none && a.what == b.what && a.device == b.device && a.inode == b.inode &&
               a.name == b.name;
    }
};

file_identity named_file(const std::string &path);

// The identity of the open file `fd`; none when it cannot be inspected.
file_identity open_file(int fd);

// Whether `a` and `b` name, or would name, one file; never for an empty path.
bool same_file(const std::string &a, const std::string &b);

// Whether the open file `fd` is the file that `path` names.
bool same_file(int fd, const std::string &path);

} // namespace sim
