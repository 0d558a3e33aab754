#include "verify/Verify.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>

#include "frames/Code.h"
#include "frames/CodeUpdate.h"
#include "frames/Frames.h"
#include "frames/Types.h"
#include "hextext/HexBlocks.h"
#include "hextext/hextext.h"

namespace telmora::verify {

namespace {

using frames::VType;

constexpr uint16_t kPublic = 0x0001, kPrivate = 0x0002, kProtected = 0x0004, kStatic = 0x0008,
                   kFinal = 0x0010, kSynchronized = 0x0020, kVolatile = 0x0040, kBridge = 0x0040,
                   kVarargs = 0x0080, kTransient = 0x0080, kNative = 0x0100,
                   kInterface = 0x0200, kAbstract = 0x0400, kStrict = 0x0800;

// The JVM's instruction names by opcode, for the findings.
const std::array<std::string, 202>& Mnemonics() {
    static const std::array<std::string, 202> names = [] {
        std::array<std::string, 202> out;
        std::istringstream in(
            "nop aconst_null iconst_m1 iconst_0 iconst_1 iconst_2 iconst_3 iconst_4 iconst_5 "
            "lconst_0 lconst_1 fconst_0 fconst_1 fconst_2 dconst_0 dconst_1 bipush sipush ldc "
            "ldc_w ldc2_w iload lload fload dload aload iload_0 iload_1 iload_2 iload_3 lload_0 "
            "lload_1 lload_2 lload_3 fload_0 fload_1 fload_2 fload_3 dload_0 dload_1 dload_2 "
            "dload_3 aload_0 aload_1 aload_2 aload_3 iaload laload faload daload aaload baload "
            "caload saload istore lstore fstore dstore astore istore_0 istore_1 istore_2 istore_3 "
            "lstore_0 lstore_1 lstore_2 lstore_3 fstore_0 fstore_1 fstore_2 fstore_3 dstore_0 "
            "dstore_1 dstore_2 dstore_3 astore_0 astore_1 astore_2 astore_3 iastore lastore "
            "fastore dastore aastore bastore castore sastore pop pop2 dup dup_x1 dup_x2 dup2 "
            "dup2_x1 dup2_x2 swap iadd ladd fadd dadd isub lsub fsub dsub imul lmul fmul dmul idiv "
            "ldiv fdiv ddiv irem lrem frem drem ineg lneg fneg dneg ishl lshl ishr lshr iushr "
            "lushr iand land ior lor ixor lxor iinc i2l i2f i2d l2i l2f l2d f2i f2l f2d d2i d2l "
            "d2f i2b i2c i2s lcmp fcmpl fcmpg dcmpl dcmpg ifeq ifne iflt ifge ifgt ifle if_icmpeq "
            "if_icmpne if_icmplt if_icmpge if_icmpgt if_icmple if_acmpeq if_acmpne goto jsr ret "
            "tableswitch lookupswitch ireturn lreturn freturn dreturn areturn return getstatic "
            "putstatic getfield putfield invokevirtual invokespecial invokestatic invokeinterface "
            "invokedynamic new newarray anewarray arraylength athrow checkcast instanceof "
            "monitorenter monitorexit wide multianewarray ifnull ifnonnull goto_w jsr_w");
        for (std::string& n : out) {
            in >> n;
        }
        return out;
    }();
    return names;
}

std::string Mnemonic(uint8_t op) {
    return op < Mnemonics().size() ? Mnemonics()[op] : "opcode " + IntToHexText(op, 2);
}

// What an instruction that takes two values of one kind needs: "two ints".
std::string PairNeed(uint8_t op) {
    static const char* kinds[] = {"ints", "longs", "floats", "doubles"};
    if (op >= 0x60 && op <= 0x73) return std::string("two ") + kinds[(op - 0x60) % 4];
    if (op >= 0x7E && op <= 0x83) return std::string("two ") + kinds[(op - 0x7E) % 2];
    if (op == 0x78 || op == 0x7A || op == 0x7C) return "two ints";
    if (op == 0x94) return "two longs";
    if (op == 0x95 || op == 0x96) return "two floats";
    if (op == 0x97 || op == 0x98) return "two doubles";
    if (op >= 0x9F && op <= 0xA4) return "two ints";
    if (op == 0xA5 || op == 0xA6) return "two references";
    return {};
}

// Instruction lengths for the format checks (0: a switch, wide or no such opcode).
uint32_t FixedLength(uint8_t op) {
    if (op == 0x10 || op == 0x12 || (op >= 0x15 && op <= 0x19) || (op >= 0x36 && op <= 0x3A) ||
        op == 0xA9 || op == 0xBC) {
        return 2;
    }
    if (op == 0x11 || op == 0x13 || op == 0x14 || op == 0x84 || (op >= 0x99 && op <= 0xA8) ||
        (op >= 0xB2 && op <= 0xB8) || op == 0xBB || op == 0xBD || op == 0xC0 || op == 0xC1 ||
        op == 0xC6 || op == 0xC7) {
        return 3;
    }
    if (op == 0xC5) return 4;
    if (op == 0xB9 || op == 0xBA || op == 0xC8 || op == 0xC9) return 5;
    if (op == 0xAA || op == 0xAB || op == 0xC4 || op > 0xC9) return 0;
    return 1;
}

struct Walked {
    std::vector<uint32_t> starts;   // instruction offsets
    std::vector<int> lineAt;        // offset -> listing line (from 1), 0 inside one
    long brokenAt = -1;             // where the walk could not go on
    std::string broken;
};

// Cuts the code into instructions the way the listing does, into w (whose
// room is kept from method to method).
void Walk(const std::vector<uint8_t>& b, Walked& w) {
    w.starts.clear();
    w.brokenAt = -1;
    w.broken.clear();
    const uint32_t n = static_cast<uint32_t>(b.size());
    w.lineAt.assign(n + 1, 0);
    uint32_t at = 0;
    while (at < n) {
        const uint8_t op = b[at];
        uint64_t len = FixedLength(op);
        if (op == 0xC4) {
            len = at + 1 < n && b[at + 1] == 0x84 ? 6 : 4;
        } else if (op == 0xAA || op == 0xAB) {
            const uint64_t base = (at + 4) & ~3u;
            if (base + 12 <= n) {
                if (op == 0xAA) {
                    const int64_t low = frames::S4(b, uint32_t(base + 4)), high = frames::S4(b, uint32_t(base + 8));
                    len = high >= low ? base + 12 + 4 * uint64_t(high - low + 1) - at : 0;
                } else {
                    const int64_t pairs = frames::S4(b, uint32_t(base + 4));
                    len = pairs >= 0 ? base + 8 + 8 * uint64_t(pairs) - at : 0;
                }
            } else {
                len = n + 1;
            }
        }
        if (len == 0) {
            w.brokenAt = at;
            w.broken = op > 0xC9 ? "no JVM instruction has opcode " + IntToHexText(op, 2)
                                 : Mnemonic(op) + " has impossible bounds";
            return;
        }
        if (at + len > n) {
            w.brokenAt = at;
            w.broken = Mnemonic(op) + " is cut off by the end of the code";
            w.starts.push_back(at);
            w.lineAt[at] = static_cast<int>(w.starts.size());
            return;
        }
        w.starts.push_back(at);
        w.lineAt[at] = static_cast<int>(w.starts.size());
        at += static_cast<uint32_t>(len);
    }
    return;
}

// The same cut from instructions the frames decoder made of the code.
void CutAsDecoded(const frames::DecodedCode& code, Walked& w) {
    w.starts.clear();
    w.brokenAt = -1;
    w.broken.clear();
    w.lineAt.assign(code.Size() + 1, 0);
    w.starts.resize(code.insns.size());
    for (std::size_t k = 0; k < code.insns.size(); ++k) {
        const uint32_t at = code.insns[k].offset;
        w.starts[k] = at;
        w.lineAt[at] = static_cast<int>(k + 1);
    }
}

class Checker {
public:
    Checker(const TClassFile& cf, frames::Hierarchy& h) : cf_(cf), h_(h) {
        major_ = HexToInt(cf.major_version);
        self_ = VType::Obj(frames::PoolClassName(cf, HexToInt(cf.this_class)));
        super_ = frames::PoolClassName(cf, HexToInt(cf.super_class));
    }

    std::vector<Finding> Run() {
        CheckPool();
        CheckClass();
        for (std::size_t i = 0; i < cf_.fields.size(); ++i) {
            CheckField(cf_.fields[i]);
        }
        for (std::size_t i = 0; i < cf_.methods.size(); ++i) {
            CheckMethod(i);
        }
        return std::move(out_);
    }

private:
    int Tag(int index) const {
        const TConstPool* e = ConstEntry(cf_, index);
        return e == nullptr ? 0 : ConstTagValue(e->tag);
    }
    std::string TagText(int index) const {
        const int t = Tag(index);
        const std::string_view name = ConstTagName(t);
        return name.empty() ? "nothing" : "a " + std::string(name);
    }
    std::string Utf8(int index) const { return std::string(frames::PoolUtf8(cf_, index)); }

    void Class(std::string text) { out_.push_back(Finding{{}, {}, -1, 0, std::move(text), Finding::Error}); }
    void Add(long offset, std::string text, Finding::Severity sev = Finding::Error) {
        int line = 0;
        if (offset >= 0 && walked_ && static_cast<std::size_t>(offset) < walked_->lineAt.size()) {
            line = walked_->lineAt[static_cast<std::size_t>(offset)];
        }
        out_.push_back(Finding{name_, desc_, offset, line, std::move(text), sev});
        if (sev == Finding::Error) {
            ++errors_;
        }
    }

    // Each link of the pool names an entry of the tag it must.
    void CheckPool() {
        const int count = static_cast<int>(cf_.constant_pool.size());
        auto expect = [&](int at, int index, std::initializer_list<int> tags, const char* what) {
            const int t = Tag(index);
            for (int want : tags) {
                if (t == want) return;
            }
            Class("constant " + std::to_string(at) + " (" + std::string(ConstTagName(Tag(at))) + ") has " +
                  what + " " + std::to_string(index) + ", which is " + TagText(index));
        };
        for (int i = 1; i <= count; ++i) {
            const TConstPool& e = cf_.constant_pool[static_cast<std::size_t>(i - 1)];
            switch (ConstTagValue(e.tag)) {
                case 5: case 6: ++i; break;
                case 7: expect(i, HexToInt(e.name_index), {1}, "name_index"); break;
                case 8: expect(i, HexToInt(e.string_index), {1}, "string_index"); break;
                case 9: case 10: case 11:
                    expect(i, HexToInt(e.class_index), {7}, "class_index");
                    expect(i, HexToInt(e.name_and_type_index), {12}, "name_and_type_index");
                    break;
                case 12:
                    expect(i, HexToInt(e.name_index), {1}, "name_index");
                    expect(i, HexToInt(e.descriptor_index), {1}, "descriptor_index");
                    break;
                case 15: {
                    const int kind = HexToInt(e.reference_kind), ref = HexToInt(e.reference_index);
                    if (kind < 1 || kind > 9) {
                        Class("constant " + std::to_string(i) + " (MethodHandle) has reference_kind " +
                              std::to_string(kind) + ", which is not 1 to 9");
                    } else if (kind <= 4) {
                        expect(i, ref, {9}, "reference_index");
                    } else if (kind == 5 || kind == 8) {
                        expect(i, ref, {10}, "reference_index");
                    } else if (kind == 9) {
                        expect(i, ref, {11}, "reference_index");
                    } else if (major_ >= 52) {
                        expect(i, ref, {10, 11}, "reference_index");
                    } else {
                        expect(i, ref, {10}, "reference_index");
                    }
                    break;
                }
                case 16: expect(i, HexToInt(e.descriptor_index), {1}, "descriptor_index"); break;
                case 17: case 18:
                    expect(i, HexToInt(e.name_and_type_index), {12}, "name_and_type_index");
                    break;
                case 19: case 20: expect(i, HexToInt(e.name_index), {1}, "name_index"); break;
                default: break;
            }
        }
    }

    void CheckClass() {
        const int self = HexToInt(cf_.this_class);
        if (Tag(self) != 7) {
            Class("this_class " + std::to_string(self) + " is " + TagText(self) + ", not a Class");
        }
        const int super = HexToInt(cf_.super_class);
        if (super != 0 && Tag(super) != 7) {
            Class("super_class " + std::to_string(super) + " is " + TagText(super) + ", not a Class");
        }
        const uint16_t flags = static_cast<uint16_t>(HexToUInt(cf_.access_flags));
        interface_ = (flags & kInterface) != 0;
        // Before version 50 the JVM makes every interface abstract itself.
        if (interface_ && (flags & kAbstract) == 0 && major_ >= 50) {
            Class("an interface must be abstract (flags " + IntToHexText(flags, 4) + ")");
        }
        if ((flags & kFinal) && (flags & kAbstract)) {
            Class("a class cannot be both final and abstract");
        }
    }

    void CheckField(const TFieldInfo& f) {
        const uint16_t flags = static_cast<uint16_t>(HexToUInt(f.access_flags));
        // Named only for a finding: most fields have none.
        auto name = [&] { return "field " + Utf8(HexToInt(f.name_index)); };
        if (__builtin_popcount(flags & (kPublic | kPrivate | kProtected)) > 1) {
            Class(name() + " has more than one of public, private and protected");
        }
        if ((flags & kFinal) && (flags & kVolatile)) {
            Class(name() + " is both final and volatile");
        }
        if (interface_ && (flags & (kPublic | kStatic | kFinal)) != (kPublic | kStatic | kFinal)) {
            Class(name() + " of an interface must be public, static and final");
        }
        (void)kTransient;
    }

    // Argument slots of a method descriptor, or -1 when it is malformed.
    static int ArgSlots(std::string_view desc) {
        if (desc.empty() || desc[0] != '(') return -1;
        std::size_t pos = 1;
        int slots = 0;
        while (pos < desc.size() && desc[pos] != ')') {
            bool wide = false;
            if (!frames::SkipFieldType(desc, pos, wide)) return -1;
            slots += wide ? 2 : 1;
        }
        return pos < desc.size() ? slots : -1;
    }

    void CheckFlags(uint16_t flags, bool hasCode, int codeCount) {
        // Written out only into a finding: methods are checked by the thousand.
        auto f = [flags] { return " (flags " + IntToHexText(flags, 4) + ")"; };
        const bool init = name_ == "<init>";
        if (name_ == "<clinit>") {
            // The JVM ignores a class initializer's flags; it needs only code.
            if (codeCount == 0 && (major_ < 51 || (flags & kStatic))) {
                Add(-1, "a class initializer must have code");
            }
            return;
        }
        if (__builtin_popcount(flags & (kPublic | kPrivate | kProtected)) > 1) {
            Add(-1, "a method cannot have more than one of public, private and protected" + f());
        }
        if (interface_ && !init) {
            if (major_ < 52) {
                if ((flags & (kPublic | kAbstract)) != (kPublic | kAbstract)) {
                    Add(-1, "a method of an interface before version 52 must be public and abstract" + f());
                }
            } else if (__builtin_popcount(flags & (kPublic | kPrivate)) != 1) {
                Add(-1, "a method of an interface must be either public or private" + f());
            }
            if (flags & (kProtected | kFinal | kSynchronized | kNative)) {
                Add(-1, "a method of an interface cannot be protected, final, synchronized or native" + f());
            }
        }
        if (flags & kAbstract) {
            std::string bad;
            for (auto [bit, word] : {std::pair{kPrivate, "private"}, {kStatic, "static"}, {kFinal, "final"},
                                     {kSynchronized, "synchronized"}, {kNative, "native"}}) {
                if (flags & bit) bad += bad.empty() ? word : std::string(", ") + word;
            }
            if ((flags & kStrict) && major_ >= 46 && major_ < 61) bad += bad.empty() ? "strict" : ", strict";
            if (!bad.empty()) Add(-1, "an abstract method cannot also be " + bad + f());
        }
        if (init && !interface_ && (flags & (kStatic | kFinal | kSynchronized | kNative | kAbstract))) {
            Add(-1, "<init> cannot be static, final, synchronized, native or abstract" + f());
        }
        const bool wantsNone = (flags & (kNative | kAbstract)) != 0;
        if (wantsNone && hasCode) {
            Add(-1, std::string((flags & kNative) ? "a native" : "an abstract") +
                        " method cannot have code");
        } else if (!wantsNone && codeCount == 0) {
            Add(-1, "a method that is neither native nor abstract must have code");
        } else if (codeCount > 1) {
            Add(-1, "a method can have only one Code attribute");
        }
        (void)kBridge;
        (void)kVarargs;
    }

    void CheckMethod(std::size_t index) {
        const TMethodInfo& m = cf_.methods[index];
        // Assigned, not made anew: their room is kept from method to method.
        name_.assign(frames::PoolUtf8(cf_, HexToInt(m.name_index)));
        desc_.assign(frames::PoolUtf8(cf_, HexToInt(m.descriptor_index)));
        walked_ = nullptr;
        errors_ = 0;
        const uint16_t flags = static_cast<uint16_t>(HexToUInt(m.access_flags));
        const int codeAt = FindCodeAttribute(m);
        const int slots = ArgSlots(desc_);
        if (slots < 0) {
            Add(-1, "the descriptor " + desc_ + " is not a method descriptor");
        }
        CheckFlags(flags, codeAt >= 0, CountCodeAttributes(m));
        if (codeAt < 0 || (flags & (kNative | kAbstract))) {
            return;
        }
        const TCodeAttribute& code = m.attributes[static_cast<std::size_t>(codeAt)];
        std::vector<uint8_t>& bytes = decoded_.bytes;  // its room kept from method to method
        bytes.resize(code.code.size() / 2);
        if (code.code.size() % 2 != 0 ||
            !hexblocks::AllPairsToBytes(code.code.data(), bytes.size(), bytes.data())) {
            Add(-1, "the code is not hex text");
            return;
        }
        if (bytes.empty() || bytes.size() > 65535) {
            Add(-1, "code length " + std::to_string(bytes.size()) + " is outside 1 to 65535");
            return;
        }
        // Cut once: code the frames decoder takes is cut where the listing
        // cuts it, so its instructions serve both; only code it refuses is
        // walked the listing's way, for the listing's messages.
        decodedStatus_ = frames::Decode(decoded_);
        if (decodedStatus_) {
            CutAsDecoded(decoded_, walk_);
        } else {
            Walk(bytes, walk_);
        }
        walked_ = &walk_;
        const uint32_t maxLocals = HexToUInt(code.max_locals);
        const int needLocals = slots + ((flags & kStatic) ? 0 : 1);
        if (slots >= 0 && static_cast<int>(maxLocals) < needLocals) {
            Add(-1, "max_locals " + std::to_string(maxLocals) + " is too small for the arguments, which need " +
                        std::to_string(needLocals));
        }
        if (walked_->brokenAt >= 0) {
            Add(walked_->brokenAt, walked_->broken);
            return;
        }
        CheckInstructions(bytes);
        CheckHandlers(code, static_cast<uint32_t>(bytes.size()));
        // Tables that do not fit do not keep the types from being checked.
        const int before = errors_;
        CheckTables(code, static_cast<uint32_t>(bytes.size()), maxLocals);
        errors_ = before;
        if (errors_ == 0 && slots >= 0) {
            CheckTypes(index, code);
        }
    }

    bool Start(int64_t at) const {
        return at >= 0 && static_cast<std::size_t>(at) < walked_->lineAt.size() - 1 &&
               walked_->lineAt[static_cast<std::size_t>(at)] > 0;
    }

    void CheckInstructions(const std::vector<uint8_t>& b) {
        for (uint32_t at : walked_->starts) {
            const uint8_t op = b[at];
            const std::string& mn = Mnemonics()[op];  // the walk let only JVM opcodes through
            auto target = [&](int64_t t) {
                if (!Start(t)) {
                    Add(at, mn + " goes to offset " + std::to_string(t) +
                                (t >= 0 && t < int64_t(b.size()) ? ", which is inside an instruction"
                                                                 : ", which is outside the code"));
                }
            };
            auto pool = [&](int index, std::initializer_list<int> tags, const char* want) {
                const int t = Tag(index);
                for (int w : tags) {
                    if (t == w) return true;
                }
                Add(at, mn + " needs " + want + ", found constant " + std::to_string(index) + ", which is " +
                            TagText(index));
                return false;
            };
            const auto u2 = [&] { return int(frames::U2(b, at + 1)); };
            if ((op >= 0x99 && op <= 0xA8) || op == 0xC6 || op == 0xC7) {
                target(int64_t(at) + static_cast<int16_t>(frames::U2(b, at + 1)));
            } else if (op == 0xC8 || op == 0xC9) {
                target(int64_t(at) + frames::S4(b, at + 1));
            } else if (op == 0xAA || op == 0xAB) {
                const uint32_t base = (at + 4) & ~3u;
                target(int64_t(at) + frames::S4(b, base));
                if (op == 0xAA) {
                    const int64_t n = int64_t(frames::S4(b, base + 8)) - frames::S4(b, base + 4) + 1;
                    for (int64_t k = 0; k < n; ++k) target(int64_t(at) + frames::S4(b, uint32_t(base + 12 + 4 * k)));
                } else {
                    const int64_t n = frames::S4(b, base + 4);
                    for (int64_t k = 0; k < n; ++k) target(int64_t(at) + frames::S4(b, uint32_t(base + 12 + 8 * k)));
                }
            } else if (op == 0x12 || op == 0x13) {
                const int index = op == 0x12 ? b[at + 1] : u2();
                // The constant kinds ldc takes by version, one bit per tag.
                uint32_t tags = (1u << 3) | (1u << 4) | (1u << 8);
                if (major_ >= 49) tags |= 1u << 7;
                if (major_ >= 51) tags |= (1u << 15) | (1u << 16);
                if (major_ >= 55) tags |= 1u << 17;
                const int t = Tag(index);
                if (t < 0 || t > 31 || ((tags >> t) & 1u) == 0) {
                    Add(at, mn + " needs an int, float, string, class, method type or method handle constant, "
                                 "found constant " + std::to_string(index) + ", which is " + TagText(index));
                }
            } else if (op == 0x14) {
                pool(u2(), {5, 6, 17}, "a long or double constant");
            } else if (op >= 0xB2 && op <= 0xB5) {
                pool(u2(), {9}, "a Fieldref");
            } else if (op == 0xB6) {
                if (pool(u2(), {10}, "a Methodref")) CheckCallName(at, mn, u2(), false);
            } else if (op == 0xB7 || op == 0xB8) {
                if (major_ >= 52 ? pool(u2(), {10, 11}, "a Methodref or InterfaceMethodref")
                                 : pool(u2(), {10}, "a Methodref")) {
                    CheckCallName(at, mn, u2(), op == 0xB7);
                }
            } else if (op == 0xB9) {
                if (pool(u2(), {11}, "an InterfaceMethodref")) CheckCallName(at, mn, u2(), false);
                if (b[at + 3] == 0 || b[at + 4] != 0) {
                    Add(at, "invokeinterface needs a nonzero count and a zero fourth byte");
                }
            } else if (op == 0xBA) {
                if (major_ < 51) Add(at, "invokedynamic needs class version 51 or later, the class has " + std::to_string(major_));
                pool(u2(), {18}, "an InvokeDynamic");
                if (b[at + 3] != 0 || b[at + 4] != 0) Add(at, "invokedynamic needs two zero bytes after its index");
            } else if (op == 0xBB || op == 0xBD || op == 0xC0 || op == 0xC1 || op == 0xC5) {
                pool(u2(), {7}, "a Class");
                if (op == 0xC5 && b[at + 3] == 0) Add(at, "multianewarray needs at least one dimension");
            } else if (op == 0xBC) {
                if (b[at + 1] < 4 || b[at + 1] > 11) {
                    Add(at, "newarray of element type " + std::to_string(b[at + 1]) + ", which is not 4 to 11");
                }
            }
        }
    }

    // <init> only through invokespecial; <clinit> never called.
    void CheckCallName(uint32_t at, const std::string& mn, int ref, bool special) {
        const TConstPool* e = ConstEntry(cf_, ref);
        const TConstPool* nt = ConstEntry(cf_, HexToInt(e->name_and_type_index));
        if (nt == nullptr || HexToInt(nt->tag) != 12) return;
        const std::string_view called = frames::PoolUtf8(cf_, HexToInt(nt->name_index));
        if (called == "<clinit>" || (called == "<init>" && !special)) {
            Add(at, mn + " cannot call " + std::string(called));
        }
    }

    void CheckHandlers(const TCodeAttribute& code, uint32_t length) {
        for (const TExceptionTableEntry& e : code.exception_table) {
            const uint32_t s = HexToUInt(e.start_pc), end = HexToUInt(e.end_pc), h = HexToUInt(e.handler_pc);
            auto range = [&] { return "the handler range " + std::to_string(s) + ".." + std::to_string(end); };
            if (!Start(s)) {
                Add(s, range() + " starts inside an instruction or outside the code");
            } else if (end <= s) {
                Add(s, range() + " is empty or backwards");
            } else if (end != length && !Start(end)) {
                Add(s, range() + " ends at " + std::to_string(end) + ", which is inside an instruction or outside the code");
            }
            if (!Start(h)) {
                Add(s < length ? long(s) : -1,
                    "the handler at offset " + std::to_string(h) + " is not the start of an instruction");
            }
            const int type = HexToInt(e.catch_type);
            if (type != 0 && Tag(type) != 7) {
                Add(s < length ? long(s) : -1, "the handler's catch_type " + std::to_string(type) + " is " +
                                                   TagText(type) + ", not a Class");
            }
        }
    }

    // The line and local-variable tables must stay inside the code (the JVM
    // reads them before it runs anything).
    void CheckTables(const TCodeAttribute& code, uint32_t length, uint32_t maxLocals) {
        for (const TGenericAttribute& a : code.attributes) {
            const std::string_view name = frames::PoolUtf8(cf_, HexToInt(a.attribute_name_index));
            const bool lines = name == "LineNumberTable";
            const bool locals = name == "LocalVariableTable" || name == "LocalVariableTypeTable";
            if (!lines && !locals) continue;
            std::vector<uint8_t>& b = table_;  // room kept from table to table
            b.resize(a.info.size() / 2);
            if (a.info.size() % 2 != 0 || !hexblocks::AllPairsToBytes(a.info.data(), b.size(), b.data()) ||
                b.size() < 2) {
                continue;
            }
            const uint32_t count = frames::U2(b, 0);
            const uint32_t size = lines ? 4 : 10;
            for (uint32_t k = 0; k < count && 2 + (k + 1) * size <= b.size(); ++k) {
                const uint32_t at = 2 + k * size;
                const uint32_t start = frames::U2(b, at);
                if (lines) {
                    if (start >= length) {
                        Add(-1, "the LineNumberTable names offset " + std::to_string(start) + ", beyond the code");
                        return;
                    }
                    continue;
                }
                const uint32_t span = frames::U2(b, at + 2), slot = frames::U2(b, at + 8);
                const std::string_view desc = frames::PoolUtf8(cf_, frames::U2(b, at + 6));
                const bool wide = !desc.empty() && (desc[0] == 'J' || desc[0] == 'D') && name == "LocalVariableTable";
                if (start >= length || start + span > length) {
                    Add(-1, std::string(name) + " entry " + std::to_string(k) + " covers offsets " +
                                std::to_string(start) + ".." + std::to_string(start + span) +
                                ", beyond the code's " + std::to_string(length) + " bytes");
                    return;
                }
                if (!Start(start) || (start + span != length && !Start(start + span))) {
                    Add(start, std::string(name) + " entry " + std::to_string(k) + " covers offsets " +
                                   std::to_string(start) + ".." + std::to_string(start + span) +
                                   ", which do not fall on instruction boundaries");
                    return;
                }
                if (slot + (wide ? 1 : 0) >= maxLocals) {
                    Add(-1, std::string(name) + " entry " + std::to_string(k) + " names local " +
                                std::to_string(slot) + ", beyond max_locals " + std::to_string(maxLocals));
                    return;
                }
            }
        }
    }

    // A failure of the frames' typing in the words of its instruction.
    static std::string Words(const frames::TypeFault& why) {
        switch (why.kind) {
            case frames::TypeFault::Mismatch:
                return Mnemonic(why.opcode) + " needs " + why.expected + " on the stack, found " +
                       frames::TypeText(why.found);
            case frames::TypeFault::Underflow: {
                const std::string need = PairNeed(why.opcode);
                if (need.empty()) return Mnemonic(why.opcode) + ": " + why.text;
                return Mnemonic(why.opcode) + " needs " + need + " on the stack, found " +
                       (why.depth == 0 ? "none" : "only one");
            }
            default: return why.text;
        }
    }

    // One reference value against the type the instruction needs: an error
    // when the classes prove it wrong, a note when one of them is unknown.
    // what names the value, made only when there is something to say.
    template <typename What>
    bool Expect(uint32_t at, const VType& found, const VType& want, const What& what) {
        if (!found.IsRef() || found.tag == frames::kUninit || found.tag == frames::kUninitThis ||
            want.tag != frames::kObject) {
            return true;
        }
        if (found == want) return true;
        if (found.tag == frames::kNull) return true;
        const auto& known = KnownFit(found, want);
        if (known.first) return true;
        const bool unknown = !known.second.empty();
        const std::string text = what() + " needs " + frames::TypeText(want) + ", found " + frames::TypeText(found);
        if (unknown) {
            Add(at, text + " (needs class " + known.second + ")", Finding::Unchecked);
            return true;
        }
        Add(at, text);
        return false;
    }

    // Whether one class type fits another (Fits), and the class a "not
    // checked" needs when that is unknown: the same two classes meet again
    // and again in one class's code.
    const std::pair<bool, std::string>& KnownFit(const VType& found, const VType& want) {
        const auto key = std::make_pair(found.name.data(), want.name.data());
        auto known = fits_.find(key);
        if (known == fits_.end()) {
            bool unknown = false;
            const bool fits = Fits(h_, found, want, unknown);
            known = fits_.emplace(key, std::make_pair(fits, unknown ? h_.Missing() : std::string())).first;
        }
        return known->second;
    }

    // The value k slots below the top of the stack (a long or double by its first slot).
    static VType Below(const frames::Frame& f, std::size_t slots) {
        return slots < f.stack.size() ? f.stack[f.stack.size() - 1 - slots] : VType::Of(frames::kTop);
    }

    // The reference types the JVM checks beyond the kinds of values: the
    // arguments and receivers of calls, stored fields, returned values and
    // thrown ones.
    // The type a method returns, top for void or a malformed descriptor.
    static VType ReturnType(const frames::MethodFacts& facts) {
        VType returns = VType::Of(frames::kTop);
        if (std::size_t close = facts.descriptor.find(')');
            close != std::string::npos && close + 1 < facts.descriptor.size() && facts.descriptor[close + 1] != 'V') {
            std::size_t pos = close + 1;
            if (!frames::ParseFieldType(facts.descriptor, pos, returns)) returns = VType::Of(frames::kTop);
        }
        return returns;
    }

    // Whether CheckReference has anything to check at an instruction: an
    // areturn, an athrow, a field access or a call. Asked before the call,
    // which most instructions are spared.
    static bool ChecksReference(uint8_t op) { return op == 0xB0 || op == 0xBF || (op >= 0xB2 && op <= 0xB9); }

    // One instruction's reference checks on the frame before it; false
    // after an error.
    bool CheckReference(const frames::DecodedCode& code, const frames::Instruction& insn, const frames::Frame& f,
                        const frames::MethodFacts& facts, const VType& returns) {
        const uint8_t op = insn.opcode;
        if (!ChecksReference(op)) return true;
        const uint32_t at = insn.offset;
        const std::string& mn = Mnemonics()[op];
        if (op == 0xB0) {
            return Expect(at, Below(f, 0), returns, [&] { return mn + " of " + facts.name; });
        }
        if (op == 0xBF) {
            static const VType throwable = VType::Obj("java/lang/Throwable");
            return Expect(at, Below(f, 0), throwable, [&] { return mn; });
        }
        const frames::MemberTypes::Member* m = types_.At(frames::U2(code.bytes, at + 1));
        if (m == nullptr || m->owner.empty()) return true;
        const std::string_view owner = m->owner, member = m->name, desc = m->desc;
        const VType ownerType{frames::kObject, 0, owner};  // owner is interned
        if (op >= 0xB2 && op <= 0xB5) {
            if (m->isMethod) return true;
            const VType& type = m->type;
            const std::size_t size = type.IsWide() ? 2 : 1;
            const auto what = [&] { return mn + " " + std::string(owner) + "." + std::string(member); };
            if ((op == 0xB3 || op == 0xB5) && !Expect(at, Below(f, size - 1), type, what)) return false;
            if (op == 0xB4 && !Expect(at, Below(f, 0), ownerType, what)) return false;
            if (op == 0xB5 && !Expect(at, Below(f, size), ownerType, what)) return false;
            return true;
        }
        if (!m->isMethod) return true;
        const std::vector<VType>& args = m->args;
        std::size_t slots = 0;
        for (std::size_t k = args.size(); k-- > 0;) {
            slots += args[k].IsWide() ? 2 : 1;
            const VType found = Below(f, slots - 1);
            if (!Expect(at, found, args[k], [&] {
                    return mn + " " + std::string(owner) + "." + std::string(member) + std::string(desc) +
                           " argument " + std::to_string(k + 1);
                })) {
                return false;
            }
        }
        const auto call = [&] { return mn + " " + std::string(owner) + "." + std::string(member) + std::string(desc); };
        if (op == 0xB7 && member != "<init>") {
            // Only this class's methods, its superclasses' and its direct
            // superinterfaces' are called so, and on this class's objects.
            if (!SpecialOwner(at, owner, call)) return false;
            return Expect(at, Below(f, slots), self_, [&] { return call() + " receiver"; });
        }
        // The receiver of a virtual call; interfaces are any object to the JVM.
        if (op == 0xB6 && !Expect(at, Below(f, slots), ownerType, [&] { return call() + " receiver"; })) {
            return false;
        }
        return true;
    }

    // Whether invokespecial may name owner: false after an error.
    template <typename Call>
    bool SpecialOwner(uint32_t at, std::string_view owner, const Call& call) {
        const std::string_view self = self_.name, super = super_;
        if (owner == self || owner == super) return true;
        for (std::size_t k = 0; k + 4 <= cf_.interfaces.size(); k += 4) {
            if (frames::PoolClassName(cf_, HexToInt(std::string_view(cf_.interfaces).substr(k, 4))) == owner) return true;
        }
        const int index = frames::U2(decoded_.bytes, at + 1);
        bool unknown = false;
        const bool sub = Fits(h_, VType::Obj(self), VType::Obj(owner), unknown);
        if (!sub && unknown) {
            Add(at, call() + " names " + std::string(owner) + ", which may not be a superclass of " + std::string(self) +
                        " (needs class " + h_.Missing() + ")",
                Finding::Unchecked);
            return true;
        }
        if (!sub) {
            Add(at, call() + " names " + std::string(owner) + ", which is neither " + std::string(self) +
                        ", a superclass of it nor a direct superinterface");
            return false;
        }
        if (Tag(index) == 11) {
            Add(at, call() + " names " + std::string(owner) + ", which is not a direct superinterface of " +
                        std::string(self));
            return false;
        }
        return true;
    }

    // The reference types the JVM checks beyond the kinds of values: the
    // arguments and receivers of calls, stored fields, returned values and
    // thrown ones.
    bool CheckReferences(const frames::DecodedCode& code, const frames::Analysis& a,
                         const frames::MethodFacts& facts) {
        const VType returns = ReturnType(facts);
        for (std::size_t i = 0; i < code.insns.size(); ++i) {
            if (a.in[i] && !CheckReference(code, code.insns[i], *a.in[i], facts, returns)) return false;
        }
        return true;
    }

    // A frame the code arrives with against the stored frame at offset at:
    // false after an error; a class none of the sources has makes a note.
    bool FitsFrame(uint32_t at, const frames::Frame& mine, const frames::Frame& theirs) {
        return FitsFrame(at, mine.locals, mine.stack, mine.thisUninit, theirs);
    }

    // The same of a frame given in its parts: a handler's is the locals as
    // they stand and the one caught type, which are not copied into one.
    bool FitsFrame(uint32_t at, std::span<const VType> locals, std::span<const VType> stack, bool thisUninit,
                   const frames::Frame& theirs) {
        // A frame without uninitializedThis says this is initialized.
        if (thisUninit && !theirs.thisUninit) {
            Add(at, "this is not initialized on the way here (no super() or this() yet), but the frame here "
                    "holds no uninitializedThis");
            return false;
        }
        if (stack.size() != theirs.stack.size()) {
            Add(at, "the stack holds " + std::to_string(stack.size()) + " slot(s), the frame says " +
                        std::to_string(theirs.stack.size()));
            return false;
        }
        auto compare = [&](std::span<const VType> a, const std::vector<VType>& b, const char* what) {
            for (std::size_t k = 0; k < b.size(); ++k) {
                const VType have = k < a.size() ? a[k] : VType::Of(frames::kTop);
                if (have == b[k] || b[k].tag == frames::kTop) continue;
                bool unknown = false;
                std::string_view missing;
                if (have.tag == frames::kObject && b[k].tag == frames::kObject) {
                    const auto& known = KnownFit(have, b[k]);
                    if (known.first) continue;
                    unknown = !known.second.empty();
                    missing = known.second;
                } else if (Fits(h_, have, b[k], unknown)) {
                    continue;
                } else if (unknown) {
                    missing = h_.Missing();
                }
                const std::string text = std::string(what) + " " + std::to_string(k) + " holds " +
                                         frames::TypeText(have) + ", the frame says " + frames::TypeText(b[k]);
                if (unknown) {
                    Add(at, text + " (needs class " + std::string(missing) + ")", Finding::Unchecked);
                    continue;
                }
                Add(at, text);
                return false;
            }
            return true;
        };
        return compare(stack, theirs.stack, "stack slot") && compare(locals, theirs.locals, "local");
    }

    // The JVM's type checking for version 50 on: one walk through the code,
    // each instruction applied to the frame before it, which is the stored
    // frame wherever there is one; every way out of an instruction (the next
    // one, a branch, a handler) must fit the stored frame it reaches.
    void CheckTypesByFrames(const frames::MethodFacts& facts, const frames::DecodedCode& code,
                            const std::vector<frames::Handler>& handlers, std::size_t stored,
                            const frames::Frame& initial, const TCodeAttribute& attr) {
        const std::size_t n = code.insns.size();
        std::vector<const frames::Frame*>& frameAt = frameAt_;  // room kept from method to method
        frameAt.assign(n, nullptr);
        uint32_t maxLocals = static_cast<uint32_t>(initial.locals.size());
        for (std::size_t k = 0; k < stored; ++k) {
            const auto& [offset, frame] = stored_[k];
            frameAt[static_cast<std::size_t>(code.At(offset))] = &frame;
            maxLocals = std::max(maxLocals, static_cast<uint32_t>(frame.locals.size()));
        }
        std::vector<int>& handlerAt = handlerAt_;
        handlerAt.assign(handlers.size(), 0);
        for (std::size_t h = 0; h < handlers.size(); ++h) {
            const frames::Handler& x = handlers[h];
            const bool endOk = x.end == code.Size() || code.At(x.end) >= 0;
            if (code.At(x.start) < 0 || !endOk || x.start >= x.end || code.At(x.handler) < 0) {
                Add(x.start, "exception table entry " + std::to_string(h) + " (" + std::to_string(x.start) + ", " +
                                 std::to_string(x.end) + ", " + std::to_string(x.handler) + ") does not fit the code");
                return;
            }
            handlerAt[h] = code.At(x.handler);
            // What a handler catches is a Throwable.
            if (!x.catchType.empty()) {
                static const VType throwable = VType::Obj("java/lang/Throwable");
                bool unknown = false;
                if (!Fits(h_, VType::Obj(x.catchType), throwable, unknown)) {
                    const std::string text = "exception table entry " + std::to_string(h) + " catches " +
                                             x.catchType + ", which is not a java/lang/Throwable";
                    if (!unknown) {
                        Add(x.handler, text);
                        return;
                    }
                    Add(x.handler, text + " (needs class " + h_.Missing() + ")", Finding::Unchecked);
                }
            }
            if (frameAt[static_cast<std::size_t>(handlerAt[h])] == nullptr) {
                Add(x.handler, "a branch or handler comes here, but the StackMapTable has no frame for it");
                return;
            }
        }
        // What each handler's frame gets on its stack.
        std::vector<VType>& caughtType = caughtType_;
        caughtType.assign(handlers.size(), VType());
        for (std::size_t h = 0; h < handlers.size(); ++h) {
            caughtType[h] = VType::Obj(handlers[h].catchType.empty() ? std::string_view("java/lang/Throwable")
                                                                      : std::string_view(handlers[h].catchType));
        }
        const VType returns = ReturnType(facts);
        frames::Stepper step(cf_, facts, code, static_cast<uint32_t>(initial.locals.size()), &types_);
        frames::Frame& f = frame_;
        f = initial;
        bool live = true;
        // A handler's frame is checked against the locals before every
        // instruction it covers, and most instructions leave the locals
        // alone: a handler that the locals fitted cleanly is not checked
        // again until they change. version counts the changes.
        uint64_t version = 0;
        uint64_t writes = 0, written = 0;  // the locals' changes so far, as last seen and now
        std::vector<uint64_t>& fitted = handlerFitted_;
        fitted.assign(handlers.size(), std::numeric_limits<uint64_t>::max());
        // The code the handlers cover, so that most instructions skip them.
        uint32_t covered = std::numeric_limits<uint32_t>::max(), coveredEnd = 0;
        for (const frames::Handler& x : handlers) {
            covered = std::min(covered, x.start);
            coveredEnd = std::max(coveredEnd, x.end);
        }
        for (std::size_t i = 0; i < n; ++i) {
            const frames::Instruction& insn = code.insns[i];
            const uint32_t at = insn.offset;
            if (const frames::Frame* here = frameAt[i]) {
                if (live && !FitsFrame(at, f, *here)) return;
                f.locals = here->locals;
                f.stack = here->stack;
                f.thisUninit = here->thisUninit;
                live = true;
                ++version;
            }
            // Code that no path reaches and no frame types is never run.
            if (!live) continue;
            for (std::size_t h = 0; at >= covered && at < coveredEnd && h < handlers.size(); ++h) {
                if (at < handlers[h].start || at >= handlers[h].end || fitted[h] == version) continue;
                const std::size_t findings = out_.size();
                if (!FitsFrame(handlers[h].handler, f.locals, std::span<const VType>(&caughtType[h], 1), f.thisUninit,
                               *frameAt[static_cast<std::size_t>(handlerAt[h])])) {
                    return;
                }
                // A fit that needed a missing class is told at every
                // instruction, as before; only a clean one is remembered.
                if (out_.size() == findings) fitted[h] = version;
            }
            if (ChecksReference(insn.opcode) && !CheckReference(code, insn, f, facts, returns)) return;
            if (insn.opcode == 0xB7 && at >= covered && at < coveredEnd && !InitInTry(code, insn, f, handlers)) return;
            const bool executed = step.Execute(insn, f, &written);
            if (written != writes) {
                writes = written;
                ++version;
            }
            if (!executed) {
                Add(at, Words(step.fault()));
                return;
            }
            for (uint32_t t : insn.targets) {
                const frames::Frame* there = frameAt[static_cast<std::size_t>(code.At(t))];
                if (there == nullptr) {
                    Add(t, "a branch or handler comes here, but the StackMapTable has no frame for it");
                    return;
                }
                if (!FitsFrame(t, f, *there)) return;
            }
            live = !frames::IsUnconditional(insn.opcode);
            if (live && i + 1 == n) {
                Add(at, "execution falls off the end of the code");
                return;
            }
        }
        if (step.maxStack() > HexToUInt(attr.max_stack)) {
            Add(-1, "the stack grows to " + std::to_string(step.maxStack()) + " slot(s), beyond max_stack " +
                        std::to_string(HexToUInt(attr.max_stack)));
        }
        maxLocals = std::max(maxLocals, step.maxLocals());
        if (maxLocals > HexToUInt(attr.max_locals)) {
            Add(-1, "the code uses " + std::to_string(maxLocals) + " local slot(s), beyond max_locals " +
                        std::to_string(HexToUInt(attr.max_locals)));
        }
    }

    // super() or this() inside a try block: each handler that covers it
    // must end in athrow, or the constructor could return an object whose
    // initialization failed. false after an error.
    bool InitInTry(const frames::DecodedCode& code, const frames::Instruction& insn, const frames::Frame& f,
                   const std::vector<frames::Handler>& handlers) {
        const frames::MemberTypes::Member* m = types_.At(frames::U2(code.bytes, insn.offset + 1));
        if (m == nullptr || !m->isMethod || m->name != "<init>") return true;
        std::size_t slots = 0;
        for (const VType& t : m->args) slots += t.IsWide() ? 2 : 1;
        if (Below(f, slots).tag != frames::kUninitThis) return true;
        for (const frames::Handler& h : handlers) {
            if (insn.offset < h.start || insn.offset >= h.end || EndsInThrow(code, handlers, h.handler)) continue;
            Add(insn.offset, "invokespecial of " + std::string(m->owner) +
                                 ".<init> on uninitializedThis inside a try block whose handler at " +
                                 std::to_string(h.handler) + " can end otherwise than by athrow");
            return false;
        }
        return true;
    }

    // Whether every path from the instruction at offset ends in athrow (or
    // loops): none returns or falls off the code.
    static bool EndsInThrow(const frames::DecodedCode& code, const std::vector<frames::Handler>& handlers,
                            uint32_t offset) {
        const std::size_t n = code.insns.size();
        std::vector<bool> seen(n, false);
        std::vector<std::size_t> work{static_cast<std::size_t>(code.At(offset))};
        seen[work.back()] = true;
        auto visit = [&](int i) {
            if (i >= 0 && !seen[static_cast<std::size_t>(i)]) {
                seen[static_cast<std::size_t>(i)] = true;
                work.push_back(static_cast<std::size_t>(i));
            }
        };
        while (!work.empty()) {
            const std::size_t i = work.back();
            work.pop_back();
            const frames::Instruction& at = code.insns[i];
            if (at.opcode >= 0xAC && at.opcode <= 0xB1) return false;
            for (const frames::Handler& h : handlers) {
                if (at.offset >= h.start && at.offset < h.end) visit(code.At(h.handler));
            }
            if (at.opcode == 0xBF) continue;
            for (uint32_t t : at.targets) visit(code.At(t));
            if (!frames::IsUnconditional(at.opcode)) {
                if (i + 1 >= n) return false;
                visit(static_cast<int>(i + 1));
            }
        }
        return true;
    }

    static bool Fits(frames::Hierarchy& h, const VType& from, const VType& to, bool& unknown) {
        if (from == to || to.tag == frames::kTop) return true;
        if (!from.IsRef() || !to.IsRef()) return false;
        if (h.Assignable(from, to)) return true;
        if (h.AssignableOrUnknown(from, to)) unknown = true;
        return false;
    }

    void CheckTypes(std::size_t index, const TCodeAttribute& attr) {
        frames::MethodFacts& facts = facts_;  // its texts' room kept from method to method
        facts.className.assign(frames::PoolClassName(cf_, HexToInt(cf_.this_class)));
        facts.name = name_;
        facts.descriptor = desc_;
        facts.isStatic = (HexToUInt(cf_.methods[index].access_flags) & kStatic) != 0;
        if (const Status& decoded = decodedStatus_; !decoded) {
            Add(decoded.offset == Status::kNoOffset ? -1 : long(decoded.offset), decoded.text);
            return;
        }
        const frames::DecodedCode* code = &decoded_;
        std::vector<frames::Handler>& handlers = handlers_;  // their texts' room kept
        handlers.resize(attr.exception_table.size());
        for (std::size_t h = 0; h < handlers.size(); ++h) {
            const TExceptionTableEntry& e = attr.exception_table[h];
            const int type = HexToInt(e.catch_type);
            handlers[h].start = HexToUInt(e.start_pc);
            handlers[h].end = HexToUInt(e.end_pc);
            handlers[h].handler = HexToUInt(e.handler_pc);
            if (type == 0) {
                handlers[h].catchType.clear();
            } else {
                handlers[h].catchType.assign(frames::PoolClassName(cf_, type));
            }
        }
        if (major_ < 50) {
            // Before version 50 the JVM infers the types itself.
            CheckTypesByInference(facts, *code, handlers, attr);
            return;
        }
        const std::size_t mark = out_.size();
        const int errorsBefore = errors_;
        CheckTypesByStoredFrames(facts, *code, handlers, attr);
        if (major_ > 50 || errors_ == errorsBefore) return;
        // Where its frames fail, the JVM types a class of version 50 by
        // inference, as it would an older one.
        Finding first;
        for (std::size_t k = mark; k < out_.size(); ++k) {
            if (out_[k].severity == Finding::Error) {
                first = out_[k];
                break;
            }
        }
        out_.resize(mark);
        errors_ = errorsBefore;
        CheckTypesByInference(facts, *code, handlers, attr);
        if (errors_ == errorsBefore) {
            // Inference that needed a class nobody has, or met jsr, has said so itself.
            Add(first.offset, "the StackMapTable does not fit the code (" + first.text +
                                  "); the JVM then types a class of version 50 by inference" +
                                  (out_.size() == mark ? ", which passes" : ""),
                Finding::Note);
        }
    }

    void CheckTypesByStoredFrames(const frames::MethodFacts& facts, const frames::DecodedCode& code,
                                  const std::vector<frames::Handler>& handlers, const TCodeAttribute& attr) {
        frames::Frame* initial = &initial_;
        if (Status made = frames::InitialFrameInto(facts, initial_); !made) {
            Add(-1, made.text);
            return;
        }
        // The frames, their room kept from method to method.
        std::size_t stored = 0;
        for (const TGenericAttribute& a : attr.attributes) {
            if (frames::PoolUtf8(cf_, HexToInt(a.attribute_name_index)) != "StackMapTable") continue;
            if (Status read = frames::DecodeStackMapInto(a.info, *initial, cf_, stored_, stored); !read) {
                Add(-1, "the StackMapTable cannot be read: " + read.text);
                return;
            }
        }
        for (std::size_t k = 0; k < stored; ++k) {
            const uint32_t at = stored_[k].first;
            if (code.At(at) < 0) {
                Add(at < code.Size() ? long(at) : -1, "the StackMapTable has a frame at offset " +
                                                         std::to_string(at) + ", where no instruction starts");
                return;
            }
        }
        CheckTypesByFrames(facts, code, handlers, stored, *initial, attr);
    }

    void CheckTypesByInference(const frames::MethodFacts& facts, const frames::DecodedCode& code,
                               const std::vector<frames::Handler>& handlers, const TCodeAttribute& attr) {
        frames::TypeFault why;
        Result<frames::Analysis> analysis = frames::Analyze(cf_, facts, code, handlers, {}, h_, false, &types_,
                                                            frames::FramesKept::Every(), &why);
        if (!analysis) {
            const Status& s = analysis.status();
            const long at = s.offset == Status::kNoOffset ? -1 : long(s.offset);
            if (s.code == Status::MissingClass) {
                Add(at, why.text, Finding::Unchecked);
            } else if (why.kind == frames::TypeFault::Subroutine) {
                Add(at, "code with jsr and ret subroutines", Finding::Unchecked);
            } else {
                Add(at, Words(why));
            }
            return;
        }
        if (analysis->maxStack > HexToUInt(attr.max_stack)) {
            Add(-1, "the stack grows to " + std::to_string(analysis->maxStack) + " slot(s), beyond max_stack " +
                        std::to_string(HexToUInt(attr.max_stack)));
        }
        if (analysis->maxLocals > HexToUInt(attr.max_locals)) {
            Add(-1, "the code uses " + std::to_string(analysis->maxLocals) + " local slot(s), beyond max_locals " +
                        std::to_string(HexToUInt(attr.max_locals)));
        }
        CheckReferences(code, *analysis, facts);
        frames::RecycleFrames(std::move(*analysis));
    }

    // What each method's checks fill in, kept by the thread from method to
    // method and from class to class, so that their vectors keep their room:
    // a corpus is checked class after class.
    struct Scratch {
        std::string name, desc;
        Walked walk;
        frames::DecodedCode decoded;
        std::vector<frames::Handler> handlers;
        frames::MethodFacts facts;
        std::vector<const frames::Frame*> frameAt;
        std::vector<int> handlerAt;
        std::vector<VType> caughtType;
        std::vector<uint64_t> handlerFitted;
        std::vector<uint8_t> table;
        std::vector<std::pair<uint32_t, frames::Frame>> stored;
        frames::Frame frame, initial;
    };
    static Scratch& ThreadScratch() {
        thread_local Scratch scratch;
        return scratch;
    }

    const TClassFile& cf_;
    frames::Hierarchy& h_;
    int major_ = 0;
    bool interface_ = false;
    VType self_;               // the class's own type
    std::string_view super_;   // its superclass's name
    Scratch& scratch_ = ThreadScratch();
    std::string& name_ = scratch_.name;
    std::string& desc_ = scratch_.desc;
    Walked& walk_ = scratch_.walk;
    const Walked* walked_ = nullptr;
    frames::DecodedCode& decoded_ = scratch_.decoded;  // the method's code
    Status decodedStatus_;                                // and how its decoding ended
    std::vector<frames::Handler>& handlers_ = scratch_.handlers;
    frames::MethodFacts& facts_ = scratch_.facts;
    std::vector<const frames::Frame*>& frameAt_ = scratch_.frameAt;
    std::vector<int>& handlerAt_ = scratch_.handlerAt;
    std::vector<VType>& caughtType_ = scratch_.caughtType;
    std::vector<uint64_t>& handlerFitted_ = scratch_.handlerFitted;
    std::vector<uint8_t>& table_ = scratch_.table;
    // The method's StackMapTable, once its code is cut.
    std::vector<std::pair<uint32_t, frames::Frame>>& stored_ = scratch_.stored;
    int errors_ = 0;
    std::vector<Finding> out_;
    // Whether one class fits another, and the class that was missing to tell.
    std::map<std::pair<const char*, const char*>, std::pair<bool, std::string>> fits_;
    frames::Frame& frame_ = scratch_.frame;
    frames::Frame& initial_ = scratch_.initial;
    // The class's references, parsed once for the checks and the stepping.
    frames::MemberTypes types_{cf_};
};

}  // namespace

std::vector<Finding> VerifyClass(const TClassFile& cf, frames::Hierarchy& hierarchy) {
    return Checker(cf, hierarchy).Run();
}

std::vector<Finding> VerifyClass(const TClassFile& cf) {
    frames::Hierarchy h = frames::HierarchyOf(cf);
    return VerifyClass(cf, h);
}

bool HasErrors(const std::vector<Finding>& findings) {
    for (const Finding& f : findings) {
        if (f.severity == Finding::Error) return true;
    }
    return false;
}

}  // namespace telmora::verify
