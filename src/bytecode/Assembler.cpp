/*
 * Turns listing text into JVM bytecode written as hex text, two digits to a byte, so half the
 * length of the output is the current byte offset. AssembleCode encodes each line as it reads it
 * and takes hex operands only. AssembleListing goes through ListingAssembler, which first collects
 * labels, then parses lines into items, then settles offsets and branch sizes, and only then
 * writes hex, because a forward label has no offset until everything before it has a size. Both
 * paths find a line's table entries by its mnemonic and stop at the first bad line with a Status
 * that carries its number.
 */
#include "bytecode/Assembler.h"

#include <cstdint>
#include <unordered_map>

#include "ClassFile/Finding.h"
#include "ClassFile/Instructions.h"
#include "bytecode/Disassembler.h"
#include "bytecode/InstructionSet.h"
#include "bytecode/PoolValues.h"
#include "hextext/hextext.h"

namespace telmora {

namespace {

using bytecode::InstructionLayout;
using bytecode::PreparedTable;

bool IsAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A character that is not a hex digit yields 0, the same as '0', so the text has to be known to be
// hex beforehand.
int HexNibbleOf(char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : 0;
}

// Empty text is not a run, so a missing operand is refused and not read as zero.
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

// The width counts digits, not bytes: a two-byte operand has width 4.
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
    // A trailing comma yields an empty last item: "x, 01," gives "01" and "". The empty item is
    // kept on purpose of the count and width checks, which then refuse the line. The items are
    // views into line and live no longer than it does.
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
    // An entry without operands refuses even a lone comma, since that would announce an operand.
    if (!l.hasOperands) {
        if (line.find(',') != std::string_view::npos) {
            return false;
        }
        out.append(hex);
        return true;
    }
    // The vector is kept between calls to reuse its storage; SplitOperands clears it, and its
    // views are not used after this call returns.
    thread_local std::vector<std::string_view> values;
    SplitOperands(line, values);
    std::size_t expected = l.operands.size();
    // The operand count of such an entry depends on the instruction it modifies: when the operand
    // naming that opcode is iinc, one more value is expected than the layout lists.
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
    // All values are checked before anything is appended, so a refused line leaves out as it was.
    for (std::size_t k = 0; k < values.size(); ++k) {
        // A value past the end of the layout can only be the extra iinc constant, because the
        // count was matched above.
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

// SwitchSyntax means the shape of a switch line is wrong, WrongOperands that a value or key is not
// hex of the right width; the callers give each its own message.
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
    // A line with no comma gives no items and still returns true, so callers check the number of
    // items before they index them.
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
    // Greedy matching with one point to return to: starM is the last "*" seen and starT where its
    // run ends so far. On a mismatch the star takes one more character and matching resumes behind
    // it. With mask "*ab" and text "aab", the first "a" matches, "b" fails on the second "a", the
    // star then swallows the first "a", and "ab" matches. Going back to the last star is enough,
    // as earlier stars need not grow.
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
    // The text is used up, so only stars, which can match nothing, may remain in the mask.
    while (m < mask.size() && mask[m] == '*') {
        ++m;
    }
    return m == mask.size();
}

// The JVM aligns switch operands to four bytes from the start of the method's code. The opcode
// must already be in out, and out must hold the code from its first byte, or the count is off.
// With the opcode at byte 4, out holds 10 digits, the next byte is 5, and three zero bytes bring
// the operands to byte 8.
void AppendPadding(std::string& out) {
    int pad = SwitchPadding(static_cast<long long>(out.size() / 2));
    out.append(2 * static_cast<std::size_t>(pad), '0');
}

// tableswitch, def:D, with:LOW, to:HIGH, key: OFFSET, ...  The high bound is
// recomputed from low and the number of offsets; the keys are not read.
LineStatus EncodeTableSwitch(std::string_view hex, std::string_view line, std::string& out) {
    // The mask asks for a blank before "def:", "with:" and "to:", which the label comparison below
    // would not notice because the labels are trimmed by then.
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
    // The "to" value must be eight hex digits too, although only its form matters: the bound
    // written out is computed below. Nothing is appended until every value has passed.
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
    // A low of 00000001 with three offsets gives 1 + 3 - 1 = 3. The unsigned arithmetic lets a
    // negative low wrap as it should: FFFFFFFF, which is -1, with two offsets gives 00000000.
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
    // Unlike the tableswitch labels, "def" and "count" are compared with their case, and no mask
    // is applied to the line.
    if (!SplitSwitchItems(line, items) || items.size() < 2 || items[0].label != "def" ||
        items[1].label != "count") {
        return LineStatus::SwitchSyntax;
    }
    for (std::size_t k = 0; k < items.size(); ++k) {
        // The first two labels are words and were compared above; from the third item on the label
        // is a key and needs eight digits like its offset.
        if (!IsHexOfWidth(items[k].value, 8) || (k >= 2 && !IsHexOfWidth(items[k].label, 8))) {
            return LineStatus::WrongOperands;
        }
    }
    out.append(hex);
    AppendPadding(out);
    AppendUpperHex(out, items[0].value);
    // The first two items are the default and the typed count, so five items mean three pairs.
    AppendIntHex(out, static_cast<uint32_t>(items.size() - 2), 8);
    for (std::size_t k = 2; k < items.size(); ++k) {
        AppendUpperHex(out, items[k].label);
        AppendUpperHex(out, items[k].value);
    }
    return LineStatus::Ok;
}

// text ends where the line's name goes ("Unknown instruction in "); lineNo
// counts from 1, the text names the line as the editor's gutter does.
Status Fail(const char* text, std::size_t lineNo) {
    Status s = Status::Fail(Status::Syntax, text + ListingLineText(static_cast<int>(lineNo)));
    s.line = static_cast<int>(lineNo);
    return s;
}

// Runs of pattern "[<lead>][ ]*[<run>]+", leftmost first, without overlap.
template <typename IsRunChar>
std::vector<std::string> CollectLedRuns(std::string_view text, char lead, IsRunChar isRun) {
    // For text ", 0A,,1F" and lead ",", the result is "0A" and "1F": the second comma has no run
    // behind it, so the search moves on by one character and finds the third. After a hit the
    // search resumes at the end of the run, where the next lead may stand.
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

// Collects pieces of text without checking widths or the mnemonic. Operands and OperandKinds
// differ only in the characters they accept: from ", 12G" the first takes "12", the second "12G".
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

// Collects each run of letters and digits that is followed by a colon, with blanks allowed between
// them. From "def:0000, count : 1" it takes "def" and "count"; "0000" and "1" are passed over
// because no colon follows.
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

// Encodes one line by the table entry j and does not compare the line's mnemonic with that entry.
// An index outside the table gives no value, as do operands that do not fit the entry's layout.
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
    return AssembleCode(std::span<const std::string>(lines), table);
}

// The lines must be the code from its first instruction, since switch padding is worked out from
// the length of out. Lines that are blank or hold only a comment produce nothing but still count,
// so that a reported number matches the listing.
Result<std::string> AssembleCode(std::span<const std::string> lines, const TOpcodeTable& table) {
    const PreparedTable& pt = PreparedTable::Of(table);
    std::string out;
    std::size_t total = 0;
    for (const std::string& l : lines) {
        total += l.size();
    }
    // Only a starting capacity; out grows past it if needed.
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
            // The word is tested only after the lookup has failed, and only to choose the message.
            if (mnemonic == bytecode::kUndefinedOpcodeWord) {
                return Fail("Undefined opcode in ", lineNo);
            }
            return Fail("Unknown instruction in ", lineNo);
        }
        // A mnemonic may lead to several table entries: the line is encoded once for each, in
        // their order, and one that refuses the operands fails the line. What was already in out
        // is dropped with the failure.
        for (int j : *entries) {
            std::size_t e = static_cast<std::size_t>(j);
            LineStatus status = LineStatus::Ok;
            if (j == kTableSwitchIndex) {
                status = EncodeTableSwitch(pt.hex(e), line, out);
                if (status == LineStatus::SwitchSyntax) {
                    return Fail("(199)Error in Sintaksis ", lineNo);
                }
            } else if (j == kLookupSwitchIndex) {
                status = EncodeLookupSwitch(pt.hex(e), line, out);
                if (status == LineStatus::SwitchSyntax) {
                    return Fail("(169)Error in Sintaksis ", lineNo);
                }
            } else if (!EncodeOrdinary(pt.layout(e), pt.hex(e), line, out)) {
                status = LineStatus::WrongOperands;
            }
            if (status == LineStatus::WrongOperands) {
                return Fail("Wrong operands in ", lineNo);
            }
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// Listings of either form: hex operands as above, and besides them labels for
// branch targets and pool operands by value.

namespace {

constexpr uint8_t kGoto = jvm::kGoto;
constexpr uint8_t kJsr = jvm::kJsr;
constexpr uint8_t kGotoW = jvm::kGotoW;
constexpr uint8_t kJsrW = jvm::kJsrW;
constexpr uint8_t kIfNull = jvm::kIfnull;
constexpr uint8_t kIfNonNull = jvm::kIfnonnull;
constexpr uint8_t kFirstIf = jvm::kIfeq;  // if_acmpne is the last of the pairs
constexpr uint8_t kLastIf = jvm::kIfAcmpne;
constexpr uint8_t kLdc = jvm::kLdc;
constexpr std::string_view kLdcW = "ldc_w";

// Gives 0 unless hex is exactly two digits. Zero is none of the branch or ldc opcodes tested here,
// so a longer prefix is simply taken as no known branch. "A7" gives 10 * 16 + 7 = 167, which is
// goto.
uint8_t OpcodeByte(std::string_view hex) {
    return hex.size() == 2 ? static_cast<uint8_t>((HexNibbleOf(hex[0]) << 4) | HexNibbleOf(hex[1]))
                           : 0;
}

// The conditional branch that jumps when op would not, or 0 for none.
uint8_t InvertedBranch(uint8_t op) {
    if (op >= kFirstIf && op <= kLastIf) {
        // The pairs lie side by side from ifeq on, so flipping the lowest bit of the distance
        // swaps the two: ifeq 153 gives 0, then 1, then 154, ifne, and back. The subtraction
        // matters because 153 is odd; flipping its own bit would give 152.
        return static_cast<uint8_t>(((op - kFirstIf) ^ 1) + kFirstIf);
    }
    if (op == kIfNull || op == kIfNonNull) {
        return op == kIfNull ? kIfNonNull : kIfNull;
    }
    return 0;
}

// A name may begin with a digit, so "0010" is both a label name and hex digits; the lookups settle
// this by trying the defined labels first.
bool IsLabelName(std::string_view s) {
    if (s.empty()) {
        return false;
    }
    for (char c : s) {
        if (!IsAlnum(c) && c != '_') {
            return false;
        }
    }
    return true;
}

// A line cut into its head (the text before the first ","), its operands and
// the end of its code (the first ";" outside a value). A "," or ";" inside a
// quoted string or a <...> reference belongs to the value.
struct LineParts {
    std::string_view head;
    std::vector<std::string_view> operands;
    bool hasComma = false;
    std::size_t codeEnd = 0;
};

// Overwrites p completely, so one LineParts can serve a whole listing.
void SplitLine(std::string_view line, LineParts& p) {
    p.operands.clear();
    p.hasComma = false;
    std::size_t i = line.find_first_of(",;");
    p.head = line.substr(0, i);
    if (i == std::string_view::npos || line[i] == ';') {
        p.codeEnd = i == std::string_view::npos ? line.size() : i;
        return;
    }
    p.hasComma = true;
    for (;;) {
        const std::size_t start = i + 1;
        // Blanks are skipped so that ValueEnd sees a quoted string or reference at its first
        // character.
        std::size_t j = start;
        while (j < line.size() && (line[j] == ' ' || line[j] == '\t')) {
            ++j;
        }
        std::size_t k = j;
        const std::size_t end = ValueEnd(line.substr(j));
        if (end != std::string_view::npos) {
            k = j + end;
        }
        // The search for the next separator starts behind such a value, or at the operand's start
        // when there is none. In ldc, "a,b" ; note the comma between the quotes is passed over,
        // the operand is the whole quoted string, and the code ends at the ";".
        const std::size_t n = line.find_first_of(",;", k);
        p.operands.push_back(TrimCtl(line.substr(start, n == std::string_view::npos ? n : n - start)));
        if (n == std::string_view::npos || line[n] == ';') {
            p.codeEnd = n == std::string_view::npos ? line.size() : n;
            return;
        }
        i = n;
    }
}

// A branch or switch target: a label, or hex digits as written.
struct Target {
    // An index into labelNames_ and labelOffsets_; while it is -1 the hex text applies.
    int label = -1;
    std::string hex;  // upper case
};

// Neither the high bound nor the pair count is kept: Encode derives both from the number of cases.
struct SwitchData {
    bool lookup = false;
    Target def;
    std::string low;  // tableswitch: low key, 8 digits
    std::vector<std::pair<std::string, Target>> cases;  // lookupswitch keys, or "" for tableswitch
};

// One line's encoding; kept small, as a listing may have tens of thousands.
struct Item {
    enum Kind : uint8_t { Fixed, Branch, Switch, Label } kind = Fixed;
    bool widened = false;   // Branch: as goto_w, or inverted around a goto_w
    uint8_t branchWidth = 4;  // Branch: digits of its offset
    int label = -1;         // Branch: its target; Label: the label defined; Switch: its data
    std::size_t line = 0;
    int64_t offset = 0;     // byte offset, set by the layout
    std::string hex;        // Fixed: the whole encoding; Branch, Switch: the opcode
};

// Assembles one listing. Run fills the members without clearing them, so an object serves a single
// call. It holds references to the table and the resolver, and views into the lines passed to Run,
// all of which must stay alive until Run returns.
class ListingAssembler {
public:
    ListingAssembler(const PreparedTable& pt, PoolResolver& pool) : pt_(pt), pool_(pool) {}

    Result<AssembledListing> Run(const std::vector<std::string>& lines);

private:
    Status Wrong(std::size_t lineNo, const std::string& reason) const {
        Status s = Fail("Wrong operands in ", lineNo);
        if (!reason.empty()) {
            s.text += ": " + reason;
        }
        return s;
    }
    bool ParseTarget(std::string_view v, Target& t, std::string& reason) const;
    Status Ordinary(std::size_t j, const LineParts& parts, std::size_t lineNo);
    Status SwitchLine(std::size_t j, std::string_view code, std::size_t lineNo);
    // Must give exactly the number of bytes Encode writes for the same item, or every label behind
    // it gets a wrong offset.
    int64_t Size(const Item& it, int64_t offset) const;
    void Encode(const Item& it, std::string& out) const;
    std::string TargetHex(const Target& t, int64_t from, int digits) const;

    const PreparedTable& pt_;
    PoolResolver& pool_;
    // Maps a name to its place in labelNames_ and labelOffsets_, which run in parallel.
    std::unordered_map<std::string_view, int> labelIds_;
    std::vector<std::string_view> labelNames_;
    std::vector<int64_t> labelOffsets_;
    std::vector<Item> items_;
    // Kept apart from the items; a Switch item holds the index of its entry in its label field.
    std::vector<SwitchData> switches_;
};

// Leaves reason untouched when the text could not be a label either, and the message then has no
// detail.
bool ListingAssembler::ParseTarget(std::string_view v, Target& t, std::string& reason) const {
    // A label wins over hex digits that spell the same word.
    if (auto it = labelIds_.find(v); it != labelIds_.end()) {
        t.label = it->second;
        return true;
    }
    if (IsHexOfWidth(v, 8) || IsHexOfWidth(v, 4)) {
        t.hex.clear();
        AppendUpperHex(t.hex, v);
        return true;
    }
    // Reached also by digits of another length: "00010" is not four or eight digits, so it is
    // reported as a missing label.
    if (IsLabelName(v)) {
        reason = "there is no label " + std::string(v);
    }
    return false;
}

// Parses one line into an item by the layout of table entry j. Each operand is tried as a label,
// then as hex of the exact width, then as a pool value. The item is stored only when all operands
// have passed.
Status ListingAssembler::Ordinary(std::size_t j, const LineParts& parts, std::size_t lineNo) {
    const InstructionLayout& l = pt_.layout(j);
    const std::string_view hex = pt_.hex(j);
    Item item;
    item.line = lineNo;
    if (!l.hasOperands) {
        if (parts.hasComma) {
            return Wrong(lineNo, {});
        }
        item.hex = hex;
        items_.push_back(std::move(item));
        return {};
    }
    const std::vector<std::string_view>& values = parts.operands;
    std::size_t expected = l.operands.size();
    // The extra constant of a wide iinc is counted here as in EncodeOrdinary.
    if (l.modifiesInstruction) {
        for (std::size_t k = 0; k < l.operands.size() && k < values.size(); ++k) {
            if (l.operands[k].kind == kOpcode &&
                EqualsIgnoringAsciiCase(values[k], bytecode::kIincOpcode)) {
                ++expected;
                break;
            }
        }
    }
    if (values.size() != expected) {
        return Wrong(lineNo, {});
    }
    // Read before operands are appended to item.hex, since OpcodeByte needs the two digits alone.
    const uint8_t opcode = OpcodeByte(hex);
    item.hex = hex;
    for (std::size_t k = 0; k < values.size(); ++k) {
        const std::string_view v = values[k];
        const int kind = k < l.operands.size() ? l.operands[k].kind : 0;
        const std::size_t width = k < l.operands.size() ? static_cast<std::size_t>(l.operands[k].width)
                                                        : bytecode::kWideIincConstWidth;
        const bool branch = kind == kSign2Byte || kind == kSign4Byte;
        // Only the last operand may become a label, because Encode writes the branch offset behind
        // everything in item.hex.
        if (branch && k + 1 == values.size()) {
            if (auto it = labelIds_.find(v); it != labelIds_.end()) {
                item.kind = Item::Branch;
                item.label = it->second;
                item.branchWidth = static_cast<uint8_t>(width);
                continue;
            }
        }
        if (IsHexOfWidth(v, width)) {
            AppendUpperHex(item.hex, v);
            continue;
        }
        // Tested after the hex form, so a misspelt label gets a message that names it.
        if (branch && IsLabelName(v)) {
            return Wrong(lineNo, "there is no label " + std::string(v));
        }
        // A one-byte index counts as a pool operand for ldc alone; other instructions with that
        // operand kind must give hex digits.
        const bool pool = kind == kIndexPool || (kind == kIndexByte && opcode == kLdc);
        PoolValue value;
        std::string reason;
        const ValueParse parsed = pool ? ParsePoolValue(v, value, reason) : ValueParse::NotAValue;
        if (parsed == ValueParse::Bad) {
            return Wrong(lineNo, reason);
        }
        if (parsed == ValueParse::NotAValue) {
            return Wrong(lineNo, {});
        }
        const int index = pool_.Resolve(value, opcode, reason);
        // Entry 0 of a constant pool is not a usable constant, so 0 can stand for failure here.
        if (index == 0) {
            return Wrong(lineNo, reason);
        }
        if (width == 2 && index > 0xFF) {
            // ldc takes one byte: a larger index needs ldc_w.
            const std::vector<int>* wide = pt_.FindMnemonic(kLdcW);
            // The replacement below discards what item.hex holds, which is right only while that
            // is the opcode alone, that is for the first operand.
            if (wide == nullptr || k != 0) {
                return Wrong(lineNo, "pool index " + std::to_string(index) + " does not fit ldc");
            }
            // Index 300 is 012C and does not fit two digits, so the ldc opcode is replaced by that
            // of ldc_w, 13, and the item becomes 13012C.
            item.hex = pt_.hex(static_cast<std::size_t>(wide->front()));
            AppendIntHex(item.hex, static_cast<uint32_t>(index), 4);
            continue;
        }
        AppendIntHex(item.hex, static_cast<uint32_t>(index), static_cast<int>(width));
    }
    items_.push_back(std::move(item));
    return {};
}

// Accepts the same line shapes as EncodeTableSwitch and EncodeLookupSwitch, but the default and
// the case offsets may also be labels. The item and its data are stored only after the whole line
// has passed.
Status ListingAssembler::SwitchLine(std::size_t j, std::string_view code, std::size_t lineNo) {
    const bool lookup = static_cast<int>(j) == kLookupSwitchIndex;
    const char* syntax = lookup ? "(169)Error in Sintaksis " : "(199)Error in Sintaksis ";
    thread_local std::vector<SwitchItem> items;
    if (!lookup && !MatchesMask(code, "* def:* with:* to:*")) {
        return Fail(syntax, lineNo);
    }
    if (!SplitSwitchItems(code, items) || items.size() < 2) {
        return Fail(syntax, lineNo);
    }
    if (lookup ? (items[0].label != "def" || items[1].label != "count")
               : (items.size() < 3 || !EqualsIgnoringAsciiCase(items[0].label, "def") ||
                  !EqualsIgnoringAsciiCase(items[1].label, "with") ||
                  !EqualsIgnoringAsciiCase(items[2].label, "to"))) {
        return Fail(syntax, lineNo);
    }
    Item item;
    item.kind = Item::Switch;
    item.line = lineNo;
    item.hex = pt_.hex(j);
    SwitchData data;
    data.lookup = lookup;
    std::string reason;
    // ParseTarget also takes four digits, but a switch offset is four bytes wide, so written
    // digits must be eight. Labels pass at once, as their offset is computed later.
    auto target = [&](std::string_view v, Target& t) {
        return ParseTarget(v, t, reason) && (t.label >= 0 || t.hex.size() == 8);
    };
    if (!target(items[0].value, data.def)) {
        return Wrong(lineNo, reason);
    }
    const std::size_t first = lookup ? 2 : 3;
    if (!lookup) {
        // The high bound must be well formed, yet only low is stored.
        if (!IsHexOfWidth(items[1].value, 8) || !IsHexOfWidth(items[2].value, 8)) {
            return Wrong(lineNo, {});
        }
        AppendUpperHex(data.low, items[1].value);
    } else if (!IsHexOfWidth(items[1].value, 8)) {
        return Wrong(lineNo, {});
    }
    for (std::size_t k = first; k < items.size(); ++k) {
        // Stays empty for a tableswitch, so Encode can append the key of every case without asking
        // which kind it is.
        std::string key;
        if (lookup) {
            if (!IsHexOfWidth(items[k].label, 8)) {
                return Wrong(lineNo, {});
            }
            AppendUpperHex(key, items[k].label);
        }
        Target t;
        if (!target(items[k].value, t)) {
            return Wrong(lineNo, reason);
        }
        data.cases.emplace_back(std::move(key), std::move(t));
    }
    // The index is taken before the push, when the size is that of the entry about to be added.
    item.label = static_cast<int>(switches_.size());
    switches_.push_back(std::move(data));
    items_.push_back(std::move(item));
    return {};
}

// The offset matters only for switches, whose padding depends on where they stand.
int64_t ListingAssembler::Size(const Item& it, int64_t offset) const {
    switch (it.kind) {
        case Item::Label:
            return 0;
        case Item::Fixed:
            return static_cast<int64_t>(it.hex.size() / 2);
        case Item::Branch: {
            // Digits are halved into bytes: a goto has a two-digit opcode and a four-digit offset,
            // so 1 + 2 = 3 bytes.
            const int64_t plain = static_cast<int64_t>(it.hex.size() / 2) + it.branchWidth / 2;
            if (!it.widened) {
                return plain;
            }
            const uint8_t op = OpcodeByte(it.hex);
            return op == kGoto || op == kJsr ? 5 : 8;  // goto_w; or if!cond +8, goto_w
        }
        case Item::Switch: {
            const SwitchData& sw = switches_[static_cast<std::size_t>(it.label)];
            const int64_t head = 1 + SwitchPadding(offset + 1);
            const auto n = static_cast<int64_t>(sw.cases.size());
            // A lookupswitch has the default and the count, 8 bytes, then 8 for each pair; a
            // tableswitch has default, low and high, 12 bytes, then 4 for each offset. At offset 4
            // with two pairs, a lookupswitch takes 1 + 3 + 8 + 16 = 28 bytes.
            return sw.lookup ? head + 8 + 8 * n : head + 12 + 4 * n;
        }
    }
    return 0;
}

// Written hex is returned as it stands, being already an offset relative to the instruction. A
// label becomes its distance from the byte at from.
std::string ListingAssembler::TargetHex(const Target& t, int64_t from, int digits) const {
    if (t.label < 0) {
        return t.hex;
    }
    const int64_t rel = labelOffsets_[static_cast<std::size_t>(t.label)] - from;
    // Narrowing to the field's width first gives the two's complement digits of a backward jump: a
    // label at 2 seen from 10 is -8, in four digits FFF8.
    return IntToHexText(digits == 8 ? static_cast<int64_t>(static_cast<uint32_t>(rel))
                                    : static_cast<int64_t>(static_cast<uint16_t>(rel)),
                        digits);
}

// Items must be encoded in order into the same out, because the padding of a switch is taken from
// its length, which equals the item's offset.
void ListingAssembler::Encode(const Item& it, std::string& out) const {
    switch (it.kind) {
        case Item::Label:
            return;
        case Item::Fixed:
            out.append(it.hex);
            return;
        case Item::Branch: {
            Target t;
            t.label = it.label;
            if (!it.widened) {
                out.append(it.hex);
                out.append(TargetHex(t, it.offset, it.branchWidth));
                return;
            }
            const uint8_t op = OpcodeByte(it.hex);
            if (op == kGoto || op == kJsr) {
                AppendIntHex(out, op == kGoto ? kGotoW : kJsrW, 2);
                out.append(TargetHex(t, it.offset, 8));
                return;
            }
            // A far ifeq becomes 9A0008, then C8 and a four-byte offset: ifne jumps 8 bytes, over
            // its own 3 and the 5 of the goto_w, when the original condition does not hold. The
            // goto_w starts 3 bytes into the item, so its distance is counted from there.
            AppendIntHex(out, InvertedBranch(op), 2);
            out.append("0008");
            AppendIntHex(out, kGotoW, 2);
            out.append(TargetHex(t, it.offset + 3, 8));
            return;
        }
        case Item::Switch: {
            const SwitchData& sw = switches_[static_cast<std::size_t>(it.label)];
            out.append(it.hex);
            AppendPadding(out);
            // Switch offsets are counted from the opcode, not from the padded operands.
            out.append(TargetHex(sw.def, it.offset, 8));
            if (sw.lookup) {
                AppendIntHex(out, static_cast<uint32_t>(sw.cases.size()), 8);
            } else {
                out.append(sw.low);
                const uint32_t high = static_cast<uint32_t>(HexToInt(sw.low)) +
                                      static_cast<uint32_t>(sw.cases.size()) - 1;
                AppendIntHex(out, high, 8);
            }
            for (const auto& [key, target] : sw.cases) {
                out.append(key);
                out.append(TargetHex(target, it.offset, 8));
            }
            return;
        }
    }
}

// Makes two passes over the text, then lays out and encodes the items. Any failure returns at once
// and no partial code is given out.
Result<AssembledListing> ListingAssembler::Run(const std::vector<std::string>& lines) {
    LineParts p;
    items_.reserve(lines.size());
    // Labels first, so that a branch may name one defined further down.
    for (std::size_t n = 0; n < lines.size(); ++n) {
        SplitLine(lines[n], p);
        const std::string_view head = TrimCtl(p.head);
        // A label stands alone on its line apart from a comment, as SplitLine ends the head at the
        // ";": "L1: ; top" defines L1.
        if (!p.hasComma && head.size() > 1 && head.back() == ':' &&
            IsLabelName(head.substr(0, head.size() - 1))) {
            const std::string_view name = head.substr(0, head.size() - 1);
            // With two definitions a branch would have no single target, so the second one is an
            // error.
            if (labelIds_.count(name) != 0) {
                return Wrong(n + 1, "label " + std::string(name) + " is defined twice");
            }
            labelIds_.emplace(name, static_cast<int>(labelNames_.size()));
            labelNames_.push_back(name);
        }
    }
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const std::size_t lineNo = n + 1;
        SplitLine(lines[n], p);
        const std::string_view code = std::string_view(lines[n]).substr(0, p.codeEnd);
        if (TrimCtl(code).empty()) {
            continue;
        }
        const std::string_view mnemonic = TrimCtl(p.head);
        // Calling back() is valid here: without a comma the head is all of the code, which was
        // just found not to be blank. A name that the first pass did not accept falls through and
        // is reported as an unknown instruction.
        if (!p.hasComma && mnemonic.back() == ':') {
            if (auto it = labelIds_.find(mnemonic.substr(0, mnemonic.size() - 1));
                it != labelIds_.end()) {
                Item item;
                item.kind = Item::Label;
                item.line = lineNo;
                item.label = it->second;
                items_.push_back(std::move(item));
                continue;
            }
        }
        const std::vector<int>* entries = pt_.FindMnemonic(mnemonic);
        if (entries == nullptr) {
            if (mnemonic == bytecode::kUndefinedOpcodeWord) {
                return Fail("Undefined opcode in ", lineNo);
            }
            return Fail("Unknown instruction in ", lineNo);
        }
        for (int j : *entries) {
            const std::size_t e = static_cast<std::size_t>(j);
            Status s = j == kTableSwitchIndex || j == kLookupSwitchIndex ? SwitchLine(e, code, lineNo)
                                                                         : Ordinary(e, p, lineNo);
            if (!s) {
                return s;
            }
        }
    }

    // Offsets: every branch starts short and is widened when its target is
    // out of reach; a widened branch never shrinks back, so this ends.
    labelOffsets_.assign(labelNames_.size(), 0);
    // Each round computes all offsets from the current sizes and then tests the branches against
    // them. A widening makes those offsets stale, also through the padding of later switches, so
    // another round follows; the last round widens nothing, and its offsets are the ones encoded.
    for (bool changed = true; changed;) {
        changed = false;
        int64_t offset = 0;
        for (Item& it : items_) {
            it.offset = offset;
            if (it.kind == Item::Label) {
                labelOffsets_[static_cast<std::size_t>(it.label)] = offset;
            }
            offset += Size(it, offset);
        }
        for (Item& it : items_) {
            // A branch with an eight-digit offset reaches any target in the code and needs no
            // test.
            if (it.kind != Item::Branch || it.widened || it.branchWidth != 4) {
                continue;
            }
            const int64_t rel = labelOffsets_[static_cast<std::size_t>(it.label)] - it.offset;
            // The limits of a signed two-byte offset: a goto over 32767 bytes stays short, one
            // over 32768 is widened.
            if (rel >= -32768 && rel <= 32767) {
                continue;
            }
            const uint8_t op = OpcodeByte(it.hex);
            // Only a bare goto, jsr or invertible condition can be rewritten in a longer form; for
            // anything else the distance is an error of the line.
            if (it.hex.size() != 2 || (op != kGoto && op != kJsr && InvertedBranch(op) == 0)) {
                return Wrong(it.line, "the branch to " +
                                          std::string(labelNames_[static_cast<std::size_t>(it.label)]) +
                                          " does not fit 16 bits");
            }
            it.widened = true;
            changed = true;
        }
    }

    AssembledListing result;
    result.lines.at.reserve(items_.size());
    for (const Item& it : items_) {
        Encode(it, result.code);
        // Pairs each instruction's byte offset with its listing line; a label writes no bytes and
        // gets no entry.
        if (it.kind != Item::Label) {
            result.lines.at.emplace_back(it.offset, static_cast<int>(it.line));
        }
    }
    // Read after all lines are parsed, since each pool operand goes through the resolver.
    result.added = pool_.Added();
    for (std::size_t k = 0; k < labelNames_.size(); ++k) {
        result.labels.emplace_back(std::string(labelNames_[k]), labelOffsets_[k]);
    }
    return result;
}

}  // namespace

// Uses the caller's resolver, which therefore keeps its state after the call. The result copies
// the label names, so it does not depend on lines.
Result<AssembledListing> AssembleListing(const std::vector<std::string>& lines, PoolResolver& pool,
                                         const TOpcodeTable& table) {
    ListingAssembler assembler(PreparedTable::Of(table), pool);
    return assembler.Run(lines);
}

// The resolver lives only for this call and cf is not changed, so the caller learns of added pool
// entries from the result alone.
Result<AssembledListing> AssembleListing(const std::vector<std::string>& lines, const TClassFile& cf,
                                         const TOpcodeTable& table) {
    PoolResolver pool(cf);
    return AssembleListing(lines, pool, table);
}

}  // namespace telmora
