// The journal of a sector rewrite: written before the first erase, finished
// by the next run when this one is cut, removed when the work is done.
#include "journal.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "byte_buffer.h"
#include "epd_chip.h"
#include "fatal.h"
#include "flash_part.h"
#include "platform.h"

namespace {

constexpr const char *JOURNAL_NAME = "epdtool.journal";
constexpr const char *TEMPORARY_NAME = "epdtool.journal.tmp";
constexpr char MAGIC[8] = {'E', 'P', 'D', 'J', 'R', 'N', 'L', '1'};
constexpr std::size_t HEADER_SIZE = 24;
constexpr std::size_t ENTRY_SIZE = 4 + SECTOR_SIZE;
constexpr std::size_t CRC_SIZE = 4;
constexpr mode_t DIRECTORY_MODE = 0700;
constexpr mode_t JOURNAL_MODE = 0600;

// CRC-32 (the polynomial of zlib and Ethernet), one table lookup a byte.
constexpr std::array<std::uint32_t, 256> make_crc_table()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}
constexpr std::array<std::uint32_t, 256> CRC_TABLE = make_crc_table();

// `crc` is the running value, complemented: start from 0xFFFFFFFF and
// complement the end result.
std::uint32_t crc_update(std::uint32_t crc, const char *bytes, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i)
        crc = CRC_TABLE[(crc ^ static_cast<unsigned char>(bytes[i])) & 0xFF] ^ (crc >> 8);
    return crc;
}

void put_u32(char *at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<char>(value >> (8 * i));
}

std::uint32_t get_u32(const char *at)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(at[i]);
    return value;
}

// Moves exactly `size` bytes with `io` (a read or a write); false with
// errno set, EIO where the file ends first.
template <typename Io, typename Bytes>
bool transfer_all(Io io, int fd, Bytes bytes, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = io(fd, bytes, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool write_all(int fd, const char *bytes, std::size_t size)
{
    return transfer_all([](int f, const char *b, std::size_t s) { return ::write(f, b, s); }, fd, bytes, size);
}

bool read_all(int fd, char *bytes, std::size_t size)
{
    return transfer_all([](int f, char *b, std::size_t s) { return ::read(f, b, s); }, fd, bytes, size);
}

// Why a file or directory owned and moded as `st` is not to be trusted, or
// null.
const char *distrust(const struct stat &st)
{
    if (st.st_uid != ::geteuid())
        return "it belongs to another user";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return "others may write to it";
    return nullptr;
}

// The sectors of a journal of `size` bytes, or -1 when no count fits.
long long sector_count_of(long long size)
{
    const long long body = size - static_cast<long long>(HEADER_SIZE + CRC_SIZE);
    if (body < 0 || body % static_cast<long long>(ENTRY_SIZE) != 0)
        return -1;
    return body / static_cast<long long>(ENTRY_SIZE);
}

} // namespace

flash_journal::flash_journal(flash_session &session, const flash_identification &id,
                             std::optional<std::uint16_t> product)
    : _session(session), _id(id), _product(product)
{
    const char *named = std::getenv("EPDTOOL_JOURNAL_DIR");
    _directory = named != nullptr && named[0] != '\0' ? named : platform::journal_directory();
    if (_directory == nullptr)
        return;
    open_directory(false);
    session.set_journal(this);
    if (_dir_fd >= 0)
        look_for_leftovers();
}

flash_journal::~flash_journal()
{
    _session.set_journal(nullptr);
    if (_fd >= 0)
        drop_temporary();
    if (_dir_fd >= 0)
        (void)::close(_dir_fd);
}

std::uint16_t flash_journal::product_code()
{
    if (!_product)
        _product = chip.rd_reg(reg::PRODUCT_CODE);
    return *_product;
}

// Opens the directory without following a link in its place; `create`
// makes it when it is missing.  A directory that cannot be opened leaves
// _dir_fd at -1 with errno set; one that is there but not to be trusted
// ends the run.
void flash_journal::open_directory(bool create)
{
    if (_dir_fd >= 0)
        return;
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    _dir_fd = ::open(_directory, flags);
    if (_dir_fd < 0 && errno == ENOENT && create) {
        if (::mkdir(_directory, DIRECTORY_MODE) != 0 && errno != EEXIST)
            return;
        _dir_fd = ::open(_directory, flags);
    }
    if (_dir_fd < 0) {
        // Something other than a directory under the name is refused; a
        // directory that cannot be reached or made leaves the run without
        // a journal.
        const int error = errno;
        struct stat st {};
        if ((error == ELOOP || error == ENOTDIR) && ::lstat(_directory, &st) == 0 && !S_ISDIR(st.st_mode))
            refuse(_directory, "it is not a directory (a link, or another kind of file)");
        errno = error;
        return;
    }
    struct stat st {};
    if (::fstat(_dir_fd, &st) != 0) {
        const int error = errno;
        (void)::close(_dir_fd);
        _dir_fd = -1;
        errno = error;
        return;
    }
    if (const char *why = distrust(st))
        refuse(_directory, why);
}

void flash_journal::refuse(const char *what, const char *why)
{
    _session.set_journal(nullptr);
    _session.abandon();
    if (what == _directory)
        error_report("[%s] !!! ERROR: the journal directory %s is not trusted: %s; nothing was written to the flash",
                     program_name, what, why);
    error_report("[%s] !!! ERROR: the journal %s/%s is %s; it was not written into the flash and is left as it is",
                 program_name, _directory, what, why);
}

void flash_journal::refuse_unreadable(int error)
{
    const std::string why = std::string("unreadable: ") + std::strerror(error);
    refuse(JOURNAL_NAME, why.c_str());
}

void flash_journal::look_for_leftovers()
{
    struct stat st {};
    if (::fstatat(_dir_fd, TEMPORARY_NAME, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        // A cut while the journal was written: nothing was erased yet.
        if (::unlinkat(_dir_fd, TEMPORARY_NAME, 0) != 0)
            refuse(TEMPORARY_NAME, "an unfinished journal that cannot be removed");
        sync_directory();
        std::printf("... removed %s/%s, an unfinished journal: the run that wrote it erased nothing\n", _directory,
                    TEMPORARY_NAME);
    }
    const int fd = ::openat(_dir_fd, JOURNAL_NAME, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return;
        if (errno == ELOOP)
            refuse(JOURNAL_NAME, "not trusted: a link");
        refuse_unreadable(errno);
    }
    finish(fd);
}

// Checks the journal whole before anything is written, then brings every
// sector it names to its journaled contents.
void flash_journal::finish(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        refuse_unreadable(errno);
    if (!S_ISREG(st.st_mode))
        refuse(JOURNAL_NAME, "not trusted: not a regular file");
    if (st.st_nlink != 1)
        refuse(JOURNAL_NAME, "not trusted: it has another name (a hard link)");
    if (const char *why = distrust(st)) {
        std::string reason = std::string("not trusted: ") + why;
        refuse(JOURNAL_NAME, reason.c_str());
    }
    const long long sectors = sector_count_of(static_cast<long long>(st.st_size));
    if (sectors < 0)
        refuse(JOURNAL_NAME, "damaged: its size is no whole number of sectors");

    // First pass: the header, every address and the checksum.
    char header[HEADER_SIZE];
    if (!read_all(fd, header, HEADER_SIZE))
        refuse_unreadable(errno);
    const std::unique_ptr<char[]> journaled = allocate_bytes(SECTOR_SIZE, {program_name, "the journal"});
    std::uint32_t crc = crc_update(0xFFFFFFFFu, header, HEADER_SIZE);
    std::uint32_t previous = 0;
    const std::int64_t part = flash_part_size(_id);
    bool addresses_good = true;
    for (long long i = 0; i < sectors; ++i) {
        char address[4];
        if (!read_all(fd, address, 4) || !read_all(fd, journaled.get(), SECTOR_SIZE))
            refuse_unreadable(errno);
        crc = crc_update(crc_update(crc, address, 4), journaled.get(), SECTOR_SIZE);
        const std::uint32_t at = get_u32(address);
        if (at % SECTOR_SIZE != 0 || (i > 0 && at <= previous) || !fits_flash_part(at, SECTOR_SIZE, part))
            addresses_good = false;
        previous = at;
    }
    char stored[CRC_SIZE];
    if (!read_all(fd, stored, CRC_SIZE))
        refuse_unreadable(errno);
    if (std::memcmp(header, MAGIC, sizeof MAGIC) != 0 || get_u32(header + 16) != sectors ||
        get_u32(header + 20) != SECTOR_SIZE || (crc ^ 0xFFFFFFFFu) != get_u32(stored) || !addresses_good)
        refuse(JOURNAL_NAME, "damaged: its checksum or its layout does not hold");
    const unsigned their_id = get_u32(header + 8);
    const unsigned their_product = static_cast<unsigned char>(header[12]) | static_cast<unsigned char>(header[13]) << 8;
    const unsigned our_product = product_code();
    if (their_id != flash_identification_code(_id) || their_product != our_product) {
        char why[160];
        std::snprintf(why, sizeof why,
                      "of another unit (flash 0x%06x, product 0x%02x; this one: flash 0x%06x, product 0x%02x)",
                      their_id, their_product, flash_identification_code(_id), our_product);
        refuse(JOURNAL_NAME, why);
    }

    // Second pass: the sectors, compared and rewritten where they differ.
    // One stretch that no stop cuts: a stop caught meanwhile takes effect
    // once every sector is whole.
    struct finishing final : flash_progress {
        const char *directory;
        void report_stop(const char *signal) const override
        {
            error_message("[%s] !!! ERROR: stopped by %s; the journal %s/%s was finished first", program_name,
                          signal, directory, JOURNAL_NAME);
        }
    } progress;
    progress.directory = _directory;
    _session.set_progress(&progress);
    _session.hold();
    _written = true;
    const std::unique_ptr<char[]> flash = allocate_bytes(SECTOR_SIZE, {program_name, "the journal's read-back"});
    if (::lseek(fd, static_cast<off_t>(HEADER_SIZE), SEEK_SET) < 0)
        refuse_unreadable(errno);
    for (long long i = 0; i < sectors; ++i) {
        char address[4];
        if (!read_all(fd, address, 4) || !read_all(fd, journaled.get(), SECTOR_SIZE)) {
            _kept = true;
            const int error = errno;
            _session.abandon();
            error_report("[%s] !!! ERROR: cannot read the journal %s/%s: %s; it is kept", program_name, _directory,
                         JOURNAL_NAME, std::strerror(error));
        }
        const int at = static_cast<int>(get_u32(address));
        bs_sfm_read_quietly(_session, at, SECTOR_SIZE, flash.get());
        if (std::memcmp(flash.get(), journaled.get(), SECTOR_SIZE) == 0) {
            std::printf("... journal: sector 0x%06x already holds its journaled contents\n",
                        static_cast<unsigned>(at));
            continue;
        }
        bs_sfm_erase_sector_quietly(_session, at);
        for (int page = 0; page < SECTOR_SIZE; page += PAGE_SIZE) {
            const char *bytes = journaled.get() + page;
            // An erased page needs no program.
            if (std::all_of(bytes, bytes + PAGE_SIZE, [](char b) { return b == '\xff'; }))
                continue;
            bs_sfm_page_program(_session, at + page, bytes);
        }
        bs_sfm_read_quietly(_session, at, SECTOR_SIZE, flash.get());
        if (std::memcmp(flash.get(), journaled.get(), SECTOR_SIZE) != 0) {
            _kept = true;
            _session.abandon();
            error_report("[%s] !!! ERROR: sector 0x%06x does not read back as the journal %s/%s holds it; the "
                         "journal is kept",
                         program_name, static_cast<unsigned>(at), _directory, JOURNAL_NAME);
        }
        std::printf("... journal: sector 0x%06x rewritten from %s/%s\n", static_cast<unsigned>(at), _directory,
                    JOURNAL_NAME);
    }
    bs_sfm_write_disable(_session);
    (void)::close(fd);
    remove();
    _session.release();
    _session.set_progress(nullptr);
}

void flash_journal::begin(int sectors)
{
    if (_directory == nullptr)
        return;
    open_directory(true);
    if (_dir_fd >= 0) {
        _fd = ::openat(_dir_fd, TEMPORARY_NAME, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, JOURNAL_MODE);
        // A directory that does not take files goes without a journal;
        // one that takes them but cannot hold this one stops the run.
        if (_fd < 0 && errno != EROFS && errno != EACCES && errno != EPERM)
            cannot_write(errno);
    }
    if (_fd < 0) {
        std::printf("... no journal for this rewrite: %s: %s\n", _directory, std::strerror(errno));
        _directory = nullptr;
        return;
    }
    const std::size_t total = HEADER_SIZE + static_cast<std::size_t>(sectors) * ENTRY_SIZE + CRC_SIZE;
    // The space is taken up front, so a full filesystem shows before the
    // sectors are streamed; a filesystem that cannot say leaves it to the
    // writes.
    const int reserved = ::posix_fallocate(_fd, 0, static_cast<off_t>(total));
    if (reserved != 0 && reserved != EOPNOTSUPP && reserved != EINVAL)
        cannot_write(reserved);
    char header[HEADER_SIZE] = {};
    std::memcpy(header, MAGIC, sizeof MAGIC);
    put_u32(header + 8, flash_identification_code(_id));
    const std::uint16_t product = product_code();
    header[12] = static_cast<char>(product & 0xFF);
    header[13] = static_cast<char>(product >> 8);
    put_u32(header + 16, static_cast<std::uint32_t>(sectors));
    put_u32(header + 20, SECTOR_SIZE);
    _crc = crc_update(0xFFFFFFFFu, header, HEADER_SIZE);
    if (!write_all(_fd, header, HEADER_SIZE))
        cannot_write(errno);
}

void flash_journal::add(int address, const char *contents)
{
    if (_fd < 0)
        return;
    char at[4];
    put_u32(at, static_cast<std::uint32_t>(address));
    _crc = crc_update(crc_update(_crc, at, 4), contents, SECTOR_SIZE);
    if (!write_all(_fd, at, 4) || !write_all(_fd, contents, SECTOR_SIZE))
        cannot_write(errno);
}

void flash_journal::commit()
{
    if (_fd < 0)
        return;
    char crc[CRC_SIZE];
    put_u32(crc, _crc ^ 0xFFFFFFFFu);
    if (!write_all(_fd, crc, CRC_SIZE) || ::fsync(_fd) != 0)
        cannot_write(errno);
    const int fd = _fd;
    _fd = -1;
    if (::close(fd) != 0) {
        const int error = errno;
        (void)::unlinkat(_dir_fd, TEMPORARY_NAME, 0);
        cannot_write(error);
    }
    if (::renameat(_dir_fd, TEMPORARY_NAME, _dir_fd, JOURNAL_NAME) != 0) {
        const int error = errno;
        (void)::unlinkat(_dir_fd, TEMPORARY_NAME, 0);
        cannot_write(error);
    }
    _written = true;
    if (::fsync(_dir_fd) != 0) {
        const int error = errno;
        remove();
        cannot_write(error);
    }
}

// Nothing is erased yet: the partial journal goes, and the run ends.
void flash_journal::cannot_write(int error)
{
    if (_fd >= 0)
        drop_temporary();
    _session.set_journal(nullptr);
    _session.abandon();
    error_report("[%s] !!! ERROR: cannot write the journal %s/%s: %s; nothing was erased", program_name, _directory,
                 JOURNAL_NAME, std::strerror(error));
}

void flash_journal::drop_temporary()
{
    (void)::close(_fd);
    _fd = -1;
    (void)::unlinkat(_dir_fd, TEMPORARY_NAME, 0);
}

void flash_journal::remove()
{
    if (!_written)
        return;
    _written = false;
    if (::unlinkat(_dir_fd, JOURNAL_NAME, 0) != 0 && errno != ENOENT) {
        error_message("[%s] !!! ERROR: cannot remove the journal %s/%s: %s", program_name, _directory, JOURNAL_NAME,
                      std::strerror(errno));
        return;
    }
    sync_directory();
}

void flash_journal::sync_directory()
{
    if (::fsync(_dir_fd) != 0)
        error_message("[%s] !!! ERROR: cannot sync the journal directory %s: %s", program_name, _directory,
                      std::strerror(errno));
}

void flash_journal::settle(bool sector_open)
{
    if (_fd >= 0)
        drop_temporary();
    if (!sector_open && !_kept)
        remove();
}
