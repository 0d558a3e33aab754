// Turns an assembly listing back into the hex text of a method's code.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ClassFile/OpcodeTable.h"
#include "ClassFile/Status.h"

namespace telmora {

// The code text of lines, or, after a syntax error, a Syntax status whose
// text names the line (counted from 1, also in line). Nothing after the first
// error is examined.
Result<std::string> AssembleCode(const std::vector<std::string>& lines,
                                 const TOpcodeTable& table = OpcodeTable);

// The encoding of an ordinary (non-switch) line at table entry j, or nothing
// when its operands do not fit the entry.
std::optional<std::string> EncodeInstruction(int j, std::string_view line,
                                              const TOpcodeTable& table = OpcodeTable);

enum class ValuePattern {
    Operands,    // "[,][ ]*[a-fA-F\d]+"
    Colon,       // "[:][ ]*[a-fA-F\d]+"
    OperandKinds // ",[ ]*[a-zA-Z\d]+"
};

// Successive non-overlapping matches of the pattern, each with its leading
// comma or colon dropped and trimmed.
std::vector<std::string> CollectValues(std::string_view text, ValuePattern pattern);

// The words before each colon: matches of "[a-zA-Z\d]+[ ]*:".
std::vector<std::string> CollectLabels(std::string_view text);

}  // namespace telmora
