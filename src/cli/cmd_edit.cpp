// info, methods, apply, remove, flags: the class view, the method list and
// the window's edit commands for scripts. Every command loads one class as
// the load command does and, where it changes something, saves as the save
// command does: beside the loaded file with "_res", through a temporary file.
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.h"

namespace telmora::cli {

namespace {

// The class as it would be written, checked as the JVM will: findings go to
// standard error; with errors nothing is written unless --no-verify. A
// finding in the code just applied names the line of the listing file given;
// one elsewhere, the line of the method's listing as disasm prints it.
bool VerifyBeforeSave(const char* command, const ClassSession& session, const ParsedArgs& a,
                      const ClassLookup& lookup) {
    Result<std::vector<Finding>> findings = session.Verify(lookup, FindingLines{ListingForm::Plain, 1, true});
    if (!findings) {
        Report(command, findings.status());
        return false;
    }
    bool errors = false;
    for (const Finding& f : *findings) {
        std::fprintf(stderr, "telmora-cli %s: %s: %s\n", command, session.Path().c_str(),
                     f.Text().c_str());
        errors = errors || f.severity == Finding::Error;
    }
    if (errors && a.Option("--no-verify") == nullptr) {
        std::fprintf(stderr,
                     "telmora-cli %s: %s: the JVM would refuse the class; nothing is written "
                     "(--no-verify writes it anyway)\n",
                     command, session.Path().c_str());
        return false;
    }
    return true;
}

// "-o OUT" or, when absent, beside the loaded file; prints the name written.
bool Save(const char* command, const ClassSession& session, const ParsedArgs& a) {
    if (!VerifyBeforeSave(command, session, a, LookupOf(a))) {
        return false;
    }
    const std::string* out = a.Option("-o");
    if (out == nullptr) {
        out = a.Option("--output");
    }
    const std::string target = out != nullptr ? *out : session.OutputName();
    std::string warning;
    Status status = session.Save(target, &warning);
    if (!status) {
        if (status.code != Status::SameFile) {
            status.text = "Файл не сохранён! " + status.text;
        }
        Report(command, status);
        return false;
    }
    if (!warning.empty()) {
        std::fprintf(stderr, "telmora-cli %s: %s: warning: %s\n", command, target.c_str(),
                     warning.c_str());
    }
    // The written name, for the script that goes on with it.
    PrintLine(target);
    return true;
}

// A listing file as the listing editor would hold it: one line a line, UTF-8
// (or already code page 1251), a byte-order mark and CR before LF dropped.
bool ReadListing(const char* command, const std::string& path, std::vector<std::string>& lines) {
    std::string bytes;
    Status read = ReadClassBytes(path, bytes);
    if (!read) {
        read.text = "cannot read the listing: " + read.text;
        Report(command, read);
        return false;
    }
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        bytes.erase(0, 3);
    }
    lines.clear();
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos) {
            end = bytes.size();
        }
        std::string line = bytes.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return true;
}

// The opcode table disasm lists with, which the lines of findings count in.
std::string ListingTablePath() {
    return (std::filesystem::path(ProgramDir()) / "opcode2.TXT").string();
}

// That table, or an empty one when it cannot be read (then finding lines
// count instructions, as the plain listing does).
TOpcodeTable ListingTable() {
    TOpcodeTable table;
    if (!LoadOpcodeTable(ListingTablePath(), table)) {
        table = {};
    }
    return table;
}

const std::vector<std::string_view> kSaveOptions = {"-o", "--output", "--classpath", "--jdk"};
const std::vector<std::string_view> kSaveFlags = {"--no-verify"};

}  // namespace

int CmdInfo(const Args& args) {
    ParsedArgs a;
    if (!ParseArgs(args, {}, {}, a) || a.positional.size() != 1) {
        return Usage("info FILE");
    }
    ClassSession session;
    if (!LoadClass("info", a.positional[0], session)) {
        return 1;
    }
    for (const HeaderRow& row : session.HeaderRows()) {
        // "Access flags" has no colon in the window and gets one here, like
        // every other row.
        const bool colon = !row.caption.empty() && row.caption.back() == ':';
        PrintLine(row.caption + (colon ? " " : ": ") + row.value);
    }
    return 0;
}

int CmdMethods(const Args& args) {
    ParsedArgs a;
    if (!ParseArgs(args, {}, {}, a) || a.positional.size() != 1) {
        return Usage("methods FILE");
    }
    ClassSession session;
    if (!LoadClass("methods", a.positional[0], session)) {
        return 1;
    }
    std::size_t i = 0;
    for (const MethodSummary& m : session.Methods()) {
        PrintLine(std::to_string(i++) + " " + m.name + " " + m.descriptor + " " +
                  FlagsText(m.flags));
    }
    return 0;
}

int CmdApply(const Args& args) {
    const char* usage =
        "apply FILE INDEX LISTING [--flags 0xFFFF] [--keep-frames] [--classpath PATH[:PATH...]] [--jdk PATH] [--no-verify] "
        "[-o OUT]";
    ParsedArgs a;
    std::size_t index = 0;
    std::optional<uint16_t> flags;
    if (!ParseArgs(args, {"-o", "--output", "--flags", "--classpath", "--jdk"}, {"--keep-frames", "--no-verify"}, a) ||
        a.positional.size() != 3 ||
        !ParseMethodIndex(a.positional[1], index)) {
        return Usage(usage);
    }
    if (const std::string* f = a.Option("--flags")) {
        flags = ParseFlags(*f);
        if (!flags) {
            return Usage(usage);
        }
    }
    const std::string& path = a.positional[0];
    ClassSession session;
    std::vector<std::string> lines;
    if (!LoadOpcodeTableBesideProgram("apply", session) || !LoadClass("apply", path, session) ||
        !ReadListing("apply", a.positional[2], lines)) {
        return 1;
    }
    ApplyOptions options;
    options.keepFrames = a.Option("--keep-frames") != nullptr;
    const ClassLookup lookup = LookupOf(a);
    options.classPath = lookup.classPath;
    options.jdk = lookup.jdk;
    ApplyReport report;
    if (Status applied = session.Apply(index, &lines, flags, options, &report); !applied) {
        return Report("apply", applied);  // nothing is written
    }
    // What changed besides the code goes to standard error, beside the name
    // written on standard output.
    if (const std::string text = report.Text(); !text.empty()) {
        std::fprintf(stderr, "telmora-cli apply: %s: %s\n", path.c_str(), text.c_str());
    }
    return Save("apply", session, a) ? 0 : 1;
}

int CmdRemove(const Args& args) {
    ParsedArgs a;
    std::size_t index = 0;
    if (!ParseArgs(args, kSaveOptions, kSaveFlags, a) || a.positional.size() != 2 ||
        !ParseMethodIndex(a.positional[1], index)) {
        return Usage("remove FILE INDEX [--classpath PATH[:PATH...]] [--jdk PATH] [--no-verify] [-o OUT]");
    }
    ClassSession session;
    if (!LoadClass("remove", a.positional[0], session)) {
        return 1;
    }
    session.LoadOpcodeTable(ListingTablePath());  // for the lines of findings only; they count instructions without it
    if (Status removed = session.Remove(index); !removed) {
        return Report("remove", removed);
    }
    return Save("remove", session, a) ? 0 : 1;
}

int CmdFlags(const Args& args) {
    ParsedArgs a;
    std::size_t index = 0;
    std::optional<uint16_t> flags;
    if (!ParseArgs(args, kSaveOptions, kSaveFlags, a) || a.positional.size() != 3 ||
        !ParseMethodIndex(a.positional[1], index) || !(flags = ParseFlags(a.positional[2]))) {
        return Usage("flags FILE INDEX 0xFFFF [--classpath PATH[:PATH...]] [--jdk PATH] [--no-verify] [-o OUT]");
    }
    ClassSession session;
    if (!LoadClass("flags", a.positional[0], session)) {
        return 1;
    }
    session.LoadOpcodeTable(ListingTablePath());  // for the lines of findings only; they count instructions without it
    if (Status applied = session.Apply(index, nullptr, flags); !applied) {
        return Report("flags", applied);
    }
    return Save("flags", session, a) ? 0 : 1;
}

ClassLookup LookupOf(const ParsedArgs& a) {
    ClassLookup lookup;
    if (const std::string* path = a.Option("--classpath")) {
        lookup.classPath = SplitClassPath(*path);
    }
    if (const std::string* jdk = a.Option("--jdk")) {
        lookup.jdk = *jdk;
    }
    return lookup;
}

std::vector<std::string> SplitClassPath(const std::string& path) {
    std::vector<std::string> entries;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        if (end > start) {
            entries.push_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return entries;
}

int CmdVerify(const Args& args) {
    // Class after class allocates and frees the same sizes: keep the freed
    // memory in the heap rather than trimming it and faulting it in again.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    mallopt(M_TOP_PAD, 4 << 20);
    const char* usage = "verify [--time] [-j N] [--symbolic] [--classpath PATH[:PATH...]] [--jdk PATH] PATH...";
    ParsedArgs a;
    unsigned jobs = 1;
    if (!ParseArgs(args, {"--classpath", "--jdk", "-j"}, {"--time", "--symbolic"}, a) || a.positional.empty() ||
        !ParseJobs(a, jobs)) {
        return Usage(usage);
    }
    // Findings name lines of the listing disasm prints (in the form asked),
    // listed with disasm's table; without it, lines count instructions.
    const TOpcodeTable table = ListingTable();
    const FindingLines lines{a.Option("--symbolic") != nullptr ? ListingForm::Symbolic : ListingForm::Plain, 1,
                             false};
    const bool timed = a.Option("--time") != nullptr;
    const ClassLookup lookup = LookupOf(a);
    // One class at a time per worker, each with its own reused record.
    struct Worker {
        explicit Worker(const ClassLookup& lookup) : check(lookup) {}
        VerifyCheck check;
    };
    std::vector<std::unique_ptr<Worker>> workers;
    for (unsigned w = 0; w < jobs; ++w) {
        workers.push_back(std::make_unique<Worker>(lookup));
        workers.back()->check.ListWith(table, lines);
    }
    // Jars that cannot be read count as failed, as in roundtrip and relist.
    CorpusWalk walk(a.positional);
    auto failure = [](const Status& status) {
        return std::string("telmora-cli verify: ") + (status.path.empty() ? "" : status.path + ": ") +
               status.text + "\n";
    };
    MemoryBudget budget(kTypingBudget);
    // Loading and checking are timed; reading the file is not.
    auto work = [&](unsigned w, const std::string& name, const ClassInput& in, ClassOutcome& o) {
        Worker& worker = *workers[w];
        if (!in.read) {
            Status read = in.read;
            read.path = name;
            o.failed = 1;
            o.err = failure(read);
            return 0.0;
        }
        const auto start = std::chrono::steady_clock::now();
        if (Status loaded = worker.check.Load(in.bytes, name); !loaded) {
            const double ms = MsSince(start);
            loaded.path = name;
            o.failed = 1;
            o.err = failure(loaded);
            return ms;
        }
        // Typing by inference (classes before version 50) keeps a frame per
        // instruction: such large classes share a bound (waiting for it is
        // not timed). The JVM's checking by frames keeps one.
        const std::size_t footprint = worker.check.InferenceFootprint();
        double ms = MsSince(start);
        Result<std::vector<Finding>> findings = Status();
        {
            const BudgetShare share(budget, footprint);
            const auto resumed = std::chrono::steady_clock::now();
            findings = worker.check.Verify();
            ms += MsSince(resumed);
        }
        if (!findings) {
            // A class path that cannot be read fails every class alike.
            o.err = failure(findings.status());
            o.stop = true;
            return ms;
        }
        bool errors = false, unchecked = false;
        for (const Finding& f : *findings) {
            o.out += name + ": " + f.Text() + "\n";
            errors = errors || f.severity == Finding::Error;
            unchecked = unchecked || f.severity == Finding::Unchecked;
        }
        ++(errors ? o.failed : unchecked ? o.unchecked : o.passed);
        return ms;
    };
    const CorpusTotals totals = RunCorpus(walk, jobs, timed, work);
    if (totals.stopped) {
        return 1;
    }
    PrintLine(SummaryLine(totals));
    if (timed) {
        std::printf("time: %.1f ms for %zu classes\n", totals.ms, totals.classes);
    }
    return totals.pathsOk && totals.failed == 0 ? 0 : 1;
}

}  // namespace telmora::cli
