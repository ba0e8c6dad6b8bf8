/*
 * Writes a record to a fresh temporary file beside the destination, then renames it into place.
 * The destination therefore holds either the old record or the complete new one. write_all loops
 * over partial writes. write_record_file returns the first errno and removes the temporary file on
 * any failure.
 */
#include "write_record.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int write_all(int fd, const void *data, std::size_t size)
{
    const char *next = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t n = write(fd, next, size);
        // An interrupted write is retried.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        // A write of zero bytes for a non-zero size would loop forever, so it counts as EIO.
        if (n == 0)
            return EIO;
        next += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

} // namespace

int write_record_file(const std::string &path, const MakerRecord &record)
{
    std::string temporary = path + ".XXXXXX";
    // mkstemp replaces the XXXXXX in place and creates a new file, never opening one that already
    // exists.
    int fd = mkstemp(temporary.data());
    if (fd < 0)
        return errno;

    int error = 0;
    if (fchmod(fd, 0644) != 0)
        error = errno;
    if (error == 0)
        error = write_all(fd, &record, sizeof record);
    // Synced before the rename: a record the disk does not hold never replaces the earlier one.
    if (error == 0 && fsync(fd) != 0)
        error = errno;
    // close always runs; its error counts only when no earlier step failed.
    if (close(fd) != 0 && error == 0)
        error = errno;
    // rename replaces a symbolic link at path itself rather than following it.
    if (error == 0 && std::rename(temporary.c_str(), path.c_str()) != 0)
        error = errno;

    if (error != 0) {
        // Best effort: the failure to report is the one above, and a file
        // left behind does no harm to the record at `path`.
        static_cast<void>(unlink(temporary.c_str()));
    }
    return error;
}
