// Which line of a listing each instruction of its code is on, so that what
// is found at a code offset can be told at the line the user reads.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace telmora {

struct ListingLines {
    // (offset, line counted from 1) of each instruction, in code order. A
    // line the assembler widens into two instructions has both.
    std::vector<std::pair<int64_t, int>> at;

    // The line of the instruction at offset, or of the one offset falls
    // inside (the last one for an offset past the code); 0 when there is none.
    int LineOf(int64_t offset) const {
        if (offset < 0) {
            return 0;
        }
        auto it = std::upper_bound(at.begin(), at.end(), offset,
                                   [](int64_t o, const std::pair<int64_t, int>& p) { return o < p.first; });
        return it == at.begin() ? 0 : std::prev(it)->second;
    }
};

}  // namespace telmora
