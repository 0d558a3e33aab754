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

// Every class named (a file or "JAR!/ENTRY"), in a named jar, or found under a
// named folder (recursively, .class files and the classes of .jar files), in
// a stable order, to be read through corpus. Paths that are not there are
// reported on standard error; a jar that cannot be opened adds its
// "FAIL JAR: why" line to failures.
std::vector<std::string> CollectClassFiles(const Args& paths, bool& ok, ClassCorpus& corpus,
                                           std::vector<std::string>& failures);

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
    std::size_t methods = 0;
    // A failure that ends the run once this class's lines are printed.
    bool stop = false;
};

struct CorpusTotals {
    std::size_t passed = 0;
    std::size_t failed = 0;
    std::size_t methods = 0;
    // The printed pass's timed work: with one worker the sum over its
    // classes, with several the largest of the workers' sums.
    double ms = 0;
    bool stopped = false;
};

// Handles class index on worker (0 to jobs - 1; a worker is one thread, so
// state kept per worker needs no lock) and returns the milliseconds of its
// timed work.
using ClassWork = std::function<double(unsigned worker, std::size_t index, ClassOutcome& outcome)>;

// Runs work over classes 0 to count - 1 on jobs threads, each taking the next
// class when it is free, and prints every class's lines in the classes'
// order, as one thread would, holding at most a few outcomes per worker in
// between. With warmUp, a first pass over the corpus is made and dropped
// (neither printed nor counted) on the same threads, so their buffers and
// caches are in place for the pass that counts.
CorpusTotals RunCorpus(std::size_t count, unsigned jobs, bool warmUp, const ClassWork& work);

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

// The bound the corpus commands that type code (relist --frames, verify) put
// on the footprints of the classes in work at once. Footprints overstate,
// about twice, so the memory used stays well under it.
constexpr std::size_t kTypingBudget = 16u << 20;

// Milliseconds since start, for the timed part of a class's work.
double MsSince(std::chrono::steady_clock::time_point start);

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
