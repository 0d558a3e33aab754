/*
 * Converts between the written form of a constant-pool value (a quoted string, a typed number such
 * as "int 5", a reference in angle brackets) and the pool entry it stands for. ParsePoolValue
 * turns text into a PoolValue and PoolResolver::Resolve finds an equal entry or appends what is
 * missing; ValueText goes from an index back to text and keeps the text only if parsing and
 * resolving it leads to the same index. Lookups go through byKey_, whose keys describe content,
 * with Utf8 constants named by their first equal copy through canon_. New entries gather in added_
 * and are numbered after the class's own pool.
 */
#include "bytecode/PoolValues.h"

#include <array>
#include <bit>
#include <charconv>
#include <initializer_list>
#include <cmath>
#include <limits>
#include <system_error>

#include "ClassFile/Instructions.h"
#include "ClassFile/ConstTags.h"
#include "hextext/TextCodec.h"
#include "hextext/hextext.h"

namespace telmora {

namespace {

// The JVM's largest constant_pool_count: indexes run up to 65,534.
constexpr std::size_t kMaxPoolElements = 65534;

// Concatenation without "literal" + temporary, which GCC 12 misreads as an
// overlapping copy under -Werror=restrict.
std::string Cat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view p : parts) {
        out.append(p);
    }
    return out;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// The result is a view into the caller's text, so it lives no longer than that text; a text of
// blanks alone gives an empty view.
std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && IsBlank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// Utf8 keys built from these digits are compared as text with keys built from the pool's own
// hex_data, so both must use the same letter case.
std::string ToHex(std::string_view bytes) {
    std::string out;
    out.reserve(2 * bytes.size());
    AppendBytesAsHex(out, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return out;
}

std::string Bytes(std::string_view hex) {
    std::string out;
    HexToBytes(hex, out);
    return out;
}

// Modified UTF-8 as UTF-16 code units; false when the bytes are not the
// canonical encoding of those units (so writing them back would differ).
bool DecodeModifiedUtf8(std::string_view b, std::u16string& units) {
    // Surrogates are kept as separate units, each from its own three bytes, as modified UTF-8
    // stores them. A bare zero byte and a four-byte lead (F0 and up) match no branch and are
    // refused.
    units.clear();
    std::size_t i = 0;
    while (i < b.size()) {
        const auto c = static_cast<unsigned char>(b[i]);
        if (c >= 0x01 && c <= 0x7F) {
            units.push_back(c);
            ++i;
        } else if ((c & 0xE0) == 0xC0 && i + 1 < b.size() &&
                   (static_cast<unsigned char>(b[i + 1]) & 0xC0) == 0x80) {
            // Joins five bits of the lead byte with six of the next: C3 A9 gives (3 << 6) | 0x29 =
            // 0xE9.
            char16_t u = static_cast<char16_t>(((c & 0x1F) << 6) |
                                               (static_cast<unsigned char>(b[i + 1]) & 0x3F));
            // Zero is let through because C0 80 is the canonical form of U+0000 here. C1 81 would
            // give 0x41, which has a one-byte form, so it is refused.
            if (u != 0 && u < 0x80) {
                return false;  // overlong
            }
            units.push_back(u);
            i += 2;
        } else if ((c & 0xF0) == 0xE0 && i + 2 < b.size() &&
                   (static_cast<unsigned char>(b[i + 1]) & 0xC0) == 0x80 &&
                   (static_cast<unsigned char>(b[i + 2]) & 0xC0) == 0x80) {
            char16_t u = static_cast<char16_t>(((c & 0x0F) << 12) |
                                               ((static_cast<unsigned char>(b[i + 1]) & 0x3F) << 6) |
                                               (static_cast<unsigned char>(b[i + 2]) & 0x3F));
            // Values below 0x800 fit in two bytes or fewer; E0 81 81 would give 0x41 and could not
            // be written back as the same bytes.
            if (u < 0x800) {
                return false;  // overlong
            }
            units.push_back(u);
            i += 3;
        } else {
            return false;
        }
    }
    return true;
}

// Inverse of DecodeModifiedUtf8 for one unit. Zero fails the first test and becomes C0 80, so no
// zero byte appears in the output. U+20AC takes the last branch and gives E2 82 AC; the two halves
// of a surrogate pair take three bytes each.
void EncodeModifiedUtf8(char16_t u, std::string& out) {
    if (u >= 0x01 && u <= 0x7F) {
        out.push_back(static_cast<char>(u));
    } else if (u <= 0x7FF) {
        out.push_back(static_cast<char>(0xC0 | (u >> 6)));
        out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (u >> 12)));
        out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
}

// Only the verdict matters here; the decoded units go to a per-thread buffer that is kept between
// calls for its room.
bool IsModifiedUtf8(std::string_view bytes) {
    thread_local std::u16string units;
    return DecodeModifiedUtf8(bytes, units);
}

// The code-page byte of a character, for characters the listing can show as
// themselves; 0 for the others (written as \uXXXX).
unsigned char Cp1251ByteOf(char16_t u) {
    // Built once, on the first call; position k holds the character of byte 0x80 + k.
    static const std::array<char16_t, 128> kUpper = [] {
        std::array<char16_t, 128> t{};
        for (int b = 0x80; b <= 0xFF; ++b) {
            t[static_cast<std::size_t>(b - 0x80)] =
                static_cast<char16_t>(Cp1251CodePoint(static_cast<unsigned char>(b)));
        }
        return t;
    }();
    if (u < 0xA0) {
        return 0;  // ASCII is handled apart; C1 controls are escaped
    }
    // The reverse lookup is a plain scan: U+0416 is found at k = 0x46 and gives byte 0xC6. Zero
    // can mean "no such byte" because every match gives 0x80 or more.
    for (std::size_t k = 0; k < kUpper.size(); ++k) {
        if (kUpper[k] == u) {
            return static_cast<unsigned char>(0x80 + k);
        }
    }
    return 0;
}

int HexNibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// "\"...\"" to modified UTF-8 bytes.
bool ParseStringLiteral(std::string_view lit, std::string& out, std::string& reason) {
    // Expects lit[0] to be the opening quote, which ParsePoolValue has checked, and does not look
    // past the closing one. Each character or escape becomes one UTF-16 unit and is encoded at
    // once, so out may hold a partial text when false is returned.
    out.clear();
    std::size_t i = 1;
    while (i < lit.size() && lit[i] != '"') {
        const auto c = static_cast<unsigned char>(lit[i]);
        char16_t u = 0;
        if (c == '\\') {
            if (i + 1 >= lit.size()) {
                break;
            }
            const char e = lit[i + 1];
            i += 2;
            switch (e) {
                case 'n': u = '\n'; break;
                case 't': u = '\t'; break;
                case 'r': u = '\r'; break;
                case 'b': u = '\b'; break;
                case 'f': u = '\f'; break;
                case '"': u = '"'; break;
                case '\'': u = '\''; break;
                case '\\': u = '\\'; break;
                case 'u': {
                    int v = 0;
                    for (int k = 0; k < 4; ++k) {
                        const int d = i < lit.size() ? HexNibble(lit[i]) : -1;
                        if (d < 0) {
                            reason = "the string is not valid text: \\u needs four hex digits";
                            return false;
                        }
                        v = v * 16 + d;
                        ++i;
                    }
                    u = static_cast<char16_t>(v);
                    break;
                }
                default:
                    reason = std::string("the string is not valid text: unknown escape \\") + e;
                    return false;
            }
        } else if (c >= 0x80) {
            // Bytes from 0x80 up are read as code page 1251, the counterpart of Cp1251ByteOf in
            // StringLiteral: 0xC6 becomes U+0416 and is stored as D0 96.
            u = static_cast<char16_t>(Cp1251CodePoint(c));
            ++i;
        } else {
            u = c;
            ++i;
        }
        EncodeModifiedUtf8(u, out);
    }
    if (i >= lit.size()) {
        reason = "the string is not valid text: it has no closing quote";
        return false;
    }
    // The limit counts encoded bytes, not characters, because a Utf8 constant has a two-byte
    // length. 30,000 Cyrillic letters take 60,000 bytes and fit; 33,000 take 66,000 and do not.
    if (out.size() > 65535) {
        reason = "the string is longer than a constant can hold (65535 bytes)";
        return false;
    }
    return true;
}

// Reads a decimal number that must fill all of s and fit T: "12x" leaves characters over and
// 2147483648 overflows int32_t, and both fail. The plus sign is dropped first because
// std::from_chars does not accept one.
template <typename T>
bool ParseInteger(std::string_view s, T& v) {
    if (!s.empty() && s[0] == '+') {
        s.remove_prefix(1);
    }
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size() && !s.empty();
}

// The words for NaN and the infinities must stay the same as those RealText writes, or NumberText
// could not read its own text back. A finite number must fill all of s, and one out of T's range,
// such as 1e39 for a float, fails.
template <typename T>
bool ParseReal(std::string_view s, T& v) {
    if (s == "NaN") {
        v = std::numeric_limits<T>::quiet_NaN();
        return true;
    }
    if (s == "Infinity" || s == "+Infinity") {
        v = std::numeric_limits<T>::infinity();
        return true;
    }
    if (s == "-Infinity") {
        v = -std::numeric_limits<T>::infinity();
        return true;
    }
    if (!s.empty() && s[0] == '+') {
        s.remove_prefix(1);
    }
    if (s.empty() || !((s[0] >= '0' && s[0] <= '9') || s[0] == '-' || s[0] == '.')) {
        return false;  // no "inf" or "nan" spellings of the C library
    }
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// std::to_chars without a precision writes the shortest text that reads back to the same value, so
// 0.1f gives "0.1" and the buffer has room to spare. A NaN loses its payload bits here, which
// NumberText detects by comparing bits.
template <typename T>
std::string RealText(T v) {
    if (std::isnan(v)) {
        return "NaN";
    }
    if (std::isinf(v)) {
        return v > 0 ? "Infinity" : "-Infinity";
    }
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

constexpr std::string_view kInterfaceWord = "interface";

}  // namespace

// Gives the offset just past the value text begins with, or npos when it begins with no string or
// reference or the value is not closed. Typed numbers also give npos. What follows the value is
// left for the caller to judge.
std::size_t ValueEnd(std::string_view text) {
    if (text.empty()) {
        return std::string_view::npos;
    }
    if (text[0] == '"') {
        // A backslash takes the next character with it, so an escaped quote does not end the
        // string: "a\"b", 5 ends at offset 6, before the comma.
        for (std::size_t i = 1; i < text.size(); ++i) {
            if (text[i] == '\\') {
                ++i;
            } else if (text[i] == '"') {
                return i + 1;
            }
        }
        return std::string_view::npos;
    }
    std::size_t start = 0;
    if (text.substr(0, kInterfaceWord.size()) == kInterfaceWord) {
        start = kInterfaceWord.size();
        while (start < text.size() && IsBlank(text[start])) {
            ++start;
        }
    }
    if (start >= text.size() || text[start] != '<') {
        return std::string_view::npos;
    }
    // Names may hold ">" themselves, so one counts as the end only if blanks and then the end of
    // the text, a comma or a semicolon follow. In <A/<init> ()V> the first ">" is followed by "("
    // after its blank and is passed over.
    for (std::size_t i = start + 1; i < text.size(); ++i) {
        if (text[i] != '>') {
            continue;
        }
        std::size_t j = i + 1;
        while (j < text.size() && IsBlank(text[j])) {
            ++j;
        }
        if (j == text.size() || text[j] == ',' || text[j] == ';') {
            return i + 1;
        }
    }
    return std::string_view::npos;
}

// NotAValue means the operand has none of the written forms here, such as a bare hex index, and
// leaves reason alone. Bad means it has such a form but is wrong, and reason then says why. value
// is reset first, and on Bad it may already carry a kind.
ValueParse ParsePoolValue(std::string_view operand, PoolValue& value, std::string& reason) {
    std::string_view s = TrimBlanks(operand);
    value = PoolValue();
    if (s.empty()) {
        return ValueParse::NotAValue;
    }
    if (s[0] == '"') {
        value.kind = PoolValue::String;
        // Catches text after a closed string, such as "a" b, where the value ends at 3 but the
        // operand at 5.
        if (ValueEnd(s) != s.size() && ValueEnd(s) != std::string_view::npos) {
            reason = "text follows the string's closing quote";
            return ValueParse::Bad;
        }
        return ParseStringLiteral(s, value.text, reason) ? ValueParse::Ok : ValueParse::Bad;
    }
    // The word must be followed by a space or "<", so a longer word that merely begins with it is
    // not taken for a reference.
    if (s[0] == '<' || s.substr(0, kInterfaceWord.size() + 1) == "interface " ||
        s.substr(0, kInterfaceWord.size() + 1) == "interface<") {
        std::size_t at = s.find('<');
        if (at == std::string_view::npos || s.back() != '>') {
            reason = "a reference is written <class/name descriptor> or <class>";
            return ValueParse::Bad;
        }
        value.kind = PoolValue::Ref;
        // "<" stands at 0 unless the word precedes it. For interface <A/f ()V> it is at 10 of 19
        // characters, so the text taken has 19 - 10 - 2 = 7 of them: A/f ()V.
        value.interfaceRef = at != 0;
        value.text = std::string(s.substr(at + 1, s.size() - at - 2));
        if (value.text.empty()) {
            reason = "the reference <> names nothing";
            return ValueParse::Bad;
        }
        return ValueParse::Ok;
    }
    const std::size_t blank = s.find_first_of(" \t");
    if (blank == std::string_view::npos) {
        return ValueParse::NotAValue;
    }
    const std::string_view word = s.substr(0, blank);
    const std::string_view number = TrimBlanks(s.substr(blank));
    bool ok = false;
    if (word == "int") {
        value.kind = PoolValue::Int;
        int32_t v = 0;
        ok = ParseInteger(number, v);
        // Going through uint32_t leaves the upper half of bits zero: int -1 is held as
        // 0x00000000FFFFFFFF, not as 64 set bits.
        value.bits = static_cast<uint32_t>(v);
    } else if (word == "long") {
        value.kind = PoolValue::Long;
        int64_t v = 0;
        ok = ParseInteger(number, v);
        value.bits = static_cast<uint64_t>(v);
    } else if (word == "float") {
        value.kind = PoolValue::Float;
        float v = 0;
        ok = ParseReal(number, v);
        // The bit pattern is kept rather than the number, so 0.0 and -0.0 remain different
        // constants and 1.0 is held as 0x3F800000.
        value.bits = std::bit_cast<uint32_t>(v);
    } else if (word == "double") {
        value.kind = PoolValue::Double;
        double v = 0;
        ok = ParseReal(number, v);
        value.bits = std::bit_cast<uint64_t>(v);
    } else {
        return ValueParse::NotAValue;
    }
    if (!ok) {
        reason = Cat({word, " ", number, " is not a number of that type"});
        return ValueParse::Bad;
    }
    return ValueParse::Ok;
}

// Gives the quoted form ParseStringLiteral can read back, or nothing when the bytes are not
// canonical modified UTF-8 and the text could not reproduce them. The escapes written here must
// all be known to that method.
std::optional<std::string> StringLiteral(std::string_view bytes) {
    thread_local std::u16string units;
    if (!DecodeModifiedUtf8(bytes, units)) {
        return std::nullopt;
    }
    std::string out;
    out.reserve(bytes.size() + 2);
    out.push_back('"');
    for (char16_t u : units) {
        // In these cases "continue" goes on to the next unit of the loop, past the code below the
        // switch; units without a short escape leave it through default.
        switch (u) {
            case '"': out.append("\\\""); continue;
            case '\\': out.append("\\\\"); continue;
            case '\n': out.append("\\n"); continue;
            case '\t': out.append("\\t"); continue;
            case '\r': out.append("\\r"); continue;
            case '\b': out.append("\\b"); continue;
            case '\f': out.append("\\f"); continue;
            default: break;
        }
        if (u >= 0x20 && u < 0x7F) {
            out.push_back(static_cast<char>(u));
        } else if (unsigned char b = Cp1251ByteOf(u); b != 0) {
            out.push_back(static_cast<char>(b));
        } else {
            out.append("\\u");
            AppendIntHex(out, u, 4);
        }
    }
    out.push_back('"');
    return out;
}

// For a tag that is no number the text is empty and *exact is false. exact may be null when the
// caller does not need to know whether the text gives the same bits back.
std::string NumberText(int tag, uint64_t bits, bool* exact) {
    std::string out;
    bool same = true;
    switch (tag) {
        case kTagInteger:
            out = Cat({"int ", std::to_string(static_cast<int32_t>(static_cast<uint32_t>(bits)))});
            break;
        case kTagLong:
            out = Cat({"long ", std::to_string(static_cast<int64_t>(bits))});
            break;
        case kTagFloat: {
            const float v = std::bit_cast<float>(static_cast<uint32_t>(bits));
            const std::string t = RealText(v);
            float back = 0;
            // Comparing bits, not values, is needed because a NaN is unequal even to itself. All
            // NaNs print as "NaN", which reads back as one fixed pattern, so a NaN with other
            // payload bits is reported as not exact.
            same = ParseReal(t, back) && std::bit_cast<uint32_t>(back) == static_cast<uint32_t>(bits);
            out = Cat({"float ", t});
            break;
        }
        case kTagDouble: {
            const double v = std::bit_cast<double>(bits);
            const std::string t = RealText(v);
            double back = 0;
            same = ParseReal(t, back) && std::bit_cast<uint64_t>(back) == bits;
            out = Cat({"double ", t});
            break;
        }
        default:
            same = false;
            break;
    }
    if (exact != nullptr) {
        *exact = same;
    }
    return out;
}

// ---------------------------------------------------------------------------

namespace {

// Keys by which entries are found: a letter for the tag, then what the entry
// holds. A Utf8 key holds its bytes as hex text; every other key names Utf8
// constants by the index of the first Utf8 with those bytes, so keys stay
// short however long the texts they name.
constexpr char kKeyUtf8 = 'U';
constexpr char kKeyClass = 'C';
constexpr char kKeyString = 'S';
constexpr char kKeyNameAndType = 'N';
constexpr char kKeyField = 'F';
constexpr char kKeyMethod = 'M';
constexpr char kKeyInterfaceMethod = 'I';

// Both callers pass one of the three reference tags, so whatever is neither field nor method is an
// interface method.
char RefKeyLetter(int tag) {
    return tag == kTagFieldRef ? kKeyField : tag == kTagMethodRef ? kKeyMethod : kKeyInterfaceMethod;
}

// The comma keeps neighbouring indexes apart: without it, {1, 23} and {12, 3} would share a key.
// The order of the indexes counts too: class, name, descriptor.
std::string IndexKey(char letter, std::initializer_list<int> utf8) {
    std::string key(1, letter);
    bool first = true;
    for (int u : utf8) {
        if (!first) {
            key.push_back(',');
        }
        first = false;
        key.append(std::to_string(u));
    }
    return key;
}

std::string Utf8Key(std::string_view bytes) {
    std::string key(1, kKeyUtf8);
    key.append(ToHex(bytes));
    return key;
}

// The tag is part of the key, so an int and a float with equal bits stay separate entries. Int 5
// has the key 300000005; a long or double carries sixteen digits, high half first.
std::string NumberKey(int tag, uint64_t bits) {
    std::string key(1, static_cast<char>('0' + tag));
    if (tag == kTagLong || tag == kTagDouble) {
        key.append(IntToHexText(static_cast<uint32_t>(bits >> 32), 8));
    }
    key.append(IntToHexText(static_cast<uint32_t>(bits), 8));
    return key;
}

// Splits "class/name descriptor" (a method's descriptor starts with "(").
bool SplitMember(std::string_view text, std::string_view& cls, std::string_view& name,
                 std::string_view& desc) {
    std::size_t space = text.rfind(" (");
    if (space == std::string_view::npos) {
        space = text.rfind(' ');
    }
    if (space == std::string_view::npos) {
        return false;
    }
    const std::string_view left = text.substr(0, space);
    desc = text.substr(space + 1);
    // The slash is searched for left of the descriptor, which may hold slashes of its own. The
    // last one divides class from member, so java/lang/String/length gives java/lang/String and
    // length. With no slash cls is empty, and Resolve reports that after its lookup.
    const std::size_t slash = left.rfind('/');
    if (slash == std::string_view::npos) {
        cls = {};
        name = left;
        return true;
    }
    cls = left.substr(0, slash);
    name = left.substr(slash + 1);
    return true;
}

}  // namespace

// Pool indexes count from 1, while constant_pool counts from 0. slots_ is the highest index in use
// and grows with Append; canon_ has one element more than the pool so that an index can be used
// directly.
PoolResolver::PoolResolver(const TClassFile& cf) : cf_(cf), slots_(cf.constant_pool.size()) {
    const std::size_t n = cf.constant_pool.size();
    byKey_.reserve(n);
    canon_.assign(n + 1, 0);
    // Utf8 constants first: every other key names them.
    for (std::size_t i = 0; i < n; ++i) {
        const TConstPool& e = cf.constant_pool[i];
        if (HexToInt(e.tag) == kTagUtf8) {
            std::string key(1, kKeyUtf8);
            key.append(e.hex_data);
            // emplace keeps an entry already there and returns it, so every copy maps to the
            // first. If indexes 5 and 9 hold the same bytes, canon_ gives 5 for both.
            canon_[i + 1] = byKey_.emplace(std::move(key), static_cast<int>(i) + 1).first->second;
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        const int index = static_cast<int>(i) + 1;
        if (HexToInt(cf.constant_pool[i].tag) == kTagUtf8) {
            continue;
        }
        if (std::optional<std::string> key = KeyOf(index)) {
            byKey_.emplace(std::move(*key), index);  // the first of equal entries stays
        }
    }
}

// Indexes run through the class's pool and on into added_: with 10 pool elements, index 12 is
// added_[1]. Index 0, a negative index and one past both give null.
const TConstPool* PoolResolver::Entry(int index) const {
    if (index < 1) {
        return nullptr;
    }
    const std::size_t i = static_cast<std::size_t>(index - 1);
    if (i < cf_.constant_pool.size()) {
        return &cf_.constant_pool[i];
    }
    const std::size_t k = i - cf_.constant_pool.size();
    return k < added_.size() ? &added_[k] : nullptr;
}

// Gives the first Utf8 with the same bytes as the one at indexHex. The 0 for an index out of range
// is also what canon_ holds for slots that are no Utf8, so callers need one test.
int PoolResolver::CanonUtf8(std::string_view indexHex) const {
    const int index = HexToInt(indexHex);
    return index > 0 && static_cast<std::size_t>(index) < canon_.size() ? canon_[static_cast<std::size_t>(index)]
                                                                         : 0;
}

const TConstPool* PoolResolver::Utf8Entry(std::string_view indexHex) const {
    const TConstPool* e = Entry(HexToInt(indexHex));
    return e != nullptr && HexToInt(e->tag) == kTagUtf8 ? e : nullptr;
}

// Builds a key from what the entry means, not from the indexes it holds, so two entries that reach
// equal texts through different copies get the same key. Nothing is returned for an entry that
// points at something of the wrong kind, or for a tag not handled here, and such an entry cannot
// be found by value.
std::optional<std::string> PoolResolver::KeyOf(int index) const {
    const TConstPool* e = Entry(index);
    if (e == nullptr) {
        return std::nullopt;
    }
    const int tag = HexToInt(e->tag);
    switch (tag) {
        case kTagUtf8: {
            std::string key(1, kKeyUtf8);
            key.append(e->hex_data);
            return key;
        }
        case kTagClass:
        case kTagString: {
            const int u = CanonUtf8(tag == kTagClass ? e->name_index : e->string_index);
            if (u == 0) {
                return std::nullopt;
            }
            return IndexKey(tag == kTagClass ? kKeyClass : kKeyString, {u});
        }
        case kTagNameAndType: {
            const int n = CanonUtf8(e->name_index);
            const int d = CanonUtf8(e->descriptor_index);
            if (n == 0 || d == 0) {
                return std::nullopt;
            }
            return IndexKey(kKeyNameAndType, {n, d});
        }
        case kTagFieldRef:
        case kTagMethodRef:
        case kTagInterfaceMethodRef: {
            const TConstPool* c = Entry(HexToInt(e->class_index));
            const TConstPool* nt = Entry(HexToInt(e->name_and_type_index));
            // The tags are checked before the name and descriptor indexes are read, since those
            // fields have a meaning only in a Class or NameAndType entry. ValueText relies on this
            // check having passed.
            if (c == nullptr || nt == nullptr || HexToInt(c->tag) != kTagClass ||
                HexToInt(nt->tag) != kTagNameAndType) {
                return std::nullopt;
            }
            const int cn = CanonUtf8(c->name_index);
            const int n = CanonUtf8(nt->name_index);
            const int d = CanonUtf8(nt->descriptor_index);
            if (cn == 0 || n == 0 || d == 0) {
                return std::nullopt;
            }
            return IndexKey(RefKeyLetter(tag), {cn, n, d});
        }
        case kTagInteger:
        case kTagFloat:
            return NumberKey(tag, HexToUInt(e->bytes));
        case kTagLong:
        case kTagDouble:
            return NumberKey(tag, (static_cast<uint64_t>(HexToUInt(e->high_bytes)) << 32) |
                                      HexToUInt(e->low_bytes));
        default:
            return std::nullopt;
    }
}

// Zero stands for "not found", which works because no pool entry has index 0; callers test the
// result directly as a condition.
int PoolResolver::Find(const std::string& key) const {
    auto it = byKey_.find(key);
    return it == byKey_.end() ? 0 : it->second;
}

// Adds one entry and returns its index, or 0 with a reason. Callers look the key up first, so it
// is new here. slots is 2 for a long or double, which take two indexes, and 1 otherwise.
int PoolResolver::Append(TConstPool e, int slots, std::string key, std::string& reason) {
    if (!add_) {
        reason = "the pool holds no such entry";
        return 0;
    }
    // Both slots must fit: with 65,533 in use, a long would need 65,535 and is refused, while an
    // int still fits at index 65,534.
    if (slots_ + static_cast<std::size_t>(slots) > kMaxPoolElements) {
        reason = "the constant pool is full (65535 slots)";
        return 0;
    }
    const int index = static_cast<int>(slots_) + 1;
    added_.push_back(std::move(e));
    // The empty element keeps positions in added_ in step with pool indexes; without it Entry
    // would give the wrong entry for every later index.
    if (slots == 2) {
        added_.emplace_back();  // the second slot of a Long or Double
    }
    slots_ += static_cast<std::size_t>(slots);
    byKey_.emplace(std::move(key), index);
    canon_.resize(slots_ + 1, 0);
    // The new entry is slots places from the end of added_. A new Utf8 is its own canonical copy,
    // and later keys that name it depend on this being recorded.
    if (HexToInt(added_[added_.size() - static_cast<std::size_t>(slots)].tag) == kTagUtf8) {
        canon_[static_cast<std::size_t>(index)] = index;
    }
    return index;
}

// The lookup comes before the checks, so a Utf8 the class already holds is found even if its bytes
// would not be accepted for a new one.
int PoolResolver::Utf8(std::string_view bytes, std::string& reason) {
    std::string key = Utf8Key(bytes);
    if (int found = Find(key)) {
        return found;
    }
    if (!IsModifiedUtf8(bytes)) {
        reason = Cat({"\"", bytes, "\" is not valid text for the constant pool"});
        return 0;
    }
    if (bytes.size() > 65535) {
        reason = "a text longer than 65535 bytes does not fit a constant";
        return 0;
    }
    TConstPool e;
    PutChars(e.tag, IntToHexText(kTagUtf8, 2));
    // The key without its first letter is exactly the hex of the bytes. It must be copied before
    // the key is moved into Append below.
    e.hex_data = key.substr(1);
    PutChars(e.length, IntToHexText(static_cast<int64_t>(bytes.size()), 4));
    return Append(std::move(e), 1, std::move(key), reason);
}

// Needs both the Utf8 and a Class entry naming it; if either is absent, the missing part is added.
// An entry with an empty name can still be found, but none is created.
int PoolResolver::ClassOf(std::string_view name, std::string& reason) {
    if (int u = Find(Utf8Key(name))) {
        if (int found = Find(IndexKey(kKeyClass, {u}))) {
            return found;
        }
    }
    if (name.empty()) {
        reason = "a class needs a name";
        return 0;
    }
    const int u = Utf8(name, reason);
    if (u == 0) {
        return 0;
    }
    TConstPool e;
    PutChars(e.tag, IntToHexText(kTagClass, 2));
    PutChars(e.name_index, IntToHexText(u, 4));
    return Append(std::move(e), 1, IndexKey(kKeyClass, {u}), reason);
}

// Equality is by tag and bits, so -0.0 does not reuse the entry of 0.0. The key is the one KeyOf
// builds for entries of the class, which is what makes them reusable.
int PoolResolver::Number(int tag, uint64_t bits, std::string& reason) {
    std::string key = NumberKey(tag, bits);
    if (int found = Find(key)) {
        return found;
    }
    const bool wide = tag == kTagLong || tag == kTagDouble;
    TConstPool e;
    PutChars(e.tag, IntToHexText(tag, 2));
    if (wide) {
        PutChars(e.high_bytes, IntToHexText(static_cast<uint32_t>(bits >> 32), 8));
        PutChars(e.low_bytes, IntToHexText(static_cast<uint32_t>(bits), 8));
    } else {
        PutChars(e.bytes, IntToHexText(static_cast<uint32_t>(bits), 8));
    }
    return Append(std::move(e), wide ? 2 : 1, std::move(key), reason);
}

PoolResolver::Want PoolResolver::WantOf(uint8_t opcode) {
    switch (jvm::PoolOperandOf(opcode)) {
        case jvm::PoolOperand::Field: return Want::Field;
        case jvm::PoolOperand::Method: return Want::Method;
        case jvm::PoolOperand::AnyMethod: return Want::AnyMethod;
        case jvm::PoolOperand::InterfaceMethod: return Want::InterfaceMethod;
        case jvm::PoolOperand::Class: return Want::Class;
        case jvm::PoolOperand::Loadable: return Want::Loadable;
        case jvm::PoolOperand::Wide: return Want::Wide;
        // A call site is not made from a value.
        case jvm::PoolOperand::Dynamic:
        case jvm::PoolOperand::None: break;
    }
    return Want::None;
}

// Returns the index of an entry equal to value that the instruction may use, or 0 with a reason. A
// fitting entry is reused before anything is appended; while add_ is false this is a pure lookup,
// as ValueText needs.
int PoolResolver::Resolve(const PoolValue& value, uint8_t opcode, std::string& reason) {
    const Want want = WantOf(opcode);
    if (want == Want::None) {
        reason = "this instruction takes its pool index in hex";
        return 0;
    }
    switch (value.kind) {
        case PoolValue::String: {
            if (want != Want::Loadable) {
                reason = "a string is loaded with ldc or ldc_w only";
                return 0;
            }
            if (int u = Find(Utf8Key(value.text))) {
                if (int found = Find(IndexKey(kKeyString, {u}))) {
                    return found;
                }
            }
            const int u = Utf8(value.text, reason);
            if (u == 0) {
                return 0;
            }
            TConstPool e;
            PutChars(e.tag, IntToHexText(kTagString, 2));
            PutChars(e.string_index, IntToHexText(u, 4));
            return Append(std::move(e), 1, IndexKey(kKeyString, {u}), reason);
        }
        case PoolValue::Int:
        case PoolValue::Float:
            if (want != Want::Loadable) {
                reason = "an int or a float is loaded with ldc or ldc_w only";
                return 0;
            }
            return Number(value.kind == PoolValue::Int ? kTagInteger : kTagFloat, value.bits, reason);
        case PoolValue::Long:
        case PoolValue::Double:
            if (want != Want::Wide) {
                reason = "a long or a double is loaded with ldc2_w only";
                return 0;
            }
            return Number(value.kind == PoolValue::Long ? kTagLong : kTagDouble, value.bits, reason);
        case PoolValue::Ref:
            break;
    }
    if (want == Want::Wide) {
        reason = "ldc2_w loads a long or a double only";
        return 0;
    }
    // A reference under these instructions is a class, so its whole text is the name and is not
    // split at slashes.
    if (want == Want::Class || want == Want::Loadable) {
        if (value.interfaceRef) {
            reason = "\"interface\" stands before a method only";
            return 0;
        }
        return ClassOf(value.text, reason);
    }
    // The instruction decides the kind, and the word "interface" matters only where both kinds of
    // method are allowed: for invokestatic <A/f ()V> is a MethodRef and interface <A/f ()V> an
    // InterfaceMethodRef. Where an interface method is required, the word may be left out.
    int tag = kTagMethodRef;
    if (want == Want::Field) {
        tag = kTagFieldRef;
    } else if (want == Want::InterfaceMethod || (want == Want::AnyMethod && value.interfaceRef)) {
        tag = kTagInterfaceMethodRef;
    }
    if (value.interfaceRef && want != Want::AnyMethod && want != Want::InterfaceMethod) {
        reason = "\"interface\" stands before a method of invokestatic or invokespecial only";
        return 0;
    }
    std::string_view cls, name, desc;
    if (!SplitMember(value.text, cls, name, desc)) {
        reason = Cat({"<", value.text, "> has no descriptor (write <class/name descriptor>)"});
        return 0;
    }
    {
        // The full lookup runs before the checks on names and descriptor, so a reference the class
        // already holds resolves even if it would be refused as a new one.
        const int uc = Find(Utf8Key(cls));
        const int un = Find(Utf8Key(name));
        const int ud = Find(Utf8Key(desc));
        if (uc != 0 && un != 0 && ud != 0) {
            if (int found = Find(IndexKey(RefKeyLetter(tag), {uc, un, ud}))) {
                return found;
            }
        }
    }
    if (cls.empty() || name.empty()) {
        reason = Cat({"<", value.text, "> names no class before the member's name"});
        return 0;
    }
    const bool methodDesc = !desc.empty() && desc[0] == '(';
    if (tag == kTagFieldRef ? methodDesc : !methodDesc) {
        reason = Cat({"<", value.text, "> needs a ", tag == kTagFieldRef ? "field" : "method",
                      " descriptor"});
        return 0;
    }
    // Each step runs only if the one before gave an index, so testing ud covers all three and
    // reason still tells of the first failure.
    const int c = ClassOf(cls, reason);
    const int un = c == 0 ? 0 : Utf8(name, reason);
    const int ud = un == 0 ? 0 : Utf8(desc, reason);
    if (ud == 0) {
        return 0;
    }
    std::string ntKey = IndexKey(kKeyNameAndType, {un, ud});
    int nt = Find(ntKey);
    if (nt == 0) {
        TConstPool e;
        PutChars(e.tag, IntToHexText(kTagNameAndType, 2));
        PutChars(e.name_index, IntToHexText(un, 4));
        PutChars(e.descriptor_index, IntToHexText(ud, 4));
        nt = Append(std::move(e), 1, std::move(ntKey), reason);
        if (nt == 0) {
            return 0;
        }
    }
    // The class entry found may name a later copy of its Utf8, while keys use the first, so its
    // index goes through CanonUtf8. un and ud are first copies already, as byKey_ holds no others.
    const int uc = CanonUtf8(Entry(c)->name_index);
    TConstPool e;
    PutChars(e.tag, IntToHexText(tag, 2));
    PutChars(e.class_index, IntToHexText(c, 4));
    PutChars(e.name_and_type_index, IntToHexText(nt, 4));
    return Append(std::move(e), 1, IndexKey(RefKeyLetter(tag), {uc, un, ud}), reason);
}

// Gives nothing whenever the operand has to stay an index. maxLength bounds the stored bytes of
// the texts used, not the length of the result, which can be longer through escapes and brackets.
std::optional<std::string> PoolResolver::ValueText(int index, uint8_t opcode, std::size_t maxLength) {
    const TConstPool* e = Entry(index);
    const Want want = WantOf(opcode);
    if (e == nullptr || want == Want::None) {
        return std::nullopt;
    }
    std::optional<std::string> key = KeyOf(index);
    if (!key || Find(*key) != index) {
        return std::nullopt;  // a later copy of an equal entry: only its index names it
    }
    // The bytes of the Utf8 constants a text is made of, when they fit maxLength.
    std::size_t room = maxLength;
    // The budget is shared by all parts of one value: with 20 bytes, a class of 10 and a name of 6
    // leave 4 for the descriptor. hex_data has two digits per byte, hence the halving.
    auto bytesOf = [&](std::string_view indexHex) -> std::optional<std::string> {
        const TConstPool* u = Utf8Entry(indexHex);
        if (u == nullptr || u->hex_data.size() / 2 > room) {
            return std::nullopt;
        }
        room -= u->hex_data.size() / 2;
        return Bytes(u->hex_data);
    };
    const int tag = HexToInt(e->tag);
    std::string text;
    switch (tag) {
        case kTagString: {
            std::optional<std::string> bytes = bytesOf(e->string_index);
            std::optional<std::string> lit = bytes ? StringLiteral(*bytes) : std::nullopt;
            if (want != Want::Loadable || !lit) {
                return std::nullopt;
            }
            text = std::move(*lit);
            break;
        }
        case kTagInteger:
        case kTagFloat:
        case kTagLong:
        case kTagDouble: {
            const bool wide = tag == kTagLong || tag == kTagDouble;
            if (want != (wide ? Want::Wide : Want::Loadable)) {
                return std::nullopt;
            }
            const uint64_t bits =
                wide ? (static_cast<uint64_t>(HexToUInt(e->high_bytes)) << 32) | HexToUInt(e->low_bytes)
                     : HexToUInt(e->bytes);
            bool exact = false;
            text = NumberText(tag, bits, &exact);
            if (!exact) {
                return std::nullopt;
            }
            break;
        }
        case kTagClass: {
            std::optional<std::string> name = bytesOf(e->name_index);
            if ((want != Want::Class && want != Want::Loadable) || !name) {
                return std::nullopt;
            }
            text = Cat({"<", *name, ">"});
            break;
        }
        case kTagFieldRef:
        case kTagMethodRef:
        case kTagInterfaceMethodRef: {
            // The entry's kind must suit the instruction, or Resolve would look for another kind
            // on the way back. An InterfaceMethodRef under an instruction that wants a plain
            // method, for example, stays an index.
            const bool fits = (tag == kTagFieldRef && want == Want::Field) ||
                              (tag == kTagMethodRef && (want == Want::Method || want == Want::AnyMethod)) ||
                              (tag == kTagInterfaceMethodRef &&
                               (want == Want::InterfaceMethod || want == Want::AnyMethod));
            if (!fits) {
                return std::nullopt;
            }
            const TConstPool* c = Entry(HexToInt(e->class_index));
            const TConstPool* nt = Entry(HexToInt(e->name_and_type_index));
            // c and nt cannot be null: KeyOf gave a key for this entry, which it does only after
            // finding both with the right tags.
            std::optional<std::string> cls = bytesOf(c->name_index);
            std::optional<std::string> name = cls ? bytesOf(nt->name_index) : std::nullopt;
            std::optional<std::string> desc = name ? bytesOf(nt->descriptor_index) : std::nullopt;
            if (!desc) {
                return std::nullopt;
            }
            text = Cat({tag == kTagInterfaceMethodRef && want == Want::AnyMethod ? "interface " : "",
                        "<", *cls, "/", *name, " ", *desc, ">"});
            break;
        }
        default:
            return std::nullopt;
    }
    // A text that a line could not hold as one operand, or that names another
    // entry when read back, is left to the index.
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20) {
            return std::nullopt;
        }
    }
    // Numbers are left out because ValueEnd knows no end for them. A class named a>,b would be
    // written <a>,b>, which ends at offset 3 of 6, so a reader would cut it short.
    if ((tag == kTagString || tag == kTagClass || tag >= kTagFieldRef) && ValueEnd(text) != text.size()) {
        return std::nullopt;
    }
    PoolValue value;
    std::string reason;
    if (ParsePoolValue(text, value, reason) != ValueParse::Ok) {
        return std::nullopt;
    }
    // Read back without adding: the text must name this very entry.
    add_ = false;
    // Names can make one text fit two entries: class A with member b/c and class A/b with member c
    // are both written <A/b/c ()V>, and reading splits at the last slash. add_ must be true again
    // before any return, or later calls of Resolve could add nothing.
    const int back = Resolve(value, opcode, reason);
    add_ = true;
    if (back != index) {
        return std::nullopt;
    }
    return text;
}

}  // namespace telmora
