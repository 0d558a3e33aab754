// pool, disasm, relist: the constant-pool texts and the listings, as the
// window shows them, and the listing round trip over whole corpora.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/cli.h"

namespace telmora::cli {

namespace {

// One method under its heading "== INDEX NAME DESCRIPTOR", the form apply takes.
bool PrintMethod(const char* command, const ClassSession& session, std::size_t index,
                 ListingForm form) {
    // A view that fails is reported before anything is printed, so no heading ever stands without
    // its listing. The caller turns false into exit status 1.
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
    // The count given is an upper limit, not an exact number: with 2, one or two positionals pass,
    // and a command that needs both must test for that itself.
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
    // The index is parsed only when a second positional is there. With FILE alone it stays 0 and
    // is not used, since the count of positionals, not the index, later decides between one method
    // and all.
    if (!ParseArgs(args, {}, {"--symbolic"}, a) || a.positional.empty() || a.positional.size() > 2 ||
        (a.positional.size() == 2 && !ParseMethodIndex(a.positional[1], index))) {
        return Usage("disasm [--symbolic] FILE [INDEX]");
    }
    const ListingForm form =
        a.Option("--symbolic") != nullptr ? ListingForm::Symbolic : ListingForm::Plain;
    ClassSession session;
    // The opcode table comes first, and a failure there ends the command before the class is
    // touched. The pool and source commands load no such table.
    if (!LoadOpcodeTableBesideProgram("disasm", session) ||
        !LoadClass("disasm", a.positional[0], session)) {
        return 1;
    }
    if (a.positional.size() == 2) {
        return PrintMethod("disasm", session, index, form) ? 0 : 1;
    }
    // The first method that fails ends the run with status 1, and the listings before it have been
    // printed by then. A class without methods prints nothing and gives 0.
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
    // OneFile lets one or two positionals through, so the second test narrows that to exactly two.
    // It also has to come before a.positional[1] is read.
    if (!OneFile(args, {}, a, 2) || a.positional.size() != 2 || !ParseMethodIndex(a.positional[1], index)) {
        return Usage("source FILE INDEX");
    }
    ClassSession session;
    if (!LoadClass("source", a.positional[0], session)) {
        return 1;
    }
    // The index is checked before the slow decompiler runs.
    if (index >= session.MethodCount()) {
        // With three methods, indexes 0 to 2 go on and 3 ends here. MethodSource is called with an
        // empty text just for the status that tells the reason.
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
    const char* usage =
        "relist [--time] [-j N] [--symbolic | --frames [--classpath PATH[:PATH...]] [--jdk PATH]] PATH...";
    ParsedArgs a;
    unsigned jobs = 1;
    // The lookup options are refused without --frames: "relist --jdk DIR a.jar" is a usage error.
    if (!ParseArgs(args, {"-j", "--classpath", "--jdk"}, {"--time", "--symbolic", "--frames"}, a) ||
        a.positional.empty() || !ParseJobs(a, jobs) ||
        (a.Option("--frames") == nullptr && (a.Option("--classpath") != nullptr || a.Option("--jdk") != nullptr))) {
        return Usage(usage);
    }
    const bool timed = a.Option("--time") != nullptr;
    const ListingForm form =
        a.Option("--symbolic") != nullptr ? ListingForm::Symbolic : ListingForm::Plain;
    const bool frames = a.Option("--frames") != nullptr;
    // This session loads no class and serves only to hold the opcode table. It is declared before
    // the workers and so outlives them, which matters as they are given the table by reference.
    ClassSession tables;
    if (!LoadOpcodeTableBesideProgram("relist", tables)) {
        return 1;
    }
    // One class at a time per worker; the opcode table is only read.
    struct Worker {
        Worker(const TOpcodeTable& opcodes, ListingForm form, bool frames) : check(opcodes, form, frames) {}
        RelistCheck check;
    };
    // RunCorpus passes worker numbers from 0 to jobs - 1, so each thread finds its own check here
    // and none needs a lock.
    std::vector<std::unique_ptr<Worker>> workers;
    const ClassLookup lookup = LookupOf(a);
    for (unsigned w = 0; w < jobs; ++w) {
        workers.push_back(std::make_unique<Worker>(tables.Opcodes(), form, frames));
        workers.back()->check.UseLookup(lookup);
    }
    CorpusWalk walk(a.positional);
    MemoryBudget budget(kTypingBudget);
    // Everything done with the class's bytes in memory is timed: the parse,
    // then disassembly, assembly and comparison (or the frames) of each
    // method; reading the file is not.
    auto work = [&](unsigned w, const std::string& name, const ClassInput& in, ClassOutcome& o) {
        if (!in.read) {
            FailClass(o, name, in.read);
            return 0.0;
        }
        const auto start = std::chrono::steady_clock::now();
        RelistCheck& check = workers[w]->check;
        if (Status loaded = check.Load(in.bytes, name); !loaded) {
            FailClass(o, name, loaded);
            return MsSince(start);
        }
        // Typing a large method takes far more memory than its class: such
        // classes share a bound (waiting for it is not timed).
        const std::size_t footprint = frames ? TypingFootprint(check.Class()) : 0;
        double ms = MsSince(start);
        // The share lives until the lambda returns, so it covers the whole loop over the methods.
        // MemoryBudget::Acquire serves requests in their order and admits one above the whole
        // bound once nothing else is held, so a huge class runs alone instead of waiting forever.
        const BudgetShare share(budget, footprint);
        const auto resumed = std::chrono::steady_clock::now();
        for (std::size_t m = 0; m < check.Class().methods.size(); ++m) {
            if (!check.HasCode(m)) {
                continue;
            }
            // Only methods with code are counted, while m numbers them all: with five methods, the
            // second of them abstract, the count is 4 and the last is still reported as #4.
            ++o.methods;
            Status s = frames ? check.Frames(m) : check.Method(m);
            if (s) {
                ++o.passed;
            } else if (s.code == Status::MissingClass) {
                ++o.unchecked;
                o.out += "NOT CHECKED " + name + "#" + std::to_string(m) + " " + check.MethodName(m) + ": " +
                         s.text + "\n";
            } else {
                ++o.failed;
                o.out += "FAIL " + name + "#" + std::to_string(m) + " " + check.MethodName(m) +
                         ": " + s.text + "\n";
            }
        }
        ms += MsSince(resumed);
        return ms;
    };
    // A timed run calls work twice for each class. The outcomes and times of the first pass are
    // dropped, so the counts are not doubled.
    const CorpusTotals totals = RunCorpus(walk, jobs, timed, work);
    if (timed) {
        std::printf("time: %.1f ms for %zu methods\n", totals.ms, totals.methods);
    }
    PrintLine(SummaryLine(totals));
    return totals.failed == 0 && totals.pathsOk ? 0 : 1;
}

}  // namespace telmora::cli
