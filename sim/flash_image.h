// The flash array: a shared mapping of the image file (so the file on disk is
// always current, even after an abrupt exit) or plain memory when no file is
// configured.  Opened on first use.
#pragma once

#include "run_stop.h"

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

constexpr std::uint32_t FLASH_SIZE_MIN = 64u << 10;
constexpr std::uint32_t FLASH_SIZE_MAX = 16u << 20;

// True for a power of two from 64 KiB to 16 MiB.
bool valid_flash_size(std::uint64_t size);

class flash_image {
public:
    // The image at `path` (empty: in memory only) of `size` bytes; `owner`
    // outlives it.
    flash_image(const run_stop &owner, std::string path, std::uint32_t size);
    ~flash_image();
    flash_image(const flash_image &) = delete;
    flash_image &operator=(const flash_image &) = delete;

    bool is_open() const { return _bytes != nullptr; }
    void open();
    std::uint8_t *bytes() { return _bytes; }
    std::uint32_t size() const { return _size; }
    void sync();  // push the mapping to the file now
    // Ends the run when another program cut the image file short under the
    // mapping: bytes past the file's new end read as 0 and writes there are
    // lost, even where no page is missing for an access to fault on.
    void check_whole() const;
    // Locks the image file for this process (flock, not waiting), as the
    // device's /dev/mem is locked: 0, or -1 with errno EWOULDBLOCK when
    // another process has it.  Always 0 for a flash in memory.
    int hold();

private:
    const run_stop &_owner;
    const std::string _path;
    std::uint8_t *_bytes = nullptr;
    std::uint32_t _size;
    bool _mapped = false;
    int _fd = -1;       // the mapped file, kept open to see its size
    int _hold_fd = -1;
    std::vector<std::uint8_t> _memory;

    [[noreturn]] void cut_short() const;
    static void on_bus_error(int signal, siginfo_t *info, void *context);
    // The image whose mapping a bus error can belong to.
    static const flash_image *&watched()
    {
        static const flash_image *image = nullptr;
        return image;
    }
};

} // namespace sim
