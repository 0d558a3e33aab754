// Shared by the fuzz targets: the shipped opcode table, a memory meter fed by
// the sanitizer's allocation hooks, an independent check of when a code text
// must survive disassembly and reassembly, and a loud failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ClassFile/OpcodeTable.h"
#include "ClassFile/Sinks.h"
#include "ClassFile/Status.h"

namespace telmora::fuzz {

// Prints what broke and aborts, which libFuzzer records as a crash with the
// input that caused it.
[[noreturn]] void Fail(const std::string& what);

inline void Check(bool ok, const char* what) {
    if (!ok) {
        Fail(what);
    }
}

// Loads "opcode2.TXT" from the source tree into the global table, once.
void LoadShippedOpcodeTable();

// Bytes requested from the allocator since Start(), and the most that were
// outstanding at once. Only allocations made between Start() and Stop() on
// any thread count; frees of older blocks may make current() negative.
class MemoryMeter {
public:
    static void Start();
    static void Stop();
    static int64_t current();
    static int64_t peak();
};

// Aborts when the peak since MemoryMeter::Start() exceeds perByte * inputSize
// + fixed bytes: a stage of the program asked for memory out of proportion to
// what it was given.
void CheckMemory(const char* stage, std::size_t inputSize, int64_t perByte, int64_t fixed);

// True when code (a hex text) is made only of whole instructions that the
// table knows, with zero switch padding, tableswitch low <= high and a
// lookupswitch pair count >= 0: then its listing must reassemble to exactly
// the same bytes. Written from the JVM specification's instruction formats,
// not from the disassembler. Lower-case digits are accepted.
bool DisassemblyAgrees(std::string_view code);

// The text in upper case (ASCII letters only).
std::string UpperAscii(std::string_view s);

// Whether a failed assembly says so the one way the assembler has: a Syntax
// status whose text ends with the number of the line, 1..lineCount, that it
// also holds.
bool IsSyntaxFailure(const Status& status, std::size_t lineCount);

// A progress sink that checks the reader only ever reports positions inside
// the file.
class BoundedProgress : public IProgressSink {
public:
    explicit BoundedProgress(int64_t size) : size_(size) {}
    void SetMax(int64_t) override {}
    void SetPosition(int64_t p) override {
        Check(p >= 0 && p <= size_, "progress outside the file");
    }
    void ProcessEvents() override {}

private:
    int64_t size_;
};

}  // namespace telmora::fuzz
