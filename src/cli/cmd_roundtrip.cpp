// roundtrip: load and write back every class of a corpus, compare the bytes.
#include <malloc.h>

#include <chrono>
#include <cstdio>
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
    ParsedArgs a;
    if (!ParseArgs(args, {}, {"--time"}, a) || a.positional.empty()) {
        return Usage("roundtrip [--time] PATH...");
    }
    const bool timed = a.Option("--time") != nullptr;
    bool ok = true;
    ClassCorpus corpus;
    std::vector<std::string> jarFailures;
    std::vector<std::string> files = CollectClassFiles(a.positional, ok, corpus, jarFailures);

    // Everything is read first, so the timing covers parse, write and compare.
    std::vector<std::string> contents(files.size());
    std::vector<std::string> readErrors(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (Status read = corpus.Read(files[i], contents[i]); !read) {
            readErrors[i] = read.text;
        }
    }

    RoundTripCheck check;
    auto pass = [&](std::vector<std::string>* failures) {
        std::size_t passed = 0;
        for (std::size_t i = 0; i < files.size(); ++i) {
            std::string why = readErrors[i];
            if (why.empty()) {
                Status s = check.Check(contents[i]);
                if (s) {
                    ++passed;
                    continue;
                }
                why = s.text;
            }
            if (failures != nullptr) {
                failures->push_back("FAIL " + files[i] + ": " + why);
            }
        }
        return passed;
    };

    // A timed run first makes one quiet pass, so that the time is that of a
    // running program (heap in place, caches warm), as for the peers it is
    // compared with.
    if (timed) {
        pass(nullptr);
    }
    std::vector<std::string> failures = jarFailures;
    auto start = std::chrono::steady_clock::now();
    std::size_t passed = pass(&failures);
    auto elapsed =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    for (const std::string& f : failures) {
        PrintLine(f);
    }
    if (timed) {
        std::printf("time: %.1f ms for %zu classes\n", elapsed, files.size());
    }
    std::printf("%zu passed, %zu failed\n", passed, failures.size());
    return failures.empty() && ok ? 0 : 1;
}

}  // namespace telmora::cli
