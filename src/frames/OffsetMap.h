// Where each instruction of a method's old code went in its new code: the two
// instruction sequences are aligned as two listings are (a longest common
// subsequence of their lines, branch offsets ignored).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "frames/Code.h"

namespace telmora::frames {

class OffsetMap {
public:
    OffsetMap(const DecodedCode& oldCode, const DecodedCode& newCode);

    // The new offset of the old instruction at offset, when it still exists.
    std::optional<uint32_t> Exact(uint32_t oldOffset) const;
    // Where an old offset lands: the instruction's new offset when it is
    // kept, else the start of what replaced it (the new code after the last
    // kept instruction before it). The end of the old code maps to the end
    // of the new code. Never inside an instruction.
    uint32_t Map(uint32_t oldOffset) const;
    // True when every old instruction is kept at the same offset and the
    // code has the same length.
    bool Identity() const { return identity_; }
    // How many old instructions were kept.
    std::size_t Kept() const { return kept_; }

private:
    std::vector<int64_t> exact_;  // per old offset: new offset, -1 none
    std::vector<uint32_t> landing_;
    bool identity_ = false;
    std::size_t kept_ = 0;
};

// The pairs (old index, new index) of a longest common subsequence of a and b,
// in order. A common head and tail are matched outright; a middle whose
// table would pass limit cells (two bytes each) is left unmatched.
std::vector<std::pair<int, int>> AlignSequences(const std::vector<std::string>& a,
                                                const std::vector<std::string>& b,
                                                std::size_t limit = 16'000'000);

}  // namespace telmora::frames
