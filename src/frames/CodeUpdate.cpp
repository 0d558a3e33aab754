/*
 * Refits a method's Code attribute to new bytecode, and checks the stored frames of existing code
 * against recomputed ones. UpdateCode decodes old and new code, maps old offsets to new ones
 * through OffsetMap, moves the exception and debug tables, then lets Analyze type the code and
 * writes the sizes and the StackMapTable from its result. It leaves the class itself alone: the
 * attribute goes to out, new constants to pool, and what was altered or lost to report.
 * CheckFrames runs the same analysis on unchanged code and returns the first disagreement.
 */
#include "frames/CodeUpdate.h"

#include <algorithm>

#include "frames/FrameFit.h"
#include "frames/OffsetMap.h"
#include "hextext/hextext.h"

namespace telmora::frames {

namespace {

constexpr const char* kStackMapTable = "StackMapTable";

std::vector<uint8_t> Bytes(const std::string& hex) {
    std::string raw;
    HexToBytes(hex, raw);
    return std::vector<uint8_t>(raw.begin(), raw.end());
}

std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string out;
    AppendBytesAsHex(out, bytes.data(), bytes.size());
    return out;
}

void Put2(std::vector<uint8_t>& out, uint32_t v) {
    // Big-endian, as class files are: 0x1234 gives 12 34. Bits above the low 16 are lost, so v has
    // to fit.
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

std::vector<Handler> HandlersOf(const TClassFile& cf, const std::vector<TExceptionTableEntry>& table) {
    std::vector<Handler> out;
    for (const TExceptionTableEntry& e : table) {
        const int type = HexToInt(e.catch_type);
        // Catch type 0 catches everything and becomes an empty class name; UpdateCode turns that
        // back into 0 when it rebuilds the table.
        out.push_back(Handler{HexToUInt(e.start_pc), HexToUInt(e.end_pc), HexToUInt(e.handler_pc),
                              type == 0 ? std::string() : std::string(PoolClassName(cf, type))});
    }
    return out;
}

// The same into out, its handlers' room reused.
void HandlersInto(const TClassFile& cf, const std::vector<TExceptionTableEntry>& table,
                  std::vector<Handler>& out) {
    out.resize(table.size());
    for (std::size_t k = 0; k < table.size(); ++k) {
        const TExceptionTableEntry& e = table[k];
        const int type = HexToInt(e.catch_type);
        Handler& h = out[k];
        h.start = HexToUInt(e.start_pc);
        h.end = HexToUInt(e.end_pc);
        h.handler = HexToUInt(e.handler_pc);
        if (type == 0) {
            h.catchType.clear();
        } else {
            h.catchType.assign(PoolClassName(cf, type));
        }
    }
}

TExceptionTableEntry EntryOf(const Handler& h, const TExceptionTableEntry& like) {
    TExceptionTableEntry e = like;
    PutChars(e.start_pc, IntToHexText(h.start, 4));
    PutChars(e.end_pc, IntToHexText(h.end, 4));
    PutChars(e.handler_pc, IntToHexText(h.handler, 4));
    return e;
}

bool HasJsr(const DecodedCode& code) {
    return std::any_of(code.insns.begin(), code.insns.end(), [](const Instruction& i) {
        // For a wide ret, opcode holds ret and not wide, so it is found too.
        return i.opcode == kJsr || i.opcode == kJsrW || i.opcode == kRet;
    });
}

// A line or local-variable table moved to new offsets; false when the body
// does not have the layout its name says.
bool MoveTable(const TClassFile& cf, const std::string& name, std::string& info, const OffsetMap& map, uint32_t newSize,
               uint32_t& maxLocals, std::size_t& dropped) {
    const std::vector<uint8_t> b = Bytes(info);
    const bool lines = name == "LineNumberTable";
    const std::size_t width = lines ? 4 : 10;
    // Two bytes of count, then 4 bytes per line or 10 per variable: two lines make 2 + 4 * 2 = 10
    // bytes. The exact match keeps the reads below inside b.
    if (b.size() < 2 || b.size() != 2 + width * U2(b, 0)) {
        return false;
    }
    std::vector<uint8_t> out{0, 0};
    std::size_t kept = 0;
    for (std::size_t k = 0; k < U2(b, 0); ++k) {
        const uint32_t at = static_cast<uint32_t>(2 + width * k);
        const uint32_t start = U2(b, at);
        if (lines) {
            const uint32_t to = map.Map(start);
            if (to >= newSize) {
                ++dropped;
                continue;
            }
            Put2(out, to);
            Put2(out, U2(b, at + 2));
        } else {
            // Both ends are mapped and the length is taken from the results, so a variable's range
            // grows with code inserted inside it: if 4 maps to 4 and 10 to 13, start 4 length 6
            // becomes start 4 length 9. A range that comes out empty is dropped.
            const uint32_t s = map.Map(start), e = map.Map(start + U2(b, at + 2));
            if (s >= e) {
                ++dropped;
                continue;
            }
            Put2(out, s);
            Put2(out, e - s);
            // Name, type and slot do not depend on code offsets and are copied as they are.
            out.insert(out.end(), b.begin() + at + 4, b.begin() + at + 10);
            const uint32_t index = U2(b, at + 8);
            // A long or double takes the slot after its own too.
            const std::string_view desc = PoolUtf8(cf, U2(b, at + 6));
            // A long in slot 3 needs slots 3 and 4, so maxLocals becomes at least 5.
            // LocalVariableTypeTable describes generic types, none of which takes two slots.
            const bool wide = name == "LocalVariableTable" && (desc == "J" || desc == "D");
            maxLocals = std::max(maxLocals, index + (wide ? 2 : 1));
        }
        ++kept;
    }
    out[0] = static_cast<uint8_t>(kept >> 8);
    out[1] = static_cast<uint8_t>(kept);
    info = Hex(out);
    return true;
}

void SetLength(TGenericAttribute& a) {
    PutChars(a.attribute_length, IntToHexText(static_cast<int64_t>(a.info.size() / 2), 8));
}

std::string Arrow(uint32_t from, uint32_t to) {
    return std::to_string(from) + " \xE2\x86\x92 " + std::to_string(to);
}

}  // namespace

// Seeds the hierarchy with what the class file says of itself: its superclass and whether it is an
// interface. If the class has no name in the pool, the result is empty.
Hierarchy HierarchyOf(const TClassFile& cf) {
    Hierarchy h;
    const std::string_view self = PoolClassName(cf, HexToInt(cf.this_class));
    if (!self.empty()) {
        h.Add(self, ClassFacts{std::string(PoolClassName(cf, HexToInt(cf.super_class))),
                               (HexToUInt(cf.access_flags) & 0x0200) != 0, {}});
    }
    return h;
}

void FactsInto(const TClassFile& cf, std::size_t index, MethodFacts& f) {
    // The index must be in range: CheckFrames tests it before the call, UpdateCode relies on its
    // caller.
    const TMethodInfo& m = cf.methods[index];
    f.className.assign(PoolClassName(cf, HexToInt(cf.this_class)));
    f.name.assign(PoolUtf8(cf, HexToInt(m.name_index)));
    f.descriptor.assign(PoolUtf8(cf, HexToInt(m.descriptor_index)));
    f.isStatic = (HexToUInt(m.access_flags) & 0x0008) != 0;
}

MethodFacts FactsOf(const TClassFile& cf, std::size_t index) {
    MethodFacts f;
    FactsInto(cf, index, f);
    return f;
}

Status UpdateCode(const TClassFile& cf, std::size_t methodIndex, const TCodeAttribute& old,
                  const std::string& newCode, Hierarchy& hierarchy, TCodeAttribute& out,
                  PoolAdditions& pool, UpdateReport& report, std::optional<uint16_t> flags) {
    MethodFacts facts = FactsOf(cf, methodIndex);
    if (flags) {
        // When given, flags outweigh the method's stored access flags. Static or not decides
        // whether slot 0 holds this, and so shifts the arguments' slots in the initial frame.
        facts.isStatic = (*flags & 0x0008) != 0;
    }
    Result<DecodedCode> fresh = DecodeCode(newCode);
    if (!fresh) {
        Status s = fresh.status();
        s.text = "method " + facts.Label() + ": " + s.text;
        s.what = facts.Label();
        return s;
    }
    DecodedCode& code = *fresh;
    Result<DecodedCode> before = DecodeCode(old.code);
    // Old code that does not decode (an obfuscator's) cannot be aligned: its
    // offsets are kept where they still fit.
    const DecodedCode empty;
    const OffsetMap map(before ? *before : empty, code);
    if (!before) {
        report.warnings.push_back("the old code does not decode (" + before.status().text +
                                  "): offsets are not moved");
    }
    auto moveExact = [&](uint32_t at) -> uint32_t {
        // Without decoded old code the map has nothing to go by, so an offset stays as it is and
        // has to pass the fits test below.
        if (!before) {
            return at;
        }
        return map.Map(at);
    };

    // From here on out is written while later steps can still fail, so it is complete only if the
    // returned status is good. Fields not touched below keep the old values.
    out = old;
    out.code = newCode;

    // The exception table.
    std::vector<Handler> handlers;
    std::size_t droppedHandlers = 0;
    bool shifted = false;
    {
        const std::vector<Handler> oldHandlers = HandlersOf(cf, old.exception_table);
        std::vector<TExceptionTableEntry> table;
        for (std::size_t k = 0; k < oldHandlers.size(); ++k) {
            Handler h = oldHandlers[k];
            const Handler was = h;
            h.start = moveExact(h.start);
            h.end = moveExact(h.end);
            if (before) {
                std::optional<uint32_t> exact = map.Exact(was.handler);
                h.handler = exact ? *exact : map.Map(was.handler);
            }
            // The end is exclusive and may equal the code size, where no instruction starts: with
            // 12 bytes of code, 4 to 12 is valid though At(12) is -1. The start and the handler
            // must be the start of an instruction.
            const bool fits = h.start < h.end && code.At(h.start) >= 0 &&
                              (h.end == code.Size() || code.At(h.end) >= 0) && code.At(h.handler) >= 0;
            if (!fits) {
                ++droppedHandlers;
                continue;
            }
            shifted = shifted || h.start != was.start || h.end != was.end || h.handler != was.handler;
            handlers.push_back(h);
            // The old order must be kept, because the JVM takes the first entry that matches.
            table.push_back(EntryOf(h, old.exception_table[k]));
        }
        out.exception_table = std::move(table);
    }

    // The Code attribute's own attributes.
    uint32_t tableLocals = 0;
    int stackMapAt = -1;
    std::string oldStackMap;
    std::vector<TGenericAttribute> attributes;
    std::size_t droppedLines = 0, droppedLocals = 0;
    bool linesMoved = false, localsMoved = false;
    for (const TGenericAttribute& a : old.attributes) {
        const std::string name(PoolUtf8(cf, HexToInt(a.attribute_name_index)));
        TGenericAttribute moved = a;
        if (name == kStackMapTable) {
            // The old table stays in as a placeholder. Attributes are just appended until it is
            // replaced or removed, so this index remains right and the new table takes the same
            // place.
            stackMapAt = static_cast<int>(attributes.size());
            oldStackMap = a.info;
            attributes.push_back(moved);
            continue;
        }
        if (name == "LineNumberTable" || name == "LocalVariableTable" ||
            name == "LocalVariableTypeTable") {
            std::size_t& dropped = name == "LineNumberTable" ? droppedLines : droppedLocals;
            if (!before || !MoveTable(cf, name, moved.info, map, code.Size(), tableLocals, dropped)) {
                report.warnings.push_back(name + " dropped: " +
                                          (before ? "its body does not have the table's layout"
                                                  : "the old code's offsets are unknown"));
                continue;
            }
            SetLength(moved);
            (name == "LineNumberTable" ? linesMoved : localsMoved) |= moved.info != a.info;
            attributes.push_back(std::move(moved));
            continue;
        }
        // An attribute of another kind is kept only if no offset changed. Type annotations, for
        // one, may point into the code.
        if (before && map.Identity()) {
            attributes.push_back(moved);
            continue;
        }
        // Anything else may hold code offsets that nothing here can move.
        report.warnings.push_back(name + " dropped: it may hold code offsets, which moved");
    }
    if (shifted) {
        report.changes.push_back("exception table shifted");
    }
    if (droppedHandlers > 0) {
        report.changes.push_back(std::to_string(droppedHandlers) +
                                 " exception table entr" + (droppedHandlers == 1 ? "y" : "ies") +
                                 " dropped (their code was deleted)");
    }
    if (linesMoved || droppedLines > 0) {
        report.changes.push_back("line numbers shifted" +
                                 (droppedLines > 0 ? " (" + std::to_string(droppedLines) + " dropped)"
                                                   : std::string()));
    }
    if (localsMoved || droppedLocals > 0) {
        report.changes.push_back("local variable ranges shifted" +
                                 (droppedLocals > 0 ? " (" + std::to_string(droppedLocals) + " dropped)"
                                                    : std::string()));
    }

    const uint32_t major = HexToUInt(cf.major_version);
    const bool frames = major >= 50;
    const uint32_t oldStack = HexToUInt(old.max_stack), oldLocals = HexToUInt(old.max_locals);
    if (!frames && HasJsr(code)) {
        // Subroutines are typed by the old verifier itself; the sizes stay.
        report.warnings.push_back("max_stack and max_locals kept: the code has jsr/ret");
        // Here out keeps max_stack and max_locals from the copy of old, while the code, exception
        // table and moved attributes are the new ones.
        out.attributes = std::move(attributes);
        return {};
    }

    // The old frames, at the offsets their instructions have now, are the
    // first answer at each join.
    std::map<uint32_t, Frame> hints;
    Result<Frame> initial = InitialFrame(facts);
    if (!initial) {
        return initial.status();
    }
    // Hints are a help and not a need: Analyze runs without them too, so a failure in this block
    // is a warning at most. Inside the block, old is the decoded frames and hides the parameter.
    if (frames && before && !oldStackMap.empty()) {
        Result<std::map<uint32_t, Frame>> old = DecodeStackMap(oldStackMap, *initial, cf);
        if (old) {
            for (auto& [at, f] : *old) {
                std::optional<uint32_t> to = map.Exact(at);
                bool whole = to.has_value();
                for (auto* part : {&f.locals, &f.stack}) {
                    for (VType& t : *part) {
                        if (t.tag == kUninit) {
                            // An uninitialized type names the new instruction that made the
                            // object, so its offset moves as well: if that instruction went from 5
                            // to 8, so does the type. If it is gone, whole turns false and the
                            // frame is not used as a hint, so the 0 stored here does not matter.
                            std::optional<uint32_t> n = map.Exact(t.offset);
                            whole = whole && n.has_value();
                            t.offset = n.value_or(0);
                        }
                    }
                }
                if (whole) {
                    hints.emplace(*to, std::move(f));
                }
            }
        } else {
            report.warnings.push_back("the old StackMapTable does not decode: " + old.status().text);
        }
    }
    // Only the frames a StackMapTable holds are needed.
    Result<Analysis> analysis =
        Analyze(cf, facts, code, handlers, hints, hierarchy, frames, nullptr, FramesKept::Needed());
    if (!analysis) {
        return analysis.status();
    }
    if (frames) {
        // The JVM's check by frames also covers code that is never reached, for which the analysis
        // has no type state. This step can change both the code bytes and the handlers, hence the
        // rebuilding below, and it has to come before the sizes and frames are taken from the
        // analysis.
        const uint32_t dead = NeutralizeDeadCode(*analysis, code, handlers);
        if (dead > 0) {
            report.changes.push_back(std::to_string(dead) +
                                     " byte(s) of unreachable code replaced by nop ... athrow");
            out.code = Hex(code.bytes);
            std::vector<TExceptionTableEntry> table;
            const TExceptionTableEntry like = out.exception_table.empty() ? TExceptionTableEntry{}
                                                                          : out.exception_table[0];
            // Entries were split around dead code: rebuild them from handlers,
            // each with its own catch type.
            for (const Handler& h : handlers) {
                TExceptionTableEntry e = EntryOf(h, like);
                PutChars(e.catch_type, IntToHexText(h.catchType.empty() ? 0 : pool.Class(h.catchType), 4));
                table.push_back(e);
            }
            out.exception_table = std::move(table);
        }
    }
    const uint32_t initialLocals = static_cast<uint32_t>(initial->locals.size());
    const uint32_t maxStack = analysis->maxStack;
    // The largest of three needs: slots the analysis found, slots the variable tables name and
    // slots the arguments fill. With 2, 5 and 3 the result is 5. Arguments count even if the code
    // does not touch them, because the JVM refuses a method whose arguments do not fit.
    const uint32_t maxLocals = std::max({analysis->maxLocals, tableLocals, initialLocals});
    PutChars(out.max_stack, IntToHexText(maxStack, 4));
    PutChars(out.max_locals, IntToHexText(maxLocals, 4));
    if (maxStack != oldStack) {
        report.changes.push_back("max_stack " + Arrow(oldStack, maxStack));
    }
    if (maxLocals != oldLocals) {
        report.changes.push_back("max_locals " + Arrow(oldLocals, maxLocals));
    }
    if (frames) {
        std::size_t count = 0;
        const std::string body = EncodeStackMap(*analysis, code, pool, count);
        // With no frames the attribute can go: the JVM reads a missing StackMapTable as an empty
        // one.
        if (count == 0) {
            if (stackMapAt >= 0) {
                attributes.erase(attributes.begin() + stackMapAt);
                report.changes.push_back("StackMapTable removed (no frame is needed)");
            }
        } else {
            TGenericAttribute a;
            a.info = body;
            SetLength(a);
            if (stackMapAt >= 0) {
                // The name's constant is already in the class, so pool is asked for one just in
                // the other branch.
                a.attribute_name_index = attributes[static_cast<std::size_t>(stackMapAt)].attribute_name_index;
                if (attributes[static_cast<std::size_t>(stackMapAt)].info != body) {
                    report.changes.push_back(std::to_string(count) + " frame" + (count == 1 ? "" : "s") +
                                             " rewritten");
                }
                attributes[static_cast<std::size_t>(stackMapAt)] = a;
            } else {
                PutChars(a.attribute_name_index, IntToHexText(pool.Utf8(kStackMapTable), 4));
                attributes.push_back(a);
                report.changes.push_back("StackMapTable added (" + std::to_string(count) + " frame" +
                                         (count == 1 ? "" : "s") + ")");
            }
        }
    }
    out.attributes = std::move(attributes);
    return {};
}

Status CheckFrames(const TClassFile& cf, std::size_t methodIndex, Hierarchy& hierarchy,
                   MemberTypes* types) {
    if (methodIndex >= cf.methods.size()) {
        return Status::Fail(Status::NoSuchMethod, "method " + std::to_string(methodIndex) + " is not in the class");
    }
    const TMethodInfo& method = cf.methods[methodIndex];
    const int codeAt = FindCodeAttribute(method);
    if (codeAt < 0) {
        return Status::Fail(Status::NoCode, "method " + std::to_string(methodIndex) + " has no code");
    }
    // The method's facts and handlers, the code and the compiler's frames go
    // into room the thread keeps from method to method: a corpus is checked
    // method after method.
    thread_local MethodFacts facts;
    // The thread_local objects of this function belong to the call in progress, so it must not be
    // entered again on the same thread before it returns. They still hold the previous method's
    // data and have to be refilled before use.
    FactsInto(cf, methodIndex, facts);
    const TCodeAttribute& attr = method.attributes[static_cast<std::size_t>(codeAt)];
    thread_local DecodedCode decoded;
    decoded.bytes.resize(attr.code.size() / 2);
    // The odd length is tested first, because size() / 2 drops the last digit: three digits make
    // room for one byte, and the conversion alone would not notice the third.
    if (attr.code.size() % 2 != 0 ||
        HexPairsToBytes(attr.code.data(), decoded.bytes.size(), decoded.bytes.data()) !=
            decoded.bytes.size()) {
        return Status::Fail(Status::BadText, "the code is not hex text");
    }
    if (Status s = Decode(decoded); !s) {
        return s;
    }
    const DecodedCode* code = &decoded;
    // Before version 50 there are no frames: the JVM infers the types, and
    // only the typing and the sizes are checked. Subroutines it types itself.
    const bool framesHeld = HexToUInt(cf.major_version) >= 50;
    if (!framesHeld && HasJsr(*code)) {
        return {};
    }
    thread_local Frame initial;
    if (Status s = InitialFrameInto(facts, initial); !s) {
        return s;
    }
    // By offset, rising (each frame's offset is past the one before it).
    thread_local std::vector<std::pair<uint32_t, Frame>> stored;
    // Since stored keeps its old records for their room, its size says nothing about this method:
    // those from storedCount on are leftovers.
    std::size_t storedCount = 0;
    for (const TGenericAttribute& a : attr.attributes) {
        if (framesHeld && PoolUtf8(cf, HexToInt(a.attribute_name_index)) == kStackMapTable) {
            if (Status s = DecodeStackMapInto(a.info, initial, cf, stored, storedCount); !s) {
                return s;
            }
        }
    }
    // Frames are compared where either side has one: the others are not kept.
    thread_local FramesKept kept = FramesKept::Needed();
    // The initializer above runs once per thread; without the clear, offsets of earlier methods
    // would stay in the list.
    kept.alsoAt.clear();
    for (std::size_t k = 0; k < storedCount; ++k) {
        kept.alsoAt.push_back(stored[k].first);
    }
    thread_local std::vector<Handler> handlers;
    HandlersInto(cf, attr.exception_table, handlers);
    // No hints are given: the stored frames would otherwise shape the result they are compared
    // with.
    Result<Analysis> analysis = Analyze(cf, facts, *code, handlers, {},
                                        hierarchy, framesHeld, types, kept);
    if (!analysis) {
        return analysis.status();
    }
    // Its frames go back to the thread however the comparison ends.
    struct GiveBack {
        // Declared after analysis, so it is destroyed before it and still finds the frames there.
        Analysis& a;
        ~GiveBack() { RecycleFrames(std::move(a)); }
    } giveBack{*analysis};
    auto fail = [&](uint32_t at, const std::string& text) {
        Status s = Status::Fail(Status::BadStack, "method " + facts.Label() + ", offset " +
                                                      std::to_string(at) + ": " + text);
        s.offset = at;
        s.what = facts.Label();
        return s;
    };
    // A stored max_stack larger than needed passes: 3 computed against 2 stored fails, 2 against 5
    // does not.
    if (analysis->maxStack > HexToUInt(attr.max_stack)) {
        return fail(0, "max_stack " + std::to_string(analysis->maxStack) + " exceeds the stored " +
                           std::to_string(HexToUInt(attr.max_stack)));
    }
    if (!framesHeld) {
        return {};
    }
    std::size_t next = 0;  // the first stored frame not before this instruction
    for (std::size_t i = 0; i < code->insns.size(); ++i) {
        const uint32_t at = code->insns[i].offset;
        // Both lists rise by offset, so next just moves forward and one pass over the code pairs
        // them up.
        while (next < storedCount && stored[next].first < at) {
            ++next;
        }
        const bool found = next < storedCount && stored[next].first == at;
        // Four cases follow: no frame on either side is skipped, a stored frame in unreached code
        // fails, a frame needed here but not stored fails, and a stored frame in reached code is
        // compared, needed or not.
        const bool ours = analysis->needsFrame[i] && analysis->reached[i];
        if (!ours && !found) {
            continue;
        }
        // A frame where none is needed (javac puts one at the head of a loop
        // that never loops) is compared with the type state there.
        if (!analysis->reached[i]) {
            return fail(at, "the compiler has a frame here, in code that is never reached");
        }
        if (!found) {
            return fail(at, "the recomputation has a frame here and the compiler none");
        }
        // This entry was kept by the analysis: Needed covers the frames the code requires, and
        // alsoAt the offsets where just the compiler has one.
        const Frame& mine = *analysis->in[i];
        const Frame& theirs = stored[next].second;
        const FrameFit fit = FitFrame(mine.locals, mine.stack, mine.thisUninit, theirs, hierarchy,
                                      [&](const VType& x, const VType& y, std::string_view& missing) {
                                          return FitClasses(hierarchy, x, y, missing);
                                      });
        if (fit.kind == FrameFit::ThisFlag) {
            return fail(at, "this is not initialized on the way here, but the compiler's frame holds no "
                            "uninitializedThis");
        }
        if (fit.kind == FrameFit::StackSize) {
            return fail(at, "the stack holds " + std::to_string(mine.stack.size()) +
                                " slot(s), the compiler's frame " + std::to_string(theirs.stack.size()));
        }
        if (fit.kind == FrameFit::Slot) {
            const std::string text = std::string(fit.inStack ? "stack slot" : "local") + " " +
                                     std::to_string(fit.slot) + " is " + TypeText(fit.have) +
                                     ", the compiler's frame has " + TypeText(fit.want);
            // If unknown is set, the mismatch is not proven: a class needed to decide it is
            // missing. The status then gets a code of its own, so that a caller can tell this from
            // a real disagreement.
            if (!fit.unknown) {
                return fail(at, text);
            }
            Status s = fail(at, text + ", which needs class " + std::string(fit.missing));
            s.code = Status::MissingClass;
            return s;
        }
    }
    return {};
}

}  // namespace telmora::frames
