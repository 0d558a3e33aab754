#include "bytecode/Disassembler.h"

#include <charconv>
#include <cstdint>

#include "bytecode/InstructionSet.h"
#include "hextext/hextext.h"

namespace telmora {

namespace bytecode {

bool PreparedTable::Matches(const TOpcodeTable& table) const {
    return hex_ == table.OpcodeHex && spec_ == table.OpcodeSpec &&
           mnemonic_ == table.OpcodeMnemonic;
}

void PreparedTable::Build(const TOpcodeTable& table) {
    hex_ = table.OpcodeHex;
    spec_ = table.OpcodeSpec;
    mnemonic_ = table.OpcodeMnemonic;
    // Every user walks all entries loaded; arrays of unequal length (only a
    // hand-made table has them) read as empty where they are short.
    std::size_t n = hex_.size();
    spec_.resize(n);
    mnemonic_.resize(n);

    layouts_.assign(n, InstructionLayout());
    firstByPair_.assign(65536, -1);
    nextByPair_.assign(n, -1);
    byMnemonic_.clear();
    std::vector<int32_t> lastByPair(65536, -1);

    for (std::size_t i = 0; i < n; ++i) {
        InstructionLayout& l = layouts_[i];
        l.spec = spec_[i];
        std::size_t comma = l.spec.find(',');
        l.hasOperands = comma != std::string_view::npos;
        l.head = l.hasOperands ? l.spec.substr(0, comma) : l.spec;
        if (l.hasOperands) {
            std::string rest(l.spec.substr(comma + 1));
            while (!rest.empty()) {
                std::string name = TakeListItem(rest);
                OperandSlot slot{};
                slot.width = FindOperandKind(name, slot.kind);
                l.operands.push_back(slot);
                l.modifiesInstruction |= slot.kind == kOpcode;
            }
        }
        // An opcode text is always two characters, so only such entries can match.
        if (hex_[i].size() == 2) {
            std::size_t key = PairKey(hex_[i][0], hex_[i][1]);
            int32_t idx = static_cast<int32_t>(i);
            if (firstByPair_[key] < 0) {
                firstByPair_[key] = idx;
            } else {
                nextByPair_[static_cast<std::size_t>(lastByPair[key])] = idx;
            }
            lastByPair[key] = idx;
        }
        if (!mnemonic_[i].empty()) {
            byMnemonic_[mnemonic_[i]].push_back(static_cast<int>(i));
        }
    }
}

const PreparedTable& PreparedTable::Of(const TOpcodeTable& table) {
    thread_local PreparedTable prepared;
    thread_local bool built = false;
    if (!built || !prepared.Matches(table)) {
        prepared.Build(table);
        built = true;
    }
    return prepared;
}

}  // namespace bytecode

namespace {

using bytecode::InstructionLayout;
using bytecode::PreparedTable;

// UpperCaseCp1251 of one character.
char UpperCp1251(char ch) {
    unsigned char c = static_cast<unsigned char>(ch);
    return (c >= 0x61 && c <= 0x7A) || c >= 0xE0 ? static_cast<char>(c - 0x20) : ch;
}

// The w digits at 1-based position pos, fewer where the text ends.
std::string_view DigitsAt(std::string_view code, std::size_t pos, std::size_t w) {
    std::size_t start = pos - 1;
    if (start >= code.size()) {
        return {};
    }
    return code.substr(start, w);
}

void AppendDecimal(std::string& out, int64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// SignedHexToInt without its temporaries, for the usual 1 to 8 hex digits.
int32_t SignedValue(std::string_view digits) {
    if (digits.empty() || digits.size() > 8) {
        return SignedHexToInt(digits);
    }
    uint32_t v = 0;
    for (char c : digits) {
        int d = HexDigitOrMinus(c);
        if (d < 0) {
            return 0;  // as SignedHexToInt: a non-hex character gives 0
        }
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    unsigned bits = static_cast<unsigned>(digits.size()) * 4;
    if (bits < 32 && (v >> (bits - 1)) != 0) {
        v |= ~uint32_t{0} << bits;  // two's complement of the digits' own width
    }
    return static_cast<int32_t>(v);
}

// SignedHexToStr: "+" before positive values.
void AppendSignedHex(std::string& out, std::string_view digits) {
    int32_t v = SignedValue(digits);
    if (v > 0) {
        out.push_back('+');
    }
    AppendDecimal(out, v);
}

// The pool texts in one listing's comments share a budget, as the texts
// themselves do: a short code that names one long constant many times would
// otherwise repeat it into gigabytes. Once the budget is spent, a text longer
// than kCommentCut characters shows its start and "...". Comments are never
// read back, so the listing reassembles all the same.
constexpr std::size_t kCommentBudgetBase = std::size_t{1} << 20;
constexpr std::size_t kCommentBudgetPerDigit = 8;
constexpr std::size_t kCommentCut = 32;

std::size_t CommentBudget(std::string_view code) {
    return kCommentBudgetBase + kCommentBudgetPerDigit * code.size();
}

// A constant's text in a comment, its control characters escaped so that one
// instruction stays one line in any editor or terminal.
void AppendEscaped(std::string& out, std::string_view text) {
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 || c == '\t') {
            out.push_back(c);
        } else if (c == '\n') {
            out.append("\\n");
        } else if (c == '\r') {
            out.append("\\r");
        } else {
            out.append("\\x");
            AppendIntHex(out, u, 2);
        }
    }
}

void AppendPoolComment(std::string& out, std::string_view digits, const TClassFile& cf,
                       std::size_t& budget) {
    out.append(" ; <");
    if (const TConstPool* e = ConstEntry(cf, HexToInt(digits))) {
        std::string_view text = e->display_text;
        if (text.size() <= budget) {
            budget -= text.size();
            AppendEscaped(out, text);
        } else if (text.size() <= kCommentCut) {
            AppendEscaped(out, text);
        } else {
            budget = 0;
            AppendEscaped(out, text.substr(0, kCommentCut));
            out.append("...");
        }
    }
    out.push_back('>');
}

std::string FormatOrdinary(const InstructionLayout& l, std::size_t& pos, std::string_view code,
                           const TClassFile& cf, bool withComments, std::size_t& budget) {
    if (!l.hasOperands) {
        return std::string(l.spec);
    }
    std::string line;
    line.reserve(l.head.size() + 8 * l.operands.size() + 40);
    line.append(l.head);
    // The comment is kept at the end of the line; each operand replaces it.
    std::size_t commentAt = std::string::npos;
    bool wideIinc = false;
    for (const bytecode::OperandSlot& op : l.operands) {
        std::string_view d = DigitsAt(code, pos, static_cast<std::size_t>(op.width));
        if (commentAt != std::string::npos) {
            line.resize(commentAt);
            commentAt = std::string::npos;
        }
        line.append(", ");
        line.append(d);
        if (withComments) {
            if (op.kind == kIndexPool) {
                commentAt = line.size();
                AppendPoolComment(line, d, cf, budget);
            } else if (op.kind == kSign2Byte || op.kind == kSign4Byte) {
                commentAt = line.size();
                line.append(" ; ");
                AppendSignedHex(line, d);
            }
        }
        if (op.kind == kOpcode && d.size() == 2 && UpperCp1251(d[0]) == bytecode::kIincOpcode[0] &&
            UpperCp1251(d[1]) == bytecode::kIincOpcode[1]) {
            wideIinc = true;
        }
        pos += static_cast<std::size_t>(op.width);
    }
    // wide iinc: the 2-byte constant follows the 2-byte index.
    if (wideIinc) {
        if (commentAt != std::string::npos) {
            line.resize(commentAt);
        }
        line.append(", ");
        line.append(DigitsAt(code, pos, bytecode::kWideIincConstWidth));
        pos += bytecode::kWideIincConstWidth;
    }
    return line;
}

// lookupswitch (table index 169) and tableswitch (199). Their entry loops stop
// at the end of the code, whatever count or key range the code claims.
std::string FormatSwitch(bool lookup, const InstructionLayout& l, std::size_t& pos,
                         std::string_view code, bool withComments) {
    std::string line(l.head);
    std::string comment;
    int32_t count = 0;
    int32_t low = 0;
    int32_t high = 0;
    for (const bytecode::OperandSlot& op : l.operands) {
        std::size_t w = static_cast<std::size_t>(op.width);
        switch (op.kind) {
            case kPad03:
                pos += 2 * static_cast<std::size_t>(SwitchPadding(static_cast<long long>((pos - 1) / 2)));
                continue;
            case kDefaultByte:
                line.append(", def:");
                line.append(DigitsAt(code, pos, w));
                break;
            case kNCount:
                if (lookup) {
                    std::string_view d = DigitsAt(code, pos, w);
                    line.append(", count:");
                    line.append(d);
                    count = HexToInt(d);
                }
                break;
            case kNIn:
                if (!lookup) {
                    std::string_view d = DigitsAt(code, pos, w);
                    line.append(", with:");
                    line.append(d);
                    low = HexToInt(d);
                }
                break;
            case kNTo:
                if (!lookup) {
                    std::string_view d = DigitsAt(code, pos, w);
                    line.append(", to:");
                    line.append(d);
                    high = HexToInt(d);
                }
                break;
            case kNN:
                if (lookup) {
                    comment.assign(" ;");
                    for (int32_t k = 0; k < count && pos <= code.size(); ++k) {
                        std::string_view key = DigitsAt(code, pos, 8);
                        std::string_view offset = DigitsAt(code, pos + 8, 8);
                        line.append(", ");
                        line.append(key);
                        line.append(": ");
                        line.append(offset);
                        if (withComments) {
                            comment.push_back(' ');
                            AppendDecimal(comment, SignedValue(key));
                            comment.append(": ");
                            AppendSignedHex(comment, offset);
                        }
                        pos += 16;
                    }
                    line.append(comment);
                    return line;  // nothing of the line after "nN" is read
                }
                break;
            case kNButes:
                if (!lookup) {
                    comment.assign(" ;");
                    for (int64_t key = low; key <= high && pos <= code.size(); ++key) {
                        std::string_view offset = DigitsAt(code, pos, w);
                        line.append(", ");
                        AppendDecimal(line, key);
                        line.append(": ");
                        line.append(offset);
                        if (withComments) {
                            comment.push_back(' ');
                            AppendDecimal(comment, key);
                            comment.append(": ");
                            AppendSignedHex(comment, offset);
                        }
                        pos += w;
                    }
                    continue;
                }
                break;
            default:
                break;
        }
        pos += w;
    }
    line.append(comment);
    return line;
}

}  // namespace

int SwitchPadding(long long offset) {
    long long r = offset % 4;
    return r == 0 ? 0 : static_cast<int>(4 - r);
}

std::string FormatInstruction(int index, std::size_t& position, std::string_view code,
                              const TClassFile& cf, bool withComments, const TOpcodeTable& table) {
    const PreparedTable& pt = PreparedTable::Of(table);
    if (index < 0 || static_cast<std::size_t>(index) >= pt.size()) {
        return {};
    }
    std::size_t budget = CommentBudget(code);
    return FormatOrdinary(pt.layout(static_cast<std::size_t>(index)), position, code, cf,
                          withComments, budget);
}

std::vector<std::string> DisassembleCode(std::string_view code, bool withComments,
                                         const TClassFile& cf, const TOpcodeTable& table) {
    const PreparedTable& pt = PreparedTable::Of(table);
    std::vector<std::string> lines;
    lines.reserve(code.size() / 4);
    std::size_t budget = CommentBudget(code);
    std::size_t pos = 1;
    // A single digit left where an opcode would start is not read.
    while (pos + 1 <= code.size()) {
        char a = UpperCp1251(code[pos - 1]);
        char b = UpperCp1251(code[pos]);
        pos += 2;
        // An opcode that no entry has gets a line of its own that the
        // assembler refuses; the next byte is read as an opcode.
        bool known = false;
        pt.ForEachByOpcode(a, b, [&](int i) {
            known = true;
            const InstructionLayout& l = pt.layout(static_cast<std::size_t>(i));
            if (i == kLookupSwitchIndex || i == kTableSwitchIndex) {
                lines.push_back(FormatSwitch(i == kLookupSwitchIndex, l, pos, code, withComments));
            } else {
                lines.push_back(FormatOrdinary(l, pos, code, cf, withComments, budget));
            }
        });
        if (!known) {
            std::string line(bytecode::kUndefinedOpcodeWord);
            line.append(", ");
            line.push_back(a);
            line.push_back(b);
            if (withComments) {
                line.append(" ; no instruction has this opcode");
            }
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

}  // namespace telmora
