// Wrong accesses planted in a program built like the device build (the
// Linux platform layer, release flags), for the harness to refuse.
//
//   bustrap_planted <case>
//
// Maps both windows as the driver does, prints "planted: <case>", then:
//   good           32-bit reads of the GPIO levels and direction, a
//                  read-modify-write of the direction; prints what it read
//   byte-port      an 8-bit store to the data port
//   word-port      a 32-bit store to the data port
//   halfword-gpio  a 16-bit load of the GPIO level register
//   past-window    a 32-bit load just past the end of the GPIO window
//   after-unmap    a 16-bit load of the data port after unmapping it
//   private-map    maps the controller window private instead of shared
//   no-sync        maps through /dev/mem opened without synchronous writes
#include "platform.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr std::uint32_t EP_PHYS = 0x80000000u;
constexpr std::uint32_t GPIO_PHYS = 0xD4019000u;
constexpr std::size_t WINDOW = 4096;

void *offset(void *base, std::uintptr_t by)
{
    return static_cast<char *>(base) + by;
}

int fail(const char *what)
{
    std::perror(what);
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2)
        return fail("usage: bustrap_planted <case>");
    const char *which = argv[1];
    const auto is = [which](const char *name) { return std::strcmp(which, name) == 0; };

    const int fd = is("no-sync") ? ::open("/dev/mem", O_RDWR | O_CLOEXEC) : platform::open_mem();
    if (fd < 0)
        return fail("open /dev/mem");
    void *ep = is("private-map") ? ::mmap(nullptr, WINDOW, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, EP_PHYS)
                                 : platform::map_phys(fd, EP_PHYS, WINDOW);
    void *gpio = platform::map_phys(fd, GPIO_PHYS, WINDOW);
    if (ep == MAP_FAILED || gpio == MAP_FAILED)
        return fail("mmap");
    std::printf("planted: %s\n", which);
    std::fflush(stdout);

    if (is("good")) {
        const std::uint32_t levels = platform::read32(offset(gpio, 0x08));
        void *direction = offset(gpio, 0x14);
        const std::uint32_t before = platform::read32(direction);
        platform::write32(direction, before | (1u << 14));
        std::printf("levels 0x%08x direction 0x%08x -> 0x%08x\n", levels, before, platform::read32(direction));
    } else if (is("byte-port")) {
        *static_cast<volatile std::uint8_t *>(ep) = 0x11;
    } else if (is("word-port")) {
        platform::write32(ep, 0x00110011u);
    } else if (is("halfword-gpio")) {
        std::printf("0x%04x\n", platform::read16(offset(gpio, 0x08)));
    } else if (is("past-window")) {
        std::printf("0x%08x\n", platform::read32(offset(gpio, WINDOW)));
    } else if (is("after-unmap")) {
        if (platform::unmap(ep, WINDOW) != 0)
            return fail("munmap");
        std::printf("0x%04x\n", platform::read16(ep));
    } else if (!is("private-map") && !is("no-sync")) {
        return fail("unknown case");
    }
    return 0;
}
