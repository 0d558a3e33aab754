// Turns an assembly listing back into the hex text of a method's code.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ClassFile/ClassFile.h"
#include "ClassFile/OpcodeTable.h"
#include "ClassFile/Status.h"
#include "bytecode/ListingLines.h"

namespace telmora {

// The code text of lines, or, after a syntax error, a Syntax status whose
// line is the listing line counted from 1 and whose text names it as the
// editor's gutter does, from 0 ("Unknown instruction in line 0" for the
// first line). Nothing after the first error is examined.
Result<std::string> AssembleCode(const std::vector<std::string>& lines,
                                 const TOpcodeTable& table = OpcodeTable);
Result<std::string> AssembleCode(std::span<const std::string> lines,
                                 const TOpcodeTable& table = OpcodeTable);

class PoolResolver;

// What a listing of either form assembles to: the code, the entries to append
// to the class's pool (in order; their indexes follow the pool's last), and
// the byte offset of each label, and the line each instruction came from.
struct AssembledListing {
    std::string code;
    std::vector<TConstPool> added;
    std::vector<std::pair<std::string, int64_t>> labels;
    ListingLines lines;
};

// Assembles a listing that may use labels ("NAME:" lines, branch and switch
// operands by name) and pool operands by value besides hex operands. A
// value the pool lacks is added; an ldc whose index no longer fits a byte
// becomes ldc_w, and a branch that no longer fits 16 bits becomes goto_w (a
// conditional one inverted around a goto_w). On a bad line: a Syntax status
// "Wrong operands in line N: reason" (or the messages of AssembleCode), and
// the pool and the class untouched.
Result<AssembledListing> AssembleListing(const std::vector<std::string>& lines,
                                         const TClassFile& cf,
                                         const TOpcodeTable& table = OpcodeTable);
// The same with the pool of a class already indexed (additions stay in it).
Result<AssembledListing> AssembleListing(const std::vector<std::string>& lines, PoolResolver& pool,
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
