// The method-source cutting on arbitrary text and methods.
//
// Input: a byte of access-flag bits (bit 0: a bridge, bit 1: synthetic), then
// this class, the method's name and its descriptor a line each, then the
// Java text. The declaration found is a run of whole lines of the text whose
// first line names the method (or "static" for <clinit>); the tab's text is
// that declaration, or a "//" note and then such lines or the whole text.
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "source/MethodSource.h"

using namespace telmora;
using namespace telmora::fuzz;

namespace {

constexpr int64_t kPerByte = 32;
constexpr int64_t kFixed = 1 << 20;

// The text's lines (a trailing carriage return dropped) joined by line feeds:
// what a result must be cut from.
std::string NormalizedLines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (start > 0) {
            out += '\n';
        }
        out += line;
        start = end + 1;
    }
    return out;
}

bool IsRunOfLines(std::string_view result, std::string_view lines) {
    std::size_t from = 0;
    while (true) {
        const std::size_t at = lines.find(result, from);
        if (at == std::string_view::npos) {
            return false;
        }
        const std::size_t end = at + result.size();
        if ((at == 0 || lines[at - 1] == '\n') && (end == lines.size() || lines[end] == '\n')) {
            return true;
        }
        from = at + 1;
    }
}

std::string_view NextLine(std::string_view& rest) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const uint16_t flags = static_cast<uint16_t>(((data[0] & 1) ? 0x0040 : 0) | ((data[0] & 2) ? 0x1000 : 0));
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string_view thisClass = NextLine(rest);
    const std::string_view name = NextLine(rest);
    const std::string_view descriptor = NextLine(rest);
    const std::string_view text = rest;

    MemoryMeter::Start();
    {
        const source::MethodRef m{thisClass, name, descriptor, flags};
        const std::string lines = NormalizedLines(text);
        if (const std::optional<std::string> found = source::MethodDeclaration(text, m)) {
            const std::string first = found->substr(0, found->find('\n'));
            const std::size_t dollar = thisClass.find_last_of("/$");
            const std::string_view wanted = name == "<clinit>" ? "static"
                                            : name == "<init>"  ? thisClass.substr(dollar == std::string_view::npos ? 0 : dollar + 1)
                                                                : name;
            Check(!wanted.empty() && first.find(wanted) != std::string::npos,
                  "the first line of the declaration does not name the method");
            Check(IsRunOfLines(*found, lines), "the declaration is not a run of the text's lines");
        }
        const std::string shown = source::MethodSourceText(text, m);
        if (shown.starts_with("//")) {
            const std::size_t cut = shown.find('\n');
            Check(cut == std::string::npos || IsRunOfLines(shown.substr(cut + 1), lines) ||
                      shown.substr(cut + 1).find("\n\n") != std::string::npos,
                  "what follows the note is not the text's");
        } else {
            Check(shown.empty() || IsRunOfLines(shown, lines), "the source shown is not a run of the text's lines");
        }
        // "Z" is "boolean, " at most.
        Check(source::DescriptorAsJava(descriptor).size() <= 9 * descriptor.size() + 2,
              "a descriptor grew beyond its parameters");
    }
    MemoryMeter::Stop();
    CheckMemory("extraction", size, kPerByte, kFixed);
    return 0;
}
