// The opcode table in the form the disassembler and the assembler work from:
// each entry's spec split once into its head and operand kinds, and indexes
// by opcode text and by mnemonic. Internal to src/bytecode.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ClassFile/OpcodeTable.h"

namespace telmora::bytecode {

struct OperandSlot {
    int kind;   // 1..18, 0 for a name that is no kind's
    int width;  // hex digits, as FindOperandKind gives it (never 0)
};

struct InstructionLayout {
    bool hasOperands = false;  // the spec holds a comma
    std::string_view spec;     // the whole spec, untrimmed
    std::string_view head;     // the spec before its first comma, untrimmed
    std::vector<OperandSlot> operands;
    bool modifiesInstruction = false;  // has an operand of kind "opcode" (wide)
};

// JVM opcode of iinc: wide with this opcode carries a 2-byte constant after
// its 2-byte index.
inline constexpr std::string_view kIincOpcode = "84";
inline constexpr int kWideIincConstWidth = 4;

// The word a listing shows for a byte where an opcode should be that no table
// entry has (obfuscated code): the line keeps the byte visible, and the
// assembler refuses it rather than silently dropping it.
inline constexpr std::string_view kUndefinedOpcodeWord = "undefined";

class PreparedTable {
public:
    std::size_t size() const { return layouts_.size(); }
    const InstructionLayout& layout(std::size_t i) const { return layouts_[i]; }
    std::string_view hex(std::size_t i) const { return hex_[i]; }

    // Entries whose OpcodeHex is exactly the two characters a, b, in index order.
    template <typename F>
    void ForEachByOpcode(char a, char b, F&& f) const {
        int i = firstByPair_[PairKey(a, b)];
        while (i >= 0) {
            f(i);
            i = nextByPair_[static_cast<std::size_t>(i)];
        }
    }

    // Entries whose OpcodeMnemonic equals mnemonic (case significant), in
    // index order; empty mnemonics never match.
    const std::vector<int>* FindMnemonic(std::string_view mnemonic) const {
        auto it = byMnemonic_.find(mnemonic);
        return it == byMnemonic_.end() ? nullptr : &it->second;
    }

    // The prepared form of table; rebuilt only when the table's content
    // differs from the last one prepared on this thread.
    static const PreparedTable& Of(const TOpcodeTable& table);

private:
    static std::size_t PairKey(char a, char b) {
        return (static_cast<std::size_t>(static_cast<unsigned char>(a)) << 8) |
               static_cast<unsigned char>(b);
    }
    bool Matches(const TOpcodeTable& table) const;
    void Build(const TOpcodeTable& table);

    std::vector<std::string> hex_, spec_, mnemonic_;  // copies of the table
    uint64_t revision_ = 0;
    std::vector<InstructionLayout> layouts_;
    std::vector<int32_t> firstByPair_;  // 65536 entries, -1 for none
    std::vector<int32_t> nextByPair_;
    std::unordered_map<std::string_view, std::vector<int>> byMnemonic_;
};

// Text after a line's first ";" removed.
inline std::string_view StripComment(std::string_view line) {
    std::size_t semi = line.find(';');
    return semi == std::string_view::npos ? line : line.substr(0, semi);
}

}  // namespace telmora::bytecode
