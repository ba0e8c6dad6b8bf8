// The file a dump goes to, opened as a plain open would open it.
#pragma once

#include <cstddef>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

// Whether a file of type and device number `mode`, `rdev` (as fstat gives
// them) is one of the kernel's memory devices: /dev/mem, /dev/kmem or
// /dev/port, whatever its name.
bool bs_is_memory_device(mode_t mode, dev_t rdev);

// The path is opened for writing the way the kernel walks it: a link is
// followed by the kernel, so its protections (links and files planted in
// sticky directories) apply, and the file that the path names is the file
// written.  Nothing is resolved by hand and no other inode ever takes the
// file's place: it keeps its inode, owner, mode, ACL, hard links and
// extended attributes (but security.capability, which the kernel drops at
// any write).
//
// A regular file is written in place: the room for the whole dump (space on
// the filesystem, the file-size limit) is secured before its first byte
// changes, then it is written from its start, cut to length and synced.
// Where the filesystem writes every change to new blocks (btrfs) the room
// reserved over the file's own blocks is not enough: the free room it
// reports must hold the whole dump as well.
// A file that the open created (through a dangling link too) is removed
// again when the dump fails, so that no empty or partial file passes for a
// dump: relative to a descriptor of its directory held from the open, under
// the name the open used, and only while that name still is the inode the
// run created, so that no directory swapped on the path meanwhile can point
// the removal at another file.
// Anything else (a pipe, a terminal, a character device) is written as a
// stream; so is the file that standard output or standard error already
// writes (/dev/stdout or /dev/stderr into a log opened for appending gets
// the dump where its next line goes).
class output_file {
public:
    output_file() = default;
    ~output_file();
    output_file(const output_file &) = delete;
    output_file &operator=(const output_file &) = delete;

    // false with errno set when the path cannot be opened.
    bool open(const char *path);
    int fd() const { return _fd; }

    // Written in place (a regular file) rather than as a stream.
    bool in_place() const { return _in_place; }
    // Whether the open file is one of the kernel's memory devices (/dev/mem,
    // /dev/kmem, /dev/port), by device number, whatever its name.
    bool is_memory_device() const { return bs_is_memory_device(_mode, _rdev); }

    // A regular file: secures room for `size` bytes, changing nothing.
    // false with errno set (ENOSPC, EFBIG, ...) when it is not there.
    bool reserve(std::size_t size);

    // Writes the whole of `data` from the file's start (in place) or at the
    // stream's position.  A stream's write that a signal interrupts calls
    // `interrupted` (which may end the run) and goes on.  false with errno
    // set on failure.
    bool write_all(const char *data, std::size_t size, void (*interrupted)());

    // A regular file: cut to the length written and synced.  Then closed.
    // false with errno set on failure.
    bool finish();

    // Whether the file held data before it was opened (for the reports).
    bool had_data() const { return _earlier_size > 0; }

    // What a dump that failed left of a file written in place.
    enum class left { as_it_was, part_of_the_dump, nothing_to_say };
    left after_failure() const
    {
        if (!_in_place || _removed)
            return left::nothing_to_say;
        if (_changed)
            return left::part_of_the_dump;
        return had_data() ? left::as_it_was : left::nothing_to_say;
    }

private:
    // Removes the file the open created, if its name still names it.
    void remove_created() const;
    // After a plain open through the dangling link `name` in `dir`: holds
    // the directory and name of the file the open made at the link's end.
    void note_made_through_link(int dir, const std::string &name, int fd);

    int _fd = -1;
    bool _owned = false;     // _fd is ours to close (not standard output or error)
    bool _in_place = false;
    off_t _earlier_size = 0;
    std::size_t _written = 0;
    mode_t _mode = 0;
    dev_t _rdev = 0;
    bool _changed = false;      // a byte of the file was written
    mutable bool _removed = false;  // the file the open created is gone again
    int _created_dir = -1;      // the directory of a file the open created; -1: none
    std::string _created_name;  // its name there
};
