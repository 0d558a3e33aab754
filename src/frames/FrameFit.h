// How a type state fits a stored frame, slot by slot, as the JVM compares
// the state the code arrives with against a StackMapTable frame: one check
// for the verifier and for the comparison of recomputed frames with the
// compiler's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "frames/Hierarchy.h"
#include "frames/Types.h"

namespace telmora::frames {

enum class SlotFit : uint8_t {
    Fits,
    Differs,
    Unknown,  // the answer needs a class nobody has
};

// One slot's type against the stored frame's. refs(have, want, missing)
// answers for two class types (a caller may keep its answers); missing gets
// the class an Unknown needs.
template <typename Refs>
SlotFit FitSlot(const VType& have, const VType& want, Hierarchy& h, std::string_view& missing, Refs&& refs) {
    if (have == want || want.tag == kTop) return SlotFit::Fits;
    // A merge of references that needed a class nobody has is still a
    // reference: it fits Object, and anything else is left unknown.
    if (have.tag == kTop && have.name.size() > 1 && have.name[0] == '?') {
        if (want.tag == kObject && want.name == "java/lang/Object") return SlotFit::Fits;
        if (!want.IsRef()) return SlotFit::Differs;
        missing = have.name.substr(1);
        return SlotFit::Unknown;
    }
    if (have.tag == kObject && want.tag == kObject) return refs(have, want, missing);
    if (!have.IsRef() || !want.IsRef()) return SlotFit::Differs;
    if (h.Assignable(have, want)) return SlotFit::Fits;
    if (h.AssignableOrUnknown(have, want) && !h.Missing().empty()) {
        missing = h.Missing();
        return SlotFit::Unknown;
    }
    return SlotFit::Differs;
}

// The answer for two class types straight from the hierarchy.
inline SlotFit FitClasses(Hierarchy& h, const VType& have, const VType& want, std::string_view& missing) {
    if (h.Assignable(have, want)) return SlotFit::Fits;
    if (h.AssignableOrUnknown(have, want) && !h.Missing().empty()) {
        missing = h.Missing();
        return SlotFit::Unknown;
    }
    return SlotFit::Differs;
}

struct FrameFit {
    enum Kind : uint8_t {
        Fits,
        ThisFlag,   // this is uninitialized on the way, the frame says it is not
        StackSize,  // the stacks differ in height
        Slot,       // a slot that does not fit, or needs a class nobody has
    };
    Kind kind = Fits;
    bool inStack = false;   // Slot: the stack's, else a local
    std::size_t slot = 0;   // Slot: its number in the stack or the locals
    std::size_t next = 0;   // Slot: where to go on from, past it
    bool unknown = false;   // Slot: SlotFit::Unknown
    std::string_view missing;
    VType have, want;       // Slot
};

// The first slot, from from on (the stack's slots first, then the locals'),
// where the state (locals, stack, thisUninit) does not fit stored.
template <typename Refs>
FrameFit FitFrame(std::span<const VType> locals, std::span<const VType> stack, bool thisUninit, const Frame& stored,
                  Hierarchy& h, Refs&& refs, std::size_t from = 0) {
    FrameFit r;
    if (from == 0) {
        // A frame without uninitializedThis says this is initialized.
        if (thisUninit && !stored.thisUninit) {
            r.kind = FrameFit::ThisFlag;
            return r;
        }
        if (stack.size() != stored.stack.size()) {
            r.kind = FrameFit::StackSize;
            return r;
        }
    }
    const std::size_t stackSlots = stored.stack.size();
    for (std::size_t k = from; k < stackSlots + stored.locals.size(); ++k) {
        const bool inStack = k < stackSlots;
        const std::size_t slot = inStack ? k : k - stackSlots;
        const std::span<const VType> mine = inStack ? stack : locals;
        const VType& want = inStack ? stored.stack[slot] : stored.locals[slot];
        const VType have = slot < mine.size() ? mine[slot] : VType::Of(kTop);
        std::string_view missing;
        const SlotFit fit = FitSlot(have, want, h, missing, refs);
        if (fit == SlotFit::Fits) continue;
        r.kind = FrameFit::Slot;
        r.inStack = inStack;
        r.slot = slot;
        r.next = k + 1;
        r.unknown = fit == SlotFit::Unknown;
        r.missing = missing;
        r.have = have;
        r.want = want;
        return r;
    }
    return r;
}

}  // namespace telmora::frames
