// bustrap: runs the device build of epdtool (platform_linux.cpp, real
// /dev/mem mappings, real volatile loads and stores) on the hardware model.
//
// A preload library.  Opens of /dev/mem go to the file BUSTRAP_MEM names
// (without it the library refuses to start), and a mapping of that
// descriptor is a window of pages that fault on every access.  Each fault is
// decoded (capstone), checked and answered by the model's platform layer at
// the physical address it hit; the program resumes after the instruction.
// Sleeps and the monotonic clock are the model's virtual clock.  See
// README.md beside this file.
#pragma once

// The interposed functions must carry their own C library names, not the
// 64-bit aliases the project-wide settings would pick for them.
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS
#undef _FORTIFY_SOURCE

#include <cstddef>
#include <cstdint>
#include <csignal>
#include <dlfcn.h>
#include <ucontext.h>

namespace bustrap {

// Status of a run the harness itself refuses (not redirected, misconfigured).
constexpr int REFUSAL_STATUS = 125;

// Prints "bustrap: <message>" on standard error and ends the process.
[[noreturn]] void refuse(const char *format, ...) __attribute__((format(printf, 1, 2)));

template <typename F>
F next_symbol(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// True while the model runs on the harness's behalf: its own opens, sleeps
// and clock readings then go to the C library untouched.
extern bool in_model;
struct model_call {
    bool _was = in_model;
    model_call() { in_model = true; }
    ~model_call() { in_model = _was; }
    model_call(const model_call &) = delete;
    model_call &operator=(const model_call &) = delete;
};

// Descriptors of the redirected /dev/mem.
void add_mem_fd(int fd);
bool is_mem_fd(int fd);
void forget_mem_fd(int fd);

// The windows handed out: `length` bytes at `start`, answering for physical
// `phys`, with a faulting guard of GUARD bytes on either side that is
// answered as well (an access just past a window is named, not a crash).
constexpr std::size_t GUARD = 4096;
void *map_window(std::uint32_t phys, std::size_t length);
// The physical base of the window starting at `start`; false when none does.
bool window_at(void *start, std::uint32_t &phys);
// The physical address of `address` when it lies in a window or its guard.
bool physical(std::uintptr_t address, std::uint64_t &phys);

// One decoded load or store.
struct access {
    bool ok = false;        // a plain load or store of one register or immediate
    bool store = false;
    unsigned width = 0;     // bits moved from or to memory
    bool sign = false;      // a load that sign-extends
    int reg = -1;           // register loaded or stored (architecture's numbering)
    unsigned reg_bits = 0;  // x86: width of that register operand
    bool high_byte = false; // x86: ah, bh, ch, dh
    bool has_imm = false;   // a store of an immediate
    std::uint64_t imm = 0;
    unsigned length = 0;    // bytes of the instruction
    // ARM base register update: none, pre-indexed (base = address),
    // post-indexed by an immediate or by a register.
    enum class update : std::uint8_t { none, pre, post_imm, post_reg } wb = update::none;
    int wb_base = -1;
    int wb_index = -1;
    std::int64_t wb_imm = 0;
    bool wb_subtract = false;
    char text[200] = {};    // "strh r1, [r0]"
};

// Decodes the instruction at the faulting program counter of `uc`.
void decoder_init();
void decode(const ucontext_t *uc, access &a);
std::uintptr_t program_counter(const ucontext_t *uc);
// Register file of the interrupted program.
std::uint64_t read_register(const ucontext_t *uc, const access &a);
void write_loaded(ucontext_t *uc, const access &a, std::uint32_t value);
// Past the instruction (and its base register update, on ARM).
void finish(ucontext_t *uc, const access &a, std::uintptr_t address);

void install_trap();

} // namespace bustrap
