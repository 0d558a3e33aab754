// roundtrip: load every class, write it back in memory and compare bytes.
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "classio/ClassReader.h"
#include "classio/ClassWriter.h"
#include "cli/cli.h"

namespace telmora::cli {

namespace {

// Whether hex spells exactly bytes, decoded a block at a time into block
// (which stays small and in cache) rather than into a copy of the class.
bool SameBytes(std::string_view hex, const std::string& bytes, std::string& block) {
    constexpr std::size_t kBlock = 4096;
    if (hex.size() != 2 * bytes.size()) {
        return false;
    }
    for (std::size_t at = 0; at < bytes.size(); at += kBlock) {
        std::size_t n = std::min(kBlock, bytes.size() - at);
        block.clear();
        if (!HexToBytes(hex.substr(2 * at, 2 * n), block) ||
            std::memcmp(block.data(), bytes.data() + at, n) != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

int CmdRoundtrip(const Args& args) {
    // Every class is built and dropped in turn: keep the freed memory in the
    // heap instead of handing it back and faulting it in again for the next.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_TOP_PAD, 16 << 20);
    bool timed = false;
    Args paths;
    if (int usage = ParseTimedPaths("roundtrip", args, timed, paths); usage != 0) {
        return usage;
    }
    bool ok = true;
    std::vector<std::string> files = CollectClassFiles(paths, ok);

    // Everything is read first, so the timing covers parse, write and compare.
    std::vector<std::string> contents(files.size());
    std::vector<std::string> readErrors(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!ReadFileBytes(files[i], contents[i], readErrors[i]) && readErrors[i].empty()) {
            readErrors[i] = "cannot read";
        }
    }

    // One pass: parse, write back and compare every class; failures are
    // recorded only when asked for.
    TClassFile cf;
    std::string hex;
    std::string block;
    std::string written;
    auto pass = [&](IMessageSink* messages, std::vector<std::string>* failures) {
        std::size_t passed = 0;
        auto fail = [&](std::size_t i, const std::string& why) {
            if (failures != nullptr) {
                failures->push_back("FAIL " + files[i] + ": " + why);
            }
        };
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (!readErrors[i].empty()) {
                fail(i, readErrors[i]);
                continue;
            }
            const std::string& bytes = contents[i];
            ClassByteStream stream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            LoadStatus status = ParseClassFile(stream, nullptr, messages, cf);
            if (!status.ok()) {
                fail(i, status.message);
                continue;
            }
            BuildClassFileHex(cf, hex);
            if (SameBytes(hex, bytes, block)) {
                ++passed;
                continue;
            }
            written.clear();
            if (!HexToBytes(hex, written)) {
                fail(i, "the written text is not hex");
            } else if (written != bytes) {
                std::size_t at = 0;
                while (at < written.size() && at < bytes.size() && written[at] == bytes[at]) {
                    ++at;
                }
                fail(i, "differs at byte offset " + std::to_string(at) + " (" +
                            std::to_string(written.size()) + " bytes written, " +
                            std::to_string(bytes.size()) + " read)");
            } else {
                ++passed;
            }
        }
        return passed;
    };

    // A timed run first makes one quiet pass, so that the time is that of a
    // running program (heap in place, caches warm), as for the peers it is
    // compared with.
    if (timed) {
        pass(nullptr, nullptr);
    }
    StderrMessages messages;
    std::vector<std::string> failures;
    auto start = std::chrono::steady_clock::now();
    std::size_t passed = pass(&messages, &failures);
    auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                             start)
                       .count();
    for (const std::string& f : failures) {
        std::printf("%s\n", Cp1251ToUtf8(f).c_str());
    }
    if (timed) {
        std::printf("time: %.1f ms for %zu classes\n", elapsed, files.size());
    }
    std::printf("%zu passed, %zu failed\n", passed, failures.size());
    return failures.empty() && ok ? 0 : 1;
}

}  // namespace telmora::cli
