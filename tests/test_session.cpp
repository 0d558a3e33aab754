// The session both front ends stand on: load, views, apply (all or nothing),
// remove and save, over a class compiled by javac.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "hextext/TextCodec.h"
#include "hextext/hextext.h"
#include "session/ClassSession.h"
#include "support/TestSupport.h"

namespace telmora::test {
namespace {

namespace fs = std::filesystem;

// Each member supplies a case. BIG is a Long, which takes two pool slots, text() loads a non-ASCII
// String, twice() has a short body without constants, and poke() has no Code. With the constructor
// javac adds, the class has four methods, a count the tests rely on.
const char* const kCalc =
    "public class Calc {\n"
    "    static final long BIG = 1L << 40;\n"
    "    static int twice(int x) { return x * 2; }\n"
    "    static String text() { return \"Привет\"; }\n"
    "    native void poke();\n"
    "}\n";

using Lines = std::vector<std::string>;

// Every test gets a newly compiled class and a new session, so edits and text form settings made
// in one test can't reach another. Tests change the session in memory and look up methods by name
// through Index and View.
class SessionTest : public ::testing::Test {
protected:
    // The folder name includes the running test's name, which keeps the tests' compiled and saved
    // files apart. A failed ASSERT here makes GoogleTest skip the test body, so the bodies can
    // rely on a loaded class.
    void SetUp() override {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        dir = CompileJava("session-" + name, {{"Calc.java", kCalc}}, "--release 8");
        ASSERT_FALSE(dir.empty());
        path = dir + "/Calc.class";
        ASSERT_TRUE(session.LoadOpcodeTable(OpcodeTablePath()).ok());
        const Status loaded = session.Load(path);
        ASSERT_TRUE(loaded.ok()) << loaded.text;
    }
    // Searches by name alone and returns the first match, so overloads added to kCalc would be
    // ambiguous. A missing name records a failure but still returns 0, and the test then continues
    // with method 0.
    std::size_t Index(const std::string& name) const {
        const std::vector<MethodSummary> methods = session.Methods();
        for (std::size_t i = 0; i < methods.size(); ++i) {
            if (methods[i].name == name) {
                return i;
            }
        }
        ADD_FAILURE() << "no method " << name;
        return 0;
    }
    // Looks the index up again at each call, so it reflects the session as it is now. The check is
    // an EXPECT because GoogleTest's ASSERT macros need a function returning void; the empty view
    // returned on failure avoids dereferencing a Result without a value.
    MethodView View(const std::string& name) const {
        Result<MethodView> v = session.ViewMethod(Index(name));
        EXPECT_TRUE(v.ok()) << v.status().text;
        return v.ok() ? *v : MethodView();
    }
    std::string dir, path;
    ClassSession session;
};

TEST_F(SessionTest, HeaderRowsAndPoolLinesAreTheViewsTexts) {
    const std::vector<HeaderRow> rows = session.HeaderRows();
    ASSERT_EQ(rows.size(), 10u);
    EXPECT_EQ(rows[0].caption, "Minor version:");
    // 0034h is 52, the class file version of Java 8, and follows from the --release 8 passed to
    // the compiler.
    EXPECT_EQ(rows[1].value, "0034h");
    EXPECT_EQ(rows[2].caption, "Кол-во элементов константного пула:");
    // The class file format stores the pool count as one more than the number of slots, since
    // index 0 is reserved. The vector's size therefore needs one added.
    EXPECT_EQ(rows[2].value, std::to_string(session.Class().constant_pool.size() + 1));
    EXPECT_EQ(rows[3].caption, "Access flags");
    // 0021h is public (0001h) plus the super bit (0020h), which javac sets on ordinary classes.
    EXPECT_EQ(rows[3].value, "0021h");
    EXPECT_EQ(rows[4].value, "Calc");
    EXPECT_EQ(rows[5].value, "java/lang/Object");
    EXPECT_EQ(rows[8].value, "4");
    EXPECT_EQ(session.ThisClassName(), "Calc");

    const Lines pool = session.PoolLines();
    ASSERT_EQ(pool.size(), session.Class().constant_pool.size());
    // Pool lines are labelled from zero, while indexes inside the class file start at one. The
    // first line, 0000h, is thus constant 1.
    EXPECT_EQ(pool[0].rfind("[0000h] ", 0), 0u) << pool[0];
    // A Long's second slot has no tag and no text; the UTF-8 bytes of a
    // constant are shown one code-page-1251 character a byte, as UTF-8.
    bool longSlot = false;
    bool cyrillicBytes = false;
    // The bound is i + 1 because the body looks at the line after a Long; a plain i < size would
    // read past the end if the last line matched.
    for (std::size_t i = 0; i + 1 < pool.size(); ++i) {
        if (pool[i].find("] Long: ") != std::string::npos) {
            char second[32];
            // Builds the exact line expected for the empty slot, label included: for i = 9 it is
            // "[000Ah] : ", with nothing after the colon.
            std::snprintf(second, sizeof second, "[%04zXh] : ", i + 1);
            longSlot = pool[i + 1] == second;
        }
        // The searched text is the UTF-8 of the Russian word read byte by byte as code page 1251.
        // Its first letter П is D0 9F, and those two bytes show as Р and џ.
        cyrillicBytes |= pool[i].find("Utf8: РџСЂРёРІРµС‚") != std::string::npos;
    }
    EXPECT_TRUE(longSlot);
    EXPECT_TRUE(cyrillicBytes);
}

// The window's form: constant texts as the modified UTF-8 they are, numbers
// by value; what apply reads back is unchanged by it.
TEST_F(SessionTest, DecodedTextFormShowsLettersAndNumbers) {
    session.SetTextForm(ClassSession::TextForm::Decoded);
    bool letters = false, mojibake = false, big = false;
    for (const std::string& line : session.PoolLines()) {
        letters |= line.find("] Utf8: Привет") != std::string::npos;
        // These are the first two letters, four bytes, in their code page form. Finding them would
        // mean some line still bypasses the decoder.
        mojibake |= line.find("РџСЂ") != std::string::npos;
        // 1L << 40 is 1099511627776, so the two 32-bit halves have to be joined in the right order
        // to give this number.
        big |= line.find("] Long: 1099511627776") != std::string::npos;
    }
    EXPECT_TRUE(letters);
    EXPECT_FALSE(mojibake);
    EXPECT_TRUE(big);

    const MethodView text = View("text");
    ASSERT_FALSE(text.listing.empty());
    const std::string& ldc = text.listing[0];
    EXPECT_NE(ldc.find("; "), std::string::npos) << ldc;
    // The search starts at the semicolon, so the word has to appear in the comment part of the
    // line and not in the operand.
    EXPECT_NE(ldc.find("Привет", ldc.find(';')), std::string::npos) << ldc;
    EXPECT_TRUE(text.roundTripOk);
    const std::string code = text.code;
    // Feeds the displayed listing straight back, decoded comment included. Passing nullopt leaves
    // the flags alone, and equal code afterwards shows that the comment text has no effect on what
    // is assembled.
    ASSERT_TRUE(session.Apply(Index("text"), &text.listing, std::nullopt).ok());
    EXPECT_EQ(View("text").code, code);

    // The command line's form stays byte for byte.
    session.SetTextForm(ClassSession::TextForm::Cp1251);
    EXPECT_NE(View("text").listing[0].find("РџСЂ"), std::string::npos);
}

TEST_F(SessionTest, MethodViewHoldsTheListingAndItsRoundTrip) {
    const MethodView twice = View("twice");
    EXPECT_EQ(twice.descriptor, "(I)I");
    EXPECT_EQ(twice.flags, 0x0008);
    EXPECT_TRUE(twice.hasCode);
    // One byte for each instruction: 1A iload_0, 05 iconst_2, 68 imul, AC ireturn.
    EXPECT_EQ(twice.code, "1A0568AC");
    EXPECT_EQ(twice.listing, (Lines{"iload_0", "iconst_2", "imul", "ireturn"}));
    EXPECT_TRUE(twice.roundTripOk);
    EXPECT_EQ(twice.nameIndex.size(), 4u);

    const MethodView poke = View("poke");
    EXPECT_FALSE(poke.hasCode);
    EXPECT_EQ(poke.codeAttributes, 0);
    EXPECT_TRUE(poke.listing.empty());
    EXPECT_EQ(poke.flags, 0x0100);

    // The class has four methods, so 99 is out of range and comes back as a status inside the
    // Result.
    EXPECT_EQ(session.ViewMethod(99).status().code, Status::NoSuchMethod);
}

TEST_F(SessionTest, ConstViewRowsComeFromTheTagTable) {
    const Lines pool = session.PoolLines();
    struct Case {
        const char* tag;
        std::vector<std::string> keys;
    };
    // Each tag begins with the bracket that closes the line's label, which ties the match to the
    // tag position and not to similar words within a constant's text. The keys are compared in
    // order, so the order of rows matters too.
    const Case cases[] = {
        {"] Utf8: ", {"Hex Data"}},
        {"] Long: ", {"Hex High Bytes", "Hex Low Byte"}},
        {"] Class: ", {"Name Index", "Name on Index"}},
        {"] String: ", {"String Index", "String on Index"}},
        {"] MethodRef: ", {"Class Index", "Class on Index", "Name and type Index", "Name and type on Index"}},
        {"] NameAndType: ", {"Name Index", "Name on Index", "Signature Index", "Signature on Index"}},
    };
    for (const Case& c : cases) {
        std::size_t at = 0;
        while (at < pool.size() && pool[at].find(c.tag) == std::string::npos) {
            ++at;
        }
        // Has to be an ASSERT: when no line carries the tag, at equals the pool size and the calls
        // below would use an index past the end.
        ASSERT_LT(at, pool.size()) << c.tag;
        Result<ConstView> v = session.ViewConst(at);
        ASSERT_TRUE(v.ok());
        std::vector<std::string> keys;
        for (const ConstRow& row : v->rows) {
            keys.push_back(row.key);
        }
        EXPECT_EQ(keys, c.keys) << c.tag;
        char number[32];
        // ViewConst takes the zero-based position, but the number it shows is the class file's
        // one-based index in hex and decimal. Position 9 gives "0x000Ah (10)".
        std::snprintf(number, sizeof number, "0x%04zXh (%zu)", at + 1, at + 1);
        EXPECT_EQ(v->number, number);
        if (std::string(c.tag) == "] String: ") {
            EXPECT_EQ(v->rows[1].value, "РџСЂРёРІРµС‚");
        }
    }
}

TEST_F(SessionTest, ApplyStoresListingAndFlagsTogether) {
    const std::size_t twice = Index("twice");
    // The optional first line names the method by index, name and descriptor, and has to agree
    // with the method being applied to. The index is computed, so the test does not depend on the
    // order in which javac writes methods.
    const Lines listing = {"== " + std::to_string(twice) + " twice (I)I", "iload_0", "iconst_3",
                           "imul ; three times now", "ireturn"};
    const Status applied = session.Apply(twice, &listing, 0x0009);
    ASSERT_TRUE(applied.ok()) << applied.text;
    // Only the second byte differs from the compiled code: iconst_3 is 06 where iconst_2 was 05.
    // The heading and the comment leave no bytes behind.
    EXPECT_EQ(View("twice").code, "1A0668AC");
    EXPECT_EQ(View("twice").flags, 0x0009);
    // Flags alone, and flags of a method without code.
    ASSERT_TRUE(session.Apply(twice, nullptr, 0x000A).ok());
    EXPECT_EQ(View("twice").flags, 0x000A);
    const Lines blank = {"", "; no code here"};
    // A listing without instructions is accepted here because poke has no Code attribute to fill.
    // The flags go from native (0100h) to public native (0101h).
    ASSERT_TRUE(session.Apply(Index("poke"), &blank, 0x0101).ok());
    EXPECT_EQ(View("poke").flags, 0x0101);
}

TEST_F(SessionTest, ApplyThatIsRefusedChangesNothing) {
    const std::size_t twice = Index("twice");
    const std::size_t poke = Index("poke");
    struct Case {
        const char* name;
        std::size_t method;
        Lines listing;
        Status::Code code;
        int line;
        std::string text;  // a part of the text
    };
    const Case cases[] = {
        {"syntax error", twice, {"iload_0", "iconst_3", "frobnicate", "ireturn"}, Status::Syntax, 3,
         "Unknown instruction in line 2"},
        {"switch syntax", twice, {"tableswitch, def:00000010, :00000001, to:00000001, 1: 00000010"}, Status::Syntax, 1,
         "(199)Error in Sintaksis line 0"},
        {"empty listing", twice, {}, Status::EmptyCode, 0, "holds no instruction"},
        {"comments only", twice, {"; a", "", "  ; b"}, Status::EmptyCode, 0, "holds no instruction"},
        {"instructions for no code", poke, {"return"}, Status::NoCode, 0, "has no Code attribute"},
        {"heading of another method", twice, {"== 0 <init> ()V", "iload_0", "ireturn"},
         Status::WrongMethod, 1, "not for method"},
        {"heading of another index", twice,
         {"== " + std::to_string(twice + 1) + " twice (I)I", "iload_0", "ireturn"},
         Status::WrongMethod, 1, "not for method"},
        {"no such method", 99, {"return"}, Status::NoSuchMethod, 0, "no method 99"},
        {"stack underflow", twice, {"pop", "ireturn"}, Status::BadStack, 1,
         "method twice(I)I, offset 0: the stack underflows"},
        {"jsr in a version 52 class", twice, {"jsr, 0004", "return", "astore_1", "ret, 01"},
         Status::BadStack, 1, "jsr and ret have no place"},
    };
    const TClassFile before = session.Class();
    for (const Case& c : cases) {
        // Valid new flags go along with each bad listing, so storing them before the listing is
        // accepted would show up as 0001h below. All cases share one session, so damage from one
        // would also carry into the next.
        const Status s = session.Apply(c.method, &c.listing, 0x0001);
        EXPECT_EQ(s.code, c.code) << c.name << ": " << s.text;
        EXPECT_EQ(s.line, c.line) << c.name;
        EXPECT_NE(s.text.find(c.text), std::string::npos) << c.name << ": " << s.text;
        EXPECT_EQ(View("twice").code, "1A0568AC") << c.name;
        EXPECT_EQ(View("twice").flags, 0x0008) << c.name;
        EXPECT_EQ(View("poke").flags, 0x0100) << c.name;
    }
}

TEST_F(SessionTest, SymbolicViewNamesConstantsByValueAndRoundTrips) {
    Result<MethodView> text = session.ViewMethod(Index("text"), ListingForm::Symbolic);
    ASSERT_TRUE(text.ok()) << text.status().text;
    ASSERT_EQ(text->listing.size(), 2u);
    // The constant's characters, not its bytes read as the code page.
    EXPECT_EQ(text->listing[0].substr(0, text->listing[0].find(" ; #")), "ldc, \"Привет\"");
    EXPECT_EQ(text->listing[1], "areturn");
    EXPECT_TRUE(text->roundTripOk) << text->roundTrip.text;
    Result<MethodView> init = session.ViewMethod(Index("<init>"), ListingForm::Symbolic);
    ASSERT_TRUE(init.ok());
    EXPECT_EQ(init->listing[1].substr(0, init->listing[1].find(" ; #")),
              "invokespecial, <java/lang/Object/<init> ()V>");
    EXPECT_TRUE(init->roundTripOk);
}

TEST_F(SessionTest, SymbolicApplyAddsWhatThePoolLacksAndSaveKeepsIt) {
    const std::size_t twice = Index("twice");
    const std::size_t before = session.PoolLines().size();
    // Pops each string after loading it, so only ints are left for imul and ireturn and the
    // listing passes the stack check. The repeated int has to reuse the entry made for the first
    // one.
    const Lines listing = {"ldc, \"Новый\"", "pop", "iload_0", "ldc, int 1000000", "imul",
                           "ldc, int 1000000 ; the same entry again", "imul",
                           "ldc, \"中文 😀 \\\"\" ; beyond the code page", "pop", "ireturn"};
    const Status applied = session.Apply(twice, &listing, std::nullopt);
    ASSERT_TRUE(applied.ok()) << applied.text;
    const Lines pool = session.PoolLines();
    ASSERT_EQ(pool.size(), before + 5);  // Utf8, String, Integer, Utf8, String
    EXPECT_NE(pool[before + 1].find("] String: "), std::string::npos) << pool[before + 1];
    EXPECT_NE(pool[before + 2].find("] Integer: 1000000"), std::string::npos) << pool[before + 2];
    Result<ConstView> string = session.ViewConst(before + 1);
    ASSERT_TRUE(string.ok());
    // The String sits at zero-based position before + 1 and its Utf8 at position before, which is
    // class file index before + 1. The row shows that one-based index.
    EXPECT_EQ(string->rows[0].value, std::to_string(before + 1));  // the Utf8 just before it
    // Five new entries, plus the one the count always has over the number of slots.
    EXPECT_EQ(session.HeaderRows()[2].value, std::to_string(before + 6));

    // Saved and read again: the listing shows the new entries by value.
    const std::string out = dir + "/Calc_res.class";
    ASSERT_TRUE(session.Save(out).ok());
    ClassSession again;
    ASSERT_TRUE(again.LoadOpcodeTable(OpcodeTablePath()).ok());
    ASSERT_TRUE(again.Load(out).ok());
    // The index found in the first session is used in the second, which works because saving keeps
    // the methods in order.
    Result<MethodView> v = again.ViewMethod(twice, ListingForm::Symbolic);
    ASSERT_TRUE(v.ok());
    Lines shown;
    for (const std::string& line : v->listing) {
        // Removes the trailing comments. A line without one gives npos, and substr then returns
        // the whole line.
        shown.push_back(line.substr(0, line.find(" ; ")));
    }
    // Characters the code page lacks come back as escapes of the same text.
    EXPECT_EQ(shown, (Lines{"ldc, \"Новый\"", "pop", "iload_0", "ldc, int 1000000", "imul",
                            "ldc, int 1000000", "imul", "ldc, \"\\u4E2D\\u6587 \\uD83D\\uDE00 \\\"\"",
                            "pop", "ireturn"}));
    EXPECT_TRUE(v->roundTripOk);
}

TEST_F(SessionTest, BadSymbolicListingsAreRefusedAndChangeNothing) {
    const std::size_t twice = Index("twice");
    struct Case {
        Lines listing;
        int line;
        std::string text;  // the whole message
    };
    const Case cases[] = {
        {{"iload_0", "ifeq, L9", "iload_0", "ireturn"}, 2, "Wrong operands in line 1: there is no label L9"},
        {{"L1:", "iload_0", "L1:", "ireturn"}, 3, "Wrong operands in line 2: label L1 is defined twice"},
        {{"ldc, int 12x", "ireturn"}, 1, "Wrong operands in line 0: int 12x is not a number of that type"},
        {{"ldc2_w, double 1..5", "l2i", "ireturn"}, 1,
         "Wrong operands in line 0: double 1..5 is not a number of that type"},
        {{"ldc, int 3000000000", "ireturn"}, 1,
         "Wrong operands in line 0: int 3000000000 is not a number of that type"},
        {{"getstatic, <java/lang/System/out>", "pop", "iload_0", "ireturn"}, 1,
         "Wrong operands in line 0: <java/lang/System/out> has no descriptor (write <class/name "
         "descriptor>)"},
        {{"iload_0", "invokestatic, <Calc/twice>", "ireturn"}, 2,
         "Wrong operands in line 1: <Calc/twice> has no descriptor (write <class/name descriptor>)"},
        {{"ldc, \"bad \\q escape\"", "pop", "iload_0", "ireturn"}, 1,
         "Wrong operands in line 0: the string is not valid text: unknown escape \\q"},
        {{"ldc, \"\\u12G4\"", "pop", "iload_0", "ireturn"}, 1,
         "Wrong operands in line 0: the string is not valid text: \\u needs four hex digits"},
        {{"ldc, \"never closed", "pop", "iload_0", "ireturn"}, 1,
         "Wrong operands in line 0: the string is not valid text: it has no closing quote"},
        {{"ldc, long 5", "ireturn"}, 1, "Wrong operands in line 0: a long or a double is loaded with ldc2_w only"},
        {{"getstatic, <Calc/f (I)V>", "ireturn"}, 1, "Wrong operands in line 0: <Calc/f (I)V> needs a field descriptor"},
        {{"iload_0", "ldc, \"x\"", "frobnicate, <a/b c>", "ireturn"}, 3, "Unknown instruction in line 2"},
    };
    const Lines pool = session.PoolLines();
    for (const Case& c : cases) {
        const Status s = session.Apply(twice, &c.listing, 0x0001);
        EXPECT_EQ(s.code, Status::Syntax) << c.text;
        EXPECT_EQ(s.line, c.line) << c.text;
        EXPECT_EQ(s.text, c.text);
        EXPECT_EQ(View("twice").code, "1A0568AC") << c.text;
        EXPECT_EQ(View("twice").flags, 0x0008) << c.text;
        // Guards against constants left over from a refused listing. In the last case ldc "x" is
        // valid and would need new entries, but the unknown instruction after it has to keep the
        // pool as it was.
        EXPECT_EQ(session.PoolLines(), pool) << c.text;
    }
}

TEST_F(SessionTest, ApplyReportsWhatFollowedTheCodeUnlessFramesAreKept) {
    const std::size_t twice = Index("twice");
    // Reads the class again at every call, so it sees the value after the latest Apply. It relies
    // on twice having a Code attribute, as the result of FindCodeAttribute is used as an index
    // without a check.
    auto maxStack = [&] {
        const TMethodInfo& m = session.Class().methods[twice];
        return session.Class().methods[twice].attributes[static_cast<std::size_t>(FindCodeAttribute(m))]
            .max_stack.toString();
    };
    // Two ints are on the stack at once, from iload_0 and iconst_2. The field is held as four hex
    // digits.
    ASSERT_EQ(maxStack(), "0002");
    const Lines thrice = {"iload_0", "iload_0", "iload_0", "iadd", "iadd", "ireturn"};
    ApplyReport report;
    ASSERT_TRUE(session.Apply(twice, &thrice, std::nullopt, {}, &report).ok());
    EXPECT_EQ(maxStack(), "0003");
    EXPECT_NE(report.Text().find("max_stack 2 \u2192 3"), std::string::npos) << report.Text();

    const Lines four = {"iload_0", "iload_0", "iload_0", "iload_0", "iadd", "iadd", "iadd", "ireturn"};
    ApplyOptions keep;
    keep.keepFrames = true;
    // Four loads reach a depth of 4, yet with keepFrames the stored limit stays at 3. The same
    // report object is passed again, so its empty text also shows that the earlier content is
    // cleared.
    ASSERT_TRUE(session.Apply(twice, &four, std::nullopt, keep, &report).ok());
    EXPECT_EQ(View("twice").code, "1A1A1A1A606060AC");
    EXPECT_EQ(maxStack(), "0003");
    EXPECT_EQ(report.Text(), "");

    // Flags that change with the code decide whether local 0 is this.
    const Lines second = {"iload_1", "ireturn"};
    // twice is static, so its int argument is in local 0 and local 1 holds nothing usable, which
    // the verifier calls top.
    const Status asStatic = session.Apply(twice, &second, std::nullopt);
    EXPECT_EQ(asStatic.code, Status::BadStack);
    EXPECT_NE(asStatic.text.find("load of int from local 1, which holds top"), std::string::npos)
        << asStatic.text;
    // Without the static bit, local 0 is this and the int moves to local 1, so the same listing is
    // now valid. The check must use the new flags, not the stored ones. The old limit is still 3,
    // because the refused attempt changed nothing.
    ASSERT_TRUE(session.Apply(twice, &second, 0x0001, {}, &report).ok());
    EXPECT_NE(report.Text().find("max_stack 3 \u2192 1"), std::string::npos) << report.Text();
}

TEST_F(SessionTest, SaveWritesBesideAndNeverOverTheLoadedFile) {
    const std::string original = ReadFile(path);
    EXPECT_EQ(session.OutputName(), dir + "/Calc_res.class");
    // The second spelling names the same file through "/./", so comparing the path strings alone
    // would not catch it.
    for (const std::string& same : {path, dir + "/./Calc.class", std::string()}) {
        if (same.empty()) {
            continue;
        }
        const Status s = session.Save(same);
        EXPECT_EQ(s.code, Status::SameFile) << same;
        EXPECT_EQ(ReadFile(path), original);
    }
    ASSERT_TRUE(session.Remove(Index("poke")).ok());
    EXPECT_EQ(session.Remove(99).code, Status::NoSuchMethod);
    // Save without an argument writes to OutputName(), the Calc_res.class that is read back below.
    ASSERT_TRUE(session.Save().ok());
    EXPECT_EQ(ReadFile(path), original);
    ClassSession again;
    // No opcode table is loaded into this session; the method count and header rows are available
    // without one.
    ASSERT_TRUE(again.Load(dir + "/Calc_res.class").ok());
    EXPECT_EQ(again.MethodCount(), 3u);
    EXPECT_EQ(again.HeaderRows()[8].value, "3");

    // A failed load keeps the class loaded before.
    WriteFile(dir + "/Broken.class", original.substr(0, 24));
    // The fixed header up to the pool count takes 10 bytes, so a cut at 24 falls inside the
    // constant pool. Either error code is accepted for it.
    const Status broken = session.Load(dir + "/Broken.class");
    EXPECT_TRUE(broken.code == Status::Truncated || broken.code == Status::BadCount) << broken.text;
    EXPECT_EQ(broken.path, dir + "/Broken.class");
    EXPECT_EQ(session.Path(), path);
    // Three, not four: the earlier removal of poke also survives the failed load, so edits in
    // memory are kept along with the class.
    EXPECT_EQ(session.MethodCount(), 3u);
}

TEST(SessionFlags, TextAndParsing) {
    EXPECT_EQ(FlagsText(0x0009), "0x0009h");
    EXPECT_EQ(FlagsText(0xFFFF), "0xFFFFh");
    struct Case {
        const char* text;
        int value;  // -1: refused
    };
    // The 0x prefix and the trailing h are both optional and case does not matter for the prefix
    // or digits. At least one hex digit is needed, and a value of five digits is refused, not cut
    // to 16 bits.
    const Case cases[] = {{"0x000A", 0x000A}, {"000a", 0x000A}, {"0x0009h", 0x0009}, {"A", 0x000A},
                          {"0X1008", 0x1008}, {"FFFF", 0xFFFF},  {"", -1},          {"0x", -1},
                          {"0x12345", -1},    {"0x1G", -1},      {"PUBLIC", -1},    {"h", -1}};
    for (const Case& c : cases) {
        const std::optional<uint16_t> v = ParseFlags(c.text);
        // Widening to int keeps -1 apart from every 16-bit value; FFFF has to come out as 65535
        // and not look like a refusal.
        EXPECT_EQ(v ? static_cast<int>(*v) : -1, c.value) << c.text;
    }
}

// The window's form passes plain UTF-8 through as it is and decodes the rest
// as before: each line is the decoder's result, or the whole line in code
// page 1251 when the decoder refuses a byte of it.
TEST(SessionTextForm, DecodedPoolLinesAreTheDecodersTexts) {
    // Entries with a zero byte need the explicit length, since a string built from a plain literal
    // would end at that byte. The order matters: the last check picks the surrogate pair by
    // position.
    const std::vector<std::string> texts = {
        "plain ASCII, long enough for a few whole words at a time",
        "Привет, 世界, and ASCII after it",   // two and three bytes
        "\xEF\xBF\xBF\xE0\xA0\x80\xC2\x80",  // the least and greatest of their lengths
        std::string("a\xC0\x80z", 4),        // modified UTF-8's zero
        std::string("x\0y", 3),               // a raw zero byte
        "\xED\xA0\xBD\xED\xB8\x80",          // a surrogate pair (U+1F600)
        "\xED\xA0\xBDz",                      // a lone surrogate
        "\xED\x9F\xBF",                       // the character just below the surrogates
        "\xF0\x9F\x98\x80",                   // four bytes: standard UTF-8 only
        "\xE0\x80\xAF", "\xC1\xBF",           // overlong
        "\x80", "ab\xE4\xB8", "\xE4\xB8z",     // stray, cut short
        "\xED\xB8\x80", "\xED\xA0\xBD\xED\xA0\xBD", "\xED\xA0\xBD\xED\xB8",  // a low alone, two highs, a pair cut short
        "\xC0\x81", "\xC0",                   // no zero after all
    };
    Bytes pool;
    pool.u1(7).u2(2).utf8("T");
    for (const std::string& t : texts) {
        pool.utf8(t);
    }
    ClassSession session;
    session.SetTextForm(ClassSession::TextForm::Decoded);
    // The count is two leading constants, plus the texts, plus the one that the format adds.
    const std::string bytes = ClassBytes(static_cast<uint16_t>(texts.size() + 3), pool, 0, Bytes());
    const Status loaded = session.LoadBytes(bytes, "T.class");
    ASSERT_TRUE(loaded.ok()) << loaded.text;
    const Lines lines = session.PoolLines();
    ASSERT_EQ(lines.size(), texts.size() + 2);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // Rebuilds the whole line, label included, before decoding, because the fallback applies
        // to a line and not to a constant. One refused byte sends all of it through code page
        // 1251; the ASCII label reads the same either way.
        std::string raw = "[";
        raw.append(IntToHexText(static_cast<int>(i + 2), 4)).append("h] Utf8: ").append(texts[i]);
        std::string expected;
        if (!ModifiedUtf8ToUtf8(raw, expected)) {
            expected = Cp1251ToUtf8(raw);
        }
        EXPECT_EQ(lines[i + 2], expected) << "text " << i;
    }
    EXPECT_EQ(lines[2].substr(lines[2].find(": ") + 2), texts[0]);
    EXPECT_EQ(lines[7].substr(lines[7].find(": ") + 2), "\xF0\x9F\x98\x80");  // the pair as one character
}

}  // namespace
}  // namespace telmora::test
