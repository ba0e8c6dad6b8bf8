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
//   read-trunc <path>  open read-only, truncating
//   chmod, chown, utimes <path>  change its mode, owner, times
//   unlink <path>    remove it
//   rename-away <path>  rename it to a name of its own
//   symlink, mkdir, mknod <path>  make a link, directory or file there
//   freopen <path>   reopen a stream of its own onto it, "wb"
//   openat2 <path>   the openat2 system call, for writing, creating, truncating
//   sys-openat <path>  the openat system call made raw, alike
// each printing "<call> <path>: done" or its error, status 0 either way;
// and on the descriptor of /dev/mem, opened as the platform layer opens it:
//   mem-write, mem-pwrite, mem-ftruncate, mem-fallocate
// printing "<call>: done" or its error; and
//   handle <path>    open_by_handle_at of the file <path> names.
#include "platform.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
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
    } else if (is("read-trunc") || is("sys-openat") || is("openat2")) {
        int fd;
        if (is("read-trunc")) {
            fd = ::open(path, O_RDONLY | O_TRUNC);
        } else if (is("sys-openat")) {
            fd = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, 0644));
        } else {
            open_how how {};
            how.flags = O_WRONLY | O_CREAT | O_TRUNC;
            how.mode = 0644;
            fd = static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how));
        }
        result = fd < 0 ? -1 : ::close(fd);
    } else if (is("chmod")) {
        result = ::chmod(path, 0600);
    } else if (is("chown")) {
        result = ::chown(path, ::geteuid(), ::getegid());
    } else if (is("utimes")) {
        result = ::utimes(path, nullptr);
    } else if (is("unlink")) {
        result = ::unlink(path);
    } else if (is("rename-away")) {
        result = std::rename(path, own);
    } else if (is("symlink")) {
        result = ::symlink(own, path);
    } else if (is("mkdir")) {
        result = ::mkdir(path, 0755);
    } else if (is("mknod")) {
        result = ::mknod(path, S_IFREG | 0644, 0);
    } else if (is("freopen")) {
        std::FILE *file = std::fopen(own, "wb");
        if (file == nullptr)
            return fail(own);
        file = std::freopen(path, "wb", file);
        result = file == nullptr ? -1 : std::fclose(file);
    } else if (is("handle")) {
        char space[sizeof(file_handle) + MAX_HANDLE_SZ];
        auto *handle = reinterpret_cast<file_handle *>(space);
        handle->handle_bytes = MAX_HANDLE_SZ;
        int mount = 0;
        const int made = ::name_to_handle_at(AT_FDCWD, path, handle, &mount, 0);
        const int directory = ::open(".", O_RDONLY | O_DIRECTORY);
        const int fd = made == 0 && directory >= 0 ? ::open_by_handle_at(directory, handle, O_WRONLY) : -1;
        result = fd < 0 ? -1 : ::close(fd);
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

// The calls on the descriptor of /dev/mem; -1 when `call` is none of them.
int descriptor_call(const char *call)
{
    const auto is = [call](const char *name) { return std::strcmp(call, name) == 0; };
    if (!is("mem-write") && !is("mem-pwrite") && !is("mem-ftruncate") && !is("mem-fallocate"))
        return -1;
    const int fd = platform::open_mem();
    if (fd < 0)
        return fail("open /dev/mem");
    const char byte = 0x11;
    long result;
    if (is("mem-write"))
        result = ::write(fd, &byte, 1);
    else if (is("mem-pwrite"))
        result = ::pwrite(fd, &byte, 1, EP_PHYS);
    else if (is("mem-ftruncate"))
        result = ::ftruncate(fd, 0);
    else
        result = ::fallocate(fd, 0, 0, 4096);
    std::printf("%s: %s\n", call, result >= 0 ? "done" : std::strerror(errno));
    return 0;
}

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
    if (const int status = descriptor_call(which); status >= 0)
        return status;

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
