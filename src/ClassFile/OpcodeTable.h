// The instruction set as read from "opcode2.TXT", and the built-in table of
// operand kinds that gives each operand its width and its display.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ClassFile/Status.h"

namespace telmora {

struct OperandKind {
    std::string_view name;
    int width;  // hex digits in the code text
};

// The 18 operand kinds; a kind's number is its 1-based position.
extern const std::array<OperandKind, 18> OperandKinds;

enum OperandKindNumber {
    kSign2Byte = 1,
    kIndexPool = 2,
    kOpcode = 3,
    k2Byte = 4,
    kConst = 5,
    kIndexByte = 6,
    kConstByte = 7,
    kCount = 8,
    kDimensions = 9,
    kSign4Byte = 10,
    kDefaultByte = 11,
    kNIn = 12,
    kNTo = 13,
    kNButes = 14,
    kPad03 = 15,
    kNCount = 16,
    kNN = 17,
    kIndex = 18,
};

// Positions of the two switch lines in the table.
constexpr int kLookupSwitchIndex = 169;
constexpr int kTableSwitchIndex = 199;
constexpr int kMinOpcodeEntries = 201;
constexpr int kMaxOpcodeLines = 256;

// Three parallel arrays; entry i holds what line i + 1 of the file gave.
struct TOpcodeTable {
    std::vector<std::string> OpcodeHex;
    std::vector<std::string> OpcodeSpec;
    std::vector<std::string> OpcodeMnemonic;
    // Set anew, unique in the process, by every load: a copy keeps it, so a
    // table seen before is known without comparing its texts. Whoever fills
    // the vectors by hand leaves it 0 (always compared).
    uint64_t revision = 0;

    std::size_t size() const { return OpcodeHex.size(); }
    bool empty() const { return OpcodeHex.empty(); }
};

// The global table, filled once at start-up and read-only afterwards.
extern TOpcodeTable OpcodeTable;

// Fills table from the file at path: up to 256 lines into at least 201
// entries (missing lines give empty entries). A file that cannot be opened or
// read gives a failed status; the table is untouched when the open fails.
Status LoadOpcodeTable(const std::string& path, TOpcodeTable& table = OpcodeTable);

// Width in hex digits of the kind named name (ASCII case ignored); sets kind
// to its number 1..18, or 0 for no kind. Unknown names and "0-3b" give 2.
int FindOperandKind(std::string_view name, int& kind);

}  // namespace telmora
