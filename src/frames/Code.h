// A method's code as instructions: where each starts, how long it is and
// where it may jump. Built by the JVM's own instruction decoder, not from the
// opcode table, so that a table edited by the user cannot move offsets.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ClassFile/Instructions.h"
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

inline uint16_t U2(const std::vector<uint8_t>& b, uint32_t at) { return jvm::ReadU2(&b[at]); }
inline int32_t S4(const std::vector<uint8_t>& b, uint32_t at) { return jvm::ReadS4(&b[at]); }

// JVM opcodes the frame computation names: the shared set's.
using Op = jvm::Op;
using jvm::kNop, jvm::kBipush, jvm::kSipush, jvm::kLdc, jvm::kLdcW, jvm::kLdc2W, jvm::kIload, jvm::kAload,
    jvm::kIstore, jvm::kAstore, jvm::kPop, jvm::kIinc, jvm::kIfeq, jvm::kIfAcmpne, jvm::kGoto, jvm::kJsr, jvm::kRet,
    jvm::kTableswitch, jvm::kLookupswitch, jvm::kIreturn, jvm::kAreturn, jvm::kReturn, jvm::kGetstatic,
    jvm::kPutstatic, jvm::kGetfield, jvm::kPutfield, jvm::kInvokevirtual, jvm::kInvokespecial, jvm::kInvokestatic,
    jvm::kInvokeinterface, jvm::kInvokedynamic, jvm::kNew, jvm::kNewarray, jvm::kAnewarray, jvm::kAthrow,
    jvm::kCheckcast, jvm::kInstanceof, jvm::kWide, jvm::kMultianewarray, jvm::kIfnull, jvm::kIfnonnull, jvm::kGotoW,
    jvm::kJsrW;

// Whether control never goes on to the next instruction.
using jvm::IsUnconditional;

}  // namespace telmora::frames
