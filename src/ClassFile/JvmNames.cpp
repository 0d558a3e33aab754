#include "ClassFile/JvmNames.h"


namespace telmora::jvm {

namespace {

enum class Kind { Class, Field, Method };

// From version 49: not empty, no '.', ';' or '['; '/' only between the parts
// of a class name; '<' and '>' not in a method name.
bool Unqualified(std::string_view s, Kind kind) {
    if (s.empty()) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        switch (s[i]) {
            case '.': case ';': case '[':
                return false;
            case '/':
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
        return first ? std::string_view::npos : pos;
    }
    return pos != from && !lastSlash ? pos : std::string_view::npos;
}

bool WholeIdentifier(std::string_view s, bool slashes) {
    return !s.empty() && s[0] != '<' && SkipIdentifier(s, 0, slashes) == s.size();
}

}  // namespace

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

bool LegalClassName(std::string_view name, int major) {
    if (name.empty()) return false;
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
    if (name[0] == '<') return name == "<init>" || name == "<clinit>";
    if (major < 49) return WholeIdentifier(name, false);
    return Unqualified(name, Kind::Method);
}

}  // namespace telmora::jvm
