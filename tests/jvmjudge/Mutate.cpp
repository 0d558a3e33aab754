// telmora-mutate: mutants of real classes, judged by telmora-cli verify and
// by the JVM (java -Xverify:all through JvmJudge), verdicts compared.
//
//   telmora-mutate one CLASS SEED -o OUT
//       the mutant of one class (a file or JAR!/ENTRY) for one seed (the
//       seed the manifest gives), its mutation on stdout
//   telmora-mutate make --count N [--seed S] --out DIR [--jdk DIR] SOURCE...
//       N mutants into DIR (m00000.class ...) and DIR/manifest.tsv
//   telmora-mutate judge --count N [--seed S] [--jdk DIR] --cli PATH --java PATH
//                        --harness DIR [--jobs J] [--keep DIR] SOURCE...
//       makes the mutants in a temporary folder, runs both judges, prints
//       the agreement and every disagreement; status 1 when a class that
//       verify passes is refused by the JVM (or verify crashed), 2 on misuse
//
// A SOURCE is a folder of classes or a jar; --jdk names the folder of the
// JDK's own classes (java.base extracted). Each mutant is drawn by first
// choosing a group (the JDK's classes, all jars together, each folder) and
// then a class of it, both uniformly. Classes of java/ packages cannot be
// defined by a class loader of a program: their mutants are renamed into
// jvmjudge/java/... (this_class and every descriptor naming it), and both
// judges see those same bytes.
//
// The kinds of mutation are kKinds: delete, duplicate or replace an
// instruction, swap or change operands, a return kind, a descriptor
// character, a flag, the order of switch keys, a dropped super() call, a
// method's or field's name, an attribute's name index. Those of code keep
// its length, so branch offsets, exception ranges and stored frames stay
// where they were: a deleted instruction becomes nops, a duplicated one is
// copied over the next instruction of the same length.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ClassFile/ClassFile.h"
#include "classio/ClassReader.h"
#include "classio/ClassSave.h"
#include "hextext/hextext.h"
#include "jar/Jar.h"

namespace fs = std::filesystem;

namespace telmora::jvmjudge {
namespace {

// splitmix64: the same stream on every platform and library.
struct Rng {
    explicit Rng(uint64_t seed) : s(seed) {}
    uint64_t Next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    std::size_t Below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(Next() % n); }
    bool Coin() { return (Next() & 1) != 0; }
    uint64_t s;
};

uint64_t Mix(uint64_t a, uint64_t b) {
    Rng r(a * 0x100000001B3ull ^ b);
    r.Next();
    return r.Next();
}

std::string Hex(int v, int digits) { return IntToHexText(v, digits); }

template <std::size_t N>
int Field(const HexField<N>& f) {
    return HexToInt(f);
}

template <std::size_t N>
void SetField(HexField<N>& f, int v) {
    PutChars(f, IntToHexText(v, static_cast<int>(N)));
}

// ---------------------------------------------------------------- code walk

struct Insn {
    uint32_t at = 0;
    uint32_t len = 0;
    uint8_t op = 0;
};

uint32_t FixedLength(uint8_t op) {
    switch (op) {
    case 0x10: case 0x12: case 0x15: case 0x16: case 0x17: case 0x18: case 0x19:
    case 0x36: case 0x37: case 0x38: case 0x39: case 0x3A: case 0xA9: case 0xBC:
        return 2;
    case 0x11: case 0x13: case 0x14: case 0x84: case 0xBB: case 0xBD: case 0xC0: case 0xC1:
    case 0xC6: case 0xC7:
        return 3;
    case 0xC5:
        return 4;
    case 0xB9: case 0xBA: case 0xC8: case 0xC9:
        return 5;
    default:
        break;
    }
    if (op >= 0x99 && op <= 0xA8) return 3;
    if (op >= 0xB2 && op <= 0xB8) return 3;
    if (op <= 0xC3) return 1;  // 0xAA, 0xAB, 0xC4 are handled by the caller
    return 0;
}

uint32_t U4(const std::string& c, std::size_t at) {
    return (uint32_t(uint8_t(c[at])) << 24) | (uint32_t(uint8_t(c[at + 1])) << 16) |
           (uint32_t(uint8_t(c[at + 2])) << 8) | uint32_t(uint8_t(c[at + 3]));
}
int U2(const std::string& c, std::size_t at) { return (uint8_t(c[at]) << 8) | uint8_t(c[at + 1]); }
void PutU2(std::string& c, std::size_t at, int v) {
    c[at] = static_cast<char>((v >> 8) & 0xFF);
    c[at + 1] = static_cast<char>(v & 0xFF);
}
void PutU4(std::string& c, std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        c[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
    }
}

// The instructions of code up to the first that cannot be decoded.
std::vector<Insn> Walk(const std::string& c) {
    std::vector<Insn> out;
    std::size_t at = 0;
    while (at < c.size()) {
        const uint8_t op = static_cast<uint8_t>(c[at]);
        std::size_t len = 0;
        if (op == 0xAA || op == 0xAB) {
            const std::size_t base = at + 1 + (3 - (at % 4));
            if (base + (op == 0xAA ? 12 : 8) > c.size()) break;
            if (op == 0xAA) {
                const int32_t lo = static_cast<int32_t>(U4(c, base + 4));
                const int32_t hi = static_cast<int32_t>(U4(c, base + 8));
                if (hi < lo || int64_t(hi) - lo > 65535) break;
                len = base - at + 12 + 4 * std::size_t(int64_t(hi) - lo + 1);
            } else {
                const uint32_t n = U4(c, base + 4);
                if (n > 65535) break;
                len = base - at + 8 + 8 * std::size_t(n);
            }
        } else if (op == 0xC4) {
            if (at + 1 >= c.size()) break;
            len = static_cast<uint8_t>(c[at + 1]) == 0x84 ? 6 : 4;
        } else {
            len = FixedLength(op);
        }
        if (len == 0 || at + len > c.size()) break;
        out.push_back({static_cast<uint32_t>(at), static_cast<uint32_t>(len), op});
        at += len;
    }
    return out;
}

const char* const kMnemonics[256] = {
    "nop", "aconst_null", "iconst_m1", "iconst_0", "iconst_1", "iconst_2", "iconst_3", "iconst_4",
    "iconst_5", "lconst_0", "lconst_1", "fconst_0", "fconst_1", "fconst_2", "dconst_0", "dconst_1",
    "bipush", "sipush", "ldc", "ldc_w", "ldc2_w", "iload", "lload", "fload", "dload", "aload",
    "iload_0", "iload_1", "iload_2", "iload_3", "lload_0", "lload_1", "lload_2", "lload_3",
    "fload_0", "fload_1", "fload_2", "fload_3", "dload_0", "dload_1", "dload_2", "dload_3",
    "aload_0", "aload_1", "aload_2", "aload_3", "iaload", "laload", "faload", "daload", "aaload",
    "baload", "caload", "saload", "istore", "lstore", "fstore", "dstore", "astore", "istore_0",
    "istore_1", "istore_2", "istore_3", "lstore_0", "lstore_1", "lstore_2", "lstore_3", "fstore_0",
    "fstore_1", "fstore_2", "fstore_3", "dstore_0", "dstore_1", "dstore_2", "dstore_3", "astore_0",
    "astore_1", "astore_2", "astore_3", "iastore", "lastore", "fastore", "dastore", "aastore",
    "bastore", "castore", "sastore", "pop", "pop2", "dup", "dup_x1", "dup_x2", "dup2", "dup2_x1",
    "dup2_x2", "swap", "iadd", "ladd", "fadd", "dadd", "isub", "lsub", "fsub", "dsub", "imul",
    "lmul", "fmul", "dmul", "idiv", "ldiv", "fdiv", "ddiv", "irem", "lrem", "frem", "drem", "ineg",
    "lneg", "fneg", "dneg", "ishl", "lshl", "ishr", "lshr", "iushr", "lushr", "iand", "land", "ior",
    "lor", "ixor", "lxor", "iinc", "i2l", "i2f", "i2d", "l2i", "l2f", "l2d", "f2i", "f2l", "f2d",
    "d2i", "d2l", "d2f", "i2b", "i2c", "i2s", "lcmp", "fcmpl", "fcmpg", "dcmpl", "dcmpg", "ifeq",
    "ifne", "iflt", "ifge", "ifgt", "ifle", "if_icmpeq", "if_icmpne", "if_icmplt", "if_icmpge",
    "if_icmpgt", "if_icmple", "if_acmpeq", "if_acmpne", "goto", "jsr", "ret", "tableswitch",
    "lookupswitch", "ireturn", "lreturn", "freturn", "dreturn", "areturn", "return", "getstatic",
    "putstatic", "getfield", "putfield", "invokevirtual", "invokespecial", "invokestatic",
    "invokeinterface", "invokedynamic", "new", "newarray", "anewarray", "arraylength", "athrow",
    "checkcast", "instanceof", "monitorenter", "monitorexit", "wide", "multianewarray", "ifnull",
    "ifnonnull", "goto_w", "jsr_w"};

std::string Mnemonic(uint8_t op) {
    const char* m = kMnemonics[op];
    return m != nullptr ? m : "op_" + Hex(op, 2);
}

// Opcodes that share an operand layout, so one can stand for another.
enum class Shape { None, Other, Local, Branch, FieldRef, MethodRef, ClassRef, Wide, Ldc2 };

Shape ShapeOf(uint8_t op) {
    if (op == 0xA8 || op == 0xA9 || op == 0xAA || op == 0xAB || op == 0xC4) return Shape::Other;
    if ((op >= 0x15 && op <= 0x19) || (op >= 0x36 && op <= 0x3A)) return Shape::Local;
    if ((op >= 0x99 && op <= 0xA7) || op == 0xC6 || op == 0xC7) return Shape::Branch;
    if (op >= 0xB2 && op <= 0xB5) return Shape::FieldRef;
    if (op >= 0xB6 && op <= 0xB8) return Shape::MethodRef;
    if (op == 0xBB || op == 0xBD || op == 0xC0 || op == 0xC1) return Shape::ClassRef;
    if (op == 0x13 || op == 0x14) return Shape::Ldc2;
    if (FixedLength(op) == 1) return Shape::None;
    return Shape::Other;
}

std::vector<uint8_t> OpsOf(Shape s) {
    std::vector<uint8_t> out;
    for (int op = 0; op <= 0xC9; ++op) {
        if (ShapeOf(static_cast<uint8_t>(op)) == s && op != 0xC4 && op != 0xAA && op != 0xAB) {
            out.push_back(static_cast<uint8_t>(op));
        }
    }
    return out;
}

// ---------------------------------------------------------------- the class

struct Mutation {
    std::string kind;
    std::string method;  // "name descriptor", empty for the class
    long offset = -1;
    std::string detail;
};

class Mutator {
public:
    explicit Mutator(TClassFile& cf) : cf_(cf) {}

    std::string Utf8(int index) const {
        const TConstPool* e = ConstEntry(cf_, index);
        if (e == nullptr || ConstTagValue(e->tag) != 1) return {};
        return HexToChars(e->hex_data);
    }
    void SetUtf8(int index, const std::string& text) {
        TConstPool& e = cf_.constant_pool[static_cast<std::size_t>(index - 1)];
        e.hex_data = BinToHexBytes(text);
        SetField(e.length, static_cast<int>(text.size()));
        e.display_text = text;
    }
    int Tag(int index) const {
        const TConstPool* e = ConstEntry(cf_, index);
        return e == nullptr ? 0 : ConstTagValue(e->tag);
    }
    std::string ClassName(int index) const {
        const TConstPool* e = ConstEntry(cf_, index);
        if (e == nullptr || ConstTagValue(e->tag) != 7) return {};
        return Utf8(Field(e->name_index));
    }
    // name and descriptor of a member reference
    std::pair<std::string, std::string> MemberOf(int index) const {
        const TConstPool* e = ConstEntry(cf_, index);
        if (e == nullptr) return {};
        const TConstPool* nt = ConstEntry(cf_, Field(e->name_and_type_index));
        if (nt == nullptr || ConstTagValue(nt->tag) != 12) return {};
        return {Utf8(Field(nt->name_index)), Utf8(Field(nt->descriptor_index))};
    }
    std::string MethodName(std::size_t m) const {
        return Utf8(Field(cf_.methods[m].name_index)) + " " + Utf8(Field(cf_.methods[m].descriptor_index));
    }

    static std::string BinToHexBytes(const std::string& bytes) {
        std::string out;
        AppendBytesAsHex(out, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        return out;
    }

    // Every decoded Code attribute: method index, the code's bytes.
    struct CodeSite {
        std::size_t method;
        TCodeAttribute* attr;
        std::string bytes;
        std::vector<Insn> insns;
    };
    std::vector<CodeSite>& Codes() {
        if (!codesRead_) {
            codesRead_ = true;
            for (std::size_t m = 0; m < cf_.methods.size(); ++m) {
                const int at = FindCodeAttribute(cf_.methods[m]);
                if (at < 0) continue;
                CodeSite site{m, &cf_.methods[m].attributes[static_cast<std::size_t>(at)], {}, {}};
                if (!HexToBytes(site.attr->code, site.bytes)) continue;
                site.insns = Walk(site.bytes);
                if (!site.insns.empty()) codes_.push_back(std::move(site));
            }
        }
        return codes_;
    }
    void Store(CodeSite& s) { s.attr->code = BinToHexBytes(s.bytes); }

    // An instruction of the class, by a test; nullopt when none passes.
    struct Pick {
        CodeSite* site;
        std::size_t insn;
    };
    std::optional<Pick> PickInsn(Rng& rng, const std::function<bool(const CodeSite&, std::size_t)>& ok) {
        std::vector<Pick> all;
        for (CodeSite& s : Codes()) {
            for (std::size_t i = 0; i < s.insns.size(); ++i) {
                if (ok(s, i)) all.push_back({&s, i});
            }
        }
        if (all.empty()) return std::nullopt;
        return all[rng.Below(all.size())];
    }

    Mutation Here(const char* kind, const Pick& p, std::string detail) {
        return {kind, MethodName(p.site->method), static_cast<long>(p.site->insns[p.insn].at), std::move(detail)};
    }
    std::string InsnText(const CodeSite& s, std::size_t i) const {
        const Insn& in = s.insns[i];
        std::string out = Mnemonic(in.op);
        for (uint32_t k = 1; k < in.len && k < 9; ++k) {
            if (k == 1) out += ' ';
            AppendIntHex(out, static_cast<uint8_t>(s.bytes[in.at + k]), 2);
        }
        return out + (in.len > 9 ? "..." : "");
    }

    std::optional<Mutation> Delete(Rng& rng) {
        auto p = PickInsn(rng, [](const CodeSite& s, std::size_t i) { return s.insns[i].op != 0; });
        if (!p) return std::nullopt;
        const Insn in = p->site->insns[p->insn];
        const std::string was = InsnText(*p->site, p->insn);
        std::fill(p->site->bytes.begin() + in.at, p->site->bytes.begin() + in.at + in.len, '\0');
        Store(*p->site);
        return Here("delete", *p, was + " -> nop x" + std::to_string(in.len));
    }

    std::optional<Mutation> Duplicate(Rng& rng) {
        auto p = PickInsn(rng, [](const CodeSite& s, std::size_t i) {
            if (i + 1 >= s.insns.size() || s.insns[i].len != s.insns[i + 1].len) return false;
            return s.bytes.compare(s.insns[i].at, s.insns[i].len, s.bytes, s.insns[i + 1].at, s.insns[i].len) != 0 &&
                   ShapeOf(s.insns[i].op) != Shape::Other && ShapeOf(s.insns[i].op) != Shape::Branch;
        });
        if (!p) return std::nullopt;
        const Insn a = p->site->insns[p->insn];
        const Insn b = p->site->insns[p->insn + 1];
        const std::string detail = InsnText(*p->site, p->insn) + " copied over " + InsnText(*p->site, p->insn + 1);
        p->site->bytes.replace(b.at, b.len, p->site->bytes.substr(a.at, a.len));
        Store(*p->site);
        return Here("duplicate", *p, detail);
    }

    std::optional<Mutation> Replace(Rng& rng) {
        auto p = PickInsn(rng, [](const CodeSite& s, std::size_t i) {
            const Shape sh = ShapeOf(s.insns[i].op);
            return sh != Shape::Other && !(s.insns[i].op >= 0xAC && s.insns[i].op <= 0xB1);
        });
        if (!p) return std::nullopt;
        const uint8_t op = p->site->insns[p->insn].op;
        std::vector<uint8_t> others = OpsOf(ShapeOf(op));
        others.erase(std::remove(others.begin(), others.end(), op), others.end());
        if (others.empty()) return std::nullopt;
        const uint8_t to = others[rng.Below(others.size())];
        const std::string was = InsnText(*p->site, p->insn);
        p->site->bytes[p->site->insns[p->insn].at] = static_cast<char>(to);
        Store(*p->site);
        return Here("replace", *p, was + " -> " + Mnemonic(to));
    }

    std::optional<Mutation> ReturnKind(Rng& rng) {
        auto p = PickInsn(rng, [](const CodeSite& s, std::size_t i) { return s.insns[i].op >= 0xAC && s.insns[i].op <= 0xB1; });
        if (!p) return std::nullopt;
        const uint8_t op = p->site->insns[p->insn].op;
        uint8_t to = static_cast<uint8_t>(0xAC + rng.Below(5));
        if (to >= op) ++to;
        p->site->bytes[p->site->insns[p->insn].at] = static_cast<char>(to);
        Store(*p->site);
        return Here("return-kind", *p, Mnemonic(op) + " -> " + Mnemonic(to));
    }

    // Two instructions of a method trade places (adjacent one-byte ones) or
    // operands (two of one opcode).
    std::optional<Mutation> Swap(Rng& rng) {
        auto p = PickInsn(rng, [](const CodeSite& s, std::size_t i) {
            if (i + 1 < s.insns.size() && s.insns[i].len == 1 && s.insns[i + 1].len == 1 &&
                s.bytes[s.insns[i].at] != s.bytes[s.insns[i + 1].at]) {
                return true;
            }
            const Shape sh = ShapeOf(s.insns[i].op);
            if (sh == Shape::Other || sh == Shape::None || sh == Shape::Branch) return false;
            for (std::size_t j = i + 1; j < s.insns.size(); ++j) {
                if (s.insns[j].op == s.insns[i].op &&
                    s.bytes.compare(s.insns[i].at, s.insns[i].len, s.bytes, s.insns[j].at, s.insns[j].len) != 0) {
                    return true;
                }
            }
            return false;
        });
        if (!p) return std::nullopt;
        CodeSite& s = *p->site;
        const std::size_t i = p->insn;
        const Insn a = s.insns[i];
        if (i + 1 < s.insns.size() && a.len == 1 && s.insns[i + 1].len == 1 && s.bytes[a.at] != s.bytes[a.at + 1]) {
            const std::string detail = InsnText(s, i) + " and " + InsnText(s, i + 1) + " swapped";
            std::swap(s.bytes[a.at], s.bytes[a.at + 1]);
            Store(s);
            return Here("swap", *p, detail);
        }
        std::vector<std::size_t> partners;
        for (std::size_t j = i + 1; j < s.insns.size(); ++j) {
            if (s.insns[j].op == a.op && s.bytes.compare(a.at, a.len, s.bytes, s.insns[j].at, s.insns[j].len) != 0) {
                partners.push_back(j);
            }
        }
        const std::size_t j = partners[rng.Below(partners.size())];
        const Insn b = s.insns[j];
        const std::string detail = "operands of " + InsnText(s, i) + " and " + InsnText(s, j) + " @" +
                                   std::to_string(b.at) + " swapped";
        const std::string oa = s.bytes.substr(a.at + 1, a.len - 1);
        s.bytes.replace(a.at + 1, a.len - 1, s.bytes.substr(b.at + 1, b.len - 1));
        s.bytes.replace(b.at + 1, b.len - 1, oa);
        Store(s);
        return Here("swap", *p, detail);
    }

    // Another pool index of the same tag (half the time) or any index.
    int OtherPoolIndex(Rng& rng, int now) {
        const int count = static_cast<int>(cf_.constant_pool.size());
        if (rng.Coin()) {
            std::vector<int> same;
            for (int k = 1; k <= count; ++k) {
                if (k != now && Tag(k) == Tag(now)) same.push_back(k);
            }
            if (!same.empty()) return same[rng.Below(same.size())];
        }
        return 1 + static_cast<int>(rng.Below(static_cast<std::size_t>(count + 1)));
    }

    std::optional<Mutation> Operand(Rng& rng) {
        auto p = PickInsn(rng, [](const CodeSite& s, std::size_t i) {
            const uint8_t op = s.insns[i].op;
            return s.insns[i].len > 1 && op != 0xAA && op != 0xAB;
        });
        if (!p) return std::nullopt;
        CodeSite& s = *p->site;
        const Insn in = s.insns[p->insn];
        const std::string was = InsnText(s, p->insn);
        const std::string wasBytes = s.bytes.substr(in.at, in.len);
        const int maxLocals = Field(s.attr->max_locals);
        std::string& b = s.bytes;
        const uint8_t op = in.op;
        const Shape sh = ShapeOf(op);
        if (sh == Shape::Local || op == 0xA9) {
            b[in.at + 1] = static_cast<char>(rng.Below(static_cast<std::size_t>(maxLocals) + 2));
        } else if (op == 0x84) {  // iinc: index or constant
            if (rng.Coin()) {
                b[in.at + 1] = static_cast<char>(rng.Below(static_cast<std::size_t>(maxLocals) + 2));
            } else {
                b[in.at + 2] = static_cast<char>(rng.Next());
            }
        } else if (sh == Shape::Branch || op == 0xA8 || op == 0xC8 || op == 0xC9) {
            const bool wideBranch = op == 0xC8 || op == 0xC9;
            int32_t target;
            if (rng.Coin()) {
                target = static_cast<int32_t>(s.insns[rng.Below(s.insns.size())].at);
            } else {
                const int32_t now = wideBranch ? static_cast<int32_t>(U4(b, in.at + 1))
                                               : static_cast<int16_t>(U2(b, in.at + 1));
                target = static_cast<int32_t>(in.at) + now + static_cast<int32_t>(rng.Below(7)) - 3;
            }
            const int32_t delta = target - static_cast<int32_t>(in.at);
            if (wideBranch) {
                PutU4(b, in.at + 1, static_cast<uint32_t>(delta));
            } else {
                PutU2(b, in.at + 1, delta & 0xFFFF);
            }
        } else if (op == 0x10 || op == 0xBC) {  // bipush, newarray
            b[in.at + 1] = static_cast<char>(op == 0xBC ? rng.Below(16) : rng.Next());
        } else if (op == 0x11) {  // sipush
            PutU2(b, in.at + 1, static_cast<int>(rng.Next() & 0xFFFF));
        } else if (op == 0x12) {  // ldc
            b[in.at + 1] = static_cast<char>(std::min(OtherPoolIndex(rng, static_cast<uint8_t>(b[in.at + 1])), 255));
        } else if (op == 0xB9) {  // invokeinterface: index, count or the zero byte
            const std::size_t which = rng.Below(3);
            if (which == 0) {
                PutU2(b, in.at + 1, OtherPoolIndex(rng, U2(b, in.at + 1)));
            } else if (which == 1) {
                b[in.at + 3] = static_cast<char>(static_cast<uint8_t>(b[in.at + 3]) + (rng.Coin() ? 1 : -1));
            } else {
                b[in.at + 4] = 1;
            }
        } else if (op == 0xBA) {  // invokedynamic: index or the zero bytes
            if (rng.Coin()) {
                PutU2(b, in.at + 1, OtherPoolIndex(rng, U2(b, in.at + 1)));
            } else {
                b[in.at + 3 + rng.Below(2)] = 1;
            }
        } else if (op == 0xC5) {  // multianewarray: index or dimensions
            if (rng.Coin()) {
                PutU2(b, in.at + 1, OtherPoolIndex(rng, U2(b, in.at + 1)));
            } else {
                b[in.at + 3] = static_cast<char>(rng.Coin() ? 0 : static_cast<uint8_t>(b[in.at + 3]) + 1);
            }
        } else if (op == 0xC4) {  // wide: the local index
            PutU2(b, in.at + 2, static_cast<int>(rng.Below(static_cast<std::size_t>(maxLocals) + 2)));
        } else {  // a u2 pool index
            PutU2(b, in.at + 1, OtherPoolIndex(rng, U2(b, in.at + 1)));
        }
        if (b.compare(in.at, in.len, wasBytes) == 0) {
            return std::nullopt;  // drew the same operand
        }
        Store(s);
        return Here("operand", *p, was + " -> " + InsnText(s, p->insn));
    }

    std::optional<Mutation> SwitchOrder(Rng& rng) {
        auto p = PickInsn(rng, [](const CodeSite& s, std::size_t i) {
            const Insn& in = s.insns[i];
            if (in.op != 0xAB && in.op != 0xAA) return false;
            const std::size_t base = in.at + 1 + (3 - (in.at % 4));
            return in.op == 0xAA || U4(s.bytes, base + 4) >= 2;
        });
        if (!p) return std::nullopt;
        CodeSite& s = *p->site;
        const Insn in = s.insns[p->insn];
        const std::size_t base = in.at + 1 + (3 - (in.at % 4));
        std::string detail;
        if (in.op == 0xAB) {
            const std::size_t n = U4(s.bytes, base + 4);
            const std::size_t k = rng.Below(n - 1);
            const std::size_t at = base + 8 + 8 * k;
            const int32_t k1 = static_cast<int32_t>(U4(s.bytes, at)), k2 = static_cast<int32_t>(U4(s.bytes, at + 8));
            const std::string pair = s.bytes.substr(at, 8);
            s.bytes.replace(at, 8, s.bytes.substr(at + 8, 8));
            s.bytes.replace(at + 8, 8, pair);
            detail = "lookupswitch keys " + std::to_string(k1) + " and " + std::to_string(k2) + " (pairs " +
                     std::to_string(k) + ", " + std::to_string(k + 1) + " of " + std::to_string(n) + ") swapped";
        } else {
            // tableswitch: low and high swapped, or two jump offsets
            const int32_t lo = static_cast<int32_t>(U4(s.bytes, base + 4));
            const int32_t hi = static_cast<int32_t>(U4(s.bytes, base + 8));
            if (lo != hi && rng.Coin()) {
                PutU4(s.bytes, base + 4, static_cast<uint32_t>(hi));
                PutU4(s.bytes, base + 8, static_cast<uint32_t>(lo));
                detail = "tableswitch low " + std::to_string(lo) + " and high " + std::to_string(hi) + " swapped";
            } else {
                const std::size_t n = static_cast<std::size_t>(int64_t(hi) - lo + 2);  // the default too
                const std::size_t x = rng.Below(n);
                std::size_t y = rng.Below(n - 1);
                if (y >= x) ++y;
                auto slot = [&](std::size_t k) { return k == 0 ? base : base + 12 + 4 * (k - 1); };
                const std::string t = s.bytes.substr(slot(x), 4);
                s.bytes.replace(slot(x), 4, s.bytes.substr(slot(y), 4));
                s.bytes.replace(slot(y), 4, t);
                detail = "tableswitch targets " + std::to_string(x) + " and " + std::to_string(y) +
                         " swapped (0 is the default)";
            }
        }
        Store(s);
        return Here("switch-order", *p, detail);
    }

    // The constructor's call of super(...) or this(...) becomes pops of its
    // arguments and receiver.
    std::optional<Mutation> DropSuper(Rng& rng) {
        const std::string self = ClassName(Field(cf_.this_class));
        const std::string super = ClassName(Field(cf_.super_class));
        auto pops = [&](const std::string& desc) {
            std::string out;
            std::size_t k = 1;
            while (k < desc.size() && desc[k] != ')') {
                const char c = desc[k];
                out.insert(out.begin(), (c == 'J' || c == 'D') ? '\x58' : '\x57');
                while (k < desc.size() && desc[k] == '[') ++k;
                if (k < desc.size() && desc[k] == 'L') k = desc.find(';', k);
                if (k == std::string::npos) return std::string(9, 'x');
                ++k;
            }
            out += '\x57';
            return out;
        };
        std::vector<Pick> firsts;
        for (CodeSite& s : Codes()) {
            if (Utf8(Field(cf_.methods[s.method].name_index)) != "<init>") continue;
            for (std::size_t i = 0; i < s.insns.size(); ++i) {
                if (s.insns[i].op != 0xB7) continue;
                const int ref = U2(s.bytes, s.insns[i].at + 1);
                const TConstPool* e = ConstEntry(cf_, ref);
                if (e == nullptr) continue;
                const std::string owner = ClassName(Field(e->class_index));
                const auto [name, desc] = MemberOf(ref);
                if (name == "<init>" && (owner == self || owner == super) && pops(desc).size() <= 3) {
                    firsts.push_back({&s, i});
                    break;
                }
            }
        }
        if (firsts.empty()) return std::nullopt;
        const Pick p = firsts[rng.Below(firsts.size())];
        CodeSite& s = *p.site;
        const Insn in = s.insns[p.insn];
        const int ref = U2(s.bytes, in.at + 1);
        const auto [name, desc] = MemberOf(ref);
        std::string code = pops(desc);
        code.resize(3, '\0');
        s.bytes.replace(in.at, 3, code);
        Store(s);
        const std::string owner = ClassName(Field(cf_.constant_pool[std::size_t(ref - 1)].class_index));
        return Here("drop-super", p, "invokespecial " + owner + ".<init>" + desc + " -> pops");
    }

    // A character of a method's or field's descriptor.
    std::optional<Mutation> Descriptor(Rng& rng) {
        struct Member {
            std::string label;
            int desc;
        };
        std::vector<Member> members;
        for (std::size_t m = 0; m < cf_.methods.size(); ++m) {
            members.push_back({MethodName(m), Field(cf_.methods[m].descriptor_index)});
        }
        for (const TFieldInfo& f : cf_.fields) {
            members.push_back({"field " + Utf8(Field(f.name_index)) + " " + Utf8(Field(f.descriptor_index)),
                               Field(f.descriptor_index)});
        }
        if (members.empty()) return std::nullopt;
        const Member& pick = members[rng.Below(members.size())];
        std::string text = Utf8(pick.desc);
        if (text.empty()) return std::nullopt;
        // positions of base types outside class names
        std::vector<std::size_t> bases;
        for (std::size_t k = 0; k < text.size(); ++k) {
            if (text[k] == 'L') {
                const std::size_t end = text.find(';', k);
                if (end == std::string::npos) break;
                k = end;
            } else if (std::string_view("BCDFIJSZV").find(text[k]) != std::string_view::npos) {
                bases.push_back(k);
            }
        }
        const std::string was = text;
        std::size_t at;
        char to;
        if (!bases.empty() && rng.Below(10) < 7) {
            at = bases[rng.Below(bases.size())];
            const std::string_view pool = "BCDFIJSZ";
            do {
                to = pool[rng.Below(pool.size())];
            } while (to == text[at]);
        } else {
            at = rng.Below(text.size());
            const std::string_view pool = "BCDFIJSZV[L;/.()<>";
            do {
                to = pool[rng.Below(pool.size())];
            } while (to == text[at]);
        }
        text[at] = to;
        SetUtf8(pick.desc, text);
        return Mutation{"descriptor", pick.label.rfind("field ", 0) == 0 ? std::string() : pick.label, -1,
                        pick.label.rfind("field ", 0) == 0 ? pick.label + " -> " + text : was + " -> " + text};
    }

    // A character of a method's or field's name, or the whole name one of
    // the special ones.
    std::optional<Mutation> Name(Rng& rng) {
        struct Member {
            std::string label, method;
            int name;
        };
        std::vector<Member> members;
        for (std::size_t m = 0; m < cf_.methods.size(); ++m) {
            members.push_back({"method " + MethodName(m), MethodName(m), Field(cf_.methods[m].name_index)});
        }
        for (const TFieldInfo& f : cf_.fields) {
            members.push_back({"field " + Utf8(Field(f.name_index)), {}, Field(f.name_index)});
        }
        if (members.empty()) return std::nullopt;
        const Member& pick = members[rng.Below(members.size())];
        std::string text = Utf8(pick.name);
        const std::string was = text;
        if (text.empty() || rng.Below(4) == 0) {
            static const char* const kSpecial[] = {"<init>", "<clinit>", " <clinit>", "", "a.b", "a;b", "[a", "a/b"};
            text = kSpecial[rng.Below(std::size(kSpecial))];
        } else {
            const std::string_view pool = ".;[/<>";
            text[rng.Below(text.size())] = pool[rng.Below(pool.size())];
        }
        if (text == was) return std::nullopt;
        SetUtf8(pick.name, text);
        return Mutation{"name", pick.method, -1, pick.label + ": name \"" + was + "\" -> \"" + text + "\""};
    }

    // An attribute's name index (or a SourceFile's own index) made 0, one
    // past the pool, or another constant.
    std::optional<Mutation> Attribute(Rng& rng) {
        struct Site {
            HexField<4>* index;
            std::string where, method;
            TGenericAttribute* body;  // for SourceFile's index
        };
        std::vector<Site> sites;
        for (TGenericAttribute& a : cf_.attributes) {
            sites.push_back({&a.attribute_name_index, "class attribute " + Utf8(Field(a.attribute_name_index)), {}, &a});
        }
        for (TFieldInfo& f : cf_.fields) {
            for (TGenericAttribute& a : f.attributes) {
                sites.push_back({&a.attribute_name_index,
                                 "attribute " + Utf8(Field(a.attribute_name_index)) + " of field " + Utf8(Field(f.name_index)),
                                 {}, nullptr});
            }
        }
        for (std::size_t m = 0; m < cf_.methods.size(); ++m) {
            for (TCodeAttribute& a : cf_.methods[m].attributes) {
                sites.push_back({&a.attribute_name_index, "method attribute " + Utf8(Field(a.attribute_name_index)),
                                 MethodName(m), nullptr});
                if (a.opaque) continue;
                for (TGenericAttribute& c : a.attributes) {
                    sites.push_back({&c.attribute_name_index, "code attribute " + Utf8(Field(c.attribute_name_index)),
                                     MethodName(m), nullptr});
                }
            }
        }
        if (sites.empty()) return std::nullopt;
        Site& site = sites[rng.Below(sites.size())];
        const int count = static_cast<int>(cf_.constant_pool.size());
        const std::size_t how = rng.Below(3);
        const int to = how == 0 ? 0 : how == 1 ? count + 1 : 1 + static_cast<int>(rng.Below(static_cast<std::size_t>(count)));
        if (site.body != nullptr && site.body->info.size() == 4 && Utf8(Field(*site.index)) == "SourceFile" && rng.Coin()) {
            const int was = HexToInt(std::string_view(site.body->info));
            site.body->info = Hex(to, 4);
            return Mutation{"attribute", {}, -1,
                            "SourceFile's index " + std::to_string(was) + " -> " + std::to_string(to)};
        }
        const int was = Field(*site.index);
        if (to == was) return std::nullopt;
        SetField(*site.index, to);
        return Mutation{"attribute", site.method, -1,
                        site.where + ": name index " + std::to_string(was) + " -> " + std::to_string(to)};
    }

    std::optional<Mutation> Flag(Rng& rng) {
        static const int kBits[] = {0x0001, 0x0002, 0x0004, 0x0008, 0x0010, 0x0020, 0x0040,
                                    0x0080, 0x0100, 0x0200, 0x0400, 0x0800, 0x1000, 0x4000};
        const int bit = kBits[rng.Below(std::size(kBits))];
        const std::size_t n = 1 + cf_.methods.size() + cf_.fields.size();
        const std::size_t which = rng.Below(n);
        HexField<4>* flags;
        std::string where, method;
        if (which == 0) {
            flags = &cf_.access_flags;
            where = "class";
        } else if (which <= cf_.methods.size()) {
            flags = &cf_.methods[which - 1].access_flags;
            method = MethodName(which - 1);
            where = "method";
        } else {
            TFieldInfo& f = cf_.fields[which - 1 - cf_.methods.size()];
            flags = &f.access_flags;
            where = "field " + Utf8(Field(f.name_index));
        }
        const int was = Field(*flags);
        SetField(*flags, was ^ bit);
        return Mutation{"flag", method, -1,
                        where + " flags 0x" + Hex(was, 4) + " -> 0x" + Hex(was ^ bit, 4) + " (bit 0x" + Hex(bit, 4) +
                            ((was & bit) ? " cleared)" : " set)")};
    }

private:
    TClassFile& cf_;
    bool codesRead_ = false;
    std::vector<CodeSite> codes_;
};

const char* const kKinds[] = {"delete", "duplicate", "replace", "swap", "operand", "return-kind",
                              "descriptor", "flag", "switch-order", "drop-super", "name", "attribute"};

// One mutation of cf by seed; the kind is drawn first, and when the class
// offers it no site the next kinds are tried in turn.
std::optional<Mutation> MutateClass(TClassFile& cf, uint64_t seed) {
    Rng rng(seed);
    Mutator m(cf);
    const std::size_t first = rng.Below(std::size(kKinds));
    for (std::size_t k = 0; k < std::size(kKinds); ++k) {
        const std::string kind = kKinds[(first + k) % std::size(kKinds)];
        std::optional<Mutation> r;
        for (int attempt = 0; attempt < 4 && !r; ++attempt) {
            if (kind == "delete") r = m.Delete(rng);
            else if (kind == "duplicate") r = m.Duplicate(rng);
            else if (kind == "replace") r = m.Replace(rng);
            else if (kind == "swap") r = m.Swap(rng);
            else if (kind == "operand") r = m.Operand(rng);
            else if (kind == "return-kind") r = m.ReturnKind(rng);
            else if (kind == "descriptor") r = m.Descriptor(rng);
            else if (kind == "flag") r = m.Flag(rng);
            else if (kind == "switch-order") r = m.SwitchOrder(rng);
            else if (kind == "name") r = m.Name(rng);
            else if (kind == "attribute") r = m.Attribute(rng);
            else r = m.DropSuper(rng);
        }
        if (r) return r;
    }
    return std::nullopt;
}

// java/... classes move to jvmjudge/java/...: the Utf8 of this_class and
// every descriptor or signature naming the class.
std::string RenameOutOfJava(TClassFile& cf) {
    Mutator m(cf);
    const int nameIndex = Field(cf.constant_pool[std::size_t(Field(cf.this_class) - 1)].name_index);
    const std::string name = m.Utf8(nameIndex);
    if (name.rfind("java/", 0) != 0) return name;
    const std::string renamed = "jvmjudge/" + name;
    const std::string from = "L" + name + ";", to = "L" + renamed + ";";
    for (int k = 1; k <= static_cast<int>(cf.constant_pool.size()); ++k) {
        if (m.Tag(k) != 1) continue;
        std::string text = m.Utf8(k);
        if (text == name) {
            m.SetUtf8(k, renamed);
            continue;
        }
        bool changed = false;
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
            text.replace(at, from.size(), to);
            changed = true;
        }
        if (changed) m.SetUtf8(k, text);
    }
    return renamed;
}

// ---------------------------------------------------------------- sources

struct ClassRef {
    std::size_t source;
    std::string entry;  // path of a file, or entry of a jar
};

struct Source {
    std::string path;
    bool jar = false;
    bool jdk = false;
    std::string classPath;  // what verify is given: the folder or the jar, none for the JDK
};

// Where the JVM's judge reads the class's own package from: its class path,
// or for a class of the JDK the JDK's folder (a renamed one has a package
// of its own).
std::string HarnessPath(const Source& s, const std::string& className) {
    if (!s.jdk) return s.classPath;
    return className.rfind("jvmjudge/", 0) == 0 ? std::string() : s.path;
}

bool Skipped(const std::string& entry) {
    const std::string base = entry.substr(entry.rfind('/') == std::string::npos ? 0 : entry.rfind('/') + 1);
    return base == "module-info.class" || entry.rfind("META-INF/", 0) == 0;
}

struct Corpus {
    std::vector<Source> sources;
    std::vector<std::vector<ClassRef>> groups;  // the JDK, all jars, each folder
    std::map<std::string, std::unique_ptr<Jar>> jars;

    bool Add(const std::string& path, bool jdk) {
        std::error_code ec;
        const std::string real = fs::weakly_canonical(path, ec).string();
        for (const Source& s : sources) {
            if (fs::weakly_canonical(s.path, ec).string() == real) return true;  // a link to a jar already in
        }
        Source src{path, IsJarName(path), jdk, jdk ? std::string() : path};
        const std::size_t index = sources.size();
        std::vector<ClassRef> found;
        if (src.jar) {
            std::unique_ptr<Jar> jar;
            if (Status s = Jar::Open(path, jar); !s) {
                std::fprintf(stderr, "telmora-mutate: %s: %s (left out)\n", path.c_str(), s.text.c_str());
                return true;
            }
            for (const JarEntry& e : jar->Entries()) {
                if (!e.folder && e.name.size() > 6 && e.name.compare(e.name.size() - 6, 6, ".class") == 0 &&
                    !Skipped(e.name)) {
                    found.push_back({index, e.name});
                }
            }
            jars[path] = std::move(jar);
        } else if (fs::is_directory(path)) {
            for (const auto& e : fs::recursive_directory_iterator(path)) {
                const std::string rel = fs::relative(e.path(), path).generic_string();
                if (e.is_regular_file() && e.path().extension() == ".class" && !Skipped(rel)) {
                    found.push_back({index, e.path().string()});
                }
            }
        } else {
            std::fprintf(stderr, "telmora-mutate: %s: neither a folder nor a jar\n", path.c_str());
            return false;
        }
        std::sort(found.begin(), found.end(), [](const ClassRef& a, const ClassRef& b) { return a.entry < b.entry; });
        sources.push_back(src);
        if (src.jar) {
            if (jarGroup < 0) {
                jarGroup = static_cast<int>(groups.size());
                groups.emplace_back();
            }
            auto& g = groups[static_cast<std::size_t>(jarGroup)];
            g.insert(g.end(), found.begin(), found.end());
        } else if (!found.empty()) {
            groups.push_back(std::move(found));
        }
        return true;
    }

    Status Read(const ClassRef& r, std::string& bytes) const {
        const Source& s = sources[r.source];
        if (s.jar) return jars.at(s.path)->Read(r.entry, bytes);
        return ReadFileBytes(r.entry, bytes);
    }

    int jarGroup = -1;
};

struct Mutant {
    std::size_t id = 0;
    std::string file;
    std::string className;  // internal form, as defined
    std::string origin;     // the file, or JAR!/ENTRY
    std::string classPath;
    std::string harnessPath;
    uint64_t seed = 0;
    Mutation mutation;
};

// One class and seed: the mutant's bytes, or nullopt when the class cannot
// be read or offers nothing to mutate.
std::optional<std::string> MakeMutant(const std::string& bytes, uint64_t seed, std::string& className,
                                      Mutation& mutation) {
    TClassFile cf;
    ClassByteStream stream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (!ParseClassFile(stream, nullptr, cf, Utf8Texts::Bytes)) return std::nullopt;
    const TConstPool* self = ConstEntry(cf, Field(cf.this_class));
    if (self == nullptr || ConstTagValue(self->tag) != 7) return std::nullopt;
    className = RenameOutOfJava(cf);
    std::optional<Mutation> m = MutateClass(cf, seed);
    if (!m) return std::nullopt;
    mutation = *m;
    std::string out;
    if (!ClassFileBytes(cf, out)) return std::nullopt;
    return out;
}

std::string Clean(std::string s) {
    for (char& c : s) {
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    }
    return s;
}

bool MakeAll(const Corpus& corpus, std::size_t count, uint64_t seed, const std::string& dir,
             std::vector<Mutant>& out) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    std::ofstream manifest(dir + "/manifest.tsv");
    manifest << "id\tfile\tclass\torigin\tclasspath\tseed\tkind\tmethod\toffset\tmutation\n";
    if (corpus.groups.empty()) {
        std::fprintf(stderr, "telmora-mutate: no classes to mutate\n");
        return false;
    }
    uint64_t draw = 0;
    std::string bytes;
    for (std::size_t id = 0; id < count; ++draw) {
        if (draw > count * 20 + 1000) {
            std::fprintf(stderr, "telmora-mutate: too few classes can be mutated\n");
            return false;
        }
        const uint64_t mseed = Mix(seed, draw);
        Rng pick(mseed ^ 0x5DEECE66Dull);
        const auto& group = corpus.groups[pick.Below(corpus.groups.size())];
        const ClassRef& ref = group[pick.Below(group.size())];
        if (!corpus.Read(ref, bytes)) continue;
        const Source& src = corpus.sources[ref.source];
        Mutant m;
        m.id = id;
        m.seed = mseed;
        std::optional<std::string> mutant = MakeMutant(bytes, mseed, m.className, m.mutation);
        if (!mutant) continue;
        char name[32];
        std::snprintf(name, sizeof name, "m%05zu.class", id);
        m.file = dir + "/" + name;
        m.origin = src.jar ? JarEntryPath(src.path, ref.entry) : ref.entry;
        m.classPath = src.classPath;
        m.harnessPath = HarnessPath(src, m.className);
        std::ofstream(m.file, std::ios::binary) << *mutant;
        manifest << id << '\t' << m.file << '\t' << m.className << '\t' << m.origin << '\t'
                 << (m.classPath.empty() ? "-" : m.classPath) << '\t' << m.seed << '\t' << m.mutation.kind << '\t'
                 << (m.mutation.method.empty() ? "-" : Clean(m.mutation.method)) << '\t' << m.mutation.offset << '\t'
                 << Clean(m.mutation.detail) << '\n';
        out.push_back(std::move(m));
        ++id;
    }
    return true;
}

// ---------------------------------------------------------------- judging

std::string Quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// Runs a shell command; its standard output (and error with both) and status.
int Run(const std::string& command, std::string& out) {
    out.clear();
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return -1;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int status = pclose(p);
    if (status == -1) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

struct TelmoraVerdict {
    enum Kind { Passed, Refused, Crashed } kind = Crashed;
    int status = -1;
    std::vector<std::string> findings;  // lines, without the file's name
};

struct JvmVerdict {
    enum Kind { Loaded, Refused, Undecided } kind = Undecided;
    std::string error;  // the Throwable's class
    std::string message;
};

TelmoraVerdict VerifyOne(const std::string& cli, const Mutant& m) {
    std::string cmd = Quote(cli) + " verify -j 1";
    if (!m.classPath.empty()) cmd += " --classpath " + Quote(m.classPath);
    cmd += " " + Quote(m.file) + " 2>&1";
    std::string out;
    TelmoraVerdict v;
    v.status = Run(cmd, out);
    v.kind = v.status == 0 ? TelmoraVerdict::Passed : v.status == 1 ? TelmoraVerdict::Refused : TelmoraVerdict::Crashed;
    std::istringstream lines(out);
    std::string line;
    const std::string prefix = m.file + ": ";
    std::vector<std::string> all;
    while (std::getline(lines, line)) all.push_back(line);
    // the last line is the count of passed and failed classes
    if (!all.empty() && v.kind != TelmoraVerdict::Crashed) all.pop_back();
    for (std::string& l : all) {
        if (l.rfind(prefix, 0) == 0) l = l.substr(prefix.size());
        const std::string cliPrefix = "telmora-cli verify: " + prefix;
        if (l.rfind(cliPrefix, 0) == 0) l = l.substr(cliPrefix.size());
        v.findings.push_back(l);
    }
    return v;
}

// One JVM over the mutants from; verdicts by id. A JVM that dies leaves the
// mutant it was at undecided and a new one goes on after it.
void JudgeBatch(const std::string& java, const std::string& harness, const std::vector<Mutant>& mutants,
                const std::string& listDir, std::size_t batch, std::map<std::size_t, JvmVerdict>& verdicts,
                std::mutex& lock) {
    std::size_t from = 0;
    while (from < mutants.size()) {
        const std::string list = listDir + "/batch" + std::to_string(batch) + "-" + std::to_string(from) + ".tsv";
        {
            std::ofstream f(list);
            for (std::size_t k = from; k < mutants.size(); ++k) {
                const Mutant& m = mutants[k];
                f << m.id << '\t' << m.file << '\t' << m.className << '\t'
                  << (m.harnessPath.empty() ? "-" : m.harnessPath) << '\n';
            }
        }
        std::string out;
        const int status = Run(Quote(java) + " -Xverify:all -XX:TieredStopAtLevel=1 -Xss8m @" +
                                   Quote(listDir + "/jvm.args") + " -cp " + Quote(harness) + " JvmJudge " +
                                   Quote(list) + " 2>/dev/null",
                               out);
        std::istringstream lines(out);
        std::string line;
        std::set<std::size_t> seen;
        while (std::getline(lines, line)) {
            std::vector<std::string> parts;
            std::size_t start = 0;
            for (int k = 0; k < 3; ++k) {
                const std::size_t tab = line.find('\t', start);
                if (tab == std::string::npos) break;
                parts.push_back(line.substr(start, tab - start));
                start = tab + 1;
            }
            parts.push_back(line.substr(start));
            if (parts.size() < 2) continue;
            JvmVerdict v;
            v.kind = parts[1] == "LOADED" ? JvmVerdict::Loaded : parts[1] == "REFUSED" ? JvmVerdict::Refused
                                                                                        : JvmVerdict::Undecided;
            if (parts.size() > 2) v.error = parts[2];
            if (parts.size() > 3) v.message = parts[3];
            const std::size_t id = std::strtoull(parts[0].c_str(), nullptr, 10);
            seen.insert(id);
            std::lock_guard<std::mutex> g(lock);
            verdicts[id] = v;
        }
        std::size_t next = from;
        while (next < mutants.size() && seen.count(mutants[next].id) != 0) ++next;
        if (next >= mutants.size()) break;
        {
            std::lock_guard<std::mutex> g(lock);
            verdicts[mutants[next].id] = {JvmVerdict::Undecided, "(the JVM died)",
                                          "exit status " + std::to_string(status)};
        }
        from = next + 1;
    }
}

std::string Shorten(const std::string& s, std::size_t n = 300) {
    return s.size() <= n ? s : s.substr(0, n) + "...";
}

// The JVM's message with what is particular to one class taken out, to
// group disagreements by: quoted texts, names of classes and members (words
// holding '/', '$' or an inner '.'), addresses and numbers.
std::string MessageGroup(const JvmVerdict& v) {
    // NoClassDefFoundError's message is the missing class alone
    if (v.error == "java.lang.NoClassDefFoundError") return v.error + ": (a class)";
    const std::string text = v.message.substr(0, v.message.find(" | "));
    std::string unquoted;
    for (std::size_t k = 0; k < text.size(); ++k) {
        const char c = text[k];
        const std::size_t close = (c == '"' || c == '\'') ? text.find(c, k + 1) : std::string::npos;
        if (close != std::string::npos) {
            unquoted += c;
            unquoted += "...";
            unquoted += c;
            k = close;
        } else {
            unquoted += c;
        }
    }
    std::string out;
    std::istringstream words(unquoted);
    for (std::string w; words >> w;) {
        const std::size_t dot = w.find('.');
        const bool name = w != "..." && (w.find('/') != std::string::npos || w.find('$') != std::string::npos ||
                                         (dot != std::string::npos && dot + 1 < w.size() && w[dot + 1] != '.'));
        if (!out.empty()) out += ' ';
        if (name) {
            out += "...";
        } else if (w[0] == '@') {
            out += "@#";
        } else {
            for (char c : w) {
                if (c >= '0' && c <= '9') {
                    if (out.empty() || out.back() != '#') out += '#';
                } else {
                    out += c;
                }
            }
        }
    }
    return v.error + ": " + out;
}

int Judge(const Corpus& corpus, std::size_t count, uint64_t seed, const std::string& cli, const std::string& java,
          const std::string& harness, unsigned jobs, const std::string& keep) {
    std::error_code ec;
    std::string dir = keep;
    if (dir.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/telmora-mutants-XXXXXX";
        if (mkdtemp(tmpl.data()) == nullptr) {
            std::fprintf(stderr, "telmora-mutate: cannot make a temporary folder\n");
            return 2;
        }
        dir = tmpl;
    }
    struct Cleanup {
        std::string dir;
        ~Cleanup() {
            std::error_code e;
            if (!dir.empty()) fs::remove_all(dir, e);
        }
    } cleanup{keep.empty() ? dir : std::string()};

    std::vector<Mutant> mutants;
    if (!MakeAll(corpus, count, seed, dir, mutants)) return 2;
    // Every package of the JDK's classes exported to the judge's classes, so
    // that a superclass in a package java.base keeps to itself is in reach.
    {
        std::ofstream args(dir + "/jvm.args");
        for (const Source& s : corpus.sources) {
            if (!s.jdk) continue;
            std::set<std::string> packages;
            for (const auto& e : fs::recursive_directory_iterator(s.path)) {
                if (!e.is_regular_file() || e.path().extension() != ".class") continue;
                std::string pkg = fs::relative(e.path().parent_path(), s.path).generic_string();
                if (pkg.empty() || pkg == "." || pkg.find('-') != std::string::npos) continue;
                std::replace(pkg.begin(), pkg.end(), '/', '.');
                packages.insert(pkg);
            }
            for (const std::string& p : packages) args << "--add-exports java.base/" << p << "=ALL-UNNAMED\n";
        }
    }

    // telmora-cli verify, class by class (its status tells passed from failed)
    std::vector<TelmoraVerdict> tv(mutants.size());
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> pool;
    for (unsigned w = 0; w < jobs; ++w) {
        pool.emplace_back([&] {
            for (std::size_t k = next++; k < mutants.size(); k = next++) tv[k] = VerifyOne(cli, mutants[k]);
        });
    }
    // the JVM, a batch per worker of up to 400 classes, run beside
    std::map<std::size_t, JvmVerdict> jv;
    std::mutex lock;
    const std::size_t batches = std::max<std::size_t>(1, std::min<std::size_t>(jobs, (mutants.size() + 399) / 400));
    std::vector<std::thread> jvms;
    for (std::size_t b = 0; b < batches; ++b) {
        jvms.emplace_back([&, b] {
            std::vector<Mutant> share;
            for (std::size_t k = b; k < mutants.size(); k += batches) share.push_back(mutants[k]);
            JudgeBatch(java, harness, share, dir, b, jv, lock);
        });
    }
    for (std::thread& t : pool) t.join();
    for (std::thread& t : jvms) t.join();

    std::size_t bothPass = 0, bothRefuse = 0, passRefused = 0, refuseLoaded = 0, undecided = 0, crashed = 0;
    std::vector<std::size_t> lists[3];  // verify passes/JVM refuses, verify refuses/JVM loads, verify crashed
    std::map<std::string, std::size_t> undecidedWhy;  // by the JVM's message
    for (std::size_t k = 0; k < mutants.size(); ++k) {
        const JvmVerdict j = jv.count(mutants[k].id) ? jv[mutants[k].id] : JvmVerdict{JvmVerdict::Undecided, "(no verdict)", ""};
        jv[mutants[k].id] = j;
        if (tv[k].kind == TelmoraVerdict::Crashed) {
            ++crashed;
            lists[2].push_back(k);
            continue;
        }
        if (j.kind == JvmVerdict::Undecided) {
            ++undecided;
            ++undecidedWhy[MessageGroup(j)];
            continue;
        }
        const bool tp = tv[k].kind == TelmoraVerdict::Passed;
        const bool jl = j.kind == JvmVerdict::Loaded;
        if (tp && jl) ++bothPass;
        else if (!tp && !jl) ++bothRefuse;
        else if (tp) { ++passRefused; lists[0].push_back(k); }
        else { ++refuseLoaded; lists[1].push_back(k); }
    }
    auto pct = [](std::size_t a, std::size_t b) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.1f%%", b == 0 ? 100.0 : 100.0 * double(a) / double(b));
        return std::string(buf);
    };
    std::printf("%zu mutants, seed %llu\n", mutants.size(), static_cast<unsigned long long>(seed));
    std::printf("both pass: %zu, both refuse: %zu, verify passes and the JVM refuses: %zu, "
                "verify refuses and the JVM loads: %zu, undecided: %zu, verify crashed: %zu\n",
                bothPass, bothRefuse, passRefused, refuseLoaded, undecided, crashed);
    std::printf("of the classes the JVM refuses, verify refuses %zu of %zu (%s)\n", bothRefuse,
                bothRefuse + passRefused, pct(bothRefuse, bothRefuse + passRefused).c_str());
    std::printf("of the classes the JVM loads, verify passes %zu of %zu (%s)\n", bothPass, bothPass + refuseLoaded,
                pct(bothPass, bothPass + refuseLoaded).c_str());
    if (!undecidedWhy.empty()) {
        std::printf("undecided by the JVM (a class missing or out of reach, or the JVM died):\n");
        for (const auto& [why, n] : undecidedWhy) std::printf("  %4zu  %s\n", n, Shorten(why, 160).c_str());
    }
    const char* titles[3] = {"verify passes, the JVM refuses", "verify refuses, the JVM loads", "verify crashed"};
    for (int l = 0; l < 3; ++l) {
        if (lists[l].empty()) continue;
        std::printf("\n== %s: %zu\n", titles[l], lists[l].size());
        if (l == 0) {
            std::map<std::string, std::size_t> groups;
            for (std::size_t k : lists[l]) ++groups[mutants[k].mutation.kind + " / " + MessageGroup(jv[mutants[k].id])];
            std::printf("by mutation and the JVM's message:\n");
            for (const auto& [g, n] : groups) std::printf("  %4zu  %s\n", n, g.c_str());
            std::printf("each:\n");
        }
        for (std::size_t k : lists[l]) {
            const Mutant& m = mutants[k];
            const JvmVerdict& j = jv[m.id];
            std::printf("- %s (%s, seed %llu)\n", m.className.c_str(), m.origin.c_str(),
                        static_cast<unsigned long long>(m.seed));
            std::printf("  mutation: %s %s%s: %s\n", m.mutation.kind.c_str(),
                        m.mutation.method.empty() ? "(class)" : m.mutation.method.c_str(),
                        m.mutation.offset >= 0 ? (" @" + std::to_string(m.mutation.offset)).c_str() : "",
                        m.mutation.detail.c_str());
            std::string t = tv[k].kind == TelmoraVerdict::Passed ? "passed" : tv[k].kind == TelmoraVerdict::Refused ? "refused" : "status " + std::to_string(tv[k].status);
            if (!tv[k].findings.empty()) {
                t += ":";
                for (std::size_t f = 0; f < tv[k].findings.size() && f < 3; ++f) t += " [" + Shorten(tv[k].findings[f], 200) + "]";
                if (tv[k].findings.size() > 3) t += " (+" + std::to_string(tv[k].findings.size() - 3) + " more)";
            }
            std::printf("  verify: %s\n", t.c_str());
            std::printf("  JVM: %s %s%s\n", j.kind == JvmVerdict::Loaded ? "loaded" : j.kind == JvmVerdict::Refused ? "refused," : "undecided,",
                        j.error.c_str(), j.message.empty() ? "" : (": " + Shorten(j.message)).c_str());
        }
    }
    return passRefused == 0 && crashed == 0 ? 0 : 1;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: telmora-mutate one CLASS SEED -o OUT\n"
                 "       telmora-mutate make --count N [--seed S] --out DIR [--jdk DIR] SOURCE...\n"
                 "       telmora-mutate judge --count N [--seed S] [--jdk DIR] --cli PATH --java PATH --harness DIR\n"
                 "                            [--jobs J] [--keep DIR] SOURCE...\n");
    return 2;
}

int Main(int argc, char** argv) {
    if (argc < 2) return Usage();
    const std::string command = argv[1];
    std::map<std::string, std::string> opt;
    std::vector<std::string> jdks, positional;
    for (int k = 2; k < argc; ++k) {
        const std::string a = argv[k];
        if (a.rfind("--", 0) == 0 || a == "-o") {
            if (k + 1 >= argc) return Usage();
            if (a == "--jdk") jdks.push_back(argv[++k]);
            else opt[a] = argv[++k];
        } else {
            positional.push_back(a);
        }
    }
    if (command == "one") {
        if (positional.size() != 2 || !opt.count("-o")) return Usage();
        std::string bytes;
        const std::string& path = positional[0];
        const std::size_t bang = path.find("!/");
        Status s;
        if (bang != std::string::npos && IsJarName(path.substr(0, bang))) {
            std::unique_ptr<Jar> jar;
            s = Jar::Open(path.substr(0, bang), jar);
            if (s) s = jar->Read(path.substr(bang + 2), bytes);
        } else {
            s = ReadFileBytes(path, bytes);
        }
        if (!s) {
            std::fprintf(stderr, "telmora-mutate: %s: %s\n", positional[0].c_str(), s.text.c_str());
            return 1;
        }
        std::string name;
        Mutation m;
        std::optional<std::string> out =
            MakeMutant(bytes, std::strtoull(positional[1].c_str(), nullptr, 10), name, m);
        if (!out) {
            std::fprintf(stderr, "telmora-mutate: %s: nothing to mutate\n", positional[0].c_str());
            return 1;
        }
        std::ofstream(opt["-o"], std::ios::binary) << *out;
        std::printf("%s\t%s\t%s\t%ld\t%s\n", name.c_str(), m.kind.c_str(), m.method.empty() ? "-" : m.method.c_str(),
                    m.offset, m.detail.c_str());
        return 0;
    }
    if (command != "make" && command != "judge") return Usage();
    if (!opt.count("--count")) return Usage();
    Corpus corpus;
    for (const std::string& j : jdks) {
        if (!corpus.Add(j, true)) return 2;
    }
    for (const std::string& p : positional) {
        if (!corpus.Add(p, false)) return 2;
    }
    const std::size_t count = std::strtoull(opt["--count"].c_str(), nullptr, 10);
    const uint64_t seed = opt.count("--seed") ? std::strtoull(opt["--seed"].c_str(), nullptr, 10) : 1;
    if (command == "make") {
        if (!opt.count("--out")) return Usage();
        std::vector<Mutant> mutants;
        return MakeAll(corpus, count, seed, opt["--out"], mutants) ? 0 : 1;
    }
    if (!opt.count("--cli") || !opt.count("--java") || !opt.count("--harness")) return Usage();
    const unsigned jobs = opt.count("--jobs") ? static_cast<unsigned>(std::max(1, std::atoi(opt["--jobs"].c_str())))
                                              : std::max(1u, std::thread::hardware_concurrency());
    return Judge(corpus, count, seed, opt["--cli"], opt["--java"], opt["--harness"], jobs,
                 opt.count("--keep") ? opt["--keep"] : std::string());
}

}  // namespace
}  // namespace telmora::jvmjudge

int main(int argc, char** argv) { return telmora::jvmjudge::Main(argc, argv); }
