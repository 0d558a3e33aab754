#include "frames/Types.h"

#include <mutex>
#include <set>
#include <unordered_set>

namespace telmora::frames {

std::string_view Intern(std::string_view name) {
    if (name.empty()) {
        return {};
    }
    // Each thread remembers what it has asked before, without the lock: the
    // same few hundred names come back at every instruction, most of them
    // already the one copy (known by where they stand, without hashing).
    thread_local std::unordered_set<std::string_view, SameViewHash, SameView> kept;
    if (kept.count(name) != 0) {
        return name;
    }
    thread_local std::unordered_set<std::string_view> seen;
    if (auto it = seen.find(name); it != seen.end()) {
        return *it;
    }
    static std::mutex mutex;
    static std::set<std::string, std::less<>> names;
    std::string_view copy;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = names.find(name);
        if (it == names.end()) {
            it = names.emplace(name).first;
        }
        copy = *it;
    }
    seen.insert(copy);
    kept.insert(copy);
    return copy;
}

std::string TypeText(const VType& t) {
    switch (t.tag) {
        case kTop: return "top";
        case kInt: return "int";
        case kFloat: return "float";
        case kDouble: return "double";
        case kLong: return "long";
        case kNull: return "null";
        case kUninitThis: return "uninitializedThis";
        case kObject: return std::string(t.name);
        case kUninit: return "uninitialized(" + std::to_string(t.offset) + ")";
        case kHalf: return "the second half of a long or double";
    }
    return "?";
}

bool ParseFieldType(std::string_view desc, std::size_t& pos, VType& out) {
    if (pos >= desc.size()) {
        return false;
    }
    const std::size_t from = pos;
    switch (desc[pos]) {
        case 'B': case 'C': case 'I': case 'S': case 'Z': out = VType::Of(kInt); ++pos; return true;
        case 'F': out = VType::Of(kFloat); ++pos; return true;
        case 'J': out = VType::Of(kLong); ++pos; return true;
        case 'D': out = VType::Of(kDouble); ++pos; return true;
        case 'L': {
            const std::size_t semi = desc.find(';', pos);
            if (semi == std::string_view::npos || semi == pos + 1) {
                return false;
            }
            out = VType::Obj(desc.substr(pos + 1, semi - pos - 1));
            pos = semi + 1;
            return true;
        }
        case '[': {
            while (pos < desc.size() && desc[pos] == '[') {
                ++pos;
            }
            VType element;
            if (!ParseFieldType(desc, pos, element)) {
                return false;
            }
            out = VType::Obj(desc.substr(from, pos - from));
            return true;
        }
        default: return false;
    }
}

std::vector<VType> ToEntries(const std::vector<VType>& slots, bool trim) {
    std::vector<VType> out;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const VType& t = slots[i];
        if (t.IsWide() && i + 1 < slots.size() && slots[i + 1].tag == kHalf) {
            out.push_back(t);
            ++i;
        } else if (t.tag == kHalf || t.IsWide() || t.tag == kTop) {
            out.push_back(VType::Of(kTop));
        } else {
            out.push_back(t);
        }
    }
    if (trim) {
        while (!out.empty() && out.back().tag == kTop) {
            out.pop_back();
        }
    }
    return out;
}

std::vector<VType> ToSlots(const std::vector<VType>& entries) {
    std::vector<VType> out;
    for (const VType& t : entries) {
        PushSlots(out, t);
    }
    return out;
}

}  // namespace telmora::frames
