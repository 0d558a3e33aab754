// info, methods, apply, remove, flags: the class view, the method list and
// the window's edit commands for scripts. Every command loads one class as
// the load command does and, where it changes something, saves as the save
// command does: beside the loaded file with "_res", through a temporary file.
#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "ClassFile/OpcodeTable.h"
#include "bytecode/Assembler.h"
#include "classio/ClassReader.h"
#include "classio/ClassSave.h"
#include "classio/ConstPoolText.h"
#include "classio/MethodRemoval.h"
#include "cli/cli.h"

namespace telmora::cli {

namespace {

int Usage(const char* usage) {
    std::fprintf(stderr, "Usage: telmora-cli %s\n", usage);
    return 2;
}

bool MethodIndexInRange(const char* command, const std::string& path, const TClassFile& cf,
                        std::size_t index) {
    if (index < cf.methods.size()) {
        return true;
    }
    std::fprintf(stderr, "telmora-cli %s: %s has no method %zu (it has %zu)\n", command,
                 path.c_str(), index, cf.methods.size());
    return false;
}

bool Save(const char* command, const TClassFile& cf, const std::string& path,
          const std::string& out) {
    std::string target = out.empty() ? OutputFileName(path) : out;
    SaveStatus status = SaveClassFile(cf, target);
    if (!status.ok) {
        std::fprintf(stderr, "telmora-cli %s: Файл не сохранён!\n%s\n", command,
                     Cp1251ToUtf8(status.error).c_str());
        return false;
    }
    // The written name, for the script that goes on with it.
    std::printf("%s\n", target.c_str());
    return true;
}

// Positional arguments and the options that the edit commands take.
struct EditArgs {
    std::vector<std::string> positional;
    std::optional<std::string> flags;
    std::string out;
};

bool ParseEditArgs(const Args& args, bool flagsOption, EditArgs& parsed) {
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (!optionsEnded && a == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && (a == "-o" || a == "--output")) {
            if (i + 1 >= args.size() || !parsed.out.empty() || args[i + 1].empty()) {
                return false;
            }
            parsed.out = args[++i];
        } else if (!optionsEnded && flagsOption && a == "--flags") {
            if (i + 1 >= args.size() || parsed.flags) {
                return false;
            }
            parsed.flags = args[++i];
        } else if (!optionsEnded && a.size() > 1 && a[0] == '-') {
            return false;
        } else {
            parsed.positional.push_back(a);
        }
    }
    return true;
}

// A listing file as the listing editor would hold it: lines in code page 1251.
bool ReadListing(const char* command, const std::string& path, std::vector<std::string>& lines) {
    std::string bytes, error;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec) || !ReadFileBytes(path, bytes, error)) {
        std::fprintf(stderr, "telmora-cli %s: cannot read the listing %s%s%s\n", command,
                     path.c_str(), error.empty() ? "" : ": ", error.c_str());
        return false;
    }
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        bytes.erase(0, 3);
    }
    std::string text = Utf8ToCp1251(bytes);
    lines.clear();
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(std::move(line));
        start = end + 1;
    }
    // The heading that disasm puts above a method ("== 1 main ...") is no
    // instruction; it is blanked so that line numbers still count file lines.
    if (!lines.empty() && lines[0].compare(0, 3, "== ") == 0) {
        lines[0].clear();
    }
    return true;
}

bool HasInstructionLines(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        std::string_view code(line);
        code = code.substr(0, code.find(';'));
        if (!TrimCtl(code).empty()) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool ParseFlags(const std::string& s, std::string& digits) {
    std::string_view v(s);
    if (v.size() >= 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
        v.remove_prefix(2);
    }
    // The flags label's own form, "0x0009h", is taken as it stands.
    if (!v.empty() && (v.back() == 'h' || v.back() == 'H')) {
        v.remove_suffix(1);
    }
    if (v.empty() || v.size() > 4) {
        return false;
    }
    digits.assign(4 - v.size(), '0');
    for (char c : v) {
        if (c >= 'a' && c <= 'f') {
            c = static_cast<char>(c - 'a' + 'A');
        }
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
        digits.push_back(c);
    }
    return true;
}

std::string Utf8ToCp1251(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    iconv_t cd = iconv_open("CP1251", "UTF-8");
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            out.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        std::size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        bool valid = len > 1 && i + len <= text.size();
        for (std::size_t k = 1; valid && k < len; ++k) {
            valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        }
        if (!valid) {
            // Not UTF-8: a byte of a text already in code page 1251.
            out.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        char converted = '?';
        if (cd != reinterpret_cast<iconv_t>(-1)) {
            char* in = const_cast<char*>(text.data() + i);
            std::size_t inLeft = len;
            char buf[4];
            char* o = buf;
            std::size_t outLeft = sizeof buf;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            if (iconv(cd, &in, &inLeft, &o, &outLeft) != static_cast<std::size_t>(-1) &&
                o - buf == 1) {
                converted = buf[0];
            }
        }
        // U+FFFD is how the output shows the one byte the code page leaves
        // undefined (0x98); any other character it cannot hold becomes "?".
        if (text.compare(i, len, "\xEF\xBF\xBD") == 0) {
            converted = '\x98';
        }
        out.push_back(converted);
        i += len;
    }
    if (cd != reinterpret_cast<iconv_t>(-1)) {
        iconv_close(cd);
    }
    return out;
}

int CmdInfo(const Args& args) {
    const char* usage = "info FILE";
    if (args.size() != 1 || (args[0].size() > 1 && args[0][0] == '-')) {
        return Usage(usage);
    }
    TClassFile cf;
    if (!LoadClass("info", args[0], cf)) {
        return 1;
    }
    auto dec = [](std::string_view hex) { return std::to_string(HexToUInt(hex)); };
    // The class view's captions (UTF-8 here) and values (code page 1251), in
    // its order; "Access flags" has no colon there and gets one here, like
    // every other row.
    auto row = [](const char* caption, std::string_view value) {
        std::printf("%s %s\n", caption, Cp1251ToUtf8(std::string(value)).c_str());
    };
    row("Minor version:", cf.minor_version.toString() + "h");
    row("Major version:", cf.major_version.toString() + "h");
    row("Кол-во элементов константного пула:", dec(cf.constant_pool_count));
    row("Access flags:", cf.access_flags.toString() + "h");
    row("This class:", ConstText(cf, cf.this_class));
    row("Super class:", ConstText(cf, cf.super_class));
    row("Interfaces count:", dec(cf.interfaces_count));
    row("Fields count:", dec(cf.fields_count));
    row("Methods count:", dec(cf.methods_count));
    row("Attributes count:", dec(cf.attributes_count));
    return 0;
}

int CmdMethods(const Args& args) {
    const char* usage = "methods FILE";
    if (args.size() != 1 || (args[0].size() > 1 && args[0][0] == '-')) {
        return Usage(usage);
    }
    TClassFile cf;
    if (!LoadClass("methods", args[0], cf)) {
        return 1;
    }
    std::string line;
    for (std::size_t i = 0; i < cf.methods.size(); ++i) {
        const TMethodInfo& m = cf.methods[i];
        line = std::to_string(i);
        line.push_back(' ');
        line.append(ConstText(cf, m.name_index));
        line.push_back(' ');
        line.append(ConstText(cf, m.descriptor_index));
        line.append(" 0x");
        line.append(m.access_flags.str());
        line.push_back('h');
        PrintLine(line);
    }
    return 0;
}

int CmdApply(const Args& args) {
    const char* usage = "apply FILE INDEX LISTING [--flags 0xFFFF] [-o OUT]";
    EditArgs a;
    std::size_t index = 0;
    std::string flags;
    if (!ParseEditArgs(args, true, a) || a.positional.size() != 3 ||
        !ParseMethodIndex(a.positional[1], index) || (a.flags && !ParseFlags(*a.flags, flags))) {
        return Usage(usage);
    }
    const std::string& path = a.positional[0];
    if (!LoadOpcodeTableBesideProgram("apply")) {
        return 1;
    }
    TClassFile cf;
    std::vector<std::string> lines;
    if (!LoadClass("apply", path, cf) || !MethodIndexInRange("apply", path, cf, index) ||
        !ReadListing("apply", a.positional[2], lines)) {
        return 1;
    }
    TMethodInfo& method = cf.methods[index];
    int codeAt = FindCodeAttribute(method);
    if (codeAt >= 0) {
        StderrMessages messages;
        std::optional<std::string> code = AssembleCode(lines, &messages);
        if (!code) {
            return 1;  // the assembler has told why; nothing is written
        }
        method.attributes[static_cast<std::size_t>(codeAt)].code = std::move(*code);
    } else if (HasInstructionLines(lines)) {
        std::fprintf(stderr,
                     "telmora-cli apply: method %zu of %s has no Code attribute to take the "
                     "listing (use flags to change its flags only)\n",
                     index, path.c_str());
        return 1;
    }
    if (a.flags) {
        PutChars(method.access_flags, flags);
    }
    return Save("apply", cf, path, a.out) ? 0 : 1;
}

int CmdRemove(const Args& args) {
    const char* usage = "remove FILE INDEX [-o OUT]";
    EditArgs a;
    std::size_t index = 0;
    if (!ParseEditArgs(args, false, a) || a.positional.size() != 2 ||
        !ParseMethodIndex(a.positional[1], index)) {
        return Usage(usage);
    }
    const std::string& path = a.positional[0];
    TClassFile cf;
    if (!LoadClass("remove", path, cf) || !MethodIndexInRange("remove", path, cf, index)) {
        return 1;
    }
    RemoveMethod(cf, static_cast<int>(index));
    return Save("remove", cf, path, a.out) ? 0 : 1;
}

int CmdFlags(const Args& args) {
    const char* usage = "flags FILE INDEX 0xFFFF [-o OUT]";
    EditArgs a;
    std::size_t index = 0;
    std::string flags;
    if (!ParseEditArgs(args, false, a) || a.positional.size() != 3 ||
        !ParseMethodIndex(a.positional[1], index) || !ParseFlags(a.positional[2], flags)) {
        return Usage(usage);
    }
    const std::string& path = a.positional[0];
    TClassFile cf;
    if (!LoadClass("flags", path, cf) || !MethodIndexInRange("flags", path, cf, index)) {
        return 1;
    }
    PutChars(cf.methods[index].access_flags, flags);
    return Save("flags", cf, path, a.out) ? 0 : 1;
}

}  // namespace telmora::cli
