// Verification types as the StackMapTable holds them, one per slot: a long or
// a double fills its slot and the slot after it (kHalf).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace telmora::frames {

enum TypeTag : uint8_t {
    kTop = 0, kInt = 1, kFloat = 2, kDouble = 3, kLong = 4, kNull = 5,
    kUninitThis = 6, kObject = 7, kUninit = 8,
    kHalf = 9,  // the second slot of a long or a double
};

// The one copy of a name, kept for the life of the process: types are copied
// at every instruction and compared at every join, names only pointed at.
std::string_view Intern(std::string_view name);

// The same view (where it stands and how long), which for interned names is
// the same name: for tables keyed by interned names.
struct SameView {
    bool operator()(std::string_view a, std::string_view b) const {
        return a.data() == b.data() && a.size() == b.size();
    }
};
struct SameViewHash {
    std::size_t operator()(std::string_view v) const {
        return std::hash<const void*>()(v.data()) ^ (v.size() * 0x9E3779B97F4A7C15ull);
    }
};

struct VType {
    TypeTag tag = kTop;
    uint32_t offset = 0;    // kUninit: where the new instruction is
    std::string_view name;  // kObject: internal name, or an array's descriptor (interned)

    static VType Of(TypeTag t) { return VType{t, 0, {}}; }
    static VType Obj(std::string_view n) { return VType{kObject, 0, Intern(n)}; }
    bool operator==(const VType& o) const {
        return tag == o.tag && offset == o.offset && name.data() == o.name.data() &&
               name.size() == o.name.size();
    }
    bool IsWide() const { return tag == kLong || tag == kDouble; }
    bool IsRef() const {
        return tag == kNull || tag == kObject || tag == kUninit || tag == kUninitThis;
    }
};

struct Frame {
    std::vector<VType> locals;  // by slot
    std::vector<VType> stack;   // by slot, bottom first
    // A constructor's this not yet initialized by super() or this() (the
    // JVM's flagThisUninit): set from the start of a constructor until that
    // call, whatever the locals hold by then; a stored frame has it when it
    // holds uninitializedThis.
    bool thisUninit = false;
    bool operator==(const Frame& o) const {
        return thisUninit == o.thisUninit && locals == o.locals && stack == o.stack;
    }
};

// Whether any slot of f holds uninitializedThis: the flag the JVM gives a
// stored frame.
bool HoldsUninitThis(const Frame& f);

// "int", "long", "java/lang/String", "uninitialized(12)"...: for messages.
std::string TypeText(const VType& t);

// The type a field descriptor's value has on the stack; pos moves past it.
// False for a malformed descriptor.
bool ParseFieldType(std::string_view desc, std::size_t& pos, VType& out);

// The same check without making the type (no name interned): pos moves past
// it, wide tells a long or double.
bool SkipFieldType(std::string_view desc, std::size_t& pos, bool& wide);

// Pushes a type's slots (two for long and double).
inline void PushSlots(std::vector<VType>& v, const VType& t) {
    v.push_back(t);
    if (t.IsWide()) {
        v.push_back(VType::Of(kHalf));
    }
}

// The frame's entries as a StackMapTable lists them: one per long or double,
// a lone second half as top. Trailing tops are dropped when trim is set.
std::vector<VType> ToEntries(const std::vector<VType>& slots, bool trim);
// The same into out, its room reused.
void ToEntriesInto(const std::vector<VType>& slots, bool trim, std::vector<VType>& out);
std::vector<VType> ToSlots(const std::vector<VType>& entries);

}  // namespace telmora::frames
