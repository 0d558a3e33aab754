// roundtrip: load every class, write it back in memory and compare bytes.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "classio/ClassReader.h"
#include "classio/ClassWriter.h"
#include "cli/cli.h"

namespace telmora::cli {

namespace {

class StderrMessages : public IMessageSink {
public:
    void ShowMessage(const std::string& text) override {
        std::fprintf(stderr, "%s\n", Cp1251ToUtf8(text).c_str());
    }
};

}  // namespace

int CmdRoundtrip(const Args& args) {
    bool timed = false;
    Args paths;
    for (const std::string& a : args) {
        if (a == "--time") {
            timed = true;
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "telmora-cli roundtrip: unknown option %s\n", a.c_str());
            return 2;
        } else {
            paths.push_back(a);
        }
    }
    if (paths.empty()) {
        std::fprintf(stderr, "Usage: telmora-cli roundtrip [--time] PATH...\n");
        return 2;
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

    StderrMessages messages;
    std::vector<std::string> failures;
    std::size_t passed = 0;
    auto start = std::chrono::steady_clock::now();
    TClassFile cf;
    std::string written;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!readErrors[i].empty()) {
            failures.push_back("FAIL " + files[i] + ": " + readErrors[i]);
            continue;
        }
        const std::string& bytes = contents[i];
        ClassByteStream stream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        LoadStatus status = ParseClassFile(stream, nullptr, &messages, cf);
        if (!status.ok()) {
            failures.push_back("FAIL " + files[i] + ": " + status.message);
            continue;
        }
        std::string hex = BuildClassFileHex(cf);
        written.clear();
        if (!HexToBytes(hex, written)) {
            failures.push_back("FAIL " + files[i] + ": the written text is not hex");
        } else if (written != bytes) {
            std::size_t at = 0;
            while (at < written.size() && at < bytes.size() && written[at] == bytes[at]) {
                ++at;
            }
            failures.push_back("FAIL " + files[i] + ": differs at byte offset " +
                               std::to_string(at) + " (" + std::to_string(written.size()) +
                               " bytes written, " + std::to_string(bytes.size()) + " read)");
        } else {
            ++passed;
        }
    }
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
