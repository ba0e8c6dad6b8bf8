// An output file that replaces an earlier one whole or not at all.
#pragma once

#include <cstdio>
#include <string>

// A regular file (or a path that names nothing yet) is written under a
// temporary name in the same directory and renamed into place only by
// commit, after its last byte is written and synced: until then an earlier
// file at the path stays exactly as it was.  Anything else (a named pipe, a
// terminal, /dev/stdout) is written directly, as it cannot be replaced.
//
// A temporary left uncommitted is removed when the object goes, and also
// when the process exits through exit() (an error report, a stop).
class output_file {
public:
    output_file() = default;
    ~output_file();
    output_file(const output_file &) = delete;
    output_file &operator=(const output_file &) = delete;

    // false with errno set when the file cannot be opened.
    bool open(const char *path);
    std::FILE *get() const { return _file; }
    // An earlier regular file stands at the path until commit.
    bool keeps_earlier() const { return _keeps_earlier; }

    // Flushes, syncs and closes the stream and renames it into place.  false
    // with errno set on failure; the temporary is then removed.
    bool commit();

private:
    std::FILE *_file = nullptr;
    std::string _target;     // where the file goes
    std::string _temporary;  // empty when written directly
    bool _keeps_earlier = false;

    void discard();
};
