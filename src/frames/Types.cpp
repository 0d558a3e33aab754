/*
 * Keeps one process-wide copy of each type name, reads field descriptors into VTypes, and converts
 * a frame's types between one element per slot and one per entry. Intern first searches the shared
 * table without a lock and takes the mutex just for a name it missed. The descriptor readers
 * advance a caller's position, so successive calls can walk a run of types. The slot conversions
 * fold a long or double and its second half into a single entry.
 */
#include "frames/Types.h"

#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace telmora::frames {

namespace {

std::size_t Hash(std::string_view s) {
    const std::size_t n = s.size();
    const char* p = s.data();
    // Mixing in the length separates short names that pack to the same word, such as "a" and a
    // zero byte followed by "a".
    uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
    auto mix = [&h](uint64_t w) {
        h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
        h ^= h >> 31;
    };
    // Words of eight, the last one overlapping the one before it, so
    // that no name is hashed a character at a time past its first few.
    if (n >= 8) {
        uint64_t w;
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            std::memcpy(&w, p + i, 8);
            mix(w);
        }
        if (i < n) {
            // For n = 11 the loop takes bytes 0 to 7 and this takes bytes 3 to 10, so the tail is
            // covered without reading past the end.
            std::memcpy(&w, p + n - 8, 8);
            mix(w);
        }
    } else if (n >= 4) {
        uint32_t a, b;
        std::memcpy(&a, p, 4);
        std::memcpy(&b, p + n - 4, 4);
        mix((uint64_t{a} << 32) | b);
    } else {
        uint64_t w = 0;
        for (std::size_t i = 0; i < n; ++i) {
            w = (w << 8) | static_cast<unsigned char>(p[i]);
        }
        mix(w);
    }
    // The table picks a slot from the low bits, so the high ones are folded down once more.
    h ^= h >> 29;
    return static_cast<std::size_t>(h);
}

// Every name interned, for all threads, in one flat table (open addressing):
// a lookup reads one slot and one name, where a node-based set chases
// pointers through memory the corpus has long since evicted. Lookups take no
// lock: a slot, once filled, names a copy that never moves or changes (a
// deque keeps them where they stand), and a table that grows is replaced
// whole and kept, so a reader still on it reads what it held. Only adding a
// name takes the lock; a reader that misses a name being added meanwhile
// finds it under the lock.
class InternTable {
public:
    // Probes linearly from the hash's slot until the name or an empty slot turns up. It ends
    // because FindOrAdd keeps the table at most half full, and masking works because sizes are
    // powers of two (4096, then doubled). A null result can be out of date by the time the caller
    // sees it.
    const std::string* Find(std::string_view name) const {
        const Table* t = table_.load(std::memory_order_acquire);
        if (t == nullptr) {
            return nullptr;
        }
        const std::size_t mask = t->size - 1;
        for (std::size_t i = Hash(name) & mask;; i = (i + 1) & mask) {
            const std::string* s = t->slots[i].load(std::memory_order_acquire);
            if (s == nullptr) {
                return nullptr;
            }
            if (*s == name) {
                return s;
            }
        }
    }

    const std::string* FindOrAdd(std::string_view name) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Another thread may have added the name between the caller's miss and this lock; without
        // the second search the name would get two copies and two addresses.
        if (const std::string* known = Find(name)) {
            return known;
        }
        const std::string* kept = &names_.emplace_back(name);
        const Table* t = table_.load(std::memory_order_relaxed);
        // Counts the name about to be placed: 4096 slots take 2048 names, and the next one gives 2
        // * 2049 = 4098, so the table doubles first.
        if (t == nullptr || 2 * (count_ + 1) > t->size) {
            t = Grow(t);
        }
        Place(*t, kept);
        ++count_;
        return kept;
    }

private:
    struct Table {
        explicit Table(std::size_t n) : size(n), slots(new std::atomic<const std::string*>[n]) {
            for (std::size_t i = 0; i < n; ++i) {
                slots[i].store(nullptr, std::memory_order_relaxed);
            }
        }
        std::size_t size;
        std::unique_ptr<std::atomic<const std::string*>[]> slots;
    };

    // Expects a name not yet in the table and at least one free slot; it checks neither. Relaxed
    // reads are enough, since writers hold the mutex.
    static void Place(const Table& t, const std::string* kept) {
        const std::size_t mask = t.size - 1;
        std::size_t i = Hash(*kept) & mask;
        while (t.slots[i].load(std::memory_order_relaxed) != nullptr) {
            i = (i + 1) & mask;
        }
        // Release pairs with the acquire load in Find: a reader that sees the pointer also sees
        // the finished string behind it.
        t.slots[i].store(kept, std::memory_order_release);
    }

    const Table* Grow(const Table* old) {
        auto grown = std::make_unique<Table>(old == nullptr ? 4096 : 2 * old->size);
        if (old != nullptr) {
            for (std::size_t i = 0; i < old->size; ++i) {
                if (const std::string* s = old->slots[i].load(std::memory_order_relaxed)) {
                    Place(*grown, s);
                }
            }
        }
        // Earlier tables must stay alive, because a reader without the lock may still be probing
        // one.
        const Table* t = tables_.emplace_back(std::move(grown)).get();
        // Published after the old names are in, so no reader meets a half-filled copy.
        table_.store(t, std::memory_order_release);
        return t;
    }

    std::mutex mutex_;
    std::atomic<const Table*> table_{nullptr};
    std::vector<std::unique_ptr<Table>> tables_;  // every table made, the current one last
    std::deque<std::string> names_;
    std::size_t count_ = 0;
};

}  // namespace

// Equal non-empty names give views with the same data pointer, so callers may compare addresses
// instead of characters. The view refers to the table's copy, not to the argument, whose storage
// may go away afterwards.
std::string_view Intern(std::string_view name) {
    if (name.empty()) {
        return {};
    }
    static InternTable table;
    const std::string* kept = table.Find(name);
    if (kept == nullptr) {
        kept = table.FindOrAdd(name);
    }
    return *kept;
}

bool HoldsUninitThis(const Frame& f) {
    for (const auto* part : {&f.locals, &f.stack}) {
        for (const VType& t : *part) {
            if (t.tag == kUninitThis) {
                return true;
            }
        }
    }
    return false;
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

// Reads one type at pos and leaves pos just after it. On failure out is untouched, but pos may
// already have moved past an array's brackets. Void is refused, so a caller reading a return type
// has to deal with 'V' itself.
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
            // For "Ljava/lang/String;" from pos 0, semi is 17, the name is the 16 characters
            // between, and pos becomes 18.
            out = VType::Obj(desc.substr(pos + 1, semi - pos - 1));
            pos = semi + 1;
            return true;
        }
        case '[': {
            while (pos < desc.size() && desc[pos] == '[') {
                ++pos;
            }
            VType element;
            // The element is parsed to validate it and find its end; the array's name is the whole
            // text, so "[[I" yields "[[I" with pos at 3.
            if (!ParseFieldType(desc, pos, element)) {
                return false;
            }
            out = VType::Obj(desc.substr(from, pos - from));
            return true;
        }
        default: return false;
    }
}

// Accepts the same descriptors as ParseFieldType but builds no type, reporting just whether the
// value takes two slots. For "[J" the element's width goes into a local that is dropped, so wide
// stays false.
bool SkipFieldType(std::string_view desc, std::size_t& pos, bool& wide) {
    wide = false;
    if (pos < desc.size() && desc[pos] == '[') {
        while (pos < desc.size() && desc[pos] == '[') {
            ++pos;
        }
        // An array is one slot, whatever its elements.
        bool element = false;
        return SkipFieldType(desc, pos, element);
    }
    if (pos >= desc.size()) {
        return false;
    }
    switch (desc[pos]) {
        case 'B': case 'C': case 'I': case 'S': case 'Z': case 'F': ++pos; return true;
        case 'J': case 'D': wide = true; ++pos; return true;
        case 'L': {
            const std::size_t semi = desc.find(';', pos);
            if (semi == std::string_view::npos || semi == pos + 1) {
                return false;
            }
            pos = semi + 1;
            return true;
        }
        default: return false;
    }
}

std::vector<VType> ToEntries(const std::vector<VType>& slots, bool trim) {
    std::vector<VType> out;
    ToEntriesInto(slots, trim, out);
    return out;
}

// Clears out before reading slots, so the two must not be the same vector. Reusing one out across
// calls saves allocations.
void ToEntriesInto(const std::vector<VType>& slots, bool trim, std::vector<VType>& out) {
    out.clear();
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const VType& t = slots[i];
        // A wide type counts only with its half right after it: {int, long, half} becomes {int,
        // long}, while {long, int} becomes {top, int}.
        if (t.IsWide() && i + 1 < slots.size() && slots[i + 1].tag == kHalf) {
            out.push_back(t);
            ++i;
        } else if (t.tag == kHalf || t.IsWide() || t.tag == kTop) {
            out.push_back(VType::Of(kTop));
        } else {
            out.push_back(t);
        }
    }
    // Only trailing tops go; one in the middle holds the position of what follows, so {top, int,
    // top} becomes {top, int}.
    if (trim) {
        while (!out.empty() && out.back().tag == kTop) {
            out.pop_back();
        }
    }
}

// Tops that ToEntries trimmed have no entry here and are not restored.
std::vector<VType> ToSlots(const std::vector<VType>& entries) {
    std::vector<VType> out;
    for (const VType& t : entries) {
        PushSlots(out, t);
    }
    return out;
}

}  // namespace telmora::frames
