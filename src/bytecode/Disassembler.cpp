#include "bytecode/Disassembler.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <unordered_map>

#include "ClassFile/ConstTags.h"
#include "ClassFile/Instructions.h"
#include "bytecode/InstructionSet.h"
#include "bytecode/PoolValues.h"
#include "hextext/hextext.h"

namespace telmora {

namespace bytecode {

bool PreparedTable::Matches(const TOpcodeTable& table) const {
    if (table.revision != 0 && table.revision == revision_) {
        return true;
    }
    return hex_ == table.OpcodeHex && spec_ == table.OpcodeSpec &&
           mnemonic_ == table.OpcodeMnemonic;
}

void PreparedTable::Build(const TOpcodeTable& table) {
    revision_ = table.revision;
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

// JVM opcode of ldc, whose one-byte operand is a pool index.
constexpr uint8_t kLdcOpcode = jvm::kLdc;

// What the symbolic form adds to a walk over the code. The first walk only
// collects branch targets and instruction starts; the second names the
// targets that are instruction starts L1, L2, ... in code order.
struct SymbolicContext {
    PoolResolver* pool = nullptr;
    bool collecting = true;
    std::vector<int64_t> targets;
    std::vector<int64_t> starts;
    std::unordered_map<int64_t, std::string> labels;
    int64_t opcodeOffset = 0;  // of the instruction being formatted

    void Target(int64_t relative) {
        if (collecting) {
            targets.push_back(opcodeOffset + relative);
        }
    }
    const std::string* LabelFor(int64_t relative) const {
        if (collecting) {
            return nullptr;
        }
        auto it = labels.find(opcodeOffset + relative);
        return it == labels.end() ? nullptr : &it->second;
    }
    void NameTargets() {
        std::sort(targets.begin(), targets.end());
        targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
        std::sort(starts.begin(), starts.end());
        int n = 0;
        for (int64_t t : targets) {
            if (std::binary_search(starts.begin(), starts.end(), t)) {
                std::string name(1, 'L');
                AppendDecimal(name, ++n);
                labels.emplace(t, std::move(name));
            }
        }
        collecting = false;
    }
};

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
    // Runs of plain characters go in whole: most texts are nothing else.
    auto plain = [](char c) { return static_cast<unsigned char>(c) >= 0x20 || c == '\t'; };
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t to = from;
#if defined(__SSE2__)
        // Sixteen at a time: a character below 0x20 other than a tab ends a run.
        const __m128i below = _mm_set1_epi8(0x1F);
        const __m128i tab = _mm_set1_epi8('\t');
        while (to + 16 <= text.size()) {
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + to));
            const __m128i control = _mm_andnot_si128(
                _mm_cmpeq_epi8(c, tab), _mm_cmpeq_epi8(_mm_min_epu8(c, below), c));
            const int mask = _mm_movemask_epi8(control);
            if (mask != 0) {
                to += static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
                break;
            }
            to += 16;
        }
#endif
        while (to < text.size() && plain(text[to])) {
            ++to;
        }
        out.append(text.data() + from, to - from);
        if (to == text.size()) {
            break;
        }
        const char c = text[to];
        const auto u = static_cast<unsigned char>(c);
        from = to + 1;
        if (c == '\n') {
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
        const int tag = HexToInt(e->tag);
        if (tag >= kTagInteger && tag <= kTagDouble) {
            // Numbers as numbers: Long and Double have no text of their own
            // and a Float's would be its bits.
            const bool wide = tag == kTagLong || tag == kTagDouble;
            const uint64_t bits = wide ? (static_cast<uint64_t>(HexToUInt(e->high_bytes)) << 32) |
                                             HexToUInt(e->low_bytes)
                                       : HexToUInt(e->bytes);
            out.append(NumberText(tag, bits));
            out.push_back('>');
            return;
        }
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

// A pool index operand written by value, when the value names that entry and
// the budget allows its text; false leaves the digits to be written.
bool AppendPoolValue(std::string& line, std::string_view digits, uint8_t opcode,
                     SymbolicContext& sym, std::size_t& budget) {
    std::optional<std::string> text = sym.pool->ValueText(HexToInt(digits), opcode, budget);
    if (!text || text->size() > budget) {
        return false;
    }
    budget -= text->size();
    line.append(*text);
    return true;
}

// The line in place of what line held; line and comment (a buffer for the
// line's comment) are kept by the caller from line to line, so that their
// room is not made anew for each.
void FormatOrdinary(const InstructionLayout& l, std::size_t& pos, std::string_view code,
                    const TClassFile& cf, bool withComments, std::size_t& budget, uint8_t opcode,
                    std::string& line, std::string& comment, SymbolicContext* sym = nullptr) {
    if (!l.hasOperands) {
        line.assign(l.spec);
        return;
    }
    line.assign(l.head);
    // The comment is kept at the end of the line; an operand with a comment
    // of its own replaces it, the others (counts, dimensions) leave it.
    std::size_t commentAt = std::string::npos;
    bool wideIinc = false;
    comment.clear();
    for (const bytecode::OperandSlot& op : l.operands) {
        const std::size_t w = static_cast<std::size_t>(op.width);
        std::string_view d = DigitsAt(code, pos, w);
        const bool full = d.size() == w;
        const bool pool = op.kind == kIndexPool || (op.kind == kIndexByte && opcode == kLdcOpcode);
        const bool branch = op.kind == kSign2Byte || op.kind == kSign4Byte;
        if (commentAt != std::string::npos) {
            comment.assign(line, commentAt);
            line.resize(commentAt);
            commentAt = std::string::npos;
        }
        line.append(", ");
        bool written = false;
        if (sym != nullptr && full && branch) {
            sym->Target(SignedValue(d));
            if (const std::string* label = sym->LabelFor(SignedValue(d))) {
                line.append(*label);
                comment.clear();
                written = true;
            }
        } else if (sym != nullptr && full && pool && !sym->collecting &&
                   AppendPoolValue(line, d, opcode, *sym, budget)) {
            comment.assign(" ; #");
            AppendDecimal(comment, HexToInt(d));
            written = true;
        }
        if (!written) {
            line.append(d);
            if (withComments && pool) {
                comment.clear();
                AppendPoolComment(comment, d, cf, budget);
            } else if (withComments && branch) {
                comment.assign(" ; ");
                AppendSignedHex(comment, d);
            }
        }
        if (withComments && !comment.empty()) {
            commentAt = line.size();
            line.append(comment);
        }
        if (op.kind == kOpcode && d.size() == 2 && UpperCp1251(d[0]) == bytecode::kIincOpcode[0] &&
            UpperCp1251(d[1]) == bytecode::kIincOpcode[1]) {
            wideIinc = true;
        }
        pos += w;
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
}

// lookupswitch (table index 169) and tableswitch (199). Their entry loops stop
// at the end of the code, whatever count or key range the code claims.
// A switch's jump offset: its label in the symbolic form, else its digits.
void AppendSwitchTarget(std::string& line, std::string_view digits, SymbolicContext* sym) {
    if (sym != nullptr && digits.size() == 8) {
        sym->Target(SignedValue(digits));
        if (const std::string* label = sym->LabelFor(SignedValue(digits))) {
            line.append(*label);
            return;
        }
    }
    line.append(digits);
}

void AppendSwitchComment(std::string& comment, std::string_view digits, SymbolicContext* sym) {
    if (sym != nullptr && digits.size() == 8) {
        if (const std::string* label = sym->LabelFor(SignedValue(digits))) {
            comment.append(*label);
            return;
        }
    }
    AppendSignedHex(comment, digits);
}

std::string FormatSwitch(bool lookup, const InstructionLayout& l, std::size_t& pos,
                         std::string_view code, bool withComments, SymbolicContext* sym = nullptr) {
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
                AppendSwitchTarget(line, DigitsAt(code, pos, w), sym);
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
                        AppendSwitchTarget(line, offset, sym);
                        if (withComments) {
                            comment.push_back(' ');
                            AppendDecimal(comment, SignedValue(key));
                            comment.append(": ");
                            AppendSwitchComment(comment, offset, sym);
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
                        AppendSwitchTarget(line, offset, sym);
                        if (withComments) {
                            comment.push_back(' ');
                            AppendDecimal(comment, key);
                            comment.append(": ");
                            AppendSwitchComment(comment, offset, sym);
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
    // offset is that of the byte after the opcode.
    return offset > 0 ? static_cast<int>(jvm::SwitchPadding(static_cast<uint64_t>(offset - 1))) : 0;
}

std::string FormatInstruction(int index, std::size_t& position, std::string_view code,
                              const TClassFile& cf, bool withComments, const TOpcodeTable& table) {
    const PreparedTable& pt = PreparedTable::Of(table);
    if (index < 0 || static_cast<std::size_t>(index) >= pt.size()) {
        return {};
    }
    std::size_t budget = CommentBudget(code);
    const std::size_t at = position >= 3 ? position - 3 : 0;
    const uint8_t opcode =
        at + 1 < code.size()
            ? static_cast<uint8_t>((HexDigitValue(UpperCp1251(code[at])) << 4) |
                                   HexDigitValue(UpperCp1251(code[at + 1])))
            : 0;
    std::string line;
    std::string comment;
    FormatOrdinary(pt.layout(static_cast<std::size_t>(index)), position, code, cf, withComments,
                   budget, opcode, line, comment);
    return line;
}

namespace {

// One walk over the code, as the default form and both walks of the symbolic
// form make it. lines is null for the symbolic form's first walk.
// Gives how many lines it wrote: strings of lines after them are left as
// they were. where (when given, with lines) gets the line of each instruction.
std::size_t Walk(std::string_view code, bool withComments, const TClassFile& cf,
                 const PreparedTable& pt, SymbolicContext* sym, std::vector<std::string>* lines,
                 ListingLines* where = nullptr) {
    std::size_t budget = CommentBudget(code);
    std::size_t pos = 1;
    std::string comment;
    std::string scratch;  // the line of a walk that keeps none
    // The next line's string: one that lines already holds is written over,
    // keeping its room.
    std::size_t used = 0;
    auto next = [&]() -> std::string& {
        if (lines == nullptr) {
            return scratch;
        }
        if (used == lines->size()) {
            lines->emplace_back();
        }
        return (*lines)[used++];
    };
    auto put = [&](std::string line) {
        if (lines != nullptr) {
            next() = std::move(line);
        }
    };
    // A single digit left where an opcode would start is not read.
    while (pos + 1 <= code.size()) {
        char a = UpperCp1251(code[pos - 1]);
        char b = UpperCp1251(code[pos]);
        const int64_t offset = static_cast<int64_t>((pos - 1) / 2);
        pos += 2;
        if (sym != nullptr) {
            sym->opcodeOffset = offset;
            if (sym->collecting) {
                sym->starts.push_back(offset);
            } else if (auto it = sym->labels.find(offset); it != sym->labels.end()) {
                put(it->second + ":");
            }
        }
        // The instruction's lines are the ones written from here on.
        const std::size_t before = used;
        const uint8_t opcode = static_cast<uint8_t>((HexDigitValue(a) << 4) | HexDigitValue(b));
        // An opcode that no entry has gets a line of its own that the
        // assembler refuses; the next byte is read as an opcode.
        bool known = false;
        pt.ForEachByOpcode(a, b, [&](int i) {
            known = true;
            const InstructionLayout& l = pt.layout(static_cast<std::size_t>(i));
            if (i == kLookupSwitchIndex || i == kTableSwitchIndex) {
                put(FormatSwitch(i == kLookupSwitchIndex, l, pos, code, withComments, sym));
            } else {
                FormatOrdinary(l, pos, code, cf, withComments, budget, opcode, next(), comment,
                               sym);
            }
        });
        if (!known && lines != nullptr) {
            std::string line(bytecode::kUndefinedOpcodeWord);
            line.append(", ");
            line.push_back(a);
            line.push_back(b);
            if (withComments) {
                line.append(" ; no instruction has this opcode");
            }
            put(std::move(line));
        }
        if (where != nullptr && used > before) {
            where->at.emplace_back(offset, static_cast<int>(before) + 1);
        }
    }
    return used;
}

}  // namespace

std::vector<std::string> DisassembleCode(std::string_view code, bool withComments,
                                         const TClassFile& cf, const TOpcodeTable& table) {
    std::vector<std::string> lines;
    lines.reserve(code.size() / 4);
    DisassembleCodeInto(code, withComments, cf, table, lines);
    return lines;  // a fresh vector: no strings after the listing
}

std::size_t DisassembleCodeInto(std::string_view code, bool withComments, const TClassFile& cf,
                                const TOpcodeTable& table, std::vector<std::string>& lines) {
    return Walk(code, withComments, cf, PreparedTable::Of(table), nullptr, &lines);
}

std::vector<std::string> DisassembleCode(std::string_view code, bool withComments,
                                         const TClassFile& cf, const TOpcodeTable& table,
                                         ListingLines& where) {
    std::vector<std::string> lines;
    lines.reserve(code.size() / 4);
    lines.resize(DisassembleCodeInto(code, withComments, cf, table, lines, where));
    return lines;
}

std::size_t DisassembleCodeInto(std::string_view code, bool withComments, const TClassFile& cf,
                                const TOpcodeTable& table, std::vector<std::string>& lines,
                                ListingLines& where) {
    where.at.clear();
    return Walk(code, withComments, cf, PreparedTable::Of(table), nullptr, &lines, &where);
}

std::vector<std::string> DisassembleSymbolic(std::string_view code, bool withComments,
                                             const TClassFile& cf, PoolResolver& pool,
                                             const TOpcodeTable& table) {
    ListingLines where;
    return DisassembleSymbolic(code, withComments, cf, pool, table, where);
}

std::vector<std::string> DisassembleSymbolic(std::string_view code, bool withComments,
                                             const TClassFile& cf, PoolResolver& pool,
                                             const TOpcodeTable& table, ListingLines& where) {
    where.at.clear();
    const PreparedTable& pt = PreparedTable::Of(table);
    SymbolicContext sym;
    sym.pool = &pool;
    Walk(code, false, cf, pt, &sym, nullptr);
    sym.NameTargets();
    std::vector<std::string> lines;
    lines.reserve(code.size() / 4 + sym.labels.size());
    Walk(code, withComments, cf, pt, &sym, &lines, &where);
    return lines;
}

std::vector<std::string> DisassembleSymbolic(std::string_view code, bool withComments,
                                             const TClassFile& cf, const TOpcodeTable& table) {
    PoolResolver pool(cf);
    return DisassembleSymbolic(code, withComments, cf, pool, table);
}

}  // namespace telmora
