// pool, disasm, relist: the constant-pool texts and the listings, as the
// window shows them, and the listing round trip over whole corpora.
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "ClassFile/OpcodeTable.h"
#include "bytecode/Assembler.h"
#include "bytecode/Disassembler.h"
#include "classio/ClassReader.h"
#include "classio/ConstPoolText.h"
#include "cli/cli.h"

namespace telmora::cli {

namespace {

// Keeps the last message, for a FAIL line.
class KeptMessage : public IMessageSink {
public:
    void ShowMessage(const std::string& text) override { last = text; }
    std::string last;
};

void PrintMethod(const TClassFile& cf, std::size_t index) {
    const TMethodInfo& m = cf.methods[index];
    std::string header = "== " + std::to_string(index) + " ";
    header.append(ConstText(cf, m.name_index));
    header.push_back(' ');
    header.append(ConstText(cf, m.descriptor_index));
    PrintLine(header);
    int code = FindCodeAttribute(m);
    if (code < 0) {
        return;
    }
    for (const std::string& line :
         DisassembleCode(m.attributes[static_cast<std::size_t>(code)].code, true, cf)) {
        PrintLine(line);
    }
}

}  // namespace

int CmdPool(const Args& args) {
    if (args.size() != 1 || (!args[0].empty() && args[0][0] == '-')) {
        std::fprintf(stderr, "Usage: telmora-cli pool FILE\n");
        return 2;
    }
    TClassFile cf;
    if (!LoadClass("pool", args[0], cf)) {
        return 1;
    }
    std::string line;
    for (std::size_t i = 0; i < cf.constant_pool.size(); ++i) {
        const TConstPool& e = cf.constant_pool[i];
        line.clear();
        line.push_back('[');
        AppendIntHex(line, static_cast<uint32_t>(i), 4);
        line.append("h] ");
        line.append(ConstTagName(HexToInt(e.tag)));
        line.append(": ");
        line.append(e.display_text);
        PrintLine(line);
    }
    return 0;
}

int CmdDisasm(const Args& args) {
    std::size_t index = 0;
    if (args.empty() || args.size() > 2 || (!args[0].empty() && args[0][0] == '-') ||
        (args.size() == 2 && !ParseMethodIndex(args[1], index))) {
        std::fprintf(stderr, "Usage: telmora-cli disasm FILE [INDEX]\n");
        return 2;
    }
    if (!LoadOpcodeTableBesideProgram("disasm")) {
        return 1;
    }
    TClassFile cf;
    if (!LoadClass("disasm", args[0], cf)) {
        return 1;
    }
    if (args.size() == 2) {
        if (index >= cf.methods.size()) {
            std::fprintf(stderr, "telmora-cli disasm: %s has no method %zu (it has %zu)\n",
                         args[0].c_str(), index, cf.methods.size());
            return 1;
        }
        PrintMethod(cf, index);
        return 0;
    }
    for (std::size_t i = 0; i < cf.methods.size(); ++i) {
        PrintMethod(cf, i);
    }
    return 0;
}

int CmdRelist(const Args& args) {
    bool timed = false;
    Args paths;
    if (int usage = ParseTimedPaths("relist", args, timed, paths); usage != 0) {
        return usage;
    }
    if (!LoadOpcodeTableBesideProgram("relist")) {
        return 1;
    }
    bool ok = true;
    std::vector<std::string> files = CollectClassFiles(paths, ok);

    // Everything is read and parsed first, so the timing covers disassembly,
    // assembly and the comparison only.
    std::vector<std::string> failures;
    std::vector<TClassFile> classes(files.size());
    std::vector<bool> loaded(files.size(), false);
    {
        std::string bytes, error;
        StderrMessages messages;
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (!ReadFileBytes(files[i], bytes, error)) {
                failures.push_back("FAIL " + files[i] + ": " + (error.empty() ? "cannot read" : error));
                continue;
            }
            ClassByteStream stream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            LoadStatus status = ParseClassFile(stream, nullptr, &messages, classes[i]);
            if (!status.ok()) {
                failures.push_back("FAIL " + files[i] + ": " + status.message);
                continue;
            }
            ResolveConstPool(classes[i]);
            loaded[i] = true;
        }
    }

    std::size_t passed = 0;
    std::size_t methods = 0;
    KeptMessage kept;
    auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!loaded[i]) {
            continue;
        }
        const TClassFile& cf = classes[i];
        for (std::size_t m = 0; m < cf.methods.size(); ++m) {
            int at = FindCodeAttribute(cf.methods[m]);
            if (at < 0) {
                continue;
            }
            ++methods;
            const std::string& code = cf.methods[m].attributes[static_cast<std::size_t>(at)].code;
            std::optional<std::string> again = AssembleCode(DisassembleCode(code, true, cf), &kept);
            std::string reason;
            if (!again) {
                reason = "the listing does not assemble: " + kept.last;
            } else if (*again != code) {
                std::size_t d = 0;
                while (d < again->size() && d < code.size() && (*again)[d] == code[d]) {
                    ++d;
                }
                reason = "differs at byte offset " + std::to_string(d / 2) + " (" +
                         std::to_string(again->size() / 2) + " bytes assembled, " +
                         std::to_string(code.size() / 2) + " stored)";
            } else {
                ++passed;
                continue;
            }
            std::string name(ConstText(cf, cf.methods[m].name_index));
            failures.push_back("FAIL " + files[i] + "#" + std::to_string(m) + " " + name + ": " +
                               reason);
        }
    }
    auto elapsed =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    for (const std::string& f : failures) {
        PrintLine(f);
    }
    if (timed) {
        std::printf("time: %.1f ms for %zu methods\n", elapsed, methods);
    }
    std::printf("%zu passed, %zu failed\n", passed, failures.size());
    return failures.empty() && ok ? 0 : 1;
}

}  // namespace telmora::cli
