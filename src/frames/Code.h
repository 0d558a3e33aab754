// A method's code as instructions: where each starts, how long it is and
// where it may jump. Built from the JVM's own instruction lengths, not from
// the opcode table, so that a table edited by the user cannot move offsets.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ClassFile/Status.h"

namespace telmora::frames {

struct Instruction {
    uint32_t offset = 0;
    uint32_t length = 0;
    uint8_t opcode = 0;
    bool wide = false;              // prefixed by wide; opcode is the one modified
    std::vector<uint32_t> targets;  // branch and switch targets (absolute)
};

struct DecodedCode {
    std::vector<uint8_t> bytes;
    std::vector<Instruction> insns;
    std::vector<int32_t> indexAt;  // offset -> instruction index, -1 inside one

    // Instruction index starting at offset, or -1.
    int At(uint32_t offset) const {
        return offset < indexAt.size() ? indexAt[offset] : -1;
    }
    uint32_t Size() const { return static_cast<uint32_t>(bytes.size()); }
};

// Decodes the code (hex text). Fails on an unknown opcode, an instruction cut
// off by the end, or a branch that lands outside the code or inside an
// instruction.
Result<DecodedCode> DecodeCode(std::string_view hex);
Result<DecodedCode> DecodeBytes(std::vector<uint8_t> bytes);
// The same for code.bytes, in place: code's other vectors keep their room
// (for a caller that decodes method after method).
Status Decode(DecodedCode& code);

// What two versions of an instruction must share to be the same line of a
// listing: the opcode and every operand except branch offsets (which move
// whenever code moves).
std::string AlignmentKey(const DecodedCode& code, const Instruction& insn);

inline uint16_t U2(const std::vector<uint8_t>& b, uint32_t at) {
    return static_cast<uint16_t>((b[at] << 8) | b[at + 1]);
}
inline int32_t S4(const std::vector<uint8_t>& b, uint32_t at) {
    return static_cast<int32_t>((uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) |
                                (uint32_t(b[at + 2]) << 8) | uint32_t(b[at + 3]));
}

// JVM opcodes the frame computation names.
enum Op : uint8_t {
    kNop = 0x00, kBipush = 0x10, kSipush = 0x11, kLdc = 0x12, kLdcW = 0x13, kLdc2W = 0x14,
    kIload = 0x15, kAload = 0x19, kIstore = 0x36, kAstore = 0x3A, kIinc = 0x84,
    kIfeq = 0x99, kGoto = 0xA7, kJsr = 0xA8, kRet = 0xA9, kTableswitch = 0xAA,
    kLookupswitch = 0xAB, kIreturn = 0xAC, kReturn = 0xB1, kGetstatic = 0xB2,
    kInvokevirtual = 0xB6, kInvokespecial = 0xB7, kInvokestatic = 0xB8,
    kInvokeinterface = 0xB9, kInvokedynamic = 0xBA, kNew = 0xBB, kAthrow = 0xBF,
    kWide = 0xC4, kMultianewarray = 0xC5, kIfnull = 0xC6, kIfnonnull = 0xC7,
    kGotoW = 0xC8, kJsrW = 0xC9,
};

// Whether control never goes on to the next instruction.
inline bool IsUnconditional(uint8_t op) {
    return op == kGoto || op == kGotoW || op == kTableswitch || op == kLookupswitch ||
           (op >= kIreturn && op <= kReturn) || op == kAthrow || op == kRet;
}

}  // namespace telmora::frames
