// physpoke [ -b|w|l ] address data: stores one value of 1, 2 or 4 bytes at a
// physical address through a one-page mapping of /dev/mem.
#include "parse_u32.h"
#include "standard_fds.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr std::uint32_t PAGE_SIZE = 4096;
constexpr std::uint32_t PAGE_MASK = PAGE_SIZE - 1;
constexpr const char *MEMORY_DEVICE = "/dev/mem";
constexpr const char *SOURCE_NAME = "physpoke";

// The steps an error line names.
constexpr int STEP_OPEN = 72;
constexpr int STEP_MAP = 78;
constexpr int STEP_UNMAP = 97;

// The usage text: asked for with --help on standard output and status 0, on
// standard error and status 1 after a mistake.
[[noreturn]] void usage(const char *program, std::FILE *to = stderr, int status = 1)
{
    std::fprintf(to,
                 "\nUsage:\t%s [ -b|w|l ] address [data]\n"
                 "\t-b|w|l  : store width: -b byte (8 bits), -w halfword (16 bits),\n"
                 "\t          -l word (32 bits, the default)\n"
                 "\taddress : physical address to write to\n"
                 "\tdata    : value to write to address (1 when missing)\n\n",
                 program);
    std::exit(status);
}

// A number word, or the end of the run with one line naming it.
std::uint32_t number_word(const char *word)
{
    parsed_u32 number = parse_u32(word);
    const char *reason = nullptr;
    switch (number.fault) {
    case number_fault::none:
        return number.value;
    case number_fault::no_digits:
        reason = "no digits";
        break;
    case number_fault::no_hex_digits:
        reason = "no hexadecimal digits after 0x";
        break;
    case number_fault::trailing:
        reason = "characters after the number";
        break;
    case number_fault::too_large:
        reason = "does not fit in 32 bits";
        break;
    }
    std::fprintf(stderr, "%s: invalid number '%s': %s\n", SOURCE_NAME, word, reason);
    std::exit(1);
}

[[noreturn]] void fail(int step)
{
    int error = errno;
    std::fprintf(stderr, "Error at line %d, file %s (%d) [%s]\n", step, SOURCE_NAME, error, std::strerror(error));
    std::exit(1);
}

// The store width an option names, or 0 when the argument is no width option.
unsigned width_option(const char *argument)
{
    if (std::strcmp(argument, "-b") == 0)
        return 1;
    if (std::strcmp(argument, "-w") == 0)
        return 2;
    if (std::strcmp(argument, "-l") == 0)
        return 4;
    return 0;
}

// The target may be unaligned; these types say so, and a store through them is
// still one store of its width.
typedef std::uint16_t unaligned_u16 __attribute__((aligned(1)));
typedef std::uint32_t unaligned_u32 __attribute__((aligned(1)));

// One store of exactly `width` bytes.
void store(void *target, unsigned width, std::uint32_t data)
{
    switch (width) {
    case 1:
        *static_cast<volatile std::uint8_t *>(target) = static_cast<std::uint8_t>(data);
        break;
    case 2:
        *static_cast<volatile unaligned_u16 *>(target) = static_cast<std::uint16_t>(data);
        break;
    default:
        *static_cast<volatile unaligned_u32 *>(target) = data;
        break;
    }
}

} // namespace

int main(int argc, char **argv)
{
    // Before /dev/mem is opened: it must never become descriptor 1 or 2 and
    // receive the tool's lines. Without them nothing can be reported.
    if (!open_standard_fds())
        return 1;
    if (argc < 2)
        usage(argv[0]);
    // Only as the first argument, before anything else is looked at.
    if (std::strcmp(argv[1], "--help") == 0)
        usage(argv[0], stdout, 0);
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s %s\n", SOURCE_NAME, EPD_VERSION);
        return 0;
    }
    unsigned width = width_option(argv[1]);
    int next = width != 0 ? 2 : 1;
    if (width == 0)
        width = 4;
    // Both words are read before address 0 gives the usage text.
    std::uint32_t address = next < argc ? number_word(argv[next]) : 0;
    std::uint32_t data = next + 1 < argc ? number_word(argv[next + 1]) : 1;
    if (address == 0)
        usage(argv[0]);

    std::uint32_t in_page = address & PAGE_MASK;
    if (in_page + width > PAGE_SIZE) {
        std::fprintf(stderr, "%s: a %u-byte store at 0x%08x would run past the end of its %u-byte page\n",
                     SOURCE_NAME, width, address, PAGE_SIZE);
        return 1;
    }

    int fd = open(MEMORY_DEVICE, O_RDWR | O_SYNC);
    if (fd < 0)
        fail(STEP_OPEN);
    std::fflush(stdout);
    void *page = mmap(nullptr, PAGE_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, off_t{address & ~PAGE_MASK});
    if (page == MAP_FAILED)
        fail(STEP_MAP);
    std::fflush(stdout);

    void *target = static_cast<char *>(page) + in_page;
    store(target, width, data);
    std::printf("0x%08x (%p) <= 0x%08x\n", address, target, data);

    if (munmap(page, PAGE_SIZE) != 0)
        fail(STEP_UNMAP);
    // The store is done and the page released; a failing close changes nothing.
    (void)close(fd);
    return 0;
}
