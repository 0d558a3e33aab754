/*
 * Aligns the instructions of two versions of a method and turns the alignment into lookup tables
 * by code offset. The constructor renders each instruction as a text key, has AlignSequences pair
 * equal keys in order, then walks the old code once to fill exact_ and landing_. Both tables have
 * one element per old byte offset plus one for the end of the code, so Exact and Map are plain
 * index lookups afterwards.
 */
#include "frames/OffsetMap.h"

#include <algorithm>
#include <string>

namespace telmora::frames {

std::vector<std::pair<int, int>> AlignSequences(const std::vector<std::string>& a,
                                                const std::vector<std::string>& b,
                                                std::size_t limit) {
    std::vector<std::pair<int, int>> pairs;
    const int n = static_cast<int>(a.size()), m = static_cast<int>(b.size());
    // A common head and tail are matched outright; the table is only built
    // for what lies between (usually a few lines).
    int head = 0;
    while (head < n && head < m && a[head] == b[head]) {
        pairs.emplace_back(head, head);
        ++head;
    }
    int tail = 0;
    // Bounding tail by what head left over keeps an element from being paired twice: for {x, x}
    // against {x}, head takes the only x of b and tail stays 0.
    while (tail < n - head && tail < m - head && a[n - 1 - tail] == b[m - 1 - tail]) {
        ++tail;
    }
    const int rows = n - head - tail, cols = m - head - tail;
    if (rows > 0 && cols > 0 && std::size_t(rows + 1) * std::size_t(cols + 1) <= limit) {
        // len[i][j]: the longest common subsequence of a's and b's middles
        // from i and j onwards.
        const std::size_t w = std::size_t(cols) + 1;
        // The extra row and column stay zero: they stand for an exhausted side, so the loops below
        // can read i + 1 and j + 1 unchecked.
        std::vector<uint16_t> len(std::size_t(rows + 1) * w, 0);  // code has < 65536 instructions
        for (int i = rows - 1; i >= 0; --i) {
            for (int j = cols - 1; j >= 0; --j) {
                len[i * w + j] = a[head + i] == b[head + j]
                                     ? static_cast<uint16_t>(len[(i + 1) * w + j + 1] + 1)
                                     : std::max(len[(i + 1) * w + j], len[i * w + j + 1]);
            }
        }
        int i = 0, j = 0;
        while (i < rows && j < cols) {
            if (a[head + i] == b[head + j]) {
                pairs.emplace_back(head + i, head + j);
                ++i;
                ++j;
            } else if (len[(i + 1) * w + j] >= len[i * w + j + 1]) {
                ++i;
            } else {
                ++j;
            }
        }
    }
    // Counting down keeps the pairs ascending, which the constructor's single cursor relies on:
    // with n = 5 and tail = 2 this adds old indices 3, then 4.
    for (int k = tail; k > 0; --k) {
        pairs.emplace_back(n - k, m - k);
    }
    return pairs;
}

OffsetMap::OffsetMap(const DecodedCode& oldCode, const DecodedCode& newCode) {
    std::vector<std::string> a, b;
    a.reserve(oldCode.insns.size());
    b.reserve(newCode.insns.size());
    for (const Instruction& i : oldCode.insns) {
        a.push_back(AlignmentKey(oldCode, i));
    }
    for (const Instruction& i : newCode.insns) {
        b.push_back(AlignmentKey(newCode, i));
    }
    const auto pairs = AlignSequences(a, b);
    kept_ = pairs.size();
    exact_.assign(oldCode.Size() + 1, -1);
    // Offsets that start no old instruction are not touched by the loop below, so they keep -1 in
    // exact_ and the new code's end here.
    landing_.assign(oldCode.Size() + 1, newCode.Size());
    // Old instructions between two kept ones land where the new code after
    // the first kept one begins.
    std::size_t p = 0;
    uint32_t landing = 0;
    identity_ = oldCode.Size() == newCode.Size() && pairs.size() == a.size() &&
                pairs.size() == b.size();
    for (std::size_t i = 0; i < oldCode.insns.size(); ++i) {
        const uint32_t from = oldCode.insns[i].offset;
        if (p < pairs.size() && pairs[p].first == static_cast<int>(i)) {
            const Instruction& to = newCode.insns[static_cast<std::size_t>(pairs[p].second)];
            exact_[from] = to.offset;
            landing_[from] = to.offset;
            // Pairing every instruction is not enough for identity; each must also sit at its old
            // offset.
            identity_ = identity_ && to.offset == from;
            landing = to.offset + to.length;
            ++p;
        } else {
            landing_[from] = landing;
        }
    }
    exact_[oldCode.Size()] = newCode.Size();
    landing_[oldCode.Size()] = newCode.Size();
}

std::optional<uint32_t> OffsetMap::Exact(uint32_t oldOffset) const {
    if (oldOffset >= exact_.size() || exact_[oldOffset] < 0) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(exact_[oldOffset]);
}

uint32_t OffsetMap::Map(uint32_t oldOffset) const {
    return oldOffset < landing_.size() ? landing_[oldOffset] : landing_.back();
}

}  // namespace telmora::frames
