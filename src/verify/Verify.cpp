#include "verify/Verify.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>

#include "ClassFile/Instructions.h"
#include "ClassFile/JvmNames.h"
#include "classpath/ClassPath.h"
#include "frames/Code.h"
#include "frames/CodeUpdate.h"
#include "frames/FrameFit.h"
#include "frames/Frames.h"
#include "frames/Types.h"
#include "hextext/HexBlocks.h"
#include "hextext/hextext.h"

namespace telmora::verify {

namespace {

using frames::VType;

constexpr uint16_t kPublic = jvm::kAccPublic, kPrivate = jvm::kAccPrivate, kProtected = jvm::kAccProtected,
                   kStatic = jvm::kAccStatic, kFinal = jvm::kAccFinal, kSynchronized = jvm::kAccSynchronized,
                   kVolatile = jvm::kAccVolatile, kBridge = jvm::kAccBridge, kVarargs = jvm::kAccVarargs,
                   kTransient = jvm::kAccTransient, kNative = jvm::kAccNative, kInterface = jvm::kAccInterface,
                   kAbstract = jvm::kAccAbstract, kStrict = jvm::kAccStrict;

// The JVM's instruction names by opcode, as texts for the findings.
const std::array<std::string, 202>& Mnemonics() {
    static const std::array<std::string, 202> names = [] {
        std::array<std::string, 202> out;
        for (std::size_t op = 0; op < out.size(); ++op) out[op] = jvm::Mnemonic(static_cast<uint8_t>(op));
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
        jvm::Decoded d;
        jvm::CodeFault fault = jvm::DecodeAt(b, at, d);
        // The listing cuts wide by its length, whatever it modifies.
        if (fault == jvm::CodeFault::BadWide && uint64_t(at) + d.length > n) fault = jvm::CodeFault::CutOff;
        if (fault == jvm::CodeFault::NoSuchOpcode || fault == jvm::CodeFault::SwitchBounds) {
            w.brokenAt = at;
            w.broken = fault == jvm::CodeFault::NoSuchOpcode ? "no JVM instruction has opcode " + IntToHexText(op, 2)
                                                              : Mnemonic(op) + " has impossible bounds";
            return;
        }
        if (fault != jvm::CodeFault::None && fault != jvm::CodeFault::BadWide) {
            w.brokenAt = at;
            w.broken = Mnemonic(op) + " is cut off by the end of the code";
            w.starts.push_back(at);
            w.lineAt[at] = static_cast<int>(w.starts.size());
            return;
        }
        w.starts.push_back(at);
        w.lineAt[at] = static_cast<int>(w.starts.size());
        at += d.length;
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
        localKnown_.clear();  // the last class's answers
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
        CheckDuplicates();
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

    static constexpr uint32_t Bit(int tag) { return 1u << tag; }

    // The link of constant at to index, which names one of tags (a bit
    // each); inline for the link that fits, as nearly every one does.
    [[gnu::always_inline]] void Link(int at, int index, uint32_t tags, const char* what) {
        if (const int t = Tag(index); t < 32 && ((tags >> t) & 1u) != 0) [[likely]] return;
        BadLink(at, index, what);
    }
    [[gnu::noinline]] void BadLink(int at, int index, const char* what) {
        Class("constant " + std::to_string(at) + " (" + std::string(ConstTagName(Tag(at))) + ") has " + what + " " +
              std::to_string(index) + ", which is " + TagText(index));
    }

    // Each link of the pool names an entry of the tag it must.
    void CheckPool() {
        const int count = static_cast<int>(cf_.constant_pool.size());
        NameAndTypeKinds().assign(static_cast<std::size_t>(count) + 1, 0);
        References().clear();
        const auto expect = [this](int at, int index, uint32_t tags, const char* what) { Link(at, index, tags, what); };
        for (int i = 1; i <= count; ++i) {
            const TConstPool& e = cf_.constant_pool[static_cast<std::size_t>(i - 1)];
            switch (ConstTagValue(e.tag)) {
                case 5: case 6: ++i; break;
                case 7: expect(i, HexToInt(e.name_index), Bit(1), "name_index"); break;
                case 8: expect(i, HexToInt(e.string_index), Bit(1), "string_index"); break;
                case 9: case 10: case 11:
                    expect(i, HexToInt(e.class_index), Bit(7), "class_index");
                    expect(i, HexToInt(e.name_and_type_index), Bit(12), "name_and_type_index");
                    break;
                case 12:
                    expect(i, HexToInt(e.name_index), Bit(1), "name_index");
                    expect(i, HexToInt(e.descriptor_index), Bit(1), "descriptor_index");
                    break;
                case 15: {
                    const int kind = HexToInt(e.reference_kind), ref = HexToInt(e.reference_index);
                    if (kind < 1 || kind > 9) {
                        Class("constant " + std::to_string(i) + " (MethodHandle) has reference_kind " +
                              std::to_string(kind) + ", which is not 1 to 9");
                    } else if (kind <= 4) {
                        expect(i, ref, Bit(9), "reference_index");
                    } else if (kind == 5 || kind == 8) {
                        expect(i, ref, Bit(10), "reference_index");
                    } else if (kind == 9) {
                        expect(i, ref, Bit(11), "reference_index");
                    } else if (major_ >= 52) {
                        expect(i, ref, Bit(10) | Bit(11), "reference_index");
                    } else {
                        expect(i, ref, Bit(10), "reference_index");
                    }
                    break;
                }
                case 16: expect(i, HexToInt(e.descriptor_index), Bit(1), "descriptor_index"); break;
                case 17: case 18:
                    expect(i, HexToInt(e.name_and_type_index), Bit(12), "name_and_type_index");
                    break;
                case 19: case 20: expect(i, HexToInt(e.name_index), Bit(1), "name_index"); break;
                default: break;
            }
            CheckPoolNames(i, e);
        }
        CheckReferenceNames();
    }

    // The text of a Utf8 constant, false for an index that names none.
    [[gnu::always_inline]] bool Utf8At(int index, std::string_view& text) const {
        const TConstPool* e = ConstEntry(cf_, index);
        if (e == nullptr || ConstTagValue(e->tag) != 1) return false;
        // The text as read where the reader kept it, without a second lookup.
        text = !e->display_text.empty() || e->hex_data.empty() ? std::string_view(e->display_text)
                                                               : frames::PoolUtf8(cf_, index);
        return true;
    }

    // What the checks of the member references need of each NameAndType,
    // found once for all the references that share it.
    enum NameAndTypeKind : uint8_t { kNtReadable = 1, kNtMethod = 2, kNtAngle = 4, kNtInit = 8 };
    std::vector<uint8_t>& NameAndTypeKinds() const {
        thread_local std::vector<uint8_t> kinds;  // room kept from class to class
        return kinds;
    }
    std::vector<int>& References() const {
        thread_local std::vector<int> refs;
        return refs;
    }

    // The name and descriptor of the NameAndType constant at index, false
    // where the links do not lead to two Utf8 constants (told apart).
    bool NameAndType(int index, std::string_view& name, std::string_view& desc) const {
        const TConstPool* nt = ConstEntry(cf_, index);
        return nt != nullptr && ConstTagValue(nt->tag) == 12 && Utf8At(HexToInt(nt->name_index), name) &&
               Utf8At(HexToInt(nt->descriptor_index), desc);
    }

    std::string Constant(int i) const {
        return "constant " + std::to_string(i) + " (" + std::string(ConstTagName(Tag(i))) + ")";
    }

    // The names and descriptors the pool holds, as the JVM checks them when
    // it loads the class: most entries pass, and nothing is made for them.
    void CheckPoolNames(int i, const TConstPool& e) {
        std::string_view name, desc;
        switch (ConstTagValue(e.tag)) {
            case 1:
                // The text as read, without the lookup of its index.
                if (const std::size_t bad = jvm::BadModifiedUtf8(
                        !e.display_text.empty() || e.hex_data.empty() ? std::string_view(e.display_text)
                                                                      : frames::PoolUtf8(cf_, i),
                        major_);
                    bad != std::string_view::npos) {
                    Class(Constant(i) + " is not modified UTF-8 from its byte " + std::to_string(bad));
                }
                break;
            case 7:
                if (Utf8At(HexToInt(e.name_index), name) && !jvm::LegalClassName(name, major_)) {
                    Class(Constant(i) + " names \"" + std::string(name) + "\", which is not a legal class name");
                }
                break;
            case 12: {
                if (!Utf8At(HexToInt(e.name_index), name) || !Utf8At(HexToInt(e.descriptor_index), desc)) break;
                const bool method = jvm::IsMethodDescriptor(desc);
                NameAndTypeKinds()[static_cast<std::size_t>(i)] =
                    kNtReadable | (method ? kNtMethod : 0) | (!name.empty() && name[0] == '<' ? kNtAngle : 0) |
                    (name == "<init>" ? kNtInit : 0);
                if (method ? !jvm::LegalMethodName(name, major_) : !jvm::LegalFieldName(name, major_)) {
                    Class(Constant(i) + " has the name \"" + std::string(name) + "\", which is not a legal " +
                          (method ? "method" : "field") + " name");
                }
                if (method ? jvm::MethodDescriptorSlots(desc, major_) < 0 : !jvm::LegalFieldDescriptor(desc, major_)) {
                    Class(Constant(i) + " has the descriptor \"" + std::string(desc) + "\", which is not a legal " +
                          (method ? "method" : "field") + " descriptor");
                } else if (method && (name == "<init>" || name == "<clinit>")) {
                    // Wherever they are named, initializers return void, and from
                    // version 51 a class initializer takes nothing.
                    if (!desc.ends_with(")V")) {
                        Class(Constant(i) + " names " + std::string(name) + " with the descriptor " + std::string(desc) +
                              ", which does not return void");
                    } else if (name == "<clinit>" && major_ >= 51 && desc != "()V") {
                        Class(Constant(i) + " names <clinit> with the descriptor " + std::string(desc) +
                              ", which must be ()V from version 51 on");
                    }
                }
                break;
            }
            case 9: case 10: case 11: case 17: case 18:
                References().push_back(i);  // once every NameAndType is known
                break;
            case 15: {
                const int kind = HexToInt(e.reference_kind);
                const TConstPool* ref = ConstEntry(cf_, HexToInt(e.reference_index));
                if (kind < 5 || kind > 8 || ref == nullptr) break;
                if (!NameAndType(HexToInt(ref->name_and_type_index), name, desc)) break;
                if ((kind == 8) != (name == "<init>")) {
                    Class(Constant(i) + " of reference_kind " + std::to_string(kind) +
                          (kind == 8 ? " must name <init>" : " cannot name <init>") + ", it names " + std::string(name));
                }
                break;
            }
            case 16:
                if (Utf8At(HexToInt(e.descriptor_index), desc) && jvm::MethodDescriptorSlots(desc, major_) < 0) {
                    Class(Constant(i) + " has the descriptor \"" + std::string(desc) +
                          "\", which is not a legal method descriptor");
                }
                break;
            default:
                break;
        }
    }

    // The member references, each by the kind of its NameAndType: a field's
    // or a dynamic constant's descriptor is no method's, a method's is, and
    // no method of a class but <init> is named in angle brackets.
    void CheckReferenceNames() {
        const std::vector<uint8_t>& kinds = NameAndTypeKinds();
        for (int i : References()) {
            const TConstPool& e = cf_.constant_pool[static_cast<std::size_t>(i - 1)];
            const int tag = ConstTagValue(e.tag);
            const int nt = HexToInt(e.name_and_type_index);
            const uint8_t kind = nt > 0 && static_cast<std::size_t>(nt) < kinds.size() ? kinds[static_cast<std::size_t>(nt)] : 0;
            if (!(kind & kNtReadable)) continue;  // its links were told
            const bool field = tag == 9 || tag == 17, method = (kind & kNtMethod) != 0;
            if (field == method || (tag == 10 && (kind & kNtAngle) && !(kind & kNtInit))) {
                std::string_view name, desc;
                NameAndType(nt, name, desc);
                if (field) {
                    Class(Constant(i) + " has the method descriptor " + std::string(desc));
                } else if (!method) {
                    Class(Constant(i) + " has the descriptor " + std::string(desc) + ", which is not a method's");
                } else {
                    // A method of a class called by a name in angle brackets is a constructor.
                    Class(Constant(i) + " names " + std::string(name) + ", which no instruction may call");
                }
            }
        }
    }

    // Each attribute's name is a Utf8 constant: the JVM reads no attribute
    // whose name it cannot read. where names the owner in a finding.
    template <typename Attributes, typename Where>
    void CheckAttributeNames(const Attributes& attributes, const Where& where) {
        for (std::size_t k = 0; k < attributes.size(); ++k) {
            const int index = HexToInt(attributes[k].attribute_name_index);
            if (Tag(index) == 1) continue;
            where("attribute " + std::to_string(k) + " has attribute_name_index " + std::to_string(index) +
                  ", which is " + TagText(index) + ", not a Utf8");
        }
    }

    // No two fields, and no two methods, share their name and descriptor.
    void CheckDuplicates() {
        // Sorted by a hash of the two texts, which are compared only where it is the same.
        struct Member {
            std::size_t hash;
            std::string_view name, desc;
        };
        thread_local std::vector<Member> members;  // room kept
        const auto check = [&](const auto& list, const char* what) {
            members.clear();
            for (const auto& m : list) {
                const std::string_view name = frames::PoolUtf8(cf_, HexToInt(m.name_index));
                const std::string_view desc = frames::PoolUtf8(cf_, HexToInt(m.descriptor_index));
                const std::hash<std::string_view> hash;
                members.push_back({hash(name) * 31 + hash(desc), name, desc});
            }
            std::sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.hash < b.hash; });
            for (std::size_t k = 1; k < members.size(); ++k) {
                for (std::size_t j = k; j-- > 0 && members[j].hash == members[k].hash;) {
                    if (members[j].name == members[k].name && members[j].desc == members[k].desc) {
                        Class(std::string("two ") + what + " are named " + std::string(members[k].name) + " " +
                              std::string(members[k].desc));
                        break;
                    }
                }
            }
        };
        check(cf_.fields, "fields");
        check(cf_.methods, "methods");
    }

    void CheckClass() {
        const int self = HexToInt(cf_.this_class);
        if (Tag(self) != 7) {
            Class("this_class " + std::to_string(self) + " is " + TagText(self) + ", not a Class");
        } else if (frames::PoolClassName(cf_, self).starts_with("[")) {
            Class("this_class " + std::to_string(self) + " names an array class");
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
        // From version 49 an interface is neither super nor an enum, and
        // only an interface is an annotation.
        if (major_ >= 49 && interface_ && (flags & (0x0020 | 0x4000))) {
            Class("an interface cannot be super or an enum (flags " + IntToHexText(flags, 4) + ")");
        }
        if (major_ >= 49 && !interface_ && (flags & 0x2000)) {
            Class("only an interface can be an annotation (flags " + IntToHexText(flags, 4) + ")");
        }
        CheckSingleAttributes();
        if (Tag(super) == 7 && frames::PoolClassName(cf_, super).starts_with("[")) {
            Class("super_class " + std::to_string(super) + " names an array class");
        }
        for (std::size_t k = 0; k + 4 <= cf_.interfaces.size(); k += 4) {
            const int index = HexToInt(std::string_view(cf_.interfaces).substr(k, 4));
            if (Tag(index) != 7) {
                Class("interface " + std::to_string(k / 4) + " is constant " + std::to_string(index) + ", which is " +
                      TagText(index) + ", not a Class");
            } else if (frames::PoolClassName(cf_, index).starts_with("[")) {
                Class("interface " + std::to_string(k / 4) + " names an array class");
            }
        }
        CheckAttributeNames(cf_.attributes, [&](std::string text) { Class("the class's " + text); });
        CheckNamingAttributes(cf_.attributes, true, [&](std::string text) { Class("the class's " + text); });
    }

    // The class attributes the JVM takes at most once, from the version that
    // gave them meaning; NestHost and NestMembers exclude each other.
    void CheckSingleAttributes() {
        static constexpr std::pair<std::string_view, int> kOnce[] = {
            {"InnerClasses", 45}, {"EnclosingMethod", 49}, {"BootstrapMethods", 51}, {"NestHost", 55},
            {"NestMembers", 55},  {"Record", 60},          {"PermittedSubclasses", 61}};
        int seen[std::size(kOnce)] = {};
        for (const TGenericAttribute& a : cf_.attributes) {
            const std::string_view name = frames::PoolUtf8(cf_, HexToInt(a.attribute_name_index));
            for (std::size_t k = 0; k < std::size(kOnce); ++k) {
                if (name != kOnce[k].first || major_ < kOnce[k].second) continue;
                if (++seen[k] == 2) Class("the class has more than one " + std::string(name) + " attribute");
            }
        }
        if (seen[3] > 0 && seen[4] > 0) Class("the class has both a NestHost and a NestMembers attribute");
    }

    // The attributes whose body is one Utf8 index (SourceFile of a class,
    // Signature from version 49): each at most once, two bytes long, naming
    // a Utf8 constant.
    template <typename Attributes, typename Where>
    void CheckNamingAttributes(const Attributes& attributes, bool ofClass, const Where& where) {
        int sourceFiles = 0, signatures = 0;
        for (const auto& a : attributes) {
            const std::string_view name = frames::PoolUtf8(cf_, HexToInt(a.attribute_name_index));
            const bool source = ofClass && name == "SourceFile", signature = major_ >= 49 && name == "Signature";
            if (!source && !signature) continue;
            if (++(source ? sourceFiles : signatures) == 2) {
                where("attributes hold more than one " + std::string(name));
            }
            const std::string_view info = a.info;
            if (info.size() != 4) {
                where(std::string(name) + " attribute has " + std::to_string(info.size() / 2) + " bytes, not 2");
                continue;
            }
            const int index = HexToInt(info);
            if (Tag(index) != 1) {
                where(std::string(name) + " attribute names constant " + std::to_string(index) + ", which is " +
                      TagText(index) + ", not a Utf8");
            }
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
        std::string_view text;
        if (const int index = HexToInt(f.name_index); !Utf8At(index, text)) {
            Class("a field has name_index " + std::to_string(index) + ", which is " + TagText(index) + ", not a Utf8");
        } else if (!jvm::LegalFieldName(text, major_)) {
            Class("field \"" + std::string(text) + "\" has a name that is not a legal field name");
        }
        if (const int index = HexToInt(f.descriptor_index); !Utf8At(index, text)) {
            Class(name() + " has descriptor_index " + std::to_string(index) + ", which is " + TagText(index) +
                  ", not a Utf8");
        } else if (!jvm::LegalFieldDescriptor(text, major_)) {
            Class(name() + " has the descriptor \"" + std::string(text) + "\", which is not a legal field descriptor");
        }
        CheckAttributeNames(f.attributes, [&](std::string text) { Class(name() + ": " + text); });
        CheckNamingAttributes(f.attributes, false, [&](std::string text) { Class(name() + "'s " + text); });
        // A static field's ConstantValue is a constant of its type; other fields' are ignored.
        int values = 0;
        for (const TGenericAttribute& a : f.attributes) {
            if (!(flags & kStatic) || frames::PoolUtf8(cf_, HexToInt(a.attribute_name_index)) != "ConstantValue") continue;
            if (++values > 1) {
                Class(name() + " has more than one ConstantValue attribute");
                break;
            }
            if (a.info.size() != 4) {
                Class(name() + "'s ConstantValue attribute has " + std::to_string(a.info.size() / 2) + " bytes, not 2");
                continue;
            }
            const int index = HexToInt(std::string_view(a.info));
            const std::string_view desc = frames::PoolUtf8(cf_, HexToInt(f.descriptor_index));
            int want = 0;
            switch (desc.empty() ? 'V' : desc[0]) {
                case 'J': want = 5; break;
                case 'F': want = 4; break;
                case 'D': want = 6; break;
                case 'B': case 'C': case 'S': case 'Z': case 'I': want = 3; break;
                default: want = desc == "Ljava/lang/String;" ? 8 : 0; break;
            }
            if (Tag(index) != want || want == 0) {
                Class(name() + "'s ConstantValue is constant " + std::to_string(index) + ", which is " + TagText(index) +
                      (want == 0 ? ", and a field of type " + std::string(desc) + " can have none"
                                 : ", not a " + std::string(ConstTagName(want))));
            }
        }
        (void)kTransient;
    }

    // Argument slots of a method descriptor, or -1 when it is malformed.
    int ArgSlots(std::string_view desc) const { return jvm::MethodDescriptorSlots(desc, major_); }

    void CheckFlags(uint16_t flags, bool hasCode, int codeCount) {
        // Written out only into a finding: methods are checked by the thousand.
        auto f = [flags] { return " (flags " + IntToHexText(flags, 4) + ")"; };
        const bool init = name_ == "<init>";
        if (name_ == "<clinit>") {
            // The JVM ignores a class initializer's flags but static from
            // version 51; it needs only code.
            if (major_ >= 51 && !(flags & kStatic)) {
                Add(-1, "a class initializer must be static from version 51 on" + f());
            } else if (codeCount == 0) {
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
            const auto name = [&](uint16_t bit) {
                if (!bad.empty()) bad += ", ";
                bad += jvm::FlagName(jvm::FlagsOf::Method, bit);
            };
            for (uint16_t bit : {kPrivate, kStatic, kFinal, kSynchronized, kNative}) {
                if (flags & bit) name(bit);
            }
            if ((flags & kStrict) && major_ >= 46 && major_ < 61) name(kStrict);
            if (!bad.empty()) Add(-1, "an abstract method cannot also be " + bad + f());
        }
        if (init && !interface_ && (flags & (kStatic | kFinal | kSynchronized | kNative | kAbstract))) {
            Add(-1, "<init> cannot be static, final, synchronized, native or abstract" + f());
        } else if (init && !interface_ && major_ >= 49 && (flags & kBridge)) {
            Add(-1, "<init> cannot be a bridge method from version 49 on" + f());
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
        CheckMethodNames(m, flags, slots);
        // Every attribute named Code counts, one the reader could not take
        // apart too: the JVM parses each and refuses a second.
        int codes = 0;
        bool broken = false;
        for (const TCodeAttribute& a : m.attributes) {
            if (frames::PoolUtf8(cf_, HexToInt(a.attribute_name_index)) != "Code") continue;
            ++codes;
            broken = broken || a.opaque;
        }
        CheckFlags(flags, codeAt >= 0, codes);
        if (broken && (major_ > 45 || HexToInt(cf_.minor_version) >= 3)) {
            Add(-1, "a Code attribute's parts do not add up to its length");
        }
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

    // The method's name and descriptor, and the names of its attributes and
    // its code's.
    void CheckMethodNames(const TMethodInfo& m, uint16_t flags, int slots) {
        std::string_view text;
        if (const int index = HexToInt(m.name_index); !Utf8At(index, text)) {
            Add(-1, "name_index " + std::to_string(index) + " is " + TagText(index) + ", not a Utf8");
        } else if (!jvm::LegalMethodName(name_, major_)) {
            Add(-1, "the name \"" + name_ + "\" is not a legal method name");
        }
        if (const int index = HexToInt(m.descriptor_index); !Utf8At(index, text)) {
            Add(-1, "descriptor_index " + std::to_string(index) + " is " + TagText(index) + ", not a Utf8");
        } else if (slots < 0) {
            Add(-1, "the descriptor " + desc_ + " is not a method descriptor");
        } else if (slots + ((flags & kStatic) ? 0 : 1) > 255) {
            Add(-1, "the arguments take " + std::to_string(slots + ((flags & kStatic) ? 0 : 1)) +
                        " slots, more than 255");
        } else if (name_ == "<clinit>" && major_ >= 51 && desc_ != "()V") {
            Add(-1, "a class initializer's descriptor must be ()V from version 51 on");
        } else if (!name_.empty() && name_[0] == '<' && !desc_.ends_with("V")) {
            Add(-1, name_ + " must return void");
        }
        if (interface_ && name_ == "<init>") {
            Add(-1, "an interface cannot have a method named <init>");
        }
        CheckAttributeNames(m.attributes, [&](std::string text) { Add(-1, text); });
        CheckNamingAttributes(m.attributes, false, [&](std::string text) { Add(-1, "the method's " + text); });
        // What a method throws are classes.
        int lists = 0;
        for (const TCodeAttribute& a : m.attributes) {
            if (!a.opaque || frames::PoolUtf8(cf_, HexToInt(a.attribute_name_index)) != "Exceptions") continue;
            if (++lists > 1) {
                Add(-1, "a method can have only one Exceptions attribute");
                break;
            }
            const std::string_view info = a.info;
            const std::size_t count = info.size() >= 4 ? static_cast<std::size_t>(HexToInt(info.substr(0, 4))) : 0;
            if (info.size() != 4 + 4 * count) {
                Add(-1, "the Exceptions attribute has " + std::to_string(info.size() / 2) + " bytes, which do not hold " +
                            std::to_string(count) + " classes");
                continue;
            }
            for (std::size_t k = 0; k < count; ++k) {
                const int index = HexToInt(info.substr(4 + 4 * k, 4));
                if (Tag(index) != 7) {
                    Add(-1, "the Exceptions attribute's entry " + std::to_string(k) + " is constant " +
                                std::to_string(index) + ", which is " + TagText(index) + ", not a Class");
                }
            }
        }
        for (const TCodeAttribute& a : m.attributes) {
            if (!a.opaque) CheckAttributeNames(a.attributes, [&](std::string text) { Add(-1, "the Code's " + text); });
        }
    }

    bool Start(int64_t at) const {
        return at >= 0 && static_cast<std::size_t>(at) < walked_->lineAt.size() - 1 &&
               walked_->lineAt[static_cast<std::size_t>(at)] > 0;
    }

    // What an operand of the kind must name, in a finding's words.
    const char* Wanted(jvm::PoolOperand kind) const {
        switch (kind) {
            case jvm::PoolOperand::Loadable: return "an int, float, string, class, method type or method handle constant";
            case jvm::PoolOperand::Wide: return "a long or double constant";
            case jvm::PoolOperand::Field: return "a Fieldref";
            case jvm::PoolOperand::Method: return "a Methodref";
            case jvm::PoolOperand::AnyMethod: return major_ >= 52 ? "a Methodref or InterfaceMethodref" : "a Methodref";
            case jvm::PoolOperand::InterfaceMethod: return "an InterfaceMethodref";
            case jvm::PoolOperand::Dynamic: return "an InvokeDynamic";
            case jvm::PoolOperand::Class: return "a Class";
            case jvm::PoolOperand::None: break;
        }
        return "";
    }

    // jvm::PoolOperandOf by opcode, asked of every instruction.
    static const std::array<jvm::PoolOperand, 256>& PoolOperands() {
        static const std::array<jvm::PoolOperand, 256> kinds = [] {
            std::array<jvm::PoolOperand, 256> out{};
            for (std::size_t op = 0; op < out.size(); ++op) out[op] = jvm::PoolOperandOf(static_cast<uint8_t>(op));
            return out;
        }();
        return kinds;
    }

    // jvm::PoolTags for the class's version, by operand kind, found at the
    // class's first instruction that names a constant.
    uint32_t PoolTagsOf(jvm::PoolOperand kind) {
        const std::size_t k = static_cast<std::size_t>(kind);
        if (k >= poolTags_.size()) return jvm::PoolTags(kind, major_);
        if (!poolTagsKnown_) {
            for (std::size_t j = 0; j < poolTags_.size(); ++j) {
                poolTags_[j] = jvm::PoolTags(static_cast<jvm::PoolOperand>(j), major_);
            }
            poolTagsKnown_ = true;
        }
        return poolTags_[k];
    }

    void CheckInstructions(const std::vector<uint8_t>& b) {
        for (uint32_t at : walked_->starts) {
            const uint8_t op = b[at];
            // Named only in a finding; the walk let only JVM opcodes through.
            const auto mn = [op]() -> const std::string& { return Mnemonics()[op]; };
            if (jvm::IsBranch16(op) || jvm::IsBranch32(op) || op == jvm::kTableswitch || op == jvm::kLookupswitch) {
                jvm::Decoded insn;
                jvm::DecodeAt(b, at, insn);  // whole: the walk went past it
                jvm::ForEachTarget(b, insn, [&](int64_t t) {
                    if (!Start(t)) {
                        Add(at, mn() + " goes to offset " + std::to_string(t) +
                                    (t >= 0 && t < int64_t(b.size()) ? ", which is inside an instruction"
                                                                     : ", which is outside the code"));
                    }
                });
            }
            const auto u2 = [&] { return int(frames::U2(b, at + 1)); };
            if (op == jvm::kLookupswitch || op == jvm::kTableswitch) {
                const uint32_t base = at + 1 + jvm::SwitchPadding(at);
                if (op == jvm::kLookupswitch) {
                    // The JVM searches the keys by halves.
                    const int64_t n = frames::S4(b, base + 4);
                    for (int64_t k = 1; k < n; ++k) {
                        const int32_t before = frames::S4(b, uint32_t(base + 8 * k)), key = frames::S4(b, uint32_t(base + 8 + 8 * k));
                        if (key <= before) {
                            Add(at, "lookupswitch key " + std::to_string(key) + " follows key " + std::to_string(before) +
                                        ": the keys must rise");
                            break;
                        }
                    }
                }
                // Before version 51 the bytes that align the operands are zeros.
                for (uint32_t p = at + 1; major_ < 51 && p < base; ++p) {
                    if (b[p] != 0) {
                        Add(at, mn() + " has padding byte " + IntToHexText(b[p], 2) + ", which must be 00 before version 51");
                        break;
                    }
                }
                continue;
            }
            if (op == jvm::kInvokedynamic && major_ < 51) {
                Add(at, "invokedynamic needs class version 51 or later, the class has " + std::to_string(major_));
            }
            if (const jvm::PoolOperand kind = PoolOperands()[op]; kind != jvm::PoolOperand::None) {
                const int index = op == jvm::kLdc ? b[at + 1] : u2();
                const int t = Tag(index);
                const bool fits = t > 0 && t < 32 && ((PoolTagsOf(kind) >> t) & 1u) != 0;
                if (!fits) {
                    Add(at, mn() + " needs " + Wanted(kind) + ", found constant " + std::to_string(index) + ", which is " +
                                TagText(index));
                } else if (kind == jvm::PoolOperand::Method || kind == jvm::PoolOperand::AnyMethod ||
                           kind == jvm::PoolOperand::InterfaceMethod) {
                    CheckCallName(at, mn(), index, op == jvm::kInvokespecial);
                }
                if (op == jvm::kInvokeinterface && fits) {
                    // The count is the slots the call takes off the stack: its arguments and the receiver.
                    std::string_view name, desc;
                    const TConstPool* ref = ConstEntry(cf_, index);
                    const int slots = NameAndType(HexToInt(ref->name_and_type_index), name, desc)
                                          ? jvm::MethodDescriptorSlots(desc, major_)
                                          : -1;
                    if (slots >= 0 && b[at + 3] != slots + 1) {
                        Add(at, "invokeinterface has the count " + std::to_string(b[at + 3]) + ", its descriptor " +
                                    std::string(desc) + " needs " + std::to_string(slots + 1));
                    }
                }
            }
            if (op == jvm::kInvokeinterface && b[at + 4] != 0) {
                Add(at, "invokeinterface needs a zero fourth byte, found " + IntToHexText(b[at + 4], 2));
            } else if (op == jvm::kInvokedynamic && (b[at + 3] != 0 || b[at + 4] != 0)) {
                Add(at, "invokedynamic needs two zero bytes after its index");
            } else if (op == jvm::kMultianewarray && b[at + 3] == 0) {
                Add(at, "multianewarray needs at least one dimension");
            } else if (op == jvm::kNewarray && (b[at + 1] < 4 || b[at + 1] > 11)) {
                Add(at, "newarray of element type " + std::to_string(b[at + 1]) + ", which is not 4 to 11");
            }
        }
    }

    // <init> only through invokespecial; <clinit> never called.
    void CheckCallName(uint32_t at, const std::string& mn, int ref, bool special) {
        const TConstPool* e = ConstEntry(cf_, ref);
        const int ntIndex = HexToInt(e->name_and_type_index);
        // The pool's checks found most names plain, without angle brackets.
        if (const std::vector<uint8_t>& kinds = NameAndTypeKinds();
            ntIndex > 0 && static_cast<std::size_t>(ntIndex) < kinds.size() &&
            (kinds[static_cast<std::size_t>(ntIndex)] & (kNtReadable | kNtAngle)) == kNtReadable) {
            return;
        }
        const TConstPool* nt = ConstEntry(cf_, ntIndex);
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
            if (a.info.size() % 2 != 0 || !hexblocks::AllPairsToBytes(a.info.data(), b.size(), b.data())) {
                continue;
            }
            const uint32_t count = b.size() >= 2 ? frames::U2(b, 0) : 0;
            const uint32_t size = lines ? 4 : 10;
            // The JVM reads the table by its count and wants its length to match.
            if (b.size() != 2 + std::size_t(count) * size) {
                Add(-1, std::string(name) + " is " + std::to_string(b.size()) + " bytes long, but " +
                            std::to_string(count) + " entries take " + std::to_string(2 + std::size_t(count) * size));
                return;
            }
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
                // Its names are the JVM's to check as those of fields; a
                // LocalVariableTypeTable holds signatures, not descriptors.
                std::string_view text;
                const int nameIndex = frames::U2(b, at + 4), descIndex = frames::U2(b, at + 6);
                if (!Utf8At(nameIndex, text) || !LegalLocal(nameIndex, text, false)) {
                    Add(-1, std::string(name) + " entry " + std::to_string(k) + " has name_index " +
                                std::to_string(nameIndex) + ", which is " +
                                (Tag(nameIndex) == 1 ? "\"" + std::string(text) + "\", not a legal name"
                                                     : TagText(nameIndex) + ", not a Utf8"));
                    return;
                }
                if (!Utf8At(descIndex, text) || (name == "LocalVariableTable" && !LegalLocal(descIndex, text, true))) {
                    Add(-1, std::string(name) + " entry " + std::to_string(k) + " has descriptor_index " +
                                std::to_string(descIndex) + ", which is " +
                                (Tag(descIndex) == 1 ? "\"" + std::string(text) + "\", not a field descriptor"
                                                     : TagText(descIndex) + ", not a Utf8"));
                    return;
                }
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

    // Whether the Utf8 text at index is a legal field name (or, with
    // descriptor, field descriptor), asked once per class and index: the
    // local tables of a class name the same few texts again and again.
    bool LegalLocal(int index, std::string_view text, bool descriptor) {
        std::vector<uint8_t>& known = localKnown_;
        if (known.size() != cf_.constant_pool.size() + 1) known.assign(cf_.constant_pool.size() + 1, 0);
        uint8_t& k = known[static_cast<std::size_t>(index)];
        const uint8_t asked = descriptor ? 4 : 1, legal = descriptor ? 8 : 2;
        if (!(k & asked)) {
            const bool ok = descriptor ? jvm::LegalFieldDescriptor(text, major_) : jvm::LegalFieldName(text, major_);
            k = static_cast<uint8_t>(k | asked | (ok ? legal : 0));
        }
        return (k & legal) != 0;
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
    static bool ChecksReference(uint8_t op) { return op == 0xB0 || op == 0xBF || (op >= 0xB2 && op <= 0xBA); }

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
        // An invokedynamic's call site has no owner; its arguments are checked all the same.
        if (m == nullptr || (m->owner.empty() && op != 0xBA)) return true;
        const std::string_view owner = m->owner, member = m->name, desc = m->desc;
        const auto named = [&] { return owner.empty() ? std::string(member) : std::string(owner) + "." + std::string(member); };
        const VType ownerType{frames::kObject, 0, owner};  // owner is interned
        if (op >= 0xB2 && op <= 0xB5) {
            if (m->isMethod) return true;
            const VType& type = m->type;
            const std::size_t size = type.IsWide() ? 2 : 1;
            const auto what = [&] { return mn + " " + std::string(owner) + "." + std::string(member); };
            if ((op == 0xB3 || op == 0xB5) && !Expect(at, Below(f, size - 1), type, what)) return false;
            if (op == 0xB4 && !Expect(at, Below(f, 0), ownerType, what)) return false;
            if (op == 0xB5 && !Expect(at, Below(f, size), ownerType, what)) return false;
            if (op == 0xB4 || op == 0xB5) return ProtectedObject(at, Below(f, op == 0xB4 ? 0 : size), *m, what);
            return true;
        }
        if (!m->isMethod) return true;
        const std::vector<VType>& args = m->args;
        std::size_t slots = 0;
        for (std::size_t k = args.size(); k-- > 0;) {
            slots += args[k].IsWide() ? 2 : 1;
            const VType found = Below(f, slots - 1);
            if (!Expect(at, found, args[k], [&] {
                    return mn + " " + named() + std::string(desc) + " argument " + std::to_string(k + 1);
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
        if (op == 0xB6) return ProtectedObject(at, Below(f, slots), *m, call);
        return true;
    }

    // The JVM's check of protected access: a protected member that a
    // superclass in another package declares is used only on objects of
    // this class (or its subclasses). False after an error.
    template <typename What>
    bool ProtectedObject(uint32_t at, const VType& object, const frames::MemberTypes::Member& m, const What& what) {
        if (object.tag != frames::kObject || object == self_) return true;
        // Arrays take Object's protected clone as a public one.
        if (m.isMethod && m.owner == "java/lang/Object" && !object.name.empty() && object.name[0] == '[') return true;
        // Asked once per reference of the class: 0 no, 1 yes, 2 unknown.
        auto [known, fresh] = protected_.try_emplace(&m, 0);
        if (fresh) {
            const std::optional<bool> p = h_.ProtectedElsewhere(self_.name, m.owner, m.name, m.desc, m.isMethod);
            known->second = p ? (*p ? 1 : 0) : 2;
            if (!p) {
                Add(at, what() + " may be a protected member of another package (needs class " + h_.Missing() + ")",
                    Finding::Unchecked);
            }
        }
        if (known->second != 1) return true;
        bool unknown = false;
        if (Fits(h_, object, self_, unknown)) return true;
        const std::string text = what() + " is protected in another package: the object needs " +
                                 std::string(self_.name) + ", found " + frames::TypeText(object);
        if (unknown) {
            Add(at, text + " (needs class " + h_.Missing() + ")", Finding::Unchecked);
            return true;
        }
        Add(at, text);
        return false;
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
        // Class types through the class's kept answers.
        auto refs = [this](const VType& have, const VType& want, std::string_view& missing) {
            const auto& known = KnownFit(have, want);
            if (known.first) return frames::SlotFit::Fits;
            if (known.second.empty()) return frames::SlotFit::Differs;
            missing = known.second;
            return frames::SlotFit::Unknown;
        };
        for (std::size_t from = 0;;) {
            const frames::FrameFit fit = frames::FitFrame(locals, stack, thisUninit, theirs, h_, refs, from);
            switch (fit.kind) {
                case frames::FrameFit::Fits:
                    return true;
                case frames::FrameFit::ThisFlag:
                    Add(at, "this is not initialized on the way here (no super() or this() yet), but the frame here "
                            "holds no uninitializedThis");
                    return false;
                case frames::FrameFit::StackSize:
                    Add(at, "the stack holds " + std::to_string(stack.size()) + " slot(s), the frame says " +
                                std::to_string(theirs.stack.size()));
                    return false;
                case frames::FrameFit::Slot:
                    break;
            }
            const std::string text = std::string(fit.inStack ? "stack slot" : "local") + " " +
                                     std::to_string(fit.slot) + " holds " + frames::TypeText(fit.have) +
                                     ", the frame says " + frames::TypeText(fit.want);
            if (!fit.unknown) {
                Add(at, text);
                return false;
            }
            Add(at, text + " (needs class " + std::string(fit.missing) + ")", Finding::Unchecked);
            from = fit.next;
        }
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
            // The JVM wants a frame after every instruction that control
            // never goes past, whether or not a branch comes there.
            if (!live) {
                Add(at, "control never comes here from the instruction before, so the StackMapTable needs a frame "
                        "here, and it has none");
                return;
            }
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
        std::vector<uint8_t> localKnown;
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
    std::vector<uint8_t>& localKnown_ = scratch_.localKnown;  // LegalLocal's answers, by pool index
    // The method's StackMapTable, once its code is cut.
    std::vector<std::pair<uint32_t, frames::Frame>>& stored_ = scratch_.stored;
    int errors_ = 0;
    std::vector<Finding> out_;
    std::array<uint32_t, 9> poolTags_{};  // PoolTagsOf's, once known
    bool poolTagsKnown_ = false;
    // Whether one class fits another, and the class that was missing to tell.
    std::map<std::pair<const char*, const char*>, std::pair<bool, std::string>> fits_;
    // Whether a reference of the class names a protected member of another
    // package, by the reference's parsed types.
    std::unordered_map<const void*, uint8_t> protected_;
    frames::Frame& frame_ = scratch_.frame;
    frames::Frame& initial_ = scratch_.initial;
    // The class's references, parsed once for the checks and the stepping.
    frames::MemberTypes types_{cf_};
};

}  // namespace

std::vector<Finding> VerifyClass(const TClassFile& cf, frames::Hierarchy& hierarchy) {
    classpath::Install();
    return Checker(cf, hierarchy).Run();
}

std::vector<Finding> VerifyClass(const TClassFile& cf) {
    classpath::Install();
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
