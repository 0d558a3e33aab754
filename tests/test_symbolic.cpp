// The symbolic listing: labels for branch targets, constants by value, the
// pool entries an assembly adds, ldc and branch widening, and the shapes of
// its lines over javac's code.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ClassFile/ConstTags.h"
#include "ClassFile/OpcodeTable.h"
#include "bytecode/Assembler.h"
#include "bytecode/Disassembler.h"
#include "bytecode/PoolValues.h"
#include "classio/ClassReader.h"
#include "classio/ConstPoolText.h"
#include "support/TestSupport.h"

using namespace telmora;
using namespace telmora::test;

namespace {

using Lines = std::vector<std::string>;

const char* const kSource = R"(package demo;
public class Sym implements Runnable {
    interface Greeter { static String hi() { return "hi"; } String name(); }
    static int count;
    public void run() { count++; }
    static void say() { System.out.println(count); }
    static long mix(int n, Greeter g) {
        long total = 7L;
        double d = 2.5;
        float f = 1.5f;
        for (int i = 0; i < n; i++) {
            total += i * 100000;
            d *= 3;
            f += 0.25f;
        }
        String s = "tab\there \"quoted\" back\\slash \u00e9\u4e2d \u041f";
        s = s + g.name() + Greeter.hi() + Sym.class;
        switch (n) { case 1: total--; break; case 2: total++; break; case 3: total = 0; break; default: }
        return total + (long) d + (long) f + s.length() + new int[n][2].length;
    }
}
)";

std::string NoBlanks(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    return s;
}

TClassFile LoadClass(const std::string& path) {
    TClassFile cf;
    const Status s = LoadClassFile(path, nullptr, cf);
    EXPECT_TRUE(s.ok()) << path << ": " << s.text;
    ResolveConstPool(cf);
    return cf;
}

const std::string& CodeOf(const TClassFile& cf, const std::string& name) {
    for (const TMethodInfo& m : cf.methods) {
        if (ConstText(cf, m.name_index) == name) {
            return m.attributes[static_cast<std::size_t>(FindCodeAttribute(m))].code;
        }
    }
    ADD_FAILURE() << "no method " << name;
    static const std::string none;
    return none;
}

// A class whose pool holds count Integer constants 0, 1, ... (indexes 1..count).
TClassFile IntegerPool(int count) {
    TClassFile cf;
    for (int i = 0; i < count; ++i) {
        TConstPool e;
        PutChars(e.tag, "03");
        PutChars(e.bytes, IntToHexText(i, 8));
        cf.constant_pool.push_back(e);
    }
    return cf;
}

Result<AssembledListing> Assemble(const Lines& lines, const TClassFile& cf = TClassFile()) {
    return AssembleListing(lines, cf, ShippedOpcodeTable());
}

class SymbolicTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const std::string dir = CompileJava("symbolic", {{"demo/Sym.java", kSource}}, "--release 8");
        ASSERT_FALSE(dir.empty());
        cls = new TClassFile(LoadClass(dir + "/demo/Sym.class"));
    }
    static void TearDownTestSuite() {
        delete cls;
        cls = nullptr;
    }
    static TClassFile* cls;
};

TClassFile* SymbolicTest::cls = nullptr;

}  // namespace

TEST_F(SymbolicTest, LabelsInCodeOrderAndConstantsByValue) {
    const std::string& code = CodeOf(*cls, "mix");
    const Lines lines = DisassembleSymbolic(code, true, *cls, ShippedOpcodeTable());
    // Constants by value, the pool index in the comment.
    for (const char* start :
         {"ldc2_w, long 7 ; #", "ldc2_w, double 2.5 ; #", "ldc, float 1.5 ; #", "ldc, int 100000 ; #",
          "ldc, \"tab\\there \\\"quoted\\\" back\\\\slash \\u00E9\\u4E2D \xCF\" ; #",
          "invokeinterface, <demo/Sym$Greeter/name ()Ljava/lang/String;>, 01, 00 ; #",
          "invokestatic, interface <demo/Sym$Greeter/hi ()Ljava/lang/String;> ; #",
          "ldc, <demo/Sym> ; #", "multianewarray, <[[I>, 02 ; #",
          "new, <java/lang/StringBuilder> ; #"}) {
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                [&](const std::string& l) { return l.rfind(start, 0) == 0; }))
            << start;
    }
    // Labels: defined once each, numbered in code order, every use defined.
    std::vector<int> defined;
    for (const std::string& l : lines) {
        if (l.size() > 2 && l[0] == 'L' && l.back() == ':') {
            defined.push_back(std::stoi(l.substr(1)));
        }
    }
    ASSERT_GE(defined.size(), 5u);
    for (std::size_t k = 0; k < defined.size(); ++k) {
        EXPECT_EQ(defined[k], static_cast<int>(k) + 1);
    }
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.rfind("tableswitch, def:L", 0) == 0 && l.find(", 1: L") != std::string::npos;
    }));
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("goto, L", 0) == 0; }));

    // Both forms, with comments or without, come back to the very code and
    // add nothing to the pool.
    for (bool comments : {true, false}) {
        Result<AssembledListing> again =
            Assemble(DisassembleSymbolic(code, comments, *cls, ShippedOpcodeTable()), *cls);
        ASSERT_TRUE(again.ok()) << again.status().text;
        EXPECT_EQ(again->code, code);
        EXPECT_TRUE(again->added.empty());
    }
    // The plain form is read by the same assembler.
    Result<AssembledListing> plain =
        Assemble(DisassembleCode(code, true, *cls, ShippedOpcodeTable()), *cls);
    ASSERT_TRUE(plain.ok()) << plain.status().text;
    EXPECT_EQ(plain->code, code);
}

TEST_F(SymbolicTest, PlainCommentsNameEveryPoolOperandAndShowNumbers) {
    const Lines lines = DisassembleCode(CodeOf(*cls, "mix"), true, *cls, ShippedOpcodeTable());
    for (const char* part : {" ; <long 7>", " ; <double 2.5>", " ; <float 1.5>", " ; <int 100000>",
                             "ldc, ", "invokeinterface, ", "multianewarray, "}) {
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(part) != std::string::npos && l.find(" ; <") != std::string::npos;
        })) << part;
    }
}

TEST_F(SymbolicTest, ValuesTheClassLacksAreAddedOnceAtThePoolsEnd) {
    const int size = static_cast<int>(cls->constant_pool.size());
    const Lines lines = {
        "getstatic, <java/lang/System/out Ljava/io/PrintStream;>",  // in the pool already
        "ldc, \"a new string\"",
        "invokevirtual, <java/io/PrintStream/println (Ljava/lang/String;)V>",
        "ldc_w, \"a new string\"",  // the same value again: the same entry
        "ldc2_w, long 123456789012",
        "ldc_w, float -0.0",
        "new, <demo/Fresh>",
        "invokestatic, interface <demo/Api/make ()Ldemo/Api;>",
        "return",
    };
    Result<AssembledListing> r = Assemble(lines, *cls);
    ASSERT_TRUE(r.ok()) << r.status().text;
    const std::vector<TConstPool>& added = r->added;
    std::vector<int> tags;
    for (const TConstPool& e : added) {
        tags.push_back(e.tag.empty() ? 0 : HexToInt(e.tag));
    }
    // Utf8 and String for the string; the descriptor, NameAndType and
    // Methodref for println(String) (PrintStream and "println" are there); the
    // Long and its second slot; the Float; Utf8 and Class for demo/Fresh; the
    // interface method with its Class, name, descriptor and NameAndType.
    EXPECT_EQ(tags, (std::vector<int>{1, 8, 1, 12, 10, 5, 0, 4, 1, 7, 1, 7, 1, 1, 12, 11}));
    ASSERT_EQ(tags.size(), 16u);
    EXPECT_EQ(added[0].hex_data, "61206E657720737472696E67");  // "a new string"
    EXPECT_EQ(HexToInt(added[1].string_index), size + 1);
    EXPECT_EQ(HexToChars(added[2].hex_data), "(Ljava/lang/String;)V");
    EXPECT_EQ(HexToInt(added[4].name_and_type_index), size + 4);
    EXPECT_EQ(added[5].high_bytes.str(), "0000001C");
    EXPECT_EQ(added[5].low_bytes.str(), "BE991A14");
    EXPECT_EQ(added[7].bytes.str(), "80000000");
    EXPECT_EQ(HexToInt(added[15].class_index), size + 12);

    const int string = size + 2;
    std::string expected = r->code.substr(0, 6);
    expected += string <= 0xFF ? "12" + IntToHexText(string, 2) : "13" + IntToHexText(string, 4);
    expected += "B6" + IntToHexText(size + 5, 4);
    expected += "13" + IntToHexText(string, 4);
    expected += "14" + IntToHexText(size + 6, 4);
    expected += "13" + IntToHexText(size + 8, 4);
    expected += "BB" + IntToHexText(size + 10, 4);
    expected += "B8" + IntToHexText(size + 16, 4);
    expected += "B1";
    EXPECT_EQ(r->code, expected);
    EXPECT_EQ(ConstText(*cls, r->code.substr(2, 4)), "java/lang/System/out Ljava/io/PrintStream;");
    // The class itself is untouched until the caller appends the entries.
    EXPECT_EQ(static_cast<int>(cls->constant_pool.size()), size);
}

TEST(Symbolic, LdcBecomesLdcWOnceTheIndexPassesAByte) {
    TClassFile cf = IntegerPool(300);  // int 0 .. int 299 at indexes 1 .. 300
    Result<AssembledListing> r = Assemble({"ldc, int 5", "ldc, int 299", "ldc, int -1", "ireturn"}, cf);
    ASSERT_TRUE(r.ok()) << r.status().text;
    EXPECT_EQ(r->code, NoBlanks("12 06  13 012C  13 012D  AC"));
    ASSERT_EQ(r->added.size(), 1u);
    EXPECT_EQ(r->added[0].bytes.str(), "FFFFFFFF");
}

TEST(Symbolic, BranchesOutOfReachAreWidened) {
    Lines lines = {"L1:", "goto, L2"};
    lines.insert(lines.end(), 40000, "nop");
    lines.insert(lines.end(), {"L2:", "ifeq, L1", "ifnull, L1", "goto, L1", "jsr, L2", "ifne, L3", "L3:",
                               "return"});
    Result<AssembledListing> r = Assemble(lines);
    ASSERT_TRUE(r.ok()) << r.status().text;
    const std::string& code = r->code;
    // goto at 0 over 40000 nops to 40005: goto_w.
    EXPECT_EQ(code.substr(0, 10), "C800009C45");
    EXPECT_EQ(code.substr(10, 4), "0000");
    std::string tail = code.substr(2 * 40005);
    // At 40005 ifeq L1 becomes ifne +8 and goto_w back (from 40008); ifnull
    // likewise at 40013; goto at 40021 becomes goto_w; jsr L2 at 40026 stays
    // short; ifne L3.
    EXPECT_EQ(tail, NoBlanks("9A 0008 C8 FFFF63B8  C7 0008 C8 FFFF63B0  C8 FFFF63AB  A8 FFEB  9A 0003  B1"));
    EXPECT_EQ(r->labels, (std::vector<std::pair<std::string, int64_t>>{
                             {"L1", 0}, {"L2", 40005}, {"L3", 40032}}));
    // Both instructions of a widened ifeq are on its line (40004, counted
    // from 1), and label lines hold none.
    EXPECT_EQ(r->lines.LineOf(40005), 40004);
    EXPECT_EQ(r->lines.LineOf(40008), 40004);
    EXPECT_EQ(r->lines.LineOf(40013), 40005);
    EXPECT_EQ(r->lines.LineOf(40032), 40010);  // return, after L3:
    EXPECT_EQ(r->lines.LineOf(0), 2);
}

// Disassembler and assembler agree on the line each instruction is on, in
// both forms: the listing's lines are its instructions' and its labels', in
// code order, and assembling it back puts each instruction on the same line.
TEST_F(SymbolicTest, BothWalksPutEachInstructionOnTheSameLine) {
    int methods = 0;
    bool labels = false;  // some listing has label lines between instructions
    for (const TMethodInfo& m : cls->methods) {
        const int at = FindCodeAttribute(m);
        if (at < 0) {
            continue;
        }
        ++methods;
        const std::string& code = m.attributes[static_cast<std::size_t>(at)].code;
        for (bool symbolic : {false, true}) {
            SCOPED_TRACE(std::string(ConstText(*cls, m.name_index)) + (symbolic ? " symbolic" : " plain"));
            PoolResolver pool(*cls);
            ListingLines where;
            const Lines listing = symbolic ? DisassembleSymbolic(code, true, *cls, pool, ShippedOpcodeTable(), where)
                                           : DisassembleCode(code, true, *cls, ShippedOpcodeTable(), where);
            ASSERT_FALSE(where.at.empty());
            EXPECT_EQ(where.at.front().first, 0);
            std::size_t next = 1;  // the next line, counted from 1
            for (const auto& [offset, line] : where.at) {
                // Only label lines come between instructions.
                for (; next < static_cast<std::size_t>(line); ++next) {
                    EXPECT_EQ(listing[next - 1].back(), ':') << listing[next - 1];
                }
                ++next;
                EXPECT_NE(listing[static_cast<std::size_t>(line) - 1].back(), ':');
                EXPECT_EQ(where.LineOf(offset), line);
            }
            EXPECT_EQ(next, listing.size() + 1);
            labels = labels || where.at.size() < listing.size();
            Result<AssembledListing> again = AssembleListing(listing, pool, ShippedOpcodeTable());
            ASSERT_TRUE(again.ok()) << again.status().text;
            EXPECT_EQ(again->lines.at, where.at);
        }
    }
    EXPECT_GE(methods, 4);
    EXPECT_TRUE(labels);
}

TEST(Symbolic, SwitchTargetsByLabelWithPaddingRecomputed) {
    const Lines lines = {
        "iload_0",
        "tableswitch, def:Ldef, with:FFFFFFFF, to:00000000, -1: L_a, 0: 0000001C",
        "Ldef:", "iconst_0", "ireturn",
        "L_a:", "iconst_1", "ireturn",
        "lookupswitch, def:Ldef, count:00000001, 00000064: L_a ; a comment",
    };
    Result<AssembledListing> r = Assemble(lines);
    ASSERT_TRUE(r.ok()) << r.status().text;
    // tableswitch at 1: two pad bytes, default +23 (to 24), -1 to 26, 0 as
    // written; lookupswitch at 28: three pad bytes, targets back to 24 and 26.
    EXPECT_EQ(r->code, NoBlanks("1A AA 0000 00000017 FFFFFFFF 00000000 00000019 0000001C 03 AC 04 AC"
                                " AB 000000 FFFFFFFC 00000001 00000064 FFFFFFFE"));
}

TEST(Symbolic, HexOperandsStayAndALabelWinsOverHexDigits) {
    const Lines lines = {"BEEF:", "goto, BEEF", "goto, FFFD ; hex as the plain form writes it",
                         "getstatic, 0002", "ldc, 03", "goto_w, BEEF"};
    Result<AssembledListing> r = Assemble(lines, IntegerPool(3));
    ASSERT_TRUE(r.ok()) << r.status().text;
    EXPECT_EQ(r->code, NoBlanks("A7 0000  A7 FFFD  B2 0002  12 03  C8 FFFFFFF5"));
    EXPECT_TRUE(r->added.empty());
}

TEST(Symbolic, CommasSemicolonsAndAnglesInsideValuesBelongToThem) {
    const Lines lines = {"ldc, \"a, b; c\" ; the comment starts here, not before",
                         "invokespecial, <java/lang/Object/<init> ()V> ; <init> is a name",
                         "getstatic, <a/B/f Ljava/util/List;> ; a field"};
    Result<AssembledListing> r = Assemble(lines);
    ASSERT_TRUE(r.ok()) << r.status().text;
    std::vector<std::string> texts;
    for (const TConstPool& e : r->added) {
        if (HexToInt(e.tag) == kTagUtf8) {
            texts.push_back(HexToChars(e.hex_data));
        }
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"a, b; c", "java/lang/Object", "<init>", "()V", "a/B", "f",
                                               "Ljava/util/List;"}));
    EXPECT_EQ(r->code, NoBlanks("12 02  B7 0008  B2 000E"));
}

TEST_F(SymbolicTest, ALineInsertedBeforeABranchTargetMovesOnlyTheOffsets) {
    const std::string& code = CodeOf(*cls, "mix");
    Lines lines = DisassembleSymbolic(code, true, *cls, ShippedOpcodeTable());
    // Before the loop's head (a backward target) and before a switch target.
    for (const char* label : {"L1:", "L4:"}) {
        auto at = std::find(lines.begin(), lines.end(), label);
        ASSERT_NE(at, lines.end()) << label;
        lines.insert(at + 1, "nop");
    }
    Result<AssembledListing> r = Assemble(lines, *cls);
    ASSERT_TRUE(r.ok()) << r.status().text;
    EXPECT_TRUE(r->added.empty());
    // Every branch still lands where its label stands: the new code lists as
    // the edited listing, nops included, line for line.
    EXPECT_EQ(DisassembleSymbolic(r->code, true, *cls, ShippedOpcodeTable()), lines);
}

TEST(Symbolic, AFullPoolIsAClearError) {
    TClassFile cf = IntegerPool(65533);
    Result<AssembledListing> r = Assemble({"ldc_w, int 65533", "ldc_w, \"x\""}, cf);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.status().code, Status::Syntax);
    EXPECT_EQ(r.status().line, 2);
    EXPECT_EQ(r.status().text, "Wrong operands in line 1: the constant pool is full (65535 slots)");
}

TEST(Symbolic, StringLiteralsAndNumbersReadBackExactly) {
    struct Case {
        std::string bytes;    // modified UTF-8
        const char* literal;  // as the listing shows it (code page 1251)
    };
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"a\nb\tc\r\"\\", "\"a\\nb\\tc\\r\\\"\\\\\""},
        {std::string("\xC0\x80", 2), "\"\\u0000\""},
        {"\xD0\x9F\xD1\x80\xD0\xB8", "\"\xCF\xF0\xE8\""},  // Cyrillic in the code page
        {"\xE4\xB8\xAD", "\"\\u4E2D\""},
        {"\xED\xA0\xBD\xED\xB8\x80", "\"\\uD83D\\uDE00\""},  // a pair, each half on its own
        {"\x7F", "\"\\u007F\""},
    };
    for (const Case& c : cases) {
        std::optional<std::string> lit = StringLiteral(c.bytes);
        ASSERT_TRUE(lit.has_value()) << c.literal;
        EXPECT_EQ(*lit, c.literal);
        PoolValue v;
        std::string reason;
        ASSERT_EQ(ParsePoolValue(*lit, v, reason), ValueParse::Ok) << reason;
        EXPECT_EQ(v.text, c.bytes) << c.literal;
    }
    // Bytes that are not canonical modified UTF-8 have no literal: the
    // listing keeps their index.
    EXPECT_FALSE(StringLiteral(std::string("\x00", 1)).has_value());
    EXPECT_FALSE(StringLiteral("\xC1\x81").has_value());  // overlong "A"
    EXPECT_FALSE(StringLiteral("\xF0\x9F\x98\x80").has_value());

    bool exact = false;
    EXPECT_EQ(NumberText(kTagFloat, 0x3FC00000, &exact), "float 1.5");
    EXPECT_TRUE(exact);
    EXPECT_EQ(NumberText(kTagFloat, 0x7FC00000, &exact), "float NaN");
    EXPECT_TRUE(exact);
    EXPECT_EQ(NumberText(kTagFloat, 0x7FC00001, &exact), "float NaN");
    EXPECT_FALSE(exact);  // another NaN's bits: kept as an index
    EXPECT_EQ(NumberText(kTagDouble, 0xFFF0000000000000ull, &exact), "double -Infinity");
    EXPECT_TRUE(exact);
    EXPECT_EQ(NumberText(kTagLong, 0x8000000000000000ull), "long -9223372036854775808");
    EXPECT_EQ(NumberText(kTagInteger, 0xFFFFFFFF), "int -1");
}
