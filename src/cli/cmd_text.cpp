// pool, disasm, relist: the constant-pool texts and the listings, as the
// window shows them, and the listing round trip over whole corpora.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli.h"

namespace telmora::cli {

namespace {

// One method under its heading "== INDEX NAME DESCRIPTOR", the form apply takes.
bool PrintMethod(const char* command, const ClassSession& session, std::size_t index,
                 ListingForm form) {
    Result<MethodView> view = session.ViewMethod(index, form);
    if (!view) {
        Report(command, view.status());
        return false;
    }
    PrintLine("== " + std::to_string(index) + " " + view->name + " " + view->descriptor);
    for (const std::string& line : view->listing) {
        PrintLine(line);
    }
    return true;
}

// The one file a command takes, with "--" allowed before it.
bool OneFile(const Args& args, const std::vector<std::string_view>& valued, ParsedArgs& parsed,
             std::size_t positionals) {
    return ParseArgs(args, valued, {}, parsed) && parsed.positional.size() >= 1 &&
           parsed.positional.size() <= positionals;
}

}  // namespace

int CmdPool(const Args& args) {
    ParsedArgs a;
    if (!OneFile(args, {}, a, 1)) {
        return Usage("pool FILE");
    }
    ClassSession session;
    if (!LoadClass("pool", a.positional[0], session)) {
        return 1;
    }
    for (const std::string& line : session.PoolLines()) {
        PrintLine(line);
    }
    return 0;
}

int CmdDisasm(const Args& args) {
    ParsedArgs a;
    std::size_t index = 0;
    if (!ParseArgs(args, {}, {"--symbolic"}, a) || a.positional.empty() || a.positional.size() > 2 ||
        (a.positional.size() == 2 && !ParseMethodIndex(a.positional[1], index))) {
        return Usage("disasm [--symbolic] FILE [INDEX]");
    }
    const ListingForm form =
        a.Option("--symbolic") != nullptr ? ListingForm::Symbolic : ListingForm::Plain;
    ClassSession session;
    if (!LoadOpcodeTableBesideProgram("disasm", session) ||
        !LoadClass("disasm", a.positional[0], session)) {
        return 1;
    }
    if (a.positional.size() == 2) {
        return PrintMethod("disasm", session, index, form) ? 0 : 1;
    }
    for (std::size_t i = 0; i < session.MethodCount(); ++i) {
        if (!PrintMethod("disasm", session, i, form)) {
            return 1;
        }
    }
    return 0;
}

int CmdSource(const Args& args) {
    ParsedArgs a;
    std::size_t index = 0;
    if (!OneFile(args, {}, a, 2) || a.positional.size() != 2 || !ParseMethodIndex(a.positional[1], index)) {
        return Usage("source FILE INDEX");
    }
    ClassSession session;
    if (!LoadClass("source", a.positional[0], session)) {
        return 1;
    }
    // The index is checked before the slow decompiler runs.
    if (index >= session.MethodCount()) {
        return Report("source", session.MethodSource(index, {}).status());
    }
    Result<std::string> java = DecompileClassFile(ProgramDir(), a.positional[0]);
    if (!java) {
        Status status = java.status();
        status.path = a.positional[0];
        return Report("source", status);
    }
    Result<std::string> text = session.MethodSource(index, *java);
    if (!text) {
        return Report("source", text.status());
    }
    PrintLine(*text);
    return 0;
}

int CmdRelist(const Args& args) {
    ParsedArgs a;
    if (!ParseArgs(args, {}, {"--time", "--symbolic", "--frames"}, a) || a.positional.empty()) {
        return Usage("relist [--time] [--symbolic | --frames] PATH...");
    }
    const bool timed = a.Option("--time") != nullptr;
    const ListingForm form =
        a.Option("--symbolic") != nullptr ? ListingForm::Symbolic : ListingForm::Plain;
    const bool frames = a.Option("--frames") != nullptr;
    ClassSession tables;
    if (!LoadOpcodeTableBesideProgram("relist", tables)) {
        return 1;
    }
    bool ok = true;
    ClassCorpus corpus;
    std::vector<std::string> failures;
    std::vector<std::string> files = CollectClassFiles(a.positional, ok, corpus, failures);

    std::size_t passed = 0;
    std::size_t methods = 0;
    std::string bytes;
    RelistCheck check(tables.Opcodes(), form);
    std::chrono::duration<double, std::milli> elapsed{0};
    for (const std::string& file : files) {
        Status read = corpus.Read(file, bytes);
        if (!read) {
            failures.push_back("FAIL " + file + ": " + read.text);
            continue;
        }
        if (Status loaded = check.Load(bytes); !loaded) {
            failures.push_back("FAIL " + file + ": " + loaded.text);
            continue;
        }
        // Only disassembly, assembly and the comparison are timed.
        auto start = std::chrono::steady_clock::now();
        for (std::size_t m = 0; m < check.Class().methods.size(); ++m) {
            if (!check.HasCode(m)) {
                continue;
            }
            ++methods;
            Status s = frames ? check.Frames(m) : check.Method(m);
            if (s) {
                ++passed;
            } else {
                failures.push_back("FAIL " + file + "#" + std::to_string(m) + " " +
                                   check.MethodName(m) + ": " + s.text);
            }
        }
        elapsed += std::chrono::steady_clock::now() - start;
    }
    for (const std::string& f : failures) {
        PrintLine(f);
    }
    if (timed) {
        std::printf("time: %.1f ms for %zu methods\n", elapsed.count(), methods);
    }
    std::printf("%zu passed, %zu failed\n", passed, failures.size());
    return failures.empty() && ok ? 0 : 1;
}

}  // namespace telmora::cli
