// roundtrip: load and write back every class of a corpus, compare the bytes.
#include <malloc.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/cli.h"

namespace telmora::cli {

int CmdRoundtrip(const Args& args) {
    // Every class is built and dropped in turn: keep the freed memory in the
    // heap instead of handing it back and faulting it in again for the next.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_TOP_PAD, 16 << 20);
    const char* usage = "roundtrip [--time] [-j N] PATH...";
    ParsedArgs a;
    unsigned jobs = 1;
    if (!ParseArgs(args, {"-j"}, {"--time"}, a) || a.positional.empty() || !ParseJobs(a, jobs)) {
        return Usage(usage);
    }
    const bool timed = a.Option("--time") != nullptr;

    // One class at a time per worker, each with its own reused record.
    std::vector<std::unique_ptr<RoundTripCheck>> checks;
    for (unsigned w = 0; w < jobs; ++w) {
        checks.push_back(std::make_unique<RoundTripCheck>());
    }
    CorpusWalk walk(a.positional);

    // Reading the file is not timed: the time is that of parsing, writing and
    // comparing bytes already in memory.
    auto work = [&](unsigned w, const std::string& name, const ClassInput& in, ClassOutcome& o) {
        if (!in.read) {
            FailClass(o, name, in.read);
            return 0.0;
        }
        const auto start = std::chrono::steady_clock::now();
        Status s = checks[w]->Check(in.bytes);
        const double ms = MsSince(start);
        if (s) {
            o.passed = 1;
        } else {
            FailClass(o, name, s);
        }
        return ms;
    };
    // A timed run first makes one quiet pass, so that the time is that of a
    // running program (heap in place, caches warm), as for the peers it is
    // compared with.
    const CorpusTotals totals = RunCorpus(walk, jobs, timed, work);
    if (timed) {
        std::printf("time: %.1f ms for %zu classes\n", totals.ms, totals.classes);
    }
    std::printf("%zu passed, %zu failed\n", totals.passed, totals.failed);
    return totals.failed == 0 && totals.pathsOk ? 0 : 1;
}

}  // namespace telmora::cli
