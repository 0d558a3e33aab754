#include "bytecode/Assembler.h"

#include <cstdint>

#include "bytecode/Disassembler.h"
#include "bytecode/InstructionSet.h"
#include "hextext/hextext.h"

namespace telmora {

namespace {

using bytecode::InstructionLayout;
using bytecode::PreparedTable;

bool IsAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsHexRun(std::string_view v) {
    if (v.empty()) {
        return false;
    }
    for (char c : v) {
        if (!IsHexDigitChar(c)) {
            return false;
        }
    }
    return true;
}

bool IsHexOfWidth(std::string_view v, std::size_t width) {
    return v.size() == width && IsHexRun(v);
}

// Lower-case digits are accepted as typed but stored in upper case: the bytes
// are the same, and the model's hex text stays upper case, which HexToInt and
// every later reader of the code rely on.
void AppendUpperHex(std::string& out, std::string_view v) {
    for (char c : v) {
        out.push_back(UpperHexDigitChar(c));
    }
}

// The comma-separated items after the mnemonic, trimmed; none when the line
// has no comma.
void SplitOperands(std::string_view line, std::vector<std::string_view>& items) {
    items.clear();
    std::size_t comma = line.find(',');
    if (comma == std::string_view::npos) {
        return;
    }
    std::string_view rest = line.substr(comma + 1);
    for (;;) {
        std::size_t next = rest.find(',');
        items.push_back(TrimCtl(rest.substr(0, next)));
        if (next == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(next + 1);
    }
}

// An ordinary line, comment removed: exactly the entry's operands, each a run
// of hex digits of its kind's width. Appends the encoding to out.
bool EncodeOrdinary(const InstructionLayout& l, std::string_view hex, std::string_view line,
                    std::string& out) {
    if (!l.hasOperands) {
        if (line.find(',') != std::string_view::npos) {
            return false;
        }
        out.append(hex);
        return true;
    }
    thread_local std::vector<std::string_view> values;
    SplitOperands(line, values);
    std::size_t expected = l.operands.size();
    if (l.modifiesInstruction) {
        for (std::size_t k = 0; k < l.operands.size() && k < values.size(); ++k) {
            if (l.operands[k].kind == kOpcode &&
                EqualsIgnoringAsciiCase(values[k], bytecode::kIincOpcode)) {
                ++expected;  // wide iinc: its 2-byte constant
                break;
            }
        }
    }
    if (values.size() != expected) {
        return false;
    }
    for (std::size_t k = 0; k < values.size(); ++k) {
        std::size_t width = k < l.operands.size() ? static_cast<std::size_t>(l.operands[k].width)
                                                  : bytecode::kWideIincConstWidth;
        if (!IsHexOfWidth(values[k], width)) {
            return false;
        }
    }
    out.append(hex);
    for (std::string_view v : values) {
        AppendUpperHex(out, v);
    }
    return true;
}

enum class LineStatus { Ok, SwitchSyntax, WrongOperands };

struct SwitchItem {
    std::string_view label;
    std::string_view value;
};

// The items of a switch line after its mnemonic, each "label: value". False
// when an item has no colon.
bool SplitSwitchItems(std::string_view line, std::vector<SwitchItem>& items) {
    thread_local std::vector<std::string_view> raw;
    SplitOperands(line, raw);
    items.clear();
    for (std::string_view item : raw) {
        std::size_t colon = item.find(':');
        if (colon == std::string_view::npos) {
            return false;
        }
        items.push_back({TrimCtl(item.substr(0, colon)), TrimCtl(item.substr(colon + 1))});
    }
    return true;
}

// "*" for any run of characters, other characters literal, ASCII case
// ignored, the whole text must match.
bool MatchesMask(std::string_view text, std::string_view mask) {
    std::size_t t = 0, m = 0;
    std::size_t starM = std::string_view::npos, starT = 0;
    auto same = [](char a, char b) {
        if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
        if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 32);
        return a == b;
    };
    while (t < text.size()) {
        if (m < mask.size() && mask[m] == '*') {
            starM = m++;
            starT = t;
        } else if (m < mask.size() && same(mask[m], text[t])) {
            ++m;
            ++t;
        } else if (starM != std::string_view::npos) {
            m = starM + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == '*') {
        ++m;
    }
    return m == mask.size();
}

void AppendPadding(std::string& out) {
    int pad = SwitchPadding(static_cast<long long>(out.size() / 2));
    out.append(2 * static_cast<std::size_t>(pad), '0');
}

// tableswitch, def:D, with:LOW, to:HIGH, key: OFFSET, ...  The high bound is
// recomputed from low and the number of offsets; the keys are not read.
LineStatus EncodeTableSwitch(std::string_view hex, std::string_view line, std::string& out) {
    if (!MatchesMask(line, "* def:* with:* to:*")) {
        return LineStatus::SwitchSyntax;
    }
    thread_local std::vector<SwitchItem> items;
    if (!SplitSwitchItems(line, items) || items.size() < 3 ||
        !EqualsIgnoringAsciiCase(items[0].label, "def") ||
        !EqualsIgnoringAsciiCase(items[1].label, "with") ||
        !EqualsIgnoringAsciiCase(items[2].label, "to")) {
        return LineStatus::SwitchSyntax;
    }
    for (const SwitchItem& it : items) {
        if (!IsHexOfWidth(it.value, 8)) {
            return LineStatus::WrongOperands;
        }
    }
    out.append(hex);
    AppendPadding(out);
    std::string low;
    AppendUpperHex(low, items[1].value);
    uint32_t offsets = static_cast<uint32_t>(items.size() - 3);
    uint32_t high = static_cast<uint32_t>(HexToInt(low)) + offsets - 1;
    AppendUpperHex(out, items[0].value);
    out.append(low);
    AppendIntHex(out, high, 8);
    for (std::size_t k = 3; k < items.size(); ++k) {
        AppendUpperHex(out, items[k].value);
    }
    return LineStatus::Ok;
}

// lookupswitch, def:D, count:N, KEY: OFFSET, ...  The pair count is recomputed
// from the pairs present.
LineStatus EncodeLookupSwitch(std::string_view hex, std::string_view line, std::string& out) {
    thread_local std::vector<SwitchItem> items;
    if (!SplitSwitchItems(line, items) || items.size() < 2 || items[0].label != "def" ||
        items[1].label != "count") {
        return LineStatus::SwitchSyntax;
    }
    for (std::size_t k = 0; k < items.size(); ++k) {
        if (!IsHexOfWidth(items[k].value, 8) || (k >= 2 && !IsHexOfWidth(items[k].label, 8))) {
            return LineStatus::WrongOperands;
        }
    }
    out.append(hex);
    AppendPadding(out);
    AppendUpperHex(out, items[0].value);
    AppendIntHex(out, static_cast<uint32_t>(items.size() - 2), 8);
    for (std::size_t k = 2; k < items.size(); ++k) {
        AppendUpperHex(out, items[k].label);
        AppendUpperHex(out, items[k].value);
    }
    return LineStatus::Ok;
}

Status Fail(const char* text, std::size_t lineNo) {
    Status s = Status::Fail(Status::Syntax, text + std::to_string(lineNo));
    s.line = static_cast<int>(lineNo);
    return s;
}

// Runs of pattern "[<lead>][ ]*[<run>]+", leftmost first, without overlap.
template <typename IsRunChar>
std::vector<std::string> CollectLedRuns(std::string_view text, char lead, IsRunChar isRun) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while ((i = text.find(lead, i)) != std::string_view::npos) {
        std::size_t j = i + 1;
        while (j < text.size() && text[j] == ' ') {
            ++j;
        }
        std::size_t k = j;
        while (k < text.size() && isRun(text[k])) {
            ++k;
        }
        if (k > j) {
            out.emplace_back(text.substr(j, k - j));
            i = k;
        } else {
            ++i;
        }
    }
    return out;
}

}  // namespace

std::vector<std::string> CollectValues(std::string_view text, ValuePattern pattern) {
    switch (pattern) {
        case ValuePattern::Operands:
            return CollectLedRuns(text, ',', IsHexDigitChar);
        case ValuePattern::Colon:
            return CollectLedRuns(text, ':', IsHexDigitChar);
        case ValuePattern::OperandKinds:
            return CollectLedRuns(text, ',', IsAlnum);
    }
    return {};
}

std::vector<std::string> CollectLabels(std::string_view text) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (!IsAlnum(text[i])) {
            ++i;
            continue;
        }
        // A maximal run; a shorter one cannot be followed by blanks or a colon.
        std::size_t k = i;
        while (k < text.size() && IsAlnum(text[k])) {
            ++k;
        }
        std::size_t j = k;
        while (j < text.size() && text[j] == ' ') {
            ++j;
        }
        if (j < text.size() && text[j] == ':') {
            out.emplace_back(text.substr(i, k - i));
            i = j + 1;
        } else {
            i = k;
        }
    }
    return out;
}

std::optional<std::string> EncodeInstruction(int j, std::string_view line,
                                              const TOpcodeTable& table) {
    const PreparedTable& pt = PreparedTable::Of(table);
    if (j < 0 || static_cast<std::size_t>(j) >= pt.size()) {
        return std::nullopt;
    }
    std::string out;
    if (!EncodeOrdinary(pt.layout(static_cast<std::size_t>(j)), pt.hex(static_cast<std::size_t>(j)),
                        bytecode::StripComment(line), out)) {
        return std::nullopt;
    }
    return out;
}

Result<std::string> AssembleCode(const std::vector<std::string>& lines, const TOpcodeTable& table) {
    const PreparedTable& pt = PreparedTable::Of(table);
    std::string out;
    std::size_t total = 0;
    for (const std::string& l : lines) {
        total += l.size();
    }
    out.reserve(total / 2);

    std::size_t lineNo = 0;
    for (const std::string& full : lines) {
        ++lineNo;
        std::string_view line = bytecode::StripComment(full);
        if (TrimCtl(line).empty()) {
            continue;  // blank or comment only
        }
        std::string_view mnemonic = TrimCtl(line.substr(0, line.find(',')));
        const std::vector<int>* entries = pt.FindMnemonic(mnemonic);
        if (entries == nullptr) {
            if (mnemonic == bytecode::kUndefinedOpcodeWord) {
                return Fail("Undefined opcode in line ", lineNo);
            }
            return Fail("Unknown instruction in line ", lineNo);
        }
        for (int j : *entries) {
            std::size_t e = static_cast<std::size_t>(j);
            LineStatus status = LineStatus::Ok;
            if (j == kTableSwitchIndex) {
                status = EncodeTableSwitch(pt.hex(e), line, out);
                if (status == LineStatus::SwitchSyntax) {
                    return Fail("(199)Error in Sintaksis line ", lineNo);
                }
            } else if (j == kLookupSwitchIndex) {
                status = EncodeLookupSwitch(pt.hex(e), line, out);
                if (status == LineStatus::SwitchSyntax) {
                    return Fail("(169)Error in Sintaksis line ", lineNo);
                }
            } else if (!EncodeOrdinary(pt.layout(e), pt.hex(e), line, out)) {
                status = LineStatus::WrongOperands;
            }
            if (status == LineStatus::WrongOperands) {
                return Fail("Wrong operands in line ", lineNo);
            }
        }
    }
    return out;
}

}  // namespace telmora
