// The faulting windows and the fault handler: every load or store the
// program makes in a window becomes one access of the model's platform
// layer at the physical address it hit.
#include "bustrap.h"

#include "core.h"
#include "machine.h"
#include "platform.h"
#include "platform_sim.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>

namespace bustrap {
namespace {

struct window {
    std::uintptr_t start;
    std::size_t length;
    std::uint32_t phys;
};
constexpr unsigned MAX_WINDOWS = 8;
window windows[MAX_WINDOWS];
unsigned window_count = 0;

// Decoded instructions by address: the driver makes millions of accesses
// from a handful of instructions.
struct cached {
    std::uintptr_t pc;
    access decoded;
};
constexpr unsigned CACHE_SIZE = 256;
cached cache[CACHE_SIZE];

const access &decoded_at(const ucontext_t *uc)
{
    const std::uintptr_t pc = program_counter(uc);
    cached &slot = cache[(pc >> 1) % CACHE_SIZE];
    if (slot.pc != pc || slot.decoded.length == 0) {
        slot.pc = pc;
        slot.decoded = access{};
        decode(uc, slot.decoded);
    }
    return slot.decoded;
}

// The instruction being answered, for the model's refusal line.
const access *current = nullptr;
std::uintptr_t current_pc = 0;

const char *site()
{
    if (current == nullptr)
        return nullptr;
    static char text[256];
    std::snprintf(text, sizeof text, "the instruction \"%s\" at 0x%jx", current->text,
                  static_cast<std::uintmax_t>(current_pc));
    return text;
}

const char *word(bool store)
{
    return store ? "store to" : "load from";
}

void not_ours(int signal)
{
    // Not an access to a window: the program's own fault, as without us.
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    if (sigemptyset(&plain.sa_mask) != 0 || sigaction(signal, &plain, nullptr) != 0)
        _exit(128 + signal);
}

void on_fault(int signal, siginfo_t *info, void *context)
{
    auto *uc = static_cast<ucontext_t *>(context);
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    std::uint64_t phys = 0;
    if (!physical(address, phys)) {
        not_ours(signal);
        return;
    }
    const int saved_errno = errno;
    const access &a = decoded_at(uc);
    current = &a;
    current_pc = program_counter(uc);
    const auto at = static_cast<std::uintptr_t>(phys);
    {
        model_call inside;
        if (a.width != 16 && a.width != 32 && a.width != 0)
            sim::bad_access(at, a.width, a.store);
        if (!a.ok)
            sim::machine::get().state().violation(
                "%u-bit %s 0x%08jx: not a single load or store the bus can take", a.width, word(a.store),
                static_cast<std::uintmax_t>(phys));
        void *bus = reinterpret_cast<void *>(at);
        if (a.store) {
            const auto value = a.has_imm ? a.imm : read_register(uc, a);
            if (a.width == 16)
                platform::write16(bus, static_cast<std::uint16_t>(value));
            else
                platform::write32(bus, static_cast<std::uint32_t>(value));
            // The device build follows every line change with its settle
            // spin, which touches no window and so is never trapped: its
            // device time is charged here, where the model build's
            // platform::settle() charges it.
            if (at == sim::GPIO2_PHYS_BASE + sim::gpio_reg::SET || at == sim::GPIO2_PHYS_BASE + sim::gpio_reg::CLEAR)
                sim::machine::get().settle();
        } else {
            const std::uint32_t value = a.width == 16 ? platform::read16(bus) : platform::read32(bus);
            write_loaded(uc, a, value);
        }
    }
    current = nullptr;
    finish(uc, a, address);
    errno = saved_errno;
}

} // namespace

void *map_window(std::uint32_t phys, std::size_t length)
{
    static const auto real_mmap = next_symbol<void *(*)(void *, std::size_t, int, int, int, off_t)>("mmap");
    if (window_count == MAX_WINDOWS) {
        errno = ENOMEM;
        return MAP_FAILED;
    }
    // At the physical address where that is free, so that the addresses the
    // tool prints are those of the model build.
    void *hint = reinterpret_cast<void *>(static_cast<std::uintptr_t>(phys) - GUARD);
    void *reserved = real_mmap(hint, length + 2 * GUARD, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserved == MAP_FAILED)
        return MAP_FAILED;
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(reserved) + GUARD;
    windows[window_count++] = window{start, length, phys};
    return reinterpret_cast<void *>(start);
}

bool window_at(void *start, std::uint32_t &phys)
{
    for (unsigned i = 0; i < window_count; ++i) {
        if (windows[i].start == reinterpret_cast<std::uintptr_t>(start)) {
            phys = windows[i].phys;
            return true;
        }
    }
    return false;
}

bool physical(std::uintptr_t address, std::uint64_t &phys)
{
    for (unsigned i = 0; i < window_count; ++i) {
        const window &w = windows[i];
        if (address + GUARD >= w.start && address < w.start + w.length + GUARD) {
            phys = std::uint64_t{w.phys} + address - w.start;  // wraps below the base as the bus would
            phys = static_cast<std::uint32_t>(phys);
            return true;
        }
    }
    return false;
}

void install_trap()
{
    decoder_init();
    sim::violation_site = site;
    struct sigaction action {};
    action.sa_sigaction = on_fault;
    action.sa_flags = SA_SIGINFO;
    if (sigemptyset(&action.sa_mask) != 0 || sigaction(SIGSEGV, &action, nullptr) != 0 ||
        sigaction(SIGBUS, &action, nullptr) != 0)
        refuse("cannot install the fault handler: %s", std::strerror(errno));
}

} // namespace bustrap
