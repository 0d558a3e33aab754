// The JVM's instruction set as the JVM defines it (not as the user's opcode
// table shows it): each opcode's mnemonic, length, branches and the constant
// kinds its operand may name; one instruction decoder that tells where a
// broken instruction starts and why; the access flags and their names. Shared
// by the listing, the frame computation and the verifier, which word their
// findings themselves.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace telmora::jvm {

// Opcodes named by the code that needs them.
enum Op : uint8_t {
    kNop = 0x00, kBipush = 0x10, kSipush = 0x11, kLdc = 0x12, kLdcW = 0x13, kLdc2W = 0x14,
    kIload = 0x15, kAload = 0x19, kIstore = 0x36, kAstore = 0x3A, kPop = 0x57, kIinc = 0x84,
    kIfeq = 0x99, kIfAcmpne = 0xA6, kGoto = 0xA7, kJsr = 0xA8, kRet = 0xA9, kTableswitch = 0xAA,
    kLookupswitch = 0xAB, kIreturn = 0xAC, kAreturn = 0xB0, kReturn = 0xB1, kGetstatic = 0xB2,
    kPutstatic = 0xB3, kGetfield = 0xB4, kPutfield = 0xB5, kInvokevirtual = 0xB6, kInvokespecial = 0xB7,
    kInvokestatic = 0xB8, kInvokeinterface = 0xB9, kInvokedynamic = 0xBA, kNew = 0xBB, kNewarray = 0xBC,
    kAnewarray = 0xBD, kAthrow = 0xBF, kCheckcast = 0xC0, kInstanceof = 0xC1, kWide = 0xC4,
    kMultianewarray = 0xC5, kIfnull = 0xC6, kIfnonnull = 0xC7, kGotoW = 0xC8, kJsrW = 0xC9,
};

// The highest opcode the JVM defines (jsr_w); the ones above are reserved.
inline constexpr uint8_t kLastOpcode = kJsrW;

// Length of each fixed-size instruction; 0 for the switches, wide and
// opcodes the JVM does not have.
inline constexpr std::array<uint8_t, 256> kFixedLength = [] {
    std::array<uint8_t, 256> t{};
    for (int op = 0; op <= 0xC9; ++op) t[op] = 1;
    // bipush, ldc, the loads and stores with an index, ret, newarray
    for (int op : {0x10, 0x12, 0x15, 0x16, 0x17, 0x18, 0x19, 0x36, 0x37, 0x38, 0x39, 0x3A, 0xA9, 0xBC}) t[op] = 2;
    // sipush, ldc_w, ldc2_w, iinc, the branches, field access, the calls but two, new ..
    for (int op : {0x11, 0x13, 0x14, 0x84, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xBB, 0xBD, 0xC0, 0xC1, 0xC6,
                   0xC7}) {
        t[op] = 3;
    }
    for (int op = 0x99; op <= 0xA8; ++op) t[op] = 3;
    t[0xC5] = 4;  // multianewarray
    // invokeinterface, invokedynamic, goto_w, jsr_w
    for (int op : {0xB9, 0xBA, 0xC8, 0xC9}) t[op] = 5;
    t[0xAA] = t[0xAB] = t[0xC4] = 0;  // the switches, wide
    return t;
}();

inline bool IsOpcode(uint8_t op) { return op <= kLastOpcode; }

// The JVM's name of an opcode ("iadd"); empty for one it does not have.
std::string_view Mnemonic(uint8_t op);

// Whether control never goes on to the next instruction.
inline bool IsUnconditional(uint8_t op) {
    return op == kGoto || op == kGotoW || op == kTableswitch || op == kLookupswitch ||
           (op >= kIreturn && op <= kReturn) || op == kAthrow || op == kRet;
}

// A branch with a two-byte offset (if<cond>, goto, jsr, ifnull, ifnonnull)
// or a four-byte one (goto_w, jsr_w).
inline bool IsBranch16(uint8_t op) { return (op >= kIfeq && op <= kJsr) || op == kIfnull || op == kIfnonnull; }
inline bool IsBranch32(uint8_t op) { return op == kGotoW || op == kJsrW; }

// The opcodes wide may modify: the loads, the stores, ret and iinc.
inline bool IsWideable(uint8_t op) {
    return (op >= kIload && op <= kAload) || (op >= kIstore && op <= kAstore) || op == kRet || op == kIinc;
}

// Bytes before a switch's operands, which start on a multiple of four.
inline uint32_t SwitchPadding(uint64_t opcodeOffset) { return static_cast<uint32_t>(3 - (opcodeOffset & 3)); }

// What a pool operand names.
enum class PoolOperand : uint8_t {
    None,
    Loadable,         // ldc, ldc_w
    Wide,             // ldc2_w
    Field,            // getstatic .. putfield
    Method,           // invokevirtual
    AnyMethod,        // invokespecial, invokestatic
    InterfaceMethod,  // invokeinterface
    Dynamic,          // invokedynamic
    Class,            // new, anewarray, checkcast, instanceof, multianewarray
};
PoolOperand PoolOperandOf(uint8_t op);

// The constant tags (one bit per tag) an operand of the kind may name in a
// class of version major.
uint32_t PoolTags(PoolOperand kind, int major);

inline uint16_t ReadU2(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline int32_t ReadS4(const uint8_t* p) {
    return static_cast<int32_t>((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]));
}

// Why an instruction cannot be decoded.
enum class CodeFault : uint8_t {
    None,
    NoSuchOpcode,  // the JVM has no instruction of this opcode
    WideCutOff,    // wide is the last byte of the code
    BadWide,       // wide before an opcode it cannot modify (length as if it could)
    CutOff,        // the instruction, or a switch's fixed operands, run past the end
    SwitchBounds,  // a tableswitch whose high is below its low, or a negative pair count
    SwitchCutOff,  // a switch's table runs past the end
};

struct Decoded {
    uint32_t offset = 0;
    uint32_t length = 0;  // 0 where it cannot be told
    uint8_t opcode = 0;   // of wide: the opcode it modifies
    bool wide = false;
};

// The instruction that starts at offset at of code. The length is told
// wherever the bytes tell it, whatever the fault.
inline CodeFault DecodeAt(std::span<const uint8_t> code, uint32_t at, Decoded& out) {
    const uint64_t n = code.size();
    const uint8_t op = code[at];
    out.offset = at;
    out.opcode = op;
    out.wide = false;
    out.length = kFixedLength[op];
    if (out.length != 0) {
        return at + uint64_t(out.length) <= n ? CodeFault::None : CodeFault::CutOff;
    }
    if (op == kWide) {
        if (uint64_t(at) + 2 > n) return CodeFault::WideCutOff;
        const uint8_t m = code[at + 1];
        out.wide = true;
        out.opcode = m;
        out.length = m == kIinc ? 6 : 4;
        if (!IsWideable(m)) return CodeFault::BadWide;
        return at + uint64_t(out.length) <= n ? CodeFault::None : CodeFault::CutOff;
    }
    if (op != kTableswitch && op != kLookupswitch) return CodeFault::NoSuchOpcode;
    const uint64_t base = uint64_t(at) + 1 + SwitchPadding(at);
    // A lookupswitch with no pairs has only its default and count.
    if (base + (op == kTableswitch ? 12 : 8) > n) return CodeFault::CutOff;
    uint64_t end;
    if (op == kTableswitch) {
        const int64_t low = ReadS4(&code[base + 4]), high = ReadS4(&code[base + 8]);
        if (high < low) return CodeFault::SwitchBounds;
        end = base + 12 + 4 * uint64_t(high - low + 1);
    } else {
        const int64_t pairs = ReadS4(&code[base + 4]);
        if (pairs < 0) return CodeFault::SwitchBounds;
        end = base + 8 + 8 * uint64_t(pairs);
    }
    if (end - at > UINT32_MAX) return CodeFault::SwitchCutOff;
    out.length = static_cast<uint32_t>(end - at);
    return end <= n ? CodeFault::None : CodeFault::SwitchCutOff;
}

// Calls f(target) for each place a decoded instruction may jump (a switch's
// default first, then its cases in order), each as an offset from the start
// of the code, which may lie outside it.
template <typename F>
void ForEachTarget(std::span<const uint8_t> code, const Decoded& insn, F&& f) {
    const uint8_t op = insn.opcode;
    const int64_t at = insn.offset;
    if (insn.wide) return;
    if (IsBranch16(op)) {
        f(at + static_cast<int16_t>(ReadU2(&code[insn.offset + 1])));
    } else if (IsBranch32(op)) {
        f(at + ReadS4(&code[insn.offset + 1]));
    } else if (op == kTableswitch || op == kLookupswitch) {
        const uint32_t base = insn.offset + 1 + SwitchPadding(insn.offset);
        f(at + ReadS4(&code[base]));
        const uint32_t end = insn.offset + insn.length;
        if (op == kTableswitch) {
            for (uint32_t k = base + 12; k < end; k += 4) f(at + ReadS4(&code[k]));
        } else {
            for (uint32_t k = base + 12; k < end; k += 8) f(at + ReadS4(&code[k]));
        }
    }
}

// Access flags.
enum AccessFlag : uint16_t {
    kAccPublic = 0x0001, kAccPrivate = 0x0002, kAccProtected = 0x0004, kAccStatic = 0x0008,
    kAccFinal = 0x0010, kAccSuper = 0x0020, kAccSynchronized = 0x0020, kAccVolatile = 0x0040,
    kAccBridge = 0x0040, kAccVarargs = 0x0080, kAccTransient = 0x0080, kAccNative = 0x0100,
    kAccInterface = 0x0200, kAccAbstract = 0x0400, kAccStrict = 0x0800, kAccSynthetic = 0x1000,
    kAccAnnotation = 0x2000, kAccEnum = 0x4000, kAccModule = 0x8000,
};

enum class FlagsOf : uint8_t { Class, Field, Method };

// The JVM's name of one flag bit where it stands ("volatile" for 0x0040 of
// a field, "bridge" of a method); empty for a bit it leaves unnamed there.
std::string_view FlagName(FlagsOf where, uint16_t bit);

}  // namespace telmora::jvm
