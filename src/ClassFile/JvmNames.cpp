/*
 * Checks names, descriptors and the encoding of text in a class file against rules that depend on
 * its major version. Names follow Java identifier syntax before version 49 (SkipIdentifier) and a
 * short list of barred characters from then on (Unqualified). Descriptors are read by
 * SkipFieldDescriptor, which returns the position after one type, so callers chain it or compare
 * the result with the length. The functions share no mutable state.
 */
#include "ClassFile/JvmNames.h"

#include <array>
#include <cstdint>
#include <cstring>


namespace telmora::jvm {

namespace {

enum class Kind { Class, Field, Method };

// The characters the rules below look at; all others pass at a glance.
constexpr std::array<bool, 256> kSpecial = [] {
    std::array<bool, 256> t{};
    for (unsigned char c : {'.', ';', '[', '/', '<', '>'}) t[c] = true;
    return t;
}();

// From version 49: not empty, no '.', ';' or '['; '/' only between the parts
// of a class name; '<' and '>' not in a method name.
bool Unqualified(std::string_view s, Kind kind) {
    if (s.empty()) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Without the cast, a byte from 0x80 up could be a negative index where char is signed.
        if (!kSpecial[static_cast<unsigned char>(s[i])]) continue;
        switch (s[i]) {
            case '.': case ';': case '[':
                return false;
            case '/':
                // For a class this refuses "/a", "a/" and "a//b"; for a field or method name the
                // first test refuses any '/'.
                if (kind != Kind::Class || i == 0 || i + 1 == s.size() || s[i + 1] == '/') return false;
                break;
            case '<': case '>':
                if (kind == Kind::Method) return false;
                break;
            default:
                break;
        }
    }
    return true;
}

// Before version 49: past the longest Java identifier at pos (with '/'
// between parts where slashes), or npos where none starts. Characters beyond
// ASCII are taken as identifier characters, as most of them are.
std::size_t SkipIdentifier(std::string_view s, std::size_t pos, bool slashes) {
    const std::size_t from = pos;
    bool lastSlash = false;
    while (pos < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[pos]);
        const bool first = pos == from;
        if (c >= 0x80) {
            ++pos;
            while (pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) ++pos;
            lastSlash = false;
            continue;
        }
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' ||
            (!first && c >= '0' && c <= '9')) {
            ++pos;
            lastSlash = false;
            continue;
        }
        if (slashes && c == '/') {
            if (lastSlash) return std::string_view::npos;
            lastSlash = true;
            ++pos;
            continue;
        }
        // Stopping at a foreign character is a success once something was read, and the caller
        // checks what stands there. In "La/b;" from 1 this returns 4, where SkipFieldDescriptor
        // expects the ';'.
        return first ? std::string_view::npos : pos;
    }
    return pos != from && !lastSlash ? pos : std::string_view::npos;
}

bool WholeIdentifier(std::string_view s, bool slashes) {
    return !s.empty() && s[0] != '<' && SkipIdentifier(s, 0, slashes) == s.size();
}

}  // namespace

// Only '[' keeps the loop going; any other character settles the result. "[[I" from 0 passes two
// brackets and returns 3.
std::size_t SkipFieldDescriptor(std::string_view s, std::size_t pos, bool voidOk, int major) {
    unsigned dims = 0;
    while (pos < s.size()) {
        switch (s[pos]) {
            case 'V':
                if (!voidOk) return std::string_view::npos;
                return pos + 1;
            case 'Z': case 'B': case 'C': case 'S': case 'I': case 'F': case 'J': case 'D':
                return pos + 1;
            case 'L': {
                ++pos;
                if (major < 49) {
                    const std::size_t end = SkipIdentifier(s, pos, true);
                    return end != std::string_view::npos && end < s.size() && s[end] == ';' ? end + 1
                                                                                          : std::string_view::npos;
                }
                const std::size_t semi = s.find(';', pos);
                if (semi == std::string_view::npos || !Unqualified(s.substr(pos, semi - pos), Kind::Class)) {
                    return std::string_view::npos;
                }
                return semi + 1;
            }
            case '[':
                if (++dims > 255) return std::string_view::npos;
                ++pos;
                // An array of void does not exist, so "[V" fails even as a return type.
                voidOk = false;
                break;
            default:
                return std::string_view::npos;
        }
    }
    return std::string_view::npos;
}

bool LegalFieldDescriptor(std::string_view desc, int major) {
    return SkipFieldDescriptor(desc, 0, false, major) == desc.size();
}

// Counts argument slots without a receiver, or gives -1 for a malformed descriptor. The slot count
// looks at a parameter's first character, so an array takes one slot whatever its elements:
// "(IJ[D)V" gives 1 + 2 + 1 = 4.
int MethodDescriptorSlots(std::string_view s, int major) {
    if (s.empty() || s[0] != '(') return -1;
    std::size_t pos = 1;
    int slots = 0;
    while (pos < s.size() && s[pos] != ')') {
        const std::size_t next = SkipFieldDescriptor(s, pos, false, major);
        if (next == std::string_view::npos) return -1;
        slots += s[pos] == 'J' || s[pos] == 'D' ? 2 : 1;
        pos = next;
    }
    if (pos >= s.size()) return -1;
    return SkipFieldDescriptor(s, pos + 1, true, major) == s.size() ? slots : -1;
}

// Returns the offset of the first bad sequence's lead byte, or npos when there is none. Up to
// version 47, overlong forms pass: C1 81 decodes to 0x41, accepted at 47 but refused at 48.
std::size_t BadModifiedUtf8(std::string_view s, int major) {
    const bool old = major <= 47;
    const auto* b = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    // Eight bytes at a time where all are 01 to 7F, as most of every text is;
    // a text of eight or more that is all such ends with its last eight.
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    const auto plain = [&](std::size_t at) {
        uint64_t v;
        std::memcpy(&v, b + at, 8);
        // Subtracting 1 sets the high bit of a 00 byte, and the OR brings in bytes from 80 up. A
        // borrow can spoil a neighbour only when some byte is 00, and then the answer is already
        // false.
        return (((v - kOnes) | v) & kHigh) == 0;
    };
    std::size_t from = 0;
    if (n >= 8) {
        while (from + 8 <= n && plain(from)) from += 8;
        // With 11 bytes the loop stops at 8, and the second test rereads bytes 3 to 10,
        // overlapping instead of running past the end.
        if (from == n || (from + 8 > n && plain(n - 8))) return std::string_view::npos;
    }
    for (std::size_t i = from; i < n; ++i) {
        if (i + 8 <= n && plain(i)) {
            i += 7;
            continue;
        }
        const unsigned char c = b[i];
        if (c - 1u < 0x7Fu) continue;  // 01 to 7F
        const std::size_t at = i;
        switch (c >> 4) {
            case 0xC: case 0xD: {
                if (++i >= n || (b[i] & 0xC0) != 0x80) return at;
                const unsigned v = ((c & 0x1Fu) << 6) | (b[i] & 0x3Fu);
                // Zero is exempt because modified UTF-8 writes it as C0 80; a bare 00 byte is
                // refused below.
                if (!old && v != 0 && v < 0x80) return at;
                break;
            }
            case 0xE: {
                i += 2;
                // The length test comes first so that neither byte is read past the end.
                // Surrogates pass, since modified UTF-8 writes each half of a pair as three bytes.
                if (i >= n || (b[i - 1] & 0xC0) != 0x80 || (b[i] & 0xC0) != 0x80) return at;
                const unsigned v = ((c & 0xFu) << 12) | ((b[i - 1] & 0x3Fu) << 6) | (b[i] & 0x3Fu);
                if (!old && v < 0x800) return at;
                break;
            }
            default:  // 00, a continuation byte, F0 to FF
                return at;
        }
    }
    return std::string_view::npos;
}

bool LegalClassName(std::string_view name, int major) {
    if (name.empty()) return false;
    // Array classes are named by their descriptor, as in "[I"; a plain "I" is an ordinary class
    // name.
    if (name[0] == '[') return LegalFieldDescriptor(name, major);
    if (major < 49) return WholeIdentifier(name, true);
    return Unqualified(name, Kind::Class);
}

bool LegalFieldName(std::string_view name, int major) {
    if (major < 49) return WholeIdentifier(name, false);
    return Unqualified(name, Kind::Field);
}

bool LegalMethodName(std::string_view name, int major) {
    if (name.empty()) return false;
    // Settled before the version split, since the rules below both refuse '<' in a method name.
    if (name[0] == '<') return name == "<init>" || name == "<clinit>";
    if (major < 49) return WholeIdentifier(name, false);
    return Unqualified(name, Kind::Method);
}

}  // namespace telmora::jvm
