// The jar reader on arbitrary bytes taken for a zip.
//
// Opening never lists an entry whose name could reach outside the archive.
// Reading an entry under limits either fails, leaving nothing behind, or
// gives exactly the number of bytes the entry declares, never more than the
// limit, never beyond the ratio to its compressed size. Memory stays in
// proportion to the limit whatever the entries claim.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include <unistd.h>

#include "FuzzSupport.h"
#include "jar/Jar.h"

using namespace telmora;
using namespace telmora::fuzz;

namespace {

// Small limits, so that bombs are met within the fuzzer's inputs.
constexpr JarLimits kLimits{1u << 20, 100, 4096};

std::string ScratchPath() {
    return "/tmp/telmora-fuzz-jar-" + std::to_string(::getpid()) + ".jar";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const std::string path = ScratchPath();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    Check(f != nullptr, "cannot write the scratch file");
    Check(std::fwrite(data, 1, size, f) == size && std::fclose(f) == 0, "cannot write the scratch file");

    MemoryMeter::Start();
    std::unique_ptr<Jar> jar;
    const Status opened = Jar::Open(path, jar);
    if (!opened) {
        Check(jar == nullptr, "a refused jar is given out");
        Check(!opened.text.empty(), "a refusal without a reason");
        MemoryMeter::Stop();
        return 0;
    }
    std::string bytes;
    for (const JarEntry& e : jar->Entries()) {
        Check(UnsafeEntryName(e.name).empty(), "an unsafe name is listed");
        const Status read = jar->Read(e.name, bytes, kLimits);
        if (!read) {
            Check(bytes.empty(), "a failed read leaves bytes");
            Check(read.path == JarEntryPath(path, e.name), "a failure does not name its entry");
            continue;
        }
        Check(!e.folder, "a folder is read");
        Check(bytes.size() == e.size, "the bytes read differ from the size declared");
        Check(bytes.size() <= kLimits.maxSize, "more than the limit is read");
        Check(bytes.size() <= kLimits.ratioFloor ||
                  bytes.size() / kLimits.maxRatio <= e.compressedSize,
              "an entry beyond the ratio is read");
    }
    MemoryMeter::Stop();
    // The listing's own records, the reads' buffers, and libzip's.
    CheckMemory("jar", size, 64, 8 << 20);
    return 0;
}
