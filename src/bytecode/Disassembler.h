// Turns a method's code (hex text) into an assembly listing, one line per
// instruction, with the layout of each instruction taken from the opcode table.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ClassFile/ClassFile.h"
#include "ClassFile/OpcodeTable.h"
#include "bytecode/ListingLines.h"

namespace telmora {

// Number of pad bytes (0..3) that bring a byte offset to a multiple of 4.
int SwitchPadding(long long offset);

// The listing of code. cf is read for the constant-pool comments only.
std::vector<std::string> DisassembleCode(std::string_view code, bool withComments,
                                         const TClassFile& cf,
                                         const TOpcodeTable& table = OpcodeTable);

// The same listing, and in where the line each instruction is on.
std::vector<std::string> DisassembleCode(std::string_view code, bool withComments,
                                         const TClassFile& cf, const TOpcodeTable& table,
                                         ListingLines& where);

// The same listing into the first strings of lines, which are written over
// (for a caller that lists method after method); gives how many lines the
// listing has. Strings after them are left as they were, for their room.
std::size_t DisassembleCodeInto(std::string_view code, bool withComments, const TClassFile& cf,
                                const TOpcodeTable& table, std::vector<std::string>& lines);
// The same, and in where the line each instruction is on.
std::size_t DisassembleCodeInto(std::string_view code, bool withComments, const TClassFile& cf,
                                const TOpcodeTable& table, std::vector<std::string>& lines,
                                ListingLines& where);

class PoolResolver;

// The symbolic listing of code: a line "L1:", "L2:", ... before each branch
// target (numbered in code order), branch and switch operands by these labels,
// pool operands by value wherever the value names that very entry (hex
// otherwise). pool is the class's pool (cf's), reusable across methods.
std::vector<std::string> DisassembleSymbolic(std::string_view code, bool withComments,
                                             const TClassFile& cf, PoolResolver& pool,
                                             const TOpcodeTable& table = OpcodeTable);
std::vector<std::string> DisassembleSymbolic(std::string_view code, bool withComments,
                                             const TClassFile& cf,
                                             const TOpcodeTable& table = OpcodeTable);
// The same, and in where the line each instruction is on (label lines hold
// none).
std::vector<std::string> DisassembleSymbolic(std::string_view code, bool withComments,
                                             const TClassFile& cf, PoolResolver& pool,
                                             const TOpcodeTable& table, ListingLines& where);

// The line of one ordinary instruction whose opcode has just been read at
// table index; position (1-based digit position) moves past its operands.
std::string FormatInstruction(int index, std::size_t& position, std::string_view code,
                              const TClassFile& cf, bool withComments,
                              const TOpcodeTable& table = OpcodeTable);

}  // namespace telmora
