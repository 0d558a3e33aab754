// The assembler on arbitrary listings (lines split at line feeds).
//
// It gives a code text or a Syntax status naming the line. What it gives is
// upper-case hex of whole bytes, never longer than the listing; and when that
// code is well formed, its own listing reassembles to it.
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "bytecode/Assembler.h"
#include "bytecode/Disassembler.h"

using namespace telmora;
using namespace telmora::fuzz;

namespace {

// The per-byte share has to cover the line vector: an input of nothing but line feeds makes a
// std::string for every byte.
constexpr int64_t kPerByte = 64;
constexpr int64_t kFixed = 1 << 20;

// An empty text passes, so a listing that yields no code is not a failure.
bool IsUpperHex(std::string_view s) {
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

// Unlike IsUpperHex, this takes digits of either case and refuses an empty value; an empty list
// passes.
bool AllHexRuns(const std::vector<std::string>& values) {
    for (const std::string& v : values) {
        if (v.empty()) {
            return false;
        }
        for (char c : v) {
            if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

// libFuzzer calls this once before the first input, so loading the table is not counted in any
// input's memory.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    LoadShippedOpcodeTable();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    MemoryMeter::Start();
    {
        std::vector<std::string> lines;
        std::size_t start = 0;
        // The <= keeps the empty line after a final line feed: "a\n" gives "a" and "", and an
        // empty input gives one empty line. The line count checked below is therefore at least 1.
        while (start <= text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string_view::npos) {
                end = text.size();
            }
            lines.emplace_back(text.substr(start, end - start));
            start = end + 1;
        }

        Result<std::string> code = AssembleCode(lines);
        if (!code) {
            Check(IsSyntaxFailure(code.status(), lines.size()),
                  "a rejected listing does not say which line");
        } else {
            Check(code.status().ok(), "an accepted listing carries a failure");
            Check(code->size() % 2 == 0 && IsUpperHex(*code),
                  "the assembler produced something other than upper-case hex bytes");
            Check(code->size() <= text.size(), "the code is longer than its listing");
            // Code that is not made of whole, well-formed instructions is left out, as its listing
            // need not reassemble to the same bytes.
            if (DisassemblyAgrees(*code)) {
                // A bare listing has no class behind it, so the disassembler is handed an empty
                // one.
                TClassFile none;
                Result<std::string> back = AssembleCode(DisassembleCode(*code, true, none));
                Check(back.ok() && *back == *code,
                      "assembled code does not survive its own listing");
            }
        }

        // The collectors get the whole text, whether or not it assembled, and their memory counts
        // towards the same peak.
        Check(AllHexRuns(CollectValues(text, ValuePattern::Operands)) &&
                  AllHexRuns(CollectValues(text, ValuePattern::Colon)),
              "a collected value is not a run of hex digits");
        for (const std::string& label : CollectLabels(text)) {
            bool word = !label.empty();
            for (char c : label) {
                word = word &&
                       ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
            }
            Check(word, "a collected label is not a word");
        }
    }
    MemoryMeter::Stop();
    // One limit covers splitting, assembly, the round trip and the collectors: 1000 bytes of input
    // allow 64000 + 1048576 = 1112576 bytes.
    CheckMemory("assembly", size, kPerByte, kFixed);
    return 0;
}
