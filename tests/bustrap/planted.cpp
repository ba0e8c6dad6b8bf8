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
//   guard-bottom   a 32-bit load of the lowest address of the guard the
//                  harness keeps below the GPIO window
//   below-guard    a byte load just below that guard, in no window's reach
//   after-unmap    a 16-bit load of the data port after unmapping it
//   private-map    maps the controller window private instead of shared
//   no-sync        maps through /dev/mem opened without synchronous writes
//
// and loads whose value the harness puts into a register, printed for the
// test to check:
//   wide-load      (x86-64) a 32-bit load into a register whose upper half
//                  is all ones; prints the register and the level register
//   signed-load    writes SIGNED_PATTERN into scratch register 0 and reads
//                  it back with a sign-extending 16-bit load; prints it
//   twin-loads     the level and direction registers loaded by two
//                  instructions 512 bytes apart, then by plain reads;
//                  prints all four
//
// A call on a file, before anything else (the harness refuses some):
//   open <path>      open for writing, creating, truncating
//   fopen <path>     fopen "wb"
//   read <path>      open read-only
//   truncate <path>  truncate to nothing
//   rename <path>    rename a file of its own onto <path>
//   link <path>      link a file of its own to <path>
// each printing "<call> <path>: done" or its error, status 0 either way.
#include "platform.h"

#include <cerrno>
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
constexpr std::size_t GUARD = 4096;  // the harness's guard on either side of a window
constexpr std::uint16_t SIGNED_PATTERN = 0xFEDC;

void *offset(void *base, std::uintptr_t by)
{
    return static_cast<char *>(base) + by;
}

int fail(const char *what)
{
    std::perror(what);
    return 1;
}

// The file calls; -1 when `call` is none of them.
int file_call(const char *call, const char *path)
{
    const auto is = [call](const char *name) { return std::strcmp(call, name) == 0; };
    const char *own = "planted.file";
    int result = -1;
    if (is("open") || is("read")) {
        const int fd = is("open") ? ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644) : ::open(path, O_RDONLY);
        result = fd < 0 ? -1 : ::close(fd);
    } else if (is("fopen")) {
        std::FILE *file = std::fopen(path, "wb");
        result = file == nullptr ? -1 : std::fclose(file);
    } else if (is("truncate")) {
        result = ::truncate(path, 0);
    } else if (is("rename") || is("link")) {
        const int fd = ::open(own, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::close(fd) != 0)
            return fail(own);
        result = is("rename") ? std::rename(own, path) : ::link(own, path);
    } else {
        return -1;
    }
    std::printf("%s %s: %s\n", call, path, result == 0 ? "done" : std::strerror(errno));
    return 0;
}

void set_line(void *gpio, unsigned pin, bool high)
{
    platform::write32(offset(gpio, high ? 0x20 : 0x2C), 1u << pin);
}

// The controller's host bus reduced to what a load of a register needs:
// RESET and HDC made outputs, a command with HDC low, its parameters with
// HDC high.  The model's ready line needs no waiting for here.
void command(void *ep, void *gpio, std::uint16_t code)
{
    set_line(gpio, 16, false);
    platform::write16(ep, code);
    set_line(gpio, 16, true);
}

#if defined(__x86_64__)
#define BUSTRAP_JUMP "jmp"
#else
#define BUSTRAP_JUMP "b"
#endif
// Two 32-bit loads at addresses 512 bytes apart, into registers of their own.
void twin_loads(const volatile void *first, const volatile void *second, std::uint32_t &a, std::uint32_t &b)
{
    asm volatile(BUSTRAP_JUMP " 1f\n\t.balign 512\n1:\n\t"
#if defined(__x86_64__)
                 "movl (%[first]), %[a]"
#else
                 "ldr %[a], [%[first]]"
#endif
                 "\n\t" BUSTRAP_JUMP " 2f\n\t.balign 512\n2:\n\t"
#if defined(__x86_64__)
                 "movl (%[second]), %[b]"
#else
                 "ldr %[b], [%[second]]"
#endif
                 : [a] "=&r"(a), [b] "=&r"(b)
                 : [first] "r"(first), [second] "r"(second)
                 : "memory");
}

// A sign-extending 16-bit load made by one instruction (the compiler may
// split it into a load and an extension).
long long signed_load(const volatile void *address)
{
#if defined(__x86_64__)
    long long value;
    asm volatile("movswq (%[address]), %[value]" : [value] "=r"(value) : [address] "r"(address) : "memory");
#else
    int value;
    asm volatile("ldrsh %[value], [%[address]]" : [value] "=r"(value) : [address] "r"(address) : "memory");
#endif
    return value;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2 && argc != 3)
        return fail("usage: bustrap_planted <case> | <call> <path>");
    const char *which = argv[1];
    const auto is = [which](const char *name) { return std::strcmp(which, name) == 0; };
    if (argc == 3) {
        const int status = file_call(which, argv[2]);
        return status >= 0 ? status : fail("unknown call");
    }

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
    } else if (is("guard-bottom")) {
        std::printf("0x%08x\n", platform::read32(static_cast<char *>(gpio) - GUARD));
    } else if (is("below-guard")) {
        std::printf("0x%02x\n", *(static_cast<volatile std::uint8_t *>(gpio) - GUARD - 1));
#if defined(__x86_64__)
    } else if (is("wide-load")) {
        std::uint64_t wide;
        asm volatile("movq $-1, %q[wide]\n\tmovl (%[levels]), %k[wide]"
                     : [wide] "=&r"(wide)
                     : [levels] "r"(offset(gpio, 0x08))
                     : "memory");
        std::printf("0x%016llx 0x%08x\n", static_cast<unsigned long long>(wide), platform::read32(offset(gpio, 0x08)));
#endif
    } else if (is("signed-load")) {
        void *direction = offset(gpio, 0x14);
        platform::write32(direction, platform::read32(direction) | 1u << 14 | 1u << 16);
        command(ep, gpio, 0x11);  // write a register
        platform::write16(ep, 0x0304);
        platform::write16(ep, SIGNED_PATTERN);
        command(ep, gpio, 0x10);  // read one
        platform::write16(ep, 0x0304);
        std::printf("%lld\n", signed_load(ep));
    } else if (is("twin-loads")) {
        std::uint32_t a = 0, b = 0;
        twin_loads(offset(gpio, 0x08), offset(gpio, 0x14), a, b);
        std::printf("0x%08x 0x%08x 0x%08x 0x%08x\n", a, b, platform::read32(offset(gpio, 0x08)),
                    platform::read32(offset(gpio, 0x14)));
    } else if (is("after-unmap")) {
        if (platform::unmap(ep, WINDOW) != 0)
            return fail("munmap");
        std::printf("0x%04x\n", platform::read16(ep));
    } else if (!is("private-map") && !is("no-sync")) {
        return fail("unknown case");
    }
    return 0;
}
