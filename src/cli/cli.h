// Commands of telmora-cli, each a short adapter over ClassSession. Each
// returns the process exit status: 0 success, 1 an error (told on standard
// error as "telmora-cli COMMAND: FILE: what"), 2 a usage error.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ClassFile/Status.h"
#include "session/ClassSession.h"

namespace telmora::cli {

using Args = std::vector<std::string>;

int CmdRoundtrip(const Args& args);
int CmdPool(const Args& args);
int CmdDisasm(const Args& args);
int CmdRelist(const Args& args);
int CmdInfo(const Args& args);
int CmdMethods(const Args& args);
int CmdApply(const Args& args);
int CmdRemove(const Args& args);
int CmdFlags(const Args& args);
int CmdSource(const Args& args);
int CmdVerify(const Args& args);

// A class path as java's -classpath has it: entries apart by ':', empty ones
// skipped.
std::vector<std::string> SplitClassPath(const std::string& path);

// The folder of the running executable, where "opcode2.TXT" and JAD/ lie.
std::string ProgramDir();

// One step of a corpus's walk: a class to read (a file or "JAR!/ENTRY"), or
// what went wrong at that place in the walk.
struct CorpusItem {
    std::string name;     // the class; empty for a problem
    std::string failure;  // "FAIL JAR: why" for a jar that cannot be opened
    std::string error;    // a path that is not there or cannot be read, for standard error
};

// Every class named (a file or "JAR!/ENTRY"), in a named jar, or found under a
// named folder (recursively, .class files and the classes of .jar files), one
// at a time and in a stable order: the order of their full paths, within each
// named path. It holds one listing per level of folders and the names of one
// jar, never the corpus's list, so that a corpus of any size takes the same
// memory.
class CorpusWalk {
public:
    explicit CorpusWalk(Args paths) : paths_(std::move(paths)) {}
    // The next item; false at the end.
    bool Next(CorpusItem& item);
    // Back to the first item, for another pass.
    void Restart();

private:
    struct Entry {
        std::string key;  // the name, with "/" after a folder's: sorts as the paths under it
        std::string path;
        bool folder = false;
    };
    struct Level {
        std::vector<Entry> entries;
        std::size_t at = 0;
    };
    // The entries of a folder, in order; false with item.error when it
    // cannot be read.
    bool List(const std::string& folder, Level& level, CorpusItem& item);
    // The jar's classes to come next; false with item.failure when the jar
    // cannot be opened.
    bool OpenJar(const std::string& path, CorpusItem& item);

    Args paths_;
    std::size_t arg_ = 0;
    std::vector<Level> folders_;
    std::vector<std::string> jarNames_;
    std::size_t jarAt_ = 0;
    ClassCorpus jars_;
};

// A method index: decimal digits only.
bool ParseMethodIndex(const std::string& s, std::size_t& index);

// Arguments split into positionals and the options named in valued (each
// taking the next argument); "--" ends the options. False for an unknown
// option, a missing value or an option given twice.
struct ParsedArgs {
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> options;
    const std::string* Option(std::string_view name) const;
};
bool ParseArgs(const Args& args, const std::vector<std::string_view>& valued,
               const std::vector<std::string_view>& flags, ParsedArgs& parsed);

// Where the type checks look up classes: --classpath and --jdk.
ClassLookup LookupOf(const ParsedArgs& a);

// The workers of a corpus command: "-j N" (1 to 1024), else one per core.
// False for any other value, a usage error.
bool ParseJobs(const ParsedArgs& parsed, unsigned& jobs);

// What one class of a corpus gave: its lines for standard output and for
// standard error (each ending in a line feed) and what it counts for.
struct ClassOutcome {
    std::string out;
    std::string err;
    std::size_t passed = 0;
    std::size_t failed = 0;
    std::size_t unchecked = 0;  // no error, but a check needed a class nobody has
    std::size_t methods = 0;
    // A failure that ends the run once this class's lines are printed.
    bool stop = false;
};

struct CorpusTotals {
    std::size_t classes = 0;  // named, whether they could be read or not
    std::size_t passed = 0;
    std::size_t failed = 0;   // classes, methods and jars that failed
    std::size_t unchecked = 0;  // neither passed nor failed: checks not made
    std::size_t methods = 0;
    // The printed pass's timed work: with one worker the sum over its
    // classes, with several the largest of the workers' sums.
    double ms = 0;
    bool stopped = false;
    bool pathsOk = true;  // every path named was there and could be read
};

// A class as the runner read it: its bytes, or why they could not be read.
struct ClassInput {
    std::string_view bytes;
    Status read;  // not ok when the class could not be read; bytes are then empty
};

// Handles the class name, read as input, on worker (0 to jobs - 1; a worker
// is one thread, so state kept per worker needs no lock) and returns the
// milliseconds of its timed work.
using ClassWork = std::function<double(unsigned worker, const std::string& name,
                                       const ClassInput& input, ClassOutcome& outcome)>;

// Runs work over the classes of walk on jobs threads and prints every
// class's lines in the walk's order, as one thread would, holding at most a
// few outcomes per worker in between. Each worker takes the next few classes
// of the walk when it is free and reads their files one after another (up to
// kReadAheadClasses of them, while their bytes stay under kReadAheadBytes)
// before working on them: the kernel's reading between two classes costs
// the work on the next one far more than reading a few files in a row does.
// A jar that cannot be opened is a failure line in its place, a path that
// cannot be read a line on standard error. With warmUp, a first pass over
// the corpus is made and dropped (neither printed nor counted) on the same
// threads, so their buffers and caches are in place for the pass that
// counts.
constexpr std::size_t kReadAheadClasses = 32;
constexpr std::size_t kReadAheadBytes = 1u << 20;
CorpusTotals RunCorpus(CorpusWalk& walk, unsigned jobs, bool warmUp, const ClassWork& work);

// Bounds the memory that classes in work at once may take together, by
// their TypingFootprint: a class that would go over the bound waits for the
// classes before it (in the order they asked) to finish, and one over the
// bound on its own runs alone. Classes too small to count never wait. The
// memory a large class freed is handed back to the system before its share
// is released, so that no worker's heap keeps it after its class.
class MemoryBudget {
public:
    explicit MemoryBudget(std::size_t bytes) : bytes_(bytes) {}
    // Whether a class of this footprint goes through the budget at all.
    static bool Counts(std::size_t footprint) { return footprint >= kSmall; }
    void Acquire(std::size_t footprint);
    void Release(std::size_t footprint);

private:
    static constexpr std::size_t kSmall = 1u << 20;
    std::size_t bytes_;
    std::size_t held_ = 0;
    unsigned long long nextTicket_ = 0, serving_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
};

// A class's share of a MemoryBudget, held while it lives (released however
// the class's work ends); none for a class too small to count.
class BudgetShare {
public:
    BudgetShare(MemoryBudget& budget, std::size_t footprint)
        : budget_(MemoryBudget::Counts(footprint) ? &budget : nullptr), footprint_(footprint) {
        if (budget_ != nullptr) {
            budget_->Acquire(footprint_);
        }
    }
    ~BudgetShare() {
        if (budget_ != nullptr) {
            budget_->Release(footprint_);
        }
    }
    BudgetShare(const BudgetShare&) = delete;
    BudgetShare& operator=(const BudgetShare&) = delete;

private:
    MemoryBudget* budget_;
    std::size_t footprint_;
};

// The bound the corpus commands that type code (relist --frames, verify) put
// on the footprints of the classes in work at once. Footprints overstate,
// about twice, so the memory used stays well under it.
constexpr std::size_t kTypingBudget = 16u << 20;

// "N passed, M failed", and ", K with checks not made" when K > 0.
std::string SummaryLine(const CorpusTotals& totals);

// Milliseconds since start, for the timed part of a class's work.
double MsSince(std::chrono::steady_clock::time_point start);

// Marks o failed with "FAIL NAME: why" (roundtrip's and relist's line).
void FailClass(ClassOutcome& o, const std::string& name, const Status& why);

// Prints "telmora-cli COMMAND: PATH: TEXT" on standard error; returns 1.
int Report(const char* command, const Status& status);

// Prints "Usage: telmora-cli USAGE" on standard error; returns 2.
int Usage(const char* usage);

// A UTF-8 text and a line feed on standard output.
void PrintLine(std::string_view text);

// Reads the class at path into session; tells why not on standard error.
bool LoadClass(const char* command, const std::string& path, ClassSession& session);

// Loads "opcode2.TXT" from the executable's folder, as the window does.
bool LoadOpcodeTableBesideProgram(const char* command, ClassSession& session);

}  // namespace telmora::cli
