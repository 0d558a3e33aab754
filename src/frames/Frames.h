// Type inference over a method's control-flow graph: the frame at every
// instruction, max_stack and max_locals, and the StackMapTable that carries
// the frames to the JVM.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ClassFile/ClassFile.h"
#include "ClassFile/Status.h"
#include "frames/Code.h"
#include "frames/Hierarchy.h"
#include "frames/Types.h"

namespace telmora::frames {

struct Handler {
    uint32_t start = 0, end = 0, handler = 0;
    std::string catchType;  // empty: any
};

struct MethodFacts {
    std::string className;   // internal name of the class that holds it
    std::string name;        // "<init>" for constructors
    std::string descriptor;  // "(I)V"
    bool isStatic = false;
    // For messages: "f(I)I".
    std::string Label() const { return name + descriptor; }
};

struct Analysis {
    Frame initial;
    // Per instruction, the frame before it where it is kept (see FramesKept);
    // none where it is not and where the instruction is never reached.
    std::vector<std::optional<Frame>> in;
    // Per instruction, 1 or 0 (bytes, not bits: they are asked at every step).
    std::vector<uint8_t> reached;
    std::vector<uint8_t> needsFrame;
    uint32_t maxStack = 0;
    uint32_t maxLocals = 0;
};

// The frame a method starts with: this (uninitialized in a constructor other
// than Object's) and the arguments.
Result<Frame> InitialFrame(const MethodFacts& m);
// The same into f, its room reused.
Status InitialFrameInto(const MethodFacts& m, Frame& f);

class Interpreter;

// Why code cannot be typed, in fields, for a caller that words its own
// message or decides by the kind; the Status beside it tells the same in
// the user's words.
struct TypeFault {
    enum Kind : uint8_t {
        None,
        Underflow,   // the stack holds fewer slots than the instruction takes
        Mismatch,    // a value of the wrong type where the instruction takes one
        Subroutine,  // jsr or ret, which only the old verifier types
        Merge,       // a join whose paths do not fit together, or a class it needs is missing
        Other,       // anything else the instruction cannot run on
    };
    Kind kind = None;
    uint32_t offset = 0;
    uint8_t opcode = 0;     // the instruction's; 0 for a join
    uint32_t depth = 0;     // Underflow of one that takes two values of a kind: the slots it found
    std::string expected;   // Underflow, Mismatch: "int", "a reference", "2 stack slot(s)"
    VType found;            // Mismatch
    std::string text;       // the reason in words, without method and offset
};

// The pool's member references (Fieldref, Methodref, InterfaceMethodref,
// Dynamic, InvokeDynamic) with their descriptors parsed, each once for a
// class: code runs call after call through the same few.
class MemberTypes {
public:
    explicit MemberTypes(const TClassFile& cf);
    ~MemberTypes();
    MemberTypes(const MemberTypes&) = delete;
    MemberTypes& operator=(const MemberTypes&) = delete;
    struct Member {
        std::string_view owner;  // the class named, interned; empty for (Invoke)Dynamic
        std::string_view name, desc;
        std::vector<VType> args;  // a method's arguments
        VType type;               // a field's type, a method's return type
        bool isMethod = false;
        bool isVoid = false;
    };
    // The reference at index, or nothing when it is none or its descriptor
    // does not parse.
    const Member* At(int index) {
        // Most asks are for a reference already parsed: answered inline.
        if (index > 0 && static_cast<std::size_t>(index) < slot_.size() &&
            slot_.size() == cf_.constant_pool.size() + 1) {
            if (const int slot = slot_[static_cast<std::size_t>(index)]; slot != -2) {
                return slot < 0 ? nullptr : &members_[static_cast<std::size_t>(slot)];
            }
        }
        return Parse(index);
    }

private:
    const Member* Parse(int index);  // At's answer the first time
    const TClassFile& cf_;
    std::vector<int> slot_;  // by pool index: -2 not yet asked, -1 none
    // Where they stay while more are added. The first used_ are this
    // class's; the rest, and the room of their argument lists, are kept from
    // an earlier class of the thread's to be written over.
    std::deque<Member> members_;
    std::size_t used_ = 0;
    bool holdsSpare_ = false;  // the thread's kept room, to give back
};

// One instruction's effect on a frame, exactly as the inference applies it,
// for a check that walks the code once from frame to stored frame (the JVM's
// own type checking by the StackMapTable).
class Stepper {
public:
    // locals: the initial frame's slots, the least max_locals can be.
    // types: the class's, kept by the caller from method to method.
    Stepper(const TClassFile& cf, const MethodFacts& m, const DecodedCode& code, uint32_t locals,
            MemberTypes* types = nullptr);
    ~Stepper();
    Stepper(const Stepper&) = delete;
    Stepper& operator=(const Stepper&) = delete;

    // Applies insn to f; false when it cannot run on f, and error() says why.
    // localsWrites, when given, gets how many times an instruction has
    // changed a local so far (a store, or an initialisation replacing an
    // uninitialized type): while it stands still, the locals are as they were.
    bool Execute(const Instruction& insn, Frame& f, uint64_t* localsWrites = nullptr);
    const Status& error() const;
    const TypeFault& fault() const;  // error() in fields
    uint32_t maxStack() const;   // the most slots the stack held
    uint32_t maxLocals() const;  // the most local slots used

private:
    std::unique_ptr<Interpreter> interp_;
};

// Which frames an analysis keeps. Every instruction's, for a check of each;
// or, for a caller that needs only the frames a StackMapTable holds, those
// where a frame is needed, the first instruction's and those at the given
// offsets: a large method then takes a frame for each of its joins instead
// of one for each instruction.
struct FramesKept {
    bool every = true;
    std::vector<uint32_t> alsoAt;  // offsets, when not every

    static FramesKept Every() { return {}; }
    static FramesKept Needed(std::vector<uint32_t> alsoAt = {}) { return {false, std::move(alsoAt)}; }
};

// Runs the inference. hints: frames by offset (the old code's, moved to the
// new offsets) whose types are taken at a join whenever every incoming type
// is assignable to them. framesNeeded: false for a class older than version
// 50, where only the sizes matter and an unknown class merges to Object.
// Fails with BadStack (underflow, a join whose stacks disagree, jsr/ret) or
// MissingClass. types: the class's member references, kept by a caller that
// analyses method after method of one class (else parsed for this method).
// fault, when given, gets a failure's fields.
Result<Analysis> Analyze(const TClassFile& cf, const MethodFacts& m, const DecodedCode& code,
                         const std::vector<Handler>& handlers,
                         const std::map<uint32_t, Frame>& hints, Hierarchy& hierarchy,
                         bool framesNeeded, MemberTypes* types = nullptr,
                         const FramesKept& kept = FramesKept::Every(), TypeFault* fault = nullptr);

// Hands the frames of an analysis that is done with to the thread, for the
// analyses after it to fill (their vectors keep their room).
void RecycleFrames(Analysis&& a);

// Constant-pool entries that writing frames needs and the pool lacks; new ones
// are numbered after the pool and collected in added.
class PoolAdditions {
public:
    explicit PoolAdditions(const TClassFile& cf) : cf_(cf) {}
    int Utf8(std::string_view text);
    int Class(std::string_view name);
    const std::vector<TConstPool>& Added() const { return added_; }

private:
    void Index();
    const TClassFile& cf_;
    bool indexed_ = false;
    std::map<std::string, int, std::less<>> utf8_, class_;
    std::vector<TConstPool> added_;
};

// Reads a StackMapTable body into frames by offset.
Result<std::map<uint32_t, Frame>> DecodeStackMap(const std::string& body, const Frame& initial,
                                                 const TClassFile& cf);
// The same into out's first count elements, in the table's order (offsets
// rising), out's room kept for the next table.
Status DecodeStackMapInto(const std::string& body, const Frame& initial, const TClassFile& cf,
                          std::vector<std::pair<uint32_t, Frame>>& out, std::size_t& count);

// The StackMapTable body of the frames the analysis needs, in the compressed
// forms; count gets the number of frames.
std::string EncodeStackMap(const Analysis& a, const DecodedCode& code, PoolAdditions& pool,
                           std::size_t& count);

// Replaces every unreachable run of code by nop ... athrow (with a frame of
// its own at its start when frames are written) and cuts those runs out of the
// handlers' ranges. Returns the number of bytes replaced.
uint32_t NeutralizeDeadCode(Analysis& a, DecodedCode& code, std::vector<Handler>& handlers);

// Pool texts the inference reads.
// Views into cf (or interned): valid while cf is unchanged.
std::string_view PoolUtf8(const TClassFile& cf, int index);
std::string_view PoolClassName(const TClassFile& cf, int index);

}  // namespace telmora::frames
