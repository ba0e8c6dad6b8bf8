// Decoding a faulting load or store with capstone, and the register file of
// the interrupted program: x86-64 on the PC, ARM and Thumb-2 on 32-bit ARM.
#include "bustrap.h"

#include <capstone/capstone.h>

#include <cstdio>
#include <cstring>

namespace bustrap {
namespace {

// Capstone keeps its own instruction buffer: no allocation per fault.
struct disassembler {
    // Opened by open_disassembler, which ends the run if it cannot.
    csh handle = 0;
    // One instruction buffer from cs_malloc, refilled by each disassemble call and read by
    // decode_x86 or decode_arm through its detail.
    cs_insn *insn = nullptr;
};

// Detail must be switched on, because the decoders read operand types, sizes and writeback from
// insn->detail. Any failure ends the run through refuse, so on return both handle and insn are
// usable.
void open_disassembler(disassembler &d, cs_arch arch, int mode)
{
    if (cs_open(arch, static_cast<cs_mode>(mode), &d.handle) != CS_ERR_OK)
        refuse("cannot open the disassembler");
    if (cs_option(d.handle, CS_OPT_DETAIL, CS_OPT_ON) != CS_ERR_OK)
        refuse("cannot ask the disassembler for operand details");
    d.insn = cs_malloc(d.handle);
    if (d.insn == nullptr)
        refuse("cannot allocate the disassembler's instruction");
}

// Disassembles the one instruction at `pc`; false when it is not one.
bool disassemble(const disassembler &d, std::uintptr_t pc, access &a)
{
    // The bytes are read straight from the interrupted program's code at its program counter.
    const auto *code = reinterpret_cast<const std::uint8_t *>(pc);
#if defined(__x86_64__)
    std::size_t size = 15;  // the longest x86 instruction
#else
    std::size_t size = 4;   // the longest ARM or Thumb-2 instruction
#endif
    std::uint64_t address = pc;
    // cs_disasm_iter decodes only the first instruction within `size` bytes and updates code, size
    // and address as it goes.
    if (!cs_disasm_iter(d.handle, &code, &size, &address, d.insn)) {
        a.length = 1;  // cached as undecodable
        std::snprintf(a.text, sizeof a.text, "(undecodable)");
        return false;
    }
    // The length is later added to the program counter by finish, so it must be the decoded size.
    a.length = d.insn->size;
    // The text reads like "mov eax, dword ptr [rdx]". The space is inserted only when there are
    // operands, so a bare mnemonic has no trailing blank.
    std::snprintf(a.text, sizeof a.text, "%s%s%s", d.insn->mnemonic, d.insn->op_str[0] != '\0' ? " " : "",
                  d.insn->op_str);
    return true;
}

#if defined(__x86_64__)

// The single 64-bit x86 disassembler, opened by decoder_init.
disassembler x86;

// Maps a capstone register to its slot in the machine context's gregs. `bits` is the operand width
// and `high` marks ah, bh, ch and dh, which live in bits 8 to 15 of their slot.
struct x86_register {
    x86_reg id;
    int greg;
    unsigned bits;
    bool high;
};

// Every general register and its parts, as the machine context numbers them.
#define BUSTRAP_FAMILY(q, d, w, b, h, g)                                                                           \
    {X86_REG_##q, g, 64, false}, {X86_REG_##d, g, 32, false}, {X86_REG_##w, g, 16, false}, {X86_REG_##b, g, 8, false}, \
        {X86_REG_##h, g, 8, true}
#define BUSTRAP_FAMILY4(q, d, w, b, g)                                                                             \
    {X86_REG_##q, g, 64, false}, {X86_REG_##d, g, 32, false}, {X86_REG_##w, g, 16, false}, {X86_REG_##b, g, 8, false}
// 68 entries: five for each of the four legacy families that have a high-byte register, and four
// for each of the other twelve.
const x86_register X86_REGISTERS[] = {
    BUSTRAP_FAMILY(RAX, EAX, AX, AL, AH, REG_RAX),
    BUSTRAP_FAMILY(RBX, EBX, BX, BL, BH, REG_RBX),
    BUSTRAP_FAMILY(RCX, ECX, CX, CL, CH, REG_RCX),
    BUSTRAP_FAMILY(RDX, EDX, DX, DL, DH, REG_RDX),
    BUSTRAP_FAMILY4(RSI, ESI, SI, SIL, REG_RSI),
    BUSTRAP_FAMILY4(RDI, EDI, DI, DIL, REG_RDI),
    BUSTRAP_FAMILY4(RBP, EBP, BP, BPL, REG_RBP),
    BUSTRAP_FAMILY4(RSP, ESP, SP, SPL, REG_RSP),
    BUSTRAP_FAMILY4(R8, R8D, R8W, R8B, REG_R8),
    BUSTRAP_FAMILY4(R9, R9D, R9W, R9B, REG_R9),
    BUSTRAP_FAMILY4(R10, R10D, R10W, R10B, REG_R10),
    BUSTRAP_FAMILY4(R11, R11D, R11W, R11B, REG_R11),
    BUSTRAP_FAMILY4(R12, R12D, R12W, R12B, REG_R12),
    BUSTRAP_FAMILY4(R13, R13D, R13W, R13B, REG_R13),
    BUSTRAP_FAMILY4(R14, R14D, R14W, R14B, REG_R14),
    BUSTRAP_FAMILY4(R15, R15D, R15W, R15B, REG_R15),
};
#undef BUSTRAP_FAMILY
#undef BUSTRAP_FAMILY4

// A linear search. A register outside the table, such as a segment or vector register, gives
// nullptr, and the access then stays not ok.
const x86_register *find_register(x86_reg id)
{
    for (const x86_register &r : X86_REGISTERS) {
        if (r.id == id)
            return &r;
    }
    return nullptr;
}

// Sets width and direction from the memory operand even when the instruction is not a plain move.
// A caller can then name the access it will not emulate. Only mov, movzx, movsx and movsxd with
// exactly two operands and no prefix become ok.
void decode_x86(const cs_insn &insn, access &a)
{
    const cs_x86 &x = insn.detail->x86;
    const cs_x86_op *memory = nullptr;
    for (unsigned i = 0; i < x.op_count; ++i) {
        if (x.operands[i].type == X86_OP_MEM)
            memory = &x.operands[i];
    }
    if (memory == nullptr)
        return;
    // Capstone gives the operand size in bytes: a dword operand of 4 gives 32 bits.
    a.width = memory->size * 8u;
    a.store = (memory->access & CS_AC_WRITE) != 0;
    const bool plain = insn.id == X86_INS_MOV || insn.id == X86_INS_MOVZX || insn.id == X86_INS_MOVSX ||
                       insn.id == X86_INS_MOVSXD;
    // A nonzero first prefix byte, such as rep or lock, leaves the access undecoded beyond width
    // and direction.
    if (!plain || x.op_count != 2 || x.prefix[0] != 0)
        return;
    // The operand that is not the memory one supplies the register or the immediate.
    const cs_x86_op &other = memory == &x.operands[0] ? x.operands[1] : x.operands[0];
    if (a.store && other.type == X86_OP_IMM) {
        a.has_imm = true;
        a.imm = static_cast<std::uint64_t>(other.imm);
    } else if (other.type == X86_OP_REG) {
        const x86_register *r = find_register(other.reg);
        if (r == nullptr)
            return;
        a.reg = r->greg;
        a.reg_bits = r->bits;
        a.high_byte = r->high;
    } else {
        return;
    }
    a.sign = insn.id == X86_INS_MOVSX || insn.id == X86_INS_MOVSXD;
    // For a store such as mov [rdx], eax, memory is operand 0 and store is true, so ok. For a load
    // such as mov eax, [rdx], memory is operand 1 and store is false, so ok. Any other pairing
    // stays not ok.
    a.ok = a.store != (memory == &x.operands[1]);  // stores write the first operand, loads read the second
}

#elif defined(__arm__)

// ARM-state and Thumb-state decoders. decode picks one by the CPSR's T bit at each fault.
disassembler arm_code;
disassembler thumb_code;

// Bit 5 of the CPSR, set while the processor executes Thumb code.
constexpr unsigned long THUMB_BIT = 1ul << 5;

// r0 to r12 keep their numbers, sp, lr and pc become 13, 14 and 15, and any other register gives
// -1.
int arm_register(arm_reg id)
{
    if (id >= ARM_REG_R0 && id <= ARM_REG_R12)
        return id - ARM_REG_R0;
    switch (id) {
    case ARM_REG_SP: return 13;
    case ARM_REG_LR: return 14;
    case ARM_REG_PC: return 15;
    default: return -1;
    }
}

// Only single-register loads and stores are recognised. Width, direction and sign are recorded
// before the operand checks, so a rejected form still reports what it moved.
void decode_arm(const cs_insn &insn, access &a)
{
    const cs_arm &arm = insn.detail->arm;
    unsigned width = 0;
    bool store = false, sign = false, known = true;
    switch (insn.id) {
    case ARM_INS_LDR: width = 32; break;
    case ARM_INS_LDRH: width = 16; break;
    case ARM_INS_LDRSH: width = 16; sign = true; break;
    case ARM_INS_LDRB: width = 8; break;
    case ARM_INS_LDRSB: width = 8; sign = true; break;
    case ARM_INS_STR: width = 32; store = true; break;
    case ARM_INS_STRH: width = 16; store = true; break;
    case ARM_INS_STRB: width = 8; store = true; break;
    case ARM_INS_LDRD: width = 64; break;
    case ARM_INS_STRD: width = 64; store = true; break;
    default: known = false; break;
    }
    // A multiple transfer counts 32 bits per listed register and is never ok. For example, ldm r0,
    // {r1, r2, r3} has four operands and reports 96 bits.
    if (!known) {
        // Several registers at once (ldm, stm and their kin): a merged access.
        const bool many = insn.id == ARM_INS_LDM || insn.id == ARM_INS_LDMDA || insn.id == ARM_INS_LDMDB ||
                          insn.id == ARM_INS_LDMIB || insn.id == ARM_INS_STM || insn.id == ARM_INS_STMDA ||
                          insn.id == ARM_INS_STMDB || insn.id == ARM_INS_STMIB;
        if (many && arm.op_count > 1) {
            a.store = insn.id == ARM_INS_STM || insn.id == ARM_INS_STMDA || insn.id == ARM_INS_STMDB ||
                      insn.id == ARM_INS_STMIB;
            a.width = 32u * (arm.op_count - 1u);  // the first operand is the base
        }
        return;
    }
    a.width = width;
    a.store = store;
    a.sign = sign;
    // The transfer register must come first and the memory operand second, as in "ldr r1, [r0]".
    if (arm.op_count < 2 || arm.operands[0].type != ARM_OP_REG || arm.operands[1].type != ARM_OP_MEM)
        return;
    a.reg = arm_register(static_cast<arm_reg>(arm.operands[0].reg));
    // Loading into or storing from pc is left not ok.
    if (a.reg < 0 || a.reg == 15)
        return;
    const arm_op_mem &m = arm.operands[1].mem;
    // Writeback forms: a third immediate or unshifted register operand means post-indexed. Two
    // operands with writeback mean pre-indexed, where the base takes the accessed address. A
    // shifted index is left not ok.
    if (arm.writeback) {
        a.wb_base = arm_register(static_cast<arm_reg>(m.base));
        if (arm.op_count == 3 && arm.operands[2].type == ARM_OP_IMM) {
            a.wb = access::update::post_imm;
            a.wb_imm = arm.operands[2].imm;
            a.wb_subtract = arm.operands[2].subtracted;
        } else if (arm.op_count == 3 && arm.operands[2].type == ARM_OP_REG &&
                   arm.operands[2].shift.type == ARM_SFT_INVALID) {
            a.wb = access::update::post_reg;
            a.wb_index = arm_register(static_cast<arm_reg>(arm.operands[2].reg));
            a.wb_subtract = arm.operands[2].subtracted;
        } else if (arm.op_count == 2) {
            a.wb = access::update::pre;
        } else {
            return;
        }
        // A base that is pc or the transfer register itself is left not ok.
        if (a.wb_base < 0 || a.wb_base == 15 || a.wb_base == a.reg)
            return;
    } else if (arm.op_count != 2) {
        return;
    }
    // Bytes and doublewords are decoded and reported but not ok: only 16- and 32-bit transfers are
    // emulated.
    a.ok = width == 16 || width == 32;
}

// Writable view of r0 to r15, indexed by the numbers arm_register gives.
unsigned long *arm_registers(ucontext_t *uc)
{
    return &uc->uc_mcontext.arm_r0;  // r0 to r15 in order
}

const unsigned long *arm_registers(const ucontext_t *uc)
{
    return &uc->uc_mcontext.arm_r0;
}

// The IT state of the CPSR moves on by one instruction.
unsigned long advance_it(unsigned long cpsr)
{
    // Gathers the 8-bit IT state from its two CPSR fields. Bits 15 to 10 become bits 7 to 2, and
    // bits 26 and 25 become bits 1 and 0. Zero means the instruction is outside any IT block.
    unsigned it = static_cast<unsigned>(((cpsr >> 8) & 0xFCu) | ((cpsr >> 25) & 0x3u));
    if (it == 0)
        return cpsr;
    // When the low three bits are zero the block ends. Otherwise the top three bits (the base
    // condition) stay and the low five shift left by one. Traced: 0x0C becomes 0x18, then 0x18 has
    // low bits 000 and becomes 0.
    it = (it & 0x7u) == 0 ? 0u : ((it & 0xE0u) | ((it << 1) & 0x1Fu));
    // Both fields are cleared before the new state is written back, so no old bit survives.
    cpsr &= ~((0x3Ful << 10) | (0x3ul << 25));
    return cpsr | (static_cast<unsigned long>(it & 0xFCu) << 8) | (static_cast<unsigned long>(it & 0x3u) << 25);
}

#else
#error "bustrap decodes x86-64 and 32-bit ARM code only"
#endif

} // namespace

// Must run before the first decode. ARM opens both decoders because a program can switch between
// ARM and Thumb code.
void decoder_init()
{
#if defined(__x86_64__)
    open_disassembler(x86, CS_ARCH_X86, CS_MODE_64);
#else
    open_disassembler(arm_code, CS_ARCH_ARM, CS_MODE_ARM);
    open_disassembler(thumb_code, CS_ARCH_ARM, CS_MODE_THUMB);
#endif
}

std::uintptr_t program_counter(const ucontext_t *uc)
{
#if defined(__x86_64__)
    return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#else
    return uc->uc_mcontext.arm_pc;
#endif
}

// When the bytes do not disassemble, the access keeps ok false with length 1 and the text
// "(undecodable)".
void decode(const ucontext_t *uc, access &a)
{
#if defined(__x86_64__)
    if (disassemble(x86, program_counter(uc), a))
        decode_x86(*x86.insn, a);
#else
    // The T bit decides which instruction set the faulting bytes belong to.
    const disassembler &d = (uc->uc_mcontext.arm_cpsr & THUMB_BIT) != 0 ? thumb_code : arm_code;
    if (disassemble(d, program_counter(uc), a))
        decode_arm(*d.insn, a);
#endif
}

// On x86 the whole 64-bit slot is returned, except that a high-byte register yields bits 8 to 15:
// ah with rax 0x1234 gives 0x12. On ARM it is the raw 32-bit register.
std::uint64_t read_register(const ucontext_t *uc, const access &a)
{
#if defined(__x86_64__)
    auto value = static_cast<std::uint64_t>(uc->uc_mcontext.gregs[a.reg]);
    return a.high_byte ? (value >> 8) & 0xFFu : value;
#else
    return arm_registers(uc)[a.reg];
#endif
}

void write_loaded(ucontext_t *uc, const access &a, std::uint32_t value)
{
    std::uint64_t v = value;
    if (a.sign) {
        // XOR then subtract the top bit sign-extends. With width 16 and value 0x8001, top is
        // 0x8000, and (0x0001 - 0x8000) gives 0xFFFFFFFFFFFF8001. A value of 0x7FFF stays 0x7FFF.
        const std::uint64_t top = std::uint64_t{1} << (a.width - 1);
        v = (v ^ top) - top;  // sign-extended to 64 bits
    }
#if defined(__x86_64__)
    auto &slot = uc->uc_mcontext.gregs[a.reg];
    auto old = static_cast<std::uint64_t>(slot);
    std::uint64_t result;
    switch (a.reg_bits) {
    case 64: result = v; break;
    case 32: result = v & 0xFFFFFFFFu; break;  // a 32-bit result clears the upper half
    // A 16-bit or 8-bit destination keeps the rest of the old register, unlike the 32-bit case
    // above.
    case 16: result = (old & ~std::uint64_t{0xFFFF}) | (v & 0xFFFFu); break;
    default:
        result = a.high_byte ? (old & ~std::uint64_t{0xFF00}) | ((v & 0xFFu) << 8)
                             : (old & ~std::uint64_t{0xFF}) | (v & 0xFFu);
        break;
    }
    slot = static_cast<greg_t>(result);
#else
    arm_registers(uc)[a.reg] = static_cast<unsigned long>(v);
#endif
}

// x86 only advances rip past the instruction. ARM first applies the base register update, then the
// program counter, then the IT state.
void finish(ucontext_t *uc, const access &a, std::uintptr_t address)
{
#if defined(__x86_64__)
    (void)address;
    uc->uc_mcontext.gregs[REG_RIP] += a.length;
#else
    unsigned long *r = arm_registers(uc);
    switch (a.wb) {
    // Pre-indexed writeback leaves the base equal to the address the access hit.
    case access::update::pre: r[a.wb_base] = address; break;
    case access::update::post_imm:
        // Post-indexed by an immediate: ldr r1, [r0], #4 adds 4 to r0, and a subtracted offset
        // takes 4 away instead.
        r[a.wb_base] += static_cast<unsigned long>(a.wb_subtract ? -a.wb_imm : a.wb_imm);
        break;
    case access::update::post_reg:
        // The index register is read after any earlier change in this call. A base equal to the
        // index would already see the update.
        r[a.wb_base] = a.wb_subtract ? r[a.wb_base] - r[a.wb_index] : r[a.wb_base] + r[a.wb_index];
        break;
    case access::update::none: break;
    }
    uc->uc_mcontext.arm_pc += a.length;
    // In Thumb state the IT state moves on, so the next instruction in an IT block runs under its
    // own condition, not the emulated one's.
    if ((uc->uc_mcontext.arm_cpsr & THUMB_BIT) != 0)
        uc->uc_mcontext.arm_cpsr = advance_it(uc->uc_mcontext.arm_cpsr);
#endif
}

} // namespace bustrap
