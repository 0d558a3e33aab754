/*
 * Infers the types of a method's locals and operand stack by running its bytecode on types instead
 * of values. Analyze starts from the state the method descriptor gives and walks the code:
 * Interpreter changes a working frame instruction by instruction, Joiner merges it into the frames
 * stored at jump targets, handlers and the places after unconditional jumps, and a stored frame
 * that changes is walked again until none does. NeutralizeDeadCode edits such a result where
 * nothing arrives, EncodeStackMap writes it as a StackMapTable, and DecodeStackMapInto reads a
 * table back into the same slot form. Scratch memory belongs to the thread and passes from one
 * analysis to the next through RecycleFrames.
 */
#include "frames/Frames.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "hextext/HexBlocks.h"
#include "hextext/hextext.h"

namespace telmora::frames {

namespace {

// Gives 0 for an index with no entry. No constant has that tag, so callers can switch on the
// result without a separate test for a missing entry.
int PoolTag(const TClassFile& cf, int index) {
    const TConstPool* e = ConstEntry(cf, index);
    return e != nullptr ? ConstTagValue(e->tag) : 0;
}

// The name and descriptor a member reference, a Dynamic or an InvokeDynamic
// entry points at.
bool NameAndType(const TClassFile& cf, int index, std::string_view& name, std::string_view& desc) {
    const TConstPool* e = ConstEntry(cf, index);
    if (e == nullptr) {
        return false;
    }
    const int tag = ConstTagValue(e->tag);
    // Fieldref is 9, Methodref 10, InterfaceMethodref 11, Dynamic 17 and InvokeDynamic 18: the
    // kinds of constant that carry a name_and_type_index.
    if (tag != 9 && tag != 10 && tag != 11 && tag != 17 && tag != 18) {
        return false;
    }
    const TConstPool* nat = ConstEntry(cf, HexToInt(e->name_and_type_index));
    if (nat == nullptr || ConstTagValue(nat->tag) != 12) {
        return false;
    }
    name = PoolUtf8(cf, HexToInt(nat->name_index));
    desc = PoolUtf8(cf, HexToInt(nat->descriptor_index));
    // An empty descriptor counts as a failure, so Invoke and MemberTypes::Parse can look at
    // desc[0] after a true result without checking the length.
    return !desc.empty();
}

// Slots of locals after normalising: a long or double is followed by its
// second half, and a second half follows one.
void Normalize(std::vector<VType>& v) {
    // One pass from left to right is enough, because a value is settled together with the slot
    // after it. For example, {long, int, int}, left when an int was stored over a long's second
    // slot, becomes {top, int, int}.
    for (std::size_t j = 0; j < v.size(); ++j) {
        if (v[j].IsWide()) {
            if (j + 1 < v.size() && v[j + 1].tag == kHalf) {
                // The second half belongs to the value just seen. Without this step the loop would
                // meet it on its own and take it for an orphan.
                ++j;
            } else {
                v[j] = VType::Of(kTop);
            }
        } else if (v[j].tag == kHalf) {
            // A half that no long or double precedes. Storing a long in slot 0 over one that began
            // in slot 1 gives {long, half, half}, and the last slot becomes top here.
            v[j] = VType::Of(kTop);
        }
    }
}

// Slots the stack instructions (dup, swap...) take off, filled and emptied
// within one instruction: one pair per thread serves every interpreter, and
// keeps its room from method to method.
struct PoppedSlots {
    // popped takes the slots from the top of the stack and below the ones beneath them, which
    // dup_x1, dup_x2, dup2_x1, dup2_x2 and swap need apart.
    std::vector<VType> popped, below;
};
PoppedSlots& ThreadPoppedSlots() {
    thread_local PoppedSlots slots;
    return slots;
}

}  // namespace

// Applies instructions to a Frame the caller owns. Execute notes the frame and the instruction in
// f_ and insn_, and the helpers work through these. On a failure they return false with error
// holding the text and fault the same in fields; operands may already be gone from the frame by
// then, so it no longer stands for a state of the method. maxStack and maxLocals grow over all the
// instructions run, whichever path each belongs to.
class Interpreter {
public:
    // cf, m and code are kept as references, and so is types when it is given: all of them must
    // outlive the interpreter.
    Interpreter(const TClassFile& cf, const MethodFacts& m, const DecodedCode& code,
                MemberTypes* types = nullptr)
        : cf_(cf), m_(m), code_(code), types_(types) {
        if (types_ == nullptr) {
            types_ = &own_.emplace(cf);
        }
    }

    // One interpreter is made for every method checked: each thread keeps the
    // room of the last one it let go for the next.
    static void* operator new(std::size_t size) {
        // The place is emptied as its block is handed out, so a second interpreter made while the
        // first is alive finds nothing there and gets a block of its own. The size test keeps a
        // block of one size from serving an object of another.
        void*& kept = KeptRoom();
        if (kept != nullptr && size == sizeof(Interpreter)) {
            return std::exchange(kept, nullptr);
        }
        return ::operator new(size);
    }
    static void operator delete(void* p, std::size_t size) {
        // The destructor has already run, so what is kept is raw memory. If the place is taken, as
        // when two interpreters of one thread end one after the other, the second block goes back
        // to the heap.
        void*& kept = KeptRoom();
        if (kept == nullptr && size == sizeof(Interpreter)) {
            kept = p;
            return;
        }
        ::operator delete(p);
    }

    Status error;
    TypeFault fault;  // error in fields
    // Counted in slots, so a long or double adds two, which is how the class file's max_stack
    // counts.
    uint32_t maxStack = 0;
    uint32_t maxLocals = 0;
    // If this count has not moved, the locals have not changed; Analyze relies on that to skip
    // joins into handlers. The reverse does not hold, since storing a type over an equal one
    // counts too.
    uint64_t localsWrites = 0;  // stores and initialisations that changed locals

    bool Execute(const Instruction& insn, Frame& f);

private:
    // Fills error and fault together and returns false, so that a caller can write return
    // Fail(...). The text goes into error first and is moved into fault last.
    bool Fail(std::string text, TypeFault::Kind kind = TypeFault::Other) {
        error = Status::Fail(Status::BadStack, "method " + m_.Label() + ", offset " +
                                                   std::to_string(insn_->offset) + ": " + text);
        error.offset = insn_->offset;
        error.what = m_.Label();
        fault.kind = kind;
        fault.offset = insn_->offset;
        fault.opcode = insn_->opcode;
        fault.depth = depth_;
        // Emptied here because Underflow and Mismatch fill these two after Fail returns. Setting
        // them before the call would lose them, and not clearing them would leave an earlier
        // failure's values.
        fault.expected.clear();
        fault.found = VType();
        fault.text = std::move(text);
        return false;
    }
    bool Underflow(const std::string& expected) {
        Fail("the stack underflows: expected " + expected + ", found an empty stack", TypeFault::Underflow);
        fault.expected = expected;
        return false;
    }
    bool Mismatch(const std::string& expected, const VType& found) {
        Fail("expected " + expected + " on the stack, found " + TypeText(found), TypeFault::Mismatch);
        fault.expected = expected;
        fault.found = found;
        return false;
    }
    // Pops a reference that has been through <init>: what every use takes
    // but a store, a comparison, a monitor and <init> itself.
    [[gnu::always_inline]] bool PopInit(VType* out = nullptr) {
        VType v;
        if (!Pop(kObject, &v)) {
            return false;
        }
        // Pop with kObject takes any kind of reference, so the two uninitialized kinds have to be
        // turned away here. Null passes.
        if (v.tag == kUninit || v.tag == kUninitThis) [[unlikely]] {
            return Mismatch("an initialized reference", v);
        }
        if (out != nullptr) {
            *out = v;
        }
        return true;
    }
    // Pops null or an array whose elements are of kind elem: a descriptor's
    // letter ('B' takes boolean too, 'L' any reference), 0 for any array.
    [[gnu::always_inline]] bool PopArray(char elem, VType* out = nullptr) {
        VType a;
        if (!Pop(kObject, &a)) {
            return false;
        }
        if (a.tag == kNull ||
            (a.tag == kObject && a.name.size() >= 2 && a.name[0] == '[' &&
             (elem == 0 || a.name[1] == elem || (elem == 'B' && a.name[1] == 'Z') ||
              (elem == 'L' && a.name[1] == '[')))) [[likely]] {
            if (out != nullptr) {
                *out = a;
            }
            return true;
        }
        return NotAnArray(elem, a);
    }
    [[gnu::noinline, gnu::cold]] bool NotAnArray(char elem, const VType& found) {
        // The letters passed in are those of the array instructions, so what is left for the last
        // branch is 'D'.
        const char* kind = elem == 0     ? "an array"
                           : elem == 'L' ? "an array of references"
                           : elem == 'B' ? "an array of byte or boolean"
                           : elem == 'C' ? "an array of char"
                           : elem == 'S' ? "an array of short"
                           : elem == 'I' ? "an array of int"
                           : elem == 'J' ? "an array of long"
                           : elem == 'F' ? "an array of float"
                                         : "an array of double";
        return Mismatch(kind, found);
    }
    // A return instruction against the method's descriptor.
    bool Returns(TypeTag kind) {
        // Until the first return instruction returns_ is kHalf, a kind no return instruction asks
        // for, so that first one goes on to ReturnsFirst and later ones are settled by this
        // comparison.
        if (kind == returns_) [[likely]] {
            return true;
        }
        return ReturnsFirst(kind);
    }
    // The descriptor's return kind, read at the method's first return.
    [[gnu::noinline]] bool ReturnsFirst(TypeTag kind) {
        // Runs once per interpreter: afterwards returns_ holds a real kind, and coming here again
        // means that the kinds differ. For (I)Z the letter is Z, which gives kInt, because the JVM
        // returns a boolean with ireturn.
        if (returns_ == kHalf) {
            const std::size_t close = m_.descriptor.find(')');
            const char r =
                close != std::string::npos && close + 1 < m_.descriptor.size() ? m_.descriptor[close + 1] : 'V';
            switch (r) {
                case 'V': returns_ = kTop; break;
                case 'Z': case 'B': case 'C': case 'S': case 'I': returns_ = kInt; break;
                case 'J': returns_ = kLong; break;
                case 'F': returns_ = kFloat; break;
                case 'D': returns_ = kDouble; break;
                // What remains is 'L' or '[': a class or an array, both returned by areturn.
                default: returns_ = kObject; break;
            }
            if (kind == returns_) {
                return true;
            }
        }
        return WrongReturn();
    }
    [[gnu::noinline, gnu::cold]] bool WrongReturn() {
        // In opcode order from 0xAC, ireturn, to 0xB1, return, so opcode minus 0xAC is the index:
        // areturn is 0xB0 and gives 4.
        static constexpr const char* kReturns[] = {"ireturn", "lreturn", "freturn", "dreturn", "areturn", "return"};
        const std::size_t close = m_.descriptor.find(')');
        const std::string_view r = std::string_view(m_.descriptor).substr(close + 1);
        std::string type;
        switch (r.empty() ? 'V' : r[0]) {
            case 'V': type = "void"; break;
            case 'Z': type = "boolean"; break;
            case 'B': type = "byte"; break;
            case 'C': type = "char"; break;
            case 'S': type = "short"; break;
            case 'I': type = "int"; break;
            case 'J': type = "long"; break;
            case 'F': type = "float"; break;
            case 'D': type = "double"; break;
            // Drops the leading L and the closing semicolon: Ljava/lang/String; has 18 characters,
            // of which the 16 from the second on are the name.
            case 'L': type = std::string(r.substr(1, r.size() >= 2 ? r.size() - 2 : 0)); break;
            default: type = std::string(r); break;
        }
        return Fail(std::string(kReturns[insn_->opcode - 0xAC]) + " in a method that returns " + type);
    }
    void Push(const VType& t) {
        // A long or double takes two slots here, its own type and then kHalf above it. Pop looks
        // for exactly this pair.
        PushSlots(f_->stack, t);
        maxStack = std::max<uint32_t>(maxStack, static_cast<uint32_t>(f_->stack.size()));
    }
    // Pops a value of the kind of expect (any reference for kObject/kNull).
    // Inline for the pop that fits, which is nearly every one; the rest
    // says why in PopRefused.
    [[gnu::always_inline]] bool Pop(TypeTag expect, VType* out = nullptr) {
        // With {int, long, half} on the stack, taking a long leaves {int} and gives out the slot
        // that names the type, not the half. A refused pop removes nothing, so PopRefused can
        // still read what is there.
        auto& s = f_->stack;
        if (expect == kLong || expect == kDouble) {
            if (s.size() >= 2 && s.back().tag == kHalf && s[s.size() - 2].tag == expect) [[likely]] {
                if (out != nullptr) {
                    *out = s[s.size() - 2];
                }
                s.resize(s.size() - 2);
                return true;
            }
            return PopRefused(expect);
        }
        if (!s.empty()) [[likely]] {
            const VType top = s.back();
            // For kObject any reference will do, null and the uninitialized kinds included;
            // callers that may not accept the latter go through PopInit.
            if (expect == kObject ? top.IsRef() : top.tag == expect) [[likely]] {
                if (out != nullptr) {
                    *out = top;
                }
                s.pop_back();
                return true;
            }
        }
        return PopRefused(expect);
    }
    [[gnu::noinline, gnu::cold]] bool PopRefused(TypeTag expect) {
        const auto& s = f_->stack;
        const std::string want = expect == kObject ? "a reference" : TypeText(VType::Of(expect));
        // An empty stack is a failure of another kind than a wrong type. It also has to be ruled
        // out first, since the lines below read the top slot.
        if (s.empty()) {
            return Underflow(want);
        }
        if (expect == kLong || expect == kDouble) {
            // Reports the value rather than its second half: where a long is wanted and {double,
            // half} is on top, the message names the double.
            const VType& found = s.back().tag == kHalf && s.size() >= 2 ? s[s.size() - 2] : s.back();
            return Mismatch(want, found);
        }
        const VType top = s.back();
        return Mismatch(want, top.tag == kHalf && s.size() >= 2 ? s[s.size() - 2] : top);
    }
    // A value of a descriptor's type: a reference must be initialized.
    [[gnu::always_inline]] bool PopType(const VType& t) { return t.IsRef() ? PopInit() : Pop(t.tag); }
    // Pops n slots of any kind (dup, pop, swap...); a long or double is never split.
    bool PopSlots(std::size_t n, std::vector<VType>& out) {
        auto& s = f_->stack;
        // n must be at least 1, because the first slot taken is looked at below. The callers pass
        // 1 or 2.
        if (s.size() < n) {
            return Underflow(std::to_string(n) + " stack slot(s)");
        }
        // Copied lowest slot first, the order in which PushSlotsRaw puts them back. With {long,
        // half} on top, n = 1 gives half at the front and fails, while n = 2 takes the value
        // whole.
        out.assign(s.end() - static_cast<std::ptrdiff_t>(n), s.end());
        // The lowest slot popped must not be the second half of a value whose
        // first half stays.
        if (out.front().tag == kHalf) {
            return Fail("the instruction would split a long or double on the stack");
        }
        s.resize(s.size() - n);
        return true;
    }
    void PushSlotsRaw(const std::vector<VType>& v) {
        // These are slots, not values: the halves are already in v, so they must not go through
        // Push, which would add a second half to each long or double.
        for (const VType& t : v) {
            f_->stack.push_back(t);
        }
        maxStack = std::max<uint32_t>(maxStack, static_cast<uint32_t>(f_->stack.size()));
    }
    // slots is a count and not an index: an access to local 3 needs 4 slots, or 5 when it is a
    // long or double.
    void Touch(uint32_t slots) { maxLocals = std::max(maxLocals, slots); }
    bool Load(uint32_t index, TypeTag tag) {
        auto& l = f_->locals;
        Touch(index + ((tag == kLong || tag == kDouble) ? 2 : 1));
        // Locals past the end of the vector hold nothing usable. A frame need not be as long as
        // max_locals, so a short one is read as if filled up with kTop.
        const VType found = index < l.size() ? l[index] : VType::Of(kTop);
        if (tag == kObject) {
            // A kTop with a name is the mark MergeLocal leaves for a merge that needed an absent
            // class. The failure is reported here, at the load, because a local that nobody reads
            // does no harm. The name begins with '?', which substr drops.
            if (found.tag == kTop && !found.name.empty()) {
                Fail("the type of local " + std::to_string(index) + " needs class " +
                         std::string(found.name.substr(1)) + ", which neither the class nor the JDK has",
                     TypeFault::Merge);
                // Fail has set BadStack, so the more exact code has to be put in after it.
                error.code = Status::MissingClass;
                return false;
            }
            if (!found.IsRef()) {
                return Fail("aload of local " + std::to_string(index) + ", which holds " +
                            TypeText(found));
            }
            Push(found);
            return true;
        }
        // For a long or double the slot after it must be its second half too. The bounds test
        // comes first, so a value in the last slot is refused rather than read past the end.
        if (found.tag != tag ||
            ((tag == kLong || tag == kDouble) && (index + 1 >= l.size() || l[index + 1].tag != kHalf))) {
            return Fail("load of " + TypeText(VType::Of(tag)) + " from local " + std::to_string(index) +
                        ", which holds " + TypeText(found));
        }
        Push(found);
        return true;
    }
    void Store(uint32_t index, const VType& t) {
        auto& l = f_->locals;
        const uint32_t width = t.IsWide() ? 2 : 1;
        Touch(index + width);
        // Counted without comparing the old type with the new. That costs Analyze a join now and
        // then, but no change can be missed.
        ++localsWrites;
        // The vector grows as far as the store needs, and slots jumped over become kTop: storing
        // an int in local 3 of a one-slot frame gives {x, top, top, int}, with x what was there.
        if (l.size() < index + width) {
            l.resize(index + width, VType::Of(kTop));
        }
        l[index] = t;
        if (width == 2) {
            l[index + 1] = VType::Of(kHalf);
        }
        // The store may have cut a long or double that was there before. With {long, half},
        // storing an int in local 1 gives {long, int}, and this turns slot 0 into top, so that no
        // later load takes the broken value.
        Normalize(l);
    }
    bool StoreFrom(uint32_t index, TypeTag tag) {
        VType v;
        if (!Pop(tag, &v)) {
            return false;
        }
        // The type that was popped is stored, not the kind asked for, so astore keeps the class.
        // It may also be an uninitialized reference, as the pop does not refuse those.
        Store(index, v);
        return true;
    }
    bool Invoke(const Instruction& insn, uint8_t op);
    bool Ldc(int index, bool wide);
    bool PutField(const MemberTypes::Member& field);
    // Whether the class itself declares a field of this name and type.
    bool DeclaresField(std::string_view name, std::string_view desc) const {
        for (const TFieldInfo& f : cf_.fields) {
            // Both name and descriptor have to match, since a class file may hold two fields of
            // one name with different types.
            if (PoolUtf8(cf_, HexToInt(f.name_index)) == name && PoolUtf8(cf_, HexToInt(f.descriptor_index)) == desc) {
                return true;
            }
        }
        return false;
    }

    const TClassFile& cf_;
    const MethodFacts& m_;
    const DecodedCode& code_;
    // The references' types when the caller keeps none (made only then: it
    // allocates as it is made, and the verifier makes a stepper per method).
    std::optional<MemberTypes> own_;
    // Read through this pointer in either case, so the code that asks for a member does not need
    // to know who owns the table.
    MemberTypes* types_;  // the caller's, kept for the whole class, or own_
    std::vector<VType>& popped_ = ThreadPoppedSlots().popped;
    std::vector<VType>& poppedBelow_ = ThreadPoppedSlots().below;
    Frame* f_ = nullptr;
    const Instruction* insn_ = nullptr;  // the one being run
    // The stack's slots before it, set only by the instructions that take
    // two values of one kind, whose underflow tells whether one was there.
    uint32_t depth_ = 0;
    // The kind the method's return instructions take, kTop for void; kHalf
    // until the first return asks.
    TypeTag returns_ = kHalf;

    static void*& KeptRoom() {
        // Freed at the thread's end, when the interpreter kept is let go.
        struct Room {
            // Memory of an interpreter that has been destroyed, or null, which operator delete
            // accepts. It is freed without a destructor call for that reason.
            void* p = nullptr;
            ~Room() { ::operator delete(p); }
        };
        thread_local Room room;
        return room.p;
    }
};

// wide tells ldc2_w, which loads two-slot constants, from ldc and ldc_w, which load one-slot ones.
// A constant of the other width breaks out of its case and ends in the failure at the bottom.
bool Interpreter::Ldc(int index, bool wide) {
    const int tag = PoolTag(cf_, index);
    std::string_view name, desc;
    switch (tag) {
        case 3: if (!wide) { Push(VType::Of(kInt)); return true; } break;
        case 4: if (!wide) { Push(VType::Of(kFloat)); return true; } break;
        // The constants' classes, interned once rather than at every ldc.
        case 8: if (!wide) { static const VType t = VType::Obj("java/lang/String"); Push(t); return true; } break;
        case 7: if (!wide) { static const VType t = VType::Obj("java/lang/Class"); Push(t); return true; } break;
        case 16: if (!wide) { static const VType t = VType::Obj("java/lang/invoke/MethodType"); Push(t); return true; } break;
        case 15: if (!wide) { static const VType t = VType::Obj("java/lang/invoke/MethodHandle"); Push(t); return true; } break;
        case 5: if (wide) { Push(VType::Of(kLong)); return true; } break;
        case 6: if (wide) { Push(VType::Of(kDouble)); return true; } break;
        // A dynamically computed constant has the type its descriptor names, which must agree in
        // width with the instruction: one of descriptor J loads with ldc2_w and is refused by ldc.
        case 17: {
            VType t;
            std::size_t pos = 0;
            if (NameAndType(cf_, index, name, desc) && ParseFieldType(desc, pos, t) &&
                t.IsWide() == wide) {
                Push(t);
                return true;
            }
            break;
        }
        default: break;
    }
    return Fail("ldc of constant " + std::to_string(index) + ", which it cannot load");
}

// Takes the arguments and then the receiver off, turns the receiver into an initialized object
// when <init> is called, and pushes the result. The order is the stack's own: the last argument is
// on top and the receiver lies under them all.
bool Interpreter::Invoke(const Instruction& insn, uint8_t op) {
    const int index = U2(code_.bytes, insn.offset + 1);
    const MemberTypes::Member* m = types_->At(index);
    if (m == nullptr || !m->isMethod) {
        // At gives null both for a constant of the wrong kind and for a descriptor that does not
        // parse. The entry is read once more to say which of the two it was.
        std::string_view name, desc;
        if (!NameAndType(cf_, index, name, desc) || desc[0] != '(') {
            return Fail("the call names constant " + std::to_string(index) +
                        ", which is not a method reference");
        }
        return Fail("malformed method descriptor " + std::string(desc));
    }
    const std::string_view name = m->name;
    const bool init = op == kInvokespecial && name == "<init>";
    // Names that begin with '<' are special methods. <init> passes when invokespecial calls it,
    // while <clinit> and an <init> called in any other way stop here.
    if (!init && !name.empty() && name[0] == '<') [[unlikely]] {
        return Fail("a call of " + std::string(name) + ", which only invokespecial of <init> may call");
    }
    // Backwards, because the last argument is on top: for (IJ)V the long comes off first and then
    // the int.
    for (auto it = m->args.rbegin(); it != m->args.rend(); ++it) {
        if (!PopType(*it)) {
            return false;
        }
    }
    // A static or dynamic call has no receiver on the stack, so popping one would take a value
    // that belongs to the code around the call.
    if (op != kInvokestatic && op != kInvokedynamic) {
        VType receiver;
        if (!init) {
            if (!PopInit()) {
                return false;
            }
        } else if (!Pop(kObject, &receiver)) {
            return false;
        }
        if (init) {
            VType done;
            // An uninitialized this is known by its type alone. The object of a new instruction is
            // known by that instruction's offset, which leads to the class that was made.
            if (receiver.tag == kUninitThis) {
                // A constructor goes on to its own class's or its superclass's.
                const std::string_view super = PoolClassName(cf_, HexToInt(cf_.super_class));
                if (m->owner != m_.className && m->owner != super) {
                    return Fail("invokespecial of " + std::string(m->owner) +
                                ".<init> on uninitializedThis, which only " + m_.className +
                                ".<init> or " + std::string(super) + ".<init> may initialize");
                }
                done = VType::Obj(m_.className);
                // From here on the method may return. The return instruction in Execute looks at
                // this flag and not at the slots.
                f_->thisUninit = false;
            } else if (receiver.tag == kUninit) {
                const uint32_t n = receiver.offset;
                // The offset must be the start of an instruction, since At is negative elsewhere,
                // and that instruction must be a new: the class is read from its operand just
                // below.
                if (code_.At(n) < 0 || code_.bytes[n] != kNew) {
                    return Fail("uninitialized(" + std::to_string(n) + ") does not name a new instruction");
                }
                const std::string_view made = PoolClassName(cf_, U2(code_.bytes, n + 1));
                if (m->owner != made) {
                    return Fail("invokespecial of " + std::string(m->owner) + ".<init> on uninitialized(" +
                                std::to_string(n) + "), which new made of class " + std::string(made));
                }
                done = VType::Obj(made);
            } else {
                return Fail("<init> is called on " + TypeText(receiver) + ", which is already initialized");
            }
            // The object may be held in several places: after new and dup, invokespecial takes one
            // copy and the other stays on the stack. Every copy has to change type together, or
            // the one left would still count as uninitialized.
            for (VType& t : f_->locals) {
                if (t == receiver) {
                    t = done;
                    // This changes locals without a Store, so it has to be counted as well.
                    // Otherwise Analyze could take the frame for the one that last went to a
                    // handler and skip the join.
                    ++localsWrites;
                }
            }
            for (VType& t : f_->stack) {
                if (t == receiver) {
                    t = done;
                }
            }
        }
    }
    if (!m->isVoid) {
        Push(m->type);
    }
    return true;
}

bool Interpreter::PutField(const MemberTypes::Member& field) {
    // The value lies above the object, so it comes off first.
    if (!PopType(field.type)) {
        return false;
    }
    VType object;
    if (!Pop(kObject, &object)) {
        return false;
    }
    // A constructor may set its own class's fields before super() (javac
    // stores an inner class's outer instance so).
    if (object.tag == kUninitThis && field.owner == m_.className && DeclaresField(field.name, field.desc)) {
        return true;
    }
    // An uninitialized this also ends here when the field is not one the class itself declares,
    // such as one it inherits: until super() has run, that is refused.
    if (object.tag == kUninit || object.tag == kUninitThis) {
        return Mismatch("an initialized reference", object);
    }
    return true;
}

// Applies one instruction to f in place. For a jump it takes off the operands and no more:
// following the targets is left to Analyze, which passes f on to them after this returns. Ranges
// of opcodes with a regular layout are handled by arithmetic between the two switches.
bool Interpreter::Execute(const Instruction& insn, Frame& f) {
    f_ = &f;
    insn_ = &insn;
    const auto& b = code_.bytes;
    const uint32_t o = insn.offset;
    const uint8_t op = insn.opcode;
    // After a wide prefix the opcode is at o + 1 and a two-byte index follows it. For the bytes C4
    // 15 01 2C, a wide iload, the index is 0x012C, which is 300.
    auto localIndex = [&]() -> uint32_t { return insn.wide ? U2(b, o + 2) : b[o + 1]; };
    // int, long, float, double: the order in which the JVM lays out each group of typed arithmetic
    // opcodes.
    static constexpr TypeTag kKinds[4] = {kInt, kLong, kFloat, kDouble};
    std::vector<VType>& v = popped_;
    switch (op) {
        case 0x00: return true;
        case 0x01: Push(VType::Of(kNull)); return true;
        case 0x02: case 0x03: case 0x04: case 0x05: case 0x06: case 0x07: case 0x08:
        case 0x10: case 0x11: Push(VType::Of(kInt)); return true;
        case 0x09: case 0x0A: Push(VType::Of(kLong)); return true;
        case 0x0B: case 0x0C: case 0x0D: Push(VType::Of(kFloat)); return true;
        case 0x0E: case 0x0F: Push(VType::Of(kDouble)); return true;
        // ldc has a one-byte index, while ldc_w and ldc2_w have two bytes. Apart from this ldc and
        // ldc_w are the same.
        case 0x12: return Ldc(b[o + 1], false);
        case 0x13: return Ldc(U2(b, o + 1), false);
        case 0x14: return Ldc(U2(b, o + 1), true);
        case 0x15: return Load(localIndex(), kInt);
        case 0x16: return Load(localIndex(), kLong);
        case 0x17: return Load(localIndex(), kFloat);
        case 0x18: return Load(localIndex(), kDouble);
        case 0x19: return Load(localIndex(), kObject);
        // The short forms carry the index in the opcode: iload_2 is 0x1C, and 0x1C minus 0x1A is
        // 2. The other groups of four below count from their own first opcode.
        case 0x1A: case 0x1B: case 0x1C: case 0x1D: return Load(op - 0x1A, kInt);
        case 0x1E: case 0x1F: case 0x20: case 0x21: return Load(op - 0x1E, kLong);
        case 0x22: case 0x23: case 0x24: case 0x25: return Load(op - 0x22, kFloat);
        case 0x26: case 0x27: case 0x28: case 0x29: return Load(op - 0x26, kDouble);
        case 0x2A: case 0x2B: case 0x2C: case 0x2D: return Load(op - 0x2A, kObject);
        case 0x2E: case 0x2F: case 0x30: case 0x31: case 0x33: case 0x34: case 0x35: {
            // Indexed by op minus 0x2E. Entry 4, 'L', stands for aaload, which has a case of its
            // own, but it must be there for the later entries to line up: baload is 0x33 and takes
            // entry 5, 'B'.
            static constexpr char kElements[] = {'I', 'J', 'F', 'D', 'L', 'B', 'C', 'S'};
            if (!Pop(kInt) || !PopArray(kElements[op - 0x2E])) {
                return false;
            }
            // Elements of type byte, boolean, char and short arrive on the stack as int.
            Push(VType::Of(op == 0x2F ? kLong : op == 0x30 ? kFloat : op == 0x31 ? kDouble : kInt));
            return true;
        }
        case 0x32: {  // aaload: the array's element type
            VType array;
            if (!Pop(kInt) || !PopArray('L', &array)) {
                return false;
            }
            // An array that is null has no element type to read. Null goes on instead and fits
            // wherever a reference is wanted.
            if (array.tag == kNull) {
                Push(VType::Of(kNull));
                return true;
            }
            std::size_t pos = 1;
            VType element;
            if (!ParseFieldType(array.name, pos, element) || element.tag != kObject) {
                return Fail("aaload from " + TypeText(array) + ", which is not an array of references");
            }
            Push(element);
            return true;
        }
        case 0x36: return StoreFrom(localIndex(), kInt);
        case 0x37: return StoreFrom(localIndex(), kLong);
        case 0x38: return StoreFrom(localIndex(), kFloat);
        case 0x39: return StoreFrom(localIndex(), kDouble);
        case 0x3A: return StoreFrom(localIndex(), kObject);
        case 0x3B: case 0x3C: case 0x3D: case 0x3E: return StoreFrom(op - 0x3B, kInt);
        case 0x3F: case 0x40: case 0x41: case 0x42: return StoreFrom(op - 0x3F, kLong);
        case 0x43: case 0x44: case 0x45: case 0x46: return StoreFrom(op - 0x43, kFloat);
        case 0x47: case 0x48: case 0x49: case 0x4A: return StoreFrom(op - 0x47, kDouble);
        case 0x4B: case 0x4C: case 0x4D: case 0x4E: return StoreFrom(op - 0x4B, kObject);
        case 0x4F: case 0x50: case 0x51: case 0x52: case 0x53: case 0x54: case 0x55: case 0x56: {
            static constexpr char kElements[] = {'I', 'J', 'F', 'D', 'L', 'B', 'C', 'S'};
            if (op == 0x53) {  // aastore: the JVM checks the element's class as it runs
                return PopInit() && Pop(kInt) && PopArray('L');
            }
            const TypeTag value = op == 0x50 ? kLong : op == 0x51 ? kFloat : op == 0x52 ? kDouble : kInt;
            // Taken off from the top: the value, the index, the array.
            return Pop(value) && Pop(kInt) && PopArray(kElements[op - 0x4F]);
        }
        case 0x57: return PopSlots(1, v);
        // Two slots, which may be one long or double, or two values of one slot each. PopSlots
        // refuses a cut through the middle.
        case 0x58: return PopSlots(2, v);
        case 0x59: {  // dup
            if (!PopSlots(1, v)) return false;
            PushSlotsRaw(v); PushSlotsRaw(v); return true;
        }
        case 0x5A: {  // dup_x1
            // w takes what lies under the top value. With {a, b} on the stack v is {b} and w is
            // {a}, and pushing v, w, v gives {b, a, b}.
            std::vector<VType>& w = poppedBelow_;
            if (!PopSlots(1, v) || !PopSlots(1, w)) return false;
            PushSlotsRaw(v); PushSlotsRaw(w); PushSlotsRaw(v); return true;
        }
        case 0x5B: {  // dup_x2
            // The two slots beneath may be a single long: {long, half, int} becomes {int, long,
            // half, int}.
            std::vector<VType>& w = poppedBelow_;
            if (!PopSlots(1, v) || !PopSlots(2, w)) return false;
            PushSlotsRaw(v); PushSlotsRaw(w); PushSlotsRaw(v); return true;
        }
        case 0x5C: {  // dup2
            if (!PopSlots(2, v)) return false;
            PushSlotsRaw(v); PushSlotsRaw(v); return true;
        }
        case 0x5D: {  // dup2_x1
            // v is the pair on top, w the one slot under it: {int, long, half} becomes {long,
            // half, int, long, half}. A long under the pair would be cut, so it is refused.
            std::vector<VType>& w = poppedBelow_;
            if (!PopSlots(2, v) || !PopSlots(1, w)) return false;
            PushSlotsRaw(v); PushSlotsRaw(w); PushSlotsRaw(v); return true;
        }
        case 0x5E: {  // dup2_x2
            // Each pair may be one wide value or two narrow ones: with a long under a double the
            // result is double, long, double.
            std::vector<VType>& w = poppedBelow_;
            if (!PopSlots(2, v) || !PopSlots(2, w)) return false;
            PushSlotsRaw(v); PushSlotsRaw(w); PushSlotsRaw(v); return true;
        }
        case 0x5F: {  // swap
            std::vector<VType>& w = poppedBelow_;
            // Both must be one-slot values. With a long on top the first PopSlots finds its second
            // half and fails.
            if (!PopSlots(1, v) || !PopSlots(1, w)) return false;
            PushSlotsRaw(v); PushSlotsRaw(w); return true;
        }
        default: break;
    }
    if (op >= 0x60 && op <= 0x73) {  // add, sub, mul, div, rem
        // Noted before the first pop, so that a failure of the second one can still tell how many
        // slots there were at the start.
        depth_ = static_cast<uint32_t>(f.stack.size());
        // Each operation has four opcodes in a row, one for each kind: dmul is 0x6B, 0x6B minus
        // 0x60 is 11, and 11 % 4 is 3, which is kDouble.
        const TypeTag t = kKinds[(op - 0x60) % 4];
        if (!Pop(t) || !Pop(t)) return false;
        Push(VType::Of(t));
        return true;
    }
    if (op >= 0x74 && op <= 0x77) {  // neg
        const TypeTag t = kKinds[op - 0x74];
        if (!Pop(t)) return false;
        Push(VType::Of(t));
        return true;
    }
    if (op >= 0x78 && op <= 0x7D) {  // shifts: the count is an int
        depth_ = static_cast<uint32_t>(f.stack.size());
        // Even opcodes shift an int and odd ones a long: ishl is 0x78, lshl 0x79. The count on top
        // is an int in both cases, so the two pops ask for different kinds.
        const TypeTag t = (op % 2) == 0 ? kInt : kLong;
        if (!Pop(kInt) || !Pop(t)) return false;
        Push(VType::Of(t));
        return true;
    }
    if (op >= 0x7E && op <= 0x83) {  // and, or, xor
        depth_ = static_cast<uint32_t>(f.stack.size());
        // Again even for int and odd for long, as with iand 0x7E and land 0x7F. Here both operands
        // have the same kind, unlike in the shifts.
        const TypeTag t = (op % 2) == 0 ? kInt : kLong;
        if (!Pop(t) || !Pop(t)) return false;
        Push(VType::Of(t));
        return true;
    }
    switch (op) {
        case 0x84: {
            const uint32_t index = localIndex();
            Touch(index + 1);
            // iinc changes a value but no type, so it is checked and the frame stays as it is,
            // with nothing added to localsWrites.
            if (index >= f.locals.size() || f.locals[index].tag != kInt) {
                return Fail("iinc of local " + std::to_string(index) + ", which holds " +
                            TypeText(index < f.locals.size() ? f.locals[index] : VType::Of(kTop)));
            }
            return true;
        }
        case 0x85: case 0x86: case 0x87: case 0x88: case 0x89: case 0x8A: case 0x8B: case 0x8C:
        case 0x8D: case 0x8E: case 0x8F: case 0x90: {
            // Both tables are indexed by op minus 0x85. l2i is 0x88, so entry 3 counts: it takes
            // kLong off and puts kInt on.
            static constexpr TypeTag kFrom[] = {kInt, kInt, kInt, kLong, kLong, kLong,
                                                kFloat, kFloat, kFloat, kDouble, kDouble, kDouble};
            static constexpr TypeTag kTo[] = {kLong, kFloat, kDouble, kInt, kFloat, kDouble,
                                              kInt, kLong, kDouble, kInt, kLong, kFloat};
            if (!Pop(kFrom[op - 0x85])) return false;
            Push(VType::Of(kTo[op - 0x85]));
            return true;
        }
        // i2b, i2c and i2s narrow the value, yet the result is still an int to the type checker.
        case 0x91: case 0x92: case 0x93:
            if (!Pop(kInt)) return false;
            Push(VType::Of(kInt));
            return true;
        case 0x94: case 0x95: case 0x96: case 0x97: case 0x98: {
            depth_ = static_cast<uint32_t>(f.stack.size());
            // 0x94 is lcmp, 0x95 and 0x96 compare floats, and 0x97 and 0x98 doubles. The result is
            // an int in each case.
            const TypeTag t = op == 0x94 ? kLong : op <= 0x96 ? kFloat : kDouble;
            if (!Pop(t) || !Pop(t)) return false;
            Push(VType::Of(kInt));
            return true;
        }
        case 0x99: case 0x9A: case 0x9B: case 0x9C: case 0x9D: case 0x9E: return Pop(kInt);
        case 0x9F: case 0xA0: case 0xA1: case 0xA2: case 0xA3: case 0xA4:
            depth_ = static_cast<uint32_t>(f.stack.size());
            return Pop(kInt) && Pop(kInt);
        case 0xA5: case 0xA6:
            depth_ = static_cast<uint32_t>(f.stack.size());
            // Comparing references does not need them initialized, so this uses Pop and not
            // PopInit.
            return Pop(kObject) && Pop(kObject);
        case 0xA7: case 0xC8: return true;
        case 0xA8: case 0xA9: case 0xC9:
            // These are refused for every class version; the version only decides the wording. The
            // separate fault kind lets a caller tell them from an ordinary type error.
            return Fail(HexToUInt(cf_.major_version) >= 51 ? "jsr and ret have no place in a class of version 51 or later"
                                     : "jsr and ret, which only the JVM's old verifier types",
                        TypeFault::Subroutine);
        case 0xAA: case 0xAB: return Pop(kInt);
        // The value is taken off before the descriptor is asked, so an empty stack or a wrong
        // operand is reported ahead of a wrong return kind.
        case 0xAC: return Pop(kInt) && Returns(kInt);
        case 0xAD: return Pop(kLong) && Returns(kLong);
        case 0xAE: return Pop(kFloat) && Returns(kFloat);
        case 0xAF: return Pop(kDouble) && Returns(kDouble);
        case 0xB0: return PopInit() && Returns(kObject);
        case 0xB1:
            if (!Returns(kTop)) return false;
            // The flag is cleared by Invoke when super() or this() has run. It is set if any path
            // that joins here came without such a call, so one careless path is enough to fail.
            if (f.thisUninit && m_.name == "<init>") {
                return Fail("the constructor returns before it calls super() or this()");
            }
            return true;
        case 0xB2: case 0xB3: case 0xB4: case 0xB5: {
            const int index = U2(b, o + 1);
            const MemberTypes::Member* field = types_->At(index);
            if (field == nullptr || field->isMethod) {
                return Fail("the field access names constant " + std::to_string(index) +
                            ", which is not a field reference");
            }
            const VType t = field->type;
            // The static forms have no object on the stack, so they end here, and getfield and
            // putfield go on below.
            if (op == 0xB2) { Push(t); return true; }
            if (op == 0xB3) { return PopType(t); }
            if (op == 0xB4) {
                if (!PopInit()) return false;
                Push(t);
                return true;
            }
            return PutField(*field);
        }
        case 0xB6: case 0xB7: case 0xB8: case 0xB9: case 0xBA: return Invoke(insn, op);
        case 0xBB: {
            const std::string_view name = PoolClassName(cf_, U2(b, o + 1));
            if (name.empty()) return Fail("new names no class");
            if (name[0] == '[') {
                return Fail("new of the array class " + std::string(name) +
                            ", which only newarray, anewarray and multianewarray make");
            }
            // The type carries the offset of this instruction. Invoke uses it later to find the
            // class, and the same offset goes into the StackMapTable.
            Push(VType{kUninit, o, {}});
            return true;
        }
        case 0xBC: {
            // Indexed by the element type code minus 4, the JVM's lowest one: int is 10 and gives
            // entry 6, [I. The range test must come before the lookup.
            static constexpr const char* kArrays[] = {"[Z", "[C", "[F", "[D", "[B", "[S", "[I", "[J"};
            const uint8_t atype = b[o + 1];
            if (atype < 4 || atype > 11) {
                return Fail("newarray of unknown element type " + std::to_string(atype));
            }
            if (!Pop(kInt)) return false;
            Push(VType::Obj(kArrays[atype - 4]));
            return true;
        }
        case 0xBD: {
            const std::string_view name = PoolClassName(cf_, U2(b, o + 1));
            if (name.empty()) return Fail("anewarray names no class");
            if (!Pop(kInt)) return false;
            std::string array(name[0] == '[' ? "[" : "[L");
            array.append(name);
            if (name[0] != '[') {
                array.push_back(';');
            }
            Push(VType::Obj(array));
            return true;
        }
        case 0xBE: {
            // 0 asks for an array of any element type, since its length does not depend on that.
            if (!PopArray(0)) return false;
            Push(VType::Of(kInt));
            return true;
        }
        case 0xBF: return PopInit();
        case 0xC0: {
            const std::string_view name = PoolClassName(cf_, U2(b, o + 1));
            if (name.empty()) return Fail("checkcast names no class");
            if (!PopInit()) return false;
            // The result is the class named, whatever was on the stack before: null that goes
            // through a cast is from then on typed as that class.
            Push(VType::Obj(name));
            return true;
        }
        case 0xC1: {
            if (!PopInit()) return false;
            Push(VType::Of(kInt));
            return true;
        }
        // Plain Pop, as entering or leaving a monitor does not need an initialized object.
        case 0xC2: case 0xC3: return Pop(kObject);
        case 0xC5: {
            const std::string_view name = PoolClassName(cf_, U2(b, o + 1));
            if (name.empty()) return Fail("multianewarray names no class");
            // The number of leading '[' characters. min covers a name made of nothing else, for
            // which the search finds no end and would return npos.
            const std::size_t dims = std::min(name.find_first_not_of('['), name.size());
            if (b[o + 3] == 0 || dims < b[o + 3]) {
                return Fail("multianewarray of " + std::to_string(b[o + 3]) + " dimension(s) of " +
                            std::string(name) + ", which has " + std::to_string(dims));
            }
            for (int k = 0; k < b[o + 3]; ++k) {
                if (!Pop(kInt)) return false;
            }
            Push(VType::Obj(name));
            return true;
        }
        case 0xC6: case 0xC7: return Pop(kObject);
        default: break;
    }
    return Fail("no JVM instruction has opcode " + IntToHexText(op, 2));
}

namespace {

// Joins an incoming frame into a frame point's, with the old frame's types
// taken wherever everything incoming fits them.
// Frames that finished analyses gave back, for the next ones to fill: an
// analysis keeps a frame for every instruction it reaches.
struct Spares {
    std::vector<Frame> frames;
    std::size_t bytes = 0;  // of their vectors' room
    // The last analysis's per-instruction vectors and first frame, emptied.
    std::vector<std::optional<Frame>> in;
    std::vector<uint8_t> reached, needsFrame;
    Frame initial;
};
// Instructions of the largest method whose per-instruction vectors are kept.
constexpr std::size_t kSpareInstructionsMax = 1 << 12;

// What last flowed into a handler: on which walk, after how many changes
// of the locals, onto which state of the handler's frame.
struct HandlerFlow {
    uint64_t walk = 0;
    uint64_t writes = 0;
    uint32_t changes = 0;
    bool thisUninit = false;
};

// An analysis's own vectors, for one analysis at a time on each thread: kept
// from method to method so that their room stays.
struct AnalyzeScratch {
    // The handlers covering each instruction: those of instruction i are
    // covering[coverFrom[i]] up to covering[coverFrom[i + 1]], in the table's order.
    std::vector<uint32_t> coverFrom, covering;
    // keep marks instructions whose frame the caller wants although no join lies there. queued
    // marks those already on the work list, so that none is on it twice.
    std::vector<uint8_t> keep, queued;
    std::vector<uint32_t> localsAt;
    std::vector<std::size_t> work;
    // handlerAt is per handler and holds an instruction's index, not its offset. changes is per
    // instruction and counts how often its stored frame was replaced.
    std::vector<uint32_t> handlerAt, changes;
    std::vector<VType> caught;
    std::vector<HandlerFlow> lastFlow;
    Frame f, hf;
};
AnalyzeScratch& ThreadAnalyzeScratch() {
    thread_local AnalyzeScratch scratch;
    return scratch;
}

Spares& SpareFrames() {
    thread_local Spares spares;
    return spares;
}

std::size_t RoomOf(const Frame& f) {
    // Measured by capacity and not size, since the memory a kept frame holds on to is what the
    // budget is about.
    return (f.locals.capacity() + f.stack.capacity()) * sizeof(VType);
}

// Gives a frame whose contents are left over from earlier use. The callers assign a whole frame to
// it at once, and gain the room of its vectors.
Frame TakeSpareFrame() {
    Spares& spares = SpareFrames();
    if (spares.frames.empty()) {
        return {};
    }
    Frame f = std::move(spares.frames.back());
    spares.frames.pop_back();
    // The subtraction is capped, so the unsigned count stops at zero instead of wrapping round to
    // a huge number.
    spares.bytes -= std::min(spares.bytes, RoomOf(f));
    return f;
}

// Merges the states that arrive at one place. The two parts differ in strictness: locals that
// disagree become kTop and matter only if loaded later, while stack slots that disagree without a
// common type are an error, as is a difference in height.
class Joiner {
public:
    // lenient: only sizes matter (no frames are written), so an unknown
    // class merges to java/lang/Object.
    Joiner(const MethodFacts& m, Hierarchy& h, bool lenient) : m_(m), h_(h), lenient_(lenient) {}
    Status error;
    TypeFault fault;  // error in fields

    // Merges in into cur (empty on the first arrival); false on a failure.
    bool Join(std::optional<Frame>& cur, const Frame& in, const Frame* hint, uint32_t at, bool& changed) {
        // The same state again (a loop's back edge, mostly): nothing to do,
        // since a hint was applied when it first came.
        if (cur && *cur == in) {
            changed = false;
            return true;
        }
        if (!cur) {
            // The first arrival: the frame point's own frame, from the spares.
            cur.emplace(TakeSpareFrame());
            *cur = in;
            // The hint is a frame known for this offset beforehand. It is applied on the first
            // arrival too, which is what lets an equal state return early above.
            if (hint != nullptr) {
                ApplyHint(*cur, *hint);
            }
            changed = true;
            return true;
        }
        // Built in a frame kept from join to join, which trades its room with
        // the one it replaces: joins come by the thousand and each would
        // otherwise make two vectors.
        Frame& next = next_;
        {
            // The merge works on a copy, so cur still holds its old state if something fails half
            // way.
            next = *cur;
            // this is uninitialized here when it is on any path here.
            next.thisUninit = next.thisUninit || in.thisUninit;
            if (next.stack.size() != in.stack.size()) {
                return Fail(Status::BadStack, at,
                            "the stack holds " + std::to_string(next.stack.size()) +
                                " slot(s) on one path and " + std::to_string(in.stack.size()) +
                                " on another");
            }
            if (next.locals.size() < in.locals.size()) {
                // The shorter side counts as filled up with kTop, so slots that one path never
                // wrote merge to kTop.
                next.locals.resize(in.locals.size(), VType::Of(kTop));
            }
            for (std::size_t k = 0; k < next.locals.size(); ++k) {
                const VType& x = k < in.locals.size() ? in.locals[k] : VType::Of(kTop);
                if (!(next.locals[k] == x)) {
                    next.locals[k] = MergeLocal(next.locals[k], x);
                }
            }
            // Slots were merged one by one, which can break a pair: {long, half} with {long, int}
            // gives {long, top}, and this makes the first slot top as well.
            Normalize(next.locals);
            for (std::size_t k = 0; k < next.stack.size(); ++k) {
                const VType& x = in.stack[k];
                if (next.stack[k] == x) {
                    continue;
                }
                std::optional<VType> merged;
                // Null and class types have a common supertype to look for. Any other two kinds
                // that differ leave merged empty and go to the second test below.
                if ((next.stack[k].tag == kNull || next.stack[k].tag == kObject) &&
                    (x.tag == kNull || x.tag == kObject)) {
                    merged = h_.Merge(next.stack[k], x);
                    if (!merged && lenient_) {
                        merged = VType::Obj("java/lang/Object");
                    }
                    // The hint can save a merge whose class is absent, if both sides fit the type
                    // it has in this slot. merged then stays empty, and ApplyHint may put the
                    // hint's type in at the end.
                    if (!merged && !(hint && Fits(*hint, k, x, next.stack[k]))) {
                        return Fail(Status::MissingClass, at,
                                    "merging " + TypeText(next.stack[k]) + " and " + TypeText(x) +
                                        " on the stack needs class " + h_.Missing() +
                                        ", which neither the class nor the JDK has");
                    }
                }
                // Kinds with no common type, such as int and float, fail here. A slot that passed
                // above on the strength of the hint meets the same test again and passes.
                if (!merged && !(hint && Fits(*hint, k, x, next.stack[k]))) {
                    return Fail(Status::BadStack, at,
                                "stack slot " + std::to_string(k) + " holds " + TypeText(next.stack[k]) +
                                    " on one path and " + TypeText(x) + " on another");
                }
                if (merged) {
                    next.stack[k] = *merged;
                }
            }
        }
        if (hint != nullptr) {
            ApplyHint(next, *hint);
        }
        // Compared after the hint has been applied. If the hint turns the merged type back into
        // the one already stored, nothing has changed and the place is not walked again.
        changed = !(*cur == next);
        if (changed) {
            std::swap(*cur, next);
        }
        return true;
    }

private:
    // Kept by the thread from method to method, so that its room stays.
    Frame& next_ = ThreadJoinFrame();
    static Frame& ThreadJoinFrame() {
        thread_local Frame next;
        return next;
    }
    bool Fail(Status::Code code, uint32_t at, std::string text) {
        error = Status::Fail(code, "method " + m_.Label() + ", offset " + std::to_string(at) + ": " + text);
        error.offset = at;
        error.what = m_.Label();
        // Started afresh, so that no field of an earlier failure remains beside the ones set here.
        fault = TypeFault{};
        fault.kind = TypeFault::Merge;
        fault.offset = at;
        fault.text = std::move(text);
        return false;
    }
    bool Fits(const Frame& hint, std::size_t k, const VType& a, const VType& b) {
        // Both sides must be assignable to the hint's type, or not known to be otherwise. A kTop
        // in the hint says nothing about the slot and does not count.
        return hint.stack.size() > k && hint.stack[k].tag != kTop &&
               h_.AssignableOrUnknown(a, hint.stack[k]) && h_.AssignableOrUnknown(b, hint.stack[k]);
    }
    VType MergeLocal(const VType& a, const VType& b) {
        if ((a.tag == kNull || a.tag == kObject) && (b.tag == kNull || b.tag == kObject)) {
            if (std::optional<VType> merged = h_.Merge(a, b)) {
                return *merged;
            }
            // Unknown until a load needs it: the load then names the class.
            VType unknown = VType::Of(kTop);
            // A kTop with a name, such as ?p/Q for an absent class p/Q. Interpreter::Load and
            // FitSlot know it by the '?' and cut that off to name the class.
            unknown.name = Intern("?" + h_.Missing());
            return unknown;
        }
        // Still a reference whose class is unknown, whichever side is.
        const bool unknownA = a.tag == kTop && !a.name.empty(), unknownB = b.tag == kTop && !b.name.empty();
        // The mark survives a merge with another reference. Merged with an int it is lost and
        // plain kTop remains, because no class could make that slot loadable.
        if (unknownA && (b.IsRef() || unknownB)) {
            return a;
        }
        if (unknownB && a.IsRef()) {
            return b;
        }
        return VType::Of(kTop);
    }
    void ApplyHint(Frame& f, const Frame& hint) {
        // Replaces an inferred class by the hint's where that is assignable: Integer inferred and
        // Number in the hint gives Number. Only class types in the hint have this effect, and
        // slots that one side lacks are left alone.
        for (std::size_t k = 0; k < f.locals.size() && k < hint.locals.size(); ++k) {
            const VType& want = hint.locals[k];
            VType& have = f.locals[k];
            // A merge that needed an unknown class takes the compiler's type.
            const bool unknown = have.tag == kTop && !have.name.empty();
            if (want.tag == kObject &&
                (unknown || ((have.tag == kObject || have.tag == kNull) && h_.AssignableOrUnknown(have, want)))) {
                have = want;
            }
        }
        // With different heights the slots do not correspond, so the hint's stack is passed over
        // as a whole.
        if (hint.stack.size() == f.stack.size()) {
            for (std::size_t k = 0; k < f.stack.size(); ++k) {
                const VType& want = hint.stack[k];
                if (want.tag == kObject && (f.stack[k].tag == kObject || f.stack[k].tag == kNull) &&
                    h_.AssignableOrUnknown(f.stack[k], want)) {
                    f.stack[k] = want;
                }
            }
        }
    }

    const MethodFacts& m_;
    Hierarchy& h_;
    bool lenient_;
};

}  // namespace

// Gives an empty view when the index has no entry or the entry is not a Utf8 constant. The view
// may point into the entry itself, so it must not be used after the pool has been changed.
std::string_view PoolUtf8(const TClassFile& cf, int index) {
    const TConstPool* e = ConstEntry(cf, index);
    if (e == nullptr || ConstTagValue(e->tag) != 1) {
        return {};
    }
    // The pool's texts are made once a class is loaded; a class fresh from
    // the reader has none yet.
    if (!e->display_text.empty() || e->hex_data.empty()) {
        // Also the way out for a constant without bytes, whose text really is empty and needs no
        // decoding.
        return e->display_text;
    }
    return Intern(HexToChars(e->hex_data));
}

// Array classes come back in descriptor form, such as [I, and ordinary ones as java/lang/String. A
// wrong index gives an empty view, which callers test for before they look at the first character.
std::string_view PoolClassName(const TClassFile& cf, int index) {
    const TConstPool* e = ConstEntry(cf, index);
    if (e == nullptr || ConstTagValue(e->tag) != 7) {
        return {};
    }
    return PoolUtf8(cf, HexToInt(e->name_index));
}

Result<Frame> InitialFrame(const MethodFacts& m) {
    Frame f;
    if (Status s = InitialFrameInto(m, f); !s) {
        return s;
    }
    return f;
}

Status InitialFrameInto(const MethodFacts& m, Frame& f) {
    // Cleared and not replaced, so that a frame handed over from an earlier method keeps its room.
    f.locals.clear();
    f.stack.clear();
    // Every constructor starts with an uninitialized this, except that of java/lang/Object, which
    // has no superclass constructor to call.
    f.thisUninit = !m.isStatic && m.name == "<init>" && m.className != "java/lang/Object";
    if (!m.isStatic) {
        // Local 0 is this and the arguments follow. For an instance method of class p/Q with
        // descriptor (IJ)V the locals are {p/Q, int, long, half}.
        f.locals.push_back(f.thisUninit ? VType::Of(kUninitThis) : VType::Obj(m.className));
    }
    std::size_t pos = 1;
    if (m.descriptor.empty() || m.descriptor[0] != '(') {
        return Status::Fail(Status::BadText, "malformed method descriptor " + m.descriptor);
    }
    while (pos < m.descriptor.size() && m.descriptor[pos] != ')') {
        VType t;
        // Moves pos past the type it reads, so the next turn begins at the next argument or at the
        // closing parenthesis.
        if (!ParseFieldType(m.descriptor, pos, t)) {
            return Status::Fail(Status::BadText, "malformed method descriptor " + m.descriptor);
        }
        PushSlots(f.locals, t);
    }
    return {};
}

// Takes an analysis the caller is done with: its frames and vectors are moved out. An analysis
// that is not passed here just frees its memory as usual.
void RecycleFrames(Analysis&& a) {
    // Bounded, and only small frames kept, so that little outlives a large
    // method: its memory goes back to the system before the next class.
    constexpr std::size_t kBudget = 1 << 20;
    constexpr std::size_t kLargestKept = 32 * sizeof(VType);
    Spares& spares = SpareFrames();
    for (std::optional<Frame>& f : a.in) {
        if (!f) {
            continue;
        }
        const std::size_t room = RoomOf(*f);
        // One large frame is passed over and the loop goes on, while a full budget ends it. Frames
        // not taken are destroyed by the clear below.
        if (room > kLargestKept) {
            continue;
        }
        if (spares.bytes + room > kBudget) {
            break;
        }
        spares.bytes += room;
        spares.frames.push_back(std::move(*f));
    }
    // Empties the vector but leaves its capacity, which is what the next line measures.
    a.in.clear();
    // The per-instruction vectors for the next analysis, unless a large
    // method made them large: then the analysis's own go back too.
    const bool large = a.in.capacity() > kSpareInstructionsMax;
    if (!large) {
        spares.in = std::move(a.in);
        spares.reached = std::move(a.reached);
        spares.needsFrame = std::move(a.needsFrame);
    }
    AnalyzeScratch& scratch = ThreadAnalyzeScratch();
    // Many handlers over much code can make covering large even where the method has few enough
    // instructions, so it has a limit of its own. Assigning a new object frees all the scratch
    // vectors together.
    if (large || scratch.covering.capacity() > 16 * kSpareInstructionsMax) {
        scratch = AnalyzeScratch{};
    }
    spares.initial = std::move(a.initial);
}

// Repeats walks until no stored frame changes. Each walk starts at a stored frame, runs straight
// on, and ends at the next stored join or at an instruction that never goes on. Joins move types
// towards more general ones, which is why the work list runs dry. Without framesNeeded the hints
// are ignored and absent classes merge to java/lang/Object. Failures found from the exception
// table on also fill fault, if the caller gave one.
Result<Analysis> Analyze(const TClassFile& cf, const MethodFacts& m, const DecodedCode& code,
                         const std::vector<Handler>& handlers,
                         const std::map<uint32_t, Frame>& hints, Hierarchy& hierarchy,
                         bool framesNeeded, MemberTypes* types, const FramesKept& kept,
                         TypeFault* fault) {
    Spares& spares = SpareFrames();
    Analysis a;
    a.initial = std::move(spares.initial);
    if (Status s = InitialFrameInto(m, a.initial); !s) {
        return s;
    }
    const std::size_t n = code.insns.size();
    a.in = std::move(spares.in);
    a.reached = std::move(spares.reached);
    a.needsFrame = std::move(spares.needsFrame);
    // The three vectors arrive with leftovers of an earlier method. assign resets every entry to
    // this method's length and allocates only if the old room is too small.
    a.in.assign(n, std::nullopt);
    a.reached.assign(n, 0);
    a.needsFrame.assign(n, 0);
    // Must come before anything uses entry 0, which a method without instructions does not have.
    if (n == 0) {
        return Status::Fail(Status::EmptyCode, "method " + m.Label() + " has no code");
    }
    auto bad = [&](uint32_t at, std::string text, TypeFault::Kind kind = TypeFault::Other) {
        Status s = Status::Fail(Status::BadStack,
                                "method " + m.Label() + ", offset " + std::to_string(at) + ": " + text);
        s.offset = at;
        s.what = m.Label();
        if (fault != nullptr) {
            *fault = TypeFault{};
            fault->kind = kind;
            fault->offset = at;
            fault->text = std::move(text);
        }
        return s;
    };
    // A failure of the interpreter's or the joiner's, its fields to the caller.
    auto failed = [&](const Status& s, const TypeFault& why) {
        if (fault != nullptr) {
            *fault = why;
        }
        return s;
    };
    for (std::size_t i = 0; i < n; ++i) {
        const Instruction& insn = code.insns[i];
        for (uint32_t t : insn.targets) {
            // At turns an offset into an instruction index and is negative where no instruction
            // starts, so the targets of decoded code have to lie on instruction starts.
            a.needsFrame[static_cast<std::size_t>(code.At(t))] = 1;
        }
        // The JVM expects a frame after an instruction that never goes on to the next, even if
        // nothing jumps there. It also means that no walk runs into such a place from above.
        if (IsUnconditional(insn.opcode) && i + 1 < n) {
            a.needsFrame[i + 1] = 1;
        }
    }
    AnalyzeScratch& scratch = ThreadAnalyzeScratch();
    // Which handlers cover each instruction: counted, then listed.
    std::vector<uint32_t>& coverFrom = scratch.coverFrom;
    std::vector<uint32_t>& covering = scratch.covering;
    // One entry more than there are instructions: counts go in at i + 1, and the sums made below
    // turn them into start positions. Counts of 1, 0 and 2 are stored as {0, 1, 0, 2} and become
    // {0, 1, 1, 3}, so instruction 2 has entries 1 and 2.
    coverFrom.assign(n + 1, 0);
    for (std::size_t h = 0; h < handlers.size(); ++h) {
        const Handler& x = handlers[h];
        // end is exclusive, so it may equal the code's size, where no instruction starts. Every
        // other offset of the entry has to be the start of one.
        const bool endOk = x.end == code.Size() || code.At(x.end) >= 0;
        if (code.At(x.start) < 0 || !endOk || x.start >= x.end || code.At(x.handler) < 0) {
            return bad(x.start, "exception table entry " + std::to_string(h) + " (" +
                                    std::to_string(x.start) + ", " + std::to_string(x.end) + ", " +
                                    std::to_string(x.handler) + ") does not fit the code");
        }
        a.needsFrame[static_cast<std::size_t>(code.At(x.handler))] = 1;
        for (int i = code.At(x.start); i < static_cast<int>(n) && code.insns[static_cast<std::size_t>(i)].offset < x.end; ++i) {
            ++coverFrom[static_cast<std::size_t>(i) + 1];
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        coverFrom[i + 1] += coverFrom[i];
    }
    covering.resize(coverFrom[n]);
    if (!covering.empty()) {
        // Each instruction's list filled from its start, handler by handler.
        std::vector<uint32_t>& fill = scratch.localsAt;
        // A write position for each instruction, moved on as its list fills. It borrows localsAt,
        // which is set afresh before the walks read it.
        fill.assign(coverFrom.begin(), coverFrom.end() - 1);
        for (std::size_t h = 0; h < handlers.size(); ++h) {
            const Handler& x = handlers[h];
            for (int i = code.At(x.start); i < static_cast<int>(n) && code.insns[static_cast<std::size_t>(i)].offset < x.end; ++i) {
                // Handlers are taken in table order in the outer loop, so each instruction's list
                // has that order too.
                covering[fill[static_cast<std::size_t>(i)]++] = static_cast<uint32_t>(h);
            }
        }
    }
    // Frames are stored where one is needed (every join, handler and
    // instruction after a jump lies there) and at the first instruction:
    // the walks below start there. Any other instruction has one way in,
    // from the one before it, so its frame is that one's outcome, worked out
    // again as a walk passes, and kept only where the caller asks.
    std::vector<uint8_t>& keep = scratch.keep;
    keep.assign(n, kept.every ? 1 : 0);
    for (uint32_t at : kept.alsoAt) {
        // An offset at which no instruction starts is passed over without an error.
        if (const int i = code.At(at); i >= 0) {
            keep[static_cast<std::size_t>(i)] = 1;
        }
    }
    Interpreter interp(cf, m, code, types);
    Joiner joiner(m, hierarchy, !framesNeeded);
    // The arguments take up locals even if the code touches none of them, so the count starts
    // there.
    interp.maxLocals = static_cast<uint32_t>(a.initial.locals.size());
    a.in[0].emplace(TakeSpareFrame());
    *a.in[0] = a.initial;
    std::vector<std::size_t>& work = scratch.work;
    work.assign(1, 0);
    std::vector<uint8_t>& queued = scratch.queued;
    queued.assign(n, 0);
    // Instruction 0 is the one place that is queued without a join, as its state comes from the
    // descriptor.
    queued[0] = 1;
    auto hintAt = [&](std::size_t i) -> const Frame* {
        auto it = hints.find(code.insns[i].offset);
        return it == hints.end() ? nullptr : &it->second;
    };
    // Each handler's first instruction and what it catches, as its frame's stack.
    std::vector<uint32_t>& handlerAt = scratch.handlerAt;
    std::vector<VType>& caught = scratch.caught;
    handlerAt.resize(handlers.size());
    caught.resize(handlers.size());
    for (std::size_t h = 0; h < handlers.size(); ++h) {
        // The handler offsets were checked along with the table above, so At cannot be negative
        // here.
        handlerAt[h] = static_cast<uint32_t>(code.At(handlers[h].handler));
        caught[h] = VType::Obj(handlers[h].catchType.empty() ? std::string_view("java/lang/Throwable")
                                                              : std::string_view(handlers[h].catchType));
    }
    // How often each instruction's frame has changed, and what last flowed
    // into each handler: with no hints a join is idempotent, so the same
    // incoming frame again changes nothing.
    std::vector<uint32_t>& changes = scratch.changes;
    changes.assign(n, 0);
    std::vector<HandlerFlow>& lastFlow = scratch.lastFlow;
    lastFlow.assign(handlers.size(), HandlerFlow{});
    // With hints a repeated join could still alter types, so each one is carried out.
    const bool skipSame = hints.empty();
    uint64_t walks = 0;
    // A frame that holds no uninitializedThis tells the JVM that this is
    // initialized; where a path comes before super() or this(), it cannot.
    std::optional<Status> unflagged;
    // Joins f into the frame stored at to and queues that instruction if the frame changed. It
    // returns false when the join fails or when the frame could not be written down truthfully; in
    // the second case unflagged is set, so callers look at that before the joiner's error.
    auto flow = [&](std::size_t to, const Frame& f) -> bool {
        bool changed = false;
        if (!joiner.Join(a.in[to], f, framesNeeded && a.needsFrame[to] ? hintAt(to) : nullptr,
                         code.insns[to].offset, changed)) {
            return false;
        }
        if (framesNeeded && a.in[to]->thisUninit && !HoldsUninitThis(*a.in[to])) [[unlikely]] {
            unflagged = bad(code.insns[to].offset,
                            "a path comes here before super() or this() and the frame here cannot say so: "
                            "uninitializedThis is in no slot",
                            TypeFault::Merge);
            return false;
        }
        if (changed) {
            ++changes[to];
        }
        // An instruction that is waiting already will be read when its turn comes and will then
        // see this change too, so one place in the list is enough.
        if (changed && !queued[to]) {
            queued[to] = 1;
            work.push_back(to);
        }
        return true;
    };
    // The locals' length before each instruction on the last walk through
    // it, for max_locals.
    std::vector<uint32_t>& localsAt = scratch.localsAt;
    localsAt.assign(n, 0);
    // Reused for every walk, so that their vectors keep their room.
    Frame& f = scratch.f;
    Frame& hf = scratch.hf;
    while (!work.empty()) {
        const std::size_t start = work.back();
        work.pop_back();
        // Cleared before the walk begins: a loop that comes back to start during this walk and
        // changes its frame has to be able to queue it again.
        queued[start] = 0;
        // A copy, because the instructions change f while the stored frame has to stay as the
        // state on entry, and because a jump back may replace the stored one during the walk.
        f = *a.in[start];
        ++walks;
        // From a stored frame on to the next jump or stored frame.
        for (std::size_t i = start;; ++i) {
            const Instruction& insn = code.insns[i];
            a.reached[i] = 1;
            localsAt[i] = static_cast<uint32_t>(f.locals.size());
            // Places with a join do not come here except as the start, since a walk stops before
            // them. This stores the state on passing and writes over the one from an earlier walk,
            // so that the last one stands.
            if (i != start && keep[i]) {
                if (!a.in[i]) {
                    a.in[i].emplace(TakeSpareFrame());
                }
                *a.in[i] = f;
                ++changes[i];
            }
            // Runs before the instruction does, with the locals as they are on entry to it: an
            // exception can arise before the instruction has had any effect. Locals it changes
            // reach the handler by way of the next covered instruction.
            for (uint32_t c = coverFrom[i]; c < coverFrom[i + 1]; ++c) {
                const uint32_t h = covering[c];
                const std::size_t to = handlerAt[h];
                // A handler begins with the exception on its stack, so a covered instruction makes
                // max_stack at least 1 even if the code pushes nothing itself.
                interp.maxStack = std::max<uint32_t>(interp.maxStack, 1);
                // The same locals into a handler's frame that has not changed
                // since they last came: the join would leave it as it is.
                HandlerFlow& last = lastFlow[h];
                if (skipSame && last.walk == walks && last.writes == interp.localsWrites &&
                    last.thisUninit == f.thisUninit && last.changes == changes[to]) {
                    continue;
                }
                hf.locals = f.locals;
                hf.thisUninit = f.thisUninit;
                // Whatever was on the stack is lost when an exception is caught. The handler sees
                // the caught object and nothing else.
                hf.stack.clear();
                hf.stack.push_back(caught[h]);
                if (!flow(to, hf)) {
                    return unflagged ? *unflagged : failed(joiner.error, joiner.fault);
                }
                // changes is read after the join, so a change made by this very join is included.
                // The next covered instruction with the same locals then finds all fields equal
                // and is skipped.
                last = HandlerFlow{walks, interp.localsWrites, changes[to], f.thisUninit};
            }
            if (!interp.Execute(insn, f)) {
                return failed(interp.error, interp.fault);
            }
            // After Execute, so that the targets get the stack without the operands the jump has
            // used up.
            for (uint32_t t : insn.targets) {
                if (!flow(static_cast<std::size_t>(code.At(t)), f)) {
                    return unflagged ? *unflagged : failed(joiner.error, joiner.fault);
                }
            }
            if (IsUnconditional(insn.opcode)) {
                break;
            }
            if (i + 1 >= n) {
                return bad(insn.offset, "execution falls off the end of the code");
            }
            // The next instruction has a frame of its own, where other paths may arrive. f is
            // merged into it and the walk ends; if the merge changed something, the place is on
            // the work list and gets its own walk.
            if (a.needsFrame[i + 1]) {
                if (!flow(i + 1, f)) {
                    return unflagged ? *unflagged : failed(joiner.error, joiner.fault);
                }
                break;
            }
        }
    }
    a.maxStack = interp.maxStack;
    a.maxLocals = interp.maxLocals;
    for (std::size_t i = 0; i < n; ++i) {
        // Instructions that were never reached have no state and must not raise the count.
        if (a.reached[i]) {
            a.maxLocals = std::max(a.maxLocals, localsAt[i]);
        }
    }
    return a;
}

namespace {

// The tables a finished MemberTypes leaves to the thread's next one, so that
// class after class reuses the members and their argument lists instead of
// allocating them anew. Bounded: a class with very many references does not
// leave its room behind.
struct SpareMembers {
    // Indexed by constant pool index: -2 is not looked at yet, -1 is no usable member, and
    // anything else is a position in members.
    std::vector<int> slot;
    // A deque, because adding to its end does not move the members already there: pointers that
    // Parse has given out stay good while more are parsed.
    std::deque<MemberTypes::Member> members;
    // One MemberTypes at a time can use the spare tables. Another one made on the same thread
    // meanwhile finds them held and starts with empty tables.
    bool held = false;  // by a live MemberTypes
};
constexpr std::size_t kSpareMembersMax = 1 << 14;

SpareMembers& ThreadSpareMembers() {
    thread_local SpareMembers spare;
    return spare;
}

}  // namespace

MemberTypes::MemberTypes(const TClassFile& cf) : cf_(cf) {
    SpareMembers& spare = ThreadSpareMembers();
    if (!spare.held) {
        spare.held = true;
        holdsSpare_ = true;
        slot_.swap(spare.slot);
        members_.swap(spare.members);
        // An empty slot table differs in size from what Parse wants, so the first lookup sets it
        // up for this class. The members stay, and their argument lists are filled again.
        slot_.clear();
    }
}

MemberTypes::~MemberTypes() {
    if (!holdsSpare_) {
        return;
    }
    SpareMembers& spare = ThreadSpareMembers();
    // Tables past the limit are not handed back and are freed with this object. The hold is
    // released in either case, or no later one could use the spares.
    if (members_.size() <= kSpareMembersMax) {
        slot_.swap(spare.slot);
        members_.swap(spare.members);
    }
    spare.held = false;
}

// Looks at a constant once and remembers the outcome, good or bad, so that repeated calls of one
// method cost a table lookup. Null means the index is out of range, the constant is not a member,
// or its descriptor does not parse.
const MemberTypes::Member* MemberTypes::Parse(int index) {
    if (index <= 0) {
        return nullptr;
    }
    // Pool indexes start at 1, so entry 0 of the table stays unused and the size is one more than
    // the number of constants.
    if (slot_.size() != cf_.constant_pool.size() + 1) {
        slot_.assign(cf_.constant_pool.size() + 1, -2);
    }
    if (static_cast<std::size_t>(index) >= slot_.size()) {
        return nullptr;
    }
    int& slot = slot_[static_cast<std::size_t>(index)];
    if (slot != -2) {
        return slot < 0 ? nullptr : &members_[static_cast<std::size_t>(slot)];
    }
    // Marked as bad first, so that each early return below leaves the right answer behind. A
    // member that fails does not raise used_ either, and its place serves the next one.
    slot = -1;
    // The next member, fresh or kept and made fresh; it counts only once
    // it is whole.
    Member& m = used_ < members_.size() ? members_[used_] : members_.emplace_back();
    m.owner = {};
    m.args.clear();
    m.type = VType();
    m.isMethod = false;
    m.isVoid = false;
    if (!NameAndType(cf_, index, m.name, m.desc)) {
        return nullptr;
    }
    const int tag = PoolTag(cf_, index);
    // Field and method references name an owner class. Dynamic and InvokeDynamic constants have
    // none, and owner stays empty for them.
    if (tag >= 9 && tag <= 11) {
        const TConstPool* e = ConstEntry(cf_, index);
        m.owner = Intern(PoolClassName(cf_, HexToInt(e->class_index)));
    }
    std::size_t pos = 0;
    if (m.desc[0] == '(') {
        m.isMethod = true;
        pos = 1;
        while (pos < m.desc.size() && m.desc[pos] != ')') {
            VType t;
            if (!ParseFieldType(m.desc, pos, t)) {
                return nullptr;
            }
            m.args.push_back(t);
        }
        // There must be a character after the closing parenthesis for the result. This also
        // catches a descriptor that ends without the parenthesis.
        if (pos + 1 >= m.desc.size()) {
            return nullptr;
        }
        ++pos;
        m.isVoid = m.desc[pos] == 'V';
        if (!m.isVoid && !ParseFieldType(m.desc, pos, m.type)) {
            return nullptr;
        }
    } else if (!ParseFieldType(m.desc, pos, m.type)) {
        return nullptr;
    }
    // The member counts from here on: slot gets its position and used_ moves past it.
    slot = static_cast<int>(used_++);
    return &m;
}

// Lets a caller run instructions on its own frames without the walks and joins of Analyze. cf, m
// and code have to stay alive as long as the stepper does.
Stepper::Stepper(const TClassFile& cf, const MethodFacts& m, const DecodedCode& code, uint32_t locals,
                 MemberTypes* types)
    : interp_(std::make_unique<Interpreter>(cf, m, code, types)) {
    // Starts from the caller's count of locals, so that arguments no instruction touches are
    // included.
    interp_->maxLocals = locals;
}

// Defined here, where Interpreter is a complete type: the unique_ptr needs that to delete it.
Stepper::~Stepper() = default;

bool Stepper::Execute(const Instruction& insn, Frame& f, uint64_t* localsWrites) {
    const bool ok = interp_->Execute(insn, f);
    // The total since the stepper was made, not the number for this one instruction, and it is
    // given even if the instruction failed. A caller has to compare two totals.
    if (localsWrites != nullptr) {
        *localsWrites = interp_->localsWrites;
    }
    return ok;
}

const Status& Stepper::error() const {
    return interp_->error;
}

const TypeFault& Stepper::fault() const {
    return interp_->fault;
}

uint32_t Stepper::maxStack() const {
    return interp_->maxStack;
}

uint32_t Stepper::maxLocals() const {
    return interp_->maxLocals;
}

// Writes nop over code that no path reaches, with athrow as the last byte of each run, so that it
// can be typed with a simple frame. Sizes and offsets stay as they are, which leaves jumps and
// tables valid. Returns the number of bytes replaced. code.insns is not decoded again and still
// lists the old instructions of a run.
uint32_t NeutralizeDeadCode(Analysis& a, DecodedCode& code, std::vector<Handler>& handlers) {
    uint32_t replaced = 0;
    const std::size_t n = code.insns.size();
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    for (std::size_t i = 0; i < n;) {
        if (a.reached[i]) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < n && !a.reached[j]) {
            // Frames inside the run are dropped: it is one straight piece now, and the frame at
            // its start is enough.
            a.needsFrame[j] = false;
            ++j;
        }
        const uint32_t from = code.insns[i].offset;
        const uint32_t to = j < n ? code.insns[j].offset : code.Size();
        // For a run from offset 10 to 14, bytes 10 to 13 become nop, nop, nop, athrow. A run of
        // one byte is the athrow alone.
        std::fill(code.bytes.begin() + from, code.bytes.begin() + to, kNop);
        code.bytes[to - 1] = kAthrow;
        // Every byte is now an instruction of its own; the run's first keeps
        // the frame that lets athrow type-check.
        Frame f;
        f.stack.push_back(VType::Obj("java/lang/Throwable"));
        // The locals are left empty, as nothing in the run reads any. The entry belongs to the
        // run's first old instruction, whose offset is the run's start, so EncodeStackMap writes
        // it in the right place.
        a.in[i] = f;
        a.reached[i] = true;
        a.needsFrame[i] = true;
        a.maxStack = std::max<uint32_t>(a.maxStack, 1);
        runs.emplace_back(from, to);
        replaced += to - from;
        i = j;
    }
    if (runs.empty()) {
        return 0;
    }
    std::vector<Handler> kept;
    for (const Handler& h : handlers) {
        // The neutralized bytes are cut out of each range. The frame made for them has no locals,
        // so where a handler covered them, its own frame would have to fit that state too.
        std::vector<std::pair<uint32_t, uint32_t>> pieces{{h.start, h.end}};
        for (const auto& [ds, de] : runs) {
            std::vector<std::pair<uint32_t, uint32_t>> next;
            for (const auto& [s, e] : pieces) {
                // Ranges include their start and not their end, so two that merely touch do not
                // overlap and the piece stays whole.
                if (de <= s || ds >= e) {
                    next.emplace_back(s, e);
                    continue;
                }
                // A run in the middle leaves two pieces: 0 to 20 without 8 to 12 gives 0 to 8 and
                // 12 to 20. A piece that lies wholly within a run leaves nothing.
                if (s < ds) next.emplace_back(s, ds);
                if (de < e) next.emplace_back(de, e);
            }
            pieces = std::move(next);
        }
        for (const auto& [s, e] : pieces) {
            // Pieces of one entry stay together at its place in the table, so the order in which
            // the JVM tries handlers is the same. An entry with no piece left disappears.
            kept.push_back(Handler{s, e, h.handler, h.catchType});
        }
    }
    handlers = std::move(kept);
    return replaced;
}

void PoolAdditions::Index() {
    indexed_ = true;
    // Position i of the vector is constant i + 1. emplace keeps what is already there, so of
    // several equal constants the first is the one used.
    for (std::size_t i = 0; i < cf_.constant_pool.size(); ++i) {
        const TConstPool& e = cf_.constant_pool[i];
        const int tag = ConstTagValue(e.tag);
        if (tag == 1) {
            utf8_.emplace(std::string(PoolUtf8(cf_, static_cast<int>(i + 1))), static_cast<int>(i + 1));
        }
    }
    for (std::size_t i = 0; i < cf_.constant_pool.size(); ++i) {
        const TConstPool& e = cf_.constant_pool[i];
        if (ConstTagValue(e.tag) == 7) {
            // Indexed by the text of the name, not by its constant, so a class is found whichever
            // of several equal Utf8 entries it points at.
            class_.emplace(std::string(PoolUtf8(cf_, HexToInt(e.name_index))), static_cast<int>(i + 1));
        }
    }
}

// Gives the index of a Utf8 constant with this text and adds one if there is none. cf itself is
// not touched: the index of an addition holds once the additions are put, in their order, right
// after the class's own constants.
int PoolAdditions::Utf8(std::string_view text) {
    if (!indexed_) {
        Index();
    }
    if (auto it = utf8_.find(text); it != utf8_.end()) {
        return it->second;
    }
    TConstPool e;
    PutChars(e.tag, "01");
    // Fields of a constant are kept as hex text: two digits for the tag and four for the length,
    // which counts bytes.
    PutChars(e.length, IntToHexText(static_cast<int64_t>(text.size()), 4));
    AppendBytesAsHex(e.hex_data, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    e.display_text = std::string(text);
    added_.push_back(std::move(e));
    // Taken after the push, so the new entry is counted: with 40 constants in the class and none
    // added yet, the first addition is 41.
    const int index = static_cast<int>(cf_.constant_pool.size() + added_.size());
    utf8_.emplace(std::string(text), index);
    return index;
}

int PoolAdditions::Class(std::string_view name) {
    if (!indexed_) {
        Index();
    }
    if (auto it = class_.find(name); it != class_.end()) {
        return it->second;
    }
    // Asked for before this entry is made, because it may add a constant of its own. With 40
    // constants and both missing, the name becomes 41 and the class 42, and the entry needs the
    // 41.
    const int nameIndex = Utf8(name);
    TConstPool e;
    PutChars(e.tag, "07");
    PutChars(e.name_index, IntToHexText(nameIndex, 4));
    e.display_text = std::string(name);
    added_.push_back(std::move(e));
    const int index = static_cast<int>(cf_.constant_pool.size() + added_.size());
    class_.emplace(std::string(name), index);
    return index;
}

// Reads a table from hex text into out and sets count to the number of frames. Entries of out past
// count are left over from earlier calls and must not be read. On a failure count says how many
// frames were read before it.
Status DecodeStackMapInto(const std::string& body, const Frame& initial, const TClassFile& cf,
                          std::vector<std::pair<uint32_t, Frame>>& out, std::size_t& count) {
    count = 0;
    thread_local std::string raw;  // room kept from table to table
    raw.resize(body.size() / 2);
    // An odd number of digits is tested first, since raw.size() is rounded down and would hide the
    // last one.
    if (body.size() % 2 != 0 ||
        !hexblocks::AllPairsToBytes(body.data(), raw.size(), reinterpret_cast<uint8_t*>(raw.data()))) {
        return Status::Fail(Status::BadText, "the StackMapTable is not hex text");
    }
    const auto* b = reinterpret_cast<const uint8_t*>(raw.data());
    const std::size_t n = raw.size();
    std::size_t at = 0;
    auto truncated = [] { return Status::Fail(Status::Truncated, "the StackMapTable is cut short"); };
    auto u2 = [&](uint16_t& v) {
        if (at + 2 > n) return false;
        v = static_cast<uint16_t>((b[at] << 8) | b[at + 1]);
        at += 2;
        return true;
    };
    auto type = [&](VType& t) {
        if (at >= n) return false;
        const uint8_t tag = b[at++];
        // The tags 0 to 8 in the table have the same numbers as the first values of TypeTag, which
        // allows the cast here and lets EncodeStackMap write the tag as it is.
        if (tag > 8) return false;
        t = VType::Of(static_cast<TypeTag>(tag));
        uint16_t v = 0;
        if (tag == kObject) {
            if (!u2(v)) return false;
            t.name = Intern(PoolClassName(cf, v));
            // A class index that leads to no name fails too, and the caller reports it in the same
            // way as a table that ends too soon.
            return !t.name.empty();
        }
        if (tag == kUninit) {
            if (!u2(v)) return false;
            t.offset = v;
        }
        return true;
    };
    uint16_t entries = 0;
    if (!u2(entries)) {
        return truncated();
    }
    // Scratch kept by the thread: a table is read for every method.
    thread_local std::vector<VType> locals, stack;
    // The frames before the first one are implied: a table describes changes starting from the
    // locals on entry. These are entries and not slots, so a long is one element.
    ToEntriesInto(initial.locals, false, locals);
    int64_t offset = -1;
    for (uint16_t k = 0; k < entries; ++k) {
        if (at >= n) return truncated();
        const uint8_t ft = b[at++];
        uint16_t delta = 0;
        // The stack starts empty for every frame, while the locals carry over from the frame
        // before: that is how the short forms are defined.
        stack.clear();
        if (ft < 64) {
            delta = ft;
        } else if (ft < 128) {
            // Types 64 to 127 hold the distance in the type itself and have one stack entry: 70
            // means a distance of 6.
            delta = ft - 64;
            VType t;
            if (!type(t)) return truncated();
            stack.push_back(t);
        } else if (ft < 247) {
            return Status::Fail(Status::BadText, "the StackMapTable has a frame of reserved type " +
                                                     std::to_string(ft));
        } else if (ft == 247) {
            VType t;
            if (!u2(delta) || !type(t)) return truncated();
            stack.push_back(t);
        } else if (ft < 251) {
            if (!u2(delta)) return truncated();
            // Types 248 to 250 drop the last locals: 250 drops one and 248 three. Entries are
            // counted, so a long goes as one.
            const std::size_t chop = 251u - ft;
            if (chop > locals.size()) {
                return Status::Fail(Status::BadText, "a chop frame removes more locals than there are");
            }
            locals.resize(locals.size() - chop);
        } else if (ft == 251) {
            if (!u2(delta)) return truncated();
        } else if (ft < 255) {
            if (!u2(delta)) return truncated();
            // Types 252 to 254 add one to three locals: 253 minus 251 is 2.
            for (int j = 0; j < ft - 251; ++j) {
                VType t;
                if (!type(t)) return truncated();
                locals.push_back(t);
            }
        } else {
            // The full form, type 255, lists all the locals and the whole stack and takes nothing
            // over from the frame before.
            uint16_t nl = 0, ns = 0;
            if (!u2(delta) || !u2(nl)) return truncated();
            locals.clear();
            for (int j = 0; j < nl; ++j) {
                VType t;
                if (!type(t)) return truncated();
                locals.push_back(t);
            }
            if (!u2(ns)) return truncated();
            for (int j = 0; j < ns; ++j) {
                VType t;
                if (!type(t)) return truncated();
                stack.push_back(t);
            }
        }
        // The first distance is the offset itself, and later ones are stored less one: distances
        // of 5 and 0 give the offsets 5 and 6. Two frames can therefore never share an offset.
        offset = offset < 0 ? delta : offset + delta + 1;
        // Frames already in out are filled again, and their vectors keep their room. The list
        // grows only when the table has more frames than any read into it before.
        if (count == out.size()) {
            out.emplace_back();
        }
        auto& [where, frame] = out[count++];
        where = static_cast<uint32_t>(offset);
        // The JVM flags a frame that holds uninitializedThis anywhere.
        bool uninitThis = false;
        frame.locals.clear();
        for (const VType& t : locals) {
            // Back from entries to slots, where a long or double takes two, so that the frame can
            // be compared with one that Analyze has made.
            PushSlots(frame.locals, t);
            uninitThis = uninitThis || t.tag == kUninitThis;
        }
        frame.stack.clear();
        for (const VType& t : stack) {
            PushSlots(frame.stack, t);
            uninitThis = uninitThis || t.tag == kUninitThis;
        }
        frame.thisUninit = uninitThis;
    }
    return {};
}

Result<std::map<uint32_t, Frame>> DecodeStackMap(const std::string& body, const Frame& initial,
                                                 const TClassFile& cf) {
    std::vector<std::pair<uint32_t, Frame>> decoded;
    std::size_t count = 0;
    if (Status s = DecodeStackMapInto(body, initial, cf, decoded, count); !s) {
        return s;
    }
    std::map<uint32_t, Frame> frames;
    // Up to count and not to the size of decoded. Offsets rise from frame to frame, so no entry of
    // the map is written over.
    for (std::size_t k = 0; k < count; ++k) {
        frames[decoded[k].first] = std::move(decoded[k].second);
    }
    return frames;
}

// Writes the frames marked in needsFrame as the body of a StackMapTable in hex text, the two-byte
// number of frames included, and gives that number in count too. For each frame it picks a short
// form where the locals and the stack allow it. Classes the constant pool lacks are added to pool.
std::string EncodeStackMap(const Analysis& a, const DecodedCode& code, PoolAdditions& pool,
                           std::size_t& count) {
    std::string out;
    count = 0;
    auto u1 = [&](uint32_t v) { out.push_back(static_cast<char>(v & 0xFF)); };
    auto u2 = [&](uint32_t v) {
        u1(v >> 8);
        u1(v);
    };
    auto type = [&](const VType& t) {
        // The table has no tag for a second half, so one that remains among the entries is written
        // as kTop.
        u1(t.tag == kHalf ? kTop : t.tag);
        if (t.tag == kObject) {
            u2(static_cast<uint32_t>(pool.Class(t.name)));
        } else if (t.tag == kUninit) {
            u2(t.offset);
        }
    };
    // The locals on entry are not written, because the JVM works them out from the descriptor. The
    // first frame is expressed against them.
    std::vector<VType> prev = ToEntries(a.initial.locals, true);
    int64_t last = -1;
    for (std::size_t i = 0; i < code.insns.size(); ++i) {
        // A frame is needed only where it is marked, and can be written only where a state has
        // arrived. Marked code that nothing reaches is skipped unless NeutralizeDeadCode has given
        // it a frame.
        if (!a.needsFrame[i] || !a.in[i]) {
            continue;
        }
        const uint32_t offset = code.insns[i].offset;
        // The counterpart of the sum in DecodeStackMapInto: frames at offsets 5 and 6 give the
        // distances 5 and 0.
        const uint32_t delta = last < 0 ? offset : static_cast<uint32_t>(offset - last - 1);
        last = offset;
        ++count;
        const std::vector<VType> locals = ToEntries(a.in[i]->locals, true);
        const std::vector<VType> stack = ToEntries(a.in[i]->stack, false);
        const bool sameLocals = locals == prev;
        // Whether the shorter of the two lists is the beginning of the longer. Only then can
        // entries be dropped or added at the end.
        const bool prefix = std::equal(locals.begin(), locals.begin() + static_cast<std::ptrdiff_t>(std::min(locals.size(), prev.size())), prev.begin());
        if (stack.empty() && sameLocals) {
            // A distance up to 63 fits in the type byte. A longer one needs type 251 and two bytes
            // more.
            if (delta < 64) {
                u1(delta);
            } else {
                u1(251);
                u2(delta);
            }
        } else if (stack.size() == 1 && sameLocals) {
            if (delta < 64) {
                // 64 plus the distance, so 127 is the highest value. Past that the form is 247
                // with the distance after it.
                u1(64 + delta);
            } else {
                u1(247);
                u2(delta);
            }
            type(stack[0]);
        } else if (stack.empty() && prefix && locals.size() < prev.size() && prev.size() - locals.size() <= 3) {
            // 251 less the number of locals dropped: from four entries to two gives 249. More than
            // three at once do not fit this form.
            u1(static_cast<uint32_t>(251 - (prev.size() - locals.size())));
            u2(delta);
        } else if (stack.empty() && prefix && locals.size() > prev.size() && locals.size() - prev.size() <= 3) {
            // 251 plus the number of locals added: from one entry to three gives 253, followed by
            // the types of those two.
            u1(static_cast<uint32_t>(251 + (locals.size() - prev.size())));
            u2(delta);
            for (std::size_t k = prev.size(); k < locals.size(); ++k) {
                type(locals[k]);
            }
        } else {
            // Left for all the rest: more than one stack entry, a changed local in the middle, or
            // a stack entry together with changed locals.
            u1(255);
            u2(delta);
            u2(static_cast<uint32_t>(locals.size()));
            for (const VType& t : locals) {
                type(t);
            }
            u2(static_cast<uint32_t>(stack.size()));
            for (const VType& t : stack) {
                type(t);
            }
        }
        // The next frame is expressed against this one, the same way the reader carries its locals
        // on.
        prev = locals;
    }
    std::string body;
    // The count comes first in the table but is known only after the loop, so it is put in front
    // here, high byte first.
    const std::string head{static_cast<char>((count >> 8) & 0xFF), static_cast<char>(count & 0xFF)};
    AppendBytesAsHex(body, reinterpret_cast<const uint8_t*>(head.data()), head.size());
    AppendBytesAsHex(body, reinterpret_cast<const uint8_t*>(out.data()), out.size());
    return body;
}

}  // namespace telmora::frames
